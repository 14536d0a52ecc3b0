/*
 * Feeds hand-made text replies, binary message frames and NMEA sentences to the antenna and mask,
 * SP, SG and GPS time listeners, and compares what they post with the expected events. handle()
 * tells whether a listener took the message, while the recording sink holds what it posted, and
 * the two are checked apart because a message can be taken without an event. The NMEA tests also
 * depend on a global epoch state: an RMC sentence supplies the date that fixes the GPS week, and
 * later sentences with only a time of day rely on it.
 */
#include "listeners/message_event_listeners.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "gnss/nmea_parser.h"
#include "platform/byte_writer.h"
#include "receiver/nmea_messages.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"
#include "support/trace_capture.h"

namespace {

using testsupport::DecodedFrame;
using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;
using Bytes = std::vector<std::uint8_t>;

// ---- Antenna and masks --------------------------------------------------------------

TEST(AntennaMaskListener, EachAnswerPostsItsValue) {
  const struct {
    // Tags are matched with their case: "antenna" is not taken, although the body "INT" counts the
    // same as "int".
    const char* tag;
    // For ANTENNA, only the whole word "int", with outer space and case ignored, gives 1, and
    // other text, even "internal", gives 0. MASK reads a leading integer, so " 10deg" gives 10 and
    // "none" gives 0. PDOP needs a number at the start, or the reply is not taken.
    const char* body;
    bool taken;
    // PDOP is posted in thousandths, cut toward zero: 12.3456 becomes 12345 and 0.0009 becomes 0.
    // Negative values travel as the unsigned word of the same bits, so -0.5 is posted as
    // 4294966796.
    Events events;
  } rows[] = {
      {"ANTENNA", "int", true, {Posted(AppMessage(5080), 1, 0)}},
      {"ANTENNA", " Int\r\n", true, {Posted(AppMessage(5080), 1, 0)}},
      {"ANTENNA", "INT", true, {Posted(AppMessage(5080), 1, 0)}},
      {"ANTENNA", "ext", true, {Posted(AppMessage(5080), 0, 0)}},
      {"ANTENNA", "auto", true, {Posted(AppMessage(5080), 0, 0)}},
      {"ANTENNA", "internal", true, {Posted(AppMessage(5080), 0, 0)}},
      {"MASK", "15", true, {Posted(AppMessage(5049), 15, 0)}},
      {"MASK", " 10deg", true, {Posted(AppMessage(5049), 10, 0)}},
      {"MASK", "-5", true, {Posted(AppMessage(5049), static_cast<std::uint32_t>(-5), 0)}},
      {"MASK", "none", true, {Posted(AppMessage(5049), 0, 0)}},
      {"PDOP", "4.5", true, {Posted(AppMessage(5079), 4500, 0)}},
      {"PDOP", "12.3456", true, {Posted(AppMessage(5079), 12345, 0)}},  // truncated
      {"PDOP", "0.0009", true, {Posted(AppMessage(5079), 0, 0)}},
      {"PDOP", "-0.5", true, {Posted(AppMessage(5079), static_cast<std::uint32_t>(-500), 0)}},
      {"PDOP", "", false, {}},
      {"PDOP", "high", false, {}},
      {"PDOP", ",5", false, {}},  // the point is always "."
      {"OTHER", "int", false, {}},
      {"antenna", "int", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tag) + " '" + row.body + "'");
    // A new sink and listener for each row, so no row can lean on what an earlier one left.
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CAntennaMaskListener> listener(CreateAntennaMaskListener(sink));
    EXPECT_EQ(listener->handle(Reply(row.tag, row.body).get()), row.taken);
    EXPECT_EQ(sink->take(), row.events);
  }
}

TEST(AntennaMaskListener, OnlyTextRepliesAreRead) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CAntennaMaskListener> listener(CreateAntennaMaskListener(sink));
  EXPECT_FALSE(listener->handle(Error("ANTENNA", "int").get()));
  EXPECT_FALSE(listener->handle(Error("PDOP", "4.5").get()));
  // Tag and body would be good in an ordinary text reply, so the refusal can only come from the
  // kind of message.
  NmeaTextReply nmea;
  nmea.tag = "MASK";
  nmea.body = "10";
  EXPECT_FALSE(listener->handle(&nmea));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

// Each of these would be out of an event word's range once scaled or read.
TEST(AntennaMaskListener, AValueBeyondItsWordIsRefused) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CAntennaMaskListener> listener(CreateAntennaMaskListener(sink));
  testsupport::TraceCapture trace;
  // The bound is that of a signed 32-bit value, after scaling for PDOP: 2147483.648 becomes
  // 2147483648, one above the largest, and -2147483.649 becomes one below the smallest. Infinity
  // and NaN are refused too.
  const struct {
    const char* tag;
    const char* body;
  } rows[] = {{"PDOP", "1e300"}, {"PDOP", "2147483.648"}, {"PDOP", "-2147483.649"}, {"PDOP", "inf"},
              {"PDOP", "nan"},   {"MASK", "2147483648"},  {"MASK", "-99999999999"}};
  // The reply still counts as taken, since its tag is the listener's own; only the event is left
  // out.
  for (const auto& row : rows) EXPECT_TRUE(listener->handle(Reply(row.tag, row.body).get())) << row.body;
  EXPECT_EQ(sink->count(), 0u);
  // One trace line for each of the seven rows.
  EXPECT_EQ(trace.count("does not fit"), 7);
  // The largest whole PDOP that still fits: times 1000 it is 2147483000, under the limit of
  // 2147483647.
  EXPECT_TRUE(listener->handle(Reply("PDOP", "2147483").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5079), 2147483000, 0)}));
}

// ---- SP and SG ----------------------------------------------------------------------

TEST(SpSgMessageListeners, EachAnnouncesItsOwnMessageOnly) {
  // Both listeners post to one sink, so its list shows the total of their events and their order.
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSpMessageListener> sp(CreateSpMessageListener(sink));
  std::unique_ptr<CSgMessageListener> sg(CreateSgMessageListener(sink));
  Bytes spBody;
  platform::ByteWriter spWriter(spBody);
  // The SP body is five doubles and a count byte, 41 bytes; the SG body below is four floats and a
  // byte, 17. The writers must keep this order and width for the frames to decode.
  for (double v : {1.0, 2.0, 3.0, 0.5, 0.25}) spWriter.f64(v);
  spWriter.u8(4);
  Bytes sgBody;
  platform::ByteWriter(sgBody).f32(0.01f).f32(0.02f).f32(0.1f).f32(0.2f).u8(3);
  const auto spMessage = DecodedFrame(message_ids::kSP, "SP", spBody);
  const auto sgMessage = DecodedFrame(message_ids::kSG, "SG", sgBody);
  // Each listener is given both messages. Exactly one event from each is expected, so the other's
  // message must pass without a post.
  for (CRTListener* listener : {static_cast<CRTListener*>(sp.get()), static_cast<CRTListener*>(sg.get())}) {
    listener->handle(spMessage.get());
    listener->handle(sgMessage.get());
    // A text reply that merely carries the tag "SP" is not the binary message and must not be
    // taken.
    EXPECT_FALSE(listener->handle(Reply("SP", "").get()));
    EXPECT_FALSE(listener->handle(nullptr));
  }
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5054), 0, 0), Posted(AppMessage(5057), 0, 0)}));
}

// ---- GPS time -------------------------------------------------------------------------

TEST(GtMessageListener, TheReceiversTimeGoesToTheIdentifierOfItsIndex) {
  Bytes body;
  // 345600000 ms is four days into week 2190. The event carries the week as its first value and
  // the milliseconds as its second.
  platform::ByteWriter(body).u32(345600000).u16(2190);
  const auto gt = DecodedFrame(message_ids::kGT, "GT", body);
  // Only a context of exactly 1 leads to 5132. The last row has 1 in its low 16 bits, which shows
  // that the whole value is compared and not just its lower half.
  const struct {
    std::uint32_t context;
    std::uint32_t event;
  } rows[] = {{0, 5007}, {1, 5132}, {2, 5007}, {0x10001, 5007}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.context);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CGtMessageListener> listener(CreateGtMessageListener(sink, row.context));
    EXPECT_TRUE(listener->handle(gt.get()));
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(row.event), 2190, 345600000)}));
  }
}

// "$" body "*hh" CR LF.
std::string Sentence(const std::string& body) {
  // The NMEA checksum is the exclusive-or of the characters between "$" and "*", so neither of
  // those two marks goes into the sum.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "*%02X\r\n", sum);
  return "$" + body + trailer;
}

class GtNmeaTest : public ::testing::Test {
 protected:
  // The epoch state belongs to the whole program. It is cleared before and after each test, or a
  // week learnt from one RMC would let another test's sentences post.
  void SetUp() override { GetNmeaEpochState() = NmeaEpochState(); }
  void TearDown() override { GetNmeaEpochState() = NmeaEpochState(); }

  // Each message the parser cuts out of the sentences, handed to the listener.
  std::vector<bool> Feed(const std::string& sentences) {
    // All text is appended first, then messages are drawn until the parser has no complete one
    // left. The result holds one answer per message, in the order of the sentences.
    parser.Append(sentences.data(), sentences.size());
    std::vector<bool> taken;
    bool needMore = false;
    while (NmeaMessage* message = parser.NextMessage(needMore)) taken.push_back(listener->handle(message));
    return taken;
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  // Context 1, so the events of these tests carry 5132.
  std::unique_ptr<CGtMessageListener> listener{CreateGtMessageListener(sink, 1)};
  NmeaGpsMessageParser parser;
};

// 23 March 2024 is the Saturday of GPS week 2306.
constexpr std::uint32_t kWeek = 2306;
// GPS weeks begin on Sunday, so Saturday starts after six full days: 518400000 ms.
constexpr std::uint32_t kSaturdayMs = 6 * 86400 * 1000u;

TEST_F(GtNmeaTest, TheSentencesPostTheirWeekAndTimeOnceTheWeekIsKnown) {
  // Before any RMC the week is 0: the GGA, GST and GRS post nothing.
  EXPECT_EQ(Feed(Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                 Sentence("GPGST,123519,1.2,0.5,0.4,45.0,0.6,0.7,1.1") +
                 Sentence("GPGRS,123519,1,-1.1,0.2,0.0,3.5,,,,,,,,")),
            (std::vector<bool>{false, false, false}));
  EXPECT_EQ(sink->count(), 0u);
  // 12:35:19 is 45319 s into the day, which makes the time of week 518400000 + 45319000 =
  // 563719000 ms.
  const std::uint32_t at = kSaturdayMs + (12 * 3600 + 35 * 60 + 19) * 1000u;
  // The RMC brings the date 230324 and posts at once. The GSA carries no time and is not taken,
  // while the GGA and GST, one second later, now post with the week learnt from the RMC.
  EXPECT_EQ(Feed(Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W,A") +
                 Sentence("GNGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1") +
                 Sentence("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
                 Sentence("GPGST,123520,1.2,0.5,0.4,45.0,0.6,0.7,1.1")),
            (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5132), kWeek, at), Posted(AppMessage(5132), kWeek, at + 1000),
                    Posted(AppMessage(5132), kWeek, at + 1000)}));
}

TEST_F(GtNmeaTest, ATimeOfWeekOfZeroPostsNothing) {
  {
    std::scoped_lock guard(NmeaEpochStateLock());
    // The week is set by hand, so a missing week cannot be what holds the event back. The inner
    // block gives up the lock before handle() is called.
    GetNmeaEpochState().gpsWeek = kWeek;
  }
  NmeaRmcMessage rmc;
  EXPECT_FALSE(listener->handle(&rmc));
  EXPECT_EQ(sink->count(), 0u);
}

}  // namespace
