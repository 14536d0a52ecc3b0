#pragma once

#include <string>

#include "platform/export.h"

namespace platform {

// The one folder the library keeps its files in: set here, else taken from
// SONDREL_DATA_DIR, else $XDG_DATA_HOME/sondrel or ~/.local/share/sondrel.
// Created (mode 0700) on first use. Returned without a trailing slash.
SONDREL_API std::string DataFolder();
// Sets the data folder; an empty path returns to the default.
SONDREL_API void SetDataFolder(const std::string& path);
// The data folder followed by a name that starts with '/'.
SONDREL_API std::string DataFile(const std::string& slashName);

}  // namespace platform

namespace qfutils {
// The application folder to which settings-file names ("/btpincodes.ini") are appended.
SONDREL_API std::wstring GetAppFolder();
}  // namespace qfutils
