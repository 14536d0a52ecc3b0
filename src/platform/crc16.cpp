#include "platform/crc16.h"

#include <array>
#include <cstddef>

namespace platform {
namespace {

// Bytes taken per step: the table loads bound the speed, and 16 ran faster
// than 8 or 32.
constexpr std::size_t kSlice = 16;

// table[k][b]: the CRC of byte b followed by k zero bytes, from 0.
constexpr auto kTables = [] {
  std::array<std::array<std::uint16_t, 256>, kSlice> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned v = b << 8;
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) != 0 ? (v << 1) ^ 0x1021 : v << 1;
    table[0][b] = static_cast<std::uint16_t>(v);
  }
  for (std::size_t k = 1; k < kSlice; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = table[k - 1][b];
      table[k][b] = static_cast<std::uint16_t>((prev << 8) ^ table[0][prev >> 8]);
    }
  return table;
}();

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t init) {
  // MSB first, the register enters as the first two bytes of a step; every
  // byte of the step is then looked up by its distance from the step's end.
  const auto& t = kTables;
  const std::uint8_t* data = bytes.data();
  const std::size_t count = bytes.size();
  unsigned crc = init;
  std::size_t i = 0;
  for (; count - i >= kSlice; i += kSlice) {
    const std::uint8_t* p = data + i;
    unsigned next = t[kSlice - 1][p[0] ^ (crc >> 8)] ^ t[kSlice - 2][p[1] ^ (crc & 0xFF)];
    for (std::size_t k = 2; k < kSlice; ++k) next ^= t[kSlice - 1 - k][p[k]];
    crc = next;
  }
  for (; i < count; ++i) crc = t[0][data[i] ^ (crc >> 8)] ^ ((crc << 8) & 0xFFFF);
  return static_cast<std::uint16_t>(crc);
}

}  // namespace platform
