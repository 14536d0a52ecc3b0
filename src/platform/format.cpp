#include "platform/format.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/text_codec.h"

namespace platform {
namespace {

locale_t MakeCLocale() {
  locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// A locale text in the locale's own character set, at most 255 characters.
std::wstring LocaleText(const char* bytes, locale_t loc) {
  std::wstring out;
  if (bytes == nullptr) return out;
  const locale_t previous = uselocale(loc);
  std::mbstate_t state{};
  const char* p = bytes;
  std::size_t left = std::strlen(bytes);
  while (left > 0 && out.size() < 255) {
    wchar_t w = 0;
    const std::size_t n = std::mbrtowc(&w, p, left, &state);  // NOLINT(concurrency-mt-unsafe): own state
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      // Not a character of the locale's set: take the byte as Latin-1.
      w = static_cast<wchar_t>(static_cast<unsigned char>(*p));
      state = std::mbstate_t{};
      ++p;
      --left;
    } else {
      p += n;
      left -= n;
    }
    out.push_back(w);
  }
  uselocale(previous);
  return out;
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

// The wide formatter walks the format one conversion at a time: vswprintf
// decodes a narrow %s strictly and fails the whole text on a single byte that
// is not UTF-8, which no buffer size cures.

// What a conversion takes from the arguments, after its '*' ints.
enum class ArgKind {
  Int,
  Long,
  LongLong,
  IntMax,
  Size,
  PtrDiff,
  WideChar,
  Double,
  LongDouble,
  Pointer,
  NarrowText,
  WideText
};

struct KindRow {
  const wchar_t* letters;
  const wchar_t* length;
  ArgKind kind;
};

constexpr const wchar_t* kIntegerLetters = L"diouxX";
constexpr const wchar_t* kFloatLetters = L"fFeEgGaA";

// The conversions the walk knows; any other (%n, %m, positional arguments,
// glibc's own lengths) leaves the whole format to vswprintf.
constexpr KindRow kKinds[] = {
    {kIntegerLetters, L"", ArgKind::Int},
    {kIntegerLetters, L"hh", ArgKind::Int},
    {kIntegerLetters, L"h", ArgKind::Int},
    {kIntegerLetters, L"l", ArgKind::Long},
    {kIntegerLetters, L"ll", ArgKind::LongLong},
    {kIntegerLetters, L"q", ArgKind::LongLong},
    {kIntegerLetters, L"j", ArgKind::IntMax},
    {kIntegerLetters, L"z", ArgKind::Size},
    {kIntegerLetters, L"t", ArgKind::PtrDiff},
    {kFloatLetters, L"", ArgKind::Double},
    {kFloatLetters, L"l", ArgKind::Double},
    {kFloatLetters, L"L", ArgKind::LongDouble},
    {L"c", L"", ArgKind::Int},
    {L"c", L"l", ArgKind::WideChar},
    {L"C", L"", ArgKind::WideChar},
    {L"s", L"", ArgKind::NarrowText},
    {L"s", L"l", ArgKind::WideText},
    {L"S", L"", ArgKind::WideText},
    {L"p", L"", ArgKind::Pointer},
};

bool IsIn(wchar_t c, const wchar_t* set) { return c != L'\0' && std::wcschr(set, c) != nullptr; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// One conversion as written, from '%' to its letter.
struct Conversion {
  std::wstring text;
  int stars = 0;  // '*' widths and precisions
  bool precisionStar = false;
  std::optional<std::size_t> precision;
  ArgKind kind = ArgKind::Int;
};

// Reads the conversion at fmt[at] ('%'); false for one the walk does not know.
bool ReadConversion(const std::wstring& fmt, std::size_t& at, Conversion& conv) {
  const std::size_t n = fmt.size();
  std::size_t i = at + 1;
  while (i < n && IsIn(fmt[i], L"-+ #0'")) ++i;
  if (i < n && fmt[i] == L'*') {
    ++conv.stars;
    ++i;
  } else {
    while (i < n && IsDigit(fmt[i])) ++i;
  }
  if (i < n && fmt[i] == L'.') {
    ++i;
    if (i < n && fmt[i] == L'*') {
      ++conv.stars;
      conv.precisionStar = true;
      ++i;
    } else {
      std::size_t precision = 0;
      for (; i < n && IsDigit(fmt[i]); ++i)
        precision = std::min(precision * 10 + static_cast<std::size_t>(fmt[i] - L'0'), kMaxFormattedChars);
      conv.precision = precision;
    }
  }
  const std::size_t lengthAt = i;
  while (i < n && IsIn(fmt[i], L"hlLqjzt")) ++i;
  if (i >= n) return false;
  const std::wstring_view length(fmt.data() + lengthAt, i - lengthAt);
  const auto row = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindRow& r) {
    return IsIn(fmt[i], r.letters) && length == r.length;
  });
  if (row == std::end(kKinds)) return false;
  conv.kind = row->kind;
  conv.text = fmt.substr(at, i + 1 - at);
  at = i + 1;
  return true;
}

// Appends one conversion of its value; false when it cannot be written within
// the cap (or, for a narrow %c, not encoded at all).
template <typename T>
bool AppendConversion(std::wstring& out, const std::wstring& conversion, const int (&stars)[2], int starCount,
                      T value) {
  const std::size_t room = kMaxFormattedChars - out.size();
  for (std::size_t size = 256;; size *= 2) {
    const std::size_t length = std::min(size, room);
    std::vector<wchar_t> buf(length);
    int n = -1;
    if (starCount == 2)
      n = std::swprintf(buf.data(), length, conversion.c_str(), stars[0], stars[1], value);
    else if (starCount == 1)
      n = std::swprintf(buf.data(), length, conversion.c_str(), stars[0], value);
    else
      n = std::swprintf(buf.data(), length, conversion.c_str(), value);
    if (n >= 0) {
      out.append(buf.data(), static_cast<std::size_t>(n));
      return true;
    }
    if (length == room) return false;
  }
}

// Bytes that hold at least the first `chars` characters of a UTF-8 text, read
// no further than each character needs: with a precision the array need not
// be terminated.
std::size_t BytesForChars(const char* text, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < chars && text[at] != '\0'; ++k) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF8 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t seen = 1;
    while (seen < length && (static_cast<unsigned char>(text[at + seen]) & 0xC0) == 0x80) ++seen;
    // A byte that starts no whole sequence is a character of its own.
    at += seen == length ? length : 1;
  }
  return at;
}

// A narrow text is UTF-8; a byte outside a valid sequence is taken as Latin-1.
bool AppendNarrowText(std::wstring& out, const Conversion& conv, const int (&stars)[2], const char* text) {
  // The C library writes its own text for a null.
  if (text == nullptr) return AppendConversion(out, conv.text, stars, conv.stars, text);
  const std::size_t bytes = conv.precision ? BytesForChars(text, *conv.precision) : std::strlen(text);
  const std::wstring wide = Utf8ToWide(std::string_view(text, bytes));
  std::wstring asWide = conv.text;
  asWide.insert(asWide.size() - 1, 1, L'l');
  return AppendConversion(out, asWide, stars, conv.stars, wide.c_str());
}

enum class Walk { Done, Failed, Unknown };

// The format conversion by conversion into out.
Walk FormatByConversion(const std::wstring& fmt, va_list args, std::wstring& out) {
  for (std::size_t i = 0; i < fmt.size();) {
    if (fmt[i] != L'%' || (i + 1 < fmt.size() && fmt[i + 1] == L'%')) {
      const bool percent = fmt[i] == L'%';
      const std::size_t end = percent ? i + 1 : std::min(fmt.find(L'%', i), fmt.size());
      if (end - i >= kMaxFormattedChars - out.size()) return Walk::Failed;
      out.append(fmt, i, end - i);
      i = percent ? i + 2 : end;
      continue;
    }
    Conversion conv;
    if (!ReadConversion(fmt, i, conv)) return Walk::Unknown;
    int stars[2] = {0, 0};
    for (int k = 0; k < conv.stars; ++k) stars[k] = va_arg(args, int);
    if (conv.precisionStar && stars[conv.stars - 1] >= 0)
      conv.precision = static_cast<std::size_t>(stars[conv.stars - 1]);
    const auto put = [&](auto value) { return AppendConversion(out, conv.text, stars, conv.stars, value); };
    bool written = false;
    switch (conv.kind) {
      case ArgKind::Int:
        written = put(va_arg(args, int));
        break;
      case ArgKind::Long:
        written = put(va_arg(args, long));
        break;
      case ArgKind::LongLong:
        written = put(va_arg(args, long long));
        break;
      case ArgKind::IntMax:
        written = put(va_arg(args, std::intmax_t));
        break;
      case ArgKind::Size:
        written = put(va_arg(args, std::size_t));
        break;
      case ArgKind::PtrDiff:
        written = put(va_arg(args, std::ptrdiff_t));
        break;
      case ArgKind::WideChar:
        written = put(va_arg(args, std::wint_t));
        break;
      case ArgKind::Double:
        written = put(va_arg(args, double));
        break;
      case ArgKind::LongDouble:
        written = put(va_arg(args, long double));
        break;
      case ArgKind::Pointer:
        written = put(va_arg(args, void*));
        break;
      case ArgKind::NarrowText:
        written = AppendNarrowText(out, conv, stars, va_arg(args, const char*));
        break;
      case ArgKind::WideText:
        written = put(va_arg(args, const wchar_t*));
        break;
    }
    if (!written) return Walk::Failed;
  }
  return Walk::Done;
}

// The whole format in one vswprintf call, for conversions the walk does not know.
std::wstring FormatWhole(const std::wstring& fmt, va_list args) {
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

}  // namespace

void* CLocaleHandle() {
  static locale_t loc = MakeCLocale();
  return loc;
}

wchar_t ToUpperInCLocale(wchar_t c) {
  return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), static_cast<locale_t>(CLocaleHandle())));
}

wchar_t ToLowerInCLocale(wchar_t c) {
  return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), static_cast<locale_t>(CLocaleHandle())));
}

bool ReadUserNumberItems(UserNumberItems& out) {
  const locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  out.decimalSeparator = LocaleText(nl_langinfo_l(RADIXCHAR, loc), loc);
  out.thousandSeparator = LocaleText(nl_langinfo_l(THOUSEP, loc), loc);
  // glibc keeps the grouping as bytes, the first being the size of the
  // group next to the decimal separator; 0 or CHAR_MAX means none.
  const char* grouping = nl_langinfo_l(GROUPING, loc);
  const int first = grouping != nullptr ? static_cast<unsigned char>(grouping[0]) : 0;
  out.grouping = first == CHAR_MAX ? 0 : first;
  freelocale(loc);
  return true;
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
  const int callersErrno = errno;  // for a %m left to vswprintf
  std::wstring out;
  va_list copy;
  va_copy(copy, args);
  const Walk walk = FormatByConversion(fmt, copy, out);
  va_end(copy);
  if (walk == Walk::Done) return out;
  if (walk == Walk::Failed) return {};
  errno = callersErrno;
  return FormatWhole(fmt, args);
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

std::wstring FillTemplate(std::wstring_view text, std::span<const std::wstring> values) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'{' && i + 2 < text.size() && text[i + 2] == L'}' && text[i + 1] >= L'1' &&
        text[i + 1] <= L'9') {
      const auto index = static_cast<std::size_t>(text[i + 1] - L'1');
      if (index < values.size()) {
        out += values[index];
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace platform
