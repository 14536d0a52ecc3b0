#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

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

// A file past any of these is refused whole. Real files stay far below them;
// they bound what an edited or hostile file can make the reader allocate.
// A line's length is counted in bytes, without its line end.
inline constexpr std::size_t kMaxSettingsLineBytes = 256u << 10;
inline constexpr std::size_t kMaxSettingsSections = 4096;
inline constexpr std::size_t kMaxSettingsKeysPerSection = 4096;
inline constexpr std::size_t kMaxSettingsKeys = 65536;

// Reads the file into the image (replacing what it held). ok is false when
// the file cannot be read or is past a limit above; the image is then empty.
// A last line without a line end is left out: the file was cut short there.
// option is not used.
SONDREL_API void ReadSettingsFile(bool& ok, const std::wstring& path, SettingsImage& image, int option = 0);

// As ReadSettingsFile, but a backslash is a plain character: for hand-written
// files whose section names and values are key paths (the registry file).
SONDREL_API void ReadSettingsFileVerbatim(bool& ok, const std::wstring& path, SettingsImage& image);

// As ReadSettingsFile and ReadSettingsFileVerbatim, on a file's bytes already in memory.
SONDREL_API void ReadSettingsText(bool& ok, std::string_view text, SettingsImage& image);
SONDREL_API void ReadSettingsTextVerbatim(bool& ok, std::string_view text, SettingsImage& image);

// The bytes WriteSettingsFile writes for the image; ok is false, and out
// empty, when the reader would refuse them.
SONDREL_API void WriteSettingsText(bool& ok, const SettingsImage& image, std::string& out);

// Replaces the file with the whole image (temporary file and rename, mode
// 0600); ok is false on failure, or when the reader would refuse the file,
// and the old file is then left as it was. option is not used.
SONDREL_API void WriteSettingsFile(bool& ok, const std::wstring& path, const SettingsImage& image,
                                   int option = 1);

}  // namespace vrnutils
