// Base configuration steps on the wire: correction identities, the
// multi-base frame, the correction output lines and the serial and modem
// links that carry them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "ports/traffic_log.h"
#include "receiver/kvl_correction_lines.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using Format = CKVLReceiver::BaseOutputFormat;

using BaseStepsTest = cfgkit::ConfigTest;

GnssSettingsSecondPart Described() {
  GnssSettingsSecondPart base;
  base.textS = L"Ref";
  base.textC = L"Hill";
  base.textL = L"Town";
  base.stationId = 12;
  base.rtcm2Version = 1;
  return base;
}

Lines Texts(const std::vector<CVrnStringA>& lines) {
  Lines out;
  for (const CVrnStringA& l : lines) out.push_back(l.str());
  return out;
}

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReferencePeriod, FourTimesTheIntervalRoundedUpToTen) {
  const struct {
    int n;
    double period;
  } rows[] = {{1, 10}, {2, 10}, {3, 20}, {5, 20}, {10, 40}, {25, 100}, {0, 0}, {600000000, 2400000000.0}};
  for (const auto& row : rows) EXPECT_EQ(RoundUpReferencePeriod(row.n), row.period) << row.n;
}

// ---- Identities ------------------------------------------------------------------

TEST_F(BaseStepsTest, IdentityLinesFollowModelVersionAndOptions) {
  struct Row {
    const char* name;
    std::function<void(Rig&, GnssSettingsSecondPart&)> change;
    std::function<void(CKVLReceiver&, const GnssSettingsSecondPart&)> step;
    Lines lines;
  };
  const auto rtcm2 = [](CKVLReceiver& r, const GnssSettingsSecondPart& b) { r.SetBaseRtcm2Identity(b); };
  const auto cmr = [](CKVLReceiver& r, const GnssSettingsSecondPart& b) { r.SetBaseCmrIdentity(b); };
  const auto rtcm3 = [](CKVLReceiver& r, const GnssSettingsSecondPart& b) { r.SetBaseRtcm3Identity(b); };
  const Lines rtcm2Lines = {
      "%CTrBASEBRTCM0%set,rtcm/base/ver,v2.2",
      "%CTrBASEBRTCM1%set,rtcm/base/text/gps,\"S:Ref,C:Hill,L:Town\"",
      "%CTrBASEBRTCM2%set,rtcm/base/text/glo,\"S:Ref,C:Hill,L:Town\"",
      "%CTrBASEBRTCM3%set,rtcm/base/stid,12",
  };
  const Row rows[] = {
      {"RTCM 2 with an option of group A", [](Rig&, GnssSettingsSecondPart&) {}, rtcm2, rtcm2Lines},
      {"RTCM 2, version 2.1", [](Rig&, GnssSettingsSecondPart& b) { b.rtcm2Version = 0; }, rtcm2,
       [&] {
         Lines l = rtcm2Lines;
         l[0] = "%CTrBASEBRTCM0%set,rtcm/base/ver,v2.1";
         return l;
       }()},
      {"RTCM 2, a version outside the table sends no version line",
       [](Rig&, GnssSettingsSecondPart& b) { b.rtcm2Version = 3; }, rtcm2,
       Lines(rtcm2Lines.begin() + 1, rtcm2Lines.end())},
      {"RTCM 2 without an option of group A: no GLONASS text",
       [](Rig& r, GnssSettingsSecondPart&) { r.receiver.capabilities().optionsA.automatic = 0; },
       rtcm2,
       {rtcm2Lines[0], rtcm2Lines[1], rtcm2Lines[3]}},
      {"RTCM 2 on a 1017: nothing",
       [](Rig& r, GnssSettingsSecondPart&) { r.receiver.setModel(1017); },
       rtcm2,
       {}},
      {"CMR, even on a 1017",
       [](Rig& r, GnssSettingsSecondPart&) { r.receiver.setModel(1017); },
       cmr,
       {"%CTrBASECMR2%set,cmr/base/desc,{\"Ref\",\"Hill\",\"Town\"}", "%%set,cmr/base/stid,12"}},
      {"RTCM 3 on a model of set B: the comment too",
       [](Rig& r, GnssSettingsSecondPart&) { r.receiver.setModel(1026); },
       rtcm3,
       {"%CTrBASERTCM3x1%set,rtcm3/base/stid,12",
        "%CTrBASERTCM3x2%set,rtcm3/base/text,\"S:Ref,C:Hill,L:Town\"",
        "%CTrCOMMENT%set,bt/svc/a/comment,\"S:Ref,C:Hill,L:Town\""}},
      {"RTCM 3 on another model",
       [](Rig& r, GnssSettingsSecondPart&) { r.receiver.setModel(1029); },
       rtcm3,
       {"%CTrBASERTCM3x1%set,rtcm3/base/stid,12",
        "%CTrBASERTCM3x2%set,rtcm3/base/text,\"S:Ref,C:Hill,L:Town\""}},
      {"RTCM 3 on a 1017: nothing",
       [](Rig& r, GnssSettingsSecondPart&) { r.receiver.setModel(1017); },
       rtcm3,
       {}},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.receiver.setModel(1030);
    GnssSettingsSecondPart base = Described();
    row.change(rig, base);
    row.step(rig.receiver, base);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(BaseStepsTest, DescriptionThatCouldLeaveItsQuotesSendsNothing) {
  const std::function<void(CKVLReceiver&, const GnssSettingsSecondPart&)> steps[] = {
      [](CKVLReceiver& r, const GnssSettingsSecondPart& b) { r.SetBaseRtcm2Identity(b); },
      [](CKVLReceiver& r, const GnssSettingsSecondPart& b) { r.SetBaseCmrIdentity(b); },
      [](CKVLReceiver& r, const GnssSettingsSecondPart& b) { r.SetBaseRtcm3Identity(b); },
  };
  const std::wstring bad[] = {L"a\",stid,9", L"a\rset,x", L"a\nset,x", std::wstring(L"a\0b", 3)};
  testsupport::TraceCapture trace;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    for (const std::wstring& text : bad) {
      for (int field = 0; field < 3; ++field) {
        Rig rig;
        rig.receiver.setModel(1030);
        GnssSettingsSecondPart base = Described();
        CVrnStringW& target = field == 0 ? base.textS : field == 1 ? base.textC : base.textL;
        target = text;
        steps[i](rig.receiver, base);
        EXPECT_EQ(rig.tried(), 0u) << "step " << i << ", field " << field;
      }
    }
  }
  EXPECT_FALSE(trace.contains("stid,9"));
  EXPECT_FALSE(trace.contains("set,x"));
}

// ---- Multi-base frame --------------------------------------------------------------

TEST_F(BaseStepsTest, MultiBaseFrameTimingForOneToFourBases) {
  const struct {
    int count;
    const char* length;
  } rows[] = {{1, "1.000000"}, {2, "0.450000"}, {3, "0.283000"}, {4, "0.200000"}};
  for (const auto& row : rows) {
    Rig rig;
    GnssSettingsSecondPart base;
    base.multiBase.enabled = 1;
    base.multiBase.count = row.count;
    base.multiBase.delay = 0.53;
    rig.receiver.SetMultiBaseFrame(base, 2);
    const Lines expected = {"%CTrMULTIBASE1%set,dev/ser/c/oframe/delay,0.530000",
                            std::string("%CTrMULTIBASE2%set,dev/ser/c/oframe/length,") + row.length,
                            "%CTrMULTIBASE3%set,dev/ser/c/oframe/mode,on"};
    EXPECT_EQ(rig.lines(), expected) << row.count << " bases";
  }
}

TEST_F(BaseStepsTest, MultiBaseFrameOffOrRefusedForACountOutsideTheTable) {
  Rig off;
  GnssSettingsSecondPart base;
  base.multiBase.count = 9;  // not looked at while the frame is off
  off.receiver.SetMultiBaseFrame(base, 1);
  EXPECT_EQ(off.lines(), Lines{"%CTrMB3NOERROR%set,dev/ser/b/oframe/mode,off"});

  for (const int count : {0, 5, -1}) {
    Rig rig;
    base.multiBase.enabled = 1;
    base.multiBase.count = count;
    rig.receiver.SetMultiBaseFrame(base, 1);
    EXPECT_EQ(rig.tried(), 0u) << count << " bases";
  }
}

// ---- Output lines ------------------------------------------------------------------

TEST_F(BaseStepsTest, OutputLinesByFormat) {
  const std::string p = "dev/ser/c";
  const Lines msm = {
      "%CTrSERBASE2RTCM_MSM1%em,/dev/ser/c,rtcm3/{1073:1.00,1083:1.00}",
      "em,/dev/ser/c,rtcm3/{1093:1.00}",
      "em,/dev/ser/c,rtcm3/{1123:1.00}",
      "em,/dev/ser/c,rtcm3/{1103:1.00,1113:1.00}",
      "em,/dev/ser/c,rtcm3/{1133:1.00}",
      "%CTrSERBASE2RTCM_MSM2%em,/dev/ser/c,rtcm3/{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}",
  };
  struct Row {
    const char* name;
    Format format;
    std::function<void(Rig&)> change;
    Lines lines;
  };
  const auto none = [](Rig&) {};
  const Row rows[] = {
      {"0", {0, 3, 1.0, 0}, none, {"%CTrSERBASE2CDF%em,/dev/ser/c,rtcm{/1:1.00,/31:1.00,/3:10}"}},
      {"0 with the suffix",
       {0, 3, 1.0, 1},
       none,
       {"%CTrSERBASE2CDF%em,/dev/ser/c,rtcm{/1:1.00,/31:1.00,/3:10}:{0, 0, -70, 0}"}},
      {"1", {1, 3, 0.5, 0}, none, {"%CTrSERBASE2CDP%em,/dev/ser/c,rtcm{/9:0.50,/34:0.50,/3:10}"}},
      {"2 with the suffix",
       {2, 3, 1.0, 1},
       none,
       {"%CTrSERBASE2CMRS%em,/dev/ser/c,cmr{/10:1.00,/0:1.00,/1:10,/2:10}:{0, 0, -70, 0}",
        "em,/dev/ser/c,cmr{/5:10}:{0, 0, -70, 0}"}},
      {"3", {3, 3, 2.0, 0}, none, {"%CTrSERBASE2CMRP%em,/dev/ser/c,cmr{/10:2.00,/0:2.00,/9:2.00}"}},
      {"4, version 0",
       {4, 0, 1.0, 0},
       none,
       {"%CTrSERBASE2RTCMM%em,/dev/ser/c,rtcm{/18:1.00,/19:1.00,/22:10,/3:10,/16:5}",
        "em,/dev/ser/c,rtcm{/59t:10}"}},
      {"4, version 1",
       {4, 1, 1.0, 0},
       none,
       {"%CTrSERBASE2RTCMM%em,/dev/ser/c,rtcm{/18:1.00,/19:1.00,/22:10,/3:10,/16:5}",
        "em,/dev/ser/c,rtcm{/59t:10}"}},
      {"4, version 2",
       {4, 2, 1.0, 0},
       none,
       {"%CTrSERBASE2RTCMM%em,/dev/ser/c,rtcm{/18:1.00,/19:1.00,/23:10,/24:10,/16:5}",
        "em,/dev/ser/c,rtcm{/59t:10}"}},
      {"4, version 3: none", {4, 3, 1.0, 0}, none, {}},
      {"5",
       {5, 3, 1.0, 0},
       none,
       {"em,/dev/ser/c,rtcm3/{1033:10}",
        "%CTrSERBASE2RTCMv3%em,/dev/ser/c,rtcm3/{1004:1.00,1012:1.00,1006:10.0,1008:10.0,4091t:10.0}"}},
      {"6 on 5.4.0", {6, 3, 1.0, 0}, none, msm},
      {"6 on a 1026: no 1123",
       {6, 3, 1.0, 0},
       [](Rig& r) { r.receiver.setModel(1026); },
       {msm[0], msm[1], msm[3], msm[4], msm[5]}},
      {"6 on a 1028: no 1123",
       {6, 3, 1.0, 0},
       [](Rig& r) { r.receiver.setModel(1028); },
       {msm[0], msm[1], msm[3], msm[4], msm[5]}},
      {"6 on 5.3.9: no 1133",
       {6, 3, 1.0, 0},
       [](Rig& r) { r.receiver.setFirmware(5, 3, 9); },
       {msm[0], msm[1], msm[2], msm[3], msm[5]}},
      {"7: none", {7, 3, 1.0, 0}, none, {}},
      {"-1: none", {-1, 3, 1.0, 0}, none, {}},
  };
  for (const Row& row : rows) {
    Rig rig;
    rig.receiver.setModel(1030);
    rig.receiver.setFirmware(5, 4, 0);
    rig.receiver.capabilities().updateRate1 = 10;  // shortest interval 100 ms
    rig.receiver.capabilities().updateRate2 = 10;
    row.change(rig);
    EXPECT_EQ(Texts(rig.receiver.BuildBaseOutputLines(row.format, "CTrSERBASE2", p)), row.lines)
        << "format " << row.name;
    EXPECT_EQ(rig.tried(), 0u) << "format " << row.name << " sends nothing";
  }
}

TEST_F(BaseStepsTest, MsmStationDataFollowsThePeriodAndTheShortestInterval) {
  const struct {
    double period;
    int updateRate;  // per second: 10 is 100 ms, 4 is 250 ms
    const char* times;
  } rows[] = {
      {1.0, 10, "{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}"},
      {3.0, 10, "{1006:{20,2.8},1008:{20,5.8},4091t:{20,8.8},1033:{20,11.8}}"},
      {10.0, 10, "{1006:{40,9.8},1008:{40,19.8},4091t:{40,29.8},1033:{40,39.8}}"},
      {2.005, 10, "{1006:{10,1.8},1008:{10,3.8},4091t:{10,5.8},1033:{10,7.8}}"},
      {0.5, 10, "{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}"},
      {1.5, 10, "{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}"},
      {2.02, 10, "{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}"},
      {2.0099, 10, "{1006:{10,1.8},1008:{10,3.8},4091t:{10,5.8},1033:{10,7.8}}"},
      {3.0, 5, "{1006:{20,2.8},1008:{20,5.8},4091t:{20,8.8},1033:{20,11.8}}"},
      {3.0, 4, "{1006:{10,0.0},1008:{10,1.0},4091t:{10,2.0},1033:{10,3.0}}"},
      {0.5, 4, "{1006:{10,0.0},1008:{10,1.0},4091t:{10,2.0},1033:{10,3.0}}"},
      {1e300, 10, "{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}"},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setModel(1030);
    rig.receiver.capabilities().updateRate1 = row.updateRate;
    rig.receiver.capabilities().updateRate2 = 20;
    const Lines lines = Texts(rig.receiver.BuildBaseOutputLines({6, 3, row.period, 1}, "T", "dev/ser/a"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("%TRTCM_MSM2%em,/dev/ser/a,rtcm3/") + row.times + ":{0, 0, -70, 0}")
        << "period " << row.period << ", rate " << row.updateRate;
  }
}

TEST_F(BaseStepsTest, OutputNumbersKeepTheirPointInADecimalCommaLocale) {
  ScopedDecimalComma comma;
  if (!comma.available()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  Rig rig;
  rig.receiver.setModel(1030);
  rig.receiver.capabilities().updateRate1 = 10;
  rig.receiver.capabilities().updateRate2 = 10;
  const Lines lines = Texts(rig.receiver.BuildBaseOutputLines({6, 3, 3.0, 0}, "T", "dev/ser/a"));
  EXPECT_EQ(lines.front(), "%TRTCM_MSM1%em,/dev/ser/a,rtcm3/{1073:3.00,1083:3.00}");
  EXPECT_EQ(lines.back(),
            "%TRTCM_MSM2%em,/dev/ser/a,rtcm3/{1006:{20,2.8},1008:{20,5.8},4091t:{20,8.8},1033:{20,11.8}}");
  GnssSettingsSecondPart base;
  base.multiBase.enabled = 1;
  base.multiBase.count = 2;
  rig.receiver.SetMultiBaseFrame(base, 0);
  EXPECT_EQ(rig.lines()[0], "%CTrMULTIBASE1%set,dev/ser/a/oframe/delay,0.030000");
  EXPECT_EQ(rig.lines()[1], "%CTrMULTIBASE2%set,dev/ser/a/oframe/length,0.450000");
}

// ---- Links -------------------------------------------------------------------------

GnssSettings::ListEntry SerialLink(std::int32_t port) {
  GnssSettings::ListEntry e;
  e.port = port;
  e.rateIndex = 4;  // 115200
  return e;
}

GnssSettings::ListEntry InternalModem() {
  GnssSettings::ListEntry e;
  e.linkDevice = 0;
  e.modemPort = 100000;
  e.modemType = 1;
  e.modemAntenna = 1;
  e.modemPower = 0;
  return e;
}

// Every correction format on a serial link, an internal modem and an
// external radio: the set-up lines of the link, then the format's output
// lines on the link's path.
TEST_F(BaseStepsTest, EachFormatOnEachKindOfLink) {
  const char* const modemInputModes[] = {
      "%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm",
      "%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm",
      "%CTrMODEMBASE3b%set,dev/modem/a/imode,cmr",
      "%CTrMODEMBASE3b%set,dev/modem/a/imode,cmr",
      "%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm",
      nullptr,
      nullptr,
      nullptr,
  };
  for (std::int32_t f = 0; f <= 7; ++f) {
    const Format format{f, 2, 1.0, 0};
    Rig model;
    model.receiver.setModel(1030);
    const Lines onSerB = Texts(model.receiver.BuildBaseOutputLines(format, "CTrSERBASE2", "dev/ser/b"));
    const Lines onModem = Texts(model.receiver.BuildBaseOutputLines(format, "CTrSERBASE2", "dev/modem/a"));
    const Lines onSerD = Texts(model.receiver.BuildBaseOutputLines(format, "CTrSERBASE2", "dev/ser/d"));
    EXPECT_EQ(onSerB.empty(), f == 7) << f;

    Rig serial;
    serial.receiver.setModel(1030);
    serial.receiver.SetupSerialBase(format, SerialLink(1));
    EXPECT_EQ(serial.lines(),
              Join({"%CTrSERBASE0%dm,/dev/ser/b", "%CTrSERBASE1%set,dev/ser/b/rate,115200"}, onSerB))
        << "serial, format " << f;

    Rig internal;
    internal.receiver.setModel(1030);
    internal.receiver.SetupModemBase(format, InternalModem());
    Lines modemLines = {"%CTrMODEMBASE0%set,dev/modem/a/type,ssout", "%CTrMODEMBASE1%set,dev/modem/a/ant,int",
                        "%CTrMODEMBASE2%set,dev/modem/a/pwr,low"};
    if (modemInputModes[f] != nullptr) modemLines.push_back(modemInputModes[f]);
    EXPECT_EQ(internal.lines(), Join(modemLines, onModem)) << "internal modem, format " << f;

    Rig external;
    external.receiver.setModel(1030);
    GnssSettings::ListEntry radio = InternalModem();
    radio.externalRadio = 1;
    radio.modemPort = 3;
    external.receiver.SetupModemBase(format, radio);
    EXPECT_EQ(external.lines(), Join({"%CTrMODEMBASE0%dm,/dev/ser/d"}, onSerD))
        << "external radio, format " << f;
  }
}

TEST_F(BaseStepsTest, LinkDetailsByPortAndModemSettings) {
  const Format rtcm0{0, 3, 1.0, 0};
  const std::string out = "%CTrSERBASE2CDF%em,/%s,rtcm{/1:1.00,/31:1.00,/3:10}";
  const auto outOn = [&out](const std::string& path) {
    std::string line = out;
    line.replace(line.find("%s"), 2, path);
    return line;
  };
  struct Row {
    const char* name;
    std::function<void(CKVLReceiver&)> step;
    Lines lines;
  };
  const Row rows[] = {
      {"the Bluetooth service port takes no rate",
       [&](CKVLReceiver& r) { r.SetupSerialBase(rtcm0, SerialLink(300101)); },
       {"%CTrSERBASE0%dm,/dev/btsvc/a", outOn("dev/btsvc/a")}},
      {"the current terminal takes no rate",
       [&](CKVLReceiver& r) { r.SetupSerialBase(rtcm0, SerialLink(-1)); },
       {"%CTrSERBASE0%dm,/cur/term", outOn("cur/term")}},
      {"a telephone modem gets its PIN and the slave mode",
       [&](CKVLReceiver& r) {
         GnssSettings::ListEntry e = SerialLink(2);
         e.phoneMode = 2;
         e.entryText.pin = L"2468";
         r.SetupSerialBase(rtcm0, e);
       },
       {"%CTrSERBASE0%dm,/dev/ser/c", "%CTrSERBASE1%set,dev/ser/c/rate,115200", outOn("dev/ser/c"),
        "%CTrSERBASE3%set,dev/phone/c/pin,2468", "%CTrSERBASE4%set,dev/phone/c/mode,slave"}},
      {"phone mode 3 is no telephone modem for a base",
       [&](CKVLReceiver& r) {
         GnssSettings::ListEntry e = SerialLink(2);
         e.phoneMode = 3;
         e.entryText.pin = L"2468";
         r.SetupSerialBase(rtcm0, e);
       },
       {"%CTrSERBASE0%dm,/dev/ser/c", "%CTrSERBASE1%set,dev/ser/c/rate,115200", outOn("dev/ser/c")}},
      {"frequency hopping, external antenna, high power",
       [&](CKVLReceiver& r) {
         GnssSettings::ListEntry e = InternalModem();
         e.modemType = 0;
         e.modemAntenna = 0;
         e.modemPower = 1;
         r.SetupModemBase(rtcm0, e);
       },
       {"%CTrMODEMBASE0%set,dev/modem/a/type,fhout", "%CTrMODEMBASE1%set,dev/modem/a/ant,ext",
        "%CTrMODEMBASE2%set,dev/modem/a/pwr,high", "%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm",
        outOn("dev/modem/a")}},
      {"modem values outside their tables send nothing for them",
       [&](CKVLReceiver& r) {
         GnssSettings::ListEntry e = InternalModem();
         e.modemType = 2;
         e.modemAntenna = -1;
         e.modemPower = 7;
         r.SetupModemBase(rtcm0, e);
       },
       {"%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm", outOn("dev/modem/a")}},
      {"external radio 2 is the internal modem for a base",
       [&](CKVLReceiver& r) {
         GnssSettings::ListEntry e = InternalModem();
         e.externalRadio = 2;
         e.modemPort = 3;
         r.SetupModemBase(rtcm0, e);
       },
       {"%CTrMODEMBASE0%set,dev/modem/a/type,ssout", "%CTrMODEMBASE1%set,dev/modem/a/ant,int",
        "%CTrMODEMBASE2%set,dev/modem/a/pwr,low", "%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm",
        outOn("dev/modem/a")}},
  };
  for (const Row& row : rows) {
    Rig rig;
    row.step(rig.receiver);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(BaseStepsTest, EachStepEndsAtItsRefusedLine) {
  const auto described = [](Rig& r) {
    r.receiver.setModel(1026);
    return Described();
  };
  cfgkit::ExpectEndsAtEachRefusal("RTCM 2 identity",
                                  [&](Rig& r) { r.receiver.SetBaseRtcm2Identity(described(r)); });
  cfgkit::ExpectEndsAtEachRefusal("CMR identity",
                                  [&](Rig& r) { r.receiver.SetBaseCmrIdentity(described(r)); });
  cfgkit::ExpectEndsAtEachRefusal("RTCM 3 identity",
                                  [&](Rig& r) { r.receiver.SetBaseRtcm3Identity(described(r)); });
  cfgkit::ExpectEndsAtEachRefusal("multi-base frame", [](Rig& r) {
    GnssSettingsSecondPart base;
    base.multiBase.enabled = 1;
    base.multiBase.count = 3;
    r.receiver.SetMultiBaseFrame(base, 0);
  });
  const Lines serial = cfgkit::ExpectEndsAtEachRefusal("serial base with a telephone modem", [](Rig& r) {
    r.receiver.setModel(1030);
    GnssSettings::ListEntry e = SerialLink(0);
    e.phoneMode = 2;
    e.entryText.pin = L"1357";
    r.receiver.SetupSerialBase({6, 3, 1.0, 0}, e);
  });
  EXPECT_EQ(serial.size(), 9u);
  cfgkit::ExpectEndsAtEachRefusal("internal modem base", [](Rig& r) {
    r.receiver.SetupModemBase({2, 3, 1.0, 0}, InternalModem());
  });
  cfgkit::ExpectEndsAtEachRefusal("external radio base", [](Rig& r) {
    GnssSettings::ListEntry e = InternalModem();
    e.externalRadio = 1;
    r.receiver.SetupModemBase({4, 2, 1.0, 0}, e);
  });
}

// The PIN reaches the wire, but neither the trace nor the port's observers
// nor the traffic recording.
TEST_F(BaseStepsTest, BasePinIsMaskedEverywhereButOnTheWire) {
  testsupport::ScopedDataFolder folder;
  vrn::comm::vrn_ports::PortTrafficLogOptions options;
  options.path = L"traffic.log";
  options.append = 0;
  testsupport::TraceCapture trace;
  {
    Rig rig;
    rig.port->setTraceEnabled(true);
    vrn::comm::vrn_ports::CommTrafficLog recording(options);
    ASSERT_TRUE(recording.isOpen());
    rig.port->addObserver(&recording);
    GnssSettings::ListEntry e = SerialLink(1);
    e.phoneMode = 2;
    e.entryText.pin = L"97531";
    rig.receiver.SetupSerialBase({0, 3, 1.0, 0}, e);
    rig.port->removeObserver(&recording);

    const Lines lines = rig.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "%CTrSERBASE3%set,dev/phone/b/pin,97531");
  }
  const std::string recorded = testsupport::ReadText(folder.file("traffic.log"));
  EXPECT_NE(recorded.find("set,dev/phone/b/pin,*****"), std::string::npos) << recorded;
  EXPECT_EQ(recorded.find("97531"), std::string::npos);
  EXPECT_TRUE(trace.contains("2A 2A 2A 2A 2A"));  // the masked PIN
  EXPECT_FALSE(trace.contains("39 37 35 33 31"));
  EXPECT_FALSE(trace.contains("97531"));
}

TEST_F(BaseStepsTest, PinThatCouldStartAnotherCommandSendsNothing) {
  testsupport::TraceCapture trace;
  for (const std::wstring& pin :
       {std::wstring(L"12\r\nset,x"), std::wstring(L"12\nset,x"), std::wstring(L"12\0set,x", 8)}) {
    Rig rig;
    GnssSettings::ListEntry e = SerialLink(1);
    e.phoneMode = 2;
    e.entryText.pin = pin;
    rig.receiver.SetupSerialBase({0, 3, 1.0, 0}, e);
    EXPECT_EQ(rig.tried(), 0u);
  }
  EXPECT_FALSE(trace.contains("set,x"));
}

}  // namespace
