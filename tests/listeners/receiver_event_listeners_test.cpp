/*
 * Drives five listeners with hand-made messages and compares what they post: dilution of
 * precision, the sA record, status events, event-marker answers and file-system initialisation
 * progress. A test builds a binary frame or a text reply, passes it to handle(), whose result
 * tells whether the listener took the message, and then compares the events held by the recording
 * sink. Taking a message and posting an event are separate results, and several cases are taken
 * without a post. The sA and event-marker listeners also keep state that is copied out, in one
 * test while another thread fills it.
 */
#include "listeners/receiver_event_listeners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "device/station_data.h"
#include "platform/byte_writer.h"
#include "receiver/position_messages.h"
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

// ---- Dilution of precision -------------------------------------------------------

TEST(DopListener, EachDopMessagePostsAndNothingElseDoes) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDopListener> listener(CreateDopListener(sink));
  Bytes dop;
  platform::ByteWriter(dop).f32(1.2f).f32(0.8f).f32(1.5f).u8(0);
  const auto dp = DecodedFrame(message_ids::kDP, "DP", dop);
  EXPECT_TRUE(listener->handle(dp.get()));
  // The same message twice gives two events; equal contents are not filtered out.
  EXPECT_TRUE(listener->handle(dp.get()));
  Bytes time;
  platform::ByteWriter(time).u32(1000).u16(2190);
  EXPECT_FALSE(listener->handle(DecodedFrame(message_ids::kGT, "GT", time).get()));
  // A text reply tagged DP is refused, since only the decoded binary message counts.
  EXPECT_FALSE(listener->handle(Reply("DP", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5053), 0, 0), Posted(AppMessage(5053), 0, 0)}));
}

// ---- sA ---------------------------------------------------------------------------

TEST(SaMessageListener, KeepsTheLastRecordAndPostsItsContext) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSaMessageListener> listener(CreateSaMessageListener(sink, 1));
  SaRecordBlock before = listener->getRecord();
  EXPECT_EQ(before.valid, 0);
  EXPECT_EQ(before.record.value0, 0u);
  EXPECT_EQ(before.record.doubles, (std::array<double, 3>{}));

  // A body is 67 bytes: value0, value1, three doubles as fields 2 to 4, nine words as fields 5 to
  // 13, then value14 and value15. Only the first field differs between the two frames, so value0
  // shows which of them was kept.
  const auto frame = [](std::uint32_t first) {
    Bytes body;
    platform::ByteWriter w(body);
    w.u32(first).u8(7).f64(0.5).f64(-1.25).f64(1e6);
    for (std::uint32_t n = 1; n <= 9; ++n) w.u32(n * 11);
    w.u8(0xA5).u8(0x5A);
    return DecodedFrame(message_ids::ksA, "sA", body);
  };
  EXPECT_TRUE(listener->handle(frame(100).get()));
  EXPECT_TRUE(listener->handle(frame(200).get()));
  const SaRecordBlock block = listener->getRecord();
  EXPECT_EQ(block.valid, 1);
  EXPECT_EQ(block.record.value0, 200u);
  EXPECT_EQ(block.record.value1, 7);
  EXPECT_EQ(block.record.doubles, (std::array<double, 3>{0.5, -1.25, 1e6}));
  EXPECT_EQ(block.record.words, (std::array<std::uint32_t, 9>{11, 22, 33, 44, 55, 66, 77, 88, 99}));
  EXPECT_EQ(block.record.value14, 0xA5);
  EXPECT_EQ(block.record.value15, 0x5A);
  EXPECT_FALSE(listener->handle(Reply("sA", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5139), 1, 0), Posted(AppMessage(5139), 1, 0)}));
}

// ---- Status events ---------------------------------------------------------------

// A station event class whose second virtual operation has a value.
class ValuedStationEvent : public CMessageBase {
 public:
  std::int32_t id() const override { return message_ids::kStationEvent; }
  // The status listener posts this number as the event's first word; a station event without a
  // value of its own posts 0xFFFFFFFF, which is -1 as an unsigned word.
  std::int32_t subId() const override { return 4242; }
};

TEST(StatusEventListener, EpochEndsReceiverTimeAndStationEventsPostTheirWords) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CStatusEventListener> listener(CreateStatusEventListener(sink, 3));
  auto end = DecodedFrame(message_ids::kEpochEnd, "||", {});
  // The empty body carries no number, so it is set by hand; the cast relies on the id kEpochEnd
  // giving an object of this class.
  static_cast<CKVLMessage_EpochEnd*>(end.get())->setSequenceNumber(17);  // as the stream numbers it
  Bytes time;
  platform::ByteWriter(time).u32(43200000);
  const auto tilde = DecodedFrame(message_ids::kTilde, "~~", time);
  CStationDataMessage stationData;  // a station event without a value of its own
  ValuedStationEvent valued;

  EXPECT_TRUE(listener->handle(end.get()));
  EXPECT_TRUE(listener->handle(tilde.get()));
  EXPECT_TRUE(listener->handle(&stationData));
  EXPECT_TRUE(listener->handle(&valued));
  testsupport::TestMessage dop(message_ids::kDP);
  EXPECT_FALSE(listener->handle(&dop));
  EXPECT_FALSE(listener->handle(Reply("EPOCH", "").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  // The context 3 changes sides: it is the second word for an epoch end, the first for the
  // receiver time, and absent for station events.
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5006), 17, 3), Posted(AppMessage(5056), 3, 43200000),
                    Posted(AppMessage(5141), 0xFFFFFFFFu, 0), Posted(AppMessage(5141), 4242, 0)}));
}

// ---- Event marker ----------------------------------------------------------------

TEST(EventMarkerListener, ThePortIsTheTagsLastCharacter) {
  // A final B or b gives port 1. Another ending such as C, an empty tag or null falls back to 0,
  // and an earlier B, as in GET_EVENT_IN_BA, does not count.
  const struct {
    const char* tag;
    std::uint32_t port;
  } rows[] = {{"GET_EVENT_IN_A", 0},
              {"GET_EVENT_IN_B", 1},
              {"GET_EVENT_EDGE_b", 1},
              {"GET_EVENT_IN_C", 0},
              {"B", 1},
              {"", 0},
              {"GET_EVENT_IN_BA", 0}};
  for (const auto& row : rows) EXPECT_EQ(EventPortIndexOfTag(row.tag), row.port) << row.tag;
  EXPECT_EQ(EventPortIndexOfTag(nullptr), 0u);
}

TEST(EventMarkerListener, AllThreeQueryAnswersInAnyOrderPostOnce) {
  struct Answer {
    const char* tag;
    const char* body;
  };
  std::array<Answer, 3> answers = {
      {{"GET_EVENT_EDGE_B", "fall"}, {"GET_EVENT_IN_B", " on\r\n"}, {"GET_EVENT_REFTIME_B", "glo"}}};
  // The permutation loop stops after the last order, so it covers all six only when it starts from
  // the sorted one under the same comparison.
  std::sort(answers.begin(), answers.end(),
            [](const Answer& a, const Answer& b) { return std::string(a.tag) < std::string(b.tag); });
  do {
    SCOPED_TRACE(std::string(answers[0].tag) + "," + answers[1].tag + "," + answers[2].tag);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CEventMarkerListener> listener(CreateEventMarkerListener(sink));
    for (std::size_t n = 0; n < answers.size(); ++n) {
      EXPECT_TRUE(listener->handle(Reply(answers[n].tag, answers[n].body).get()));
      // Nothing may be posted until the third answer completes the set.
      if (n < 2) {
        EXPECT_EQ(sink->count(), 0u);
      }
    }
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5099), 1, 0)}));
    // Here "on" reads as 0, "fall" and "glo" as 1, and the blank and line end around "on" do not
    // matter.
    const EventMarkerState state = listener->getState();
    EXPECT_EQ(state.settings.portIndex, 1u);
    EXPECT_EQ(state.settings.input, 0u);
    EXPECT_EQ(state.settings.edge, 1u);
    EXPECT_EQ(state.settings.referenceTime, 1u);
    // Posting clears the three markers, so the next event needs three new answers.
    EXPECT_EQ(state.inputReceived + state.edgeReceived + state.referenceTimeReceived, 0);
  } while (std::next_permutation(answers.begin(), answers.end(), [](const Answer& a, const Answer& b) {
    return std::string(a.tag) < std::string(b.tag);
  }));
}

TEST(EventMarkerListener, EachAnswerSetsItsFieldAndAnUnknownBodyOnlyThePort) {
  const struct {
    const char* tag;
    const char* body;
    // A pointer to member lets one loop check whichever setting the row is about.
    std::uint32_t EventMarkerSettings::*field;
    std::uint32_t value;  // the field after it
    bool received;
  } rows[] = {
      {"GET_EVENT_IN_B", "off", &EventMarkerSettings::input, 1, true},
      {"GET_EVENT_IN_B", "on", &EventMarkerSettings::input, 0, true},
      {"GET_EVENT_IN_B", "maybe", &EventMarkerSettings::input, 1, false},
      {"GET_EVENT_IN_B", "ON", &EventMarkerSettings::input, 1, false},
      {"GET_EVENT_EDGE_B", "rise", &EventMarkerSettings::edge, 0, true},
      {"GET_EVENT_EDGE_B", "fall", &EventMarkerSettings::edge, 1, true},
      {"GET_EVENT_EDGE_B", "both", &EventMarkerSettings::edge, 0, false},
      {"GET_EVENT_REFTIME_B", "gps", &EventMarkerSettings::referenceTime, 0, true},
      {"GET_EVENT_REFTIME_B", "glo", &EventMarkerSettings::referenceTime, 1, true},
      {"GET_EVENT_REFTIME_B", "utcusno", &EventMarkerSettings::referenceTime, 2, true},
      {"GET_EVENT_REFTIME_B", "utcsu", &EventMarkerSettings::referenceTime, 3, true},
      {"GET_EVENT_REFTIME_B", "utc", &EventMarkerSettings::referenceTime, 0, false},
      // Tags are found inside others; an error reply is read as a reply.
      {"X_GET_EVENT_IN_B", "on", &EventMarkerSettings::input, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tag) + " " + row.body);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CEventMarkerListener> listener(CreateEventMarkerListener(sink));
    // The state before the answer supplies the expected value for a body that is not recognised.
    // Bodies are compared with their case, so "ON" is one of those.
    const EventMarkerState fresh = listener->getState();
    EXPECT_TRUE(listener->handle(Reply(row.tag, row.body).get()));
    const EventMarkerState state = listener->getState();
    EXPECT_EQ(state.settings.*row.field, row.received ? row.value : fresh.settings.*row.field);
    EXPECT_EQ(state.settings.portIndex, 1u);
    EXPECT_EQ(state.inputReceived + state.edgeReceived + state.referenceTimeReceived, row.received ? 1 : 0);
    EXPECT_EQ(sink->count(), 0u);
  }
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CEventMarkerListener> listener(CreateEventMarkerListener(sink));
  EXPECT_TRUE(listener->handle(Reply("GET_EVENT_IN_B", "on").get()));
  // Answers for both ports go into the same settings: this one moves the port to 0, while the
  // input value and its marker from port b remain.
  EXPECT_TRUE(listener->handle(Reply("GET_EVENT_IN_A", "maybe").get()));  // port a, nothing else
  const EventMarkerState state = listener->getState();
  EXPECT_EQ(state.settings.portIndex, 0u);
  EXPECT_EQ(state.settings.input, 0u);
  EXPECT_EQ(state.inputReceived, 1);
  EXPECT_TRUE(listener->handle(Error("GET_EVENT_EDGE_A", "fall").get()));
  EXPECT_EQ(listener->getState().settings.edge, 1u);
}

TEST(EventMarkerListener, TheSetCommandsAnswersAreCountedAndTheLastPostsTheCount) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CEventMarkerListener> listener(CreateEventMarkerListener(sink));
  // The second run posts 2 again, so EVENT_IN restarts the count; the single EVENT_REFTIME after
  // the runs comes without it and posts 3.
  for (int run = 0; run < 2; ++run) {
    EXPECT_TRUE(listener->handle(Reply("EVENT_IN", "").get()));
    EXPECT_TRUE(listener->handle(Error("EVENT_EDGE", "").get()));
    EXPECT_TRUE(listener->handle(Reply("EVENT_REFTIME", "").get()));
  }
  // Without the first answer the count goes on.
  EXPECT_TRUE(listener->handle(Reply("EVENT_REFTIME", "").get()));
  // A longer tag does not match a set command's tag, unlike the GET tags, which are found inside
  // one.
  EXPECT_FALSE(listener->handle(Reply("EVENT_INX", "").get()));
  EXPECT_FALSE(listener->handle(Reply("GET_PPS_OUT_A", "on").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5100), 2, 0), Posted(AppMessage(5100), 2, 0),
                                  Posted(AppMessage(5100), 3, 0)}));
  EXPECT_EQ(listener->getState().replyCounter, 3u);
}

// Run under ThreadSanitizer: the application copies the settings while the
// receiver thread fills them.
TEST(EventMarkerListener, TheApplicationReadsWhileTheReceiverThreadWrites) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CEventMarkerListener> listener(CreateEventMarkerListener(sink));
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int n = 0; n < 200; ++n) {
      // Three answers per round complete one set, whichever port the first one names, so 200
      // rounds post 200 events.
      listener->handle(Reply(n % 2 == 0 ? "GET_EVENT_IN_A" : "GET_EVENT_IN_B", "on").get());
      listener->handle(Reply("GET_EVENT_EDGE_B", "fall").get());
      listener->handle(Reply("GET_EVENT_REFTIME_B", "utcsu").get());
    }
    done = true;
  });
  // The loop may end without a single pass if the receiver thread finishes first. The events are
  // counted after the join, when no more can come.
  while (!done) {
    const EventMarkerState state = listener->getState();
    EXPECT_LE(state.settings.portIndex, 1u);
  }
  receiver.join();
  EXPECT_EQ(sink->count(), 200u);
}

// ---- File-system initialisation ------------------------------------------------

TEST(FsInitListener, TheProgressIsDoneOverTotalInPercent) {
  // The quotient is truncated and not capped: 2 of 3 gives 66 and 30 of 20 gives 150. A zero or
  // negative total gives 0, as does a negative count over 20, while a body without two numbers
  // posts nothing.
  const struct {
    const char* body;
    bool posts;
    std::uint32_t progress;
  } rows[] = {
      {"{5,20}", true, 25}, {"{0,20}", true, 0},        {"{7,0}", true, 0},     {"{20,20}", true, 100},
      {"{1,3}", true, 33},  {"{2,3}", true, 66},        {"{30,20}", true, 150}, {"{-4,20}", true, 0},
      {"{5,-20}", true, 0}, {" {5, 20}\r\n", true, 25},  // blanks before a number are passed over
      {"x5y20", true, 25},  {"{5 20}", true, 25},        // any character between
      {"", false, 0},       {"{5}", false, 0},          {"{5,}", false, 0},     {"{,20}", false, 0},
      {"done", false, 0},   {"{5", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CFsInitListener> listener(CreateFsInitListener(sink));
    // The tag alone decides that the reply is taken, even when its body cannot be read.
    EXPECT_TRUE(listener->handle(Reply("FSINIT", row.body).get()));
    EXPECT_EQ(sink->take(), row.posts ? Events{Posted(AppMessage(5085), row.progress, 0)} : Events{});
  }
}

// Error replies are taken under other tags too, even an empty one, but only the one for FSINIT
// posts, with 0xFFFFFFFF where the progress would be. Normal replies need the exact tag.
TEST(FsInitListener, EveryErrorReplyIsTakenAndOnlyItsOwnPostsTheRefusal) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CFsInitListener> listener(CreateFsInitListener(sink));
  EXPECT_TRUE(listener->handle(Error("FSINIT", "").get()));
  EXPECT_TRUE(listener->handle(Error("ABOUT_FW", "").get()));
  EXPECT_TRUE(listener->handle(Error("", "").get()));
  EXPECT_FALSE(listener->handle(Reply("ABOUT_FW", "{5,20}").get()));
  EXPECT_FALSE(listener->handle(Reply("FSINIT2", "{5,20}").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5085), 0xFFFFFFFFu, 0)}));
}

// 4294967316 is 2^32 + 20, which cut to 32 bits would pass as 20 and give 25 percent. In
// {2147483647,1} both counts fit, but the percentage 214748364700 does not.
TEST(FsInitListener, CountsOrAProgressBeyondThirtyTwoBitsAreRefused) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CFsInitListener> listener(CreateFsInitListener(sink));
  testsupport::TraceCapture trace;
  for (const char* body : {"{99999999999,20}", "{5,4294967316}", "{2147483647,1}", "{-2147483649,1}"})
    EXPECT_TRUE(listener->handle(Reply("FSINIT", body).get())) << body;
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(trace.count("does not fit"), 4);
  // Times 100 this count is past 32 bits, yet the result is 100: the limit applies to the result,
  // not to a value on the way.
  EXPECT_TRUE(listener->handle(Reply("FSINIT", "{2147483647,2147483647}").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5085), 100, 0)}));
}

}  // namespace
