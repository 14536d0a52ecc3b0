#include "gnss/field_tokenizer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

std::size_t SkipDigits(std::string_view s, std::size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

// Digits only, at most nine of them kept exact; more are read through
// from_chars so that an overflow fails instead of wrapping.
bool ReadDigits(std::string_view digits, std::int64_t& value) {
  if (digits.empty()) {
    value = 0;
    return true;
  }
  if (digits.size() <= 9) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    value = v;
    return true;
  }
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && ptr == digits.data() + digits.size();
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Up to this many digits the digits and the power of ten are both exact, so
// one division rounds as from_chars does.
constexpr int kExactDigits = 15;

}  // namespace

bool ParseRealNumber(std::string_view field, double& value) {
  const std::size_t n = field.size();
  std::size_t i = SkipBlanks(field, 0);
  const std::size_t start = i;
  const bool negative = i < n && field[i] == '-';
  if (negative) ++i;
  // One pass: the digits are checked and gathered together.
  std::uint64_t digits = 0;
  int count = 0;
  int fraction = 0;
  for (; i < n && IsDigit(field[i]); ++i) {
    digits = digits * 10 + static_cast<std::uint64_t>(field[i] - '0');
    ++count;
    if (count > kExactDigits) digits = 0;  // read again below
  }
  if (i < n && field[i] == '.') {
    for (++i; i < n && IsDigit(field[i]); ++i) {
      digits = digits * 10 + static_cast<std::uint64_t>(field[i] - '0');
      ++count;
      ++fraction;
      if (count > kExactDigits) digits = 0;
    }
  }
  const std::size_t mantissaEnd = i;
  bool negativeExponent = false;
  std::int64_t exponent = 0;
  if (i < n && (field[i] == 'e' || field[i] == 'E')) {
    ++i;
    // The character after the "e" is its sign, whatever it is.
    if (i < n) {
      negativeExponent = field[i] == '-';
      ++i;
    }
    const std::size_t expStart = i;
    i = SkipDigits(field, i);
    if (!ReadDigits(field.substr(expStart, i - expStart), exponent)) return false;
  }
  if (i != n) return false;
  if (count == 0) {
    // "", "-" or ".": nothing but the zero.
    value = 0.0;
    return true;
  }
  if (count <= kExactDigits && exponent == 0) {
    const double v = static_cast<double>(digits) / kPowersOfTen[fraction];
    value = negative ? -v : v;
    return true;
  }
  const char* first = field.data() + start;
  const char* last = field.data() + mantissaEnd;
  double mantissa = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, mantissa, std::chars_format::fixed);
  if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range)) return false;
  if (exponent != 0) {
    // Exact where it matters: the text "<mantissa>e<exponent>" read at once.
    char buffer[96];
    const std::size_t length = mantissaEnd - start;
    if (length + 24 < sizeof buffer) {
      std::memcpy(buffer, first, length);
      std::size_t k = length;
      buffer[k++] = 'e';
      if (negativeExponent) buffer[k++] = '-';
      const auto written = std::to_chars(buffer + k, buffer + sizeof buffer, exponent);
      double whole = 0.0;
      const auto read = std::from_chars(buffer, written.ptr, whole);
      if (read.ec == std::errc() || read.ec == std::errc::result_out_of_range) mantissa = whole;
    } else {
      mantissa *=
          std::pow(10.0, negativeExponent ? -static_cast<double>(exponent) : static_cast<double>(exponent));
    }
  }
  value = mantissa;
  return true;
}

bool ParseInteger(std::string_view field, std::int32_t& value) {
  const std::size_t n = field.size();
  std::size_t i = 0;
  const bool negative = n > 0 && field[0] == '-';
  if (negative) ++i;
  i = SkipBlanks(field, i);
  constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
  std::int64_t v = 0;
  for (; i < n; ++i) {
    const char c = field[i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
    if (v > kLimit) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool FieldTokenizer::NextQuotedField(FieldTokenizer& t, char endChar, const char*& start, const char*& end) {
  const char* p = t.text;
  const std::size_t n = t.remaining;
  const void* quote = std::memchr(p + 1, '"', n - 1);
  if (quote == nullptr) return false;
  start = p + 1;
  end = static_cast<const char*>(quote);
  std::size_t used = static_cast<std::size_t>(end - p) + 1;
  if (used < n && p[used] == endChar) ++used;
  t.text = p + used;
  t.remaining = n - used;
  return true;
}

bool FieldTokenizer::ReadDouble(FieldTokenizer& t, double& value, bool useTerminator) {
  return ParseRealNumber(ReadView(t, useTerminator), value);
}

bool FieldTokenizer::ReadFloat(FieldTokenizer& t, float& value, bool useTerminator) {
  double v = 0.0;
  if (!ParseRealNumber(ReadView(t, useTerminator), v)) return false;
  value = static_cast<float>(v);
  return true;
}

bool FieldTokenizer::ReadInt(FieldTokenizer& t, std::int32_t& value, bool useTerminator) {
  return ParseInteger(ReadView(t, useTerminator), value);
}

bool FieldTokenizer::ReadText(FieldTokenizer& t, char* buffer, std::size_t size, bool useTerminator) {
  const std::string_view field = ReadView(t, useTerminator);
  if (size == 0) return true;
  const std::size_t n = field.size() < size - 1 ? field.size() : size - 1;
  std::memcpy(buffer, field.data(), n);
  buffer[n] = '\0';
  return true;
}
