#include "listeners/reply_text.h"

#include <charconv>
#include <limits>

#include "receiver/messages.h"

namespace reply_text {

namespace {

template <class C>
bool IsSpace(C c) {
  return c == C(' ') || c == C('\t') || c == C('\r') || c == C('\n') || c == C('\v') || c == C('\f');
}

// What a decimal, "inf" or "nan(...)" text may hold.
bool IsNumberCharacter(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'+' ||
         c == L'-' || c == L'.' || c == L'(' || c == L')' || c == L'_';
}

template <class C>
std::int64_t Leading(std::basic_string_view<C> text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == C('-') || text[i] == C('+'))) negative = text[i++] == C('-');
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= C('0') && text[i] <= C('9'); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - C('0'));
    value = value > (kMax + 1 - digit) / 10 ? kMax + 1 : value * 10 + digit;
  }
  if (negative)
    return value > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  return value > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(value);
}

template <class C>
std::basic_string<C> TrimmedText(std::basic_string_view<C> text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return std::basic_string<C>(text.substr(first, last - first));
}

}  // namespace

const CKVLTextMessage* AsReply(const CMessageBase* message) { return MessageAs<CKVLTextMessage>(message); }

std::wstring Trimmed(std::wstring_view text) { return TrimmedText(text); }

std::string Trimmed(std::string_view text) { return TrimmedText(text); }

std::int64_t LeadingNumber(std::string_view text) { return Leading(text); }

std::int64_t LeadingNumber(std::wstring_view text) { return Leading(text); }

bool ParseDouble(std::wstring_view text, double& out) {
  std::size_t used = 0;
  return ParseDouble(text, out, used);
}

bool ParseDouble(std::wstring_view text, double& out, std::size_t& used) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  const std::size_t start = i;
  // Receiver text is ASCII: anything wider ends the number, as does any
  // character no number form holds.
  std::string narrow;
  for (; i < text.size() && IsNumberCharacter(text[i]); ++i) narrow += static_cast<char>(text[i]);
  const char* begin = narrow.data();
  if (!narrow.empty() && narrow[0] == '+') {
    ++begin;
    if (narrow.size() > 1 && (narrow[1] == '-' || narrow[1] == '+')) return false;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(begin, narrow.data() + narrow.size(), value);
  if (error != std::errc() || end == begin) return false;
  out = value;
  used = start + static_cast<std::size_t>(end - narrow.data());
  return true;
}

}  // namespace reply_text
