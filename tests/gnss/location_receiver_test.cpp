/*
 * Drives the location receiver from both ends. HostProvider plays the source, whose stored
 * callback the test calls with records or with null for a lost source, and Journal plays the model
 * and logs statuses and messages in order. What the callback receives waits in the receiver until
 * ProcessReceivedData converts it; while the receiver is connecting, WaitForWork has to notice it
 * first. ConvertRecord skips that queue and turns one record into GGA, GST, GSA, any GSV and RMC.
 * It also updates the epoch state shared by the whole process, which Wired resets before and after
 * a test.
 */
#include "gnss/location_receiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device/record_services.h"
#include "device/win_loc_data.h"
#include "platform/clock.h"
#include "receiver/nmea_messages.h"
#include "support/device_settings_scope.h"

namespace {

using vrn::comm::nmea_gps::CWinLocationReceiver;
using vrn::location::WinLocData;

// 2024-03-23 13:20:00 UTC; with 18 leap seconds GPS week 2306, second 566418.
constexpr std::int64_t kUtc = 1711200000;
// Unix seconds plus the 18 leap seconds. Less 315964800, the Unix second at which GPS time starts,
// it is 1395235218 = 2306 * 604800 + 566418. The messages carry kT itself, the epoch state the
// 566418 in milliseconds.
constexpr double kT = 1711200018.0;

// The model's side: every status, and every message as a short text.
class Journal : public INmeaDeviceSink {
 public:
  // Only connection statuses are logged here; the pointer cast gives null for other messages and
  // they pass without a trace.
  bool OnMessage(CMessageBase* message) override {
    if (const auto* status = dynamic_cast<ConnectionStatusMessage*>(message))
      log.push_back("status " + std::to_string(status->GetStatus()));
    return true;
  }
  void OnGGA(CMessageBase& m) override {
    // A cast to a reference throws std::bad_cast on a wrong type, so a mixed-up message cannot
    // pass unnoticed. Only the latest message is kept.
    gga = dynamic_cast<NmeaGgaMessage&>(m);
    log.push_back("GGA");
  }
  void OnGST(CMessageBase& m) override {
    gst = dynamic_cast<NmeaGstMessage&>(m);
    log.push_back("GST");
  }
  void OnGSA(CMessageBase& m) override {
    gsa = dynamic_cast<NmeaGsaMessage&>(m);
    log.push_back("GSA");
  }
  void OnGSV(CMessageBase& m) override {
    const auto& message = dynamic_cast<NmeaGsvMessage&>(m);
    // One record can give several GSV messages, so these are all kept.
    gsv.push_back(message);
    std::scoped_lock lock(NmeaEpochStateLock());
    // Read at delivery, because the next message of the group may change the flag.
    gsvComplete.push_back(GetNmeaEpochState().gsvGroupComplete);
    log.push_back("GSV");
  }
  void OnRMC(CMessageBase& m) override {
    rmc = dynamic_cast<NmeaRmcMessage&>(m);
    log.push_back("RMC");
  }
  void OnGRS(CMessageBase&) override { log.push_back("GRS"); }
  void OnText(CMessageBase&) override { log.push_back("text"); }

  std::vector<std::string> log;
  NmeaGgaMessage gga;
  NmeaGstMessage gst;
  NmeaGsaMessage gsa;
  NmeaRmcMessage rmc;
  std::vector<NmeaGsvMessage> gsv;
  std::vector<int> gsvComplete;
};

// A provider of the host's that takes every callback and lets the test call it.
class HostProvider : public DefaultTaskDispatcher {
 public:
  // Returns 0 for a refusal and otherwise the handle that cancel gets back; the 7 turns up again
  // in cancelled.
  std::int32_t post(Task task) override {
    callback = std::move(task);
    return refuse ? 0 : 7;
  }
  void cancel(std::int32_t posted) override {
    cancelled.push_back(posted);
    callback = nullptr;
  }
  Task callback;
  std::vector<std::int32_t> cancelled;
  bool refuse = false;
};

class ScopedProvider {
 public:
  // Declare it after the provider and before the receiver. Then the receiver goes first and can
  // still cancel through the installed provider, and the pointer is cleared before the provider
  // itself dies.
  explicit ScopedProvider(DefaultTaskDispatcher* provider) { DefaultTaskDispatcher::setInstance(provider); }
  ~ScopedProvider() { DefaultTaskDispatcher::setInstance(nullptr); }
};

struct Wired {
  Wired() {
    GetNmeaEpochState() = NmeaEpochState();
    driver.SetStatusSink(&sink);
    driver.SetModelAttached(true);
  }
  ~Wired() {
    driver.SetStatusSink(nullptr);
    GetNmeaEpochState() = NmeaEpochState();
  }
  // Declared before driver, so it is destroyed after it and the driver never outlives its sink.
  Journal sink;
  CWinLocationReceiver driver;
};

// Satellites are numbered from 1, and those in view are counted apart from those used, so a test
// can tell which of the two a field was taken from. The fractions of .9, .7 and .5 show whether
// values are cut or rounded.
WinLocData Record(int inView, int used) {
  WinLocData r;
  r.fixQuality = 4;
  r.latitude = 48.1173;
  r.longitude = 11.5166;
  r.height = 592.3;
  r.pdop = 2.5;
  r.hdop = 1.25;
  r.vdop = 2.0;
  r.horizontalAccuracy = 0.02;
  r.verticalAccuracy = 0.03;
  r.speedKnots = 10.0;
  r.course = 90.0;
  for (int i = 0; i < inView; ++i)
    r.inView.push_back({static_cast<std::uint32_t>(i + 1), 10.9 + i, 100.7 + i, 40.5});
  for (int i = 0; i < used; ++i) r.used.push_back(static_cast<std::uint32_t>(i + 1));
  return r;
}

TEST(LocationReceiver, DefaultDispatcherRefusesAndTheConnectionStaysConnecting) {
  ASSERT_EQ(DefaultTaskDispatcher::installed(), nullptr);
  // With no provider installed and no gpsd address set, the default dispatcher has no source to
  // offer.
  const testsupport::ScopedDeviceSettings settings([](qfutils::DeviceSettings& s) { s.gpsdAddress.clear(); });
  Wired w;
  EXPECT_FALSE(w.driver.ConnectToProvider());
  EXPECT_EQ(w.driver.GetConnectionStatus(), ECS_CONNECTING);
  // Status 4 is ECS_CONNECTING: it is reported before the provider is asked, and the refusal does
  // not take it back.
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4"}));
  // Not disconnected: a second connect does nothing and says so.
  EXPECT_TRUE(w.driver.ConnectToProvider());
  // Command 1 connects and command 2 disconnects; in the latter, a second argument of 1 keeps the
  // port.
  w.driver.ExecuteCommand(CReceiverCommand(1, 0));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4"}));
  // A disconnect that keeps the port reports no disconnecting.
  w.driver.ExecuteCommand(CReceiverCommand(2, 1));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4", "status 2"}));
}

TEST(LocationReceiver, ConnectWithoutAModelIsRefusedBeforeAnyStatus) {
  HostProvider host;
  const ScopedProvider installed(&host);
  Wired w;
  w.driver.SetModelAttached(false);
  EXPECT_FALSE(w.driver.ConnectToProvider());
  EXPECT_TRUE(w.sink.log.empty());
  // The missing model is noticed before the provider is asked, so no callback is left behind.
  EXPECT_FALSE(host.callback);
}

TEST(LocationReceiver, RefusingHostProviderLeavesTheReceiverConnecting) {
  HostProvider host;
  host.refuse = true;
  const ScopedProvider installed(&host);
  Wired w;
  EXPECT_FALSE(w.driver.ConnectToProvider());
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4"}));
}

TEST(LocationReceiver, HostProviderRecordsBecomeTheMessagesOfAnEpoch) {
  HostProvider host;
  const ScopedProvider installed(&host);
  Wired w;
  w.driver.ExecuteCommand(CReceiverCommand(1, 0));
  // An accepted callback takes the receiver from 4 through 5 to 9 within the one command.
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4", "status 5", "status 9"}));
  ASSERT_TRUE(host.callback);
  w.sink.log.clear();
  host.callback(std::make_shared<const WinLocData>(Record(9, 6)));
  host.callback(std::make_shared<const WinLocData>(Record(0, 0)));
  // One call empties the queue: both records are converted, in the order they came. The second has
  // no satellites in view and therefore no GSV.
  EXPECT_TRUE(w.driver.ProcessReceivedData(0));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"GGA", "GST", "GSA", "GSV", "GSV", "GSV", "RMC", "GGA",
                                                  "GST", "GSA", "RMC"}));
  w.sink.log.clear();
  w.driver.ExecuteCommand(CReceiverCommand(2, 0));
  EXPECT_EQ(host.cancelled, (std::vector<std::int32_t>{7}));
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 1", "status 2"}));
}

TEST(LocationReceiver, NineSatellitesGiveThreeGsvMessagesAndOnlyTheLastCompletes) {
  Wired w;
  w.driver.ConvertRecord(Record(9, 6), kUtc);
  ASSERT_EQ(w.sink.gsv.size(), 3u);
  // Four satellites fit in a message, so nine need three: 4 + 4 + 1. Each message still gives the
  // total of 9 in view.
  const std::uint32_t counts[] = {4, 4, 1};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("message " + std::to_string(k + 1));
    const NmeaGsvMessage& m = w.sink.gsv[k];
    EXPECT_EQ(m.gps.sentences, 3);
    EXPECT_EQ(m.gps.sentenceNumber, static_cast<int>(k + 1));
    EXPECT_EQ(m.gps.inView, 9);
    EXPECT_EQ(m.glonass.sentences, 0);
    EXPECT_EQ(m.satellitesInSentence, counts[k]);
    EXPECT_EQ(w.sink.gsvComplete[k], k == 2 ? 1 : 0);
  }
  // Cut to whole numbers, in order.
  EXPECT_EQ(w.sink.gsv[1].satellites[0].number, 5);
  // This is the fifth satellite, i = 4 in Record: 10.9 + 4 = 14.9 is cut to 14, 104.7 to 104 and
  // 40.5 to 40.
  EXPECT_EQ(w.sink.gsv[1].satellites[0].elevation, 14);
  EXPECT_EQ(w.sink.gsv[1].satellites[0].azimuth, 104);
  EXPECT_EQ(w.sink.gsv[1].satellites[0].snr, 40);
  EXPECT_EQ(w.sink.gsv[2].satellites[0].number, 9);
  EXPECT_EQ(w.sink.gsv[2].satellites[1].number, 0);
  std::scoped_lock lock(NmeaEpochStateLock());
  const NmeaEpochState& state = GetNmeaEpochState();
  for (std::uint32_t n = 1; n <= 9; ++n) {
    // Satellite n lives in slot n - 1.
    EXPECT_EQ(state.slots[n - 1].inView, 1) << n;
    EXPECT_EQ(state.slots[n - 1].number, n);
    EXPECT_EQ(state.slots[n - 1].used, n <= 6 ? 1 : 0) << n;
  }
  EXPECT_EQ(state.slots[9].inView, 0);
  EXPECT_EQ(state.gsvDecoded, 1);
  // Satellite data holds for 6 seconds after the epoch, a fix for 10.
  EXPECT_DOUBLE_EQ(state.gsvValidUntil, kT + 6.0);
}

TEST(LocationReceiver, ARecordGivesTheFieldsOfEachMessage) {
  Wired w;
  w.driver.ConvertRecord(Record(9, 6), kUtc);
  const Journal& j = w.sink;
  EXPECT_DOUBLE_EQ(j.gga.timeOfWeek, kT);
  EXPECT_DOUBLE_EQ(j.gga.latitude, 48.1173);
  EXPECT_DOUBLE_EQ(j.gga.longitude, 11.5166);
  EXPECT_DOUBLE_EQ(j.gga.height, 592.3);
  // The satellites used, not those in view.
  EXPECT_EQ(j.gga.satellitesUsed, 6);
  EXPECT_EQ(j.gga.solutionType, 4);
  EXPECT_TRUE(j.gga.text.empty());

  EXPECT_DOUBLE_EQ(j.gst.timeOfWeek, kT);
  // The one horizontal accuracy serves both axes, each as 0.02 * sqrt(2), about 0.028.
  EXPECT_DOUBLE_EQ(j.gst.latitudeError, 0.02 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(j.gst.longitudeError, 0.02 * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(j.gst.altitudeError, 0.03);
  EXPECT_EQ(j.gst.semiMajorError, 0.0);

  EXPECT_EQ(j.gsa.manualSelection, 0u);
  EXPECT_EQ(j.gsa.fixType, 3u);
  EXPECT_EQ(j.gsa.satellitesUsed, 6u);
  EXPECT_EQ(j.gsa.gpsSatellites, 6u);
  EXPECT_EQ(j.gsa.satellites[5], 6);
  EXPECT_EQ(j.gsa.satellites[6], 0);
  EXPECT_FLOAT_EQ(j.gsa.pdop, 2.5F);
  EXPECT_FLOAT_EQ(j.gsa.hdop, 1.25F);
  EXPECT_FLOAT_EQ(j.gsa.vdop, 2.0F);
  EXPECT_EQ(j.gsa.dopValid, 1);

  EXPECT_DOUBLE_EQ(j.rmc.timeOfWeek, kT);
  EXPECT_EQ(j.rmc.statusValid, 1u);
  EXPECT_EQ(j.rmc.heightValid, 1);
  EXPECT_DOUBLE_EQ(j.rmc.height, 592.3);
  EXPECT_DOUBLE_EQ(j.rmc.speedKnots, 10.0);
  // 10 knots * 1.852 = 18.52 km/h.
  EXPECT_DOUBLE_EQ(j.rmc.speedKmh, 18.52);
  // The velocities are in km/h. Course 90 is due east, so all 18.52 go to the east part; the
  // cosine of 90 degrees is not quite 0 in floating point, hence the tolerance.
  EXPECT_NEAR(j.rmc.northVelocity, 0.0, 1e-9);
  EXPECT_NEAR(j.rmc.eastVelocity, 18.52, 1e-9);
  EXPECT_EQ(j.rmc.day, 23);
  EXPECT_EQ(j.rmc.month, 3);
  // The year has two digits.
  EXPECT_EQ(j.rmc.year, 24);
  EXPECT_EQ(j.rmc.modeCode, 0u);

  std::scoped_lock lock(NmeaEpochStateLock());
  const NmeaEpochState& state = GetNmeaEpochState();
  EXPECT_EQ(state.gpsWeek, 2306u);
  EXPECT_DOUBLE_EQ(state.timeOfWeek, 566418.0 * 1000.0);
  EXPECT_EQ(state.leapSeconds, 18u);
  EXPECT_EQ(state.ggaDecoded, 1);
  EXPECT_EQ(state.rmcDecoded, 1);
  EXPECT_DOUBLE_EQ(state.fixValidUntil, kT + 10.0);
  EXPECT_DOUBLE_EQ(state.gsaValidUntil, kT + 6.0);
}

TEST(LocationReceiver, ModeCodeGoesOutOnlyWhenValid) {
  Wired w;
  WinLocData r = Record(0, 0);
  r.modeCode = 2;
  w.driver.ConvertRecord(r, kUtc);
  // The code 2 is held back and 0 goes out, as modeValid has not been set yet.
  EXPECT_EQ(w.sink.rmc.modeCode, 0u);
  r.modeValid = true;
  w.driver.ConvertRecord(r, kUtc);
  EXPECT_EQ(w.sink.rmc.modeCode, 2u);
}

TEST(LocationReceiver, NoSatellitesInViewGivesNoGsv) {
  Wired w;
  w.driver.ConvertRecord(Record(0, 0), kUtc);
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"GGA", "GST", "GSA", "RMC"}));
  EXPECT_EQ(w.sink.gga.satellitesUsed, 0);
}

TEST(LocationReceiver, UsedNumberZeroIsCopiedButMarksNoSlot) {
  Wired w;
  WinLocData r = Record(0, 0);
  // All three are copied and counted, but only 3 marks a slot. With slots found at number - 1, a 0
  // would fall before the first one.
  r.used = {0, 3, 97};
  w.driver.ConvertRecord(r, kUtc);
  EXPECT_EQ(w.sink.gsa.satellites[0], 0);
  EXPECT_EQ(w.sink.gsa.satellites[1], 3);
  EXPECT_EQ(w.sink.gsa.satellites[2], 97);
  EXPECT_EQ(w.sink.gsa.satellitesUsed, 3u);
  std::scoped_lock lock(NmeaEpochStateLock());
  const NmeaEpochState& state = GetNmeaEpochState();
  int marked = 0;
  for (const NmeaSatelliteSlot& slot : state.slots) marked += slot.used;
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(state.slots[2].used, 1);
}

TEST(LocationReceiver, MoreThanTwentyFourUsedFillTheGsaSlotsOnly) {
  Wired w;
  w.driver.ConvertRecord(Record(0, 30), kUtc);
  EXPECT_EQ(w.sink.gsa.satellites[23], 24);
  // The message has room for 24 numbers but counts all 30. Satellite 25 does not mark its slot, so
  // the marks end where the numbers do.
  EXPECT_EQ(w.sink.gsa.satellitesUsed, 30u);
  std::scoped_lock lock(NmeaEpochStateLock());
  EXPECT_EQ(GetNmeaEpochState().slots[24].used, 0);
}

TEST(LocationReceiver, NumberOutsideTheSlotsEndsTheSatellitesOfThisAndLaterMessages) {
  Wired w;
  WinLocData r = Record(9, 0);
  // The sixth satellite, second in the second message. That message keeps only satellite 5, the
  // third goes out empty, and satellite 7 never reaches its slot.
  r.inView[5].number = 120;  // an augmentation satellite
  w.driver.ConvertRecord(r, kUtc);
  ASSERT_EQ(w.sink.gsv.size(), 3u);
  EXPECT_EQ(w.sink.gsv[0].satellitesInSentence, 4u);
  EXPECT_EQ(w.sink.gsv[1].satellitesInSentence, 1u);
  EXPECT_EQ(w.sink.gsv[2].satellitesInSentence, 0u);
  // The group counts as complete as soon as its satellites end, here already with the second
  // message.
  EXPECT_EQ(w.sink.gsvComplete, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(w.sink.gsv[2].gps.inView, 9);
  std::scoped_lock lock(NmeaEpochStateLock());
  EXPECT_EQ(GetNmeaEpochState().slots[6].inView, 0);
}

TEST(LocationReceiver, ValuesThatAreNoNumbersAreCutToZero) {
  Wired w;
  WinLocData r = Record(1, 0);
  // NaN, a finite value far beyond int and an infinity: converting any of them to int is undefined
  // in C++, so they have to be caught before the cast.
  r.inView[0] = {7, std::numeric_limits<double>::quiet_NaN(), 1e300,
                 -std::numeric_limits<double>::infinity()};
  w.driver.ConvertRecord(r, kUtc);
  ASSERT_EQ(w.sink.gsv.size(), 1u);
  const NmeaGsvMessage::Satellite& s = w.sink.gsv[0].satellites[0];
  EXPECT_EQ(s.number, 7);
  EXPECT_EQ(s.elevation, 0);
  EXPECT_EQ(s.azimuth, 0);
  EXPECT_EQ(s.snr, 0);
}

TEST(LocationReceiver, LostSourceMakesTheReceiverConnectingUntilRecordsComeAgain) {
  HostProvider host;
  const ScopedProvider installed(&host);
  Wired w;
  ASSERT_TRUE(w.driver.ConnectToProvider());
  w.sink.log.clear();
  host.callback(nullptr);
  host.callback(std::make_shared<const WinLocData>(Record(0, 0)));
  // Takes the lost mark and stops there; the record behind it stays queued.
  w.driver.ProcessReceivedData(0);
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4"}));
  EXPECT_FALSE(w.driver.IsLinkUp());
  // The device loop reads nothing while connecting; its wait sees the record.
  w.driver.WaitForWork(0, false);
  // The wait only brings the connection back up. The messages follow with the next
  // ProcessReceivedData.
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4", "status 5", "status 9"}));
  w.driver.ProcessReceivedData(0);
  EXPECT_EQ(w.sink.log.back(), "RMC");
  // A second lost mark while connecting changes nothing.
  w.sink.log.clear();
  host.callback(nullptr);
  host.callback(nullptr);
  w.driver.ProcessReceivedData(0);
  w.driver.ProcessReceivedData(0);
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4"}));
  // Only a record ends the connecting state; the second lost mark does not.
  w.driver.WaitForWork(0, false);
  EXPECT_EQ(w.sink.log, (std::vector<std::string>{"status 4"}));
}

TEST(LocationReceiver, RecordsOfAnEndedConnectionAreNotConverted) {
  HostProvider host;
  const ScopedProvider installed(&host);
  Wired w;
  ASSERT_TRUE(w.driver.ConnectToProvider());
  host.callback(std::make_shared<const WinLocData>(Record(0, 0)));
  // The record was queued while connected but not yet converted. Disconnecting makes it void, so
  // an old position cannot appear later.
  w.driver.Disconnect(true);
  w.sink.log.clear();
  w.driver.ProcessReceivedData(0);
  EXPECT_TRUE(w.sink.log.empty());
}

TEST(LocationReceiver, DestroyedReceiverGivesItsCallbackBack) {
  HostProvider host;
  const ScopedProvider installed(&host);
  {
    CWinLocationReceiver driver;
    driver.SetModelAttached(true);
    ASSERT_TRUE(driver.ConnectToProvider());
  }
  // The destructor cancels by itself, exactly once, while the provider is still installed.
  // Otherwise the host would keep a callback into a dead object.
  EXPECT_EQ(host.cancelled, (std::vector<std::int32_t>{7}));
}

TEST(LocationReceiver, MessageWithoutTheModelsSinkIsDroppedAtOnce) {
  platform::ManualClock clock;
  platform::ScopedClock installed(clock);
  CWinLocationReceiver driver;
  driver.ConvertRecord(Record(5, 5), kUtc);
  // The manual clock adds up what is slept; 0 shows that the receiver does not wait for a sink to
  // appear.
  EXPECT_EQ(clock.sleptMs(), 0);
  // This test works without Wired and has to reset the shared state itself, since ConvertRecord
  // fills it even without a sink.
  GetNmeaEpochState() = NmeaEpochState();
}

TEST(LocationReceiver, ConnectionTestAsksNothingAndTakesAnything) {
  CWinLocationReceiver driver;
  char buffer[512] = "x";
  // Starts at 99 so that the 0 below proves it was written.
  int expected = 99;
  EXPECT_EQ(driver.BuildConnectionTest(buffer, expected), 0);
  EXPECT_EQ(expected, 0);
  EXPECT_EQ(driver.CheckConnectionTestReply("anything"), 0);
  EXPECT_EQ(driver.CheckConnectionTestReply(""), 0);
  EXPECT_FALSE(driver.MonitorsPort());
}

TEST(LocationReceiver, LeapSecondsFollowTheTable) {
  // Each step is tested on its last old second and its first new one: 1483228799 still gives 17,
  // one second later it is 18.
  const struct {
    std::int64_t utc;
    std::uint32_t seconds;
  } rows[] = {
      {1341100799, 15}, {1341100800, 16}, {1435708799, 16}, {1435708800, 17},
      {1483228799, 17}, {1483228800, 18}, {kUtc, 18},
  };
  for (const auto& row : rows) EXPECT_EQ(GpsLeapSecondsAt(row.utc), row.seconds) << row.utc;
}

}  // namespace
