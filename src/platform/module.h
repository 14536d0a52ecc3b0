#pragma once

#include <string>

#include "platform/export.h"

// Where the running code lives on disk.
namespace platform {

using ModuleHandle = void*;

// The module of the library itself (libsondrel.so, or the program it is linked into).
SONDREL_API ModuleHandle LibraryModule();
// The full path of a module; null is the running program. False when unknown.
SONDREL_API bool ModuleFileName(ModuleHandle module, std::string& path);
// The folder that holds the library, without a trailing slash.
SONDREL_API std::string LibraryFolder();

}  // namespace platform
