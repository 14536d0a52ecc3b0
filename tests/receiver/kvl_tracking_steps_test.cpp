// Positioning, tracking and corrections settings on the wire.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "ports/comm_convert.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/timed_port.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using vrn::comm::vrn_ports::IPort;

using TrackingStepsTest = cfgkit::ConfigTest;

constexpr std::uint32_t kGps = 1, kGlonass = 2, kSbas = 4, kGalileo = 8, kBeidou = 16, kQzss = 32,
                        kIrnss = 128;

// What an operation gives back: void operations have no result to check.
enum class Result { kNone, kTrue, kFalse };

LbandServiceSettings Lband(std::int32_t satellite) {
  LbandServiceSettings s;
  s.satellite = satellite;
  s.frequency = 1539882500;
  s.symbolRate = 2438;
  s.serviceId = 0x1A2;
  s.scramblingVector = 0x6959;
  return s;
}

PppSeedPosition Seed() {
  PppSeedPosition seed;
  seed.x = 2849916.1234;
  seed.y = 2195064.5678;
  seed.z = 5249149.0004;
  seed.fourth = 1.255;
  return seed;
}

GnssSettings WithFirstLinkPort(std::int32_t portId) {
  GnssSettings s;
  s.links.at(0).port = portId;
  s.links.at(1).port = 3;  // only the first link counts
  return s;
}

const Lines kUserSatelliteLines = {
    "%LBAND_SERVICE%set,lband/service,terra", "%LBAND_SOURCE%set,pos/ppp/source,terra",
    "%LBAND_SAT%set,lband/sat,\"user\"",      "%LBAND_FREQ%set,lband/usersat/freq,1539882500",
    "%LBAND_SR%set,lband/usersat/srate,2438", "%LBAND_SID%set,lband/usersat/sid,01A2",
    "%LBAND_SV%set,lband/usersat/scrv,6959",
};

Lines SbasLines(bool newer) {
  Lines lines = {"%WAASINFO_START%", "%WAASINFO_NOTVIS%print,lock/notvis"};
  if (newer) {
    lines.push_back("%WAASINFO_SAT_G3%print,lock/waas/sat:on");
  } else {
    lines.push_back("%WAASINFO_1SAT%print,waas/1/sat");
    lines.push_back("%WAASINFO_2SAT%print,waas/2/sat");
  }
  for (const char* line : {"%WAASINFO_1INSTD%print,waas/1/instead0", "%WAASINFO_2INSTD%print,waas/2/instead0",
                           "%WAASINFO_1ION%print,waas/1/ion", "%WAASINFO_2ION%print,waas/2/ion"})
    lines.push_back(line);
  if (newer) {
    lines.push_back("%WAASINFO_RAW%print,waas/raw");
    lines.push_back("%WAASINFO_NUMB%print,waas/numb");
  }
  lines.push_back("%WAASINFO_END%");
  return lines;
}

const Lines kEngineReset = {"%RRTKOn%set,pos/rtk/fullreset,on", "%ResetBase%set,rover/base/reset/manual,yes",
                            "%RPD%set,pos/pd/reset,on"};

Lines ResetLines(const Lines& off, const Lines& on) {
  Lines lines = off;
  lines.insert(lines.end(), kEngineReset.begin(), kEngineReset.end());
  lines.insert(lines.end(), on.begin(), on.end());
  lines.push_back("%RRTKOff%set,pos/rtk/fullreset,off");
  return lines;
}

// ---- Scripts and their lines ---------------------------------------------------------

TEST_F(TrackingStepsTest, ScriptsSendTheirLinesAndResults) {
  using Call = std::function<bool(cfgkit::ConfigReceiver&)>;
  const auto done = [](auto&& f) { return [f](cfgkit::ConfigReceiver& r) { return f(r), true; }; };
  const struct {
    const char* name;
    Call call;
    Lines lines;
    Result result;
  } rows[] = {
      {"multi-base in use",
       [](cfgkit::ConfigReceiver& r) { return r.QueryMultiBaseInUse(); },
       {"%MULTIBASESTUSEDID%print,pos/pd/inuse"},
       Result::kTrue},
      {"multi-base 3 in use",
       done([](cfgkit::ConfigReceiver& r) { r.SetMultiBaseInUse(3); }),
       {"%SETMULTIBASESTUSEDID%set,pos/pd/inuse,3"},
       Result::kNone},
      {"multi-base settings of port b",
       [](cfgkit::ConfigReceiver& r) { return r.QueryMultiBaseSettings(WithFirstLinkPort(1)); },
       {"%MULTIBASEST1%print,dev/ser/b/oframe/mode", "%MULTIBASEST2%print,cmr/base/stid",
        "%MULTIBASEST3%print,dev/ser/b/oframe/length", "%MULTIBASESTDONE%"},
       Result::kTrue},
      {"multi-base settings of the default link",
       [](cfgkit::ConfigReceiver& r) { return r.QueryMultiBaseSettings(GnssSettings()); },
       {"%MULTIBASEST1%print,cur/term/oframe/mode", "%MULTIBASEST2%print,cmr/base/stid",
        "%MULTIBASEST3%print,cur/term/oframe/length", "%MULTIBASESTDONE%"},
       Result::kTrue},
      {"L-band off",
       [](cfgkit::ConfigReceiver& r) { return r.SetLbandService(false, Lband(8)); },
       {"%LBAND_SERVICE%set,lband/service,none"},
       Result::kTrue},
      {"L-band on, user satellite",
       [](cfgkit::ConfigReceiver& r) { return r.SetLbandService(true, Lband(8)); }, kUserSatelliteLines,
       Result::kTrue},
      {"L-band on, IOR",
       [](cfgkit::ConfigReceiver& r) { return r.SetLbandService(true, Lband(3)); },
       {"%LBAND_SERVICE%set,lband/service,terra", "%LBAND_SOURCE%set,pos/ppp/source,terra",
        "%LBAND_SAT%set,lband/sat,\"IOR\""},
       Result::kTrue},
      {"L-band on, unknown satellite",
       [](cfgkit::ConfigReceiver& r) { return r.SetLbandService(true, Lband(9)); },
       {"%LBAND_SERVICE%set,lband/service,terra", "%LBAND_SOURCE%set,pos/ppp/source,terra",
        "%LBAND_SAT%set,lband/sat,\"auto\""},
       Result::kTrue},
      {"PPP seed",
       done([](cfgkit::ConfigReceiver& r) { r.SetPppUserSeed(Seed()); }),
       {"%PPPBUSERSEED%set,pos/pppb/userseed/xyz,{W84,2849916.123,2195064.568,5249149.000,1.25}"},
       Result::kNone},
      {"position mode 1",
       [](cfgkit::ConfigReceiver& r) { return r.SetPositionMode(1, "MP1"); },
       {"%SET_POS_MODE%set,pos/mode/cur,pp", "%SET_MP4PPP%set,/par/ntrip/caster/mountpt,\"MP1\""},
       Result::kTrue},
      {"position mode 2",
       [](cfgkit::ConfigReceiver& r) { return r.SetPositionMode(2, "RTX, eu"); },
       {"%SET_POS_MODE%set,pos/mode/cur,pr", "%SET_MP4PPP%set,/par/ntrip/caster/mountpt,\"RTX, eu\""},
       Result::kTrue},
      {"position mode 0",
       [](cfgkit::ConfigReceiver& r) { return r.SetPositionMode(0, ""); },
       {"%SET_POS_MODE%set,pos/mode/cur,pd", "%SET_MP4PPP%set,/par/ntrip/caster/mountpt,\"\""},
       Result::kTrue},
      {"position mode 3",
       [](cfgkit::ConfigReceiver& r) { return r.SetPositionMode(3, "X"); },
       {"%SET_POS_MODE%set,pos/mode/cur,pd", "%SET_MP4PPP%set,/par/ntrip/caster/mountpt,\"X\""},
       Result::kTrue},
      {"SBAS state, model 1005",
       [](cfgkit::ConfigReceiver& r) { return r.setModel(1005), r.QuerySbasInfo(); }, SbasLines(false),
       Result::kTrue},
      {"SBAS state, model 1030",
       [](cfgkit::ConfigReceiver& r) { return r.setModel(1030), r.QuerySbasInfo(); }, SbasLines(true),
       Result::kTrue},
      {"RTK static",
       [](cfgkit::ConfigReceiver& r) { return r.SetRtkDynamics(0); },
       {"set,/par/pos/rtk/dynamic,static"},
       Result::kTrue},
      {"RTK kinematic",
       [](cfgkit::ConfigReceiver& r) { return r.SetRtkDynamics(1); },
       {"set,/par/pos/rtk/dynamic,kinematic"},
       Result::kTrue},
      {"RTK stop and go",
       [](cfgkit::ConfigReceiver& r) { return r.SetRtkDynamics(2); },
       {"set,/par/pos/rtk/dynamic,stopandgo"},
       Result::kTrue},
      {"RTK dynamics 3", [](cfgkit::ConfigReceiver& r) { return r.SetRtkDynamics(3); }, {}, Result::kFalse},
      {"RTK dynamics -1", [](cfgkit::ConfigReceiver& r) { return r.SetRtkDynamics(-1); }, {}, Result::kFalse},
      {"tilt sensor on",
       done([](cfgkit::ConfigReceiver& r) { r.SetTiltSensorPower(true); }),
       {"%ELCPOWER%set,ins/elc/mode,on"},
       Result::kNone},
      {"tilt sensor on with the application's time",
       done([](cfgkit::ConfigReceiver& r) {
         const testsupport::ScopedDeviceSettings time([](qfutils::DeviceSettings& d) { d.tiltSensorTime = 30; });
         r.SetTiltSensorPower(true);
       }),
       {"%ELCPOWER%set,ins/elc/mode,on", "set,ins/elc/atime,30"},
       Result::kNone},
      {"tilt sensor off, whatever the time",
       done([](cfgkit::ConfigReceiver& r) {
         const testsupport::ScopedDeviceSettings time([](qfutils::DeviceSettings& d) { d.tiltSensorTime = 30; });
         r.SetTiltSensorPower(false);
       }),
       {"%ELCPOWER%set,ins/elc/mode,off"},
       Result::kNone},
      {"tilt sensor off",
       done([](cfgkit::ConfigReceiver& r) { r.SetTiltSensorPower(false); }),
       {"%ELCPOWER%set,ins/elc/mode,off"},
       Result::kNone},
  };
  for (const auto& row : rows) {
    Rig rig;
    const bool result = row.call(rig.receiver);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;
    if (row.result != Result::kNone) {
      EXPECT_EQ(result, row.result == Result::kTrue) << row.name;
    }
  }
}

TEST_F(TrackingStepsTest, ScriptsEndAtEachRefusedLineWithFalse) {
  const struct {
    const char* name;
    std::function<bool(cfgkit::ConfigReceiver&)> call;
  } rows[] = {
      {"multi-base settings",
       [](cfgkit::ConfigReceiver& r) { return r.QueryMultiBaseSettings(GnssSettings()); }},
      {"L-band, user satellite", [](cfgkit::ConfigReceiver& r) { return r.SetLbandService(true, Lband(8)); }},
      {"SBAS state, older", [](cfgkit::ConfigReceiver& r) { return r.setModel(1005), r.QuerySbasInfo(); }},
      {"SBAS state, newer", [](cfgkit::ConfigReceiver& r) { return r.setModel(1030), r.QuerySbasInfo(); }},
      {"tracking reset, every system",
       [](cfgkit::ConfigReceiver& r) {
         r.table().selectedSystems = kGps | kGlonass | kSbas | kGalileo | kBeidou | kQzss | kIrnss;
         return r.ResetTracking();
       }},
  };
  for (const auto& row : rows) {
    std::vector<bool> results;
    const Lines all = cfgkit::ExpectEndsAtEachRefusal(
        row.name, [&](Rig& rig) { results.push_back(row.call(rig.receiver)); });
    ASSERT_EQ(results.size(), all.size() + 1) << row.name;
    EXPECT_TRUE(results.front()) << row.name << ": the full run";
    for (std::size_t k = 1; k < results.size(); ++k)
      EXPECT_FALSE(results[k]) << row.name << ", line " << k << " refused";
  }
}

TEST_F(TrackingStepsTest, PositionModeReportsTheModeLineOnly) {
  std::vector<bool> results;
  cfgkit::ExpectEndsAtEachRefusal(
      "position mode", [&](Rig& rig) { results.push_back(rig.receiver.SetPositionMode(1, "MP")); }, {2});
  EXPECT_EQ(results, (std::vector<bool>{true, false, true}));
}

TEST_F(TrackingStepsTest, UserSatelliteValuesComeOnlyAfterAnAcceptedSatelliteLine) {
  Rig rig;
  rig.port->refuseWrite(3, IPort::PortError);
  EXPECT_FALSE(rig.receiver.SetLbandService(true, Lband(8)));
  EXPECT_EQ(rig.tried(), 3u);
}

TEST_F(TrackingStepsTest, ServiceIdsAreFourUpperCaseHexDigits) {
  const struct {
    std::uint32_t serviceId, scramblingVector;
    const char* sid;
    const char* scrv;
  } rows[] = {
      {0, 0, "0000", "0000"},
      {0xA, 0xFFFF, "000A", "FFFF"},
      {0xBEEF, 0x1A2, "BEEF", "01A2"},
  };
  for (const auto& row : rows) {
    Rig rig;
    LbandServiceSettings s = Lband(8);
    s.serviceId = row.serviceId;
    s.scramblingVector = row.scramblingVector;
    rig.receiver.SetLbandService(true, s);
    const Lines lines = rig.lines();
    ASSERT_EQ(lines.size(), 7u) << row.sid;
    EXPECT_EQ(lines[5], std::string("%LBAND_SID%set,lband/usersat/sid,") + row.sid);
    EXPECT_EQ(lines[6], std::string("%LBAND_SV%set,lband/usersat/scrv,") + row.scrv);
  }
}

TEST_F(TrackingStepsTest, SeedGoesToTheTraceAndKeepsItsPointsUnderADecimalComma) {
  ScopedDecimalComma comma;
  if (!comma.available()) GTEST_SKIP() << "the decimal-comma locale is not installed";
  const std::string line =
      "%PPPBUSERSEED%set,pos/pppb/userseed/xyz,{W84,2849916.123,2195064.568,5249149.000,1.25}";
  testsupport::TraceCapture trace;
  Rig rig;
  rig.receiver.SetPppUserSeed(Seed());
  EXPECT_EQ(rig.lines(), Lines{line});
  EXPECT_TRUE(trace.contains(line));
}

// ---- Multi-base port path ------------------------------------------------------------

// Port modes that name id 100004 apart for receivers 0 and 1, put back with the object.
struct ScopedPortModes {
  ScopedPortModes() {
    SetReceiverPortMode(0, 0);
    SetReceiverPortMode(1, 1);
  }
  ~ScopedPortModes() { ResetReceiverPortModes(); }
  ScopedPortModes(const ScopedPortModes&) = delete;
  ScopedPortModes& operator=(const ScopedPortModes&) = delete;
};

TEST_F(TrackingStepsTest, MultiBasePortPathFollowsTheDeviceType) {
  const ScopedPortModes modes;
  const struct {
    int deviceType;
    const char* path;
  } rows[] = {{1, "dev/tcp/a"}, {10, "dev/mvp/c"}};
  for (const auto& row : rows) {
    testsupport::TestOwner owner(row.deviceType);
    Rig rig;
    rig.receiver.SetModel(&owner);
    EXPECT_TRUE(rig.receiver.QueryMultiBaseSettings(WithFirstLinkPort(100004)));
    const Lines lines = rig.lines();
    ASSERT_EQ(lines.size(), 4u) << row.deviceType;
    EXPECT_EQ(lines[0], std::string("%MULTIBASEST1%print,") + row.path + "/oframe/mode");
    EXPECT_EQ(lines[2], std::string("%MULTIBASEST3%print,") + row.path + "/oframe/length");
  }
}

TEST_F(TrackingStepsTest, MultiBaseQueryWithoutAPortSendsNothing) {
  GnssSettings noLinks;
  noLinks.links.clear();
  const struct {
    const char* name;
    GnssSettings settings;
  } rows[] = {{"no link", noLinks}, {"unknown port id", WithFirstLinkPort(12345)}};
  for (const auto& row : rows) {
    Rig rig;
    EXPECT_FALSE(rig.receiver.QueryMultiBaseSettings(row.settings)) << row.name;
    EXPECT_EQ(rig.tried(), 0u) << row.name;
  }
}

// ---- Tracking reset ------------------------------------------------------------------

using testsupport::TimedPort;

TEST_F(TrackingStepsTest, TrackingResetSwitchesTheSelectedSystemsOffAndOnAroundAPause) {
  const struct {
    const char* name;
    std::uint32_t systems;
    Lines lines;
  } rows[] = {
      {"GPS and SBAS", kGps | kSbas,
       ResetLines({"%GPS_LOCK_OFF%set,lock/gps/sat,n", "%SBAS_LOCK_OFF%set,lock/waas/sat,n",
                   "%QSAIF_LOCK_OFF%set,lock/qzss/saif,n"},
                  {"%GPS_LOCK_ON%set,lock/gps/sat,y", "%SBAS_LOCK_ON%set,lock/waas/sat,y",
                   "%QSAIF_LOCK_ON%set,lock/qzss/saif,y"})},
      {"none", 0, ResetLines({}, {})},
      {"every system, in the reset's order", kIrnss | kQzss | kBeidou | kGalileo | kSbas | kGlonass | kGps,
       ResetLines({"%GPS_LOCK_OFF%set,lock/gps/sat,n", "%GLO_LOCK_OFF%set,lock/glo/fcn,n",
                   "%GAL_LOCK_OFF%set,lock/galileo/sat,n", "%SBAS_LOCK_OFF%set,lock/waas/sat,n",
                   "%QSAIF_LOCK_OFF%set,lock/qzss/saif,n", "%QZS_LOCK_OFF%set,lock/qzss/sat,n",
                   "%BEIDOU_LOCK_OFF%set,lock/beidou/sat,n", "%IRNSS_LOCK_OFF%set,lock/irnss/sat,n"},
                  {"%GPS_LOCK_ON%set,lock/gps/sat,y", "%GLO_LOCK_ON%set,lock/glo/fcn,y",
                   "%GAL_LOCK_ON%set,lock/galileo/sat,y", "%SBAS_LOCK_ON%set,lock/waas/sat,y",
                   "%QSAIF_LOCK_ON%set,lock/qzss/saif,y", "%QZSS_LOCK_ON%set,lock/qzss/sat,y",
                   "%BEIDOU_LOCK_ON%set,lock/beidou/sat,y", "%IRNSS_LOCK_ON%set,lock/irnss/sat,y"})},
      {"GLONASS and an unknown bit", kGlonass | 64,
       ResetLines({"%GLO_LOCK_OFF%set,lock/glo/fcn,n"}, {"%GLO_LOCK_ON%set,lock/glo/fcn,y"})},
  };
  for (const auto& row : rows) {
    auto port = std::make_shared<TimedPort>();
    // At this rate a line takes no time on the wire: each is followed by the
    // driver's 20 ms, and the rest is the script's own pause.
    port->reportBaudRate(INT_MAX);
    cfgkit::ConfigReceiver receiver;
    receiver.SetPort(port);
    receiver.table().selectedSystems = row.systems;
    EXPECT_TRUE(receiver.ResetTracking()) << row.name;
    EXPECT_EQ(port->lines(), row.lines) << row.name;

    // The pause lies between the engine reset's last line and the first one after it.
    const std::vector<std::int64_t> times = port->times();
    ASSERT_EQ(times.size(), row.lines.size()) << row.name;
    std::size_t afterPause = 0;
    while (afterPause < row.lines.size() && row.lines[afterPause] != "%RPD%set,pos/pd/reset,on") ++afterPause;
    ++afterPause;
    for (std::size_t i = 1; i < times.size(); ++i)
      EXPECT_EQ(times[i] - times[i - 1], i == afterPause ? 1020 : 20) << row.name << ", line " << i + 1;
  }
}

TEST_F(TrackingStepsTest, TrackingResetRefusedBeforeThePauseDoesNotPause) {
  Rig rig;
  rig.receiver.table().selectedSystems = kGps;
  rig.port->refuseWrite(2, IPort::PortError);  // the engine reset
  const std::int64_t slept = clock.sleptMs();
  EXPECT_FALSE(rig.receiver.ResetTracking());
  EXPECT_EQ(rig.lines(), Lines{"%GPS_LOCK_OFF%set,lock/gps/sat,n"});
  EXPECT_LT(clock.sleptMs() - slept, 1000);
}

// ---- Galileo E5 signals --------------------------------------------------------------

TEST_F(TrackingStepsTest, GalileoE5SignalsAreAddedOnlyWithGalileoAndNewBits) {
  const struct {
    const char* name;
    std::uint32_t systems;
    std::uint32_t e5;
    int bits;
    Lines lines;
    std::uint32_t stored;
  } rows[] = {
      {"third signal added", kGps | kGalileo, 3, 4, {"%trkGalE5%set,lock/galileo/E5,{on,on,on}"}, 7},
      {"first signal to none", kGalileo, 0, 1, {"%trkGalE5%set,lock/galileo/E5,{on,off,off}"}, 1},
      {"bits kept, not cleared", kGalileo, 5, 2, {"%trkGalE5%set,lock/galileo/E5,{on,on,on}"}, 7},
      {"nothing new", kGalileo, 3, 1, {}, 3},
      {"no bits", kGalileo, 3, 0, {}, 3},
      {"without Galileo", kGps | kGlonass, 0, 7, {}, 0},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.table().selectedSystems = row.systems;
    rig.receiver.table().galileoE5 = row.e5;
    rig.receiver.EnableGalileoE5Signals(row.bits);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    EXPECT_EQ(rig.receiver.GetSatelliteUseTable().galileoE5, row.stored) << row.name;
  }
}

// ---- Outside texts -------------------------------------------------------------------

TEST_F(TrackingStepsTest, MountPointThatWouldLeaveItsQuotesSendsNothing) {
  const std::string bad[] = {"MP\"1",
                             "MP1\r",
                             "MP1\n",
                             std::string("MP\0"
                                         "1",
                                         4),
                             "\"",
                             "MP1\",x"};
  for (const std::string& mountPoint : bad) {
    testsupport::TraceCapture trace;
    Rig rig;
    EXPECT_FALSE(rig.receiver.SetPositionMode(1, CVrnStringA(mountPoint)));
    EXPECT_EQ(rig.tried(), 0u);
    EXPECT_TRUE(trace.contains("mount point refused"));
    EXPECT_FALSE(trace.contains("MP1"));
  }
}

TEST_F(TrackingStepsTest, AntennaTypeIsAskedForByItsOwnNodeOfTheDatabase) {
  const struct {
    std::string type;
    const char* asked;  // null: refused, nothing sent
  } rows[] = {
      {"UNKNOWN", "ADVNULLANTENNA"},
      {"UNKNOWN_INTERNAL", "ADVNULLANTENNA"},
      {"unknown", "unknown"},
      {"UNKNOWN ", "UNKNOWN "},
      {"TRM57971.00     NONE", "TRM57971.00     NONE"},
      {"A..B", "A..B"},
      {"..", nullptr},
      {".", nullptr},
      {"", nullptr},
      {"A/B", nullptr},
      {"../x", nullptr},
      {"A,B", nullptr},
      {"A{", nullptr},
      {"A}", nullptr},
      {"A\"", nullptr},
      {"A:on", nullptr},
      {"A&size", nullptr},
      {"A\r", nullptr},
      {"A\n%X%set,reset,yes", nullptr},
      {std::string("A\0B", 3), nullptr},
  };
  for (const auto& row : rows) {
    testsupport::TraceCapture trace;
    Rig rig;
    rig.receiver.QueryAntennaHeightOffset(CVrnStringA(row.type));
    if (row.asked == nullptr) {
      EXPECT_EQ(rig.tried(), 0u) << '"' << row.type << '"';
      EXPECT_TRUE(trace.contains("antenna type refused")) << '"' << row.type << '"';
    } else {
      EXPECT_EQ(rig.lines(),
                Lines{std::string("%NGSANTDBCHK%print,antdb/id/") + row.asked + "/l1_arp/height"})
          << '"' << row.type << '"';
    }
  }
}

}  // namespace
