/*
 * Checks how the position group of messages turns a frame's body into fields, and when the result
 * counts as valid. Le writes a body, Frame adds head and check, Decode feeds it to an object from
 * the factory, and FieldsOf turns the decoded fields into named texts to compare with the expected
 * ones. The table kGroup gives the least length of each id and whether it keeps a copy of its
 * frame, and several tests run over it. The last tests cover the trace line of PG and the path
 * through a message stream.
 */
#include "receiver/position_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "receiver/message_stream.h"
#include "support/field_rows.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Add;
using testsupport::FieldRows;
using K = CKVLMessage;

// NaN is unequal even to itself; since expected fields are texts, a decoded NaN can still be
// matched, as "nan".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A body written field by field, little-endian.
struct Le {
  std::string bytes;

  // Returns the object itself so that calls can be chained. In Le().u8(1).bytes the object is a
  // temporary, so bytes must be copied within the same full expression, as the uses below do.
  Le& u8(std::uint8_t v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  // The low byte goes first: 0xA1B2 is written as B2 A1. The wider writers split their value into
  // halves and end up here, so the byte order is decided in this one line.
  Le& u16(std::uint16_t v) { return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8)); }
  Le& u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
  }
  Le& u64(std::uint64_t v) {
    return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
  }
  // bit_cast keeps the exact bits, so NaN and -0.0 reach the decoder as such.
  Le& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  Le& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
  Le& fill(std::size_t n, std::uint8_t v) {
    bytes.append(n, static_cast<char>(v));
    return *this;
  }
};

// The binary check adds one byte, so a payload of minLength - 1 bytes gives a body of exactly the
// least length.
std::vector<unsigned char> Frame(std::string_view id, const std::string& payload) {
  return BuildKVLFrame(id, K::CS_BINARY, payload);
}

// Decodes from a heap block of exactly the frame's size, so that a read past
// it is caught.
void Decode(CKVLMessage& m, const std::vector<unsigned char>& frame) {
  auto exact = std::make_unique<unsigned char[]>(frame.size());
  std::copy(frame.begin(), frame.end(), exact.get());
  m.decodeFrame(exact.get(), frame.size());
}

template <typename T, std::size_t N>
void AddAll(FieldRows& rows, const std::string& name, const std::array<T, N>& values) {
  // The index becomes part of the name: "word" with three values gives word0, word1 and word2.
  for (std::size_t i = 0; i < N; ++i) Add(rows, name + std::to_string(i), values[i]);
}

// Every decoded field of a message of this group, by name; none for a
// message of another class.
FieldRows FieldsOf(const CKVLMessage& m) {
  // The casts are tried in turn and the first that fits fills the rows. An empty result therefore
  // means that the message is not of this group, and the factory test relies on that. The numbers
  // in names such as value4 follow the order in the body: in LC, value0 and three words come
  // before value4; in sA, two values, three doubles and nine words come before value14.
  FieldRows r;
  if (auto* t = dynamic_cast<const CKVLMessage_Tilde*>(&m)) {
    Add(r, "value", t->getValue());
  } else if (auto* pg = dynamic_cast<const CKVLMessage_PG*>(&m)) {
    Add(r, "latitude", pg->getLatitude());
    Add(r, "longitude", pg->getLongitude());
    Add(r, "height", pg->getHeight());
    Add(r, "sigma", pg->getSigma());
    Add(r, "solutionType", pg->getSolutionType());
  } else if (auto* vg = dynamic_cast<const CKVLMessage_VG*>(&m)) {
    AddAll(r, "value", vg->getValues());
    Add(r, "value4", vg->getValue4());
  } else if (auto* dp = dynamic_cast<const CKVLMessage_DP*>(&m)) {
    AddAll(r, "value", dp->getValues());
    Add(r, "value3", dp->getValue3());
  } else if (auto* sp = dynamic_cast<const CKVLMessage_SP*>(&m)) {
    AddAll(r, "value", sp->getValues());
    Add(r, "value10", sp->getValue10());
  } else if (auto* sg = dynamic_cast<const CKVLMessage_SG*>(&m)) {
    AddAll(r, "value", sg->getValues());
    Add(r, "value4", sg->getValue4());
  } else if (auto* gt = dynamic_cast<const CKVLMessage_GT*>(&m)) {
    Add(r, "value0", gt->getValue0());
    Add(r, "value1", gt->getValue1());
  } else if (auto* uo = dynamic_cast<const CKVLMessage_UO*>(&m)) {
    Add(r, "value0", uo->getValue0());
  } else if (auto* d = dynamic_cast<const CKVLMessage_DO*>(&m)) {
    Add(r, "value0", d->getValue0());
  } else if (auto* bi = dynamic_cast<const CKVLMessage_BI*>(&m)) {
    AddAll(r, "value", bi->getValues());
    Add(r, "value3", bi->getValue3());
    Add(r, "value4", bi->getValue4());
  } else if (auto* lc = dynamic_cast<const CKVLMessage_LC*>(&m)) {
    Add(r, "value0", lc->getValue0());
    AddAll(r, "word", lc->getWords());
    Add(r, "value4", lc->getValue4());
    AddAll(r, "float", lc->getFloats());
  } else if (auto* sa = dynamic_cast<const CKVLMessage_sA*>(&m)) {
    Add(r, "value0", sa->getValue0());
    Add(r, "value1", sa->getValue1());
    AddAll(r, "double", sa->getDoubles());
    AddAll(r, "word", sa->getWords());
    Add(r, "value14", sa->getValue14());
    Add(r, "value15", sa->getValue15());
  }
  return r;
}

struct GroupRow {
  const char* idText;
  std::int32_t numericId;
  // Counts the fields and the one check byte, not the head. PG: three doubles, a float and a byte
  // are 24 + 4 + 1 = 29, plus the check 30. sA: 4 + 1 + 24 + 36 + 1 + 1 = 67, plus the check 68.
  int minLength;
  // When false, getFrameCopy() stays empty even after a good decode.
  bool keepsFrame;
};

constexpr GroupRow kGroup[] = {
    {"~~", 5, 5, true},    {"PG", 18, 30, false}, {"VG", 19, 18, false}, {"DP", 20, 14, true},
    {"SP", 21, 42, false}, {"SG", 24, 18, true},  {"GT", 25, 7, false},  {"UO", 26, 24, true},
    {"DO", 30, 5, true},   {"BI", 33, 28, false}, {"LC", 105, 28, true}, {"sA", 106, 68, true},
};

// An id missing from the table is reported as a failure, but the function still has to return a
// reference, so it falls back to the first row.
const GroupRow& RowOf(std::string_view idText) {
  for (const GroupRow& row : kGroup)
    if (idText == row.idText) return row;
  ADD_FAILURE() << idText;
  return kGroup[0];
}

TEST(PositionMessagesTest, FactoryGivesEachIdOfTheGroupItsOwnClass) {
  for (const GroupRow& row : kGroup) {
    SCOPED_TRACE(row.idText);
    auto m = CreateKVLMessage(row.numericId);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id(), row.numericId);
    EXPECT_FALSE(m->isValid());
    // Holds before any decode, since the rows depend on the class and not on the data.
    EXPECT_FALSE(FieldsOf(*m).empty());
    // Ids that keep no copy derive from CKVLFrameMessage as well; the later tests cast to it for
    // each row.
    EXPECT_NE(dynamic_cast<CKVLFrameMessage*>(m.get()), nullptr);
  }
  // The other ids keep the classes of their own groups.
  for (std::int32_t other = 2; other <= 110; ++other) {
    if (std::any_of(std::begin(kGroup), std::end(kGroup),
                    [other](const GroupRow& row) { return row.numericId == other; }))
      continue;
    auto m = CreateKVLMessage(other);
    ASSERT_NE(m, nullptr) << other;
    EXPECT_TRUE(FieldsOf(*m).empty()) << other;
  }
}

struct DecodeRow {
  const char* name;
  const char* idText;
  // The fields alone, without head or check; Frame adds both.
  std::string payload;
  // Tells whether the values are acceptable, not whether the frame is. In the rows, a NaN in any
  // of the four floating-point fields of PG or in the last float of SP makes the message invalid,
  // while VG stays valid with one. LC is refused when one of its floats is 0 or -0, yet a NaN in
  // its third float passes.
  bool valid;
  // Filled in for invalid rows too, because a frame that passes length and check has its fields
  // stored before their values decide validity. Texts show exact values: the bytes 01 02 03 04 of
  // ~~ read as 0x04030201, or 67305985, and the float 0.1 in DO, widened to double, reads
  // 0.10000000149011612.
  FieldRows fields;
};

// clang-format off
const DecodeRow kDecodes[] = {
    {"Tilde", "~~", Le().u32(0x04030201).bytes, true, {{"value", "67305985"}}},
    {"PG", "PG", Le().f64(0.5).f64(-1.25).f64(123.5).f32(0.75f).u8(4).bytes, true,
     {{"latitude", "0.5"}, {"longitude", "-1.25"}, {"height", "123.5"}, {"sigma", "0.75"}, {"solutionType", "4"}}},
    {"PGLatitudeNaN", "PG", Le().f64(kNaN).f64(1).f64(2).f32(3).u8(1).bytes, false,
     {{"latitude", "nan"}, {"longitude", "1"}, {"height", "2"}, {"sigma", "3"}, {"solutionType", "1"}}},
    {"PGLongitudeNaN", "PG", Le().f64(1).f64(kNaN).f64(2).f32(3).u8(1).bytes, false,
     {{"latitude", "1"}, {"longitude", "nan"}, {"height", "2"}, {"sigma", "3"}, {"solutionType", "1"}}},
    {"PGHeightNaN", "PG", Le().f64(1).f64(2).f64(kNaN).f32(3).u8(1).bytes, false,
     {{"latitude", "1"}, {"longitude", "2"}, {"height", "nan"}, {"sigma", "3"}, {"solutionType", "1"}}},
    {"PGSigmaNaN", "PG", Le().f64(1).f64(2).f64(3).f32(kNaNf).u8(1).bytes, false,
     {{"latitude", "1"}, {"longitude", "2"}, {"height", "3"}, {"sigma", "nan"}, {"solutionType", "1"}}},
    {"PGWithTrailingBytes", "PG", Le().f64(1).f64(2).f64(3).f32(4).u8(5).fill(7, 0xFF).bytes, true,
     {{"latitude", "1"}, {"longitude", "2"}, {"height", "3"}, {"sigma", "4"}, {"solutionType", "5"}}},
    {"VG", "VG", Le().f32(1.5f).f32(-2.5f).f32(3.25f).f32(4).u8(9).bytes, true,
     {{"value0", "1.5"}, {"value1", "-2.5"}, {"value2", "3.25"}, {"value3", "4"}, {"value4", "9"}}},
    {"VGNaNStaysValid", "VG", Le().f32(kNaNf).f32(0).f32(0).f32(0).u8(0).bytes, true,
     {{"value0", "nan"}, {"value1", "0"}, {"value2", "0"}, {"value3", "0"}, {"value4", "0"}}},
    {"DP", "DP", Le().f32(1.25f).f32(2.5f).f32(-0.5f).u8(200).bytes, true,
     {{"value0", "1.25"}, {"value1", "2.5"}, {"value2", "-0.5"}, {"value3", "200"}}},
    {"SP", "SP", Le().f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).f32(7).f32(8).f32(9).f32(10).u8(11).bytes, true,
     {{"value0", "1"}, {"value1", "2"}, {"value2", "3"}, {"value3", "4"}, {"value4", "5"}, {"value5", "6"},
      {"value6", "7"}, {"value7", "8"}, {"value8", "9"}, {"value9", "10"}, {"value10", "11"}}},
    {"SPLastValueNaN", "SP", Le().fill(36, 0).f32(kNaNf).u8(0).bytes, false,
     {{"value0", "0"}, {"value1", "0"}, {"value2", "0"}, {"value3", "0"}, {"value4", "0"}, {"value5", "0"},
      {"value6", "0"}, {"value7", "0"}, {"value8", "0"}, {"value9", "nan"}, {"value10", "0"}}},
    {"SG", "SG", Le().f32(0.25f).f32(0.5f).f32(0.75f).f32(1).u8(3).bytes, true,
     {{"value0", "0.25"}, {"value1", "0.5"}, {"value2", "0.75"}, {"value3", "1"}, {"value4", "3"}}},
    {"GT", "GT", Le().u32(604799500).u16(0xA1B2).bytes, true, {{"value0", "604799500"}, {"value1", "41394"}}},
    {"UOTakesOnlyOffset18", "UO", Le().fill(18, 0x11).u8(0xE7).fill(4, 0x22).bytes, true, {{"value0", "231"}}},
    {"DOWidensItsFloat", "DO", Le().f32(0.1f).bytes, true, {{"value0", "0.10000000149011612"}}},
    {"BI", "BI", Le().f64(1.5).f64(-2.5).f64(1e6).u16(0x1234).u8(0x56).bytes, true,
     {{"value0", "1.5"}, {"value1", "-2.5"}, {"value2", "1000000"}, {"value3", "4660"}, {"value4", "86"}}},
    {"LC", "LC", Le().u8(0x13).u32(0x01020304).u32(7).u32(0xFFFFFFFF).u16(0xBEEF).f32(0.5f).f32(-1).f32(kNaNf).bytes,
     true,
     {{"value0", "19"}, {"word0", "16909060"}, {"word1", "7"}, {"word2", "4294967295"}, {"value4", "48879"},
      {"float0", "0.5"}, {"float1", "-1"}, {"float2", "nan"}}},
    {"LCFirstFloatZero", "LC", Le().u8(1).fill(14, 0).f32(0).f32(1).f32(1).bytes, false,
     {{"value0", "1"}, {"word0", "0"}, {"word1", "0"}, {"word2", "0"}, {"value4", "0"},
      {"float0", "0"}, {"float1", "1"}, {"float2", "1"}}},
    {"LCSecondFloatMinusZero", "LC", Le().u8(1).fill(14, 0).f32(1).f32(-0.0f).f32(1).bytes, false,
     {{"value0", "1"}, {"word0", "0"}, {"word1", "0"}, {"word2", "0"}, {"value4", "0"},
      {"float0", "1"}, {"float1", "-0"}, {"float2", "1"}}},
    {"LCThirdFloatZero", "LC", Le().u8(1).fill(14, 0).f32(1).f32(1).f32(0).bytes, false,
     {{"value0", "1"}, {"word0", "0"}, {"word1", "0"}, {"word2", "0"}, {"value4", "0"},
      {"float0", "1"}, {"float1", "1"}, {"float2", "0"}}},
    {"sA", "sA",
     Le().u32(0x0A0B0C0D).u8(0x5A).f64(1.5).f64(-2.25).f64(3.125)
         .u32(0x10000001).u32(0x20000002).u32(0x30000003).u32(0x40000004).u32(0x50000005)
         .u32(0x60000006).u32(0x70000007).u32(0x80000008).u32(0x90000009).u8(0xC1).u8(0xC2).bytes,
     true,
     {{"value0", "168496141"}, {"value1", "90"}, {"double0", "1.5"}, {"double1", "-2.25"}, {"double2", "3.125"},
      {"word0", "268435457"}, {"word1", "536870914"}, {"word2", "805306371"}, {"word3", "1073741828"},
      {"word4", "1342177285"}, {"word5", "1610612742"}, {"word6", "1879048199"}, {"word7", "2147483656"},
      {"word8", "2415919113"}, {"value14", "193"}, {"value15", "194"}}},
};
// clang-format on

TEST(PositionMessagesTest, DecodesEveryFieldInBodyOrderAndJudgesValidity) {
  for (const DecodeRow& row : kDecodes) {
    SCOPED_TRACE(row.name);
    const GroupRow& group = RowOf(row.idText);
    auto m = CreateKVLMessage(group.numericId);
    ASSERT_NE(m, nullptr);
    const auto frame = Frame(row.idText, row.payload);
    // Guards the table itself: a payload written too short would fail for its length instead of
    // testing the fields.
    ASSERT_GE(frame.size(), static_cast<std::size_t>(group.minLength) + K::kHeadLength);
    Decode(*m, frame);
    EXPECT_EQ(m->isValid(), row.valid);
    // The length is that of the body as sent, not of the fields used. PGWithTrailingBytes has 29 +
    // 7 bytes and the check, so it reports 37 although 30 would do.
    EXPECT_EQ(m->getBodyLength(), static_cast<int>(frame.size()) - K::kHeadLength);
    EXPECT_EQ(FieldsOf(*m), row.fields);
    const auto* copy = dynamic_cast<const CKVLFrameMessage*>(m.get());
    ASSERT_NE(copy, nullptr);
    // Also holds for rows that are not valid: LC with a zero float still keeps its frame, so a
    // copy is no sign of validity.
    EXPECT_EQ(copy->getFrameCopy(), group.keepsFrame ? frame : std::vector<unsigned char>{});
  }
}

// A frame refused for its length or check must leave fields and copy alone, unlike one refused for
// its values, whose fields are stored. Only validity changes, so a caller that ignores isValid()
// would read the data of the previous frame.
TEST(PositionMessagesTest, FrameTooShortOrBadlyCheckedKeepsThePreviousFields) {
  for (const GroupRow& row : kGroup) {
    SCOPED_TRACE(row.idText);
    auto m = CreateKVLMessage(row.numericId);
    ASSERT_NE(m, nullptr);
    // Counting bytes: no two fields of any layout come out alike.
    std::string payload;
    // The bytes run from 0x31 up to 0x73 at most, for the 67 bytes of sA. No float comes out as
    // zero or NaN, so the frame is valid for LC, PG and SP too.
    for (int i = 0; i < row.minLength - 1; ++i) payload.push_back(static_cast<char>(0x31 + i));
    const auto good = Frame(row.idText, payload);
    Decode(*m, good);
    ASSERT_TRUE(m->isValid());
    const FieldRows kept = FieldsOf(*m);
    const auto* copy = dynamic_cast<const CKVLFrameMessage*>(m.get());
    ASSERT_NE(copy, nullptr);
    const auto keptCopy = row.keepsFrame ? good : std::vector<unsigned char>{};
    EXPECT_EQ(copy->getFrameCopy(), keptCopy);

    // One byte under the least length but with a matching check, so that the length alone is at
    // fault. The filler 0x7F differs from the counting bytes, so a field stored by mistake would
    // show.
    auto shortFrame = Frame(row.idText, std::string(static_cast<std::size_t>(row.minLength - 2), '\x7F'));
    auto badCheck = Frame(row.idText, std::string(static_cast<std::size_t>(row.minLength - 1), '\x7F'));
    // Full length with one bit of the check flipped: the length test passes and the check must
    // refuse it.
    badCheck.back() ^= 0x01;
    auto cutShort = Frame(row.idText, std::string(static_cast<std::size_t>(row.minLength - 1), '\x7F'));
    cutShort.pop_back();  // the length digits name a byte that is not there

    testsupport::TraceCapture trace;
    for (const auto& bad : {shortFrame, badCheck, cutShort}) {
      Decode(*m, bad);
      EXPECT_FALSE(m->isValid());
      EXPECT_EQ(FieldsOf(*m), kept);
      EXPECT_EQ(copy->getFrameCopy(), keptCopy);
    }
    // The short frame and the cut one fail on length, the altered one on its check. The exact
    // counts also show that a length fault ends the decode before the check is compared; otherwise
    // more check lines could appear.
    EXPECT_EQ(trace.count("wrong data length"), 2);
    EXPECT_EQ(trace.count("CheckSum is false"), 1);
  }
}

// Restores the trace switch that a test turns on.
class TraceSwitch {
 public:
  // The old state is read in the initializer, before the body changes the switch; the other way
  // round, the destructor would restore the new state.
  explicit TraceSwitch(bool on) : was_(qfutils::IsTraceEnabled()) { platform::SetTraceEnabled(on); }
  // Runs at the end of the scope, also when a fatal assertion leaves the test early.
  ~TraceSwitch() { platform::SetTraceEnabled(was_); }

 private:
  bool was_;
};

TEST(PositionMessagesTest, PositionTraceLineInDegreesOnlyWhenTraceWasOnAtCreation) {
  // The body carries radians: pi / 4 is printed as 45.000000 and -pi / 2 as -90.000000. Height,
  // sigma and solution type appear unconverted.
  const auto frame =
      Frame("PG", Le().f64(std::numbers::pi / 4).f64(-std::numbers::pi / 2).f64(12.5).f32(0.25f).u8(3).bytes);
  std::unique_ptr<CKVLMessage> traced;
  std::unique_ptr<CKVLMessage> silent;
  {
    // On only while the object is made; the old state is back before anything is decoded.
    TraceSwitch on(true);
    traced = CreateKVLMessage(18);
  }
  {
    TraceSwitch off(false);
    silent = CreateKVLMessage(18);
  }
  // Both objects decode the same frame under the same capture, so only the state of the switch at
  // their creation can make a difference.
  testsupport::TraceCapture trace;
  Decode(*traced, frame);
  EXPECT_TRUE(traced->isValid());
  EXPECT_EQ(trace.lines(), std::vector<std::string>{"PG:45.000000,-90.000000,12.500000,0.250000,3"});
  // Drops the line of the first object, which would otherwise be counted for the silent one.
  trace.clear();
  Decode(*silent, frame);
  EXPECT_TRUE(silent->isValid());
  EXPECT_EQ(trace.count("PG:"), 0);
}

TEST(PositionMessagesTest, StreamHandsOutTheGroupsDecodedMessages) {
  std::vector<unsigned char> bytes;
  // Ends each frame with CR LF, bytes outside the announced body that the stream has to step over
  // without handing out a message for them.
  auto append = [&bytes](const std::vector<unsigned char>& frame) {
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
  };
  append(Frame("~~", Le().u32(43200000).bytes));
  append(Frame("PG", Le().f64(0.875).f64(0.25).f64(99).f32(0.5f).u8(4).bytes));
  append(Frame("GT", Le().u32(300).u16(2300).bytes));
  // The three floats are nonzero because LC counts as invalid with a zero among them.
  append(Frame("LC", Le().u8(3).fill(14, 0).f32(0.5f).f32(0.5f).f32(0.5f).bytes));

  CKVLMessageBuffer stream;
  ASSERT_TRUE(stream.AppendData(bytes.data(), static_cast<int>(bytes.size())));
  std::vector<std::int32_t> ids;
  bool needMore = false;
  // A null pointer ends the loop. The messages are not deleted here, and their fields are read
  // before the next one is parsed.
  while (CKVLMessage* m = stream.ParseNextMessage(needMore)) {
    ids.push_back(m->id());
    if (auto* t = dynamic_cast<CKVLMessage_Tilde*>(m)) {
      EXPECT_EQ(t->getValue(), 43200000u);
    }
    if (auto* pg = dynamic_cast<CKVLMessage_PG*>(m)) {
      // Exact comparison is sound here: 0.875 is 7/8, which a double holds without rounding.
      EXPECT_EQ(pg->getLatitude(), 0.875);
      EXPECT_EQ(pg->getSolutionType(), 4);
    }
    if (auto* gt = dynamic_cast<CKVLMessage_GT*>(m)) {
      EXPECT_EQ(gt->getValue0(), 300u);
      EXPECT_EQ(gt->getValue1(), 2300);
    }
    if (auto* lc = dynamic_cast<CKVLMessage_LC*>(m)) {
      EXPECT_EQ(lc->getValue0(), 3);
    }
  }
  // The messages must come in the order of their bytes, with nothing handed out for the line ends
  // between them.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{5, 18, 25, 105}));
  // The CR LF after the last frame must be used up as well, or the stream would not be empty.
  EXPECT_TRUE(stream.IsEmpty());
}

}  // namespace
