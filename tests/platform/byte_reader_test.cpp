/*
 * Runs ByteReader over small fixed buffers and compares each decoded field with a value worked out
 * by hand. The reader keeps one position that reads and seeks move, plus a failed state that ok()
 * reports. A read that does not fit returns zero or empty, leaves the position alone and turns
 * ok() false, yet later reads that fit still give their data. The order of calls in a test
 * therefore matters, as each read starts where the last successful one stopped.
 */
#include "platform/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace {

using platform::ByteReader;
using testsupport::Bytes;

// Field sizes 1 + 2 + 4 + 2 + 4 + 3 make 16 bytes; the offsets in the table of failing reads count
// on that length.
const std::vector<std::uint8_t> kRecord = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE,
                                           0xFF, 0x00, 0x00, 0x80, 0x3F, 'a',  'B',  '9'};

TEST(ByteReader, ReadsLittleEndianFieldsInOrder) {
  ByteReader r(kRecord);
  EXPECT_EQ(r.u8(), 0x01);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0x12345678u);
  EXPECT_EQ(r.i16(), -2);
  EXPECT_EQ(r.f32(), 1.0f);
  EXPECT_EQ(r.hex(3), 0xAB9u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);

  ByteReader wide(kRecord);
  ASSERT_TRUE(wide.seek(1));
  // From offset 1 the bytes 34 12 78 56 34 12 FE FF, lowest first, give this value.
  EXPECT_EQ(wide.u64(), 0xFFFE123456781234ull);
  ASSERT_TRUE(wide.seek(1));
  EXPECT_EQ(wide.i64(), static_cast<std::int64_t>(0xFFFE123456781234ull));
  EXPECT_TRUE(wide.ok());
}

TEST(ByteReader, AReadPastTheEndTakesNothingAndFailsTheReader) {
  struct Row {
    const char* what;
    std::size_t offset;
    int read;  // 0 u16, 1 u32, 2 u64, 3 hex(4), 4 text(5), 5 skip(5)
  };
  // Each row asks for one byte more than is left: offset 13 of 16 leaves three, and a u32 needs
  // four.
  const Row rows[] = {
      {"u16 with one byte left", 15, 0}, {"u32 with three left", 13, 1}, {"u64 with seven left", 9, 2},
      {"hex with three left", 13, 3},    {"text with four left", 12, 4}, {"skip with four left", 12, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ByteReader r(kRecord);
    ASSERT_TRUE(r.seek(row.offset));
    switch (row.read) {
      case 0:
        EXPECT_EQ(r.u16(), 0);
        break;
      case 1:
        EXPECT_EQ(r.u32(), 0u);
        break;
      case 2:
        EXPECT_EQ(r.u64(), 0u);
        break;
      case 3:
        EXPECT_EQ(r.hex(4), 0u);
        break;
      case 4:
        EXPECT_TRUE(r.text(5).empty());
        break;
      default:
        EXPECT_FALSE(r.skip(5));
        break;
    }
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.offset(), row.offset) << "a failed read takes nothing";
    EXPECT_EQ(r.u8(), kRecord[row.offset]) << "smaller reads that fit still read";
  }
  ByteReader r(kRecord);
  EXPECT_TRUE(r.seek(kRecord.size()));
  EXPECT_FALSE(r.seek(kRecord.size() + 1));
  EXPECT_FALSE(ByteReader(nullptr, 8).skip(1)) << "no bytes, whatever the size says";
}

TEST(ByteReader, ReadsBigEndianFieldsAndBitFieldsMostSignificantFirst) {
  const std::vector<std::uint8_t> bytes = {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0xA5, 0xC3, 0x0F,
                                           0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  ByteReader r(bytes);
  EXPECT_EQ(r.u16be(), 0x1234);
  EXPECT_EQ(r.u32be(), 0x12345678u);
  EXPECT_EQ(r.bits(1), 1u);
  EXPECT_EQ(r.bits(3), 0x2u);
  // 0xA5 0xC3 is 1010 0101 1100 0011. After 1 and 010 are taken, the next eight bits are 0101
  // 1100, or 0x5C; the unread 0011 is then dropped by the byte read.
  EXPECT_EQ(r.bits(8), 0x5Cu) << "a field goes on into the next byte";
  EXPECT_EQ(r.bits(0), 0u);
  EXPECT_EQ(r.u8(), 0x0F) << "a byte read after bits starts at the next byte";
  EXPECT_EQ(r.bits(4), 0xFu);
  ASSERT_TRUE(r.seek(10));
  EXPECT_EQ(r.bits(4), 0x0u) << "a seek starts a new byte";
  EXPECT_EQ(r.u64be(), 0u) << "seven bytes left";
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.offset(), 11u) << "a failed read takes nothing";

  ByteReader all(bytes);
  ASSERT_TRUE(all.seek(10));
  EXPECT_EQ(all.u64be(), 0x0102030405060708ull);
  EXPECT_TRUE(all.ok());
}

TEST(ByteReader, ABitFieldPastTheEndTakesNothing) {
  const std::vector<std::uint8_t> bytes = {0xF0, 0x0F};
  ByteReader r(bytes);
  EXPECT_EQ(r.bits(3), 0x7u);
  EXPECT_EQ(r.bits(14), 0u) << "needs a third byte";
  EXPECT_FALSE(r.ok());
  // Three of 16 bits are gone, so 13 remain: 1 0000 0000 1111.
  EXPECT_EQ(r.bits(13), 0x100Fu) << "the bits left still read";
  EXPECT_EQ(r.bits(1), 0u) << "nothing left";
  ByteReader wide(bytes);
  EXPECT_EQ(wide.bits(65), 0u);
  EXPECT_FALSE(wide.ok());
  EXPECT_EQ(wide.bits(-1), 0u);
}

TEST(ByteReader, HexDigitsOfEitherCaseAndNothingElse) {
  struct Row {
    std::string text;
    int digits;
    bool ok;
    std::uint32_t value;
  };
  // A space is not skipped, and a count outside 1 to 8 fails even when the digits are valid, since
  // eight digits fill the 32-bit result.
  const Row rows[] = {
      {"0FfA", 4, true, 0x0FFA}, {"FFFFFFFF", 8, true, 0xFFFFFFFF},
      {"12g", 3, false, 0},      {" 12", 3, false, 0},
      {"123", 0, false, 0},      {"123456789", 9, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ByteReader r(Bytes(row.text), row.text.size());
    EXPECT_EQ(r.hex(row.digits), row.value);
    EXPECT_EQ(r.ok(), row.ok);
    EXPECT_EQ(r.offset(), row.ok ? static_cast<std::size_t>(row.digits) : 0u);
  }
}

}  // namespace
