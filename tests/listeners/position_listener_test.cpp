/*
 * Tests how tilted position epochs are put together, kept in a time window and searched for the
 * most accurate one. ElcFilter is called directly first: a time opens an epoch, position, RMS and
 * tilt fill it in any order, and the last of them stores it if the tilt is valid. The record's
 * conversion to ReceiverData follows. CPositionListener is then fed binary frames through the
 * message parser, and finally through a model reading a pseudo-terminal. A query on the filter
 * keeps its epochs, whereas one on the listener drops them.
 */
#include "listeners/position_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/gnss_settings.h"
#include "listeners/elc_filter.h"
#include "model/receiver_model_impl.h"
#include "platform/phase_center.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "support/listener_kit.h"
#include "support/pty_receiver_model.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::RecordingEventSink;
using testsupport::TraceCapture;

// The position frames carry radians, while the record is expected in degrees.
constexpr double kPi = 3.141592653589793;

// The six angles go to angle1 to angle6 in order. They differ from each other by default, so a
// mix-up would show.
ElcData Tilt(std::uint8_t status, std::array<float, 6> angles = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f}) {
  ElcData tilt;
  tilt.status = status;
  tilt.angle1 = angles[0];
  tilt.angle2 = angles[1];
  tilt.angle3 = angles[2];
  tilt.value = 77;
  tilt.angle4 = angles[3];
  tilt.angle5 = angles[4];
  tilt.angle6 = angles[5];
  return tilt;
}

GeoPoint Point(double latitude, double longitude, double height) {
  GeoPoint point;
  point.latitude = latitude;
  point.longitude = longitude;
  point.height = height;
  return point;
}

// One complete epoch: time, then position, RMS and tilt.
void Epoch(ElcFilter& filter, std::uint32_t time, double h = 0.1, double v = 0.2, std::uint8_t status = 1) {
  // The time has to come first, because parts without an open epoch are lost.
  filter.onEpochTime(time);
  filter.onPosition(4, Point(50.0, 8.0, 100.0 + time / 1000.0));
  filter.onPositionRms(h, v);
  // The tilt is the third part and so closes the epoch. With a status that is not valid, the epoch
  // ends without being stored.
  filter.onTilt(Tilt(status));
}

// The filter's tests watch its trace lines.
class ElcFilterTest : public ::testing::Test {
 protected:
  // "first: F last: L count: N" of the epochs held, "" for fewer than two;
  // the filter's own query, which keeps them.
  std::string Held(ElcFilter& filter) {
    // Remembers how many lines there are before the query, so that the search below cannot pick up
    // the answer to an earlier one.
    const std::size_t seen = trace.lines().size();
    ElcEpochRecord out;
    // The query itself fails with fewer than two epochs held, and this becomes the empty string.
    if (!filter.getBestEpoch(out, nullptr)) return "";
    const std::string prefix = "ElcFilter data ";
    const std::vector<std::string> lines = trace.lines();
    // Cuts off the prefix and the two characters that end the line, leaving just the first, last
    // and count part.
    for (std::size_t i = seen; i < lines.size(); ++i)
      if (lines[i].starts_with(prefix))
        return lines[i].substr(prefix.size(), lines[i].size() - prefix.size() - 2);
    // Matches none of the expected texts, so a changed trace line fails the comparison instead of
    // passing for an empty window.
    return "no trace line";
  }

  TraceCapture trace;
};

// ---- Assembling epochs -----------------------------------------------------------

TEST_F(ElcFilterTest, TheLastOfThePartsAfterTheTimeClosesTheEpochInAnyOrder) {
  enum Part { kPosition, kRms, kTilt };
  // All six orders of the three parts.
  const std::array<Part, 3> orders[] = {{kPosition, kRms, kTilt}, {kPosition, kTilt, kRms},
                                        {kRms, kPosition, kTilt}, {kRms, kTilt, kPosition},
                                        {kTilt, kPosition, kRms}, {kTilt, kRms, kPosition}};
  for (const auto& order : orders) {
    SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
    ElcFilter filter;
    // A complete epoch has to be there already, since a query answers only from two on. Its RMS is
    // the worse one, so the epoch under test will be the best.
    Epoch(filter, 1000, 0.5, 0.5);
    filter.onEpochTime(1200);
    for (Part part : order) {
      // With only the first epoch stored, the query finds too few. It does not disturb the epoch
      // being assembled.
      EXPECT_EQ(Held(filter), "");  // not complete before the last part
      if (part == kPosition) filter.onPosition(5, Point(1.0, 2.0, 3.0));
      if (part == kRms) filter.onPositionRms(0.01, 0.02);
      if (part == kTilt) filter.onTilt(Tilt(2));
    }
    EXPECT_EQ(Held(filter), "first: 1000 last: 1200 count: 2");
    ElcEpochRecord best;
    ASSERT_TRUE(filter.getBestEpoch(best, nullptr));
    // About 0.022 against 0.707 for the epoch at 1000.
    EXPECT_EQ(best.time, 1200u);
    EXPECT_EQ(best.solutionType, 5u);
    EXPECT_EQ(best.position.latitude, 1.0);
    EXPECT_EQ(best.horizontalRms, 0.01);
    EXPECT_EQ(best.verticalRms, 0.02);
    EXPECT_EQ(best.tilt.status, 2);
  }
}

TEST_F(ElcFilterTest, APartBeforeItsTimeIsLost) {
  ElcFilter filter;
  Epoch(filter, 1000);
  filter.onPosition(4, Point(1.0, 2.0, 3.0));  // belongs to the epoch of the next time
  filter.onEpochTime(1100);
  // The epoch at 1100 now has RMS and tilt but no position, so it stays open and is not stored.
  filter.onPositionRms(0.1, 0.1);
  filter.onTilt(Tilt(1));
  EXPECT_EQ(Held(filter), "");
  // Parts after the end of an epoch have no time until the next one opens.
  Epoch(filter, 1200);
  filter.onPositionRms(0.1, 0.1);
  filter.onTilt(Tilt(1));
  filter.onPosition(4, Point(1.0, 2.0, 3.0));
  // The time 1200 replaced the unfinished 1100, and the three late parts added no third epoch.
  EXPECT_EQ(Held(filter), "first: 1000 last: 1200 count: 2");
}

TEST_F(ElcFilterTest, ATimeOfAllOnesOpensNoEpoch) {
  ElcFilter filter;
  // A valid epoch first, so that the next one would make two and become visible if it were stored.
  Epoch(filter, 1000);
  Epoch(filter, 0xFFFFFFFF);
  EXPECT_EQ(Held(filter), "");
}

TEST_F(ElcFilterTest, TiltStatusIsValidWithBit0Or1AndBits5To7Clear) {
  struct Row {
    std::uint8_t status;
    bool valid;
  };
  // Bit 0 or 1 must be set and bits 5 to 7 must be clear; bits 2 to 4 do not matter. So 0x1F is
  // valid and 0x1C is not, as it has neither of the low two, and 0x82 fails on bit 7 although bit
  // 1 is set.
  const Row rows[] = {{0x00, false}, {0x01, true},  {0x02, true},  {0x03, true},  {0x1F, true}, {0x1C, false},
                      {0x04, false}, {0x21, false}, {0x41, false}, {0x82, false}, {0xE3, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.status));
    EXPECT_EQ(ElcFilter::isTiltStatusValid(row.status), row.valid);
    ElcFilter filter;
    Epoch(filter, 1000);
    Epoch(filter, 1100, 0.1, 0.2, row.status);
    EXPECT_EQ(Held(filter), row.valid ? "first: 1000 last: 1100 count: 2" : "");
  }
}

TEST_F(ElcFilterTest, AnEpochWithInvalidTiltStillEndsItsEpoch) {
  ElcFilter filter;
  Epoch(filter, 1000);
  // Bit 5 is set, so the tilt is not valid. If the position and RMS were left waiting for another
  // tilt, the next line would complete them and two epochs would be held.
  Epoch(filter, 1100, 0.1, 0.2, 0x20);
  filter.onTilt(Tilt(1));  // too late: the epoch is over
  EXPECT_EQ(Held(filter), "");
}

// ---- The window ------------------------------------------------------------------

TEST_F(ElcFilterTest, TheWindowRestartsWhenTheHeldEpochsReachTheMaximumSpan) {
  // The default maximum span is 1000 ms. It is compared with the span of the epochs already held,
  // before the new one is added, so the window can grow to the maximum or beyond it and is emptied
  // only when the next epoch comes.
  ElcFilter filter;
  Epoch(filter, 0);
  Epoch(filter, 500);
  Epoch(filter, 1000);  // the two held span 500
  EXPECT_EQ(Held(filter), "first: 0 last: 1000 count: 3");
  EXPECT_FALSE(trace.contains("Epoch end skipped"));
  Epoch(filter, 1500);  // the three held span 1000
  EXPECT_TRUE(trace.contains("Epoch end skipped. first: 0 last: 1000 count: 3; "));
  // The epoch at 1500 was not lost: it is the first of the new window, but alone it is too few for
  // an answer.
  EXPECT_EQ(Held(filter), "");
  Epoch(filter, 1600);
  EXPECT_EQ(Held(filter), "first: 1500 last: 1600 count: 2");
}

TEST_F(ElcFilterTest, TheSpanFoldsOverTheEndOfTheWeek) {
  struct Row {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t third;
    const char* held;
  };
  // A week has 604800000 ms, so from 604799500 to 200 is 500 + 200 = 700 ms. In the last row the
  // two held epochs have the same time and a span of 0, so the third is added although it lies 999
  // ms after them.
  const Row rows[] = {
      {604799500, 200, 300, "first: 604799500 last: 300 count: 3"},  // span 700
      {604799000, 0, 100, ""},  // span 1000: the window restarts with the third alone
      {604799999, 604799999, 998, "first: 604799999 last: 998 count: 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.held);
    ElcFilter filter;
    Epoch(filter, row.first);
    Epoch(filter, row.second);
    Epoch(filter, row.third);
    EXPECT_EQ(Held(filter), row.held);
  }
}

TEST_F(ElcFilterTest, OnlyANewMaximumSpanDropsTheEpochs) {
  // With the default of 1000, the epoch at 1900 would have restarted the window.
  ElcFilter filter(2000);
  Epoch(filter, 0);
  Epoch(filter, 1500);
  Epoch(filter, 1900);  // held span 1500 < 2000
  // Setting the span that already holds changes nothing and must keep the epochs.
  filter.setMaxSpan(2000);
  EXPECT_EQ(Held(filter), "first: 0 last: 1900 count: 3");
  // A different span empties the window at once, without waiting for the next epoch.
  filter.setMaxSpan(1000);
  EXPECT_EQ(Held(filter), "");
  Epoch(filter, 2000);
  Epoch(filter, 2999);
  Epoch(filter, 3100);  // held span 999 < 1000
  EXPECT_EQ(Held(filter), "first: 2000 last: 3100 count: 3");
}

TEST_F(ElcFilterTest, ClearDropsTheEpochsAndTheOneBeingAssembled) {
  ElcFilter filter;
  Epoch(filter, 0);
  Epoch(filter, 100);
  filter.onEpochTime(200);
  filter.onPosition(4, Point(1.0, 2.0, 3.0));
  // Only the tilt is missing now from the epoch at 200.
  filter.onPositionRms(0.1, 0.1);
  filter.clear();
  EXPECT_EQ(Held(filter), "");
  // Would complete the epoch at 200 if clear had left it, and with the one at 300 there would then
  // be two.
  filter.onTilt(Tilt(1));
  Epoch(filter, 300);
  EXPECT_EQ(Held(filter), "");
}

// ---- The best epoch --------------------------------------------------------------

TEST_F(ElcFilterTest, TheBestEpochHasTheSmallestRmsAndTheEarlierWinsATie) {
  struct Row {
    const char* name;
    std::vector<std::array<double, 2>> rms;
    std::uint32_t bestTime;  // epochs are 100 ms apart from 0
  };
  // The score is the root of the sum of both squares: 0.3 and 0.4 give 0.5, and 0.6 and 0.8 give
  // 1.0. With equal scores a later epoch does not replace the earlier one, so the tie at 100 and
  // 200 goes to 100.
  const Row rows[] = {
      {"smallest last", {{0.3, 0.4}, {0.2, 0.2}, {0.1, 0.1}}, 200},
      {"smallest first", {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.4}}, 0},
      {"tie", {{0.3, 0.4}, {0.4, 0.3}}, 0},  // both 0.5
      {"tie after a worse one", {{0.6, 0.8}, {0.3, 0.4}, {0.4, 0.3}}, 100},
      {"vertical alone counts", {{0.0, 0.5}, {0.0, 0.4}}, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The lines of the row before could otherwise satisfy the search for the best position.
    trace.clear();
    ElcFilter filter;
    for (std::size_t i = 0; i < row.rms.size(); ++i)
      Epoch(filter, static_cast<std::uint32_t>(i * 100), row.rms[i][0], row.rms[i][1]);
    ElcEpochRecord best;
    ASSERT_TRUE(filter.getBestEpoch(best, nullptr));
    EXPECT_EQ(best.time, row.bestTime);
    // The trace gives the place in the window, counted from 0; with epochs 100 ms apart that is
    // the time divided by 100.
    EXPECT_TRUE(trace.contains("best pos: " + std::to_string(row.bestTime / 100) + " rms: "));
  }
}

TEST_F(ElcFilterTest, OneEpochIsNotEnoughToChooseFrom) {
  ElcFilter filter;
  Epoch(filter, 0);
  ElcEpochRecord out;
  // A value that no epoch here has, so that a failed query which writes to its output would be
  // noticed.
  out.time = 4242;
  EXPECT_FALSE(filter.getBestEpoch(out, nullptr));
  EXPECT_EQ(out.time, 4242u);
  Epoch(filter, 100);
  EXPECT_TRUE(filter.getBestEpoch(out, nullptr));
}

// Installs a tilt computation for the length of a test and puts back an empty one at the end,
// since the function is shared by all users of phasectr. An object of this type must be declared
// after the variables its function refers to, so that it is destroyed first. Copying is ruled out
// because the end of a copy would remove the function too early.
class TiltTermsScope {
 public:
  explicit TiltTermsScope(phasectr::TiltTermsFunction function) {
    phasectr::SetTiltTermsFunction(std::move(function));
  }
  ~TiltTermsScope() { phasectr::SetTiltTermsFunction({}); }
  TiltTermsScope(const TiltTermsScope&) = delete;
  TiltTermsScope& operator=(const TiltTermsScope&) = delete;
};

TEST_F(ElcFilterTest, TheTiltTermsAddUnderTheRootForEachEpoch) {
  struct Call {
    const AntennaRecord* antenna;
    phasectr::TiltPoint position;
    phasectr::TiltAngles angles;
  };
  std::vector<Call> calls;
  // The first epoch's tilt adds 1 m², the second's nothing.
  TiltTermsScope scope([&calls](const AntennaRecord* antenna, const phasectr::TiltPoint& position,
                                phasectr::TiltPoint&, const phasectr::TiltAngles& angles, double& a,
                                double& b) {
    // Notes the arguments of each call, so that they can be checked after the query.
    calls.push_back({antenna, position, angles});
    // The two terms are added as they are, not squared: 0.75 + 0.25 = 1 for the first epoch.
    a = calls.size() == 1 ? 0.75 : 0.0;
    b = calls.size() == 1 ? 0.25 : 0.0;
  });
  ElcFilter filter;
  filter.onEpochTime(0);
  filter.onPosition(4, Point(50.5, 8.25, 120.0));
  filter.onPositionRms(0.1, 0.1);
  // These fractions are exact in binary, so the float angles can be compared for equality after
  // they become doubles.
  filter.onTilt(Tilt(1, {0.5f, 0.25f, 0.125f, -0.5f, -0.25f, 2.0f}));
  // The worse RMS of the two, so without the tilt terms the first epoch would win.
  Epoch(filter, 100, 0.5, 0.5);
  AntennaRecord antenna;
  ElcEpochRecord best;
  ASSERT_TRUE(filter.getBestEpoch(best, &antenna));
  EXPECT_EQ(best.time, 100u);  // sqrt(0.5) beats sqrt(0.02 + 1)
  // One call for each epoch held, in the order of their times.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].antenna, &antenna);
  EXPECT_EQ(calls[0].position.latitude, 50.5);
  EXPECT_EQ(calls[0].position.longitude, 8.25);
  EXPECT_EQ(calls[0].position.height, 120.0);
  EXPECT_EQ(calls[0].position.kind, 7u);
  // All six angles arrive in their order; the value between the third and the fourth is not among
  // them.
  EXPECT_EQ(calls[0].angles, (phasectr::TiltAngles{0.5, 0.25, 0.125, -0.5, -0.25, 2.0}));
}

TEST_F(ElcFilterTest, AComputationThatLeavesTheTermsAloneAddsNothing) {
  int calls = 0;
  TiltTermsScope scope([&calls](const AntennaRecord*, const phasectr::TiltPoint&, phasectr::TiltPoint&,
                                const phasectr::TiltAngles&, double& a, double& b) {
    // Leaves a and b as the filter passed them in, so they must be 0 before each call. With the 10
    // and 10 of the first call left over, the second epoch would score the root of 20.08 against
    // that of 20.02 and lose.
    if (++calls > 1) return;  // only the first epoch is given terms
    a = 10.0;
    b = 10.0;
  });
  ElcFilter filter;
  Epoch(filter, 0, 0.1, 0.1);
  Epoch(filter, 100, 0.2, 0.2);
  ElcEpochRecord best;
  ASSERT_TRUE(filter.getBestEpoch(best, nullptr));
  EXPECT_EQ(best.time, 100u);  // not scored with the first epoch's terms
}

// ---- The receiver-data record ----------------------------------------------------

TEST(ElcEpochRecord, ADefaultRecordHasNoTimeAndAPointOfKind7) {
  const ElcEpochRecord record;
  // The same value that opens no epoch when it comes as a time, so it cannot be mistaken for a
  // stored one.
  EXPECT_EQ(record.time, 0xFFFFFFFFu);
  EXPECT_EQ(record.position.word, 7u);
  EXPECT_EQ(record.position.latitude, 0.0);
  EXPECT_EQ(record.solutionType, 0u);
  EXPECT_EQ(record.tilt.status, 0);
  EXPECT_EQ(record.horizontalRms, 0.0);
}

TEST(ElcEpochRecord, FillsTheReceiverDataRecord) {
  struct Row {
    std::uint32_t type;
    double h;
    double v;
    bool hasPosition;
    bool hasRms;
  };
  // A solution type of 0 means no position. The accuracy needs both RMS values, so a single 0
  // among them withdraws it as a whole.
  const Row rows[] = {
      {4, 0.02, 0.03, true, true},
      {0, 0.02, 0.03, false, true},
      {4, 0.0, 0.03, true, false},
      {4, 0.02, 0.0, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.type << " " << row.h << " " << row.v);
    ElcEpochRecord record;
    record.time = 345600;
    record.tilt = Tilt(3);
    record.position = Point(50.5, 8.25, 120.0);
    record.solutionType = row.type;
    record.horizontalRms = row.h;
    record.verticalRms = row.v;
    ReceiverData data;
    record.toReceiverData(data);
    EXPECT_EQ(data.positionKind, row.type);
    EXPECT_EQ(data.hasPosition != 0, row.hasPosition);
    // The coordinates are copied even when the type is 0; only the flag tells whether they count.
    EXPECT_EQ(data.position.latitude, 50.5);
    EXPECT_EQ(data.position.longitude, 8.25);
    EXPECT_EQ(data.position.height, 120.0);
    EXPECT_EQ(data.position.word, 7u);
    EXPECT_EQ(data.lcValid, 1);
    // The tilt goes over as a plain byte image of ElcData, so the layout of that struct is part of
    // what the record promises.
    EXPECT_EQ(std::memcmp(data.lcBlock.data(), &record.tilt, sizeof(ElcData)), 0);
    EXPECT_EQ(data.accuracyValid != 0, row.hasRms);
    // Without a usable RMS the pair stays at zeros, and the value that was not 0 is not passed on.
    EXPECT_EQ(data.accuracy, row.hasRms ? (std::array<double, 2>{row.h, row.v}) : (std::array<double, 2>{}));
    EXPECT_EQ(data.msOfWeek, 345600u);
  }
}

// ---- The listener ---------------------------------------------------------------

template <typename T>
void Put(std::string& out, T value) {
  // Appends the value's own bytes in the machine's order. As each field is put in singly, there is
  // no padding between them, and the width depends on the argument's type alone.
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

std::string Frame(std::string_view id, const std::string& payload) {
  const auto v = BuildKVLFrame(id, CKVLMessage::CS_BINARY, payload);
  return std::string(v.begin(), v.end());
}

// Six bytes: four of milliseconds and two of week number.
std::string TimeFrame(std::uint32_t msOfWeek, std::uint16_t week = 2300) {
  std::string p;
  Put(p, msOfWeek);
  Put(p, week);
  return Frame("GT", p);
}

// 29 bytes: three doubles, a float and the type. The suffix in 0.02f matters, since a double there
// would move the type by four bytes.
std::string PositionFrame(double latitudeRad, double longitudeRad, double height, std::uint8_t type) {
  std::string p;
  Put(p, latitudeRad);
  Put(p, longitudeRad);
  Put(p, height);
  Put(p, 0.02f);
  Put(p, type);
  return Frame("PG", p);
}

// Four floats and one byte, 17 in all. Only the first two are the horizontal and vertical values
// that the epoch takes.
std::string RmsFrame(float h, float v) {
  std::string p;
  for (float value : {h, v, 0.1f, 0.1f}) Put(p, value);
  Put<std::uint8_t>(p, 4);
  return Frame("SG", p);
}

// 28 bytes: the status, three angles, a 16-bit value, three more angles and a last zero byte.
std::string TiltFrame(std::uint8_t status, std::array<float, 6> angles) {
  std::string p;
  Put(p, status);
  // The cast keeps the bit pattern, so the same four bytes go out as for the float itself.
  for (int i = 0; i < 3; ++i) Put(p, std::bit_cast<std::uint32_t>(angles[i]));
  Put<std::uint16_t>(p, 0xBEEF);
  for (int i = 3; i < 6; ++i) Put(p, angles[i]);
  p.push_back('\0');
  return Frame("LC", p);
}

std::string EpochFrames(std::uint32_t time, float h, float v, std::uint8_t status = 1) {
  // The angles stand for 45 and -22.5 degrees. The time leads here as well, and the tilt closes
  // the epoch.
  return TimeFrame(time) + PositionFrame(kPi / 4, -kPi / 8, 250.5, 4) + RmsFrame(h, v) +
         TiltFrame(status, {0.5f, 0.25f, 0.125f, 1.5f, 1.25f, 1.125f});
}

// Decodes the frames as the driver does and hands each message to the listener.
void Feed(CRTListener& listener, const std::string& bytes) {
  // The buffer lasts for one call only, so the bytes must hold whole frames; a part of a frame
  // would not be continued by the next call.
  CKVLMessageBuffer stream;
  ASSERT_TRUE(stream.AppendData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size())));
  bool needMore = false;
  int handled = 0;
  // Parses until there is no complete message left.
  while (CKVLMessage* message = stream.ParseNextMessage(needMore)) {
    EXPECT_TRUE(listener.handle(message)) << message->id();
    ++handled;
  }
  // Keeps a test from passing when no frame was recognised and the loop did not run.
  EXPECT_GT(handled, 0);
}

TEST(PositionListener, ANullMessageIsAGuardFailure) {
  TraceCapture trace;
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPositionListener> listener(CreatePositionListener(sink, 3));
  ASSERT_NE(listener, nullptr);
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(trace.count("[RTListeners\\PositionListener @ "), 1);
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (message) is null."));
  // The listener reports that a list would own it. None has taken it here, so the unique_ptr
  // deletes it.
  EXPECT_TRUE(listener->isOwnedByList());
}

TEST(PositionListener, EveryOtherMessageIsTakenAndNothingIsPosted) {
  auto sink = std::make_shared<RecordingEventSink>();
  CPositionListener listener(sink, 3);
  EXPECT_TRUE(listener.handle(testsupport::Reply("SETRATE", "ok").get()));
  EXPECT_TRUE(listener.handle(testsupport::Error("SETRATE", "no").get()));
  // The frames with no part in an epoch are taken as well, and even two complete epochs post
  // nothing.
  Feed(listener, Frame("||", "") + EpochFrames(1000, 0.5f, 0.5f) + EpochFrames(1200, 0.25f, 0.25f));
  EXPECT_EQ(sink->count(), 0u);
}

TEST(PositionListener, TheBestEpochComesFromTheMessagesInDegrees) {
  // The collection needs no sink, so none is given.
  CPositionListener listener(nullptr, 0);
  // The times run over the end of the week, and the two held before the third span only 200 ms.
  // The scores are about 0.71, 0.28 and 0.35, so the middle epoch is the best.
  Feed(listener,
       EpochFrames(604799900, 0.5f, 0.5f) + EpochFrames(100, 0.25f, 0.125f) + EpochFrames(300, 0.25f, 0.25f));
  ElcEpochRecord best;
  ASSERT_TRUE(listener.getBestEpoch(best, nullptr));
  EXPECT_EQ(best.time, 100u);
  EXPECT_EQ(best.solutionType, 4u);
  EXPECT_DOUBLE_EQ(best.position.latitude, 45.0);
  EXPECT_DOUBLE_EQ(best.position.longitude, -22.5);
  EXPECT_EQ(best.position.height, 250.5);
  EXPECT_EQ(best.position.word, 7u);
  // The RMS values are exact in a float, so they survive the way to double unchanged.
  EXPECT_EQ(best.horizontalRms, 0.25);
  EXPECT_EQ(best.verticalRms, 0.125);
  EXPECT_EQ(best.tilt.status, 1);
  EXPECT_EQ(best.tilt.angle1, 0.5f);
  EXPECT_EQ(best.tilt.angle3, 0.125f);
  EXPECT_EQ(best.tilt.value, 0xBEEF);
  EXPECT_EQ(best.tilt.angle4, 1.5f);
  EXPECT_EQ(best.tilt.angle6, 1.125f);
}

// The listener's query empties its collection whether it succeeds or fails, so two epochs must
// come in between one query and the next.
TEST(PositionListener, AQueryAlwaysStartsTheCollectionAfresh) {
  CPositionListener listener(nullptr, 0);
  ElcEpochRecord best;
  Feed(listener, EpochFrames(1000, 0.5f, 0.5f));
  EXPECT_FALSE(listener.getBestEpoch(best, nullptr));  // one epoch, and it is dropped
  Feed(listener, EpochFrames(1100, 0.5f, 0.5f));
  // Had the epoch at 1000 been kept, this would be the second one and the query would succeed.
  EXPECT_FALSE(listener.getBestEpoch(best, nullptr));
  Feed(listener, EpochFrames(1200, 0.5f, 0.5f) + EpochFrames(1300, 0.5f, 0.5f));
  EXPECT_TRUE(listener.getBestEpoch(best, nullptr));
  EXPECT_FALSE(listener.getBestEpoch(best, nullptr));
}

TEST(PositionListener, OnlyANewMaximumSpanDropsTheEpochs) {
  CPositionListener listener(nullptr, 0);
  ElcEpochRecord best;
  Feed(listener, EpochFrames(1000, 0.5f, 0.5f) + EpochFrames(1100, 0.5f, 0.5f));
  // This is the span the listener starts with, so nothing is dropped.
  listener.setMaxSpan(1000);
  EXPECT_TRUE(listener.getBestEpoch(best, nullptr));
  Feed(listener, EpochFrames(1000, 0.5f, 0.5f) + EpochFrames(1100, 0.5f, 0.5f));
  listener.setMaxSpan(5000);
  EXPECT_FALSE(listener.getBestEpoch(best, nullptr));
  // The new span holds: these three span 2000 and are all kept.
  Feed(listener,
       EpochFrames(1000, 0.5f, 0.5f) + EpochFrames(3000, 0.5f, 0.5f) + EpochFrames(3500, 0.25f, 0.25f));
  // Under the former 1000 the epoch at 3500 would have found a span of 2000, restarted the window
  // and been alone in it.
  ASSERT_TRUE(listener.getBestEpoch(best, nullptr));
  EXPECT_EQ(best.time, 3500u);
}

// A receiver on a pseudo-terminal, its driver and the model, with the
// listener on the model's position list.
TEST(PositionListener, CollectsTiltedEpochsFromAReceiverOnAPseudoTerminal) {
  testsupport::PtyReceiverModel road(96);
  CReceiverModelImpl& model = road.model;
  auto sink = std::make_shared<RecordingEventSink>();
  CPositionListener* listener = CreatePositionListener(sink, 0);  // the model deletes it
  // Added before the start, so that the listener is there for the first epoch.
  ASSERT_TRUE(model.AddPositionListener(listener));
  ASSERT_TRUE(road.start());

  const std::string start = Frame("~~", std::string(4, '\1'));
  const std::string end = Frame("||", "");
  // The third epoch has the smallest RMS and would win if its tilt status did not have bit 6 set.
  // Of the others, the one at 345200 scores best, with about 0.28.
  road.send(start + EpochFrames(345000, 0.5f, 0.5f) + end + start + EpochFrames(345200, 0.25f, 0.125f) + end +
           start + EpochFrames(345400, 0.0625f, 0.0625f, 0x41) + end +  // bad tilt: dropped
           start + EpochFrames(345600, 0.25f, 0.25f) + end);
  // The model's epochs pass through the same thread just after the listener's.
  ReceiverData last;
  // The bytes are read on another thread, so the test has to wait until the last epoch has come
  // through.
  EXPECT_TRUE(testsupport::Eventually([&] {
    model.GetLastEpoch(last);
    return last.timeValid != 0 && last.msOfWeek == 345600;
  }));
  ElcEpochRecord best;
  const bool found = listener->getBestEpoch(best, nullptr);
  // The result is checked only after the stop, because a failed ASSERT leaves the test at once and
  // would skip it.
  model.Stop();
  ASSERT_TRUE(found);
  EXPECT_EQ(best.time, 345200u);
  EXPECT_DOUBLE_EQ(best.position.latitude, 45.0);
  EXPECT_EQ(best.horizontalRms, 0.25);
  EXPECT_EQ(best.verticalRms, 0.125);
  EXPECT_EQ(best.tilt.angle2, 0.25f);
  EXPECT_EQ(best.tilt.angle5, 1.25f);
  // The first query emptied the collection, and after the stop no more epochs come in.
  EXPECT_FALSE(listener->getBestEpoch(best, nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

}  // namespace
