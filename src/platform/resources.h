#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/module.h"

// The library's own resources: the texts its exceptions and dialogs show
// before translation, the templates of its two dialogs (107 the message
// dialog, 108 the details dialog) and the icons 105 to 108 of the message box.
namespace platform {

// String `id` of `module`. Only the library's module (or null, which means
// the same here) carries strings; an unknown id or an empty text is missing.
SONDREL_API bool LoadStringResource(ModuleHandle module, unsigned id, std::wstring& out);

// Replaces string `id` for the rest of the process (an empty text removes
// it); ResetStringResourcesForTest restores the built-in table.
SONDREL_API void SetStringResourceForTest(unsigned id, const std::wstring& text);
SONDREL_API void ResetStringResourcesForTest();

inline constexpr unsigned kResourceIcon = 3;
inline constexpr unsigned kResourceDialog = 5;

// The bytes of resource `id` of a type (kResourceIcon, kResourceDialog); the
// same module rule as strings. False when it is missing.
SONDREL_API bool LoadResourceBytes(ModuleHandle module, unsigned type, unsigned id,
                                   std::vector<std::uint8_t>& out);
// Replaces a resource for the rest of the process (empty bytes remove it);
// ResetResourcesForTest restores the built-in ones.
SONDREL_API void SetResourceForTest(unsigned type, unsigned id, std::vector<std::uint8_t> bytes);
SONDREL_API void ResetResourcesForTest();

}  // namespace platform
