/*
 * Checks what the demo receiver sends on its own, and the frame builders and tables behind it. The
 * fixture runs the receiver on a loop thread: tests post commands to it, move a manual clock by
 * whole periods and read the messages from a shared log. Since the loop works in parallel, a test
 * has to wait, either for an expected message or through sync(), before it looks at the log. The
 * DemoFrames and DemoAccuracy tests need neither loop nor clock and call the demo_messages
 * functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_messages.h"
#include "demo/demo_receiver.h"
#include "demo/excavator_demo.h"
#include "demo_test_kit.h"
#include "listeners/elc_filter.h"
#include "listeners/position_listener.h"
#include "platform/clock.h"
#include "receiver/checksum.h"
#include "support/loop_thread.h"
#include "support/temp_dir.h"

namespace {

using demotest::MessageLog;
using Ids = std::vector<std::int32_t>;

// The message that closes an epoch; epochs() waits for it to know that the whole epoch has been
// logged.
constexpr std::int32_t kEpochEnd = 4;
constexpr std::int32_t kTransformation = 100;
// Position messages carry radians while the machine's start position is in degrees, so latitudes
// and longitudes are divided by this before they are compared.
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kMetresPerDegreeNorth = 111340.0;  // at 55.75 degrees, near enough for these checks

// The demo on its own device loop, driven by a test clock: each period of
// the clock gives one tick of each due timer.
class DemoPeriodicTest : public ::testing::Test {
 protected:
  // The sink is set before command 1, the connect, is posted, so the messages of the connect reach
  // the log too.
  DemoPeriodicTest() {
    demo.SetStatusSink(&log);
    post(1);
  }
  void post(std::int32_t id, std::int32_t arg = 0) { demo.PostCommand(CReceiverCommand(id, arg)); }
  // For commands with a settings object. The tests allocate the payload with new and do not delete
  // it: it goes with the command.
  template <class P>
  void post(std::int32_t id, P* payload) {
    demo.PostCommand(CReceiverCommand(id, payload));
  }
  // Waits until the loop has run everything posted so far: a query posted
  // after it is answered in order.
  bool sync() {
    // Counts the answers to command 152, which serves as the marker query.
    const auto answered = [&] {
      std::size_t n = 0;
      for (const auto& [tag, text] : log.replies()) n += tag == "GET_ELMASK" ? 1 : 0;
      return n;
    };
    // Counted before the query is posted; an answer that came in between would otherwise be part
    // of the starting count, and the wait below would run out.
    const std::size_t before = answered();
    post(152);
    // Waits in real time, 4000 sleeps of at least 1 ms, because the manual clock stands still here
    // and the loop thread runs on the machine's own time.
    for (int i = 0; i < 4000; ++i) {
      if (answered() > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Starts the output and lets one period pass per epoch; the ids seen after the start.
  Ids epochs(int count, std::uint32_t periodMs = 1000) {
    // The start command has run before the log is cleared, so what the connect and the start send
    // does not show up in the result. With a count of 0 the output is just started and the log
    // left empty.
    post(35, static_cast<std::int32_t>(periodMs));
    EXPECT_TRUE(sync());
    log.clear();
    // One period at a time: the clock moves on when epoch i is complete, so no two ticks fall due
    // together and the epochs can be counted.
    for (int i = 1; i <= count; ++i) {
      clock.advanceMs(periodMs);
      EXPECT_TRUE(log.waitFor(kEpochEnd, static_cast<std::size_t>(i))) << "epoch " << i;
    }
    return log.ids();
  }

  // The order of these members matters. They are destroyed in reverse, so the loop thread ends
  // first, then the receiver goes, and the log, machine and clock that it uses are still there
  // until then.
  testsupport::ScopedDataFolder folder;
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock installed{clock};
  CExcavatorDemo machine;
  MessageLog log;
  CDemoReceiver demo{&machine};
  testsupport::LoopThread loop{demo};
};

// Solution type 1 has no correction link, so no "DL" leads the epoch.
TEST_F(DemoPeriodicTest, EachPeriodSendsTheEpochInItsOrder) {
  const Ids ids = epochs(1);
  // Among these, 25 is the GPS time, 18 the position, 24 its sigmas, 105 the tilt and 4 the epoch
  // end. The comparison is exact, so an extra or missing message fails as well.
  EXPECT_EQ(ids, (Ids{5, 25, 18, 20, 21, 24, 105, 22, 26, 106, 4}));
}

TEST_F(DemoPeriodicTest, ACorrectedSolutionLeadsTheEpochWithTheLinkStatus) {
  auto* settings = new GnssSettings;
  // Role 1 with mode 2 selects solution type 2, which does have a correction link; message 29 then
  // comes ahead of the usual eleven.
  settings->role = 1;
  settings->receiver.mode = 2;
  settings->links.at(0).port = 1;
  post(65, settings);
  const Ids ids = epochs(1);
  EXPECT_EQ(ids, (Ids{29, 5, 25, 18, 20, 21, 24, 105, 22, 26, 106, 4}));
  const auto links = log.of<CKVLMessage_DL>();
  ASSERT_EQ(links.size(), 1u);
  ASSERT_EQ(links[0].getRecords().size(), 1u);
  EXPECT_EQ(links[0].getRecords()[0].kind, 'B');
  EXPECT_EQ(links[0].getRecords()[0].subKind, 'R');
  EXPECT_EQ(links[0].getRecords()[0].c, 1);
  EXPECT_FLOAT_EQ(links[0].getRecords()[0].e, 100.0f);
}

TEST_F(DemoPeriodicTest, EpochsAreNumberedInTurnWithWholeSecondsAndTheMachinesPosition) {
  double startLatitude = 0.0;
  double startLongitude = 0.0;
  double startHeight = 0.0;
  machine.GetStartPosition(startLatitude, startLongitude, startHeight);
  epochs(3);
  const auto ends = log.of<CKVLMessage_EpochEnd>();
  ASSERT_EQ(ends.size(), 3u);
  // Numbers are compared with the one before, not with fixed values, so the test does not depend
  // on where the numbering starts.
  EXPECT_EQ(ends[1].getSequenceNumber(), ends[0].getSequenceNumber() + 1);
  EXPECT_EQ(ends[2].getSequenceNumber(), ends[1].getSequenceNumber() + 1);

  const auto times = log.of<CKVLMessage_GT>();
  ASSERT_EQ(times.size(), 3u);
  for (const auto& t : times) {
    // A period of 1000 ms cuts the time to whole seconds, and 604800000 is the number of
    // milliseconds in a week, so the time of week stays below it.
    EXPECT_EQ(t.getValue0() % 1000u, 0u);
    EXPECT_LT(t.getValue0(), 604800000u);
    EXPECT_GT(t.getValue1(), 2200u);  // the full week number
  }

  const auto positions = log.of<CKVLMessage_PG>();
  ASSERT_EQ(positions.size(), 3u);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(i);
    // Degrees north of the start, turned into metres. The machine has moved one step by the first
    // epoch, so the three epochs stand at 0.25, 0.5 and 0.75 m.
    const double north =
        (positions[i].getLatitude() / kRadiansPerDegree - startLatitude) * kMetresPerDegreeNorth;
    EXPECT_NEAR(north, 0.25 * static_cast<double>(i + 1), 0.03);
    // The machine moves straight north, so the longitude stays put. The tolerance is 2 cm at about
    // 62000 m per degree of longitude here, or roughly 3.2e-7 degrees.
    EXPECT_NEAR(positions[i].getLongitude() / kRadiansPerDegree, startLongitude, 0.02 / 62000.0);
    EXPECT_NEAR(positions[i].getHeight(), startHeight, 0.00125);
    EXPECT_EQ(positions[i].getSolutionType(), 1u);
  }
  const auto sigmas = log.of<CKVLMessage_SG>();
  ASSERT_FALSE(sigmas.empty());
  // The horizontal and vertical sigma of solution type 1, the same pair that the DemoAccuracy
  // table test expects.
  EXPECT_NEAR(sigmas[0].getValues()[0], 0.725, 0.001);
  EXPECT_NEAR(sigmas[0].getValues()[1], 1.057, 0.001);
  const auto used = log.of<CKVLMessage_PS>();
  ASSERT_FALSE(used.empty());
  // Every system the demo tracks, not only the two the frame has room for.
  EXPECT_EQ(used[0].getSystemMask(), 63u);
  // One bit per system: 1 + 2 + 4 + 8 + 16 + 32 gives the mask of 63. The counts add up to 29
  // satellites.
  const std::pair<unsigned, std::uint8_t> counts[] = {{1, 10}, {2, 6}, {4, 3}, {8, 4}, {16, 5}, {32, 1}};
  for (const auto& [system, n] : counts)
    EXPECT_EQ(used[0].getSystems().at(system), (SatelliteSystemTable::Entry{n, n, n})) << "system " << system;
  EXPECT_EQ(log.of<CKVLMessage_UO>().at(0).getValue0(), 14u);
}

// The position listener puts each epoch together from its GPS time, its
// position, the position's sigmas and the tilt: the best epoch it gives
// carries the time of the epoch its position came in.
TEST_F(DemoPeriodicTest, ThePositionListenersBestEpochCarriesTheTimeOfItsOwnPosition) {
  // Four epochs 200 ms apart fit in the listener's window of 1000 ms.
  const Ids ids = epochs(4, 200);
  const auto times = log.of<CKVLMessage_GT>();
  const auto positions = log.of<CKVLMessage_PG>();
  auto sigmas = log.of<CKVLMessage_SG>();
  auto tilts = log.of<CKVLMessage_LC>();
  ASSERT_EQ(times.size(), 4u);
  ASSERT_EQ(positions.size(), 4u);
  // Distinct times let the last check tell the epochs apart.
  for (std::size_t i = 1; i < times.size(); ++i)
    ASSERT_EQ(times[i].getValue0(), times[i - 1].getValue0() + 200);

  // The messages again, in the order they came, as the model's position
  // list hands them on.
  CPositionListener listener(nullptr, 0);
  // One read position per message type. The log gives the messages sorted by type, while ids holds
  // the order in which they came; taking the next message of the type each id names brings back
  // the original sequence. Ids of other types are passed over.
  std::size_t next[4] = {};
  for (const std::int32_t id : ids) {
    CMessageBase* message = nullptr;
    if (id == 25) message = const_cast<CKVLMessage_GT*>(&times.at(next[0]++));
    if (id == 18) message = const_cast<CKVLMessage_PG*>(&positions.at(next[1]++));
    if (id == 24) message = &sigmas.at(next[2]++);
    if (id == 105) message = &tilts.at(next[3]++);
    if (message != nullptr) listener.handle(message);
  }
  ElcEpochRecord best;
  ASSERT_TRUE(listener.getBestEpoch(best, nullptr));
  // Starts past the end as the mark for "no match", which the assertion after the loop catches.
  std::size_t epoch = positions.size();
  // An exact comparison of doubles, which holds as long as the listener turns radians into degrees
  // with this same factor. The latitudes differ from epoch to epoch because the machine moves
  // north.
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (best.position.latitude == positions[i].getLatitude() * 57.29577951308232) epoch = i;
  ASSERT_LT(epoch, positions.size()) << "the best epoch's position is none of the demo's";
  EXPECT_EQ(best.time, times[epoch].getValue0()) << "epoch " << epoch;
}

TEST_F(DemoPeriodicTest, StoppedOutputSendsNothingMore) {
  epochs(1);
  post(36);
  // The stop must have run before the messages are counted, or an epoch still on its way would be
  // taken for a late one.
  ASSERT_TRUE(sync());
  const std::size_t before = log.all().size();
  // No wait between the steps, since no message is expected. The 4 s would be enough for four
  // epochs and for a tick of the 3000 ms slow timer.
  for (int i = 0; i < 4; ++i) clock.advanceMs(1000);
  ASSERT_TRUE(sync());
  // Only the answer to the query came.
  EXPECT_EQ(log.all().size(), before + 1);
}

TEST_F(DemoPeriodicTest, TheSlowTimerCyclesTheTransformationsAndSendsWhatIsSwitchedOn) {
  // Switches on the three optional messages that are counted at the end of the test.
  post(132);
  post(133);
  post(134);
  // Starts the output without letting a period pass, so the slow timer's first tick comes in the
  // loop below.
  epochs(0);
  for (int i = 1; i <= 9; ++i) {
    clock.advanceMs(3000);
    ASSERT_TRUE(log.waitFor(kTransformation, static_cast<std::size_t>(i)));
  }
  std::vector<int> subTypes;
  for (const auto& m : log.of<CKVLMessage_CT>()) {
    EXPECT_TRUE(m.isValid());
    subTypes.push_back(m.getSubType());
  }
  // Nine ticks make two full rounds of four and one more, so entry 8 has to equal entry 0.
  ASSERT_EQ(subTypes.size(), 9u);
  // Four sub-types, then the same four again.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(subTypes[static_cast<std::size_t>(i)], subTypes[static_cast<std::size_t>(i + 4)]);
  EXPECT_EQ(subTypes[8], subTypes[0]);
  std::vector<int> firstFour(subTypes.begin(), subTypes.begin() + 4);
  // Sorted because the test fixes which four sub-types take part, not which of them comes first.
  std::sort(firstFour.begin(), firstFour.end());
  EXPECT_EQ(firstFour, (std::vector<int>{21, 23, 24, 25}));
  EXPECT_EQ(log.count(33), 9u);  // BI
  EXPECT_EQ(log.count(34), 9u);  // TX
  EXPECT_EQ(log.count(35), 9u);  // RP
  const auto stations = log.of<CKVLMessage_RP>();
  ASSERT_FALSE(stations.empty());
  EXPECT_TRUE(stations[0].isValid());
}

// ---- Frames ------------------------------------------------------------------

struct CannedRow {
  const char* name;
  std::string_view frame;
  const char* checksum;
};

TEST(DemoFrames, CannedTextFramesCarryTheirLengthsAndChecksums) {
  const CannedRow rows[] = {
      {"TX", demo_messages::TextFrame(), "A6"},
      {"GS", demo_messages::GpsSatelliteFrame(), "08"},
      {"NS", demo_messages::GlonassSatelliteFrame(), "E9"},
  };
  for (const CannedRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A text frame has 2 characters of type, 3 of length, the body, and 3 closing characters that
    // end in the checksum. The length counts what follows it: a body of 10 makes a frame of 18
    // with a length of 13.
    const auto* bytes = reinterpret_cast<const unsigned char*>(row.frame.data());
    EXPECT_EQ(CKVLMessage::ReadLength(bytes + 2), static_cast<int>(row.frame.size()) - 5);
    EXPECT_EQ(row.frame.substr(row.frame.size() - 2), row.checksum);
    EXPECT_TRUE(KVLFramePassesCheck(CKVLMessage::CS_TEXT, bytes, row.frame.size()));
    // The frame built from its body is the canned one.
    const std::string_view body = row.frame.substr(5, row.frame.size() - 5 - 3);
    EXPECT_EQ(demo_messages::BuildTextFrame(row.frame.substr(0, 2), body), row.frame);
  }
  EXPECT_EQ(demo_messages::MakeText()->id(), 34);
  EXPECT_TRUE(demo_messages::MakeText()->isValid());
  EXPECT_TRUE(demo_messages::MakeGpsSatellites()->isValid());
  EXPECT_TRUE(demo_messages::MakeGlonassSatellites()->isValid());
}

TEST(DemoFrames, ReferenceStationFrameCountsItsBodyAndPassesItsCheck) {
  for (const bool referenceText : {false, true}) {
    SCOPED_TRACE(referenceText);
    const std::string body =
        demo_messages::ReferenceStationBody(55.752446967, 37.6225693401, 152.11, referenceText);
    // rfind with position 0 looks at the start alone, so this is a check for the prefix.
    EXPECT_EQ(body.rfind(",REFPAR,1,{W84,N", 0), 0u) << body;
    EXPECT_NE(body.find(referenceText ? ",T,C,0000,pCORVEN,,,}," : ",C,D,0001,058},"), std::string::npos)
        << body;
    const std::string frame = demo_messages::BuildTextFrame("RP", body);
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    EXPECT_EQ(CKVLMessage::ReadLength(bytes + 2), static_cast<int>(body.size()) + 3);
    EXPECT_TRUE(KVLFramePassesCheck(CKVLMessage::CS_TEXT, bytes, frame.size()));
    EXPECT_TRUE(
        demo_messages::MakeReferenceStation(55.752446967, 37.6225693401, 152.11, referenceText)->isValid());
  }
}

TEST(DemoFrames, AlmanacFramesCarryTheSatellitesAndTheirCheckByte) {
  std::vector<int> gps;
  for (int i = 0; i < demo_messages::kGpsAlmanacCount; ++i) {
    const auto frame = demo_messages::GpsAlmanacFrame(i);
    ASSERT_EQ(frame.size(), 53u);
    // The length in the header is hexadecimal and leaves out the newline: 02F is 47, which with
    // the 5 header bytes makes 52, and the newline makes 53. The check byte at index 51 covers the
    // 51 bytes ahead of it. The GLONASS frame is one byte shorter, hence 02E.
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 5), "GA02F");
    EXPECT_EQ(frame[51], VrnCheckValue8(frame.data(), 51));
    EXPECT_EQ(frame[52], '\n');
    gps.push_back(frame[5]);
  }
  // Satellites 1 to 32 without 27 are 31 frames; the closing frame with number 0 makes 32.
  std::vector<int> expected;
  for (int s = 1; s <= 32; ++s)
    if (s != 27) expected.push_back(s);
  expected.push_back(0);
  EXPECT_EQ(gps, expected);
  for (int i = 0; i < demo_messages::kGlonassAlmanacCount; ++i) {
    const auto frame = demo_messages::GlonassAlmanacFrame(i);
    ASSERT_EQ(frame.size(), 52u);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 5), "NA02E");
    EXPECT_EQ(frame[50], VrnCheckValue8(frame.data(), 50));
    EXPECT_EQ(frame[5], i + 1);
  }
}

TEST(DemoFrames, LockHistoryFollowsTheCountdown) {
  struct Row {
    int countdown;
    std::size_t entries;
    std::uint16_t word;
    std::uint16_t bits;
    std::uint32_t value;
    std::uint8_t firstSatellite;
    std::vector<std::pair<std::size_t, std::uint32_t>> locks;  // entry, word
  };
  // The bits sit at the top of the word: 6 bits, all set, are 0xFC000000, and 12 are 0xFFF00000.
  // In the rows with 18 entries, entry 4 has one bit clear, third from the end: 0xEC000000 is
  // 111011 and 0xF6000000 is 1111011.
  const Row rows[] = {
      {5, 18, 0x737C, 6, 55000, 10, {{0, 0xFC000000u}, {4, 0xEC000000u}, {17, 0xFC000000u}}},
      {4, 18, 0x737D, 7, 55000, 10, {{0, 0xFE000000u}, {4, 0xF6000000u}}},
      {3,
       17,
       0x7318,
       12,
       0,
       5,
       {{0, 0xFFF00000u}, {4, 0xFFF00000u}, {5, 0xFF000000u}, {13, 0x0F000000u}, {16, 0xFC000000u}}},
      {2, 18, 0x737F, 9, 30000, 10, {{0, 0xFF800000u}, {4, 0xFD800000u}}},
      {1, 18, 0x7380, 10, 40000, 10, {{0, 0xFFC00000u}, {4, 0xFEC00000u}}},
      {-1, 0, 0, 0, 0, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.countdown);
    const auto message = demo_messages::MakeLockHistory(row.countdown);
    const auto& lh = dynamic_cast<const CKVLMessage_LH&>(*message);
    ASSERT_TRUE(lh.isValid());
    ASSERT_EQ(lh.getEntryCount(), row.entries);
    EXPECT_EQ(lh.getValue2(), row.word);
    EXPECT_EQ(lh.getBitsPerEntry(), row.bits);
    EXPECT_EQ(lh.getValue6(), row.value);
    // A countdown of -1 gives a valid message without entries, so there is no first identifier or
    // word to read.
    if (row.entries == 0) continue;
    EXPECT_EQ(lh.getValue1(), 'F');
    EXPECT_EQ(lh.getIdentifiers()[0], row.firstSatellite);
    for (const auto& [entry, word] : row.locks) EXPECT_EQ(lh.getWords(entry)[0], word) << "entry " << entry;
  }
}

TEST(DemoAccuracy, SolutionTypesCarryTheirTablesSigmas) {
  struct Row {
    std::int32_t type;
    double horizontal;
    double vertical;
  };
  // Type 1 has its own accuracy; types 4, 13 and 36 share one.
  const Row rows[] = {{1, 0.725, 1.057}, {4, 0.0097, 0.0169}, {13, 0.0097, 0.0169}, {36, 0.0097, 0.0169}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const auto a = demo_messages::AccuracyAt(row.type, 55.75 * kRadiansPerDegree, 37.62 * kRadiansPerDegree);
    EXPECT_NEAR(a.sigmas[0], row.horizontal, 0.0006);
    EXPECT_NEAR(a.sigmas[1], row.vertical, 0.0006);
  }
  // At the table's own place the ellipsoid is the table's.
  const auto same = demo_messages::AccuracyAt(1, 55.706457 * kRadiansPerDegree, 37.64277 * kRadiansPerDegree);
  EXPECT_NEAR(same.covariance[0], 0.3023902f, 1e-6);
  EXPECT_NEAR(same.covariance[1], 0.3591911f, 1e-6);
  EXPECT_NEAR(same.covariance[7], 0.2295333f, 1e-6);
  EXPECT_FLOAT_EQ(same.covariance[3], 0.5703585f);
}

TEST(DemoAccuracy, GpsTimeIsCutToThePeriodAndCarriesTheLeapOffset) {
  // 2024-01-01 00:00:00 UTC: week 2295, 86400 s into it, plus 14 s.
  constexpr std::int64_t kNewYear2024Ms = 1704067200000;
  std::uint32_t ms = 0;
  std::uint16_t week = 0;
  // 1.234 s past midnight plus 14 s is 86415.234 s into the week. A period of 1000 ms cuts that to
  // 86415000, and one of 200 ms to 86415200.
  demo_messages::GpsTimeOf(kNewYear2024Ms + 1234, 1000, ms, week);
  EXPECT_EQ(week, 2295u);
  EXPECT_EQ(ms, 86415000u);
  demo_messages::GpsTimeOf(kNewYear2024Ms + 1234, 200, ms, week);
  EXPECT_EQ(ms, 86415200u);
  // The offset carries the last seconds of a week into the next one.
  constexpr std::int64_t kWeekEnd = kNewYear2024Ms + (604800 - 86400 - 5) * std::int64_t{1000};
  // This is 5 s before the week ends in UTC; 14 s more lands 9 s into week 2296.
  demo_messages::GpsTimeOf(kWeekEnd, 1000, ms, week);
  EXPECT_EQ(week, 2296u);
  EXPECT_EQ(ms, 9000u);
}

}  // namespace
