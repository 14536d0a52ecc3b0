// Logging, periodic messages and the button settings on the wire: the lines
// each script sends for its settings, where a refused line ends it, which
// driver fields it has stored by then, and the measurement-rate floor the
// logging scripts ask for first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "device/gnss_settings.h"
#include "platform/app_settings.h"
#include "receiver/kvl_receiver.h"
#include "support/recording_port.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::ExpectEndsAtEachRefusal;
using cfgkit::Lines;
using cfgkit::ScopedDecimalComma;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::IPort;

using LoggingStepsTest = cfgkit::ConfigTest;

// The periodic set of a 1030 whose statistics take no periods.
const std::string kSet =
    "kvl/{DP,SP,DL,CT,UO:{1,10},PI:{1,5},SI:{1,10.00,0,0x23},SS:{1,10.00,0,0x23},GT,PG,SG}";

class LoggingReceiver : public cfgkit::ConfigReceiver {
 public:
  std::uint16_t interval() const { return measurementInterval; }
  std::int32_t rawInterval() const { return rawLogInterval; }
  std::int32_t rawFlags() const { return rawLogFlags; }
  bool fileLoggingOn() const { return fileLogging != 0; }
  std::int32_t fileInterval() const { return fileLogInterval; }
  void setFileLogging(bool on, std::int32_t ms) {
    fileLogging = on ? 1 : 0;
    fileLogInterval = ms;
  }
  void setLogHeaderUpperCase(bool on) { logHeaderUpperCase = on ? 1 : 0; }
};

// An owner that keeps every satellite-usage age limit it is handed.
class LimitOwner : public testsupport::TestOwner {
 public:
  using TestOwner::TestOwner;
  void SetSatelliteUsageLimit(std::uint32_t ms) override { limits.push_back(ms); }
  std::vector<std::uint32_t> limits;
};

// The receiver's shortest interval 50 ms, a 100 ms interval already set, a
// 1030 on firmware 5.4.0 whose statistics take no periods.
void Ready(cfgkit::ConfigReceiver& r) {
  r.capabilities().updateRate1 = 20;
  r.capabilities().updateRate2 = 20;
  r.capabilities().periodsAllowed = 0;
  r.setModel(1030);
  r.setFirmware(5, 4, 0);
  r.StoreMeasurementInterval(100);
}

struct LogRig {
  explicit LogRig(int deviceType = 1)
      : owner(deviceType), port(std::make_shared<testsupport::RecordingPort>()) {
    receiver.SetPort(port);
    receiver.SetModel(&owner);
    Ready(receiver);
  }
  Lines lines() const { return port->lines(); }
  std::size_t tried() const { return port->writes().size(); }

  LimitOwner owner;  // outlives the driver
  std::shared_ptr<testsupport::RecordingPort> port;
  LoggingReceiver receiver;
};

Lines Head(const Lines& lines, std::size_t n) {
  return Lines(lines.begin(), lines.begin() + static_cast<long>(n));
}

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The result a script that ends at its last send reports.
bool LastWriteTaken(const cfgkit::Rig& r) {
  const auto writes = r.port->writes();
  return !writes.empty() && writes.back().result == IPort::Ok;
}

const Lines kRate50 = {"%RawRate%set,raw/msint,50", "%PosRate%set,pos/msint,50"};

// ---- Button settings ----------------------------------------------------------------

const Lines kQueryLines = {
    "%MINTER1%print,log/sc/period",   "%MINTER2%print,cmd/create/prefix", "%MINTER3%print,button/file",
    "%MINTER4%print,button/action",   "%MINTER5%print,button/dyn",        "%MINTER6%print,button/rot",
    "%MINTER7%print,out/elm/cur/log", "%MINTER8%print,button/auto",       "%MINTERDONE%",
};

TEST_F(LoggingStepsTest, ButtonQueryAsksEightSettingsAndEndsWithItsDoneLine) {
  const Lines all = ExpectEndsAtEachRefusal("query", [](cfgkit::Rig& r) {
    const bool result = r.receiver.QueryButtonSettings();
    EXPECT_EQ(result, LastWriteTaken(r));
  });
  EXPECT_EQ(all, kQueryLines);
}

ButtonSettings SomeButtonSettings() {
  ButtonSettings s;
  s.loggingPeriod = 0.5;
  s.filePrefix = L"job";
  s.buttonFile = L"/log/button.txt";
  s.action = 1;
  s.dynamics = 0;
  s.elevationMask = 10;
  s.automaticMode = 2;
  return s;
}

const Lines kButtonHead = {
    "%SMINTER1%set,log/sc/period,0.500000",
    "%SMINTER2%set,cmd/create/prefix,\"job\"",
    "%SMINTER3%set,button/file,\"/log/button.txt\"",
    "%SMINTER4%set,button/action,dyn",
    "%SMINTER5%set,button/dyn,static",
};
const Lines kMasks10 = {"%SMINTER7A%set,pos/elm,10", "%SMINTER7B%set,out/elm/cur/term,10",
                        "%SMINTER7C%set,lock/elm,10", "%SMINTER7D%set,pos/rtk/elm,10"};

TEST_F(LoggingStepsTest, ButtonSettingsFollowTheMaskTheModelAndTheAutomaticMode) {
  struct Row {
    const char* name;
    std::int32_t model;
    std::function<void(ButtonSettings&)> change;
    Lines lines;
  };
  const Row rows[] = {
      {"all on a 1030", 1030, [](ButtonSettings&) {},
       Join(Join(kButtonHead, {"%SMINTER7%set,out/elm/cur/log,10"}),
            Join(kMasks10, {"%SMINTER8%set,button/auto,always"}))},
      {"negative mask: the log mask only", 1030, [](ButtonSettings& s) { s.elevationMask = -1; },
       Join(kButtonHead, {"%SMINTER7%set,out/elm/cur/log,-1", "%SMINTER8%set,button/auto,always"})},
      {"a 1017 has no log mask", 1017, [](ButtonSettings&) {},
       Join(Join(kButtonHead, kMasks10), {"%SMINTER8%set,button/auto,always"})},
      {"a 1031 with a negative mask", 1031, [](ButtonSettings& s) { s.elevationMask = -5; },
       Join(kButtonHead, {"%SMINTER8%set,button/auto,always"})},
      {"mask 0, other flags, mode off",
       1019,
       [](ButtonSettings& s) {
         s.elevationMask = 0;
         s.action = 0;
         s.dynamics = 7;
         s.automaticMode = 0;
       },
       {"%SMINTER1%set,log/sc/period,0.500000", "%SMINTER2%set,cmd/create/prefix,\"job\"",
        "%SMINTER3%set,button/file,\"/log/button.txt\"", "%SMINTER4%set,button/action,led",
        "%SMINTER5%set,button/dyn,dynamic", "%SMINTER7A%set,pos/elm,0", "%SMINTER7B%set,out/elm/cur/term,0",
        "%SMINTER7C%set,lock/elm,0", "%SMINTER7D%set,pos/rtk/elm,0", "%SMINTER8%set,button/auto,off"}},
      {"mode on", 1017,
       [](ButtonSettings& s) {
         s.elevationMask = -1;
         s.automaticMode = 1;
       },
       Join(kButtonHead, {"%SMINTER8%set,button/auto,on"})},
      {"an unknown mode gives no value", 1017,
       [](ButtonSettings& s) {
         s.elevationMask = -1;
         s.automaticMode = 3;
       },
       Join(kButtonHead, {"%SMINTER8%set,button/auto,"})},
      {"wide texts go out as UTF-8",
       1017,
       [](ButtonSettings& s) {
         s.filePrefix = L"M\u00fcller";
         s.buttonFile = L"";
         s.elevationMask = -1;
         s.loggingPeriod = 12.25;
       },
       {"%SMINTER1%set,log/sc/period,12.250000", "%SMINTER2%set,cmd/create/prefix,\"M\xc3\xbcller\"",
        "%SMINTER3%set,button/file,\"\"", "%SMINTER4%set,button/action,dyn",
        "%SMINTER5%set,button/dyn,static", "%SMINTER8%set,button/auto,always"}},
  };
  ScopedDecimalComma comma;  // the period keeps its point in any locale
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig;
    rig.receiver.setModel(row.model);
    ButtonSettings s = SomeButtonSettings();
    row.change(s);
    EXPECT_TRUE(rig.receiver.SetButtonSettings(s));
    EXPECT_EQ(rig.lines(), row.lines);
  }
}

TEST_F(LoggingStepsTest, ButtonSettingsEndAtTheirFirstRefusedLine) {
  ExpectEndsAtEachRefusal("button settings", [](cfgkit::Rig& r) {
    r.receiver.setModel(1030);
    const bool result = r.receiver.SetButtonSettings(SomeButtonSettings());
    EXPECT_EQ(result, LastWriteTaken(r));
  });
}

// A text between quotes that could close them or end the line sends
// nothing at all, so that no setting is left half made; one trace line
// names the field, not the text.
TEST_F(LoggingStepsTest, ButtonTextsThatCouldLeaveTheirQuotesAreRefusedByField) {
  const std::wstring bad[] = {L"a\"b", L"a\rb", L"a\nb", std::wstring(L"a\0b", 3)};
  for (const bool prefixField : {true, false}) {
    for (const std::wstring& text : bad) {
      SCOPED_TRACE(std::string(prefixField ? "prefix " : "file ") + std::to_string(text.size()));
      LogRig rig;
      ButtonSettings s = SomeButtonSettings();
      (prefixField ? s.filePrefix : s.buttonFile) = text + L"SECRETISH";
      TraceCapture trace;
      EXPECT_FALSE(rig.receiver.SetButtonSettings(s));
      EXPECT_EQ(rig.tried(), 0u);
      const char* field = prefixField ? "file prefix refused" : "button file refused";
      EXPECT_EQ(trace.count(field), 1);
      EXPECT_EQ(trace.count("refused"), 1);
      EXPECT_FALSE(trace.contains("SECRETISH"));
    }
  }
}

// ---- Log elevation mask and log headers ---------------------------------------------

TEST_F(LoggingStepsTest, LogElevationMaskGoesOnlyToModelsWithALogMask) {
  for (const std::int32_t model : {1017, 1019, 1031, 1030, 1036}) {
    SCOPED_TRACE(model);
    LogRig rig;
    rig.receiver.setModel(model);
    rig.receiver.SetLogElevationMask(-3);
    const bool has = model != 1017 && model != 1019 && model != 1031;
    EXPECT_EQ(rig.lines(), has ? Lines{"set,out/elm/cur/log,-3"} : Lines{});
  }
}

TEST_F(LoggingStepsTest, LogHeaderOutputFollowsTargetAndHeaderCase) {
  struct Row {
    const char* name;
    std::int32_t model;
    int target;
    bool upper;
    Lines lines;
  };
  const Row rows[] = {
      {"target 1: no stream", 1030, 1, false, {"%LH1%set,out/logh/period,5", "%LH4%em,,kvl/Lh:{1,0,0,0}"}},
      {"target 2: the log",
       1030,
       2,
       false,
       {"%LH1%set,out/logh/period,5", "%LH2%set,out/logh/stream,/cur/log", "%LH4%em,,kvl/Lh:{1,0,0,0}"}},
      {"target 3: the terminal, upper case",
       1019,
       3,
       true,
       {"%LH1%set,out/logh/period,5", "%LH2%set,out/logh/stream,/cur/term", "%LH4%em,,kvl/LH:{1,0,0,0}"}},
      {"target 4", 1030, 4, true, {"%LH1%set,out/logh/period,5", "%LH4%em,,kvl/LH:{1,0,0,0}"}},
      {"a 1017 gets nothing", 1017, 2, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig;
    rig.receiver.setModel(row.model);
    rig.receiver.setLogHeaderUpperCase(row.upper);
    rig.receiver.SetLogHeaderOutput(row.target, 5);
    EXPECT_EQ(rig.lines(), row.lines);
  }
  ExpectEndsAtEachRefusal("log header", [](cfgkit::Rig& r) { r.receiver.SetLogHeaderOutput(2, 5); });
}

// ---- Measurement-rate floor -----------------------------------------------------------

TEST_F(LoggingStepsTest, MeasurementRateFloorFollowsTheLogPeriods) {
  struct Row {
    const char* name;
    bool fileLogging;
    std::int32_t fileInterval;
    std::int32_t interval;
    std::int32_t updateRate;  // of the receiver, per second
    Lines lines;
  };
  const Lines rate100 = {"%RawRate%set,raw/msint,100", "%PosRate%set,pos/msint,100"};
  const Row rows[] = {
      {"file logging every 250 ms", true, 250, 1000, 20, kRate50},
      {"no file logging", false, 250, 1000, 20, rate100},
      {"150 ms", false, 0, 150, 20, kRate50},
      {"file logging every 200 ms", true, 200, 1000, 20, rate100},
      {"0 ms is whole tenths", false, 0, 0, 20, rate100},
      {"the receiver's shortest is 100 ms", false, 0, 150, 10, rate100},
      {"the receiver's shortest is 200 ms",
       true,
       250,
       150,
       5,
       {"%RawRate%set,raw/msint,200", "%PosRate%set,pos/msint,200"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig;
    rig.receiver.StoreMeasurementInterval(CKVLReceiver::kIntervalNotSet);
    rig.receiver.capabilities().updateRate1 = row.updateRate;
    rig.receiver.capabilities().updateRate2 = row.updateRate;
    rig.receiver.setFileLogging(row.fileLogging, row.fileInterval);
    rig.receiver.UpdateMeasurementRate(row.interval);
    EXPECT_EQ(rig.lines(), row.lines);
    // The same ask again changes nothing.
    rig.receiver.UpdateMeasurementRate(row.interval);
    EXPECT_EQ(rig.lines(), row.lines);
  }
}

// ---- Raw logging ------------------------------------------------------------------------

struct RawExpect {
  std::string c, statistics, q, range, s;
  std::uint32_t bits = 0;
  bool signalLines = false;
};

Lines RawScript(const RawExpect& e) {
  Lines l = {"dm,,kvl/{JP,PM,MF}", "dm,,kvl/EE", "dm,,kvl/{SI,SS,WS,QS,LS,BS,GS,NS,GT,PG,SG,LC,S1,S2,LB,PB}"};
  if (e.signalLines)
    l = Join(l, {"set,raw/rtm/meas/p1,on", "set,raw/rtm/meas/p2,on", "set,raw/rtm/meas/l2c,on"});
  l = Join(
      l, {"em,,kvl/{RT,DP,UO:10}:" + e.c, "em,,kvl/{" + e.statistics + "}:" + e.c, "em,,kvl/{SI,SS}:" + e.q,
          "em,,kvl/{EV,XA,XB,RD,IO,WE,QE,DE,LE,GE,NE,IE,XX," + e.range + "}:" + e.s, "em,,kvl/{PV,NN}:" + e.s,
          "em,,kvl/{EE}:" + e.c});
  if ((e.bits & 1u) != 0) l = Join(l, {"%LOG_S1%em,,kvl/{S1}:1", "%LOG_S2%em,,kvl/{S2}:60"});
  if ((e.bits & 2u) != 0) l.push_back("%LOG_LB%em,,kvl/{LB}:1");
  if ((e.bits & 4u) != 0) l.push_back("%LOG_PB%em,,kvl/{PB}:1");
  return Join(l, {"em,,kvl/{JP,MF}", "%EVENT_FILE_LOGGING_STARTED%out,,kvl/{PM}"});
}

TEST_F(LoggingStepsTest, RawLoggingLinesFollowPeriodsBitsModelAndFirmware) {
  struct Row {
    const char* name;
    int period;
    int bits;
    std::function<void(LogRig&)> change;
    Lines lines;
    std::int32_t stored;
    std::uint32_t limit;
    int deviceType = 1;
  };
  const std::string stats = "GT,PG,SG";
  const Row rows[] = {
      {"1000 ms, no bits", 1000, 0, [](LogRig&) {}, RawScript({"1.00", stats, "1.00", "rD", "1.00"}), 1000,
       1000},
      {"10000 ms, all bits: SI and SS at most 5 s", 10000, 7, [](LogRig&) {},
       RawScript({"10.00", stats, "5.00", "rD", "10.00", 7}), 10000, 10000},
      {"500 ms: SI and SS at least 1 s", 500, 2, [](LogRig&) {},
       RawScript({"0.50", stats, "1.00", "rD", "0.50", 2}), 500, 500},
      {"firmware 4.4.9 takes rM", 1000, 0, [](LogRig& r) { r.receiver.setFirmware(4, 4, 9); },
       RawScript({"1.00", stats, "1.00", "rM", "1.00"}), 1000, 1000},
      {"firmware 4.5.0 takes rD", 1000, 0, [](LogRig& r) { r.receiver.setFirmware(4, 5, 0); },
       RawScript({"1.00", stats, "1.00", "rD", "1.00"}), 1000, 1000},
      {"a 1027 turns its signals on", 1000, 4, [](LogRig& r) { r.receiver.setModel(1027); },
       RawScript({"1.00", stats, "1.00", "rD", "1.00", 4, true}), 1000, 1000},
      {"a 1020 too, on a second receiver", 1000, 0, [](LogRig& r) { r.receiver.setModel(1020); },
       RawScript({"1.00", stats, "1.00", "rD", "1.00", 0, true}), 1000, 1000, 10},
      {"periodic messages every 1000 ms: common 100 ms", 300, 0,
       [](LogRig& r) { r.receiver.setIntervals(1000, 0); }, RawScript({"0.10", stats, "1.00", "rD", "0.30"}),
       300, 100},
      {"statistics with periods", 1000, 0, [](LogRig& r) { r.receiver.capabilities().periodsAllowed = 1; },
       RawScript({"1.00", "GT:0.20,PG:0.20,SG:0.20,LC:0.20", "1.00", "rD", "1.00"}), 1000, 1000},
      {"1049 ms: 50 ms interval, rounded to 1050", 1049, 0, [](LogRig&) {},
       Join(kRate50, RawScript({"1.05", stats, "1.05", "rD", "1.05"})), 1050, 1050},
      {"1020 ms on 100 ms rounds down", 1020, 0,
       [](LogRig& r) {
         r.receiver.capabilities().updateRate1 = 10;
         r.receiver.capabilities().updateRate2 = 10;
       },
       RawScript({"1.00", stats, "1.00", "rD", "1.00"}), 1000, 1000},
  };
  ScopedDecimalComma comma;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig(row.deviceType);
    row.change(rig);
    TraceCapture trace;
    EXPECT_TRUE(rig.receiver.StartRawLogging(row.period, row.bits));
    EXPECT_EQ(rig.lines(), row.lines);
    EXPECT_EQ(rig.receiver.rawInterval(), row.stored);
    EXPECT_EQ(rig.receiver.rawFlags(), row.bits);
    // The age limit goes to the driver's own model, whichever receiver it is.
    EXPECT_EQ(rig.owner.limits, std::vector<std::uint32_t>{row.limit});
    EXPECT_EQ(trace.count("log start"), 1);
  }
}

TEST_F(LoggingStepsTest, RawLoggingStatisticsComeFasterOnControllerEleven) {
  const platform::ControllerProfile saved = platform::GetControllerProfile();
  platform::ControllerProfile profile = saved;
  profile.modelCode = 11;
  platform::SetControllerProfile(profile);
  LogRig rig;
  rig.receiver.capabilities().periodsAllowed = 1;
  EXPECT_TRUE(rig.receiver.StartRawLogging(1000, 0));
  platform::SetControllerProfile(saved);
  EXPECT_EQ(rig.lines(), RawScript({"1.00", "GT:0.10,PG:0.10,SG:0.10,LC:0.10", "1.00", "rD", "1.00"}));
}

TEST_F(LoggingStepsTest, RawLoggingEndsAtEachRefusalWithItsPeriodAlreadyStored) {
  const auto run = [](cfgkit::Rig& r) {
    Ready(r.receiver);
    r.receiver.setModel(1027);
    const bool result = r.receiver.StartRawLogging(10000, 7);
    EXPECT_EQ(result, LastWriteTaken(r));
  };
  const Lines all = ExpectEndsAtEachRefusal("raw logging", run);
  EXPECT_EQ(all.size(), RawScript({"10.00", "GT,PG,SG", "5.00", "rD", "10.00", 7, true}).size());
  for (std::size_t k = 1; k <= all.size(); ++k) {
    SCOPED_TRACE(k);
    LogRig rig;
    rig.receiver.setModel(1027);
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    TraceCapture trace;
    EXPECT_FALSE(rig.receiver.StartRawLogging(10000, 7));
    EXPECT_EQ(rig.receiver.rawInterval(), 10000);
    EXPECT_EQ(rig.receiver.rawFlags(), 7);
    // The limit is handed over once the signal lines are through.
    EXPECT_EQ(rig.owner.limits.size(), k > 6 ? 1u : 0u);
    EXPECT_FALSE(trace.contains("log start"));
  }
}

// ---- Periodic messages ----------------------------------------------------------------

Lines PeriodicScript(bool rawRuns, const std::string& set, const std::string& c, const std::string& s) {
  Lines l;
  if (!rawRuns) l.push_back("dm,,kvl/{RT,EE}");
  return Join(l, {"%PORT_UNLOG%dm,," + set, "dm,,kvl/EE", "%EM_RT%em,,kvl/RT:" + c,
                  "%PORT_LOG2%em,," + set + ":" + s, "%EM_EE%em,,kvl/EE:" + c});
}

TEST_F(LoggingStepsTest, PeriodicMessagesFollowThePeriodAndTheRawLogging) {
  struct Row {
    const char* name;
    int period;
    std::function<void(LogRig&)> change;
    Lines lines;
    std::int32_t stored;
  };
  const Row rows[] = {
      {"1000 ms alone", 1000, [](LogRig&) {}, PeriodicScript(false, kSet, "1.00", "1.00"), 1000},
      // The port period is stored after the disable step, so the common
      // interval takes it.
      {"beside raw logging every 300 ms", 1000, [](LogRig& r) { r.receiver.setIntervals(0, 300); },
       PeriodicScript(true, kSet, "0.10", "1.00"), 1000},
      {"beside raw logging every 600 ms", 1000, [](LogRig& r) { r.receiver.setIntervals(0, 600); },
       PeriodicScript(true, kSet, "0.20", "1.00"), 1000},
      {"250 ms on a 100 ms receiver rounds up", 250,
       [](LogRig& r) {
         r.receiver.capabilities().updateRate1 = 10;
         r.receiver.capabilities().updateRate2 = 10;
       },
       PeriodicScript(false, kSet, "0.30", "0.30"), 300},
      {"250 ms on a 50 ms receiver", 250, [](LogRig&) {},
       Join(kRate50, PeriodicScript(false, kSet, "0.25", "0.25")), 250},
      {"a changed period", 2000, [](LogRig& r) { r.receiver.setIntervals(1000, 0); },
       PeriodicScript(false, kSet, "2.00", "2.00"), 2000},
  };
  ScopedDecimalComma comma;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig;
    row.change(rig);
    rig.receiver.EnablePeriodicMessages(row.period);
    EXPECT_EQ(rig.lines(), row.lines);
    EXPECT_EQ(rig.receiver.portInterval(), row.stored);
  }
}

TEST_F(LoggingStepsTest, PeriodicMessagesAtAnUnchangedPeriodGoOutAgainOnlyInTheAlternativeMode) {
  for (const bool alt : {false, true}) {
    SCOPED_TRACE(alt);
    LogRig rig;
    rig.receiver.SetAltMode(alt);
    rig.receiver.EnablePeriodicMessages(1000);
    const Lines first = rig.lines();
    rig.receiver.EnablePeriodicMessages(1000);
    const std::string set = alt ? kSet.substr(0, kSet.size() - 1) + ",ND}" : kSet;
    EXPECT_EQ(first, PeriodicScript(false, set, "1.00", "1.00"));
    EXPECT_EQ(rig.lines(), alt ? Join(first, first) : first);
  }
}

TEST_F(LoggingStepsTest, PeriodicMessagesStoreTheirPeriodBeforeTheirFirstLine) {
  const Lines all = PeriodicScript(false, kSet, "1.00", "1.00");
  for (std::size_t k = 1; k <= all.size(); ++k) {
    SCOPED_TRACE(k);
    LogRig rig;
    rig.receiver.setIntervals(500, 0);
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    rig.receiver.EnablePeriodicMessages(1000);
    EXPECT_EQ(rig.receiver.portInterval(), 1000);
    if (k <= 2) {
      // The disable step ends at its refused line; the script goes on.
      Lines rest = Lines(all.begin() + 2, all.end());
      if (k == 2) rest.insert(rest.begin(), all[0]);
      EXPECT_EQ(rig.lines(), rest);
    } else {
      EXPECT_EQ(rig.tried(), k);
      EXPECT_EQ(rig.lines(), Head(all, k - 1));
    }
  }
}

// ---- File logging -----------------------------------------------------------------------

const Lines kDef2Lines = {
    "%MSG_rC%create,/msg/def2/kvl/rC", "%MSG_EL%create,/msg/def2/kvl/SI", "%MSG_EL%create,/msg/def2/kvl/EL",
    "%MSG_XX%create,/msg/def2/kvl/XX", "%MSG_SG%create,/msg/def2/kvl/SG", "%MSG_DL%create,/msg/def2/kvl/DL",
    "%MSG_DL%create,/msg/def2/kvl/LC", "%MSG_S1%remove,/msg/def2/kvl/S1", "%MSG_S2%remove,/msg/def2/kvl/S2",
    "%MSG_LB%remove,/msg/def2/kvl/LB", "%MSG_PB%remove,/msg/def2/kvl/PB", "set,out/minsvs/cur/log,5",
};

FileLoggingSettings RotatingSettings() {
  FileLoggingSettings f;
  f.rotation = 1;
  f.rotationPeriod = 7200;
  f.rotationCount = 3;
  f.removeOldFiles = 1;
  f.messageFlags = 2;
  f.minSatellites = 6;
  f.filePrefix = "day";
  return f;
}

const Lines kRotatingLines = {
    "%MSG_CC%create,/msg/def/kvl/CC",
    "%MSG_C1%create,/msg/def/kvl/C1",
    "%MSG_C2%create,/msg/def/kvl/C2",
    "%MSG_XX%create,/msg/def/kvl/XX",
    "%MSG_SG%create,/msg/def/kvl/SG",
    "%MSG_DL%create,/msg/def/kvl/DL",
    "%MSG_DL%create,/msg/def/kvl/LC",
    "%MSG_S1%remove,/msg/def/kvl/S1",
    "%MSG_S2%remove,/msg/def/kvl/S2",
    "%MSG_LB%create,/msg/def/kvl/LB",
    "%MSG_PB%remove,/msg/def/kvl/PB",
    "set,out/minsvs/cur/log,6",
    "%AFRM_START%set,/par/log/rot/mode,off",
    "%AFRM6%set,/par/log/imp,{y,n}",
    "%AFRM2%set,/par/log/rot/sc/period,7200",
    "%AFRM3%set,/par/log/rot/sc/count,3",
    "%AFRM4%set,/par/log/rot/rmold,on",
    "%AFRM5%set,/par/cmd/create/prefix,\"day\"",
    "%AFRM9_EVENT_AFRM_STARTED%set,/par/log/sc/period,0.25",
    "%EVENT_FILE_LOGGING_STARTED%set,/par/log/rot/mode,on",
};

TEST_F(LoggingStepsTest, FileLoggingLinesFollowFirmwareFlagsAndRotation) {
  struct Row {
    const char* name;
    int period;
    std::function<void(LogRig&, FileLoggingSettings&)> change;
    Lines lines;
    std::int32_t stored;
  };
  const Row rows[] = {
      {"5.4.0, no rotation", 1000, [](LogRig&, FileLoggingSettings&) {},
       Join(kDef2Lines, {"%EVENT_FILE_LOGGING_STARTED%em,/cur/log,def2:1.00"}), 1000},
      {"5.3.9 rotating every 250 ms", 250,
       [](LogRig& r, FileLoggingSettings& f) {
         r.receiver.setFirmware(5, 3, 9);
         f = RotatingSettings();
       },
       Join(kRate50, kRotatingLines), 250},
      {"all flags, rotation without removing", 1000,
       [](LogRig&, FileLoggingSettings& f) {
         f = RotatingSettings();
         f.messageFlags = 7;
         f.removeOldFiles = 0;
       },
       [] {
         Lines l =
             Join(Head(kDef2Lines, 7), {"%MSG_S1%create,/msg/def2/kvl/S1", "%MSG_S2%create,/msg/def2/kvl/S2",
                                        "%MSG_LB%create,/msg/def2/kvl/LB", "%MSG_PB%create,/msg/def2/kvl/PB",
                                        "set,out/minsvs/cur/log,6"});
         Lines rotation(kRotatingLines.begin() + 12, kRotatingLines.end());
         rotation[4] = "%AFRM4%set,/par/log/rot/rmold,off";
         rotation[6] = "%AFRM9_EVENT_AFRM_STARTED%set,/par/log/sc/period,1.00";
         return Join(l, rotation);
       }(),
       1000},
  };
  ScopedDecimalComma comma;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig;
    FileLoggingSettings f;
    row.change(rig, f);
    EXPECT_TRUE(rig.receiver.StartFileLogging(row.period, f));
    EXPECT_EQ(rig.lines(), row.lines);
    EXPECT_TRUE(rig.receiver.fileLoggingOn());
    EXPECT_EQ(rig.receiver.fileInterval(), row.stored);
  }
  for (const std::int32_t model : {1017, 1019, 1031}) {
    SCOPED_TRACE(model);
    LogRig rig;
    rig.receiver.setModel(model);
    EXPECT_FALSE(rig.receiver.StartFileLogging(1000, RotatingSettings()));
    EXPECT_TRUE(rig.lines().empty());
    EXPECT_FALSE(rig.receiver.fileLoggingOn());
  }
}

TEST_F(LoggingStepsTest, FileLoggingRunsOnlyOnceItsLastLineIsTaken) {
  const auto run = [](cfgkit::Rig& r) {
    Ready(r.receiver);
    const bool result = r.receiver.StartFileLogging(1000, RotatingSettings());
    EXPECT_EQ(result, LastWriteTaken(r));
  };
  const Lines all = ExpectEndsAtEachRefusal("file logging", run);
  for (std::size_t k = 1; k <= all.size(); ++k) {
    SCOPED_TRACE(k);
    LogRig rig;
    rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
    EXPECT_FALSE(rig.receiver.StartFileLogging(1000, RotatingSettings()));
    EXPECT_FALSE(rig.receiver.fileLoggingOn());
    EXPECT_EQ(rig.receiver.fileInterval(), 0);
  }
}

TEST_F(LoggingStepsTest, FileLoggingPrefixThatCouldLeaveItsQuotesIsRefused) {
  for (const std::string& text :
       {std::string("a\"b"), std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(text.size());
    LogRig rig;
    FileLoggingSettings f = RotatingSettings();
    f.filePrefix = CVrnStringA(text + "SECRETISH");
    TraceCapture trace;
    EXPECT_FALSE(rig.receiver.StartFileLogging(1000, f));
    // Checked before the first line: the receiver's logging stays as it was.
    EXPECT_EQ(rig.tried(), 0u);
    EXPECT_EQ(trace.count("file prefix refused"), 1);
    EXPECT_FALSE(trace.contains("SECRETISH"));
    EXPECT_FALSE(rig.receiver.fileLoggingOn());
  }
}

// A prefix is checked only where it goes out: without rotation it is not sent.
TEST_F(LoggingStepsTest, FileLoggingWithoutRotationDoesNotSendOrCheckThePrefix) {
  LogRig rig;
  FileLoggingSettings f;
  f.filePrefix = CVrnStringA("a\"b");
  EXPECT_TRUE(rig.receiver.StartFileLogging(1000, f));
  for (const std::string& line : rig.lines()) EXPECT_EQ(line.find("prefix"), std::string::npos) << line;
}

// ---- Periods shorter than the measurement interval ------------------------------------

// A period that would round to 0 takes the measurement interval: it never
// goes out as 0.00 and is never kept as "off". A period of 0 asks for nothing.
TEST_F(LoggingStepsTest, APeriodThatWouldRoundToZeroTakesTheMeasurementInterval) {
  enum Script { kPeriodic, kRaw, kFile };
  const struct {
    const char* name;
    Script script;
    int period;
    std::int32_t updateRate;  // of the receiver, per second
    std::int32_t stored;
    const char* line;  // one line the script sends, null for none
  } rows[] = {
      {"periodic, 20 ms on a 50 ms receiver", kPeriodic, 20, 20, 50, "%EM_RT%em,,kvl/RT:0.05"},
      {"periodic, 40 ms on a 100 ms receiver", kPeriodic, 40, 10, 100, "%EM_EE%em,,kvl/EE:0.10"},
      {"periodic, 1 ms", kPeriodic, 1, 20, 50, "%EM_EE%em,,kvl/EE:0.05"},
      {"raw, 20 ms on a 50 ms receiver", kRaw, 20, 20, 50, "em,,kvl/{PV,NN}:0.05"},
      {"raw, 40 ms on a 100 ms receiver", kRaw, 40, 10, 100, "em,,kvl/{RT,DP,UO:10}:0.10"},
      {"file, 20 ms on a 50 ms receiver", kFile, 20, 20, 50,
       "%EVENT_FILE_LOGGING_STARTED%em,/cur/log,def2:0.05"},
      {"periodic, 0 ms", kPeriodic, 0, 20, 0, nullptr},
  };
  ScopedDecimalComma comma;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LogRig rig;
    rig.receiver.capabilities().updateRate1 = row.updateRate;
    rig.receiver.capabilities().updateRate2 = row.updateRate;
    std::int32_t stored = -1;
    if (row.script == kPeriodic) {
      rig.receiver.EnablePeriodicMessages(row.period);
      stored = rig.receiver.portInterval();
    } else if (row.script == kRaw) {
      EXPECT_TRUE(rig.receiver.StartRawLogging(row.period, 0));
      stored = rig.receiver.rawInterval();
    } else {
      EXPECT_TRUE(rig.receiver.StartFileLogging(row.period, FileLoggingSettings()));
      stored = rig.receiver.fileInterval();
    }
    EXPECT_EQ(stored, row.stored);
    const Lines lines = rig.lines();
    for (const std::string& line : lines) EXPECT_EQ(line.find(":0.00"), std::string::npos) << line;
    if (row.line != nullptr) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), row.line), 1);
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// ---- Periods the scripts refuse ---------------------------------------------------------

// While the receiver has taken no measurement interval, rounding a period
// to it would give 0: a script whose rate lines were refused ends there.
TEST_F(LoggingStepsTest, AScriptWhoseRateLinesAreRefusedEndsWithoutAnInterval) {
  for (const int refused : {1, 2}) {
    for (int script = 0; script < 3; ++script) {
      SCOPED_TRACE(std::to_string(refused) + " " + std::to_string(script));
      LogRig rig;
      rig.receiver.StoreMeasurementInterval(CKVLReceiver::kIntervalNotSet);
      rig.receiver.setIntervals(700, 300);
      rig.port->refuseWrite(refused, IPort::PortError);
      bool result = false;
      if (script == 0) result = rig.receiver.StartRawLogging(1000, 5);
      if (script == 1) rig.receiver.EnablePeriodicMessages(1000);
      if (script == 2) result = rig.receiver.StartFileLogging(1000, FileLoggingSettings());
      EXPECT_FALSE(result);
      EXPECT_EQ(rig.tried(), static_cast<std::size_t>(refused));
      EXPECT_EQ(rig.receiver.interval(), CKVLReceiver::kIntervalNotSet);
      EXPECT_EQ(rig.receiver.portInterval(), 700);
      EXPECT_EQ(rig.receiver.rawInterval(), 300);
      EXPECT_EQ(rig.receiver.rawFlags(), 0);
      EXPECT_FALSE(rig.receiver.fileLoggingOn());
    }
  }
}

// An interval already known still serves when a change of it is refused.
TEST_F(LoggingStepsTest, ARefusedRateChangeKeepsTheKnownInterval) {
  LogRig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  EXPECT_TRUE(rig.receiver.StartRawLogging(150, 0));
  EXPECT_EQ(rig.receiver.interval(), 100);
  EXPECT_EQ(rig.receiver.rawInterval(), 200);
  EXPECT_EQ(rig.lines(), RawScript({"0.20", "GT,PG,SG", "1.00", "rD", "0.20"}));
}

TEST_F(LoggingStepsTest, PeriodsOutsideTheRoundableRangeAreRefusedUnsent) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  for (const std::int32_t period : {-1, -1000, kMax, kMax - CKVLReceiver::kIntervalNotSet + 1}) {
    SCOPED_TRACE(period);
    LogRig rig;
    TraceCapture trace;
    EXPECT_FALSE(rig.receiver.StartRawLogging(period, 1));
    rig.receiver.EnablePeriodicMessages(period);
    EXPECT_FALSE(rig.receiver.StartFileLogging(period, FileLoggingSettings()));
    EXPECT_EQ(rig.tried(), 0u);
    EXPECT_EQ(trace.count("ms refused"), 3);
    EXPECT_EQ(rig.receiver.rawInterval(), 0);
    EXPECT_EQ(rig.receiver.portInterval(), 0);
  }
  // The longest period taken rounds without leaving the range.
  LogRig rig;
  const std::int32_t longest = kMax - CKVLReceiver::kIntervalNotSet;
  EXPECT_TRUE(rig.receiver.StartRawLogging(longest, 0));
  EXPECT_EQ(rig.receiver.interval(), 50);
  EXPECT_EQ(rig.receiver.rawInterval(), longest - longest % 50);
}

}  // namespace
