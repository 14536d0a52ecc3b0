// The receiver configuration workflow over a recording port: which steps run
// for which settings, in which order, where the script stops, and that an
// early end still reaches the application as a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config_steps_kit.h"
#include "device/app_messages.h"
#include "listeners/setup_listener.h"
#include "receiver/kvl_config_steps.h"
#include "receiver/message_stream.h"
#include "support/recording_event_sink.h"
#include "support/recording_receiver_sink.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::ScopedDeviceSettings;
using vrn::comm::vrn_ports::IPort;
using Events = std::vector<RecordingEventSink::Event>;

using ConfigureTest = cfgkit::ConfigTest;

const std::string kStart = "%SETUPSTART%print,rcv/model";
const std::string kEnd = "%CTrSUCCESSFULL%print,rcv/model";
const std::string kMaxSatInit = "%MAXSAT_INIT%set,pos/sp/maxsat,-1";
constexpr std::uint32_t kContext = 5;

// The answers the model would hand the set-up listener, and what it posts.
class Outcome : public testsupport::RecordingReceiverSink {
 public:
  void OnReply(CMessageBase& message) override { listener->handle(&message); }
  Events events() { return posted->take(); }

  std::shared_ptr<RecordingEventSink> posted = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSetupListener> listener{CreateSetupListener(posted, kContext)};
};

const Events kFailure = {Posted(AppMessage(5004), 0, kContext)};
const Events kSuccess = {Posted(AppMessage(5004), 1, kContext)};

std::string Reply(const std::string& kind, const std::string& tag, const std::string& text) {
  const auto frame = BuildKVLFrame(kind, CKVLMessage::CS_NONE, "%" + tag + "%" + text);
  return std::string(frame.begin(), frame.end());
}

// The receiver's answer to the end marker, as it comes back once the marker
// went out: "RE" (or "ER" when refused), or none at all when silent. The
// layer's clock at the marker's write is kept.
class AnsweringPort : public testsupport::RecordingPort {
 public:
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    const RetCode result = RecordingPort::send(data, size, timer);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (result == Ok && bytes.starts_with(kEnd + "@")) {
      markerSentNs = platform::Clock().nowNs();
      if (!silent) feed(Reply(refuseMarker ? "ER" : "RE", "CTrSUCCESSFULL", "TVK 1029"));
    }
    return result;
  }
  bool silent = false;
  bool refuseMarker = false;
  std::int64_t markerSentNs = -1;
};

// A rig whose driver hands what it reports to the outcome.
struct Workflow {
  Workflow() {
    rig.port = port;
    rig.receiver.SetPort(port);
    rig.receiver.setModel(1029);
    rig.receiver.setFirmware(5, 4, 0);
    rig.receiver.SetStatusSink(&outcome);
    settings.links[0].port = 0;
    settings.links[1].port = 1;
  }
  ~Workflow() { rig.receiver.SetStatusSink(nullptr); }
  Lines go(bool extrasOnly = false) {
    rig.receiver.ConfigureReceiver(settings, extrasOnly);
    return rig.lines();
  }

  Outcome outcome;
  std::shared_ptr<AnsweringPort> port = std::make_shared<AnsweringPort>();
  Rig rig;
  GnssSettings settings;
};

std::size_t IndexOf(const Lines& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The lines after the first that equals `line`; all of them when none does.
Lines After(const Lines& lines, const std::string& line) {
  const std::size_t at = IndexOf(lines, line);
  return at == lines.size() ? lines : Lines(lines.begin() + static_cast<long>(at) + 1, lines.end());
}

int CountHolding(const Lines& lines, const std::string& text) {
  return static_cast<int>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// True when the lines hold each expected line, in this order.
bool InOrder(const Lines& lines, const Lines& expected) {
  auto at = lines.begin();
  for (const std::string& line : expected) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(ConfigureTest, BaseAndRoverRunFromTheStartMarkerToTheEndMarkerWithoutAFailure) {
  for (const std::int32_t role : {2, 1}) {
    Workflow run;
    run.settings.role = role;
    const Lines lines = run.go();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), kStart) << role;
    EXPECT_EQ(lines.back(), kEnd) << role;
    EXPECT_EQ(CountHolding(lines, "MAXSAT_INIT"), 1) << role;
    EXPECT_EQ(CountHolding(lines, "set,bt/svc/a/type,"), role == 2 ? 1 : 0) << role;
    EXPECT_EQ(CountHolding(lines, "%CTrSERRVR0%"), role == 1 ? 1 : 0) << role;
    EXPECT_EQ(run.outcome.events(), kSuccess) << "the end marker's answer reports the outcome, " << role;
  }
}

// The end marker's answer is awaited on the layer's clock: a silent
// receiver ends the run with a failure once the wait is over, and a refused
// marker, which the listener counts without reporting, ends it the same.
TEST_F(ConfigureTest, AnEndMarkerWithoutAnAnswerEndsTheRunWithAFailureWithinTheWait) {
  for (const std::int32_t role : {2, 1}) {
    testsupport::TraceCapture trace;
    Workflow run;
    run.settings.role = role;
    run.port->silent = true;
    const Lines lines = run.go();
    EXPECT_EQ(lines.back(), kEnd) << role;
    EXPECT_EQ(run.outcome.events(), kFailure) << role;
    EXPECT_TRUE(trace.contains("ended early: the receiver did not answer")) << role;
    ASSERT_GE(run.port->markerSentNs, 0);
    const std::int64_t waitedMs = (clock.nowNs() - run.port->markerSentNs) / platform::kNsPerMs;
    EXPECT_GE(waitedMs, CKVLReceiver::kEndMarkerReplyWaitMs) << role;
    EXPECT_LE(waitedMs, CKVLReceiver::kEndMarkerReplyWaitMs + 50) << role;
  }
  Workflow refused;
  refused.settings.role = 1;
  refused.port->refuseMarker = true;
  refused.go();
  EXPECT_EQ(refused.outcome.events(), kFailure);
}

// Extras only: the opening steps, then the extra lines and the end marker;
// nothing of a base, a rover or the common steps.
TEST_F(ConfigureTest, ExtrasOnlyLeavesOutWhatIsBaseRoverOrCommon) {
  ScopedDeviceSettings extra([](qfutils::DeviceSettings& d) {
    d.extraReceiverLines = {"set,x/y,1", "%T%set,z,2"};
  });
  for (const std::int32_t role : {0, 1, 2}) {
    Workflow run;
    run.rig.receiver.setModel(1020);  // one that takes the audio line
    run.settings.role = role;
    run.settings.receiver.keepPosition = 1;
    run.settings.receiver.proxyKind = 1;
    const Lines lines = run.go(true);
    EXPECT_EQ(After(lines, kMaxSatInit), (Lines{"set,x/y,1", "%T%set,z,2", kEnd})) << role;
    EXPECT_EQ(lines.front(), kStart);
    EXPECT_EQ(CountHolding(lines, "%CTrTURNOFF0%"), 1);
    EXPECT_EQ(CountHolding(lines, "%CTrMASK0%"), 1);
    EXPECT_EQ(CountHolding(lines, "SETCHARGERMODE"), 1);
    EXPECT_EQ(CountHolding(lines, "set,pos/sys,"), 1);
    EXPECT_EQ(CountHolding(lines, "%trkGps%"), 1);
  }
}

// Neither base nor rover: the opening steps (with the position mode reset),
// then audio, keep-position and the proxy step, then the end.
TEST_F(ConfigureTest, ARoleOfNeitherKindRunsTheOpeningAndCommonSteps) {
  Workflow run;
  run.rig.receiver.setModel(1027);
  run.settings.role = 0;
  run.settings.audioVolume = 7;
  run.settings.receiver.keepPosition = 1;
  run.settings.receiver.proxyKind = 2;
  run.settings.receiver.proxyPort = 2;
  const Lines lines = run.go();
  EXPECT_EQ(CountHolding(lines, "%CTrTURNOFF4%set,pos/mode/cur,sp"), 1);
  EXPECT_EQ(
      After(lines, kMaxSatInit),
      (Lines{
          "set,/ext/audio/vol/1,7", "%CTrKPR1%set,ref/pos//geo," + FormatWgs84Position(0.0, 0.0, 0.0).str(),
          "%CTrKPR2%set,pos/pd/fixpos,on", "%OXAD0%set,cur/term/kvl/0,{nscmd,37,n,\"\"}",
          "%CTrOXAVRNI%set,cur/term/imode,kvl", "%OXAD1%set,cur/term/kvl/1,{echo,67,y,/dev/ser/c}", kEnd}));
}

// Two links in CMR: identity, frame and link set-up once per entry in entry
// order, then the single service-type line.
TEST_F(ConfigureTest, ABaseSetsUpEachLinkInOrderBeforeTheServiceTypeLine) {
  Workflow run;
  run.settings.role = 2;
  run.settings.base.correctionFormat = 2;
  run.settings.linkCount = 2;
  const Lines lines = run.go();
  EXPECT_EQ(CountHolding(lines, "%CTrBASECMR2%"), 2);
  EXPECT_TRUE(InOrder(
      lines, {"%CTrMB3NOERROR%set,dev/ser/a/oframe/mode,off", "%CTrSERBASE0%dm,/dev/ser/a",
              "%CTrMB3NOERROR%set,dev/ser/b/oframe/mode,off", "%CTrSERBASE0%dm,/dev/ser/b",
              "set,bt/svc/a/type,none", "set,rtcm3/base/glo/l2c,off", "%MAXSAT%set,cmr/base/svm,6", kEnd}));
  EXPECT_EQ(CountHolding(lines, "set,bt/svc/a/type,"), 1);
}

// The service output goes on only for a set-B model with a link on the
// Bluetooth service port.
TEST_F(ConfigureTest, TheServiceTypeLineNamesTheBaseOutputOnModelsThatHaveIt) {
  const struct {
    std::int32_t model;
    std::int32_t secondPort;
    const char* line;
  } rows[] = {
      {1030, 300101, "set,bt/svc/a/type,sb"},   {1026, 300101, "set,bt/svc/a/type,sb"},
      {1029, 300101, "set,bt/svc/a/type,none"}, {1020, 300101, "set,bt/svc/a/type,none"},
      {1030, 1, "set,bt/svc/a/type,none"},
  };
  for (const auto& row : rows) {
    Workflow run;
    run.rig.receiver.setModel(row.model);
    run.settings.role = 2;
    run.settings.linkCount = 2;
    run.settings.links[1].port = row.secondPort;
    const Lines lines = run.go();
    EXPECT_EQ(CountHolding(lines, "set,bt/svc/a/type,"), 1) << row.model << " " << row.secondPort;
    EXPECT_EQ(CountHolding(lines, row.line), 1) << row.model << " " << row.secondPort;
  }
}

// What follows the GLONASS L2C line: the satellite limit of the format.
TEST_F(ConfigureTest, TheSatelliteLimitFollowsTheFormatAndTheFirmware) {
  const std::string l2c = "set,rtcm3/base/glo/l2c,off";
  const struct {
    std::int32_t format;
    FirmwareVersion firmware;
    std::int32_t limit;
    Lines tail;
  } rows[] = {
      {0, {5, 4, 0}, 8, {"%MAXSAT%set,rtcm/base/svm,8", kEnd}},
      {4, {5, 4, 0}, 8, {"%MAXSAT%set,rtcm/base/svm,8", kEnd}},
      {3, {5, 4, 0}, 8, {"%MAXSAT%set,cmr/base/svm,8", kEnd}},
      {5, {5, 4, 0}, 8, {"%MAXSAT%set,rtcm3/base/svm,8", kEnd}},
      {6,
       {5, 2, 0},
       0,
       {"set,/par/rtcm3/msm/signals,all", "%maxsat_set%set,rtcm3/base/svm,0", "%MAXSAT%set,pos/sp/maxsat,-1",
        kEnd}},
      {6,
       {6, 0, 0},
       0,
       {"set,/par/rtcm3/msm/signals,all", "%maxsat_set%set,rtcm3/base/svm,0", "%MAXSAT%set,pos/sp/maxsat,-1",
        kEnd}},
      {6,
       {5, 2, 0},
       9,
       {"set,/par/rtcm3/msm/signals,all", "%maxsat_set%set,rtcm3/base/svm,0", "%MAXSAT%set,pos/sp/maxsat,9",
        kEnd}},
      {6, {5, 1, 9}, 0, {"set,/par/rtcm3/msm/signals,all", "%MAXSAT%set,rtcm3/base/svm,0", kEnd}},
      {7, {5, 4, 0}, 8, {kEnd}},
      {-1, {5, 4, 0}, 8, {kEnd}},
  };
  for (const auto& row : rows) {
    Workflow run;
    run.rig.receiver.setFirmware(row.firmware.major, row.firmware.minor, row.firmware.build);
    run.settings.role = 2;
    run.settings.base.correctionFormat = row.format;
    run.settings.base.maxSatellites = row.limit;
    EXPECT_EQ(After(run.go(), l2c), row.tail) << "format " << row.format << " on " << row.firmware.major
                                              << "." << row.firmware.minor << "." << row.firmware.build;
  }
}

TEST_F(ConfigureTest, AFormatWithoutOutputStillSetsUpEveryLink) {
  Workflow run;
  run.settings.role = 2;
  run.settings.base.correctionFormat = 7;
  run.settings.linkCount = 2;
  const Lines lines = run.go();
  EXPECT_EQ(CountHolding(lines, "%CTrBASEBRTCM"), 0);
  EXPECT_EQ(CountHolding(lines, "%CTrBASECMR"), 0);
  EXPECT_EQ(CountHolding(lines, "%CTrBASERTCM3"), 0);
  EXPECT_EQ(CountHolding(lines, "%MAXSAT%"), 0);
  EXPECT_TRUE(
      InOrder(lines, {"%CTrSERBASE0%dm,/dev/ser/a", "%CTrSERBASE0%dm,/dev/ser/b", "set,bt/svc/a/type,none"}));
}

// Which rover steps run by mode and proxy kind.
TEST_F(ConfigureTest, TheRoverModeAndProxyKindChooseTheLinkAndOptionSteps) {
  const struct {
    const char* name;
    std::int32_t mode;
    std::int32_t proxyKind;
    bool link;
    bool codeDifferential;
    bool proxyCorrections;
  } rows[] = {
      {"RTK", 1, 0, true, false, false},
      {"RTK, corrections also through the proxy", 1, 1, true, false, true},
      {"code differential", 2, 0, true, true, false},
      {"code differential through the proxy", 2, 1, false, true, true},
      {"second RTK through the proxy", 4, 1, false, false, true},
      {"SBAS", 3, 0, false, false, false},
  };
  for (const auto& row : rows) {
    Workflow run;
    run.settings.role = 1;
    run.settings.receiver.mode = row.mode;
    run.settings.receiver.proxyKind = row.proxyKind;
    run.settings.receiver.correctionFormat = 1;
    const Lines lines = run.go();
    EXPECT_EQ(CountHolding(lines, "%CTrSERRVR0%dm,/dev/ser/a"), row.link ? 1 : 0) << row.name;
    EXPECT_EQ(CountHolding(lines, "%CTrCDRVR0%"), row.codeDifferential ? 1 : 0) << row.name;
    EXPECT_EQ(CountHolding(lines, "%CTrOXAI1%set,dev/ser/c/imode,rtcm"), row.proxyCorrections ? 1 : 0)
        << row.name;
    if (row.proxyCorrections) {
      EXPECT_TRUE(
          InOrder(lines, {"set,pos/pd/afperiod,1.00", "%OXAD0%set,cur/term/kvl/0,{nscmd,37,n,\"\"}",
                          "%CTrOXAI1%set,dev/ser/c/imode,rtcm", "%STOPMODEM%set,modem/c/mode,off", kEnd}))
          << row.name;
    }
    EXPECT_EQ(lines.back(), kEnd) << row.name;
  }
}

// A rover's position periods go before its SBAS options.
TEST_F(ConfigureTest, ARoverSetsItsPeriodsBeforeItsSbasOptions) {
  for (const std::int32_t mode : {1, 3}) {
    Workflow run;
    run.rig.receiver.capabilities().sbas = 1;
    run.settings.role = 1;
    run.settings.receiver.mode = mode;
    run.settings.receiver.positionPeriod = 0.5;
    const std::string sbas =
        mode == 3 ? "%CORRSBAS%set,pos/cd/src/sbas,on" : "%CORRSBAS%set,pos/cd/src/sbas,off";
    const Lines lines = run.go();
    EXPECT_EQ(CountHolding(lines, "%CORRSBAS%"), 1) << mode;
    EXPECT_TRUE(InOrder(lines, {"set,pos/pd/period,0.50", "set,pos/pd/afperiod,1.00", sbas, kEnd})) << mode;
  }
}

// The laser-height sequence of a rover, and its one line that ends the run.
TEST_F(ConfigureTest, TheLaserHeightSequenceRunsInOrderAndItsResectionLineStopsTheRun) {
  const std::string resection = "%FLARIX_SLF_RESECT_RUN%set,/par/pos/pd/lumvar/clb/run,off";
  Workflow full;
  full.settings.role = 1;
  full.settings.receiver.flarixEnabled = 1;
  const Lines lines = full.go();
  EXPECT_TRUE(InOrder(
      lines, {"%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,off",
              "%FLARIX_SENSOR_BAUD%set,dev/ser/a/rate,115200", "%FLARIX_EXT_AF%set,/par/pos/pd/lumvar/af,off",
              resection, "%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,fix",
              "%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,on", kEnd}));

  Workflow refused;
  refused.settings = full.settings;
  refused.rig.port->refuseWrite(static_cast<int>(IndexOf(lines, resection)) + 1, IPort::PortError);
  refused.go();
  EXPECT_EQ(refused.rig.tried(), IndexOf(lines, resection) + 1) << "nothing after the resection line";
  EXPECT_EQ(refused.outcome.events(), kFailure);
  EXPECT_EQ(refused.outcome.listener->GetSetupErrorText(),
            L"Error code: FLARIX_SLF_RESECT_RUN\r\nError code: SETUPSTOPPED\r\n");
}

// The step a refused line names: its tag, else its command and parameter.
std::wstring StepOf(const std::string& line) {
  std::string name;
  std::string rest = line;
  if (line.starts_with('%')) {
    const std::size_t close = line.find('%', 1);
    name = line.substr(1, close - 1);
    rest = line.substr(close + 1);
  }
  if (name.empty()) name = rest.substr(0, rest.find(',', rest.find(',') + 1));
  if (name.ends_with("NOERROR")) name.resize(name.size() - 7);
  if (name.starts_with("CTr")) name.erase(0, 3);
  return std::wstring(name.begin(), name.end());
}

// Every line of a base run and of a rover run, refused by the port in each
// way it can refuse: nothing follows it, and the application hears a
// failure that names the refused step. Lines whose results a step does not
// look at end the run too.
TEST_F(ConfigureTest, ALineRefusedAtAnyPositionEndsTheRunWithAFailureThatNamesIt) {
  ScopedDeviceSettings extra([](qfutils::DeviceSettings& d) { d.extraReceiverLines = {"set,extra,1"}; });
  const auto prepare = [](Workflow& run, std::int32_t role) {
    run.settings.role = role;
    run.settings.receiver.flarixEnabled = role == 1 ? 1 : 0;
    run.settings.receiver.proxyKind = 1;
    run.settings.receiver.correctionFormat = 1;
    run.settings.base.correctionFormat = 2;
    run.settings.base.multiBase.enabled = 1;
    run.settings.base.multiBase.count = 2;
  };
  for (const std::int32_t role : {2, 1}) {
    Workflow full;
    prepare(full, role);
    const Lines lines = full.go();
    ASSERT_EQ(lines.back(), kEnd);
    ASSERT_EQ(full.outcome.events(), kSuccess);
    for (const IPort::RetCode result : {IPort::PortError, IPort::Timeout, IPort::WriteFailed}) {
      for (std::size_t n = 1; n <= lines.size(); ++n) {
        SCOPED_TRACE("role " + std::to_string(role) + ", port result " + std::to_string(result) + ", line " +
                     std::to_string(n) + " " + lines[n - 1]);
        Workflow run;
        prepare(run, role);
        run.port->refuseWrite(static_cast<int>(n), result);
        run.go();
        EXPECT_EQ(run.rig.tried(), n);
        EXPECT_EQ(run.outcome.events(), kFailure);
        const std::wstring text = run.outcome.listener->GetSetupErrorText();
        const std::wstring step = lines[n - 1].ends_with("set,extra,1") ? L"EXTRA1" : StepOf(lines[n - 1]);
        EXPECT_NE(text.find(step + L"\r\n"), std::wstring::npos) << std::string(text.begin(), text.end());
        EXPECT_NE(text.find(L"SETUPSTOPPED"), std::wstring::npos);
      }
    }
  }
}

// A step that refuses a value of the settings sends nothing of itself and
// ends the run, under its own name.
TEST_F(ConfigureTest, ASettingsValueAStepRefusesEndsTheRunUnderTheStepsName) {
  const struct {
    const char* name;
    std::function<void(Workflow&)> change;
    const char* stepLine;  // the step's first line when the value is good
    std::wstring named;
  } rows[] = {
      {"a multi-base count of 5",
       [](Workflow& w) {
         w.settings.base.correctionFormat = 2;
         w.settings.base.multiBase.enabled = 1;
         w.settings.base.multiBase.count = 5;
       },
       "%CTrMULTIBASE1%", L"Multi Base Setup: MULTIBASE"},
      {"a multi-base count of 0",
       [](Workflow& w) {
         w.settings.base.correctionFormat = 3;
         w.settings.base.multiBase.enabled = 1;
         w.settings.base.multiBase.count = 0;
       },
       "%CTrMULTIBASE1%", L"Multi Base Setup: MULTIBASE"},
      {"an RTCM 3 description with a quote", [](Workflow& w) { w.settings.base.textC = L"a\"b"; },
       "%CTrBASERTCM3x1%", L"Error code: BASERTCM3"},
      {"a CMR description with a line end",
       [](Workflow& w) {
         w.settings.base.correctionFormat = 2;
         w.settings.base.textL = L"a\nb";
       },
       "%CTrBASECMR2%", L"CMR Base: BASECMR"},
      {"an RTCM 2 description with a NUL",
       [](Workflow& w) {
         w.settings.base.correctionFormat = 0;
         w.settings.base.textS = std::wstring(L"a\0b", 3);
       },
       "%CTrBASEBRTCM", L"RTCM Base: BASEBRTCM"},
      {"a base modem PIN with a line end",
       [](Workflow& w) {
         w.settings.links[0].linkDevice = 1;
         w.settings.links[0].phoneMode = 2;
         w.settings.links[0].entryText.pin = L"12\r34";
       },
       "%CTrSERBASE0%", L"Serial Base: SERBASE3"},
      {"an antenna serial with a line end", [](Workflow& w) { w.settings.antennaSerial = L"SN\n1"; },
       "set,ant/inp,", L"Antenna: ANTENNASERNUM"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Workflow run;
    run.settings.role = 2;
    row.change(run);
    const Lines lines = run.go();
    EXPECT_EQ(CountHolding(lines, row.stepLine), 0);
    EXPECT_EQ(CountHolding(lines, kEnd), 0);
    EXPECT_EQ(run.outcome.events(), kFailure);
    const std::wstring text = run.outcome.listener->GetSetupErrorText();
    EXPECT_EQ(text, row.named + L"\r\nError code: SETUPSTOPPED\r\n");
  }
}

TEST_F(ConfigureTest, AnExtraLineWithALineEndIsRefusedByItsPositionAlone) {
  ScopedDeviceSettings extra([](qfutils::DeviceSettings& d) {
    d.extraReceiverLines = {"set,a,1", "set,b,2\r\nset,secret,3", "set,c,3"};
  });
  testsupport::TraceCapture trace;
  Workflow run;
  run.settings.role = 1;
  const Lines lines = run.go();
  EXPECT_EQ(lines.back(), "set,a,1");
  EXPECT_EQ(CountHolding(lines, "set,c,3"), 0);
  EXPECT_EQ(run.outcome.events(), kFailure);
  EXPECT_TRUE(trace.contains("extra line 2 of 3 refused"));
  EXPECT_EQ(trace.count("secret"), 0);

  ScopedDeviceSettings nul(
      [](qfutils::DeviceSettings& d) { d.extraReceiverLines = {std::string("set,a\0,1", 9)}; });
  Workflow withNul;
  withNul.settings.role = 1;
  const Lines cut = withNul.go();
  ScopedDeviceSettings none([](qfutils::DeviceSettings& d) { d.extraReceiverLines.clear(); });
  Workflow plain;
  plain.settings.role = 1;
  Lines expected = plain.go();
  expected.pop_back();  // the end marker
  EXPECT_EQ(cut, expected);
  EXPECT_EQ(withNul.outcome.events(), kFailure);

  // A line longer than a command line may be is refused by the framing.
  ScopedDeviceSettings longLine(
      [](qfutils::DeviceSettings& d) { d.extraReceiverLines = {std::string(2000, 'x')}; });
  Workflow withLong;
  withLong.settings.role = 1;
  EXPECT_EQ(withLong.go(), expected);
  EXPECT_EQ(withLong.outcome.events(), kFailure);
}

TEST_F(ConfigureTest, LinksBeyondTheListRefuseTheSettingsBeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::int32_t role;
    std::int32_t linkCount;
    std::int32_t roverLinkIndex;
  } rows[] = {
      {"a base with more links than the list", 2, 6, 0},
      {"a base with a negative count", 2, -1, 0},
      {"a rover link past the list", 1, 1, 5},
      {"a negative rover link", 1, 1, -1},
  };
  for (const auto& row : rows) {
    Workflow run;
    run.settings.role = row.role;
    run.settings.linkCount = row.linkCount;
    run.settings.roverLinkIndex = row.roverLinkIndex;
    EXPECT_TRUE(run.go().empty()) << row.name;
    EXPECT_EQ(run.outcome.events(), kFailure) << row.name;
  }
  Workflow neither;  // a role that uses no link is not checked
  neither.settings.role = 0;
  neither.settings.roverLinkIndex = 9;
  EXPECT_EQ(neither.go().back(), kEnd);
}

// A port that, once the chosen write has gone out, does what the test asks.
class HookPort : public testsupport::RecordingPort {
 public:
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    const RetCode result = RecordingPort::send(data, size, timer);
    if (++sent == at && hook) hook();
    return result;
  }
  int sent = 0;
  int at = 0;
  std::function<void()> hook;
};

// A stop or shut-down request, or a lost link, in the middle of the run:
// nothing more goes out, and the application hears a failure.
TEST_F(ConfigureTest, AStopRequestOrALostLinkEndsTheRunAtOnceWithAFailure) {
  const struct {
    const char* name;
    std::function<void(CKVLReceiver&, HookPort&)> event;
    const char* trace;
  } rows[] = {
      {"stop request", [](CKVLReceiver& r, HookPort&) { r.StopProcessingCommandsAndClearBuffer(); },
       "ended early: stop requested"},
      {"shut-down request", [](CKVLReceiver& r, HookPort&) { r.RequestShutdown(); },
       "ended early: stop requested"},
      {"the link reset", [](CKVLReceiver& r, HookPort&) { r.OnLinkReset(); }, "ended early: link lost"},
      {"a write that times out",
       [](CKVLReceiver&, HookPort& p) { p.refuseWrite(p.sent + 1, IPort::Timeout); },
       "ended early: link lost"},
  };
  for (const int at : {1, 20, 70}) {
    for (const auto& row : rows) {
      testsupport::TraceCapture trace;
      Workflow run;
      auto port = std::make_shared<HookPort>();
      port->at = at;
      port->hook = [&] { row.event(run.rig.receiver, *port); };
      run.rig.receiver.SetPort(port);
      run.settings.role = 2;
      run.go();
      const std::size_t refusedWrite = std::string(row.name).starts_with("a write") ? 1 : 0;
      EXPECT_EQ(port->writes().size(), static_cast<std::size_t>(at) + refusedWrite)
          << row.name << " after " << at;
      EXPECT_EQ(run.outcome.events(), kFailure) << row.name << " after " << at;
      EXPECT_TRUE(trace.contains(row.trace)) << row.name << " after " << at;
    }
  }
}

// ---- Steps of the workflow's own ---------------------------------------------------

TEST_F(ConfigureTest, OwnStepsSendTheirLinesUnderTheirConditions) {
  using Step = std::function<void(Rig&, GnssSettings&)>;
  const struct {
    const char* name;
    Step step;
    Lines lines;
  } rows[] = {
      {"charger auto",
       [](Rig& r, GnssSettings&) { r.receiver.SetChargerMode(0); },
       {"%SETCHARGERMODE%set,pwr/charge/bat,auto"}},
      {"charger off",
       [](Rig& r, GnssSettings&) { r.receiver.SetChargerMode(1); },
       {"%SETCHARGERMODE%set,pwr/charge/bat,off"}},
      {"charger a",
       [](Rig& r, GnssSettings&) { r.receiver.SetChargerMode(2); },
       {"%SETCHARGERMODE%set,pwr/charge/bat,a"}},
      {"charger b",
       [](Rig& r, GnssSettings&) { r.receiver.SetChargerMode(3); },
       {"%SETCHARGERMODE%set,pwr/charge/bat,b"}},
      {"charger of another mode",
       [](Rig& r, GnssSettings&) { r.receiver.SetChargerMode(4); },
       {"%SETCHARGERMODE%set,pwr/charge/bat,"}},
      {"audio on a 1020",
       [](Rig& r, GnssSettings&) {
         r.receiver.setModel(1020);
         r.receiver.SetAudioVolume(3);
       },
       {"set,/ext/audio/vol/1,3"}},
      {"audio on a 1029",
       [](Rig& r, GnssSettings&) {
         r.receiver.setModel(1029);
         r.receiver.SetAudioVolume(3);
       },
       {}},
      {"periods of a rover",
       [](Rig& r, GnssSettings& s) {
         s.role = 1;
         s.receiver.positionPeriod = 0.5;
         s.receiver.fixPeriod = 2.25;
         r.receiver.SetPositionPeriods(s);
       },
       {"set,pos/pd/period,0.50", "set,pos/pd/afperiod,2.25"}},
      {"periods of a rover with the position period off",
       [](Rig& r, GnssSettings& s) {
         s.role = 1;
         s.receiver.positionPeriodOn = 0;
         r.receiver.SetPositionPeriods(s);
       },
       {"set,pos/pd/afperiod,1.00"}},
      {"periods of a base",
       [](Rig& r, GnssSettings& s) {
         s.role = 2;
         r.receiver.SetPositionPeriods(s);
       },
       {}},
  };
  for (const auto& row : rows) {
    Rig rig;
    GnssSettings s;
    row.step(rig, s);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(ConfigureTest, NavigationSystemsTakeIrnssFromFirmware540AndStoreTheTrackedSystems) {
  for (const bool new540 : {false, true}) {
    Rig rig;
    new540 ? rig.receiver.setFirmware(5, 4, 0) : rig.receiver.setFirmware(5, 3, 9);
    GnssSettings s;
    s.tracking.navSystems = 0x81;
    s.tracking.trackSystems = 0x0B;
    rig.receiver.ApplyNavigationSystems(s);
    const Lines lines = rig.lines();
    EXPECT_EQ(CountHolding(lines, std::string("set,pos/navsys/irnss,") + (new540 ? "on" : "off")), 1)
        << new540;
    EXPECT_EQ(rig.receiver.GetSatelliteUseTable().selectedSystems, 0x0Bu);
  }
}

TEST_F(ConfigureTest, TheQualityLineGoesToNewerModelsThatCanTakeIt) {
  const struct {
    std::int32_t model;
    bool capable;
    bool on;
    const char* line;  // null: none
  } rows[] = {
      {1029, true, true, "set,raw/clp/qll,on"},
      {1029, true, false, "set,raw/clp/qll,off"},
      {1029, false, true, nullptr},
      {1016, true, true, nullptr},
      {1017, true, true, nullptr},
      {1010, true, true, nullptr},  // an older model
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setModel(row.model);
    rig.receiver.capabilities().rawQll = row.capable ? 1 : 0;
    GnssSettings s;
    s.qllOn = row.on ? 1 : 0;
    rig.receiver.ApplyTrackingOptions(s);
    const Lines lines = rig.lines();
    EXPECT_EQ(CountHolding(lines, "set,raw/clp/qll,"), row.line != nullptr ? 1 : 0) << row.model;
    if (row.line != nullptr) {
      EXPECT_EQ(lines.back(), row.line) << row.model;
    }
  }
}

TEST_F(ConfigureTest, TheBluetoothClientIsSwitchedOffOnlyWhenNothingUsesIt) {
  const std::string off = "set,bt/client/enable,off";
  const struct {
    const char* name;
    std::int32_t model;
    std::int32_t linkPort;
    std::int32_t linkCount;
    bool connectionUsesClient;
    bool sent;
  } rows[] = {
      {"a set-B model, nothing uses it", 1026, 0, 1, false, true},
      {"a link uses it", 1028, 300201, 1, false, false},
      {"a link past the count uses it", 1028, 300201, 0, false, true},
      {"the connection uses it", 1030, 0, 1, true, false},
      {"another model", 1029, 0, 1, false, false},
  };
  for (const auto& row : rows) {
    testsupport::TestOwner owner;
    owner.params.port.flag4 = row.connectionUsesClient ? 1 : 0;
    Rig rig;
    rig.receiver.SetModel(&owner);
    rig.receiver.setModel(row.model);
    GnssSettings s;
    s.links[0].port = row.linkPort;
    s.linkCount = row.linkCount;
    rig.receiver.DisableUnusedBluetoothClient(s);
    EXPECT_EQ(rig.lines(), row.sent ? Lines{off} : Lines{}) << row.name;
    rig.receiver.SetModel(nullptr);
  }
}

}  // namespace
