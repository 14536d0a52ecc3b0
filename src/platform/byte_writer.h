#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/conversions.h"

namespace platform {

// Puts the fields of bytes to send in order, as ByteReader reads them:
// numbers little-endian (big-endian where the name ends in "be"), bit fields
// from the most significant bit of a byte on, upper-case hex digits, texts as
// they are. It appends to a vector (its own or the caller's) or fills a span
// from its start. In a span every write is checked against the end: one that
// does not fit writes nothing and fails the writer, and a failed writer
// writes nothing more, so that a builder writes a whole record and asks ok()
// once.
class ByteWriter {
 public:
  // Appends to a vector of its own.
  ByteWriter() = default;
  // Appends to `out`, after what it already holds.
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(&out), start_(out.size()) {}
  // Fills `room` from its start.
  explicit ByteWriter(std::span<std::uint8_t> room) : room_(room), fixed_(true) {}

  bool ok() const { return ok_; }
  // The bytes this writer wrote, a partly filled bit-field byte included.
  std::size_t size() const { return fixed_ ? at_ : vector().size() - start_; }
  std::span<const std::uint8_t> written() const {
    return fixed_ ? std::span<const std::uint8_t>(room_.first(at_))
                  : std::span<const std::uint8_t>(vector()).subspan(start_);
  }
  std::string_view writtenText() const {
    const auto bytes = written();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  // Any number, little-endian in its own size.
  template <typename T>
  ByteWriter& put(T value) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
    return ordered(std::bit_cast<Unsigned<sizeof(T)>>(value), false);
  }
  ByteWriter& u8(std::uint8_t v) { return put(v); }
  ByteWriter& u16(std::uint16_t v) { return put(v); }
  ByteWriter& u32(std::uint32_t v) { return put(v); }
  ByteWriter& u64(std::uint64_t v) { return put(v); }
  ByteWriter& i8(std::int8_t v) { return put(v); }
  ByteWriter& i16(std::int16_t v) { return put(v); }
  ByteWriter& i32(std::int32_t v) { return put(v); }
  ByteWriter& i64(std::int64_t v) { return put(v); }
  ByteWriter& f32(float v) { return put(v); }
  ByteWriter& f64(double v) { return put(v); }
  ByteWriter& u16be(std::uint16_t v) { return ordered(v, true); }
  ByteWriter& u32be(std::uint32_t v) { return ordered(v, true); }
  ByteWriter& u64be(std::uint64_t v) { return ordered(v, true); }

  // The low `width` (0 to 64) bits of value, most significant first, in the
  // free low bits of the last bit-field byte and then in new bytes; a byte
  // write after them starts a byte of its own, the free bits left 0.
  ByteWriter& bits(std::uint64_t value, int width) {
    if (width < 0 || width > 64) return fail();
    if (width == 0 || !ok_) return *this;
    int free = bitsFree_;
    const std::size_t before = size();
    const auto newBytes = static_cast<std::size_t>((std::max(width - free, 0) + 7) / 8);
    if (newBytes > 0 && extend(newBytes) == nullptr) return *this;
    std::uint8_t* out = data();
    std::fill(out + before, out + before + newBytes, std::uint8_t{0});
    std::size_t at = free > 0 ? before - 1 : before;
    if (free == 0) free = 8;
    for (int bit = width - 1; bit >= 0; --bit) {
      if (free == 0) {
        ++at;
        free = 8;
      }
      --free;
      out[at] = static_cast<std::uint8_t>(out[at] | ((value >> bit) & 1u) << free);
    }
    bitsFree_ = free;
    return *this;
  }

  // `digits` (1 to 8) upper-case hex digits of value, the most significant first.
  ByteWriter& hex(std::uint32_t value, int digits) {
    if (digits < 1 || digits > 8) return fail();
    std::uint8_t* out = extend(static_cast<std::size_t>(digits));
    if (out == nullptr) return *this;
    for (int i = 0; i < digits; ++i)
      out[i] = static_cast<std::uint8_t>(vrnutils::HexDigitChar(value >> (4 * (digits - 1 - i))));
    return *this;
  }

  ByteWriter& bytes(std::span<const std::uint8_t> part) {
    if (part.empty()) return *this;
    std::uint8_t* out = extend(part.size());
    if (out != nullptr) std::copy(part.begin(), part.end(), out);
    return *this;
  }
  ByteWriter& text(std::string_view part) {
    return bytes({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
  }
  ByteWriter& zeros(std::size_t count) {
    if (count == 0) return *this;
    std::uint8_t* out = extend(count);
    if (out != nullptr) std::fill(out, out + count, std::uint8_t{0});
    return *this;
  }

 private:
  template <std::size_t N>
  using Unsigned = std::conditional_t<
      N == 1, std::uint8_t,
      std::conditional_t<N == 2, std::uint16_t, std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;

  ByteWriter& fail() {
    ok_ = false;
    return *this;
  }

  template <typename U>
  ByteWriter& ordered(U value, bool bigEndian) {
    std::uint8_t* out = extend(sizeof(U));
    if (out == nullptr) return *this;
    for (std::size_t i = 0; i < sizeof(U); ++i)
      out[bigEndian ? sizeof(U) - 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
  }

  // Room for count (> 0) more bytes at the end; null, and the writer failed,
  // when they do not fit or it failed before. Ends any bit field.
  std::uint8_t* extend(std::size_t count) {
    if (!ok_) return nullptr;
    bitsFree_ = 0;
    if (fixed_) {
      if (count > room_.size() - at_) return fail(), nullptr;
      at_ += count;
      return room_.data() + at_ - count;
    }
    std::vector<std::uint8_t>& v = vector();
    v.resize(v.size() + count);
    return v.data() + v.size() - count;
  }

  std::vector<std::uint8_t>& vector() { return out_ != nullptr ? *out_ : own_; }
  const std::vector<std::uint8_t>& vector() const { return out_ != nullptr ? *out_ : own_; }
  std::uint8_t* data() { return fixed_ ? room_.data() : vector().data() + start_; }

  std::vector<std::uint8_t> own_;
  std::vector<std::uint8_t>* out_ = nullptr;  // null: own_
  std::size_t start_ = 0;                     // where this writer began in *out_
  std::span<std::uint8_t> room_;
  std::size_t at_ = 0;  // bytes filled in room_
  bool fixed_ = false;
  bool ok_ = true;
  int bitsFree_ = 0;  // low bits of the last byte a bit field may still take
};

}  // namespace platform
