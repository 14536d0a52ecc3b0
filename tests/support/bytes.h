#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/text_codec.h"

namespace testsupport {

// The bytes of a text, for the calls that take a byte pointer.
inline const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// The length of a text as those calls count it.
inline unsigned Size(const std::string& s) { return static_cast<unsigned>(s.size()); }
// A copy of the bytes of a text.
inline std::vector<unsigned char> ByteVector(const std::string& s) { return {s.begin(), s.end()}; }
// n bytes counting up from first.
inline std::vector<unsigned char> ByteRun(unsigned char first, unsigned int n) {
  std::vector<unsigned char> out(n);
  for (unsigned int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(first + i);
  return out;
}

// The first n bytes at data as text; a count under 1 (a read that failed) gives none.
inline std::string Text(const unsigned char* data, std::int64_t n) {
  return n > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n))
               : std::string();
}

// UTF-8 as wide text.
inline std::wstring Wide(const std::string& utf8) { return platform::Utf8ToWide(utf8); }

}  // namespace testsupport
