#include "receiver/checksum.h"

#include <array>
#include <cstring>

namespace {

std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr std::uint8_t RotateLeft(std::uint8_t c, unsigned bits) {
  bits &= 7;
  return bits == 0 ? c : static_cast<std::uint8_t>(((c << bits) | (c >> (8 - bits))) & 0xFF);
}

// Bytes taken per step of the CRC: the table loads bound the speed, and 16
// ran faster than 8 or 32.
constexpr std::size_t kCrcSlice = 16;

// table[k][b]: the CRC of byte b followed by k zero bytes, from 0.
constexpr auto kCrcTables = [] {
  std::array<std::array<std::uint16_t, 256>, kCrcSlice> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned v = b << 8;
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) != 0 ? (v << 1) ^ 0x1021 : v << 1;
    table[0][b] = static_cast<std::uint16_t>(v);
  }
  for (std::size_t k = 1; k < kCrcSlice; ++k)
    for (unsigned b = 0; b < 256; ++b) {
      const std::uint16_t prev = table[k - 1][b];
      table[k][b] = static_cast<std::uint16_t>((prev << 8) ^ table[0][prev >> 8]);
    }
  return table;
}();

}  // namespace

std::uint8_t VrnChecksum8(const unsigned char* data, std::size_t count) {
  // The rotation comes round every four bytes, so bytes whose distances from
  // the end agree modulo 4 are rotated alike: fold whole words by XOR first
  // and rotate each byte lane of the result once.
  const std::size_t wordBytes = count - count % 8;
  std::uint64_t folded = 0;
  for (std::size_t i = 0; i < wordBytes; i += 8) folded ^= LoadWord(data + i);
  unsigned char lane[8];
  std::memcpy(lane, &folded, sizeof lane);
  // A byte in lane j of its word has a multiple of 8, plus 7 - j, bytes of
  // the words after it, so it ends up rotated (3 - j) % 4 times.
  std::uint8_t c = 0;
  for (unsigned j = 0; j < 4; ++j)
    c ^= RotateLeft(static_cast<std::uint8_t>(lane[j] ^ lane[j + 4]), 2 * (3 - j));
  for (std::size_t i = wordBytes; i < count; ++i) c = static_cast<std::uint8_t>(RotateLeft2(c) ^ data[i]);
  return c;
}

std::uint8_t VrnCheckValue8(const unsigned char* data, std::size_t count) {
  return RotateLeft2(VrnChecksum8(data, count));
}

std::uint16_t ReceiverCrc16(const unsigned char* data, std::size_t count, std::uint16_t init) {
  // MSB first, the register enters as the first two bytes of a step; every
  // byte of the step is then looked up by its distance from the step's end.
  const auto& t = kCrcTables;
  unsigned crc = init;
  std::size_t i = 0;
  for (; count - i >= kCrcSlice; i += kCrcSlice) {
    const unsigned char* p = data + i;
    unsigned next = t[kCrcSlice - 1][p[0] ^ (crc >> 8)] ^ t[kCrcSlice - 2][p[1] ^ (crc & 0xFF)];
    for (std::size_t k = 2; k < kCrcSlice; ++k) next ^= t[kCrcSlice - 1 - k][p[k]];
    crc = next;
  }
  for (; i < count; ++i) crc = t[0][data[i] ^ (crc >> 8)] ^ ((crc << 8) & 0xFFFF);
  return static_cast<std::uint16_t>(crc);
}
