#include "platform/settings_file.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/conversions.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

// File syntax, one entry a line, LF or CRLF line ends, UTF-8 (a last line
// without its line end is dropped as cut short):
//   [section]     starts a section; entries before the first go in section ""
//   key=value     blanks around the key and around the value are dropped
//   ; or #        starts a comment line; blank lines are ignored too
// Escapes: "\xHH" is the character HH, a backslash before any other character
// is that character, a lone backslash at the end of a line is itself. The
// writer escapes backslashes, control characters, leading and trailing
// spaces, '=' and a leading '[', ';' or '#' in keys and ']' in section names,
// so no text, however it came in, can end a line or start another entry.
// Every section, "" included, is written with its header, so empty sections
// survive a round trip. ReadSettingsFileVerbatim reads the same syntax with
// no escapes, for hand-written files full of backslash paths.
namespace vrnutils {
namespace {

enum class Part { Section, Key, Value };

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::wstring Unescape(std::wstring_view s) {
  std::wstring out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != L'\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const wchar_t next = s[++i];
    if (next == L'x' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<wchar_t>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(next);
    }
  }
  return out;
}

// Position of the first c that no backslash escapes; npos when there is none.
std::size_t FindUnescaped(std::wstring_view s, wchar_t c) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == L'\\')
      ++i;
    else if (s[i] == c)
      return i;
  }
  return std::wstring_view::npos;
}

bool NeedsBackslash(wchar_t c, std::size_t i, Part part) {
  if (c == L'\\') return true;
  if (part == Part::Key) return c == L'=' || (i == 0 && (c == L'[' || c == L';' || c == L'#'));
  if (part == Part::Section) return c == L']';
  return false;
}

void AppendEscaped(std::string& out, std::wstring_view text, Part part) {
  std::wstring plain;  // runs of text that need no escape, converted in one go
  const auto flush = [&] {
    out += platform::WideToUtf8(plain);
    plain.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // wchar_t is signed: compare as unsigned so no stray value reads as a control character.
    const auto u = std::bit_cast<std::uint32_t>(c);
    const bool atEdge = i == 0 || i + 1 == text.size();
    if (u < 0x20 || u == 0x7F || (c == L' ' && atEdge)) {
      flush();
      out += "\\x";
      out += vrnutils::HexDigitChar(u >> 4);
      out += vrnutils::HexDigitChar(u);
    } else if (NeedsBackslash(c, i, part)) {
      plain += L'\\';
      plain += c;
    } else {
      plain += c;
    }
  }
  flush();
}

// The reader of both syntaxes; escapes chooses whether backslashes are escapes.
// source names the text in traces.
void ParseWith(bool escapes, bool& ok, std::string_view text, const char* source, SettingsImage& image) {
  image.clear();
  ok = true;
  const auto refuse = [&](int lineNo, const char* why) {
    TraceA("ReadSettingsFile: %s line %d: %s; file refused", source, lineNo, why);
    image.clear();
    ok = false;
  };
  const auto find = [escapes](std::wstring_view s, wchar_t c) {
    return escapes ? FindUnescaped(s, c) : s.find(c);
  };
  const auto decode = [escapes](std::wstring_view s) { return escapes ? Unescape(s) : std::wstring(s); };
  const auto open = [&image](std::wstring name) {
    SettingsSection& s = image[name];
    s.name = std::move(name);
    return &s;
  };
  if (text.size() > platform::kMaxWholeFileBytes) return refuse(0, "too large");
  SettingsSection* section = nullptr;
  std::size_t keys = 0;
  std::string_view rest = text;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);  // editors' byte-order mark
  // Lines are split on the bytes: a '\n' byte is never part of a UTF-8 sequence.
  for (int lineNo = 1; !rest.empty(); ++lineNo) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      TraceA("ReadSettingsFile: %s line %d has no line end (cut short?); skipped", source, lineNo);
      break;
    }
    std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (raw.size() > kMaxSettingsLineBytes) return refuse(lineNo, "line too long");
    const std::wstring wide = platform::Utf8ToWide(raw);
    const std::wstring_view line = Trim(wide);
    if (line.empty() || line.front() == L';' || line.front() == L'#') continue;

    if (line.front() == L'[') {
      const std::size_t close = find(line.substr(1), L']');
      if (close == std::wstring_view::npos || !Trim(line.substr(close + 2)).empty()) {
        TraceA("ReadSettingsFile: %s line %d: bad section line skipped", source, lineNo);
        continue;
      }
      section = open(decode(Trim(line.substr(1, close))));
      if (image.size() > kMaxSettingsSections) return refuse(lineNo, "too many sections");
      continue;
    }
    const std::size_t eq = find(line, L'=');
    if (eq == std::wstring_view::npos) {
      TraceA("ReadSettingsFile: %s line %d: line without '=' skipped", source, lineNo);
      continue;
    }
    if (section == nullptr) {
      section = open(std::wstring());
      if (image.size() > kMaxSettingsSections) return refuse(lineNo, "too many sections");
    }
    const bool added =
        section->values.insert_or_assign(decode(Trim(line.substr(0, eq))), decode(Trim(line.substr(eq + 1))))
            .second;
    if (!added) continue;
    if (section->values.size() > kMaxSettingsKeysPerSection)
      return refuse(lineNo, "too many keys in a section");
    if (++keys > kMaxSettingsKeys) return refuse(lineNo, "too many keys");
  }
}

void ReadWith(bool escapes, bool& ok, const std::wstring& path, SettingsImage& image) {
  image.clear();
  const std::string narrowPath = platform::WideToUtf8(path);
  std::vector<std::uint8_t> bytes;
  ok = platform::ReadWholeFile(narrowPath, bytes);
  if (!ok) return;
  ParseWith(escapes, ok, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            narrowPath.c_str(), image);
}

}  // namespace

void ReadSettingsText(bool& ok, std::string_view text, SettingsImage& image) {
  ParseWith(true, ok, text, "(text)", image);
}

void ReadSettingsTextVerbatim(bool& ok, std::string_view text, SettingsImage& image) {
  ParseWith(false, ok, text, "(text)", image);
}

void ReadSettingsFile(bool& ok, const std::wstring& path, SettingsImage& image, int /*option*/) {
  ReadWith(true, ok, path, image);
}

void ReadSettingsFileVerbatim(bool& ok, const std::wstring& path, SettingsImage& image) {
  ReadWith(false, ok, path, image);
}

void WriteSettingsText(bool& ok, const SettingsImage& image, std::string& out) {
  // The map key names the section; SettingsSection::name is not consulted.
  out.clear();
  std::size_t longestLine = 0;
  std::size_t keys = 0;
  bool crowdedSection = false;
  const auto endLine = [&](std::size_t start) {
    longestLine = std::max(longestLine, out.size() - start);
    out += '\n';
  };
  for (const auto& [name, section] : image) {
    if (!out.empty()) out += '\n';
    std::size_t start = out.size();
    out += '[';
    AppendEscaped(out, name, Part::Section);
    out += ']';
    endLine(start);
    keys += section.values.size();
    crowdedSection = crowdedSection || section.values.size() > kMaxSettingsKeysPerSection;
    for (const auto& [key, value] : section.values) {
      start = out.size();
      AppendEscaped(out, key, Part::Key);
      out += '=';
      AppendEscaped(out, value, Part::Value);
      endLine(start);
    }
  }
  // A file the reader would refuse is not worth writing.
  if (out.size() > platform::kMaxWholeFileBytes || longestLine > kMaxSettingsLineBytes ||
      image.size() > kMaxSettingsSections || crowdedSection || keys > kMaxSettingsKeys) {
    TraceA("WriteSettingsFile: %zu bytes, a line of %zu, %zu sections, %zu keys: over the limits", out.size(),
           longestLine, image.size(), keys);
    out.clear();
    ok = false;
    return;
  }
  ok = true;
}

void WriteSettingsFile(bool& ok, const std::wstring& path, const SettingsImage& image, int /*option*/) {
  std::string out;
  WriteSettingsText(ok, image, out);
  if (!ok) return;
  ok = platform::WriteFileAtomically(platform::WideToUtf8(path),
                                     reinterpret_cast<const std::uint8_t*>(out.data()), out.size(),
                                     platform::kPrivateFileMode);
}

}  // namespace vrnutils
