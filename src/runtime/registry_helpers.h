#pragma once

#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/registry.h"

// Registry reads that report every failure as false and never throw.
namespace aux_std {

// text becomes the default (empty when null), then the value when it is a
// text (REG_SZ, or REG_EXPAND_SZ left unexpanded), cut at its first 0
// character. False when the key or value is missing or the value is no text
// (1804); text then keeps the default.
SONDREL_API bool ReadRegString(platform::RegRoot root, const wchar_t* keyPath, const wchar_t* valueName,
                               std::wstring& text, const wchar_t* defaultText = nullptr);

// The names of the key's immediate subkeys, in order; true also when there
// are none, false when the key is missing. The listing stops at a name
// longer than 255 characters, as the system's 256-character buffer does.
SONDREL_API bool EnumRegSubkeys(platform::RegRoot root, const wchar_t* keyPath,
                                std::vector<std::wstring>& names);

}  // namespace aux_std
