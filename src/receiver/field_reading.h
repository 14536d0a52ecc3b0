#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/byte_reader.h"
#include "receiver/messages.h"

// What the field decoders of the receiver's messages share: reading fields
// in body order through the bounds-checked reader, and the readers that
// CKVLMessage::decodeContents takes for the common layouts.
namespace kvl_fields {

using platform::ByteReader;

inline void Read(ByteReader& r, std::uint8_t& v) { v = r.u8(); }
inline void Read(ByteReader& r, std::uint16_t& v) { v = r.u16(); }
inline void Read(ByteReader& r, std::uint32_t& v) { v = r.u32(); }
inline void Read(ByteReader& r, float& v) { v = r.f32(); }
inline void Read(ByteReader& r, double& v) { v = r.f64(); }
template <typename T, std::size_t N>
void Read(ByteReader& r, std::array<T, N>& values) {
  for (T& v : values) Read(r, v);
}
// Bytes as they are, in one step.
template <std::size_t N>
void Read(ByteReader& r, std::array<std::uint8_t, N>& values) {
  const auto part = r.bytes(N);
  if (part.size() == N) std::copy(part.begin(), part.end(), values.begin());
}

// Reads the fields in body order; false when one does not fit.
template <typename... T>
bool ReadFields(ByteReader& r, T&... out) {
  (Read(r, out), ...);
  return r.ok();
}

// Contents that are one value, or one run of values.
inline constexpr auto kValue = [](ByteReader& r, auto& value) { return ReadFields(r, value); };

// Contents whose members lie in the body in the order named.
template <auto... Members>
inline constexpr auto kMembers =
    [](ByteReader& r, auto& record) { return ReadFields(r, (record.*Members)...); };

}  // namespace kvl_fields
