#pragma once

#include <string>

#include "platform/export.h"
#include "platform/module.h"

// The library's own string resources: the texts its exceptions and dialogs
// show before translation.
namespace platform {

// String `id` of `module`. Only the library's module (or null, which means
// the same here) carries strings; an unknown id or an empty text is missing.
SONDREL_API bool LoadStringResource(ModuleHandle module, unsigned id, std::wstring& out);

// Replaces string `id` for the rest of the process (an empty text removes
// it); ResetStringResourcesForTest restores the built-in table.
SONDREL_API void SetStringResourceForTest(unsigned id, const std::wstring& text);
SONDREL_API void ResetStringResourcesForTest();

}  // namespace platform
