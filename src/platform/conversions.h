#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/export.h"

// Number and text conversions of the utility library. All of them ignore the
// process locale. Parsers take the whole text: no white space, no trailing
// characters; a leading '+' or '-' is accepted where the type has a sign
// ('+' also for unsigned values). Only ASCII digits count.
namespace vrnutils {

// 0..15, or -1 when c is not a hexadecimal digit (either case).
constexpr int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}
constexpr bool IsHexDigit(wchar_t c) { return HexDigitValue(c) >= 0; }
// The upper-case hexadecimal digit of the low four bits of v.
constexpr char HexDigitChar(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }
// Reads exactly `digits` (1..8) hexadecimal characters from text; false when
// one of them is missing or not a hexadecimal digit.
SONDREL_API bool ParseHex(const wchar_t* text, std::uint32_t& out, int digits);
SONDREL_API bool ParseHex(const char* text, std::uint32_t& out, int digits);

SONDREL_API bool ParseInt(const std::wstring& text, std::int32_t& out);
SONDREL_API bool ParseUnsigned(const std::wstring& text, std::uint32_t& out);
// Decimal or exponent form; "inf" and "nan" are refused.
SONDREL_API bool ParseDouble(const std::wstring& text, double& out);

SONDREL_API std::wstring IntToWideString(std::int32_t value);
SONDREL_API std::wstring UnsignedToWideString(std::uint32_t value);
// The shortest text that reads back as the same double ("0.1", "12.5", "1e+100").
SONDREL_API std::wstring DoubleToWideString(double value);

SONDREL_API std::wstring FormatWideV(const wchar_t* format, va_list args);
// Narrow (UTF-8) text as wide text; null gives an empty text.
SONDREL_API std::wstring ToWideString(const char* text);
// True when the text is null or empty.
SONDREL_API bool IsEmptyText(const wchar_t* text);

}  // namespace vrnutils
