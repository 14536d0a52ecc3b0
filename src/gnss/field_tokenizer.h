#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/export.h"

// Reads the comma-separated fields of a sentence in order. A field runs to
// the next end character, which is consumed: the terminator ("*") when the
// read asks for it, else the separator (","). Without one, the field runs to
// the end of the text and consumes it all. A field that begins with a double
// quote runs to the next double quote (both left out), and one end character
// right after the closing quote is consumed.
//
// The readers store their result only when the field parses; a failed read
// leaves the target as it was. Numbers are read the same in every locale.
struct SONDREL_API FieldTokenizer {
  const char* text = nullptr;
  std::size_t remaining = 0;
  char separator = ',';
  char terminator = '*';
  bool useTerminator = false;

  FieldTokenizer() = default;
  FieldTokenizer(const char* t, std::size_t n) : text(t), remaining(n) {}

  // Always true.
  static bool NextField(FieldTokenizer& tokenizer, const char*& start, const char*& end);

  static bool ReadDouble(FieldTokenizer& tokenizer, double& value, bool useTerminator);
  static bool ReadFloat(FieldTokenizer& tokenizer, float& value, bool useTerminator);
  static bool ReadInt(FieldTokenizer& tokenizer, std::int32_t& value, bool useTerminator);
  // Copies at most size - 1 characters and terminates them; never fails.
  static bool ReadText(FieldTokenizer& tokenizer, char* buffer, std::size_t size, bool useTerminator);
  // The field itself, without a copy.
  static std::string_view ReadView(FieldTokenizer& tokenizer, bool useTerminator);

 private:
  // A field that begins with a double quote; false when none closes it.
  static bool NextQuotedField(FieldTokenizer& tokenizer, char endChar, const char*& start, const char*& end);
};

// Inline: the sentence parsers take every field through here.
inline bool FieldTokenizer::NextField(FieldTokenizer& t, const char*& start, const char*& end) {
  const char endChar = t.useTerminator ? t.terminator : t.separator;
  const char* p = t.text;
  const std::size_t n = t.remaining;
  if (n > 0 && *p == '"' && NextQuotedField(t, endChar, start, end)) return true;
  start = p;
  // Fields are short: a plain scan beats a call.
  std::size_t at = 0;
  while (at < n && p[at] != endChar) ++at;
  end = p + at;
  const std::size_t used = at < n ? at + 1 : n;
  t.text = p + used;
  t.remaining = n - used;
  return true;
}

inline std::string_view FieldTokenizer::ReadView(FieldTokenizer& t, bool useTerminator) {
  t.useTerminator = useTerminator;
  const char* start = nullptr;
  const char* end = nullptr;
  NextField(t, start, end);
  return {start, static_cast<std::size_t>(end - start)};
}

// Leading blanks and tabs, an optional "-", digits, optionally "." and
// digits, optionally "e" or "E" with one sign character ("-" negative, any
// other character positive) and digits; nothing else. Empty gives 0.
SONDREL_API bool ParseRealNumber(std::string_view field, double& value);
// An optional "-", then leading blanks and tabs, then only decimal digits.
// Empty gives 0.
SONDREL_API bool ParseInteger(std::string_view field, std::int32_t& value);
