#pragma once

#include <optional>
#include <string>

#include "platform/export.h"

// Secrets kept in settings files, and the PIN code store. A secret is stored
// as text: the value and the marker "?" (an empty value as "!" alone), as
// UTF-16LE bytes, through the installation's stored-value transform, as
// upper-case hexadecimal digits. It never lies on disk in the clear.
namespace vrn::comm::vrn_ports {

// The stored text of a value; false when the transform is unavailable or
// refuses, and stored is then left as it was.
SONDREL_API bool EncodeStoredValue(const std::wstring& value, std::wstring& stored);
// The value of a stored text; false when it does not decode (cut, changed,
// not hexadecimal, made under another key, or without its marker).
SONDREL_API bool DecodeStoredValue(const std::wstring& stored, std::optional<std::wstring>& value);

// The PIN code stores: kind 1 keeps Bluetooth PINs in "/btpincodes.ini"
// (section "Pin"), every other kind Wi-Fi PINs in "/wifipincodes.ini"
// (section "Wlan" for kind 0, the empty section for the rest). Keys are the
// device keys upper-cased (ASCII). Each file is read on its kind's first use
// and again whenever the data folder has changed since.

// True with no PIN (pin empty) when the device has none stored, true with
// the PIN when it decodes; false when the stored entry does not decode.
SONDREL_API bool ReadPinCode(int kind, const std::wstring& deviceKey, std::optional<std::wstring>& pin);
// Stores the PIN and saves the whole file. An empty key does nothing; a PIN
// that cannot be encoded is not stored (the failure is traced, the PIN never).
SONDREL_API void WritePinCode(int kind, const std::wstring& deviceKey, const std::wstring& pin);

}  // namespace vrn::comm::vrn_ports
