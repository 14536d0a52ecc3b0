/*
 * Checks how the messages with ids 100 to 104 are created, decoded and kept when a later frame
 * fails. A Body collects raw bytes field by field, frame() has BuildKVLFrame wrap them with a
 * binary checksum, and Decode hands the result to a message that CreateKVLMessage made. Many
 * sample values equal the offset they sit at, such as 57 at offset 57, so a read from the wrong
 * place shows in the expectation. Several tests send one message many frames in a row, because
 * what a frame leaves behind matters as much as what it sets. The last test sends such frames
 * through CKVLMessageBuffer.
 */
#include "receiver/link_messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "receiver/message_stream.h"
#include "support/trace_capture.h"

namespace {

using K = CKVLMessage;
using CT = CKVLMessage_CT;
using Frame = std::vector<unsigned char>;

// A binary body (without its checksum) built field by field, little-endian.
class Body {
 public:
  // The signed writers below cast to the unsigned type of their own width before widening, so the
  // byte pattern is kept: i8(-71) stores 0xB9.
  Body& u8(std::uint8_t v) { return put(v, 1); }
  Body& i8(std::int8_t v) { return put(static_cast<std::uint8_t>(v), 1); }
  Body& u16(std::uint16_t v) { return put(v, 2); }
  Body& i16(std::int16_t v) { return put(static_cast<std::uint16_t>(v), 2); }
  Body& u32(std::uint32_t v) { return put(v, 4); }
  Body& f64(double v) { return put(std::bit_cast<std::uint64_t>(v), 8); }
  // Adds the characters without a count in front, so a row can write a count of its own that
  // disagrees with the text that follows.
  Body& text(const std::string& s) {
    bytes.append(s);
    return *this;
  }
  // A length byte and the text it counts.
  Body& counted(const std::string& s) { return u8(static_cast<std::uint8_t>(s.size())).text(s); }
  // Six ascending bytes, so address(0xA0) stores A0 to A5. AddressFrom builds the same sequence
  // for the expected side, and a reversed or shifted address fails the comparison.
  Body& address(std::uint8_t first) {
    for (std::uint8_t i = 0; i < 6; ++i) u8(static_cast<std::uint8_t>(first + i));
    return *this;
  }
  std::size_t size() const { return bytes.size(); }
  // The first n bytes, as a body of their own.
  Body cut(std::size_t n) const {
    Body b;
    // An n past the end gives the whole body, since substr stops at the last byte.
    b.bytes = bytes.substr(0, n);
    return b;
  }
  // The checksum is made from the bytes as they are at this call, so a body from cut() gets a
  // checksum that fits its shorter content.
  Frame frame(std::string_view id) const { return BuildKVLFrame(id, K::CS_BINARY, bytes); }

 private:
  // Appends the low n bytes of v, lowest first, whatever the byte order of the host: put(0xBEEF,
  // 2) appends EF, then BE.
  Body& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string bytes;
};

// Decodes from a heap block of exactly the frame's size, so that a read past
// it is caught.
void Decode(CKVLMessage& m, const Frame& frame) {
  auto exact = std::make_unique<unsigned char[]>(frame.size());
  std::memcpy(exact.get(), frame.data(), frame.size());
  m.decodeFrame(exact.get(), frame.size());
}

// Creates the message through the factory and hands it on as its own class. The base pointer lets
// go only after the cast has succeeded: with a wrong class it still owns the message and frees it,
// and the caller gets null.
template <typename T>
std::unique_ptr<T> Make(std::int32_t numericId) {
  auto m = CreateKVLMessage(numericId);
  auto* typed = dynamic_cast<T*>(m.get());
  if (typed == nullptr) return nullptr;
  m.release();
  return std::unique_ptr<T>(typed);
}

// The expected address for a body written with Body::address(first).
BluetoothAddress AddressFrom(std::uint8_t first) {
  BluetoothAddress a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(first + i);
  return a;
}

// The one is 64 bits wide before the shift, because the wide values need bits 32 to 35, which a
// 32-bit shift could not reach.
constexpr std::int64_t Bit(int n) { return std::int64_t{1} << n; }

// ---- Sample bodies, each exactly as long as its layout ----

Body DeviceEventBody(std::uint8_t kind) {
  // Kind at 0, event code at 3, address at 4 to 9 and the last value at 10. The two 0xEE bytes at
  // 1 and 2 belong to no field the tests read, and would stand out if one were read from there.
  return Body().u8(kind).u8(0xEE).u8(0xEE).u8(7).address(0xA0).u8(42);
}

// The name's length sits at 12 and the name starts at 13, so signal and quality move with it. The
// body is 15 bytes plus the name: 15 for an empty one, 17 for "R1".
Body DeviceFoundBody(const std::string& name) {
  return Body().u8(3).u8(2).address(0x10).u32(0x5A020C).counted(name).i8(-71).u8(85);
}

// Angles go in as radians. The fixed part ends with the 16-bit counter at 57, the comment's length
// is at 59 and its text starts at 60, which is why cut(59) elsewhere removes the length byte and
// what follows.
Body ConnectionBody(const std::string& comment) {
  return Body()
      .u8(1)
      .address(0x30)
      .f64(std::numbers::pi / 4)
      .f64(-std::numbers::pi / 2)
      .f64(312.25)
      .u8(4)
      .u8(5)
      .f64(std::numbers::pi / 6)
      .f64(std::numbers::pi)
      .f64(-12.5)
      .u16(0xBEEF)
      .counted(comment);
}

// The fixed part fills offsets 0 to 61, the source length is at 62, and the target length follows
// the source text. The word at 58 is 0xEEA5: its low ten bits give 0x2A5, the next four give 0xB,
// and the top two must be dropped. The byte at 60 splits four and two bits, the one at 61 three
// and three.
Body HelmertBody(const std::string& source, const std::string& target) {
  Body b;
  b.u8(21).u32(0x11111111).u32(5).u16(9).i16(-11);
  // Eleven words at 13 to 56 with a different value in each, so that reading one word too early or
  // too late is noticed.
  for (std::uint32_t i = 0; i < 11; ++i) b.u32(1000 + i);
  // Bits above each field are set, to show they are not taken.
  b.u8(57).u16(0xC000 | 0xB << 10 | 0x2A5).u8(0xC0 | 2 << 4 | 9).u8(0xC0 | 5 << 3 | 3);
  return b.counted(source).counted(target);
}

// Here the byte at 57 splits three and three bits, and the word at 58 splits ten and five: 0xED55
// gives 0x155 and 0x1B, with bit 15 dropped. The source length is at 77.
Body MolodenskiBadekasBody(const std::string& source, const std::string& target) {
  Body b;
  b.u8(22).u32(1).u32(2).u16(3).i16(-4);
  for (std::uint32_t i = 0; i < 11; ++i) b.u32(2000 + i);
  b.u8(0xC0 | 6 << 3 | 4).u16(0x8000 | 0x1B << 10 | 0x155).u8(1 << 4 | 15);
  // Three low parts at 61, 65 and 69, then their high bytes at 73 to 75 in the same order. Three
  // bits of each high byte count, so 0xFB adds 3 above the low part 0xFFFFFFFF and the value is
  // 2^34 - 1.
  b.u32(0).u32(5).u32(0xFFFFFFFF).u8(0x04).u8(0x01).u8(0xFB).u8(76);
  return b.counted(source).counted(target);
}

// Sixteen points of six bytes, 96 in all. The last one holds -48, 115 and 0xF00F. The third number
// has its top bit set, so a signed read would come out negative.
void GridPoints(Body& b) {
  for (int i = 0; i < 16; ++i)
    b.i16(static_cast<std::int16_t>(-3 * (i + 1)))
        .u16(static_cast<std::uint16_t>(100 + i))
        .u16(static_cast<std::uint16_t>(0xF000 + i));
}

// The points start at 19 and end at 114. The byte at 115 is 0xF9, which gives 1 from its low two
// bits and 2 from the next two, while the upper four are set and must be ignored. The byte at 116
// splits three and three bits.
Body EllipsoidalGridBody() {
  Body b;
  b.u8(23).u8(1).u8(0x02).u32(3).u32(7).u16(11).u16(13).i8(-15).i8(16).i16(-17);
  GridPoints(b);
  return b.u8(0xF0 | 2 << 2 | 1).u8(7 << 3 | 2).u16(117);
}

// Differs from the grid above in its three 16-bit values at 15, 17 and 19, which move the points
// to 21 and the closing fields to 117, 118 and 119.
Body PlaneGridBody() {
  Body b;
  b.u8(24).u8(1).u8(0x01).u32(3).u32(7).u16(11).u16(13).i16(-15).i16(17).i16(-19);
  GridPoints(b);
  return b.u8(3 << 2 | 2).u8(0xC0 | 1 << 3 | 6).u16(119);
}

// Five low parts at 1 to 17 but four high bytes, at 23 to 26. The value at 9 has none and stays 32
// bits wide, so the high bytes go to the values at 1, 5, 13 and 17.
Body Projection25Body() {
  return Body()
      .u8(25)
      .u32(0)
      .u32(0x10)
      .u32(9)
      .u32(0xFFFFFFFF)
      .u32(7)
      .u8(21)
      .u8(22)
      .u8(0x03)
      .u8(0x05)
      .u8(0xFF)
      .u8(0x02);
}

// Six low parts at 1 to 21, each with a high byte of its own at 27 to 32 in the same order.
Body Projection26Body() {
  Body b;
  b.u8(26);
  for (std::uint32_t i = 1; i <= 6; ++i) b.u32(i);
  b.u8(25).u8(26);
  for (std::uint8_t high : {0x02, 0x04, 0x01, 0x00, 0x0F, 0x03}) b.u8(high);
  return b;
}

// The five wide values of 27 (at 1, 5, 9, 21 and 25) from their parts.
Body Projection27Body(const std::uint32_t (&lows)[5], const std::uint8_t (&highs)[5]) {
  // The words at 13 and 17 are plain 32-bit values standing between the wide ones, so lows[3]
  // lands at 21. The byte at 30 is 0xF5: the low five bits give 0x15, bit 5 is the flag and the
  // top two are ignored. The high bytes follow at 31 to 35.
  Body b;
  b.u8(27).u32(lows[0]).u32(lows[1]).u32(lows[2]).u32(13).u32(17).u32(lows[3]).u32(lows[4]);
  b.u8(29).u8(0xC0 | 0x20 | 0x15);
  for (std::uint8_t high : highs) b.u8(high);
  return b;
}

Body Projection27Body() { return Projection27Body({1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}); }

// ---- Factory -----------------------------------------------------------------

TEST(LinkMessagesTest, FactoryGivesEachIdOfTheGroupItsClass) {
  // The lambdas capture nothing, so each converts to a plain function pointer and the second loop
  // can try every row's class on a foreign id.
  const struct {
    std::int32_t id;
    bool (*isOwn)(const CKVLMessage*);
  } rows[] = {
      {100, [](const CKVLMessage* m) { return dynamic_cast<const CKVLMessage_CT*>(m) != nullptr; }},
      {101, [](const CKVLMessage* m) { return dynamic_cast<const CKVLMessage_BE*>(m) != nullptr; }},
      {102, [](const CKVLMessage* m) { return dynamic_cast<const CKVLMessage_BD*>(m) != nullptr; }},
      {103, [](const CKVLMessage* m) { return dynamic_cast<const CKVLMessage_SD*>(m) != nullptr; }},
      {104, [](const CKVLMessage* m) { return dynamic_cast<const CKVLMessage_Bs*>(m) != nullptr; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const auto m = CreateKVLMessage(row.id);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(row.isOwn(m.get()));
    EXPECT_EQ(m->id(), row.id);
    // A message that has decoded nothing yet must not pass for a valid one.
    EXPECT_FALSE(m->isValid());
  }
  // Ids outside the group must still get a message, but of none of the five classes.
  for (std::int32_t id = 2; id <= 110; ++id) {
    if (id >= 100 && id <= 104) continue;
    const auto m = CreateKVLMessage(id);
    ASSERT_NE(m, nullptr) << id;
    for (const auto& row : rows) EXPECT_FALSE(row.isOwn(m.get())) << id << " as " << row.id;
  }
}

// ---- Checks, truncation and bad checksums ------------------------------------

// What a sample shows of its message, to see that a failed frame changed nothing.
using Snapshot = std::function<std::string(const CKVLMessage&)>;

// Wraps a function that reads one message class into one that takes the base class, so rows of
// different classes fit one table. The reference cast throws std::bad_cast if a row pairs a
// snapshot with the wrong class.
template <typename M>
Snapshot Fields(std::function<std::string(const M&)> show) {
  return [show](const CKVLMessage& m) { return show(dynamic_cast<const M&>(m)); };
}

// The text id goes into the frame and the numeric id to the factory, so both must name the same
// message.
struct SampleRow {
  const char* name;
  const char* id;
  std::int32_t numericId;
  Body body;
  Snapshot snapshot;
};

std::vector<SampleRow> Samples() {
  const Snapshot be = Fields<CKVLMessage_BE>([](const CKVLMessage_BE& m) {
    return std::to_string(m.getFields().eventCode) + "/" + std::to_string(m.getFields().value10);
  });
  const Snapshot bd = Fields<CKVLMessage_BD>([](const CKVLMessage_BD& m) {
    return m.getFields().name.str() + "/" + std::to_string(m.getFields().quality);
  });
  const Snapshot sd = Fields<CKVLMessage_SD>([](const CKVLMessage_SD& m) {
    return m.getFields().comment.str() + "/" + std::to_string(m.getFields().counter3);
  });
  // Reads from all seven sub-type records, so a failed frame that cleared or changed the record of
  // another sub-type would show as well.
  const Snapshot ct = Fields<CT>([](const CT& m) {
    return std::to_string(m.getSubType()) + "/" + m.getHelmert().targetName.str() + "/" +
           m.getMolodenskiBadekas().targetName.str() + "/" + std::to_string(m.getEllipsoidalGrid().value117) +
           "/" + std::to_string(m.getPlaneGrid().value119) + "/" +
           std::to_string(m.getProjection25().value22) + "/" + std::to_string(m.getProjection26().value26) +
           "/" + std::to_string(m.getProjection27().value29);
  });
  return {
      {"BE", "BE", 101, DeviceEventBody(1), be},
      {"BD", "BD", 102, DeviceFoundBody("Rover 7"), bd},
      {"BD empty name", "BD", 102, DeviceFoundBody(""), bd},
      {"SD", "SD", 103, ConnectionBody("stake 12"), sd},
      {"CT 21", "CT", 100, HelmertBody("ETRS89", "UTM 32N"), ct},
      {"CT 22", "CT", 100, MolodenskiBadekasBody("", "ab"), ct},
      {"CT 23", "CT", 100, EllipsoidalGridBody(), ct},
      {"CT 24", "CT", 100, PlaneGridBody(), ct},
      {"CT 25", "CT", 100, Projection25Body(), ct},
      {"CT 26", "CT", 100, Projection26Body(), ct},
      {"CT 27", "CT", 100, Projection27Body(), ct},
  };
}

// Every sample is valid; each shorter body (checksum recomputed, so that only
// the length is wrong) is invalid and leaves the sample's fields, and so do
// the sample with a bad checksum and the sample cut short of its length digits.
TEST(LinkMessagesTest, ShortFramesAndBadChecksAddNothing) {
  for (const SampleRow& row : Samples()) {
    SCOPED_TRACE(row.name);
    const auto m = CreateKVLMessage(row.numericId);
    testsupport::TraceCapture trace;
    const Frame good = row.body.frame(row.id);
    Decode(*m, good);
    ASSERT_TRUE(m->isValid());
    // The reported length counts the checksum byte, which Body leaves out, hence the one added.
    EXPECT_EQ(m->getBodyLength(), static_cast<int>(row.body.size()) + 1);
    const std::string decoded = row.snapshot(*m);

    // Runs from an empty body up to one that lacks just its last byte. With the empty device name,
    // for example, the 14-byte cut still has signal but no quality.
    for (std::size_t n = 0; n < row.body.size(); ++n) {
      Decode(*m, row.body.cut(n).frame(row.id));
      EXPECT_FALSE(m->isValid()) << "body cut to " << n;
      EXPECT_EQ(row.snapshot(*m), decoded) << "body cut to " << n;
    }

    Frame altered = good;
    // The frame ends with its checksum, so flipping one bit here leaves the body and the length
    // digits correct and makes the checksum the sole reason to fail.
    altered.back() ^= 0x10;
    Decode(*m, altered);
    EXPECT_FALSE(m->isValid());
    EXPECT_TRUE(trace.contains("CheckSum is false Message ID: " + std::to_string(row.numericId)));

    // The length digits still announce the full body, but one byte fewer is there. The decoder has
    // to notice this from the size it is given, before it reads the missing byte.
    const Frame head(good.begin(), good.end() - 1);
    Decode(*m, head);
    EXPECT_FALSE(m->isValid());
    EXPECT_TRUE(trace.contains("wrong data length Message ID: " + std::to_string(row.numericId)));
    EXPECT_EQ(row.snapshot(*m), decoded);
  }
}

// A length byte that claims more than the frame holds, in a frame long enough
// for every fixed field.
TEST(LinkMessagesTest, ANameOrCommentLongerThanItsFrameIsInvalid) {
  // Each count exceeds the text left in the body. In the two target rows the text is one byte
  // short, so a decoder that took the checksum byte for part of the name would find enough bytes
  // and wrongly accept the frame: the Helmert row keeps the count 2 at offset 66 and supplies one
  // character.
  const struct {
    const char* name;
    const char* id;
    std::int32_t numericId;
    Body body;
  } rows[] = {
      {"BD name", "BD", 102, Body().u8(1).u8(1).address(0).u32(0).u8(200).text("short").i8(-1).u8(1)},
      {"SD comment", "SD", 103, ConnectionBody("").cut(59).u8(40).text("0123456789")},
      {"CT 21 source", "CT", 100, HelmertBody("", "").cut(62).u8(255).text("ab").u8(0)},
      {"CT 21 target", "CT", 100, HelmertBody("src", "tg").cut(67).text("t")},
      {"CT 22 target", "CT", 100, MolodenskiBadekasBody("s", "").cut(79).u8(3).text("ab")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto m = CreateKVLMessage(row.numericId);
    Decode(*m, row.body.frame(row.id));
    EXPECT_FALSE(m->isValid());
  }
}

// ---- BE, BD, Bs, SD ----------------------------------------------------------

TEST(LinkMessagesTest, OnlyDeviceEventsAreDecoded) {
  const auto m = Make<CKVLMessage_BE>(101);
  Decode(*m, DeviceEventBody(1).frame("BE"));
  ASSERT_TRUE(m->isValid());
  const CKVLMessage_BE::Fields& f = m->getFields();
  EXPECT_EQ(f.kind, 1);
  EXPECT_EQ(f.eventCode, 7);
  EXPECT_EQ(f.address, AddressFrom(0xA0));
  EXPECT_EQ(f.value10, 42);

  // A complete body of another kind must fail and leave the earlier event in place. The kind is
  // printed as an int, since a uint8_t would come out as a character.
  for (std::uint8_t kind : {0, 2, 255}) {
    Decode(*m, DeviceEventBody(kind).frame("BE"));
    EXPECT_FALSE(m->isValid()) << int{kind};
    EXPECT_EQ(m->getFields().kind, 1);
  }
}

TEST(LinkMessagesTest, DeviceFoundKeepsItsNameAsSent) {
  const auto m = Make<CKVLMessage_BD>(102);
  // The byte 0xE9 is outside ASCII and is no complete UTF-8 sequence here, so the comparison fails
  // if the decoder converts, replaces or drops it.
  Decode(*m, DeviceFoundBody("GN\xE9SS 7").frame("BD"));
  ASSERT_TRUE(m->isValid());
  const CKVLMessage_BD::Fields& f = m->getFields();
  EXPECT_EQ(f.deviceCount, 3);
  EXPECT_EQ(f.deviceNumber, 2);
  EXPECT_EQ(f.address, AddressFrom(0x10));
  EXPECT_EQ(f.classOfDevice, 0x5A020Cu);
  EXPECT_EQ(f.name.str(), "GN\xE9SS 7");
  EXPECT_EQ(f.signal, -71);
  EXPECT_EQ(f.quality, 85);
}

TEST(LinkMessagesTest, LinkListIsRebuiltFromTenByteRecords) {
  const auto m = Make<CKVLMessage_Bs>(104);
  Body two;
  // The first byte gives the size of a record, 10, and two records follow. With the checksum that
  // makes the 22 bytes expected below.
  two.u8(10).u8(3).u8('C').address(0x40).i8(-60).u8(90).u8(7).u8('D').address(0x50).i8(-80).u8(20);
  Decode(*m, two.frame("Bs"));
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getBodyLength(), 22);
  ASSERT_EQ(m->getRecords().size(), 2u);
  const CKVLMessage_Bs::Record& first = m->getRecords()[0];
  EXPECT_EQ(first.portType, 3);
  EXPECT_EQ(first.linkState, 'C');
  EXPECT_EQ(first.address, AddressFrom(0x40));
  EXPECT_EQ(first.signal, -60);
  EXPECT_EQ(first.quality, 90);
  const CKVLMessage_Bs::Record& second = m->getRecords()[1];
  EXPECT_EQ(second.linkState, 'D');
  EXPECT_EQ(second.signal, -80);
  EXPECT_EQ(second.quality, 20);

  // Eleven bytes hold the size and one record. The count must drop from two to one, which shows
  // that a new frame replaces the list instead of adding to it.
  Decode(*m, two.cut(11).frame("Bs"));
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getRecords().size(), 1u);

  // A size byte with no records after it is a valid, empty list.
  Decode(*m, Body().u8(10).frame("Bs"));
  EXPECT_TRUE(m->isValid());
  EXPECT_TRUE(m->getRecords().empty());

  // The body is consistent with its own size byte, as twelve bytes follow it, so it is the size
  // itself that must be refused.
  Body twelve;
  twelve.u8(12).u8(3).u8('C').address(0x40).i8(-60).u8(90).u8(0).u8(0);
  Decode(*m, twelve.frame("Bs"));
  EXPECT_FALSE(m->isValid());
  EXPECT_TRUE(m->getRecords().empty());
}

TEST(LinkMessagesTest, ConnectionKeepsItsAnglesInDegrees) {
  const auto m = Make<CKVLMessage_SD>(103);
  // The literal is split because a hex escape takes as many hex digits as follow: "\xB012" would
  // be read as one escape, not as a byte and the text 12.
  Decode(*m, ConnectionBody("stake \xB0"
                            "12")
                 .frame("SD"));
  ASSERT_TRUE(m->isValid());
  EXPECT_TRUE(m->hasPosition());
  const CKVLMessage_SD::Fields& f = m->getFields();
  EXPECT_EQ(f.address, AddressFrom(0x30));
  // The angles were converted from radians, pi/4 to 45 and -pi/2 to -90, so rounding needs a
  // tolerance. Heights are not converted and compare exactly.
  EXPECT_NEAR(f.currentLatitude, 45.0, 1e-12);
  EXPECT_NEAR(f.currentLongitude, -90.0, 1e-12);
  EXPECT_EQ(f.currentHeight, 312.25);
  EXPECT_EQ(f.counter1, 4);
  EXPECT_EQ(f.counter2, 5);
  EXPECT_NEAR(f.markedLatitude, 30.0, 1e-12);
  EXPECT_NEAR(f.markedLongitude, 180.0, 1e-12);
  EXPECT_EQ(f.markedHeight, -12.5);
  EXPECT_EQ(f.counter3, 0xBEEF);
  EXPECT_EQ(f.comment.str(),
            "stake \xB0"
            "12");
}

TEST(LinkMessagesTest, ConnectionOfAnotherKindIsValidAndCarriesNoPosition) {
  const auto m = Make<CKVLMessage_SD>(103);
  for (std::uint8_t kind : {0, 2, 200}) {
    SCOPED_TRACE(int{kind});
    // A full connection goes first in each round, so that the zeros and the empty comment below
    // prove a reset and not just the state of a fresh message.
    Decode(*m, ConnectionBody("x").frame("SD"));
    ASSERT_TRUE(m->hasPosition());
    Decode(*m, Body().u8(kind).frame("SD"));
    ASSERT_TRUE(m->isValid());
    EXPECT_FALSE(m->hasPosition());
    EXPECT_EQ(m->getFields().kind, kind);
    EXPECT_EQ(m->getFields().currentLatitude, 0.0);
    EXPECT_EQ(m->getFields().markedHeight, 0.0);
    EXPECT_TRUE(m->getFields().comment.str().empty());
  }
}

// ---- CT ----------------------------------------------------------------------

TEST(LinkMessagesTest, TransformationNamesAndSplitFieldsAreTaken) {
  const auto m = Make<CT>(100);
  Decode(*m, HelmertBody("ETRS89", "UTM 32N").frame("CT"));
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getSubType(), 21);
  const CT::Helmert& h = m->getHelmert();
  EXPECT_EQ(h.subType, 21);
  EXPECT_EQ(h.value1, 0x11111111u);
  EXPECT_EQ(h.value5, 5u);
  EXPECT_EQ(h.value9, 9);
  EXPECT_EQ(h.value11, -11);
  EXPECT_EQ(h.values13[0], 1000u);
  EXPECT_EQ(h.values13[10], 1010u);
  EXPECT_EQ(h.value57, 57);
  EXPECT_EQ(h.value58Lo, 0x2A5);
  EXPECT_EQ(h.value58Hi, 0xB);
  EXPECT_EQ(h.value60Lo, 9);
  EXPECT_EQ(h.value60Hi, 2);
  EXPECT_EQ(h.value61Lo, 3);
  EXPECT_EQ(h.value61Hi, 5);
  EXPECT_EQ(h.sourceName.str(), "ETRS89");
  EXPECT_EQ(h.targetName.str(), "UTM 32N");

  Decode(*m, MolodenskiBadekasBody("", "ab").frame("CT"));
  ASSERT_TRUE(m->isValid());
  const CT::MolodenskiBadekas& b = m->getMolodenskiBadekas();
  EXPECT_EQ(b.value11, -4);
  EXPECT_EQ(b.values13[10], 2010u);
  EXPECT_EQ(b.value57Lo, 4);
  EXPECT_EQ(b.value57Hi, 6);
  EXPECT_EQ(b.value58Lo, 0x155);
  EXPECT_EQ(b.value58Hi, 0x1B);
  EXPECT_EQ(b.value60Lo, 15);
  EXPECT_EQ(b.value60Hi, 1);
  // High byte 0x04 over a zero low part sets the sign bit of a 35-bit value, bit 34, which gives
  // -2^34.
  EXPECT_EQ(b.values61[0], -Bit(34));
  EXPECT_EQ(b.values61[1], Bit(32) + 5);
  EXPECT_EQ(b.values61[2], Bit(34) - 1);
  EXPECT_EQ(b.value76, 76);
  EXPECT_EQ(b.sourceName.str(), "");
  EXPECT_EQ(b.targetName.str(), "ab");
}

TEST(LinkMessagesTest, TransformationGridsKeepTheirResiduals) {
  const auto m = Make<CT>(100);
  Decode(*m, EllipsoidalGridBody().frame("CT"));
  ASSERT_TRUE(m->isValid());
  const CT::EllipsoidalGrid& e = m->getEllipsoidalGrid();
  EXPECT_EQ(e.value1, 1);
  EXPECT_FALSE(e.value2Flag0);
  EXPECT_TRUE(e.value2Flag1);
  EXPECT_EQ(e.value3, 3u);
  EXPECT_EQ(e.value7, 7u);
  EXPECT_EQ(e.value11, 11);
  EXPECT_EQ(e.value13, 13);
  EXPECT_EQ(e.value15, -15);
  EXPECT_EQ(e.value16, 16);
  EXPECT_EQ(e.value17, -17);
  // First and last point together pin both the start of the table and its six-byte step.
  EXPECT_EQ(e.points19[0].value0, -3);
  EXPECT_EQ(e.points19[15].value0, -48);
  EXPECT_EQ(e.points19[15].value2, 115);
  EXPECT_EQ(e.points19[15].value4, 0xF00F);
  EXPECT_EQ(e.value115Lo, 1);
  EXPECT_EQ(e.value115Hi, 2);
  EXPECT_EQ(e.value116Lo, 2);
  EXPECT_EQ(e.value116Hi, 7);
  EXPECT_EQ(e.value117, 117);

  Decode(*m, PlaneGridBody().frame("CT"));
  ASSERT_TRUE(m->isValid());
  const CT::PlaneGrid& p = m->getPlaneGrid();
  EXPECT_TRUE(p.value2Flag0);
  EXPECT_FALSE(p.value2Flag1);
  EXPECT_EQ(p.values15[0], -15);
  EXPECT_EQ(p.values15[1], 17);
  EXPECT_EQ(p.values15[2], -19);
  EXPECT_EQ(p.points21[0].value0, -3);
  EXPECT_EQ(p.points21[15].value4, 0xF00F);
  EXPECT_EQ(p.value117Lo, 2);
  EXPECT_EQ(p.value117Hi, 3);
  EXPECT_EQ(p.value118Lo, 6);
  EXPECT_EQ(p.value118Hi, 1);
  EXPECT_EQ(p.value119, 119);
}

TEST(LinkMessagesTest, TransformationProjectionsJoinTheirWideValues) {
  const auto m = Make<CT>(100);
  Decode(*m, Projection25Body().frame("CT"));
  ASSERT_TRUE(m->isValid());
  const CT::Projection25& p25 = m->getProjection25();
  EXPECT_EQ(p25.value1, -Bit(32));  // high byte 0x03, low part 0: a negative s34
  // High byte 0x05 sets bits 34 and 32. In a signed 35-bit value bit 34 is the sign, so 2^35 is
  // taken off the joined number.
  EXPECT_EQ(p25.value5, (Bit(34) | Bit(32) | 0x10) - Bit(35));
  EXPECT_EQ(p25.value9, 9u);
  // Nine hex digits, 36 bits: of the high byte 0xFF only the low four bits are taken.
  EXPECT_EQ(p25.value13, std::uint64_t{0xFFFFFFFFF});
  EXPECT_EQ(p25.value17, Bit(33) + 7);
  EXPECT_EQ(p25.value21, 21);
  EXPECT_EQ(p25.value22, 22);

  Decode(*m, Projection26Body().frame("CT"));
  ASSERT_TRUE(m->isValid());
  const CT::Projection26& p26 = m->getProjection26();
  // Low part 1 and high byte 0x02 join to 2^33 + 1, and taking off 2^34 for the set sign bit
  // leaves -2^33 + 1.
  EXPECT_EQ(p26.value1, -Bit(33) + 1);
  EXPECT_EQ(p26.value5, -Bit(34) + 2);
  EXPECT_EQ(p26.value9, Bit(32) + 3);
  EXPECT_EQ(p26.value13, 4);
  EXPECT_EQ(p26.value17, std::uint64_t{0xF00000005});
  EXPECT_EQ(p26.value21, Bit(33) + Bit(32) + 6);
  EXPECT_EQ(p26.value25, 25);
  EXPECT_EQ(p26.value26, 26);

  Decode(*m, Projection27Body().frame("CT"));
  ASSERT_TRUE(m->isValid());
  const CT::Projection27& p27 = m->getProjection27();
  EXPECT_EQ(p27.value13, 13u);
  EXPECT_EQ(p27.value17, 17u);
  EXPECT_EQ(p27.value29, 29);
  EXPECT_EQ(p27.value30Lo, 0x15);
  EXPECT_TRUE(p27.value30Flag);
}

// Each kind of wide value through the five of sub-type 27: only its own high
// bits count, and the signed ones turn negative at their top bit.
TEST(LinkMessagesTest, WideValuesTakeOnlyTheirHighBits) {
  // The row with low part 0x80000000 also shows that bit 31 is no sign: 0xF8 has none of the three
  // bits that count, so the result must stay at +2^31.
  const struct {
    const char* name;
    int field;  // 0 s34 at 1, 1 s35 at 5, 2 u40 at 9, 3 u36 at 21, 4 s35 at 25
    std::uint32_t low;
    std::uint8_t high;
    std::int64_t expected;
  } rows[] = {
      {"s34 top bit alone", 0, 0, 0x02, -Bit(33)},
      {"s34 all ones", 0, 0xFFFFFFFF, 0x03, -1},
      {"s34 largest", 0, 0xFFFFFFFF, 0x01, Bit(33) - 1},
      {"s34 bits above ignored", 0, 5, 0xFC, 5},
      {"s35 top bit alone", 1, 0, 0x04, -Bit(34)},
      {"s35 largest", 1, 0xFFFFFFFF, 0x03, Bit(34) - 1},
      {"s35 bits above ignored", 4, 0x80000000, 0xF8, Bit(31)},
      {"s35 all ones", 4, 0xFFFFFFFF, 0xFF, -1},
      {"u40 whole byte", 2, 0x12345678, 0xFF, 0xFF12345678},
      {"u36 unsigned at the top", 3, 1, 0x0F, 0xF00000001},
      {"u36 bits above ignored", 3, 1, 0xF8, 0x800000001},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The four fields a row does not name stay zero, and the last loop expects zero from them, so
    // a high byte joined to the wrong low part is caught.
    std::uint32_t lows[5] = {};
    std::uint8_t highs[5] = {};
    lows[row.field] = row.low;
    highs[row.field] = row.high;
    const auto m = Make<CT>(100);
    Decode(*m, Projection27Body(lows, highs).frame("CT"));
    ASSERT_TRUE(m->isValid());
    const CT::Projection27& p = m->getProjection27();
    // The unsigned values have at most 40 bits and therefore fit the signed type the table
    // compares in.
    const std::int64_t values[] = {p.value1, p.value5, static_cast<std::int64_t>(p.value9),
                                   static_cast<std::int64_t>(p.value21), p.value25};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(values[i], i == row.field ? row.expected : 0) << "field " << i;
  }
}

TEST(LinkMessagesTest, TransformationChangesOnlyTheRecordItCarries) {
  const auto m = Make<CT>(100);
  Decode(*m, HelmertBody("A", "B").frame("CT"));
  Decode(*m, PlaneGridBody().frame("CT"));
  Decode(*m, Projection25Body().frame("CT"));
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getSubType(), 25);
  EXPECT_EQ(m->getHelmert().targetName.str(), "B");
  EXPECT_EQ(m->getPlaneGrid().value119, 119);
  EXPECT_EQ(m->getProjection25().value22, 22);
  // Never decoded: still as made.
  EXPECT_EQ(m->getMolodenskiBadekas().subType, 22);
  EXPECT_EQ(m->getMolodenskiBadekas().value76, 0);
  EXPECT_EQ(m->getProjection27().value29, 0);

  // Sub-type 0 is invalid; another sub-type is valid and carries nothing.
  Decode(*m, Body().u8(0).frame("CT"));
  // The sub-type still reads 25, since an invalid frame must not replace it.
  EXPECT_FALSE(m->isValid());
  EXPECT_EQ(m->getSubType(), 25);
  // The text after the sub-type is not interpreted. The reported sub-type changes, while the
  // records decoded earlier keep their values, as the last two checks show.
  for (std::uint8_t subType : {1, 20, 28, 69, 255}) {
    Decode(*m, Body().u8(subType).text("ETRS89/UTM32").frame("CT"));
    EXPECT_TRUE(m->isValid()) << int{subType};
    EXPECT_EQ(m->getSubType(), subType);
  }
  EXPECT_EQ(m->getProjection25().value22, 22);
  EXPECT_EQ(m->getHelmert().sourceName.str(), "A");
}

// ---- Through the stream ------------------------------------------------------

TEST(LinkMessagesTest, StreamHandsOutTheGroupInItsOwnClasses) {
  std::vector<unsigned char> bytes;
  // Ends each frame with a line feed, as the stream receives them one after another.
  const auto add = [&](const Frame& f) {
    bytes.insert(bytes.end(), f.begin(), f.end());
    bytes.push_back('\n');
  };
  add(DeviceFoundBody("R1").frame("BD"));
  add(DeviceFoundBody("R1").cut(14).frame("BD"));  // too short for its name
  add(Projection26Body().frame("CT"));
  add(Body().u8(10).u8(1).u8('C').address(0).i8(-1).u8(1).u8(0).frame("Bs"));
  add(Body().u8(0).frame("SD"));
  add(DeviceEventBody(1).frame("BE"));

  CKVLMessageBuffer stream;
  ASSERT_TRUE(stream.AppendData(bytes.data(), static_cast<int>(bytes.size())));
  std::vector<std::int32_t> ids;
  bool needMore = false;
  // A null from the parser ends the inner loop although bytes may still be unread, so the outer
  // loop asks again. The limit of 20 passes keeps a parser that makes no progress from hanging the
  // test.
  for (int pass = 0; pass < 20 && stream.GetUnreadCount() > 0; ++pass) {
    while (const CKVLMessage* m = stream.ParseNextMessage(needMore)) {
      ids.push_back(m->id());
      if (const auto* bd = dynamic_cast<const CKVLMessage_BD*>(m)) {
        EXPECT_EQ(bd->getFields().name.str(), "R1");
      }
      if (const auto* ct = dynamic_cast<const CT*>(m)) {
        EXPECT_EQ(ct->getProjection26().value26, 26);
      }
    }
  }
  // The order sent, with 102 once: the shortened device frame between the first and the third must
  // not be handed out, nor stop those after it.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{102, 100, 104, 103, 101}));
}

}  // namespace
