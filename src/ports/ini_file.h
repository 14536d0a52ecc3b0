#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/settings_file.h"

namespace vrn::comm::vrn_ports {

// The in-memory image of a small settings file: sections of keys and values,
// names compared exactly. Changing it does not touch the file; Write does.
// Not locked: each owner guards its image itself.
class SONDREL_API IniFile {
 public:
  // False when the section or the key is missing; value is then left as it was.
  bool Lookup(const std::wstring& section, const std::wstring& key, std::wstring& value) const;
  std::wstring GetString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& defaultValue) const;
  // Creates the section and the key when they are missing.
  void Set(const std::wstring& section, const std::wstring& key, const std::wstring& value);

  // The whole text must parse (no white space, nothing after the number);
  // otherwise, or when the key is missing, the default.
  std::int32_t GetInt(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue) const;
  std::uint32_t GetUInt(const std::wstring& section, const std::wstring& key,
                        std::uint32_t defaultValue) const;
  double GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue) const;
  void SetInt(const std::wstring& section, const std::wstring& key, std::int32_t value);
  void SetUInt(const std::wstring& section, const std::wstring& key, std::uint32_t value);
  void SetDouble(const std::wstring& section, const std::wstring& key, double value);

  // A yes/no value, trimmed: "0" and "1", then "false", "true", "no" and "yes"
  // in any case; missing, empty or anything else gives the default.
  bool ParseBool(const std::wstring& section, const std::wstring& key, bool defaultValue) const;

  // Replaces the image with the file's content; false (image empty) when the
  // file cannot be read.
  bool Read(const std::wstring& path);
  // Replaces the file with the whole image, atomically; false on failure,
  // the old file then left as it was.
  bool Write(const std::wstring& path) const;

  void Clear() { sections_.clear(); }
  vrnutils::SettingsImage& sections() { return sections_; }
  const vrnutils::SettingsImage& sections() const { return sections_; }

 private:
  vrnutils::SettingsImage sections_;
};

// A copy with the ASCII letters upper-cased, whatever the process locale.
SONDREL_API std::wstring UpperCaseKey(const std::wstring& key);

}  // namespace vrn::comm::vrn_ports
