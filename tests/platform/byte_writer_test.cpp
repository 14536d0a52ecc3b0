/*
 * Checks the bytes ByteWriter produces, over storage of its own, a fixed span and a vector it
 * appends to, and then lets ByteReader decode them again. Whole-byte fields and bit fields share
 * one output: bit fields pack from the top of a byte, and a byte write after them starts a new
 * byte. A write that does not fit or has a bad width stores nothing and fails the writer for good,
 * unlike the reader, which goes on. Writes return the writer, so a chain can run on past a failure
 * and ok() is asked once at its end.
 */
#include "platform/byte_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "platform/byte_reader.h"

namespace {

using platform::ByteReader;
using platform::ByteWriter;
using Bytes = std::vector<std::uint8_t>;

// Copies the written view into a vector, so that it can be compared with an expected list of
// bytes.
Bytes Written(const ByteWriter& w) { return {w.written().begin(), w.written().end()}; }

TEST(ByteWriter, EachWriteGivesItsBytes) {
  struct Row {
    const char* what;
    std::function<void(ByteWriter&)> write;
    Bytes bytes;
  };
  // Bits left over in the last byte are 0. In the last row 0xA fills the top half of byte 0, the
  // 64 ones run from its low half to the top half of byte 8, and the result is nine bytes ending
  // in 0xF0.
  const Row rows[] = {
      {"u8", [](ByteWriter& w) { w.u8(0xAB); }, {0xAB}},
      {"u16 low byte first", [](ByteWriter& w) { w.u16(0x1234); }, {0x34, 0x12}},
      {"u32", [](ByteWriter& w) { w.u32(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"u64", [](ByteWriter& w) { w.u64(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"i16 negative", [](ByteWriter& w) { w.i16(-2); }, {0xFE, 0xFF}},
      {"i32 negative", [](ByteWriter& w) { w.i32(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"i64", [](ByteWriter& w) { w.i64(-256); }, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"f32", [](ByteWriter& w) { w.f32(1.0f); }, {0x00, 0x00, 0x80, 0x3F}},
      {"f64", [](ByteWriter& w) { w.f64(-2.0); }, {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {"put by the value's type",
       [](ByteWriter& w) { w.put(std::int16_t{-3}).put(0.5f).put(std::uint8_t{7}); },
       {0xFD, 0xFF, 0x00, 0x00, 0x00, 0x3F, 0x07}},
      {"u16be", [](ByteWriter& w) { w.u16be(0x1234); }, {0x12, 0x34}},
      {"u32be", [](ByteWriter& w) { w.u32be(0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
      {"u64be", [](ByteWriter& w) { w.u64be(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"hex upper case, leading zeros",
       [](ByteWriter& w) { w.hex(0xAB9, 3).hex(0x5, 2); },
       {'A', 'B', '9', '0', '5'}},
      {"hex keeps the low digits", [](ByteWriter& w) { w.hex(0x1234, 2); }, {'3', '4'}},
      {"hex of eight digits",
       [](ByteWriter& w) { w.hex(0xFEDCBA98, 8); },
       {'F', 'E', 'D', 'C', 'B', 'A', '9', '8'}},
      {"text, zeros and bytes",
       [](ByteWriter& w) {
         // A count of zero and an empty text add nothing and do not fail the writer.
         w.text("ab").zeros(2).bytes(Bytes{1, 2}).zeros(0).text("");
       },
       {'a', 'b', 0, 0, 1, 2}},
      {"bits from the top of the byte", [](ByteWriter& w) { w.bits(0b101, 3); }, {0xA0}},
      {"bit fields share a byte", [](ByteWriter& w) { w.bits(1, 1).bits(0, 1).bits(0x3F, 6); }, {0xBF}},
      {"a field across bytes", [](ByteWriter& w) { w.bits(0x123, 12); }, {0x12, 0x30}},
      {"fields across bytes", [](ByteWriter& w) { w.bits(3, 2).bits(0xFFFF, 16); }, {0xFF, 0xFF, 0xC0}},
      {"only the low bits of the value", [](ByteWriter& w) { w.bits(0xFF, 4).bits(0, 4); }, {0xF0}},
      {"a byte after bits starts a byte",
       [](ByteWriter& w) { w.bits(0xABC, 12).u8(0xFF).bits(1, 1); },
       {0xAB, 0xC0, 0xFF, 0x80}},
      {"bits after a byte start a byte",
       [](ByteWriter& w) { w.u16(0x0102).bits(0x5, 3); },
       {0x02, 0x01, 0xA0}},
      {"no bits write nothing", [](ByteWriter& w) { w.bits(1, 0); }, {}},
      {"64 bits", [](ByteWriter& w) { w.bits(0x8000000000000001, 64); }, {0x80, 0, 0, 0, 0, 0, 0, 0x01}},
      {"64 bits after 4",
       [](ByteWriter& w) { w.bits(0xA, 4).bits(std::numeric_limits<std::uint64_t>::max(), 64); },
       {0xAF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ByteWriter own;
    row.write(own);
    EXPECT_TRUE(own.ok());
    EXPECT_EQ(Written(own), row.bytes);
    EXPECT_EQ(own.size(), row.bytes.size());

    // The same into a span that holds them exactly.
    Bytes room(row.bytes.size(), 0xEE);
    // The room is exactly as long as the expected bytes, so a write that needed even one spare
    // byte would fail here. For the row without bits the span is empty and the writer must still
    // be ok.
    ByteWriter fixed{std::span<std::uint8_t>(room)};
    row.write(fixed);
    EXPECT_TRUE(fixed.ok());
    EXPECT_EQ(room, row.bytes);
  }
}

TEST(ByteWriter, AppendsAfterWhatTheVectorHolds) {
  Bytes out = {0x01, 0x02};
  // The writer appends straight to the caller's vector, while written() and writtenText() show
  // only what this writer added, not the two bytes already there.
  ByteWriter w(out);
  w.u16(0x0403).bits(1, 1);
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 0x03, 0x04, 0x80}));
  EXPECT_EQ(Written(w), (Bytes{0x03, 0x04, 0x80}));
  EXPECT_EQ(w.writtenText(), std::string_view("\x03\x04\x80", 3));
}

// In a span of three bytes after one is written: what does not fit writes
// nothing, fails the writer, and nothing written after it goes in either.
TEST(ByteWriter, AWriteThatDoesNotFitWritesNothingAndEndsTheWriter) {
  struct Row {
    const char* what;
    std::function<void(ByteWriter&)> write;
    Bytes room;  // after the write and the ones that follow it
  };
  // 0x11 is the byte written before the row's own write; 0xEE marks room that nothing has touched.
  const Bytes untouched = {0x11, 0xEE, 0xEE};
  // With a shared byte, the first bit leaves 7 free bits there and 8 in the last byte, 15 in all,
  // so a field of 16 fails and only 0x80 stays. The rows with a bad digit or bit count fail
  // whatever the room.
  const Row rows[] = {
      {"u32 in 2", [](ByteWriter& w) { w.u32(1); }, untouched},
      {"u32be in 2", [](ByteWriter& w) { w.u32be(1); }, untouched},
      {"u64 in 2", [](ByteWriter& w) { w.u64(1); }, untouched},
      {"hex of 3 in 2", [](ByteWriter& w) { w.hex(0x123, 3); }, untouched},
      {"text of 3 in 2", [](ByteWriter& w) { w.text("abc"); }, untouched},
      {"bytes of 3 in 2",
       [](ByteWriter& w) {
         w.bytes(Bytes{1, 2, 3});
       },
       untouched},
      {"zeros of 3 in 2", [](ByteWriter& w) { w.zeros(3); }, untouched},
      {"17 bits in 2", [](ByteWriter& w) { w.bits(0x1FFFF, 17); }, untouched},
      {"bits past a shared byte", [](ByteWriter& w) { w.bits(1, 1).bits(0xFFFF, 16); }, {0x11, 0x80, 0xEE}},
      {"hex of no digits", [](ByteWriter& w) { w.hex(1, 0); }, untouched},
      {"hex of nine digits", [](ByteWriter& w) { w.hex(1, 9); }, untouched},
      {"65 bits", [](ByteWriter& w) { w.bits(1, 65); }, untouched},
      {"negative bits", [](ByteWriter& w) { w.bits(1, -1); }, untouched},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes room(3, 0xEE);
    ByteWriter w{std::span<std::uint8_t>(room)};
    w.u8(0x11);
    row.write(w);
    EXPECT_FALSE(w.ok());
    // These would fit in the free bytes of most rows, so unchanged room shows that the failure
    // lasts and is not judged anew for each write.
    w.u8(0x22).bits(1, 1).text("z");
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(room, row.room);
    // The written part ends at the first filler byte; this works because no row writes 0xEE
    // itself.
    EXPECT_EQ(Written(w), Bytes(row.room.begin(), std::find(row.room.begin(), row.room.end(), 0xEE)));
  }
  Bytes room(2, 0xEE);
  ByteWriter w{std::span<std::uint8_t>(room)};
  EXPECT_TRUE(w.u16(0xBEEF).ok()) << "a write that ends at the end fits";
  EXPECT_FALSE(w.u8(0).ok());
  EXPECT_FALSE(ByteWriter(std::span<std::uint8_t>()).u8(0).ok()) << "no room at all";

  std::vector<std::uint8_t> out;
  ByteWriter growing(out);
  // A growing vector has no limit to run into, so a bad digit count is used to fail the writer.
  growing.hex(1, 0).u8(1);
  EXPECT_FALSE(growing.ok());
  EXPECT_TRUE(out.empty()) << "a failed writer that appends appends nothing more";
}

TEST(ByteWriter, TheReaderReadsBackWhatWasWritten) {
  ByteWriter w;
  // Each signed value from i16 on is too big for the next smaller type, as -70000 is for 16 bits,
  // so a field cut short would not read back.
  w.u8(0x81)
      .u16(0xBEEF)
      .u32(0xDEADBEEF)
      .u64(0x0123456789ABCDEF)
      .i8(-5)
      .i16(-300)
      .i32(-70000)
      .i64(-5000000000);
  w.f32(3.25f).f64(-1e300).u16be(0xCAFE).u32be(0x01020304).u64be(0xF0E0D0C0B0A09080);
  // The first three fields take 2 + 9 + 3 = 14 bits, so two padding bits come before 0x42. The
  // last field takes 20 bits and leaves four free in its third byte.
  w.bits(0x2, 2).bits(0x155, 9).bits(0x7, 3).u8(0x42).hex(0x9F3C, 4).text("end").bits(0xABCDE, 20);

  // The bytes carry no types or widths, so the reads must repeat the writes in the same order, and
  // the reader must skip the same padding as the writer left.
  ByteReader r(w.written());
  EXPECT_EQ(r.u8(), 0x81);
  EXPECT_EQ(r.u16(), 0xBEEF);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.u64(), 0x0123456789ABCDEFull);
  EXPECT_EQ(r.i8(), -5);
  EXPECT_EQ(r.i16(), -300);
  EXPECT_EQ(r.i32(), -70000);
  EXPECT_EQ(r.i64(), -5000000000);
  EXPECT_EQ(r.f32(), 3.25f);
  EXPECT_EQ(r.f64(), -1e300);
  EXPECT_EQ(r.u16be(), 0xCAFE);
  EXPECT_EQ(r.u32be(), 0x01020304u);
  EXPECT_EQ(r.u64be(), 0xF0E0D0C0B0A09080ull);
  EXPECT_EQ(r.bits(2), 0x2u);
  EXPECT_EQ(r.bits(9), 0x155u);
  EXPECT_EQ(r.bits(3), 0x7u);
  EXPECT_EQ(r.u8(), 0x42);
  EXPECT_EQ(r.hex(4), 0x9F3Cu);
  EXPECT_EQ(r.text(3), "end");
  EXPECT_EQ(r.bits(20), 0xABCDEu);
  EXPECT_EQ(r.bits(4), 0u) << "the free bits of the last byte are 0";
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
}

// Random runs of bit fields of every width, with a byte now and then.
TEST(ByteWriter, BitFieldsOfAnyWidthReadBack) {
  // The fixed seed gives the same fields on each run, so a reported round and field can be
  // reproduced.
  std::mt19937_64 random(3);
  for (int round = 0; round < 200; ++round) {
    struct Field {
      int width;  // -1: a byte
      std::uint64_t value;
    };
    std::vector<Field> fields;
    ByteWriter w;
    for (int i = 0; i < 40; ++i) {
      // The remainder is 0 to 65, so widths run from -1 to 64. Braces evaluate left to right,
      // which fixes that the width is drawn before the value.
      Field f{static_cast<int>(random() % 66) - 1, random()};
      if (f.width < 0) {
        f.value &= 0xFF;
        w.u8(static_cast<std::uint8_t>(f.value));
      } else {
        w.bits(f.value, f.width);
        // The writer got the value unmasked and must drop the high bits itself; only the expected
        // value is masked. Width 4 gives the mask 0xF and width 0 gives 0. Width 64 is kept apart
        // because shifting a 64-bit value by 64 is undefined.
        f.value = f.width == 64 ? f.value : f.value & ((std::uint64_t{1} << f.width) - 1);
      }
      fields.push_back(f);
    }
    ASSERT_TRUE(w.ok());
    ByteReader r(w.written());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Field& f = fields[i];
      // Only the chosen branch runs, so the reader moves once per field.
      ASSERT_EQ(f.width < 0 ? r.u8() : r.bits(f.width), f.value) << "round " << round << " field " << i;
    }
    ASSERT_TRUE(r.ok());
    // Padding in the last byte does not count as remaining: a byte of which some bits were read is
    // already behind the position.
    EXPECT_EQ(r.remaining(), 0u);
  }
}

}  // namespace
