#pragma once

#include <string>

#include "platform/vrn_string.h"

// The network strategies' rule for a device found by name at another
// address: discovery replies carry no proof of who sent them, so the
// device's credentials go to a changed address, and it is kept, only when
// the user says yes (no host to ask: no).
namespace autoconnect {

// True when found is the stored address, or the host's hook agreed to it.
bool ConfirmChangedAddress(const std::wstring& name, const std::wstring& stored, const std::wstring& found);
// Keeps found in place of the stored address, with a trace line of both.
void StoreChangedAddress(CVrnStringW& stored, const std::wstring& found);

}  // namespace autoconnect
