#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/byte_reader.h"
#include "receiver/messages.h"

// What the field decoders of the receiver's messages share: an id's check
// as its row gives it, the body of a checked frame, and reading fields in
// body order through the bounds-checked reader.
namespace kvl_fields {

using platform::ByteReader;

inline CKVLMessage::ECheckSumType KindOf(std::int32_t numericId) { return KVLMessageRowOf(numericId)->kind; }
inline int MinLengthOf(std::int32_t numericId) { return KVLMessageRowOf(numericId)->minLength; }

// The L body bytes of a checked frame.
inline ByteReader BodyOf(const unsigned char* frame, int L) {
  return ByteReader(frame + CKVLMessage::kHeadLength, static_cast<std::size_t>(L));
}

inline void Read(ByteReader& r, std::uint8_t& v) { v = r.u8(); }
inline void Read(ByteReader& r, std::uint16_t& v) { v = r.u16(); }
inline void Read(ByteReader& r, std::uint32_t& v) { v = r.u32(); }
inline void Read(ByteReader& r, float& v) { v = r.f32(); }
inline void Read(ByteReader& r, double& v) { v = r.f64(); }
template <typename T, std::size_t N>
void Read(ByteReader& r, std::array<T, N>& values) {
  for (T& v : values) Read(r, v);
}

// Reads the fields in body order; false when one does not fit.
template <typename... T>
bool ReadFields(ByteReader& r, T&... out) {
  (Read(r, out), ...);
  return r.ok();
}

}  // namespace kvl_fields
