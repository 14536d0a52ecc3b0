#pragma once

#include <string>

#include "platform/export.h"
#include "platform/module.h"

// Paths in the original system's form: backslash-separated, with an
// optional drive ("C:") and extension.
namespace aux_std {

// The module's file path (full), or its file name without folder and
// extension. Throws "GetModuleFileName" (and empties text) on failure.
SONDREL_API void GetModulePath(platform::ModuleHandle module, std::wstring& text, bool full = true);

// Splits a path, read with "/" as "\": the drive runs to the first colon
// (included), the extension from the last dot when no backslash follows it,
// the folder to the last backslash (included); the rest is the name.
SONDREL_API void SplitPath(const std::wstring& path, std::wstring& drive, std::wstring& folder,
                           std::wstring& name, std::wstring& extension);

// Joins the parts that are given (not null) with "\" between them, adds the
// extension with its dot, then turns "/" into "\" and "\\" into "\" until
// no doubled backslash is left.
SONDREL_API void MakePath(std::wstring& path, const wchar_t* drive, const wchar_t* folder,
                          const wchar_t* name, const wchar_t* extension);

}  // namespace aux_std
