#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/conversions.h"

namespace platform {

// Reads the fields of received bytes in order: numbers little-endian
// (big-endian where the name ends in "be"), bit fields from the most
// significant bit of a byte on, hex digits of either case, texts of a given
// length. Every read is checked against the end: one that does not fit takes
// nothing, gives 0 (or an empty text) and leaves the reader failed, so that a
// decoder reads a whole record and asks ok() once.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  ByteReader(const unsigned char* data, std::size_t size) : bytes_(data, data != nullptr ? size : 0) {}

  bool ok() const { return ok_; }
  std::size_t offset() const { return at_; }
  std::size_t remaining() const { return bytes_.size() - at_; }

  // To an offset from the start; one past the end fails.
  bool seek(std::size_t offset) {
    if (offset > bytes_.size()) return fail();
    at_ = offset;
    bitsLeft_ = 0;
    return true;
  }
  bool skip(std::size_t count) { return count <= remaining() ? seek(at_ + count) : fail(); }

  std::uint8_t u8() { return little<std::uint8_t>(); }
  std::uint16_t u16() { return little<std::uint16_t>(); }
  std::uint32_t u32() { return little<std::uint32_t>(); }
  std::uint64_t u64() { return little<std::uint64_t>(); }
  std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }
  std::uint16_t u16be() { return big<std::uint16_t>(); }
  std::uint32_t u32be() { return big<std::uint32_t>(); }
  std::uint64_t u64be() { return big<std::uint64_t>(); }

  // The next `width` (0 to 64) bits, most significant first: the bits of the
  // last byte a bit field began that are not read yet, then new bytes. A
  // byte read after them starts at the next whole byte.
  std::uint64_t bits(int width) {
    if (width < 0 || width > 64) return fail(), 0;
    const auto newBytes = static_cast<std::size_t>((std::max(width - bitsLeft_, 0) + 7) / 8);
    if (newBytes > remaining()) return fail(), 0;
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      if (bitsLeft_ == 0) {
        ++at_;
        bitsLeft_ = 8;
      }
      --bitsLeft_;
      value = value << 1 | ((bytes_[at_ - 1] >> bitsLeft_) & 1u);
    }
    return value;
  }

  // The value of the next `digits` (1 to 8) hex digits; a byte that is not
  // one fails the read and takes nothing.
  std::uint32_t hex(int digits) {
    if (digits < 1 || digits > 8 || static_cast<std::size_t>(digits) > remaining()) return fail(), 0;
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      const int d = vrnutils::HexDigitValue(bytes_[at_ + static_cast<std::size_t>(i)]);
      if (d < 0) return fail(), 0;
      value = value << 4 | static_cast<std::uint32_t>(d);
    }
    at_ += static_cast<std::size_t>(digits);
    bitsLeft_ = 0;
    return value;
  }

  // The next count bytes, as they are.
  std::span<const std::uint8_t> bytes(std::size_t count) {
    if (count > remaining()) return fail(), std::span<const std::uint8_t>{};
    const auto part = bytes_.subspan(at_, count);
    at_ += count;
    bitsLeft_ = 0;
    return part;
  }
  std::string_view text(std::size_t count) {
    const auto part = bytes(count);
    return {reinterpret_cast<const char*>(part.data()), part.size()};
  }

 private:
  bool fail() {
    ok_ = false;
    return false;
  }

  template <typename T>
  T little() {
    if (sizeof(T) > remaining()) return fail(), T{};
    T value{};
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(bytes_[at_ + i]) << (8 * i));
    at_ += sizeof(T);
    bitsLeft_ = 0;
    return value;
  }

  template <typename T>
  T big() {
    if (sizeof(T) > remaining()) return fail(), T{};
    T value{};
    for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value << 8 | bytes_[at_ + i]);
    at_ += sizeof(T);
    bitsLeft_ = 0;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
  int bitsLeft_ = 0;  // low bits of byte at_ - 1 a bit field has not read yet
};

}  // namespace platform
