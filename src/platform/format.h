#pragma once

#include <cstdarg>
#include <span>
#include <string>
#include <string_view>

#include "platform/export.h"

// printf-style formatting that never depends on the process locale: numbers
// always use '.' and no grouping, narrow text in wide formats is UTF-8 (a byte
// outside a valid sequence is taken as Latin-1).
namespace platform {

// Longest text a format may produce; past it the result is cut.
inline constexpr std::size_t kMaxFormattedChars = std::size_t{1} << 20;

SONDREL_API std::string FormatV(const char* format, va_list args);
SONDREL_API std::wstring FormatV(const wchar_t* format, va_list args);
SONDREL_API std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
SONDREL_API std::wstring Format(const wchar_t* format, ...);

// A message template with "{1}" to "{9}" replaced by values[0] to values[8];
// a marker past the values given, and every other text, stays as it is.
SONDREL_API std::wstring FillTemplate(std::wstring_view text, std::span<const std::wstring> values);

// Runs the calling thread under the "C.UTF-8" locale while it lives.
class SONDREL_API ScopedCLocale {
 public:
  ScopedCLocale();
  ~ScopedCLocale();
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  void* previous_;
};

// The locale object used above, for the *_l functions.
SONDREL_API void* CLocaleHandle();

// Case mapping of the "C.UTF-8" locale, whatever the process locale is.
SONDREL_API wchar_t ToUpperInCLocale(wchar_t c);
SONDREL_API wchar_t ToLowerInCLocale(wchar_t c);

// The number items of the user's locale, from the process environment
// (LC_ALL, LC_NUMERIC, LANG). Texts are read in the locale's own character
// set, a byte outside it taken as Latin-1, at most 255 characters.
struct UserNumberItems {
  std::wstring decimalSeparator;
  std::wstring thousandSeparator;
  // Size of the group next to the decimal separator; 0 is no grouping.
  int grouping = 0;
};
// False, leaving out as it was, when the user's locale cannot be loaded.
SONDREL_API bool ReadUserNumberItems(UserNumberItems& out);

}  // namespace platform
