#include "platform/format.h"

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <vector>

namespace platform {
namespace {

locale_t MakeCLocale() {
  locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// The original's formats use "%I64u"/"%I64d"; glibc knows them as "%llu"/"%lld".
template <typename C>
std::basic_string<C> TranslateFormat(const C* format) {
  std::basic_string<C> out;
  for (const C* p = format; *p; ++p) {
    out.push_back(*p);
    if (*p != C('%')) continue;
    ++p;
    if (*p == C('%')) {
      out.push_back(*p);
      continue;
    }
    while (*p && *p != C('I')) {
      const C c = *p;
      const bool flagOrWidth = c == C('-') || c == C('+') || c == C(' ') || c == C('#') || c == C('0') ||
                               c == C('.') || c == C('*') || (c >= C('1') && c <= C('9'));
      if (!flagOrWidth) break;
      out.push_back(c);
      ++p;
    }
    if (p[0] == C('I') && p[1] == C('6') && p[2] == C('4')) {
      out.push_back(C('l'));
      out.push_back(C('l'));
      p += 2;
      continue;
    }
    if (!*p) break;
    out.push_back(*p);
  }
  return out;
}

}  // namespace

void* CLocaleHandle() {
  static locale_t loc = MakeCLocale();
  return loc;
}

ScopedCLocale::ScopedCLocale() : previous_(uselocale(static_cast<locale_t>(CLocaleHandle()))) {}

ScopedCLocale::~ScopedCLocale() { uselocale(static_cast<locale_t>(previous_)); }

std::string FormatV(const char* format, va_list args) {
  if (format == nullptr) return {};
  const std::string fmt = TranslateFormat(format);
  ScopedCLocale c;
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt.c_str(), copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  const std::size_t want = std::min(static_cast<std::size_t>(n), kMaxFormattedChars);
  std::string out(want + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(out.data(), out.size(), fmt.c_str(), copy);
  va_end(copy);
  out.resize(want);
  return out;
}

std::wstring FormatV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  const std::wstring fmt = TranslateFormat(format);
  ScopedCLocale c;
  // vswprintf gives -1 both when the buffer is short and on an encoding
  // error, so the buffer grows only up to the cap.
  for (std::size_t size = 1024; size <= kMaxFormattedChars; size *= 2) {
    std::vector<wchar_t> buf(size);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buf.data(), buf.size(), fmt.c_str(), copy);
    va_end(copy);
    if (n >= 0) return std::wstring(buf.data(), static_cast<std::size_t>(n));
  }
  return {};
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatV(format, args);
  va_end(args);
  return out;
}

std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring out = FormatV(format, args);
  va_end(args);
  return out;
}

}  // namespace platform
