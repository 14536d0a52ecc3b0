#include "ports/pin_code_store.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/stored_value.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/ini_file.h"

namespace vrn::comm::vrn_ports {
namespace {

const wchar_t kValueMarker[] = L"?";
const wchar_t kEmptyValue[] = L"!";
// What GetString gives for a device without an entry; no stored text is one blank.
const wchar_t kNoEntry[] = L" ";

// Overwrites what held a secret before the memory goes back to the heap.
template <typename T>
void Wipe(T& buffer) {
  volatile auto* p = buffer.data();
  for (std::size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
}

struct PinImage {
  bool loaded = false;
  std::wstring folder;  // the data folder the image was read from
  IniFile ini;
};

struct PinStore {
  std::recursive_mutex lock;
  PinImage wifi;
  PinImage bluetooth;
};

PinStore& Store() {
  static PinStore* store = new PinStore;  // never freed: callers may run while the process exits
  return *store;
}

struct KindFile {
  const wchar_t* fileName;
  const wchar_t* section;
};

KindFile FileOf(int kind) {
  if (kind == 1) return {L"/btpincodes.ini", L"Pin"};
  return {L"/wifipincodes.ini", kind == 0 ? L"Wlan" : L""};
}

// Called with the store lock held.
IniFile& ImageOf(PinStore& s, int kind, std::wstring& path) {
  PinImage& image = kind == 1 ? s.bluetooth : s.wifi;
  const std::wstring folder = qfutils::GetAppFolder();
  path = folder + FileOf(kind).fileName;
  if (!image.loaded || image.folder != folder) {
    image.ini.Read(path);  // a missing file is an empty image
    image.folder = folder;
    image.loaded = true;
  }
  return image.ini;
}

}  // namespace

bool EncodeStoredValue(const std::wstring& value, std::wstring& stored) {
  qfutils::StoredValueTransform* transform = qfutils::StoredValueTransform::Get();
  if (transform == nullptr) return false;
  std::wstring plain = value.empty() ? std::wstring(kEmptyValue) : value + kValueMarker;
  std::vector<std::uint8_t> bytes = platform::WideToUtf16Le(plain);
  Wipe(plain);
  const bool ok = transform->Protect(bytes);
  if (!ok) Wipe(bytes);
  if (!ok) return false;
  std::wstring text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text += static_cast<wchar_t>(vrnutils::HexDigitChar(b >> 4u));
    text += static_cast<wchar_t>(vrnutils::HexDigitChar(b));
  }
  stored = std::move(text);
  return true;
}

bool DecodeStoredValue(const std::wstring& stored, std::optional<std::wstring>& value) {
  if (stored.empty() || stored.size() % 2 != 0) return false;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(stored.size() / 2);
  for (std::size_t i = 0; i < stored.size(); i += 2) {
    const int high = vrnutils::HexDigitValue(stored[i]);
    const int low = vrnutils::HexDigitValue(stored[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
  }
  qfutils::StoredValueTransform* transform = qfutils::StoredValueTransform::Get();
  if (transform == nullptr || !transform->Reveal(bytes)) return false;
  std::wstring plain = platform::Utf16LeToWide(bytes.data(), bytes.size());
  Wipe(bytes);
  bool ok = true;
  if (plain == kEmptyValue) {
    value = std::wstring();
  } else if (!plain.empty() && plain.back() == kValueMarker[0]) {
    value = plain.substr(0, plain.size() - 1);
  } else {
    ok = false;
  }
  Wipe(plain);
  return ok;
}

bool ReadPinCode(int kind, const std::wstring& deviceKey, std::optional<std::wstring>& pin) {
  PinStore& s = Store();
  std::scoped_lock guard(s.lock);
  std::wstring path;
  const IniFile& ini = ImageOf(s, kind, path);
  const std::wstring stored = ini.GetString(FileOf(kind).section, UpperCaseKey(deviceKey), kNoEntry);
  if (stored == kNoEntry) {
    pin.reset();
    return true;
  }
  if (stored.empty()) return false;
  return DecodeStoredValue(stored, pin);
}

void WritePinCode(int kind, const std::wstring& deviceKey, const std::wstring& pin) {
  if (deviceKey.empty()) return;
  PinStore& s = Store();
  std::scoped_lock guard(s.lock);
  const std::wstring key = UpperCaseKey(deviceKey);
  std::wstring encoded;
  if (!EncodeStoredValue(pin, encoded)) {
    vrnutils::TraceW(L"WritePinCode: the PIN of %ls cannot be encoded; nothing is stored", key.c_str());
    return;
  }
  std::wstring path;
  IniFile& ini = ImageOf(s, kind, path);
  ini.Set(FileOf(kind).section, key, encoded);
  if (!ini.Write(path)) vrnutils::TraceW(L"WritePinCode: cannot write %ls", path.c_str());
}

}  // namespace vrn::comm::vrn_ports
