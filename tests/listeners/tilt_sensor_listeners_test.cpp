/*
 * Hands decoded messages straight to the tilt listener and the calibration listener, with no model
 * or port between. Each test looks at what handle() returns, which says whether the message was
 * taken, at the events left in the recording sink, and at the state behind the getters where there
 * is any. Tilt events carry just the context, so the data must be fetched from the listener, while
 * calibration events carry their value themselves. The tests build fresh listeners and sinks, and
 * the calibration table does so for every row, so no result depends on an earlier one.
 */
#include "listeners/tilt_sensor_listeners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/byte_writer.h"
#include "platform/trace.h"
#include "support/device_settings_scope.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

constexpr std::uint32_t kContext = 7;

// An "LC" as a receiver sends it: status, three angles as float words, the
// 16-bit value, three more angles.
std::unique_ptr<CKVLMessage> TiltMessage(std::uint8_t status, const float (&angles)[6], std::uint16_t value) {
  std::vector<std::uint8_t> body;
  platform::ByteWriter w(body);
  // The 16-bit value sits between the third and the fourth angle, so the order of these calls is
  // the layout of the message.
  w.u8(status).f32(angles[0]).f32(angles[1]).f32(angles[2]).u16(value).f32(angles[3]).f32(angles[4]).f32(
      angles[5]);
  return testsupport::DecodedFrame(message_ids::kLC, "LC", body);
}

class ElcListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  // No list takes the listener over here, so the fixture owns and deletes it.
  std::unique_ptr<CELCListener> listener{CreateELCListener(sink, kContext)};
};

TEST_F(ElcListenerTest, KeepsTheLastTiltRecordAndPostsIt) {
  ElcTiltRecord before;
  // A value the listener would not give by itself: reading 0 afterwards proves that getTiltData()
  // overwrites the record even when no tilt message has come.
  before.valid = 9;
  listener->getTiltData(before);
  EXPECT_EQ(before.valid, 0);
  EXPECT_EQ(before.tilt.status, 0);
  EXPECT_EQ(before.tilt.angle1, 0.0f);
  EXPECT_EQ(before.tilt.value, 0);

  auto first = TiltMessage(1, {0.5f, 0.25f, -0.125f, 1.0f, 2.0f, 3.0f}, 40);
  // 513 is 0x0201, two different bytes, so reading them in the wrong order would give 258 and
  // fail.
  auto second = TiltMessage(3, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 513);
  EXPECT_TRUE(listener->handle(first.get()));
  EXPECT_TRUE(listener->handle(second.get()));
  // Two records give two events, but just the second record can still be read. Whoever reads late
  // misses the first one.
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5123), kContext, 0), Posted(AppMessage(5123), kContext, 0)}));

  ElcTiltRecord out;
  listener->getTiltData(out);
  EXPECT_EQ(out.valid, 1);
  EXPECT_EQ(out.tilt.status, 3);
  // Exact comparison is right here: the floats travel as their bit patterns and nothing is
  // calculated on the way.
  EXPECT_EQ((std::vector<float>{out.tilt.angle1, out.tilt.angle2, out.tilt.angle3, out.tilt.angle4,
                                out.tilt.angle5, out.tilt.angle6}),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(out.tilt.value, 513);
}

TEST_F(ElcListenerTest, PowerRepliesSetTheResultAndPost) {
  // The result counts as good until a reply says otherwise.
  EXPECT_TRUE(listener->getPowerReplyOk());
  // A refusal is still the listener's own message: it is taken and posted like a success, and the
  // getter alone tells the two apart.
  EXPECT_TRUE(listener->handle(Error("ELCPOWER", "bad parameter").get()));
  EXPECT_FALSE(listener->getPowerReplyOk());
  EXPECT_TRUE(listener->handle(Reply("ELCPOWER", "").get()));
  EXPECT_TRUE(listener->getPowerReplyOk());
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5124), kContext, 0), Posted(AppMessage(5124), kContext, 0)}));
}

TEST_F(ElcListenerTest, OtherMessagesAreNotItsOwn) {
  // The guard count runs on across tests, so it is compared with its value at the start and not
  // with a fixed number.
  const std::uint64_t guards = platform::GuardFailureCount();
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(platform::GuardFailureCount(), guards + 1);
  // The tag must match as a whole; one more letter behind ELCPOWER makes it a different tag.
  // Unlike the null message, a foreign tag is no guard failure, but it is not taken either.
  EXPECT_FALSE(listener->handle(Reply("ELCPOWERX", "").get()));
  EXPECT_FALSE(listener->handle(Reply("GETCALIBMODE", "level").get()));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(listener->getPowerReplyOk());
}

TEST_F(ElcListenerTest, TracesTiltRecordsInDegreesOnlyWhenSwitchedOn) {
  testsupport::TraceCapture trace;
  auto tilt = TiltMessage(3, {0.5f, 0.0f, -0.25f, 1.0f, 0.5f, 0.25f}, 12);
  EXPECT_TRUE(listener->handle(tilt.get()));
  EXPECT_FALSE(trace.contains("ELCData"));
  {
    // The setting holds for this block. The same message was handled before without a trace line,
    // so the count of 1 below belongs to this call.
    testsupport::ScopedDeviceSettings on([](qfutils::DeviceSettings& s) { s.traceTiltData = 1; });
    EXPECT_TRUE(listener->handle(tilt.get()));
  }
  EXPECT_EQ(trace.count("ELCData"), 1);
  // The angles are radians in the message and degrees in the trace: 0.5 * 180 / pi =
  // 28.647889756541, and -0.25 gives -14.323944878271. The line puts the 16-bit value, 12, last,
  // although it stands in the middle of the message.
  EXPECT_TRUE(
      trace.contains("ELCData : 3 28.647889756541 0.000000000000 -14.323944878271 57.295779513082 "
                     "28.647889756541 14.323944878271 12"))
      << (trace.lines().empty() ? "" : trace.lines().back());
}

// ---- Calibration -----------------------------------------------------------------

struct CalibrationRow {
  const char* name;
  const char* tag;
  const char* body;
  bool error;
  // What handle() must return. In this table it goes together with the events: rows that are not
  // taken post nothing.
  bool taken;
  Events events;
};

TEST(ElcCalibrationListener, EachReplyPostsItsEvent) {
  // Mode and time events carry the context as second parameter. Flag events carry it in the high
  // half of the first, above the number of the calibration: 7 * 65536 + 1 = 458753 for level.
  const std::uint32_t c = kContext;
  // Level is 1, compass 2 and alignment 3 in all three kinds of event, and mode adds 0 for none.
  // Mode words are compared without regard to case or surrounding blanks; flags lose their blanks
  // too, but "Y" counts as no. Time replies post whatever their body is. The remaining time is
  // read up to the first character that is no digit, so "-5s" becomes -5, posted as 0xFFFFFFFB,
  // and an empty body gives 0.
  const CalibrationRow rows[] = {
      {"mode compass in capitals and blanks",
       "GETCALIBMODE",
       "  COMPASS \r\n",
       false,
       true,
       {Posted(AppMessage(5125), 2, c)}},
      {"mode compass alignment", "GETCALIBMODE", "compassA", false, true, {Posted(AppMessage(5125), 3, c)}},
      {"mode level", "GETCALIBMODE", "level", false, true, {Posted(AppMessage(5125), 1, c)}},
      {"mode none", "GETCALIBMODE", "none", false, true, {Posted(AppMessage(5125), 0, c)}},
      {"an unknown mode", "GETCALIBMODE", "tilt", false, false, {}},
      {"an error reply to the mode", "GETCALIBMODE", "level", true, false, {}},
      {"level flag y", "GETLEVELFLAG", "y", false, true, {Posted(AppMessage(5128), 7u * 65536 + 1, 1)}},
      {"level flag n", "GETLEVELFLAG", "n", false, true, {Posted(AppMessage(5128), 7u * 65536 + 1, 0)}},
      {"compass flag y with blanks",
       "GETCOMPASSFLAG",
       " y ",
       false,
       true,
       {Posted(AppMessage(5128), 7u << 16 | 2, 1)}},
      {"alignment flag Y is not y",
       "GETCOMPASSALIGNFLAG",
       "Y",
       false,
       true,
       {Posted(AppMessage(5128), 7u << 16 | 3, 0)}},
      {"level time", "GETLEVELTIME", "2025-01-01", false, true, {Posted(AppMessage(5127), 1, c)}},
      {"compass time", "GETCOMPASSTIME", "", false, true, {Posted(AppMessage(5127), 2, c)}},
      {"alignment time", "GETCOMPASSALIGNTIME", "x", false, true, {Posted(AppMessage(5127), 3, c)}},
      {"remaining time", "GETCALIBREMTIME", "120", false, true, {Posted(AppMessage(5126), 120, c)}},
      {"remaining time empty", "GETCALIBREMTIME", "", false, true, {Posted(AppMessage(5126), 0, c)}},
      {"remaining time negative",
       "GETCALIBREMTIME",
       "-5s",
       false,
       true,
       {Posted(AppMessage(5126), static_cast<std::uint32_t>(-5), c)}},
      {"an error reply to a flag", "GETLEVELFLAG", "y", true, false, {}},
      {"another tag", "ELCPOWER", "", false, false, {}},
  };
  for (const CalibrationRow& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CELCCalibrationListener> listener(CreateELCCalibrationListener(sink, kContext));
    auto message = row.error ? Error(row.tag, row.body) : Reply(row.tag, row.body);
    EXPECT_EQ(listener->handle(message.get()), row.taken) << row.name;
    EXPECT_EQ(sink->take(), row.events) << row.name;
  }
}

TEST(ElcCalibrationListener, AnUnknownModeWritesItsGuardLine) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CELCCalibrationListener> listener(CreateELCCalibrationListener(sink, kContext));
  testsupport::TraceCapture trace;
  const std::uint64_t guards = platform::GuardFailureCount();
  // A known word with one letter too many: the mode is matched as a whole, not by its beginning.
  EXPECT_FALSE(listener->handle(Reply("GETCALIBMODE", "compasss").get()));
  EXPECT_EQ(platform::GuardFailureCount(), guards + 1);
  // An assertion that ends the test, because the line is taken from the back of the list next,
  // which needs at least one entry.
  ASSERT_EQ(trace.count("GUARD ERROR"), 1);
  const std::string line = trace.lines().back();
  // Start and end are checked apart, which leaves the position written after the @ open.
  EXPECT_TRUE(line.starts_with("[RTListeners\\ELCCalibrationListener @ ")) << line;
  EXPECT_TRUE(line.ends_with("] GUARD ERROR: (L\"Unknown modeString received.")) << line;
  EXPECT_EQ(sink->count(), 0u);
}

}  // namespace
