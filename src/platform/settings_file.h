#pragma once

#include <map>
#include <string>

#include "platform/export.h"

// Small settings files: sections of key = value lines, read whole into an
// image and written whole from one. Files are UTF-8; writes are atomic.
namespace vrnutils {

struct SettingsSection {
  std::wstring name;
  std::map<std::wstring, std::wstring> values;
};

// Sections by name, each with its keys and values, in name order.
using SettingsImage = std::map<std::wstring, SettingsSection>;

// Reads the file into the image (replacing what it held). ok is false when
// the file cannot be read; the image is then empty. option is not used.
SONDREL_API void ReadSettingsFile(bool& ok, const std::wstring& path, SettingsImage& image, int option = 0);

// As ReadSettingsFile, but a backslash is a plain character: for hand-written
// files whose section names and values are key paths (the registry file).
SONDREL_API void ReadSettingsFileVerbatim(bool& ok, const std::wstring& path, SettingsImage& image);

// Replaces the file with the whole image (temporary file and rename, mode
// 0600); ok is false on failure, and the old file is then left as it was.
// option is not used.
SONDREL_API void WriteSettingsFile(bool& ok, const std::wstring& path, const SettingsImage& image,
                                   int option = 1);

}  // namespace vrnutils
