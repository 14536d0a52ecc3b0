#include "receiver/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace {

using testsupport::Bytes;

struct FoldCase {
  std::string text;
  std::uint8_t checkValue;
};

// The check values of command lines (text + "@") and of the epoch end head.
TEST(ChecksumTest, CheckValueIsTheFoldRotatedOnceMore) {
  const FoldCase cases[] = {
      {"print,rcv/model@", 0x3A},
      {"%%dm@", 0x7F},
      {"||001", 0x46},  // derived: the byte that makes an epoch end's fold 0
      {"", 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VrnCheckValue8(Bytes(c.text), c.text.size()), c.checkValue);
    EXPECT_EQ(VrnCheckValue8(Bytes(c.text), c.text.size()),
              RotateLeft2(VrnChecksum8(Bytes(c.text), c.text.size())));
  }
}

TEST(ChecksumTest, AppendingTheCheckValueMakesTheFoldZero) {
  std::mt19937 random(7);
  for (int n = 0; n < 64; ++n) {
    std::vector<unsigned char> data(static_cast<std::size_t>(n));
    for (auto& b : data) b = static_cast<unsigned char>(random());
    data.push_back(VrnCheckValue8(data.data(), data.size()));
    EXPECT_EQ(VrnChecksum8(data.data(), data.size()), 0) << n;
  }
}

TEST(ChecksumTest, CrcHasThePublicCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(ReceiverCrc16(Bytes(text), text.size()), 0x31C3);
  EXPECT_EQ(ReceiverCrc16(Bytes(text), 0), 0x0000);
}

// Derived vectors: two transfer blocks of 8 data bytes, the second chained
// from the first's CRC.
TEST(ChecksumTest, CrcChainsFromTheInitialValue) {
  const unsigned char first[] = {0x02, 0x00, 0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  const unsigned char second[] = {0x04, 0x02, 0x00, 'I', 'J', 0, 0, 0, 0, 0, 0};
  const std::uint16_t crc1 = ReceiverCrc16(first, sizeof first, 0);
  EXPECT_EQ(crc1, 0xB062);
  EXPECT_EQ(ReceiverCrc16(second, sizeof second, crc1), 0xEDC6);
  EXPECT_EQ(ReceiverCrc16(second, sizeof second, 0), 0x0EB6);
}

// The frame check's own step, with the table of polynomial 0x1021, one byte
// at a time.
std::uint16_t TableCrc(const unsigned char* data, std::size_t count, std::uint16_t crc) {
  static const auto table = [] {
    std::vector<std::uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i << 8;
      for (int bit = 0; bit < 8; ++bit) v = (v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1;
      t[i] = static_cast<std::uint16_t>(v);
    }
    return t;
  }();
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>(table[(data[i] ^ (crc >> 8)) & 0xFF] ^ (crc << 8));
  return crc;
}

std::uint16_t TableCrc(const std::vector<unsigned char>& data, std::uint16_t crc) {
  return TableCrc(data.data(), data.size(), crc);
}

// The fold as the receiver states it, one byte at a time.
std::uint8_t FoldByteByByte(const unsigned char* data, std::size_t count) {
  std::uint8_t c = 0;
  for (std::size_t i = 0; i < count; ++i) c = static_cast<std::uint8_t>(RotateLeft2(c) ^ data[i]);
  return c;
}

TEST(ChecksumTest, CrcMatchesTheTableStepForAnyDataAndStart) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<unsigned char> data(random() % 300);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    const auto init = static_cast<std::uint16_t>(random());
    ASSERT_EQ(ReceiverCrc16(data.data(), data.size(), init), TableCrc(data, init)) << round;
  }
}

// The checks take many bytes a step: every length around the step sizes and
// random ones up to 4 KB, at every start within 16 bytes, in a block that
// ends where the data does (so that a read past it is caught).
TEST(ChecksumTest, ManyBytesAStepGivesTheByteByByteResults) {
  std::mt19937 random(13);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (int i = 0; i < 150; ++i) lengths.push_back(random() % 4097);
  for (const std::size_t n : lengths)
    for (std::size_t start = 0; start < 16; ++start) {
      std::vector<unsigned char> block(start + n);
      for (auto& b : block) b = static_cast<unsigned char>(random());
      const unsigned char* data = block.data() + start;
      const auto init = static_cast<std::uint16_t>(random());
      ASSERT_EQ(VrnChecksum8(data, n), FoldByteByByte(data, n)) << "length " << n << " start " << start;
      ASSERT_EQ(ReceiverCrc16(data, n, init), TableCrc(data, n, init))
          << "length " << n << " start " << start << " init " << init;
    }
}

}  // namespace
