#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/module.h"

// Small helpers on the runtime's wide strings, and the user's number format.
namespace aux_std {

SONDREL_API std::wstring& TrimLeft(std::wstring& text, wchar_t ch);
SONDREL_API std::wstring& TrimRight(std::wstring& text, wchar_t ch);
SONDREL_API std::wstring& Trim(std::wstring& text, wchar_t ch);

// One pass: the search resumes after each inserted text. An empty `what`
// changes nothing.
SONDREL_API void ReplaceAll(std::wstring& text, const std::wstring& what, const std::wstring& with);

// Case mapping of the C.UTF-8 locale, whatever the process locale is.
SONDREL_API void MakeUpper(std::wstring& text);

// Compares at most n positions, a position past the end reading as 0, and
// returns the difference of the first differing characters (their unsigned
// values; for text inside the 16-bit range that is the UTF-16 order).
SONDREL_API int Compare(const std::wstring& a, const std::wstring& b, std::size_t n = std::wstring::npos);
SONDREL_API int CompareNoCase(const std::wstring& a, const std::wstring& b,
                              std::size_t n = std::wstring::npos);
// The ordering of the runtime's string-keyed maps.
SONDREL_API bool Less(const std::wstring& a, const std::wstring& b);

// printf-style formatting ("%ls" for wide texts, "%I64u"/"%I64d" for 64-bit
// values), independent of the process locale. A narrow "%s" is UTF-8, a byte
// outside a valid sequence taken as Latin-1. Output past 1 Mi characters, or a
// narrow "%c" that is no character on its own, leaves `out` empty.
SONDREL_API void Format(std::wstring& out, const wchar_t* format, ...);
SONDREL_API void FormatV(std::wstring& out, const wchar_t* format, va_list args);

// String resource `id` of `module`; true when the text is not empty.
SONDREL_API bool LoadString(std::wstring& out, platform::ModuleHandle module, unsigned id);

// Code pages the conversions know; any other is taken as UTF-8.
inline constexpr unsigned kCodePageSystem = 0;  // UTF-8 on this system
inline constexpr unsigned kCodePageWindows1252 = 1252;
inline constexpr unsigned kCodePageLatin1 = 28591;
inline constexpr unsigned kCodePageUtf8 = 65001;

// Multibyte text to wide. A length of -1 means a terminated text, whose
// terminator is not part of the result; 0, a null text or a length below -1
// give an empty string. Flags are accepted and ignored. Bytes that are not
// valid UTF-8 are taken as Latin-1.
SONDREL_API std::wstring A2W(const char* text, int length, unsigned codePage = kCodePageSystem,
                             unsigned flags = 0);
SONDREL_API std::wstring A2W(const std::string& text, unsigned codePage = kCodePageSystem,
                             unsigned flags = 0);
// Wide text to multibyte, with the same length rules. A character the code
// single-byte code page lacks becomes '?'.
SONDREL_API std::string W2A(const wchar_t* text, int length, unsigned codePage = kCodePageSystem,
                            unsigned flags = 0);
SONDREL_API std::string W2A(const std::wstring& text, unsigned codePage = kCodePageSystem,
                            unsigned flags = 0);

// Splits at every separator: "a,,b" gives three elements, "a,b," two (three
// with keepEmpty), an empty text none. An empty separator gives the whole
// text as one element.
SONDREL_API void Split(const std::wstring& text, const std::wstring& separator, std::list<std::wstring>& out,
                       bool keepEmpty = false);
SONDREL_API void Split(const std::wstring& text, const std::wstring& separator,
                       std::vector<std::wstring>& out, bool keepEmpty = false);
SONDREL_API void Split(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& out,
                       bool keepEmpty = false);

// The number conventions of one locale.
class SONDREL_API CNumberFormat {
 public:
  // The user's locale, from the process environment (LC_ALL, LC_NUMERIC,
  // LANG). The number items glibc lacks take their usual values: negative
  // sign "-", negative-number mode 1, two digits, leading zero 1.
  static CNumberFormat FromUserLocale();

  const std::wstring& GetThousandSeparator() const { return thousandSeparator; }
  int GetGrouping() const { return grouping; }

  std::wstring decimalSeparator = L".";
  std::wstring thousandSeparator;
  std::wstring negativeSign = L"-";
  int negativeNumberMode = 1;
  // Size of the group next to the decimal separator; 0 is no grouping.
  int grouping = 0;
  int digits = 2;
  int leadingZero = 1;
};

// The global number format: the user's, read on first use, unless a
// ScopedNumberFormat is in place.
SONDREL_API const CNumberFormat& GetNumberFormat();

// Puts a number format of its own in place of the global one while it lives.
class SONDREL_API ScopedNumberFormat {
 public:
  explicit ScopedNumberFormat(CNumberFormat format);
  ~ScopedNumberFormat();
  ScopedNumberFormat(const ScopedNumberFormat&) = delete;
  ScopedNumberFormat& operator=(const ScopedNumberFormat&) = delete;

 private:
  CNumberFormat format_;
  const CNumberFormat* previous_;
};

// The value with the global thousands separator: 1,234,567. Groups after the
// first piece are always written with three digits.
SONDREL_API std::wstring FormatGroupedNumber(std::uint64_t value);

}  // namespace aux_std
