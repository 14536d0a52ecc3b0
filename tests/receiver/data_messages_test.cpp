#include "receiver/data_messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "receiver/message_stream.h"
#include "support/trace_capture.h"

namespace {

using K = CKVLMessage;

// A binary body built field by field, little-endian.
class Body {
 public:
  Body& u8(std::uint8_t v) { return put(v, 1); }
  Body& u16(std::uint16_t v) { return put(v, 2); }
  Body& u32(std::uint32_t v) { return put(v, 4); }
  Body& f64(double v) { return put(std::bit_cast<std::uint64_t>(v), 8); }
  Body& fill(std::size_t n, char c = '\x33') {
    bytes.append(n, c);
    return *this;
  }
  const std::string& str() const { return bytes; }

 private:
  Body& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  std::string bytes;
};

// Decodes from a heap block of exactly the frame's size, so that a read past
// it is caught.
void Decode(CKVLMessage& m, const std::vector<unsigned char>& frame) {
  auto exact = std::make_unique<unsigned char[]>(frame.size());
  std::memcpy(exact.get(), frame.data(), frame.size());
  testsupport::TraceCapture quiet;
  m.decodeFrame(exact.get(), frame.size());
}

template <typename T>
std::unique_ptr<T> Make(std::int32_t numericId) {
  auto m = CreateKVLMessage(numericId);
  auto* typed = dynamic_cast<T*>(m.get());
  if (typed == nullptr) return nullptr;
  m.release();
  return std::unique_ptr<T>(typed);
}

std::vector<unsigned char> Altered(std::vector<unsigned char> frame) {
  frame.back() = frame.back() == '0' ? '1' : static_cast<unsigned char>(frame.back() ^ 0x01);
  return frame;
}

TEST(DataMessagesTest, EachIdOfTheGroupGetsItsClass) {
  EXPECT_NE(Make<CKVLMessage_DL>(29), nullptr);
  EXPECT_NE(Make<CKVLMessage_DC>(31), nullptr);
  EXPECT_NE(Make<CKVLMessage_TX>(34), nullptr);
  EXPECT_NE(Make<CKVLMessage_RP>(35), nullptr);
  EXPECT_NE(Make<CKVLMessage_LB>(109), nullptr);
  EXPECT_NE(Make<CKVLMessage_PB>(110), nullptr);
  // No other id is taken by the group.
  for (std::int32_t id = 2; id <= 110; ++id) {
    if (id == 29 || id == 31 || id == 34 || id == 35 || id == 109 || id == 110) continue;
    auto m = CreateKVLMessage(id);
    ASSERT_NE(m, nullptr) << id;
    const CKVLMessage* p = m.get();
    EXPECT_FALSE(dynamic_cast<const CKVLMessage_DL*>(p) || dynamic_cast<const CKVLMessage_DC*>(p) ||
                 dynamic_cast<const CKVLMessage_TX*>(p) || dynamic_cast<const CKVLMessage_RP*>(p) ||
                 dynamic_cast<const CKVLMessage_LB*>(p) || dynamic_cast<const CKVLMessage_PB*>(p))
        << id;
  }
}

// ---- The check of every class: good, too short, altered ----

struct CheckRow {
  const char* name;
  std::int32_t numericId;
  const char* idText;
  K::ECheckSumType kind;
  std::string good;                       // payload of a frame that decodes
  std::vector<unsigned char> shortFrame;  // one body byte short of the least length
  int shortLogs;                          // check lines the short frame gives
};

std::vector<unsigned char> Frame(const char* idText, K::ECheckSumType kind, const Body& payload) {
  return BuildKVLFrame(idText, kind, payload.str());
}
std::vector<unsigned char> Frame(const char* idText, K::ECheckSumType kind, const std::string& payload) {
  return BuildKVLFrame(idText, kind, payload);
}

// A beam record body of a kind, with extra bytes after the kind.
std::string LongPb(std::uint8_t kind, std::size_t extra) { return Body().fill(5).u8(kind).fill(extra).str(); }

TEST(DataMessagesTest, FramesFailingTheirCheckOrTooShortAreInvalidAndKeepTheLastGoodFrame) {
  const std::string dl = ",LINKS,1,{a,B,1,2,3,4,5.5},@";
  const CheckRow rows[] = {
      // No text frame is shorter than its check digits.
      {"DL", 29, "DL", K::CS_TEXT, ",LINKS,1,{a,B,1,2,3,4,5.5},@", {'D', 'L', '0', '0', '0'}, 1},
      {"DC", 31, "DC", K::CS_BINARY, Body().u32(7).str(), Frame("DC", K::CS_BINARY, Body().fill(3)), 1},
      {"TX", 34, "TX", K::CS_TEXT, "123456abcd,@", Frame("TX", K::CS_TEXT, Body().fill(7)), 1},
      {"RP", 35, "RP", K::CS_TEXT, "12345678ab,@", Frame("RP", K::CS_TEXT, Body().fill(9)), 1},
      {"LB", 109, "LB", K::CS_BINARY, Body().fill(25).str(), Frame("LB", K::CS_BINARY, Body().fill(24)), 1},
      {"PB kind 6", 110, "PB", K::CS_BINARY, LongPb(6, 34), Frame("PB", K::CS_BINARY, LongPb(6, 33)), 1},
      // The length a kind needs is its own rule, not the frame check's.
      {"PB kind 5", 110, "PB", K::CS_BINARY, LongPb(5, 82), Frame("PB", K::CS_BINARY, LongPb(5, 81)), 0},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = CreateKVLMessage(row.numericId);
    auto* fm = dynamic_cast<CKVLFrameMessage*>(m.get());
    ASSERT_NE(fm, nullptr);
    const auto good = BuildKVLFrame(row.idText, row.kind, row.good);
    Decode(*m, good);
    EXPECT_TRUE(m->isValid());
    EXPECT_EQ(fm->getFrameCopy(), good);

    const std::pair<std::vector<unsigned char>, int> bad[] = {{row.shortFrame, row.shortLogs},
                                                              {Altered(good), 1}};
    for (const auto& [frame, logs] : bad) {
      testsupport::TraceCapture trace;
      m->decodeFrame(frame.data(), frame.size());
      EXPECT_FALSE(m->isValid());
      EXPECT_EQ(trace.count("Message ID: " + std::to_string(row.numericId)), logs);
      EXPECT_EQ(fm->getFrameCopy(), good);
    }
  }
}

// A frame whose length digits name more bytes than are at hand is not read.
TEST(DataMessagesTest, FrameCutShortOfItsLengthIsInvalid) {
  auto m = CreateKVLMessage(31);
  auto frame = BuildKVLFrame("DC", K::CS_BINARY, Body().u32(1).u32(2).str());
  frame.resize(frame.size() - 3);
  Decode(*m, frame);
  EXPECT_FALSE(m->isValid());
}

// ---- DL ----

std::string Render(const std::vector<CKVLMessage_DL::Record>& records) {
  std::ostringstream out;
  for (const auto& r : records)
    out << '{' << r.kind << ',' << r.subKind << ',' << r.a << ',' << r.b << ',' << r.c << ',' << r.d << ','
        << r.e << '}';
  return out.str();
}

struct DlRow {
  const char* name;
  std::string text;  // the text proper, before ",@"
  bool valid;
  std::string records;
};

TEST(DataMessagesTest, DataLinkRecordsFollowTheCountTheBracesAndTheReplacementRule) {
  const DlRow rows[] = {
      {"two records", ",LINKS,2,{a,B,1,2,3,4,1.5},{c,D,-5,6,7,8,2.25}", true,
       "{a,B,1,2,3,4,1.5}{c,D,-5,6,7,8,2.25}"},
      {"count reads like %d", ",LINKS, +1,{a,B,1,2,3,4,1.5}", true, "{a,B,1,2,3,4,1.5}"},
      {"count missing", ",LINKS,", false, ""},
      {"count not a number", ",LINKS,x,{a,B,1,2,3,4,1.5}", false, ""},
      {"count zero", ",LINKS,0,{a,B,1,2,3,4,1.5}", false, ""},
      {"count negative", ",LINKS,-2,{a,B,1,2,3,4,1.5}", false, ""},
      {"count below the braces", ",LINKS,1,{a,B,1,2,3,4,1.5},{c,D,5,6,7,8,2}", true, "{a,B,1,2,3,4,1.5}"},
      {"count beyond the braces", ",LINKS,9,{a,B,1,2,3,4,1.5}", true, "{a,B,1,2,3,4,1.5}"},
      {"sub-kind J is skipped", ",LINKS,2,{a,J,1,2,3,4,1.5},{c,D,5,6,7,8,2}", true, "{c,D,5,6,7,8,2}"},
      {"c below 1 clears e", ",LINKS,2,{a,B,1,2,0,4,1.5},{c,D,5,6,-3,8,2}", true,
       "{a,B,1,2,0,4,0}{c,D,5,6,-3,8,0}"},
      {"numbers may lead with space", ",LINKS,1,{a,B, 1,\t2, 3, 4, 1.5}", true, "{a,B,1,2,3,4,1.5}"},
      {"no closing brace needed", ",LINKS,1,{a,B,1,2,3,4,1.5", true, "{a,B,1,2,3,4,1.5}"},
      // The brace that fails is read again in every later round.
      {"bad record stops the rest", ",LINKS,3,{a,B,1,2,3,4,1.5},{c,D,x,6,7,8,2},{e,F,1,2,3,4,5}", true,
       "{a,B,1,2,3,4,1.5}"},
      {"six fields are not a record", ",LINKS,2,{a,B,1,2,3,4},{c,D,5,6,7,8,2}", true, ""},
      {"n replaced by a smaller b", ",LINKS,2,{n,A,1,5,3,4,1.5},{x,B,1,3,3,4,2.5}", true,
       "{x,B,1,3,3,4,2.5}"},
      {"newer record of larger b dropped", ",LINKS,2,{n,A,1,5,3,4,1.5},{x,B,1,7,3,4,2.5}", true,
       "{n,A,1,5,3,4,1.5}"},
      {"equal b dropped", ",LINKS,2,{n,A,1,5,3,4,1.5},{n,B,1,5,3,4,2.5}", true, "{n,A,1,5,3,4,1.5}"},
      {"n replaced in place", ",LINKS,3,{a,A,1,9,3,4,1},{n,B,1,5,3,4,2},{n,C,1,4,3,4,3}", true,
       "{a,A,1,9,3,4,1}{n,C,1,4,3,4,3}"},
      {"appending resumes once n is gone", ",LINKS,3,{n,A,1,5,3,4,1},{x,B,1,3,3,4,2},{y,C,1,8,3,4,3}", true,
       "{x,B,1,3,3,4,2}{y,C,1,8,3,4,3}"},
  };
  for (const DlRow& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = Make<CKVLMessage_DL>(29);
    ASSERT_NE(m, nullptr);
    Decode(*m, BuildKVLFrame("DL", K::CS_TEXT, row.text + ",@"));
    EXPECT_EQ(m->isValid(), row.valid);
    EXPECT_EQ(Render(m->getRecords()), row.records);
  }
}

TEST(DataMessagesTest, DataLinkTextEndsBeforeTheFirstCommaAt) {
  auto m = Make<CKVLMessage_DL>(29);
  Decode(*m, BuildKVLFrame("DL", K::CS_TEXT, ",LINKS,2,{a,B,1,2,3,4,1.5},@{c,D,5,6,7,8,2},@"));
  EXPECT_TRUE(m->isValid());
  EXPECT_EQ(Render(m->getRecords()), "{a,B,1,2,3,4,1.5}");
  // The count sits inside the text proper or not at all.
  Decode(*m, BuildKVLFrame("DL", K::CS_TEXT, ",LINKS,@2,{a,B,1,2,3,4,1.5}@"));
  EXPECT_FALSE(m->isValid());
}

TEST(DataMessagesTest, DataLinkListIsClearedByEveryCheckedFrame) {
  auto m = Make<CKVLMessage_DL>(29);
  const auto two = BuildKVLFrame("DL", K::CS_TEXT, ",LINKS,2,{a,B,1,2,3,4,1.5},{c,D,5,6,7,8,2},@");
  Decode(*m, two);
  ASSERT_EQ(m->getRecords().size(), 2u);
  Decode(*m, Altered(two));
  EXPECT_EQ(m->getRecords().size(), 2u);  // a failed check keeps the last list
  Decode(*m, BuildKVLFrame("DL", K::CS_TEXT, ",LINKS,0,{a,B,1,2,3,4,1.5},@"));
  EXPECT_FALSE(m->isValid());
  EXPECT_TRUE(m->getRecords().empty());
}

// ---- DC ----

TEST(DataMessagesTest, DataValuesFillTheBodyInWholeWords) {
  struct Row {
    std::size_t words;
    std::size_t extra;  // bytes past the whole words
    bool valid;
  };
  const Row rows[] = {{1, 0, true}, {2, 0, true}, {5, 0, true}, {1, 1, false}, {1, 3, false}, {2, 2, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.words << " words + " << row.extra);
    Body body;
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < row.words; ++i) {
      expected.push_back(0x01020304u * static_cast<std::uint32_t>(i + 1) + 0xA0000000u);
      body.u32(expected.back());
    }
    body.fill(row.extra);
    auto m = Make<CKVLMessage_DC>(31);
    Decode(*m, BuildKVLFrame("DC", K::CS_BINARY, body.str()));
    EXPECT_EQ(m->isValid(), row.valid);
    EXPECT_EQ(m->getValues(), row.valid ? expected : std::vector<std::uint32_t>{});
  }
}

// ---- TX and RP ----

TEST(DataMessagesTest, TextMessagesTakeTheBodyBetweenTheirHeadAndTail) {
  struct Row {
    std::int32_t numericId;
    const char* idText;
    std::string payload;
    std::string text;
  };
  const Row rows[] = {
      {34, "TX", ",TXT,2Hello, world,@", "Hello, world"},
      {34, "TX", ",TXT,2,@", ""},
      {35, "RP", ",RPRT,03RTK ready,@", "RTK ready"},
      {35, "RP", ",RPRT,03,@", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    auto m = CreateKVLMessage(row.numericId);
    Decode(*m, BuildKVLFrame(row.idText, K::CS_TEXT, row.payload));
    EXPECT_TRUE(m->isValid());
    const CVrnStringA& text = row.numericId == 34 ? dynamic_cast<CKVLMessage_TX&>(*m).getText()
                                                  : dynamic_cast<CKVLMessage_RP&>(*m).getText();
    EXPECT_EQ(text.str(), row.text);
  }
}

// ---- LB ----

TEST(DataMessagesTest, LBandStatusFieldsSitAtTheirOffsets) {
  auto m = Make<CKVLMessage_LB>(109);
  const auto body = Body()
                        .u32(0x11223344)
                        .u16(0x0102)
                        .u16(0x0304)
                        .u16(0x0506)
                        .u32(0xA1B2C3D4)
                        .u16(0x0708)
                        .u16(0x090A)
                        .u16(0x0B0C)
                        .u16(0x0D0E)
                        .u8(0xE1)
                        .u8(0xE2)
                        .u8(0xE3)
                        .fill(4);  // a longer body is fine
  Decode(*m, BuildKVLFrame("LB", K::CS_BINARY, body.str()));
  ASSERT_TRUE(m->isValid());
  const auto& f = m->getFields();
  EXPECT_EQ(f.value0, 0x11223344u);
  EXPECT_EQ(f.value1, 0x0102);
  EXPECT_EQ(f.value2, 0x0304);
  EXPECT_EQ(f.value3, 0x0506);
  EXPECT_EQ(f.value4, 0xA1B2C3D4u);
  EXPECT_EQ(f.value5, 0x0708);
  EXPECT_EQ(f.value6, 0x090A);
  EXPECT_EQ(f.value7, 0x0B0C);
  EXPECT_EQ(f.value8, 0x0D0E);
  EXPECT_EQ(f.value9, 0xE1);
  EXPECT_EQ(f.value10, 0xE2);
  EXPECT_EQ(f.value11, 0xE3);
}

// ---- PB ----

std::string PbBody(std::uint8_t kind, bool withExtra) {
  Body b;
  b.u32(0xCAFEF00D).u8(0x42).u8(kind).u32(0x01020304).f64(1.5).f64(-2.25).f64(1e9);
  if (withExtra)
    for (int i = 1; i <= 6; ++i) b.f64(i * 10.5);
  b.u8(0x77).u16(0x1234).u16(0xBEEF).u8(0x99);
  return b.str();
}

void ExpectPbFields(const CKVLMessage_PB::Fields& f, std::uint16_t kind, bool withExtra) {
  EXPECT_EQ(f.value0, 0xCAFEF00Du);
  EXPECT_EQ(f.value1, 0x42);
  EXPECT_EQ(f.kind, kind);
  EXPECT_EQ(f.value2, 0x01020304u);
  EXPECT_EQ(f.values3, (std::array<double, 3>{1.5, -2.25, 1e9}));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(f.extra[i], withExtra ? (i + 1) * 10.5 : 0.0) << i;
  EXPECT_EQ(f.value6, 0x77);
  EXPECT_EQ(f.value7, 0x1234);
  EXPECT_EQ(f.value8, 0xBEEF);
  EXPECT_EQ(f.value9, 0x99);
}

TEST(DataMessagesTest, BeamRecordOfKindSixIsShortAndOtherKindsCarrySixMoreValues) {
  auto m = Make<CKVLMessage_PB>(110);
  const auto shortFrame = BuildKVLFrame("PB", K::CS_BINARY, PbBody(6, false));
  ASSERT_EQ(shortFrame.size(), 41u + 5u);
  Decode(*m, shortFrame);
  ASSERT_TRUE(m->isValid());
  ExpectPbFields(m->getFields(), 6, false);

  const auto longFrame = BuildKVLFrame("PB", K::CS_BINARY, PbBody(5, true));
  ASSERT_EQ(longFrame.size(), 89u + 5u);
  Decode(*m, longFrame);
  ASSERT_TRUE(m->isValid());
  ExpectPbFields(m->getFields(), 5, true);
  EXPECT_EQ(m->getFrameCopy(), longFrame);

  // A kind-6 frame after a long one leaves no stale extra values.
  Decode(*m, shortFrame);
  ASSERT_TRUE(m->isValid());
  ExpectPbFields(m->getFields(), 6, false);
}

TEST(DataMessagesTest, BeamRecordStartsFromItsDefaultsEvenWhenTheFrameFails) {
  struct Row {
    const char* name;
    std::vector<unsigned char> frame;
  };
  const auto good = BuildKVLFrame("PB", K::CS_BINARY, PbBody(6, false));
  // A kind other than 6 in a body sized for kind 6.
  auto kind5 = PbBody(6, false);
  kind5[5] = 5;
  const Row rows[] = {
      {"kind 5 with L = 41", BuildKVLFrame("PB", K::CS_BINARY, kind5)},
      {"long kind with L = 88", BuildKVLFrame("PB", K::CS_BINARY, PbBody(5, true).substr(1))},
      {"wrong checksum", Altered(good)},
      {"too short", BuildKVLFrame("PB", K::CS_BINARY, PbBody(6, false).substr(1))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = Make<CKVLMessage_PB>(110);
    Decode(*m, good);
    ASSERT_TRUE(m->isValid());
    Decode(*m, row.frame);
    EXPECT_FALSE(m->isValid());
    const auto& f = m->getFields();
    EXPECT_EQ(f.value0, 0u);
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.values3, (std::array<double, 3>{}));
    EXPECT_EQ(f.value9, 0);
    EXPECT_EQ(m->getFrameCopy(), good);
  }
}

// ---- Through the stream ----

TEST(DataMessagesTest, StreamHandsOutTheGroupsPrototypesDecoded) {
  std::vector<unsigned char> bytes;
  auto add = [&bytes](const std::vector<unsigned char>& frame) {
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
  };
  add(BuildKVLFrame("DL", K::CS_TEXT, ",LINKS,1,{a,B,1,2,3,4,1.5},@"));
  add(BuildKVLFrame("PB", K::CS_BINARY, PbBody(6, false)));
  add(BuildKVLFrame("DC", K::CS_BINARY, Body().u32(9).u32(10).str()));
  add(BuildKVLFrame("TX", K::CS_TEXT, ",TXT,2hi,@"));

  CKVLMessageBuffer stream;
  ASSERT_TRUE(stream.AppendData(bytes.data(), static_cast<int>(bytes.size())));
  std::vector<std::function<void(CKVLMessage&)>> checks = {
      [](CKVLMessage& m) { EXPECT_EQ(dynamic_cast<CKVLMessage_DL&>(m).getRecords().size(), 1u); },
      [](CKVLMessage& m) { EXPECT_EQ(dynamic_cast<CKVLMessage_PB&>(m).getFields().value9, 0x99); },
      [](CKVLMessage& m) {
        EXPECT_EQ(dynamic_cast<CKVLMessage_DC&>(m).getValues(), (std::vector<std::uint32_t>{9, 10}));
      },
      [](CKVLMessage& m) { EXPECT_EQ(dynamic_cast<CKVLMessage_TX&>(m).getText().str(), "hi"); },
  };
  const std::int32_t ids[] = {29, 110, 31, 34};
  for (std::size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    bool needMore = false;
    CKVLMessage* m = stream.ParseNextMessage(needMore);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id(), ids[i]);
    EXPECT_TRUE(m->isValid());
    checks[i](*m);
  }
  bool needMore = false;
  EXPECT_EQ(stream.ParseNextMessage(needMore), nullptr);
}

}  // namespace
