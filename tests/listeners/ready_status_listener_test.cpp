/*
 * Checks how a listener turns S2, S1, LB and PB messages into a status text and stored records.
 * Helpers lay out a message body byte by byte, wrap it in a frame, decode it and hand it to the
 * listener; the tests then read its state back and compare the events kept by a recording sink.
 * Flags and time come from S2 and the counters from S1, so the status text depends on both. The
 * last two tests exercise the PB record's own functions without a listener.
 */
#include "listeners/ready_status_listener.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/byte_writer.h"
#include "receiver/message_stream.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr std::uint32_t kContext = 2;

// "S2" and "S1" come unchecked; their fields are read from the raw frame.
std::unique_ptr<CKVLMessage> RawFrame(std::int32_t id, std::string_view text,
                                      const std::vector<std::uint8_t>& body) {
  const std::vector<unsigned char> frame = BuildKVLFrame(
      text, CKVLMessage::CS_NONE, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(id);
  message->decodeFrame(frame.data(), frame.size());
  EXPECT_TRUE(message->isValid()) << text;
  return message;
}

// Frame bytes 5 to 7 are the first three body bytes; byte 6 is the kind.
std::vector<std::uint8_t> S2Body(std::uint8_t kind, std::uint16_t flags, std::uint32_t time,
                                 std::string_view first = "", std::string_view second = "") {
  // Flags sit at body offsets 3 and 4, the time at 5 to 8 and the first text's length at 9; the
  // test that shortens bodies counts on these positions.
  std::vector<std::uint8_t> body;
  platform::ByteWriter(body)
      .u8(0xAA)
      .u8(kind)
      .u8(0xBB)
      .u16(flags)
      .u32(time)
      .u8(static_cast<std::uint8_t>(first.size()))
      .text(first)
      .u8(static_cast<std::uint8_t>(second.size()))
      .text(second);
  return body;
}

std::vector<std::uint8_t> S1Body(std::uint8_t kind, std::uint16_t counter) {
  std::vector<std::uint8_t> body;
  platform::ByteWriter(body).u8(0).u8(kind).u8(0).u32(77).u16(1).u16(2).u16(counter).u8(9);
  return body;
}

class ReadyStatusTest : public ::testing::Test {
 protected:
  void S2(const std::vector<std::uint8_t>& body) {
    EXPECT_TRUE(listener->handle(RawFrame(message_ids::kS2, "S2", body).get()));
  }
  void S1(std::uint8_t kind, std::uint16_t counter) {
    EXPECT_TRUE(listener->handle(RawFrame(message_ids::kS1, "S1", S1Body(kind, counter)).get()));
  }
  std::wstring Text() {
    // The buffer starts non-empty so that a text appended to it, instead of replacing it, fails
    // the comparison.
    std::wstring out = L"stale";
    return listener->getStatusText(out);
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReadyStatusListener> listener{CreateReadyStatusListener(sink, kContext)};
};

struct TextRow {
  const char* name;
  std::uint16_t flags;
  std::uint32_t time;
  std::uint16_t firstCounter;
  std::uint16_t counter;
  const wchar_t* text;
};

TEST_F(ReadyStatusTest, StatusTextFollowsTheFlagsAndTheCounts) {
  // Any of the bits 0x0001, 0x0002 and 0x0004 gives a READY or NOT READY text, and none of them
  // gives N/A; bit 0x8000 shows the time as seconds rather than as a date counted from 2000. READY
  // needs more than 10 counts since the first counter, taken modulo 65536: from 65530 to 5 is 11,
  // hence READY, while from 65530 to 2 is 8.
  const TextRow rows[] = {
      {"no state bit", 0x8000, 12, 100, 200, L" N/A"},
      {"a duration, 5 counts", 0x8001, 12, 100, 105, L"NOT READY :  12 seconds"},
      {"10 counts", 0x8002, 0, 100, 110, L"NOT READY :  0 seconds"},
      {"11 counts", 0x8004, 3600, 100, 111, L"READY :  3600 seconds"},
      {"a time after 2000", 0x0001, 86400 * 366 + 3661, 1, 20, L"READY :  2001-01-01 01:01:01"},
      {"the start of 2000", 0x0001, 0, 1, 1, L"NOT READY :  2000-01-01 00:00:00"},
      {"a leap day", 0x0003, 86400 * 59, 1, 1, L"NOT READY :  2000-02-29 00:00:00"},
      {"the largest time", 0x0001, 0xFFFFFFFFu, 1, 1, L"NOT READY :  2136-02-07 06:28:15"},
      {"a counter that wrapped", 0x8001, 1, 65530, 5, L"READY :  1 seconds"},
      {"a counter that wrapped recently", 0x8001, 1, 65530, 2, L"NOT READY :  1 seconds"},
  };
  for (const TextRow& row : rows) {
    // A new listener for each row, because the first counter is remembered and would otherwise
    // come from the row before.
    listener.reset(CreateReadyStatusListener(sink, kContext));
    S1(1, row.firstCounter);
    S1(2, row.counter);
    S2(S2Body(3, row.flags, row.time));
    EXPECT_EQ(Text(), row.text) << row.name;
  }
}

// Kinds 0 and 4 of S2 and kind 0 of S1 leave the state alone. Read as fields, the zero flags would
// give N/A, and the counter 100 would be 60 counts past 40 and give READY.
TEST_F(ReadyStatusTest, NothingIsReadWhenTheKindCarriesNoFields) {
  S2(S2Body(1, 0x0001, 5));
  S1(1, 40);
  S2(S2Body(0, 0x0000, 9));
  S2(S2Body(4, 0x0000, 9));
  S1(0, 100);
  EXPECT_EQ(Text(), L"NOT READY :  2000-01-01 00:00:05");
  // Every message posts, whatever it carried.
  EXPECT_EQ(sink->take(), Events(5, Posted(AppMessage(5029), kContext, 0)));
}

// A zero counter does not become the starting point. With 50 as the first, 55 is 5 counts on and
// 61 is 11; starting from 0, 55 would already read READY.
TEST_F(ReadyStatusTest, TheFirstCounterIsTheFirstNonZeroOne) {
  S2(S2Body(1, 0x8001, 0));
  S1(1, 0);
  S1(1, 50);
  S1(1, 55);
  EXPECT_EQ(Text(), L"NOT READY :  0 seconds");
  S1(1, 61);
  EXPECT_EQ(Text(), L"READY :  0 seconds");
}

TEST_F(ReadyStatusTest, AShortS2KeepsWhatItHoldsWhole) {
  S2(S2Body(1, 0x8001, 30, "first", "second"));
  EXPECT_EQ(Text(), L"NOT READY :  30 seconds");
  // Flags whole, the time cut short: the flags change, the time stays.
  std::vector<std::uint8_t> cut = S2Body(1, 0x8003, 99);
  // Seven bytes hold the flags and only two of the time's four bytes, so the 30 seconds stay.
  cut.resize(7);
  S2(cut);
  EXPECT_EQ(Text(), L"NOT READY :  30 seconds");
  cut = S2Body(1, 0x0000, 99);
  cut.resize(5);
  S2(cut);
  EXPECT_EQ(Text(), L" N/A");
  // A text longer than what is left is not taken, and nothing after it.
  std::vector<std::uint8_t> longText = S2Body(1, 0x8002, 44);
  longText.resize(9);
  longText.push_back(200);
  longText.push_back('x');
  S2(longText);
  EXPECT_EQ(Text(), L"NOT READY :  44 seconds");
  // One byte does not even reach the kind, yet the message is handled and posts, which makes five
  // events for five messages.
  S2(std::vector<std::uint8_t>{0xAA});
  EXPECT_EQ(Text(), L"NOT READY :  44 seconds");
  EXPECT_EQ(sink->count(), 5u);
}

std::vector<std::uint8_t> PbBody(std::uint8_t kind, std::uint16_t baseId, std::uint8_t ready, double lat) {
  std::vector<std::uint8_t> body;
  platform::ByteWriter w(body);
  w.u32(123456).u8(1).u8(kind).u32(5).f64(1.0).f64(2.0).f64(3.0);
  // Kind 6 carries no second group of six doubles, so the fields behind it move up by 48 bytes.
  // The argument lat is the fourth of that group, index 3 in values4to9.
  if (kind != 6) w.f64(4.0).f64(5.0).f64(6.0).f64(lat).f64(8.0).f64(9.0);
  w.u8(11).u16(baseId).u16(13).u8(ready);
  return body;
}

TEST_F(ReadyStatusTest, KeepsTheLbAndPbRecords) {
  LbStatusBlock lbBefore;
  PbStatusBlock pbBefore;
  EXPECT_EQ(listener->getLbRecord(lbBefore).received, 0);
  EXPECT_EQ(listener->getPbRecord(pbBefore).received, 0);

  std::vector<std::uint8_t> lbBody;
  platform::ByteWriter(lbBody)
      .u32(0x01020304)
      .u16(5)
      .u16(6)
      .u16(7)
      .u32(8)
      .u16(9)
      .u16(10)
      .u16(11)
      .u16(12)
      .u8(13)
      .u8(14)
      .u8(15);
  EXPECT_TRUE(listener->handle(testsupport::DecodedFrame(message_ids::kLB, "LB", lbBody).get()));
  EXPECT_TRUE(
      listener->handle(testsupport::DecodedFrame(message_ids::kPB, "PB", PbBody(3, 17, 1, 55.5)).get()));
  EXPECT_EQ(sink->take(), Events(2, Posted(AppMessage(5029), kContext, 0)));

  LbStatusBlock lb;
  listener->getLbRecord(lb);
  EXPECT_EQ(lb.received, 1);
  EXPECT_EQ(lb.record.value0, 0x01020304u);
  EXPECT_EQ(lb.record.value11, 15);
  PbStatusBlock pb;
  listener->getPbRecord(pb);
  EXPECT_EQ(pb.received, 1);
  EXPECT_EQ(pb.record.time, 123456u);
  EXPECT_EQ(pb.record.state, 3u);
  EXPECT_EQ(pb.record.values4to9[3], 55.5);
  EXPECT_EQ(pb.record.baseId, 17);
  EXPECT_EQ(pb.record.ready, 1);
  EXPECT_EQ(pb.record.statusText(), L"Ready");
}

TEST_F(ReadyStatusTest, OtherMessagesPostNothing) {
  EXPECT_TRUE(listener->handle(testsupport::Reply("S2", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

TEST(PbStatusRecord, StatusTexts) {
  struct Row {
    std::uint32_t state;
    std::uint8_t ready;
    const wchar_t* text;
  };
  // A ready value of 2 gives Unknown even with state 3 or 6. With 0 or 1 the state decides, and
  // only state 3 tells the two apart.
  const Row rows[] = {{3, 1, L"Ready"},        {3, 0, L"Rover Not Ready"}, {6, 0, L"No Base Data"},
                      {6, 1, L"No Base Data"}, {4, 0, L"Base Estimation"}, {4, 1, L"Base Estimation"},
                      {3, 2, L"Unknown"},      {6, 2, L"Unknown"},         {0, 1, L"Unknown"},
                      {5, 0, L"Unknown"}};
  for (const Row& row : rows) {
    PbStatusRecord r;
    r.state = row.state;
    r.ready = row.ready;
    EXPECT_EQ(r.statusText(), row.text) << row.state << "/" << int{row.ready};
  }
}

TEST(PbStatusRecord, BaseDataAndSameBase) {
  PbStatusRecord a;
  InitPbStatusRecord(a);
  EXPECT_FALSE(a.hasBaseData());
  a.state = 6;
  EXPECT_FALSE(a.hasBaseData());
  a.state = 4;
  EXPECT_TRUE(a.hasBaseData());

  a.baseId = 5;
  // The last three values are the ones compared, and they start at 0.0 so that adding 0.001 lands
  // exactly on the limit, which already counts as different. One of the first three may differ by
  // 50 and the base is still the same.
  a.values4to9 = {100.0, 100.0, 100.0, 0.0, 0.0, 0.0};
  struct Row {
    const char* name;
    std::uint16_t id;
    std::size_t coordinate;
    double shift;
    bool same;
  };
  const Row rows[] = {
      {"0.0005 apart", 5, 3, 0.0005, true},      {"0.001 apart", 5, 4, 0.001, false},
      {"-0.0009 apart", 5, 5, -0.0009, true},    {"another id", 6, 3, 0.0, false},
      {"other values differ", 5, 0, 50.0, true},
  };
  for (const Row& row : rows) {
    PbStatusRecord b = a;
    b.baseId = row.id;
    b.values4to9[row.coordinate] += row.shift;
    EXPECT_EQ(a.sameBase(b), row.same) << row.name;
  }
}

}  // namespace
