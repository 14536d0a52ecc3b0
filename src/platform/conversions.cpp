/*
 * Turns text into int32, uint32, double or hexadecimal values, and numbers back into wide text.
 * The decimal parsers share one template that narrows the text to ASCII, settles the sign and
 * hands the rest to std::from_chars; both ParseHex overloads share another that gathers the digits
 * by hand. On failure a parser returns false and leaves out untouched. The way back formats narrow
 * text first and widens it with Utf8ToWide.
 */
#include "platform/conversions.h"

#include <charconv>
#include <cmath>

#include "platform/format.h"
#include "platform/text_codec.h"

namespace vrnutils {
namespace {

// The text as ASCII, false when it holds anything else.
bool ToAscii(const std::wstring& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7E) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

template <typename T>
bool ParseWhole(const std::wstring& text, T& out, bool allowMinus) {
  std::string s;
  if (!ToAscii(text, s) || s.empty()) return false;
  std::size_t start = 0;
  // std::from_chars takes no leading '+', so it is skipped here. Another sign after it is refused,
  // or "+-5" would be read as -5.
  if (s[0] == '+') {
    start = 1;
    if (s.size() > 1 && (s[1] == '-' || s[1] == '+')) return false;
  } else if (s[0] == '-' && !allowMinus) {
    return false;
  }
  const char* first = s.data() + start;
  const char* last = s.data() + s.size();
  if (first == last) return false;
  T value{};
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // A value out of range, such as "4294967296" for uint32, fails by ec; "12x" fails because ptr
  // stops before last.
  if (ec != std::errc() || ptr != last) return false;
  out = value;
  return true;
}

template <typename C>
bool ParseHexDigits(const C* text, std::uint32_t& out, int digits) {
  if (text == nullptr || digits < 1 || digits > 8) return false;
  std::uint32_t value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigitValue(static_cast<wchar_t>(text[i]));
    if (d < 0) return false;  // also stops at the terminator
    // Each digit enters as four bits from the right: "1F" gives 1, then 0x1F. Eight digits fill
    // the 32 bits.
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  out = value;
  return true;
}

}  // namespace

bool ParseHex(const wchar_t* text, std::uint32_t& out, int digits) {
  return ParseHexDigits(text, out, digits);
}
bool ParseHex(const char* text, std::uint32_t& out, int digits) { return ParseHexDigits(text, out, digits); }

bool ParseInt(const std::wstring& text, std::int32_t& out) { return ParseWhole(text, out, true); }
bool ParseUnsigned(const std::wstring& text, std::uint32_t& out) { return ParseWhole(text, out, false); }

bool ParseDouble(const std::wstring& text, double& out) {
  double value = 0;
  // std::from_chars accepts "inf" and "nan" for a double, so they are sorted out here.
  if (!ParseWhole(text, value, true) || !std::isfinite(value)) return false;
  out = value;
  return true;
}

std::wstring IntToWideString(std::int32_t value) { return platform::Utf8ToWide(std::to_string(value)); }
std::wstring UnsignedToWideString(std::uint32_t value) { return platform::Utf8ToWide(std::to_string(value)); }

std::wstring DoubleToWideString(double value) {
  char buf[64];
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return {};
  return platform::Utf8ToWide(std::string_view(buf, static_cast<std::size_t>(ptr - buf)));
}

std::wstring FormatWideV(const wchar_t* format, va_list args) { return platform::FormatV(format, args); }

std::wstring ToWideString(const char* text) {
  return text != nullptr ? platform::Utf8ToWide(text) : std::wstring();
}

bool IsEmptyText(const wchar_t* text) { return text == nullptr || *text == L'\0'; }

}  // namespace vrnutils
