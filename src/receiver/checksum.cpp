#include "receiver/checksum.h"

#include <bit>
#include <cstring>

#include "platform/crc16.h"

namespace {

std::uint64_t LoadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first `head` (0 to 7) bytes in the last lanes of a word, as if it
// ended where they do.
std::uint64_t HeadWord(const unsigned char* data, std::size_t head) {
  if (head == 0) return 0;
  const auto shift = static_cast<unsigned>(8 * (8 - head));
  const std::uint64_t word = LoadWord(data);
  return std::endian::native == std::endian::little ? word << shift : word >> shift;
}

constexpr std::uint8_t RotateLeft(std::uint8_t c, unsigned bits) {
  bits &= 7;
  return bits == 0 ? c : static_cast<std::uint8_t>(((c << bits) | (c >> (8 - bits))) & 0xFF);
}

}  // namespace

std::uint8_t VrnChecksum8(const unsigned char* data, std::size_t count) {
  std::uint8_t c = 0;
  if (count < 8) {
    for (std::size_t i = 0; i < count; ++i) c = static_cast<std::uint8_t>(RotateLeft2(c) ^ data[i]);
    return c;
  }
  // The rotation comes round every four bytes, so bytes whose distances from
  // the end agree modulo 4 are rotated alike: fold by XOR the words that end
  // a multiple of 8 bytes before the end, the bytes in front of them as the
  // last lanes of one more, and rotate each byte lane of the result once.
  // Four words a step into four sums keep the XORs from waiting on one another.
  const std::size_t head = count % 8;
  std::uint64_t sums[4] = {HeadWord(data, head), 0, 0, 0};
  std::size_t i = head;
  for (; count - i >= sizeof sums; i += sizeof sums)
    for (std::size_t k = 0; k < 4; ++k) sums[k] ^= LoadWord(data + i + 8 * k);
  std::uint64_t folded = sums[0] ^ sums[1] ^ sums[2] ^ sums[3];
  for (; i < count; i += 8) folded ^= LoadWord(data + i);
  unsigned char lane[8];
  std::memcpy(lane, &folded, sizeof lane);
  // A byte in lane j of its word has a multiple of 8, plus 7 - j, bytes
  // after it, so it ends up rotated (3 - j) % 4 times.
  for (unsigned j = 0; j < 4; ++j)
    c ^= RotateLeft(static_cast<std::uint8_t>(lane[j] ^ lane[j + 4]), 2 * (3 - j));
  return c;
}

std::uint8_t VrnCheckValue8(const unsigned char* data, std::size_t count) {
  return RotateLeft2(VrnChecksum8(data, count));
}

std::uint16_t ReceiverCrc16(const unsigned char* data, std::size_t count, std::uint16_t init) {
  return platform::Crc16({data, count}, init);
}
