#include "ports/ini_file.h"

#include <array>

#include "platform/conversions.h"
#include "platform/vrn_string.h"

namespace vrn::comm::vrn_ports {

bool IniFile::Lookup(const std::wstring& section, const std::wstring& key, std::wstring& value) const {
  const auto s = sections_.find(section);
  if (s == sections_.end()) return false;
  const auto v = s->second.values.find(key);
  if (v == s->second.values.end()) return false;
  value = v->second;
  return true;
}

std::wstring IniFile::GetString(const std::wstring& section, const std::wstring& key,
                                const std::wstring& defaultValue) const {
  std::wstring value;
  return Lookup(section, key, value) ? value : defaultValue;
}

void IniFile::Set(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  vrnutils::SettingsSection& s = sections_[section];
  s.name = section;
  s.values[key] = value;
}

std::int32_t IniFile::GetInt(const std::wstring& section, const std::wstring& key,
                             std::int32_t defaultValue) const {
  std::wstring text;
  std::int32_t value = 0;
  return Lookup(section, key, text) && vrnutils::ParseInt(text, value) ? value : defaultValue;
}

std::uint32_t IniFile::GetUInt(const std::wstring& section, const std::wstring& key,
                               std::uint32_t defaultValue) const {
  std::wstring text;
  std::uint32_t value = 0;
  return Lookup(section, key, text) && vrnutils::ParseUnsigned(text, value) ? value : defaultValue;
}

double IniFile::GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue) const {
  std::wstring text;
  double value = 0.0;
  return Lookup(section, key, text) && vrnutils::ParseDouble(text, value) ? value : defaultValue;
}

void IniFile::SetInt(const std::wstring& section, const std::wstring& key, std::int32_t value) {
  Set(section, key, vrnutils::IntToWideString(value));
}

void IniFile::SetUInt(const std::wstring& section, const std::wstring& key, std::uint32_t value) {
  Set(section, key, vrnutils::UnsignedToWideString(value));
}

void IniFile::SetDouble(const std::wstring& section, const std::wstring& key, double value) {
  Set(section, key, vrnutils::DoubleToWideString(value));
}

bool IniFile::ParseBool(const std::wstring& section, const std::wstring& key, bool defaultValue) const {
  std::wstring found;
  if (!Lookup(section, key, found) || found.empty()) return defaultValue;
  CVrnStringW text(found);
  text.Trim();
  if (text == L"0") return false;
  if (text == L"1") return true;
  text.MakeUpper();
  struct Word {
    const wchar_t* upper;
    bool value;
  };
  static constexpr std::array<Word, 4> kWords{
      {{L"FALSE", false}, {L"TRUE", true}, {L"NO", false}, {L"YES", true}}};
  for (const Word& w : kWords)
    if (text == w.upper) return w.value;
  return defaultValue;
}

bool IniFile::Read(const std::wstring& path) {
  bool ok = false;
  vrnutils::ReadSettingsFile(ok, path, sections_);
  if (!ok) sections_.clear();
  return ok;
}

bool IniFile::Write(const std::wstring& path) const {
  bool ok = false;
  vrnutils::WriteSettingsFile(ok, path, sections_);
  return ok;
}

std::wstring UpperCaseKey(const std::wstring& key) {
  CVrnStringW upper(key);
  upper.MakeUpper();
  return upper.str();
}

}  // namespace vrn::comm::vrn_ports
