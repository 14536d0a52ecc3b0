/*
 * Checks the messages with ids 11 to 17, 64 and 65: which class the factory gives them, where each
 * field sits in the body, and what a failed frame leaves behind. A Body of fixed size is filled by
 * offset, framed with a checksum and decoded by a message from CreateKVLMessage. Decoded blocks
 * are also compared with those of a fresh ReceiverData, gaps between fields included. Other tests
 * cover the status texts and their dump, the laser flags and trace lines, and frames passed
 * through CKVLMessageBuffer. Trace checks rely on a TraceCapture that exists before the call it
 * watches.
 */
#include "receiver/machine_messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "device/receiver_data.h"
#include "platform/trace.h"
#include "receiver/message_stream.h"
#include "support/trace_capture.h"

namespace {

using K = CKVLMessage;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A body (without its checksum byte) with values put at body offsets,
// little-endian whatever the host.
class Body {
 public:
  // Bytes that no put reaches stay zero, so a test sets just the fields it is about.
  explicit Body(std::size_t size) : bytes_(size, '\0') {}

  // The type of the value decides how many bytes are written, so callers name it where a literal
  // would be an int: put<std::uint8_t>(4, 1) writes one byte, put(4, 1) would write four and
  // overrun the neighbours. A double takes eight bytes and a float four.
  template <typename T>
  Body& put(std::size_t offset, T value) {
    using U = std::conditional_t<
        sizeof(T) == 8, std::uint64_t,
        std::conditional_t<sizeof(T) == 4, std::uint32_t,
                           std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
    // Taking the bits as an unsigned integer lets floating-point values be split by shifting. The
    // at() below throws when a value would run past the body, so a wrong offset cannot lengthen
    // it.
    const U bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bytes_.at(offset + i) = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return *this;
  }
  // Every 32-bit word from first to last (step 4) holds 1000 plus its offset.
  Body& words(std::size_t first, std::size_t last) {
    // The last offset is included: words(28, 100) also fills bytes 100 to 103. The value tells its
    // offset, so a field that reads 1052 came from 52.
    for (std::size_t o = first; o <= last; o += 4) put(o, static_cast<std::uint32_t>(1000 + o));
    return *this;
  }
  std::vector<unsigned char> frame(std::string_view id) const {
    return BuildKVLFrame(id, K::CS_BINARY, bytes_);
  }

 private:
  std::string bytes_;
};

// Decodes from a heap block of exactly the frame's size, so that a read past
// it is caught.
void Decode(CKVLMessage& m, const std::vector<unsigned char>& frame) {
  auto exact = std::make_unique<unsigned char[]>(frame.size());
  std::copy(frame.begin(), frame.end(), exact.get());
  m.decodeFrame(exact.get(), frame.size());
}

// The factory's pointer gives up the message only once the cast has worked. For a wrong class it
// keeps it and frees it on return, and the caller gets null.
template <typename M>
std::unique_ptr<M> Make(std::int32_t id) {
  auto made = CreateKVLMessage(id);
  auto* typed = dynamic_cast<M*>(made.get());
  if (typed == nullptr) return nullptr;
  made.release();
  return std::unique_ptr<M>(typed);
}

TEST(MachineMessagesTest, FactoryGivesEachIdItsClassAndLeavesOtherIds) {
  // Several ids share a class, so the test also compares id(), which has to tell 11, 16 and 17
  // apart.
  const struct {
    std::int32_t id;
    bool (*isOwn)(CKVLMessage*);
  } rows[] = {
      {11, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_ME*>(m) != nullptr; }},
      {16, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_ME*>(m) != nullptr; }},
      {17, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_ME*>(m) != nullptr; }},
      {12, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_DN*>(m) != nullptr; }},
      {13, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_DN*>(m) != nullptr; }},
      {14, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_RR*>(m) != nullptr; }},
      {15, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_MW*>(m) != nullptr; }},
      {64, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_ND*>(m) != nullptr; }},
      {65, [](CKVLMessage* m) { return dynamic_cast<CKVLMessage_NB*>(m) != nullptr; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto m = CreateKVLMessage(row.id);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(row.isOwn(m.get()));
    EXPECT_EQ(m->id(), row.id);
    EXPECT_FALSE(m->isValid());
  }
  // The neighbours of the group go to other classes.
  for (std::int32_t id : {10, 18, 63, 66}) {
    auto m = CreateKVLMessage(id);
    ASSERT_NE(m, nullptr) << id;
    for (const auto& row : rows) EXPECT_FALSE(row.isOwn(m.get())) << id << " as " << row.id;
  }

  // A fresh MW holds its three bytes at 1; a fresh ME has received nothing.
  const auto freshMw = Make<CKVLMessage_MW>(15);
  const MachineMWBlock& mw = freshMw->getBlock();
  EXPECT_EQ(mw.value4 + mw.value5 + mw.value6, 3);
  // No frame has been decoded yet. The offsets test below expects 1 here after a good frame.
  EXPECT_EQ(Make<CKVLMessage_ME>(11)->getBlock().received, 0u);
}

// The least length counts the checksum byte, which Body does not hold, so the shortest good body
// has minLength - 1 bytes: 172 for a minimum of 173.
struct CheckRow {
  const char* id;
  std::int32_t numericId;
  std::size_t minLength;
};

// A frame of the least length passes; one byte shorter, or with its checksum
// altered, fails with its log line and keeps the fields of the last frame.
TEST(MachineMessagesTest, EachIdChecksItsChecksumAndLeastLength) {
  const CheckRow rows[] = {
      {"ME", 11, 173}, {"M1", 16, 173}, {"M2", 17, 173}, {"DN", 12, 56}, {"Dn", 13, 56},
      {"RR", 14, 11},  {"MW", 15, 17},  {"ND", 64, 50},  {"NB", 65, 19},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    auto m = CreateKVLMessage(row.numericId);
    const std::string prefix = "CKVLMessage::getCheckedLength ";
    const std::string suffix = " Message ID: " + std::to_string(row.numericId);
    testsupport::TraceCapture trace;

    // Marks offset 0. The two failing frames that follow carry zero there, so finding 0x5A at the
    // end proves that neither of them was stored.
    auto marked = Body(row.minLength - 1).put<std::uint8_t>(0, 0x5A).frame(row.id);
    Decode(*m, marked);
    EXPECT_TRUE(m->isValid());
    EXPECT_EQ(m->getBodyLength(), static_cast<int>(row.minLength));

    Decode(*m, Body(row.minLength - 2).frame(row.id));
    EXPECT_FALSE(m->isValid());
    EXPECT_TRUE(trace.contains(prefix + "wrong data length" + suffix));

    auto altered = Body(row.minLength - 1).frame(row.id);
    // Flips one bit of the trailing checksum. The length is right this time, so the log line must
    // name the checksum.
    altered.back() ^= 0x04;
    Decode(*m, altered);
    EXPECT_FALSE(m->isValid());
    EXPECT_TRUE(trace.contains(prefix + "CheckSum is false" + suffix));

    // The byte at offset 0 still holds the marked frame's value.
    std::uint32_t first = 0;
    // The casts try each class in turn and one of them matches. In the 32-bit fields the marked
    // byte is the lowest, so the whole field reads 0x5A.
    if (auto* me = dynamic_cast<CKVLMessage_ME*>(m.get())) first = me->getBlock().head.rttime;
    if (auto* dn = dynamic_cast<CKVLMessage_DN*>(m.get())) first = dn->getBlock().head.rttime;
    if (auto* rr = dynamic_cast<CKVLMessage_RR*>(m.get())) first = rr->getBlock().values0[0];
    if (auto* mw = dynamic_cast<CKVLMessage_MW*>(m.get())) first = mw->getBlock().value0;
    // Offset 0 is the lowest byte of a double here, so its bits are masked down to that byte.
    if (auto* nd = dynamic_cast<CKVLMessage_ND*>(m.get()))
      first = std::bit_cast<std::uint64_t>(nd->getRecord().lat) & 0xFF;
    if (auto* nb = dynamic_cast<CKVLMessage_NB*>(m.get())) first = nb->getBlock().value0;
    EXPECT_EQ(first, 0x5Au);
  }
}

TEST(MachineMessagesTest, MachineStatusFieldsComeFromTheirOffsets) {
  // The two runs of words leave a gap at 104 to 111 for the eight status bytes, each with a value
  // of its own so that two swapped statuses show. The doubles start at 4, 12 and 20, offsets that
  // are not multiples of eight.
  Body body(172);
  body.put<std::uint32_t>(0, 4242)
      .put(4, 1.5)
      .put(12, -2.25)
      .put(20, 6.5e6)
      .words(28, 100)
      .words(112, 168)
      .put<std::uint8_t>(104, 9)
      .put<std::uint8_t>(105, 3)
      .put<std::uint8_t>(106, 11)
      .put<std::uint8_t>(107, 12)
      .put<std::uint8_t>(108, 13)
      .put<std::uint8_t>(109, 14)
      .put<std::uint8_t>(110, 15)
      .put<std::uint8_t>(111, 0x47);
  for (std::int32_t id : {11, 16, 17}) {
    SCOPED_TRACE(id);
    auto m = Make<CKVLMessage_ME>(id);
    ASSERT_NE(m, nullptr);
    // The frame needs the two-letter text for the number, and the message table supplies it, so
    // one body serves the three ids.
    Decode(*m, body.frame(KVLMessageRowOf(id)->idText));
    ASSERT_TRUE(m->isValid());
    const MachineStatusBlock& b = m->getBlock();
    EXPECT_EQ(m->getRttime(), 4242u);
    EXPECT_EQ(b.head.values4[0], 1.5);
    EXPECT_EQ(b.head.values4[1], -2.25);
    EXPECT_EQ(b.head.values4[2], 6.5e6);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(b.head.values28[i], 1028 + 4 * i);
    EXPECT_EQ(b.head.value48, 1048u);
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(b.values52[i], 1052 + 4 * i);
    EXPECT_EQ(b.value96, 1096u);
    EXPECT_EQ(b.value100, 1100u);
    EXPECT_EQ(b.value104, 9);
    EXPECT_EQ(b.gnssStatus, 3);
    EXPECT_EQ(b.bodyImuStatus, 11);
    EXPECT_EQ(b.boomImuStatus, 12);
    EXPECT_EQ(b.stickImuStatus, 13);
    EXPECT_EQ(b.bucketImuStatus, 14);
    EXPECT_EQ(b.kfStatus, 15);
    EXPECT_EQ(b.controllerStatus, 0x47);
    for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(b.values112[i], 1112 + 4 * i);
    EXPECT_EQ(b.value164, 1164u);
    EXPECT_EQ(b.value168, 1168u);
    EXPECT_EQ(b.received, 1u);
  }
}

struct StatusTextRow {
  int index;  // also picks the status byte: offset 105 + index
  std::uint8_t value;
  const wchar_t* text;
};

// Built in storage full of a pattern, so that a byte the block did not set
// shows.
template <typename M>
struct InPattern {
  // The fill has to come before the construction. A byte of the object that its constructor leaves
  // alone then still reads 0xA5, where ordinary fresh memory might happen to hold zero and hide
  // it.
  template <typename... Args>
  explicit InPattern(Args... args) {
    std::memset(storage, 0xA5, sizeof storage);
    message = new (storage) M(args...);
  }
  // The object was built in place in storage that belongs to this struct, so its destructor is
  // called by hand and nothing is deleted.
  ~InPattern() { message->~M(); }
  // message points into this object's own storage, so a copy would refer to the storage of the
  // object it was copied from.
  InPattern(const InPattern&) = delete;
  InPattern& operator=(const InPattern&) = delete;

  alignas(M) unsigned char storage[sizeof(M)];
  M* message;
};

// Takes the object as raw bytes, so padding between and after the fields is compared too, which a
// comparison field by field would skip.
template <typename Block>
std::vector<std::uint8_t> BytesOf(const Block& block) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&block);
  return {p, p + sizeof(Block)};
}

// The block a copy of `block` made in patterned storage holds.
template <typename Block>
std::vector<std::uint8_t> CopiedInPattern(const Block& block) {
  alignas(Block) unsigned char storage[sizeof(Block)];
  // A copy that moves the fields one at a time could leave padding untouched, and that byte would
  // then read 0x5A.
  std::memset(storage, 0x5A, sizeof storage);
  const Block* copy = new (storage) Block(block);
  return BytesOf(*copy);
}

// sizeof gives the number of content bytes only because the record's arrays hold their elements
// inside the object.
template <typename Array>
std::vector<std::uint8_t> RecordBytes(const Array& field) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(field.data());
  return {p, p + sizeof(field)};
}

// The offsets at which two blocks differ, so that a failure names them.
std::vector<std::size_t> Differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<std::size_t> out;
  // Blocks of different size cannot be compared by offset. The two sizes are returned instead, so
  // the result is not empty and the check fails with them in its message.
  if (a.size() != b.size()) return {a.size(), b.size()};
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// Decoded from the values a fresh record holds, each block is the record's
// fresh block byte for byte, its last word and its gaps included, and so is
// a copy of it.
TEST(MachineMessagesTest, DecodedBlocksAreTheRecordsFreshBlocksByteForByte) {
  // Supplies the expected bytes. The all-zero bodies below match its status and head blocks, and
  // as decoding sets received to 1, the record's fresh block has to hold 1 there as well.
  const ReceiverData fresh;
  for (std::int32_t id : {11, 16, 17}) {
    SCOPED_TRACE(id);
    InPattern<CKVLMessage_ME> me(id);
    Decode(*me.message, Body(172).frame(KVLMessageRowOf(id)->idText));
    ASSERT_TRUE(me.message->isValid());
    EXPECT_EQ(Differences(BytesOf(me.message->getBlock()), RecordBytes(fresh.meBlock)),
              std::vector<std::size_t>{});
    EXPECT_EQ(Differences(CopiedInPattern(me.message->getBlock()), RecordBytes(fresh.meBlock)),
              std::vector<std::size_t>{});
  }
  for (std::int32_t id : {12, 13}) {
    SCOPED_TRACE(id);
    InPattern<CKVLMessage_DN> dn(id);
    Decode(*dn.message, Body(55).frame(KVLMessageRowOf(id)->idText));
    ASSERT_TRUE(dn.message->isValid());
    EXPECT_EQ(Differences(BytesOf(dn.message->getBlock()), RecordBytes(fresh.dnBlock)),
              std::vector<std::size_t>{});
    EXPECT_EQ(Differences(CopiedInPattern(dn.message->getBlock()), RecordBytes(fresh.dnBlock)),
              std::vector<std::size_t>{});
  }
  InPattern<CKVLMessage_MW> mw;
  Body mwBody(16);
  // The record starts with 1 in bytes 4, 5 and 6, so the body must send the same. Byte 7 is a gap:
  // the 0xEE sent there must not reach the block.
  mwBody.put<std::uint8_t>(4, 1).put<std::uint8_t>(5, 1).put<std::uint8_t>(6, 1).put<std::uint8_t>(7, 0xEE);
  Decode(*mw.message, mwBody.frame("MW"));
  ASSERT_TRUE(mw.message->isValid());
  EXPECT_EQ(Differences(BytesOf(mw.message->getBlock()), RecordBytes(fresh.mwWords)),
            std::vector<std::size_t>{});
  EXPECT_EQ(Differences(CopiedInPattern(mw.message->getBlock()), RecordBytes(fresh.mwWords)),
            std::vector<std::size_t>{});
}

TEST(MachineMessagesTest, StatusTextsNameEachStatus) {
  // Index 0 combines bits 1 and 2 and joins their texts with a comma, and bit 4 adds nothing.
  // Indexes 1 to 5 show any nonzero value as a number. Index 6 joins with semicolons: bits 1 and 2
  // give the first two texts, 4 and 64 the other two, and the row for 0xFF shows that the
  // remaining bits add no text.
  const StatusTextRow rows[] = {
      {0, 0, L"OK"},
      {0, 1, L"No position"},
      {0, 2, L"No attitude"},
      {0, 3, L"No position,No attitude"},
      {0, 4, L"OK"},
      {1, 0, L"OK"},
      {1, 7, L"error (7)"},
      {2, 200, L"error (200)"},
      {3, 1, L"error (1)"},
      {4, 9, L"error (9)"},
      {5, 2, L"error (2)"},
      {6, 0, L"OK"},
      {6, 128, L"OK"},
      {6, 3, L"Bad KF, IMU, or GNSS status;Out of working window"},
      {6, 4 | 64 | 128, L"Out of design area;A/M switch Invalid"},
      {6, 0xFF, L"Bad KF, IMU, or GNSS status;Out of working window;Out of design area;A/M switch Invalid"},
  };
  auto m = Make<CKVLMessage_ME>(11);
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.index) + " value " + std::to_string(row.value));
    // The seven statuses lie side by side from 105 to 111, so index 6 selects the controller byte
    // at 111. The value is a uint8_t, so one byte is written and the neighbours stay zero.
    Decode(*m, Body(172).put(static_cast<std::size_t>(105 + row.index), row.value).frame("ME"));
    ASSERT_TRUE(m->isValid());
    EXPECT_EQ(m->statusText(row.index).str(), row.text);
    // The other statuses stay OK: each index reads its own byte.
    for (int other = 0; other <= 6; ++other)
      if (other != row.index) {
        EXPECT_EQ(m->statusText(other).str(), L"OK") << other;
      }
  }
  // 0 to 6 are the known indexes, and the values just outside on both sides must give a text
  // instead of reading past the statuses.
  EXPECT_EQ(m->statusText(7).str(), L"Unknown");
  EXPECT_EQ(m->statusText(-1).str(), L"Unknown");
  // One byte short, so the message becomes invalid, and a status must no longer be reported from
  // the block that the last good frame filled.
  Decode(*m, Body(171).frame("ME"));
  EXPECT_EQ(m->statusText(0).str(), L"Unknown");
}

// Offset 0 can stand for no status because rttime lives there, and that has a field of its own in
// the row.
struct DumpRow {
  const char* name;
  std::uint32_t rttime;
  std::size_t statusOffset;  // 0 for none
  std::uint8_t status;
  std::uint8_t controller;
  bool dumped;
};

TEST(MachineMessagesTest, StatusDumpIsLeftOutForANormalRunningState) {
  // The dump is skipped when rttime is nonzero, the other statuses are zero and the controller
  // reads 0 or 128. Each later row breaks one of these conditions: 129, for instance, has bit 1
  // set besides 128.
  const DumpRow rows[] = {
      {"running, controller 128", 5, 0, 0, 128, false},
      {"running, controller 0", 5, 0, 0, 0, false},
      {"no rttime", 0, 0, 0, 128, true},
      {"gnss status", 5, 105, 1, 128, true},
      {"kf status", 5, 110, 2, 0, true},
      {"bucket imu status", 5, 109, 4, 128, true},
      {"controller 129", 5, 0, 0, 129, true},
      {"controller 3", 5, 0, 0, 3, true},
  };
  auto m = Make<CKVLMessage_ME>(11);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Body body(172);
    body.put(0, row.rttime).put<std::uint8_t>(111, row.controller);
    if (row.statusOffset != 0) body.put(row.statusOffset, row.status);
    Decode(*m, body.frame("ME"));
    ASSERT_TRUE(m->isValid());
    // Made after the decode and anew for each row, so the count covers this one call.
    testsupport::TraceCapture trace;
    m->logStatuses();
    EXPECT_EQ(trace.count("ME statuses:"), row.dumped ? 1 : 0);
  }

  testsupport::TraceCapture trace;
  // rttime is left at zero, which alone is enough for a dump. The whole dump is a single trace
  // entry with line breaks inside it, hence the count of one.
  Decode(*m,
         Body(172).put<std::uint8_t>(105, 2).put<std::uint8_t>(107, 5).put<std::uint8_t>(111, 3).frame("ME"));
  m->logStatuses();
  ASSERT_EQ(trace.lines().size(), 1u);
  EXPECT_EQ(trace.lines()[0],
            "\nME statuses:\n\trttime: 0\n\tgnss_status: No attitude\n\tbody_imu_status_: OK\n"
            "\tboom_imu_status_: error (5)\n\tstick_imu_status_: OK\n\tbucket_imu_status_: OK\n"
            "\tkf_status_: OK\n\tcontroller_status_: Bad KF, IMU, or GNSS status;Out of working window\n");

  // An invalid message dumps nothing, whatever it held before.
  Decode(*m, Body(100).frame("ME"));
  // The failed decode writes a log line of its own, which has to go before the check that
  // logStatuses adds none.
  trace.clear();
  m->logStatuses();
  EXPECT_TRUE(trace.lines().empty());
}

TEST(MachineMessagesTest, HeadAndSmallMachineMessagesComeFromTheirOffsets) {
  Body dnBody(55);
  // The head has the same layout as in the status message: rttime, three doubles from 4, then
  // words from 28 to 48. Two single bytes follow at 52 and 53, and the 0xEE at 54 must not turn up
  // in either.
  dnBody.put<std::uint32_t>(0, 77).put(4, 0.5).put(12, 1.25).put(20, -3.0).words(28, 48);
  dnBody.put<std::uint8_t>(52, 0xA1).put<std::uint8_t>(53, 0xB2).put<std::uint8_t>(54, 0xEE);
  for (const char* id : {"DN", "Dn"}) {
    SCOPED_TRACE(id);
    // Comparing through string_view looks at the characters. Two const char pointers would be
    // compared by address.
    auto m = Make<CKVLMessage_DN>(std::string_view(id) == "DN" ? 12 : 13);
    Decode(*m, dnBody.frame(id));
    ASSERT_TRUE(m->isValid());
    const MachineHeadBlock& b = m->getBlock();
    EXPECT_EQ(b.head.rttime, 77u);
    EXPECT_EQ(b.head.values4[0], 0.5);
    EXPECT_EQ(b.head.values4[1], 1.25);
    EXPECT_EQ(b.head.values4[2], -3.0);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(b.head.values28[i], 1028 + 4 * i);
    EXPECT_EQ(b.head.value48, 1048u);
    EXPECT_EQ(b.value52, 0xA1);
    EXPECT_EQ(b.value53, 0xB2);
  }

  auto rr = Make<CKVLMessage_RR>(14);
  Body rrBody(10);
  // Six single bytes, 0x10 to 0x15, followed by two 16-bit values at 6 and 8.
  for (std::size_t i = 0; i < 6; ++i) rrBody.put(i, static_cast<std::uint8_t>(0x10 + i));
  Decode(*rr, rrBody.put<std::uint16_t>(6, 0xBEEF).put<std::uint16_t>(8, 0x1234).frame("RR"));
  ASSERT_TRUE(rr->isValid());
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rr->getBlock().values0[i], 0x10 + i) << i;
  EXPECT_EQ(rr->getBlock().value6, 0xBEEF);
  EXPECT_EQ(rr->getBlock().value8, 0x1234);

  // Offset 7 of "MW" is padding: a byte there reaches no field.
  auto mw = Make<CKVLMessage_MW>(15);
  // The top bit is set in the words at 0 and 12, which a signed field would show as negative
  // numbers.
  Decode(*mw, Body(16)
                  .put<std::uint32_t>(0, 0xDEADBEEF)
                  .put<std::uint8_t>(4, 0)
                  .put<std::uint8_t>(5, 2)
                  .put<std::uint8_t>(6, 3)
                  .put<std::uint8_t>(7, 0xFF)
                  .put<std::uint32_t>(8, 88)
                  .put<std::uint32_t>(12, 0x80000001)
                  .frame("MW"));
  ASSERT_TRUE(mw->isValid());
  EXPECT_EQ(mw->getBlock().value0, 0xDEADBEEFu);
  EXPECT_EQ(mw->getBlock().value4, 0);
  EXPECT_EQ(mw->getBlock().value5, 2);
  EXPECT_EQ(mw->getBlock().value6, 3);
  EXPECT_EQ(mw->getBlock().value8, 88u);
  EXPECT_EQ(mw->getBlock().value12, 0x80000001u);

  // "NB" puts a 32-bit value at the odd offset 1.
  auto nb = Make<CKVLMessage_NB>(65);
  // The fields follow each other without gaps, so the 16-bit values fall on 7, 9, 11 and 13. A
  // struct with natural alignment laid over the body would miss them. The four different bytes of
  // 0x01020304 show the byte order.
  Decode(*nb, Body(18)
                  .put<std::uint8_t>(0, 1)
                  .put<std::uint32_t>(1, 0x01020304)
                  .put<std::uint8_t>(5, 5)
                  .put<std::uint8_t>(6, 6)
                  .put<std::uint16_t>(7, 0x0707)
                  .put<std::uint16_t>(9, 0x0909)
                  .put<std::uint16_t>(11, 0x1111)
                  .put<std::uint16_t>(13, 0x1313)
                  .put<std::uint8_t>(15, 15)
                  .put<std::uint8_t>(16, 16)
                  .put<std::uint8_t>(17, 17)
                  .frame("NB"));
  ASSERT_TRUE(nb->isValid());
  const LaserHeightNBBlock& b = nb->getBlock();
  EXPECT_EQ(b.value0, 1);
  EXPECT_EQ(b.value1, 0x01020304u);
  EXPECT_EQ(b.value5, 5);
  EXPECT_EQ(b.value6, 6);
  EXPECT_EQ(b.values7[0], 0x0707);
  EXPECT_EQ(b.values7[1], 0x0909);
  EXPECT_EQ(b.values7[2], 0x1111);
  EXPECT_EQ(b.values7[3], 0x1313);
  EXPECT_EQ(b.value15, 15);
  EXPECT_EQ(b.value16, 16);
  EXPECT_EQ(b.value17, 17);
}

// The defaults describe a record with everything present but the transmitter height, so a row
// states just what it changes. Some inputs are written as brace lists, which makes the order of
// the members matter.
struct LaserInput {
  double lat = 0.7;
  double lon = 0.2;
  double gpsHt = 412.5;
  double trHt = 0.0;
  float sigma = 0.02F;
  std::uint8_t error = 0;
  double vAngle = 0.001;
  std::uint8_t chan = 3;
};

// Each put takes its width from the member's type: sigma is a float and fills 32 to 35, so the
// single bytes begin at 36. The three constants for soln and the two batteries are checked by the
// field and trace tests.
std::vector<unsigned char> LaserFrame(const LaserInput& in) {
  return Body(49)
      .put(0, in.lat)
      .put(8, in.lon)
      .put(16, in.gpsHt)
      .put(24, in.trHt)
      .put(32, in.sigma)
      .put<std::uint8_t>(36, 4)
      .put<std::uint8_t>(37, 80)
      .put<std::uint8_t>(38, 90)
      .put(39, in.error)
      .put(40, in.vAngle)
      .put(48, in.chan)
      .frame("ND");
}

// The set flags, in the receiver model's order, as short names.
std::string FlagNames(const LaserHeightFlags& f) {
  // Each name ends with a space, so the expected strings do too, and a message without any flag
  // gives an empty string.
  std::string s;
  const std::pair<bool, const char*> named[] = {
      {f.transmitterHeight, "trHt "},
      {f.verticalAngle, "vAngle "},
      {f.channel, "chan "},
      {f.position, "pos "},
      {f.sigma, "sigma "},
      {f.usable, "usable "},
      {f.heightDifferenceError, "heightDiff "},
      {f.distanceError, "distance "},
      {f.cornerError, "corner "},
      {f.otherError, "other "},
  };
  for (const auto& [set, name] : named)
    if (set) s += name;
  return s;
}

struct LaserRow {
  const char* name;
  LaserInput in;
  const char* flags;
};

// Starts from the defaults and applies one change, which keeps a table row down to the field it is
// about.
LaserInput With(void (*change)(LaserInput&)) {
  LaserInput in;
  change(in);
  return in;
}

TEST(MachineMessagesTest, LaserHeightFlagsFollowTheRecord) {
  const char* all = "vAngle chan pos sigma usable ";
  // A record is usable in two ways: with a transmitter height, or with position, angle, channel
  // and sigma together. Position needs latitude, longitude and height, none of them zero or NaN.
  // Heights closer to zero than 1e-12 count as absent, so 9e-13 sets nothing while -1e-12 does. An
  // angle of zero still counts as present, and an error code adds its own flag without taking
  // usable away.
  const LaserRow rows[] = {
      {"no transmitter height, all else present", {}, all},
      {"transmitter height", With([](LaserInput& in) { in.trHt = 2.5; }),
       "trHt vAngle chan pos sigma usable "},
      {"transmitter height alone", With([](LaserInput& in) { in = {kNaN, 0.0, kNaN, 2.5, NAN, 0, kNaN, 0}; }),
       "trHt usable "},
      {"negative transmitter height", With([](LaserInput& in) { in.trHt = -0.75; }),
       "trHt vAngle chan pos sigma usable "},
      {"height inside the zero band", With([](LaserInput& in) { in.trHt = 9e-13; }), all},
      {"height on the zero band's edge", With([](LaserInput& in) { in.trHt = -1e-12; }),
       "trHt vAngle chan pos sigma usable "},
      {"height not a number", With([](LaserInput& in) { in.trHt = kNaN; }), all},
      {"latitude zero", With([](LaserInput& in) { in.lat = 1e-13; }), "vAngle chan sigma "},
      {"longitude not a number", With([](LaserInput& in) { in.lon = kNaN; }), "vAngle chan sigma "},
      {"height zero", With([](LaserInput& in) { in.gpsHt = 0.0; }), "vAngle chan sigma "},
      {"no channel", With([](LaserInput& in) { in.chan = 0; }), "vAngle pos sigma "},
      {"sigma not a number", With([](LaserInput& in) { in.sigma = NAN; }), "vAngle chan pos "},
      {"angle not a number", With([](LaserInput& in) { in.vAngle = kNaN; }), "chan pos sigma "},
      {"angle zero still counts", With([](LaserInput& in) { in.vAngle = 0.0; }), all},
      {"error 100", With([](LaserInput& in) { in.error = 100; }), "vAngle chan pos sigma usable heightDiff "},
      {"error 10", With([](LaserInput& in) { in.error = 10; }), "vAngle chan pos sigma usable distance "},
      {"error 13", With([](LaserInput& in) { in.error = 13; }), "vAngle chan pos sigma usable corner "},
      {"error 7", With([](LaserInput& in) { in.error = 7; }), "vAngle chan pos sigma usable other "},
      {"error 255", With([](LaserInput& in) { in.error = 255; }), "vAngle chan pos sigma usable other "},
  };
  // One message goes through the whole table, so a flag left over from the row before would make
  // the next one fail.
  auto m = Make<CKVLMessage_ND>(64);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Decode(*m, LaserFrame(row.in));
    ASSERT_TRUE(m->isValid());
    EXPECT_EQ(FlagNames(m->getFlags()), row.flags);
  }
}

TEST(MachineMessagesTest, LaserHeightFieldsAndAFailedFrameClearsOnlyTheFlags) {
  auto m = Make<CKVLMessage_ND>(64);
  LaserInput in;
  // Both values differ from the defaults sent in the second frame. If that frame were stored
  // despite its bad checksum, they would change to 0.
  in.trHt = 1.75;
  in.error = 13;
  Decode(*m, LaserFrame(in));
  ASSERT_TRUE(m->isValid());
  const LaserHeightRecord& r = m->getRecord();
  EXPECT_EQ(r.lat, 0.7);
  EXPECT_EQ(r.lon, 0.2);
  EXPECT_EQ(r.gpsHt, 412.5);
  EXPECT_EQ(r.trHt, 1.75);
  EXPECT_EQ(r.sigma, 0.02F);
  EXPECT_EQ(r.soln, 4);
  EXPECT_EQ(r.tranBat, 80);
  EXPECT_EQ(r.recBat, 90);
  EXPECT_EQ(r.error, 13);
  EXPECT_EQ(r.vAngle, 0.001);
  EXPECT_EQ(r.chan, 3);

  auto altered = LaserFrame(LaserInput{});
  altered.back() ^= 0x01;
  Decode(*m, altered);
  EXPECT_FALSE(m->isValid());
  // The flags belong to the latest frame and are gone after a failure, while the record keeps the
  // last good values. Code that acts on the record therefore has to look at validity or flags
  // first.
  EXPECT_EQ(FlagNames(m->getFlags()), "");
  EXPECT_EQ(m->getRecord().trHt, 1.75);
  EXPECT_EQ(m->getRecord().error, 13);
}

// Restores the trace switch it found.
class TraceSwitch {
 public:
  // The old state is read in the initialiser, before the body changes it, so the destructor can
  // put it back even when a test stops early.
  explicit TraceSwitch(bool on) : was_(qfutils::IsTraceEnabled()) { platform::SetTraceEnabled(on); }
  ~TraceSwitch() { platform::SetTraceEnabled(was_); }

 private:
  bool was_;
};

TEST(MachineMessagesTest, LaserHeightTraceFollowsTheSwitchAtConstruction) {
  LaserInput in{1.0, 0.5, 100.25, 0.0, 0.5F, 13, 0.125, 2};
  std::unique_ptr<CKVLMessage_ND> traced;
  std::unique_ptr<CKVLMessage_ND> quiet;
  {
    // The switch is on just while this message is built, and off while the next one is. Each scope
    // restores it at its end.
    TraceSwitch on(true);
    traced = Make<CKVLMessage_ND>(64);
  }
  {
    TraceSwitch off(false);
    quiet = Make<CKVLMessage_ND>(64);
  }
  // Tracing is on for both decodes, so the silence of the first message comes from the state it
  // saw when it was built.
  TraceSwitch on(true);
  testsupport::TraceCapture trace;
  Decode(*quiet, LaserFrame(in));
  EXPECT_TRUE(trace.lines().empty());

  Decode(*traced, LaserFrame(in));
  // Latitude and longitude are traced in degrees, 1.0 radian as 57.295780 and 0.5 as 28.647890.
  // The vertical angle is printed as it was sent. The name of the error code follows as a second
  // line.
  const std::vector<std::string> expected = {
      "ND:lat=57.295780,lon=28.647890,gpsHt=100.250000,trHt=0.000000,sigma=0.500000,soln=4,tranBat=80,"
      "recBat=90,error=13,vAngle=0.125000,chan=2",
      "EV_CORNER",
  };
  EXPECT_EQ(trace.lines(), expected);

  // 100, 10 and 0 have names of their own, as 13 has above, and 42 stands for the codes that share
  // the general one.
  const std::pair<std::uint8_t, const char*> texts[] = {
      {100, "EV_HEIGHTDIFF"}, {10, "EV_DISTANCE"}, {0, "EV_NOERROR"}, {42, "EV_OTHERERROR"}};
  for (const auto& [error, text] : texts) {
    in.error = error;
    // The capture keeps collecting, so without this the second line would still be the one from an
    // earlier code.
    trace.clear();
    Decode(*traced, LaserFrame(in));
    ASSERT_EQ(trace.lines().size(), 2u) << text;
    EXPECT_EQ(trace.lines()[1], text);
  }
}

TEST(MachineMessagesTest, StreamHandsOutMachineFramesThroughTheirClasses) {
  CKVLMessageBuffer stream;
  std::vector<unsigned char> bytes;
  // Frames of four classes in one buffer, the numbers 1, 2 and 3 in rttime telling which frame a
  // message came from. Each is ended by a carriage return and a line feed.
  for (const auto& frame :
       {Body(172).put<std::uint32_t>(0, 1).frame("ME"), Body(172).put<std::uint32_t>(0, 2).frame("M2"),
        LaserFrame(LaserInput{}), Body(55).put<std::uint32_t>(0, 3).frame("Dn")}) {
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
  }
  ASSERT_TRUE(stream.AppendData(bytes.data(), static_cast<int>(bytes.size())));
  bool needMore = false;

  auto* me = dynamic_cast<CKVLMessage_ME*>(stream.ParseNextMessage(needMore));
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->id(), 11);
  EXPECT_EQ(me->getRttime(), 1u);
  auto* m2 = dynamic_cast<CKVLMessage_ME*>(stream.ParseNextMessage(needMore));
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->id(), 17);
  EXPECT_EQ(m2->getRttime(), 2u);
  // Two ids of the same class must come from separate objects, or parsing the second frame would
  // overwrite the message still held for the first.
  EXPECT_NE(me, m2);
  auto* nd = dynamic_cast<CKVLMessage_ND*>(stream.ParseNextMessage(needMore));
  ASSERT_NE(nd, nullptr);
  EXPECT_TRUE(nd->getFlags().usable);
  auto* dn = dynamic_cast<CKVLMessage_DN*>(stream.ParseNextMessage(needMore));
  ASSERT_NE(dn, nullptr);
  EXPECT_EQ(dn->id(), 13);
  EXPECT_EQ(dn->getBlock().head.rttime, 3u);
  // With the four frames used up the parser returns null and does not repeat the last message.
  EXPECT_EQ(stream.ParseNextMessage(needMore), nullptr);
}

}  // namespace
