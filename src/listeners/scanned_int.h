#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

// A decimal as "%d" reads one at the start of a reply text: white space, an
// optional sign, at least one digit; what follows is not looked at. False,
// and out untouched, when there is no number or it does not fit 32 bits.
inline bool ScanInt32(std::wstring_view text, std::int32_t& out) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
  const std::size_t digits = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > limit) return false;
  }
  if (i == digits) return false;
  out = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}
