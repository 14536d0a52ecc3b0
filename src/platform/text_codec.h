#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

// Text encodings at the library's boundaries. Wide text is wchar_t (UTF-32 on
// Linux) in memory; narrow text is UTF-8; files and wire formats that are
// UTF-16LE are converted here, never by copying wchar_t buffers.
namespace platform {

// Narrow to wide as UTF-8; a byte that is not part of a valid UTF-8 sequence
// is taken as Latin-1, so no input is lost.
SONDREL_API std::wstring Utf8ToWide(std::string_view text);

// Wide to UTF-8; a value that is no Unicode scalar becomes U+FFFD.
SONDREL_API std::string WideToUtf8(std::wstring_view text);

// Wide text as UTF-16LE bytes, with surrogate pairs for characters past U+FFFF.
SONDREL_API std::vector<std::uint8_t> WideToUtf16Le(std::wstring_view text);

// UTF-16LE bytes as wide text. An odd trailing byte is dropped; a lone
// surrogate becomes U+FFFD. A leading byte-order mark is kept: callers decide.
SONDREL_API std::wstring Utf16LeToWide(const std::uint8_t* data, std::size_t size);

}  // namespace platform
