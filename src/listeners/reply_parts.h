#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "listeners/reply_text.h"
#include "receiver/messages.h"

// The parts of a reply that the settings and set-up listeners read.
namespace reply_parts {

inline std::string_view TagOf(const CKVLTextMessage& reply) {
  return std::string_view(reply.getTag().c_str(), static_cast<std::size_t>(reply.getTag().GetLength()));
}

// Trimmed at both ends.
inline std::wstring BodyOf(const CKVLTextMessage& reply) {
  return reply_text::Trimmed(
      std::wstring_view(reply.getText().c_str(), static_cast<std::size_t>(reply.getText().GetLength())));
}

// Trimmed, and without any line feed.
inline std::wstring BodyWithoutLineFeeds(const CKVLTextMessage& reply) {
  std::wstring body = BodyOf(reply);
  std::erase(body, L'\n');
  return body;
}

// The decimal at the start of the text as a 32-bit value; nothing when it
// does not fit (no digits give 0, as the receiver's readers take it).
inline std::optional<std::int32_t> LeadingInt32(std::wstring_view text) {
  const std::int64_t n = reply_text::LeadingNumber(text);
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(n);
}

// ASCII letters lowered; the replies' words are ASCII.
inline std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

inline std::uint32_t Word(std::int32_t value) { return static_cast<std::uint32_t>(value); }

}  // namespace reply_parts
