#include "platform/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace {

using platform::ByteReader;
using testsupport::Bytes;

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

TEST(ByteReader, HexDigitsOfEitherCaseAndNothingElse) {
  struct Row {
    std::string text;
    int digits;
    bool ok;
    std::uint32_t value;
  };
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
