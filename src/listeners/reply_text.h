#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/message_base.h"
#include "platform/export.h"

class CKVLTextMessage;

// What the reply listeners read of a receiver reply: which kind it is, its
// tag and its body, and the numbers in them. Nothing here depends on the
// process locale.
namespace reply_text {

inline constexpr std::int32_t kTextReply = message_ids::kRE;
inline constexpr std::int32_t kErrorReply = message_ids::kER;

// The text or error reply the message is; null for anything else.
SONDREL_API const CKVLTextMessage* AsReply(const CMessageBase* message);

// Without white space (space, tab, CR, LF, VT, FF) at both ends.
SONDREL_API std::wstring Trimmed(std::wstring_view text);
SONDREL_API std::string Trimmed(std::string_view text);

// The decimal number at the start of the text, as wcstol reads it: leading
// white space, an optional sign, then digits; 0 when there are none. Held
// to the range of 64-bit integers.
SONDREL_API std::int64_t LeadingNumber(std::string_view text);
SONDREL_API std::int64_t LeadingNumber(std::wstring_view text);

// A decimal number with optional sign, fraction and exponent, after leading
// white space; the point is always ".". False, and out untouched, when the
// text does not start with one.
SONDREL_API bool ParseDouble(std::wstring_view text, double& out);
// The same, and used is how many characters the white space and the
// number took; untouched too on false.
SONDREL_API bool ParseDouble(std::wstring_view text, double& out, std::size_t& used);

}  // namespace reply_text
