#include "platform/crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::Crc16;

std::span<const std::uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The CRC as the polynomial states it, one bit at a time.
std::uint16_t BitByBit(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
  for (const std::uint8_t b : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Bytes long enough for the wide steps: byte i is i * 7 + i / 256.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}

TEST(Crc16, KnownValuesFromBothStarts) {
  struct Row {
    const char* what;
    std::string bytes;
    std::uint16_t init;
    std::uint16_t crc;
  };
  const Row rows[] = {
      {"check text from 0", "123456789", 0x0000, 0x31C3},
      {"check text from FFFF", "123456789", 0xFFFF, 0x29B1},
      {"nothing keeps the start", "", 0xBEEF, 0xBEEF},
      {"one zero byte from 0", std::string(1, '\0'), 0x0000, 0x0000},
      {"one byte", "A", 0x0000, 0x58E5},
      {"a transfer block",
       std::string("\x02\x00\x00"
                   "ABCDEFGH",
                   11),
       0x0000, 0xB062},
      {"the next block chained", std::string("\x04\x02\x00IJ\0\0\0\0\0\0", 11), 0xB062, 0xEDC6},
      {"the next block alone", std::string("\x04\x02\x00IJ\0\0\0\0\0\0", 11), 0x0000, 0x0EB6},
      {"one whole step", "0123456789ABCDEF", 0xFFFF, BitByBit(BytesOf("0123456789ABCDEF"), 0xFFFF)},
      {"a step and a byte", "0123456789ABCDEFG", 0x1D0F, BitByBit(BytesOf("0123456789ABCDEFG"), 0x1D0F)},
      {"one wide step", Pattern(64), 0x0000, 0x20D6},
      {"a long frame", Pattern(1000), 0xFFFF, 0xE16C},
      {"a 4 KB block", Pattern(4096), 0x0000, 0x470F},
      {"its last bytes chained from its first 1000", Pattern(4096).substr(1000), 0xE4CF, 0x470F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Crc16(BytesOf(row.bytes), row.init), row.crc);
    EXPECT_EQ(BitByBit(BytesOf(row.bytes), row.init), row.crc);
  }
}

// Many bytes a step must give what one bit a time gives: every length up to
// a few of the widest steps and random ones, at every start within a step,
// from random starting values, in a block that ends where the data does.
TEST(Crc16, GivesTheBitByBitResultForAnyDataAndStart) {
  std::mt19937 random(17);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (int i = 0; i < 60; ++i) lengths.push_back(random() % 5000);
  for (const std::size_t n : lengths)
    for (std::size_t start = 0; start < 16; ++start) {
      std::vector<std::uint8_t> block(start + n);
      for (auto& b : block) b = static_cast<std::uint8_t>(random());
      const auto data = std::span<const std::uint8_t>(block).subspan(start);
      for (const std::uint16_t init :
           {std::uint16_t{0}, std::uint16_t{0xFFFF}, static_cast<std::uint16_t>(random())})
        ASSERT_EQ(Crc16(data, init), BitByBit(data, init))
            << "length " << n << " start " << start << " init " << init;
    }
}

}  // namespace
