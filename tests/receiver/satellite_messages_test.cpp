#include "receiver/satellite_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "receiver/message_stream.h"
#include "support/trace_capture.h"

namespace {

using K = CKVLMessage;
using Frame = std::vector<unsigned char>;

// Little-endian payload bytes, built field by field.
struct Payload {
  std::string bytes;
  Payload& u8(unsigned v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Payload& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Payload& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Payload& run(std::initializer_list<unsigned> values) {
    for (unsigned v : values) u8(v);
    return *this;
  }
  Payload& fill(std::size_t count, unsigned v) {
    bytes.append(count, static_cast<char>(v));
    return *this;
  }
};

Frame Build(std::string_view id, K::ECheckSumType kind, const Payload& p) {
  return BuildKVLFrame(id, kind, p.bytes);
}

Frame Altered(Frame frame) {
  frame.back() ^= 0x04;
  return frame;
}

// Decodes from a heap block of exactly the frame's size, so that a read past
// it is caught.
void Decode(CKVLMessage& m, const Frame& frame) {
  auto exact = std::make_unique<unsigned char[]>(frame.size());
  std::copy(frame.begin(), frame.end(), exact.get());
  m.decodeFrame(exact.get(), frame.size());
}

template <typename M>
std::unique_ptr<M> Make(std::int32_t id) {
  auto m = CreateKVLMessage(id);
  auto* typed = dynamic_cast<M*>(m.get());
  if (typed == nullptr) return nullptr;
  m.release();
  return std::unique_ptr<M>(typed);
}

TEST(SatelliteMessagesTest, FactoryGivesEachIdOfTheGroupItsClass) {
  struct Row {
    std::int32_t id;
    const std::type_info& type;
  };
  const Row rows[] = {
      {22, typeid(CKVLMessage_PS)}, {23, typeid(CKVLMessage_XS)}, {27, typeid(CKVLMessage_LH)},
      {28, typeid(CKVLMessage_LH)}, {32, typeid(CKVLMessage_SI)}, {38, typeid(CKVLMessage_WS)},
      {39, typeid(CKVLMessage_WS)}, {40, typeid(CKVLMessage_WS)}, {41, typeid(CKVLMessage_WS)},
      {42, typeid(CKVLMessage_WS)}, {43, typeid(CKVLMessage_WS)}, {44, typeid(CKVLMessage_WS)},
      {82, typeid(CKVLMessage_SS)}, {95, typeid(CKVLMessage_PI)}, {98, typeid(CKVLMessage_rD)},
      {99, typeid(CKVLMessage_rM)},
  };
  for (const Row& row : rows) {
    auto m = CreateKVLMessage(row.id);
    ASSERT_NE(m, nullptr) << row.id;
    const CKVLMessage& message = *m;
    EXPECT_EQ(typeid(message), row.type) << row.id;
    EXPECT_EQ(m->id(), row.id);
    EXPECT_FALSE(m->isValid());
  }
}

// ---- "PS" ----

TEST(SatelliteMessagesTest, PsSplitsTheInterleavedBytesOfTwoSystems) {
  auto m = Make<CKVLMessage_PS>(22);
  ASSERT_NE(m, nullptr);
  const Frame frame = Build("PS", K::CS_BINARY, Payload().run({0x90, 1, 2, 3, 4, 5, 6, 0x97}));
  Decode(*m, frame);
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getValue0(), 0x90);
  EXPECT_EQ(m->getValue7(), 0x97);
  EXPECT_EQ(m->getSystems().at(1), (SatelliteSystemTable::Entry{1, 3, 5}));
  EXPECT_EQ(m->getSystems().at(2), (SatelliteSystemTable::Entry{2, 4, 6}));
  EXPECT_EQ(m->getSystems().at(4), (SatelliteSystemTable::Entry{}));

  // The table is cleared by every decode, one that fails its check too.
  testsupport::TraceCapture trace;
  Decode(*m, Altered(frame));
  EXPECT_FALSE(m->isValid());
  EXPECT_EQ(m->getSystems(), SatelliteSystemTable{});
  Decode(*m, Build("PS", K::CS_BINARY, Payload().fill(7, 1)));
  EXPECT_FALSE(m->isValid());
  EXPECT_TRUE(trace.contains("wrong data length Message ID: 22"));
}

// ---- "LH" and "Lh" ----

// n entries of b bits: header, identifiers padded to four bytes, words.
Payload BitTable(unsigned n, unsigned bits, unsigned wordsPerEntry, unsigned paddedIds) {
  Payload p;
  p.u8(n).u8(0xA1).u16(0xB2C3).u16(bits).u32(0xD4E5F607);
  for (unsigned i = 0; i < n; ++i) p.u8(10 + i);
  p.fill(paddedIds - n, 0xEE);
  for (unsigned e = 0; e < n; ++e)
    for (unsigned w = 0; w < wordsPerEntry; ++w) p.u32(0x01000000u * (e + 1) + w);
  return p;
}

TEST(SatelliteMessagesTest, LhKeepsHeaderIdentifiersAndWordsUnderEitherId) {
  for (const char* id : {"LH", "Lh"}) {
    SCOPED_TRACE(id);
    auto m = Make<CKVLMessage_LH>(id[1] == 'H' ? 27 : 28);
    ASSERT_NE(m, nullptr);
    // 3 entries of 40 bits: two words each, one byte of padding after the ids.
    Decode(*m, Build(id, K::CS_BINARY, BitTable(3, 40, 2, 4)));
    ASSERT_TRUE(m->isValid());
    EXPECT_EQ(m->getEntryCount(), 3);
    EXPECT_EQ(m->getValue1(), 0xA1);
    EXPECT_EQ(m->getValue2(), 0xB2C3);
    EXPECT_EQ(m->getBitsPerEntry(), 40);
    EXPECT_EQ(m->getValue6(), 0xD4E5F607u);
    EXPECT_EQ(std::vector<std::uint8_t>(m->getIdentifiers().begin(), m->getIdentifiers().end()),
              (std::vector<std::uint8_t>{10, 11, 12}));
    ASSERT_EQ(m->getWordsPerEntry(), 2u);
    EXPECT_EQ(m->getWords(0)[0], 0x01000000u);
    EXPECT_EQ(m->getWords(2)[0], 0x03000000u);
    EXPECT_EQ(m->getWords(2)[1], 0x03000001u);
  }
}

TEST(SatelliteMessagesTest, LhWithFullCapacityIsTaken) {
  auto m = Make<CKVLMessage_LH>(27);
  Decode(*m, Build("LH", K::CS_BINARY, BitTable(64, 160, 5, 64)));
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getIdentifiers().back(), 73);
  EXPECT_EQ(m->getWords(63)[4], 0x40000004u);
  Decode(*m, Build("LH", K::CS_BINARY, BitTable(0, 0, 0, 0)));
  ASSERT_TRUE(m->isValid());
  EXPECT_TRUE(m->getIdentifiers().empty());
}

struct BadTableCase {
  const char* name;
  Payload payload;
};

// Nothing of a table that the frame or the object cannot hold is kept.
TEST(SatelliteMessagesTest, LhClaimingMoreThanFitsIsInvalidAndKeepsTheLastTable) {
  Payload oneShort = BitTable(2, 33, 2, 4);
  oneShort.bytes.pop_back();
  Payload idsCut = BitTable(5, 0, 0, 5);  // padding to 8 missing
  const BadTableCase cases[] = {
      {"65 entries", BitTable(65, 0, 0, 68)},
      {"161 bits", BitTable(1, 161, 6, 4)},
      {"last word one byte short", oneShort},
      {"identifier padding missing", idsCut},
  };
  auto m = Make<CKVLMessage_LH>(28);
  const Frame good = Build("Lh", K::CS_BINARY, BitTable(1, 8, 1, 4));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decode(*m, good);
    ASSERT_TRUE(m->isValid());
    Decode(*m, Build("Lh", K::CS_BINARY, c.payload));
    EXPECT_FALSE(m->isValid());
    EXPECT_EQ(m->getEntryCount(), 1);
    EXPECT_EQ(m->getBitsPerEntry(), 8);
    EXPECT_EQ(m->getWords(0)[0], 0x01000000u);
  }
}

// ---- "SI", status texts, "PI" ----

TEST(SatelliteMessagesTest, SiListsOneBytePerSatelliteBeforeTheCheck) {
  auto m = Make<CKVLMessage_SI>(32);
  const Frame frame = Build("SI", K::CS_BINARY, Payload().run({5, 17, 200}));
  Decode(*m, frame);
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(std::vector<std::uint8_t>(m->getSatellites().begin(), m->getSatellites().end()),
            (std::vector<std::uint8_t>{5, 17, 200}));
  EXPECT_EQ(m->getFrameCopy(), frame);
  Decode(*m, Build("SI", K::CS_BINARY, Payload()));
  ASSERT_TRUE(m->isValid());
  EXPECT_TRUE(m->getSatellites().empty());
}

TEST(SatelliteMessagesTest, StatusTextsKeepTheirFrameUnderEachId) {
  const std::string record = ",GPS,02,{23,39,235,{51,39,39},00},{19,03,27,299,{46,47,42},00},@";
  const char* ids[] = {"WS", "QS", "LS", "BS", "GS", "NS", "Is"};
  CKVLMessageBuffer stream;
  for (int i = 0; i < 7; ++i) {
    const char* id = ids[i];
    SCOPED_TRACE(id);
    const Frame frame = BuildKVLFrame(id, K::CS_TEXT, record);
    ASSERT_TRUE(stream.AppendData(frame.data(), static_cast<int>(frame.size())));
    bool needMore = false;
    auto* m = dynamic_cast<CKVLMessage_WS*>(stream.ParseNextMessage(needMore));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->id(), 38 + i);
    EXPECT_EQ(m->getFrameCopy(), frame);

    testsupport::TraceCapture trace;
    Decode(*m, Altered(frame));
    EXPECT_FALSE(m->isValid());
    EXPECT_EQ(m->getFrameCopy(), frame);
  }
}

TEST(SatelliteMessagesTest, PiFlagBitIsBitZeroOfItsByte) {
  struct Row {
    unsigned value;
    bool flag;
  };
  auto m = Make<CKVLMessage_PI>(95);
  for (const Row row : {Row{0x00, false}, Row{0x01, true}, Row{0xFE, false}, Row{0xFF, true}}) {
    SCOPED_TRACE(row.value);
    Decode(*m, Build("PI", K::CS_BINARY, Payload().u8(row.value)));
    ASSERT_TRUE(m->isValid());
    EXPECT_EQ(m->getValue0(), row.value);
    EXPECT_EQ(m->flagBit(), row.flag);
  }
}

// ---- "SS" ----

TEST(SatelliteMessagesTest, SatelliteCodeTableClassesTheSixBitCodes) {
  struct Row {
    unsigned code;
    int codeClass;
  };
  for (const Row row : {Row{0, 0}, Row{4, 1}, Row{13, 2}, Row{21, 0}, Row{25, 3}, Row{33, 0}, Row{41, 0},
                        Row{50, 3}, Row{61, 2}, Row{62, 3}, Row{63, 4}, Row{64, -1}}) {
    EXPECT_EQ(SatelliteCodeClass(row.code), row.codeClass) << row.code;
  }
}

TEST(SatelliteMessagesTest, SsCountsStatusCodesOfClassZeroButNotItsLastByte) {
  auto m = Make<CKVLMessage_SS>(82);
  // Status bytes 0, 21, 33 count; 4 (class 1), 63 (class 4) and 64, 85
  // (no code) do not; the further byte 0 is no status.
  const Frame frame = Build("SS", K::CS_BINARY, Payload().run({0, 4, 21, 63, 33, 64, 85, 0}));
  Decode(*m, frame);
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->getPayload().size(), 7u);
  EXPECT_EQ(m->getPayload()[2], 21);
  EXPECT_EQ(m->countCodes(), 3);

  testsupport::TraceCapture trace;
  Decode(*m, Altered(frame));
  EXPECT_FALSE(m->isValid());
  EXPECT_TRUE(m->getPayload().empty());
  EXPECT_EQ(m->countCodes(), 0);

  Decode(*m, Build("SS", K::CS_BINARY, Payload()));  // L = 1: no status byte
  ASSERT_TRUE(m->isValid());
  EXPECT_EQ(m->countCodes(), 0);
}

// ---- "rD" and "rM" ----

// A hand-made "rM" body of L = 56. H = 0x0200: step 6, two entries,
// sub-entries of 10 bytes. Pinned reading: an entry's sub-entry count is the
// low nibble of body byte q, its code the low 6 bits of the u16 at body
// offset q - 5 after the step, and sub-entries must end by frame byte L + 3.
// Entry 1: q = 17, k = 0 (0xF0), code 0x55 -> 21 at body 18, q -> 33.
// Entry 2: q = 33, k = 1, code 33 at body 34, ends at frame 59 = L + 3.
// Every other byte is 4 (class 1, k = 4), so any other reading of the
// offsets counts something else.
Payload HandMadeRm() {
  Payload p;
  p.fill(10, 4).u16(0x0200).fill(5, 4).u8(0xF0).u16(0x0055).fill(13, 4).u8(0x01).u16(0x0021).fill(18, 4);
  return p;
}

// "rD" with f = 2: q = 21, s = 6, step 7, one entry with k = 2 at body 21;
// its code 41 at body 23; the sub-entries end at frame 46 = L + 3 for L = 43.
Payload HandMadeRdF2() {
  const std::uint32_t W = (2u << 27) | (1u << 21) | (1u << 18);
  return Payload().fill(8, 4).u32(W).fill(9, 4).u8(0x02).u8(4).u16(0x0029).fill(16, 4);
}

// "rD" with f = 0: X's bits 26-28 = 3 give q = 27; s = 10 + 1, step 6, two
// entries with k = 0 at body 27 and 44: codes 0 at body 28 and 21 at body
// 45; the second ends at frame 61 = L + 3 for L = 58.
Payload HandMadeRdF0() {
  const std::uint32_t W = (2u << 21) | (1u << 13);
  return Payload().fill(8, 4).u32(W).u32(3u << 26).fill(11, 4).u8(0).u16(0).fill(14, 4).u8(0).u16(21).fill(9,
                                                                                                           4);
}

// "rM" with H >> 13 = 2: sub-entries of 6 bytes; step 6, two entries with
// k = 0 at body 17 and k = 1 at body 29, codes 21 and 33; the second ends at
// frame 47 = L + 3 for L = 44.
Payload HandMadeRmShort() {
  const unsigned H = (2u << 13) | 0x0200u;
  return Payload().fill(10, 4).u16(H).fill(5, 4).u8(0xF0).u16(0x0055).fill(9, 4).u8(0x01).u16(0x0021).fill(10,
                                                                                                           4);
}

struct WalkCase {
  const char* name;
  const char* id;
  Payload payload;
  std::uint32_t count;
};

Payload Cut(Payload p, std::size_t n) {
  p.bytes.resize(p.bytes.size() - n);
  return p;
}

Payload WithByte(Payload p, std::size_t at, unsigned v) {
  p.bytes[at] = static_cast<char>(v);
  return p;
}

TEST(SatelliteMessagesTest, CorrectionFramesCountTheSatellitesTheirEntriesName) {
  const WalkCase cases[] = {
      {"rM hand-made", "rM", HandMadeRm(), 2},
      {"rM last sub-entry one byte past the data", "rM", Cut(HandMadeRm(), 1), 0},
      {"rM second code of class 1", "rM", WithByte(HandMadeRm(), 34, 4), 1},
      {"rM no entries", "rM", WithByte(HandMadeRm(), 11, 0), 0},
      {"rM header type 1, sub-entries of 10", "rM", WithByte(HandMadeRm(), 11, 0x22), 2},
      {"rM header type 2, sub-entries of 6", "rM", HandMadeRmShort(), 2},
      {"rM header type 2, one byte short", "rM", Cut(HandMadeRmShort(), 1), 0},
      {"rM header type 5, sub-entries of 6", "rM", WithByte(HandMadeRmShort(), 11, 0xA2), 2},
      {"rM header type 7, sub-entries of 6", "rM", WithByte(HandMadeRmShort(), 11, 0xE2), 2},
      {"rD f = 2", "rD", HandMadeRdF2(), 1},
      {"rD f = 2, one byte short", "rD", Cut(HandMadeRdF2(), 1), 0},
      {"rD f = 0, first entry from X", "rD", HandMadeRdF0(), 2},
      {"rD f = 1, first entry from X", "rD", WithByte(HandMadeRdF0(), 11, 1u << 3), 2},
      {"rD f = 3 stops", "rD", WithByte(HandMadeRdF2(), 11, 3u << 3), 0},
      {"rD least length", "rD", Payload().fill(16, 0xFF), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = CreateKVLMessage(c.id[1] == 'D' ? 98 : 99);
    const Frame frame = Build(c.id, K::CS_CRC16, c.payload);
    Decode(*m, frame);
    ASSERT_TRUE(m->isValid());
    const auto* rd = dynamic_cast<const CKVLMessage_rD*>(m.get());
    const auto* rm = dynamic_cast<const CKVLMessage_rM*>(m.get());
    EXPECT_EQ(rd != nullptr ? rd->getSatelliteCount() : rm->getSatelliteCount(), c.count);
    EXPECT_EQ(dynamic_cast<const CKVLFrameMessage&>(*m).getFrameCopy(), frame);
  }
}

TEST(SatelliteMessagesTest, CorrectionFrameWithABadCrcIsInvalidAndKeepsTheLastCount) {
  CKVLMessageBuffer stream;
  const Frame good = Build("rM", K::CS_CRC16, HandMadeRm());
  Frame bad = good;
  bad[20] ^= 0x01;
  testsupport::TraceCapture trace;
  for (const Frame& f : {good, bad}) ASSERT_TRUE(stream.AppendData(f.data(), static_cast<int>(f.size())));
  bool needMore = false;
  auto* m = dynamic_cast<CKVLMessage_rM*>(stream.ParseNextMessage(needMore));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->getSatelliteCount(), 2u);
  EXPECT_EQ(stream.ParseNextMessage(needMore), nullptr);
  EXPECT_FALSE(m->isValid());
  EXPECT_EQ(m->getSatelliteCount(), 2u);  // a failed check keeps the last count
  EXPECT_TRUE(trace.contains("CheckHexSum is false Message ID: 99"));
  Decode(*m, Build("rM", K::CS_CRC16, Payload().fill(15, 0)));
  EXPECT_FALSE(m->isValid());
}

// ---- "XS" ----

// h = 6: entries from offset 7, stride 4; systems 1, 4 and 32.
Payload EpochData(unsigned mask) {
  return Payload()
      .run({6, 0x81, mask, 4, 0x84, 0xEE, 0xEE})
      .run({1, 2, 3, 0})
      .run({4, 5, 6, 0})
      .run({7, 8, 9});
}

TEST(SatelliteMessagesTest, XsFillsTheTableForEachSystemOfItsMask) {
  auto m = Make<CKVLMessage_XS>(23);
  const Frame frame = Build("XS", K::CS_BINARY, EpochData(1 | 4 | 32 | 128));
  testsupport::TraceCapture trace;
  for (const Frame& f : {frame, Altered(frame)}) {
    Decode(*m, f);
    ASSERT_TRUE(m->isValid());
    EXPECT_EQ(m->getValue0(), 6);
    EXPECT_EQ(m->getValue1(), 0x81);
    EXPECT_EQ(m->getSystemMask(), 1 | 4 | 32 | 128);
    EXPECT_EQ(m->getStride(), 4);
    EXPECT_EQ(m->getValue4(), 0x84);
    EXPECT_EQ(m->getSystems().at(1), (SatelliteSystemTable::Entry{1, 2, 3}));
    EXPECT_EQ(m->getSystems().at(2), (SatelliteSystemTable::Entry{}));
    EXPECT_EQ(m->getSystems().at(4), (SatelliteSystemTable::Entry{4, 5, 6}));
    EXPECT_EQ(m->getSystems().at(32), (SatelliteSystemTable::Entry{7, 8, 9}));
  }
  EXPECT_TRUE(trace.contains("Incorrect checksum on epoch data! 19"));

  // A fourth system's entry would lie past the body.
  Decode(*m, Build("XS", K::CS_BINARY, EpochData(1 | 2 | 4 | 32)));
  EXPECT_FALSE(m->isValid());
  EXPECT_EQ(m->getSystems(), SatelliteSystemTable{});
  EXPECT_EQ(m->getSystemMask(), 1 | 4 | 32 | 128);
}

}  // namespace
