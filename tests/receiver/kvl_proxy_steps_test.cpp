// Proxy channels of the current terminal and the laser-height sensor set-up
// on the wire.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using vrn::comm::vrn_ports::IPort;
using ProxyState = std::pair<bool, bool>;  // on, parked

using ProxyStepsTest = cfgkit::ConfigTest;

constexpr ProxyState kOff{false, false};
constexpr ProxyState kOn{true, false};
constexpr ProxyState kParked{false, true};

const Lines kResets = {"set,rover/mode/cmr,off", "%%set,rtcm/rover/reset,y", "%%set,rover/base/reset/manual,y"};
// In proxy mode a line without a tag goes out with the empty one.
const Lines kResetsInProxyMode = {"%%set,rover/mode/cmr,off", "%%set,rtcm/rover/reset,y",
                                  "%%set,rover/base/reset/manual,y"};
const Lines kChannel0 = {"%OXAD0%set,cur/term/kvl/0,{nscmd,37,n,\"\"}", "%CTrOXAVRNI%set,cur/term/imode,kvl"};

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ProxyChannel, ValueTextAndInputTest) {
  const struct {
    ProxyChannelRecord channel;
    const char* text;
    bool input;
  } rows[] = {
      {{11, 37, 0, -1}, "{nscmd,37,n,\"\"}", false},
      {{2, 65, 1, 0}, "{rtcm,65,y,/dev/ser/a}", true},
      {{3, 66, 1, 1}, "{rtcm3,66,y,/dev/ser/b}", true},
      {{4, 67, 0, 2}, "{cryp,67,n,/dev/ser/c}", true},
      {{5, 68, 1, 3}, "{cmr,68,y,/dev/ser/d}", true},
      {{6, 65, 1, 0}, "{kvl,65,y,/dev/ser/a}", true},
      {{6, 65, 1, -1}, "{kvl,65,y,\"\"}", false},  // no port: not an input
      {{1, 65, 1, 0}, "{echo,65,y,/dev/ser/a}", false},
      {{9, 65, 1, 0}, "{echo,65,y,/dev/ser/a}", false},
      {{0, 65, 1, 0}, "{cmd,65,y,/dev/ser/a}", false},
      {{10, 65, 1, 0}, "{nsecho,65,y,/dev/ser/a}", false},
      {{7, -1, 0, 0}, "{none,-1,n,/dev/ser/a}", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FormatProxyChannel(row.channel), row.text) << row.text;
    EXPECT_EQ(IsProxyInputChannel(row.channel), row.input) << row.text;
  }
}

// Each call from a proxy state: the lines it sends and the state it leaves.
TEST_F(ProxyStepsTest, EachStepSendsItsLinesAndMovesTheProxyState) {
  using Call = std::function<void(CKVLReceiver&)>;
  const struct {
    const char* name;
    ProxyState from;
    Call call;
    Lines lines;
    ProxyState to;
  } rows[] = {
      {"corrections into port a, proxy off", kOff, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); },
       Join(Join(kResets, kChannel0),
            {"%OXAD1%set,cur/term/kvl/1,{rtcm,65,y,/dev/ser/a}", "%CTrOXAI1%set,dev/ser/a/imode,rtcm",
             "%STOPMODEM%set,modem/a/mode,off"}),
       kOn},
      {"corrections into port a, proxy on", kOn, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); },
       Join(kResetsInProxyMode, {"%OXAD1%set,cur/term/kvl/1,{rtcm,65,y,/dev/ser/a}", "%CTrOXAI1%set,dev/ser/a/imode,rtcm",
                      "%STOPMODEM%set,modem/a/mode,off"}),
       kOn},
      {"CMR into port b", kOn, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(1, 2); },
       Join(kResetsInProxyMode, {"%OXAD1%set,cur/term/kvl/1,{cmr,66,y,/dev/ser/b}", "%CTrOXAI1%set,dev/ser/b/imode,cmr",
                      "%STOPMODEM%set,modem/b/mode,off"}),
       kOn},
      {"the binary format, port d", kOn, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(3, 101); },
       Join(kResetsInProxyMode, {"%OXAD1%set,cur/term/kvl/1,{kvl,68,y,/dev/ser/d}", "%CTrOXAI1%set,dev/ser/d/imode,kvl",
                      "%STOPMODEM%set,modem/d/mode,off"}),
       kOn},
      {"port 100004 has no modem line", kOn, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(100004, 3); },
       Join(kResetsInProxyMode, {"%OXAD1%set,cur/term/kvl/1,{rtcm3,110,y,/dev/ntrip/a}",
                      "%CTrOXAI1%set,dev/ntrip/a/imode,rtcm3"}),
       kOn},
      {"a format without a channel", kOff, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 0); }, kResets,
       kOff},
      {"another format without a channel", kOff, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 6); },
       kResets, kOff},
      {"echo of port c, proxy off", kOff, [](CKVLReceiver& r) { r.SetupProxyEcho(2); },
       Join(kChannel0, {"%OXAD1%set,cur/term/kvl/1,{echo,67,y,/dev/ser/c}"}), kOn},
      {"prepare while parked rewrites channel 0 only", kParked, [](CKVLReceiver& r) { r.PrepareProxyMode(); },
       {kChannel0[0]}, kParked},
      {"prepare while on sends nothing", kOn, [](CKVLReceiver& r) { r.PrepareProxyMode(); }, {}, kOn},
      {"leave while off", kOff, [](CKVLReceiver& r) { r.SetPortCommandInputMode(); }, {}, kOff},
      {"re-enter while off", kOff, [](CKVLReceiver& r) { r.SetPortKvlInputMode(); }, {}, kOff},
      {"leave while on parks", kOn, [](CKVLReceiver& r) { r.SetPortCommandInputMode(); },
       {"%OXA_EXIT%set,cur/term/imode,cmd"}, kParked},
      {"re-enter while parked", kParked, [](CKVLReceiver& r) { r.SetPortKvlInputMode(); },
       {"%CTrOXAVRNI%set,cur/term/imode,kvl"}, kOn},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setProxyState(row.from.first, row.from.second);
    row.call(rig.receiver);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    EXPECT_EQ(rig.receiver.proxyState(), row.to) << row.name;
  }
}

// A refused line ends the step and leaves the state as it was before that line.
TEST_F(ProxyStepsTest, ARefusedLineLeavesTheProxyStateAsItWas) {
  const struct {
    const char* name;
    ProxyState from;
    std::function<void(CKVLReceiver&)> call;
    int refused;
    std::size_t tried;
    ProxyState to;
  } rows[] = {
      {"channel 0 refused: nothing more of the preparation", kOff,
       [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); }, 4, 7, kOff},
      {"input mode refused: proxy stays off", kOff, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); }, 5,
       8, kOff},
      {"channel 1 refused: no input-mode line", kOff, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); },
       6, 6, kOn},
      {"the port's input mode refused: no modem line", kOff,
       [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); }, 7, 7, kOn},
      {"a refused reset line changes nothing", kOff, [](CKVLReceiver& r) { r.SetupProxyCorrectionInput(0, 1); }, 2,
       8, kOn},
      {"leaving refused", kOn, [](CKVLReceiver& r) { r.SetPortCommandInputMode(); }, 1, 1, kOn},
      {"re-entering refused", kParked, [](CKVLReceiver& r) { r.SetPortKvlInputMode(); }, 1, 1, kParked},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.setProxyState(row.from.first, row.from.second);
    rig.port->refuseWrite(row.refused, IPort::PortError);
    row.call(rig.receiver);
    EXPECT_EQ(rig.tried(), row.tried) << row.name;
    EXPECT_EQ(rig.receiver.proxyState(), row.to) << row.name;
  }
}

// ---- Laser-height sensor ------------------------------------------------------------

TEST_F(ProxyStepsTest, SensorSettingsGoOutAsTheirLinesInAnyLocale) {
  ScopedDecimalComma comma;
  if (!comma.available()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  const struct {
    const char* name;
    std::function<bool(CKVLReceiver&)> call;
    Lines lines;
  } rows[] = {
      {"id 3", [](CKVLReceiver& r) { return r.SetFlarixTransmitterId(3); },
       {"%FLARIX_SET_ID%set,/par/pos/pd/lumvar/id,4", "%FLARIX_SET_ANY%set,/par/pos/pd/lumvar/any,arrange"}},
      {"id 0", [](CKVLReceiver& r) { return r.SetFlarixTransmitterId(0); },
       {"%FLARIX_SET_ID%set,/par/pos/pd/lumvar/id,1", "%FLARIX_SET_ANY%set,/par/pos/pd/lumvar/any,arrange"}},
      {"id 4", [](CKVLReceiver& r) { return r.SetFlarixTransmitterId(4); },
       {"%FLARIX_SET_ID%set,/par/pos/pd/lumvar/id,auto", "%FLARIX_SET_ANY%set,/par/pos/pd/lumvar/any,arrange"}},
      {"id -1", [](CKVLReceiver& r) { return r.SetFlarixTransmitterId(-1); },
       {"%FLARIX_SET_ID%set,/par/pos/pd/lumvar/id,auto", "%FLARIX_SET_ANY%set,/par/pos/pd/lumvar/any,arrange"}},
      {"threshold", [](CKVLReceiver& r) { return r.SetFlarixThreshold(0.12345); },
       {"%FLARIX_SET_THRESHOLD%set,/par/pos/pd/lumvar/thr,0.1235"}},
      {"gain", [](CKVLReceiver& r) { return r.SetFlarixGain(2.5); },
       {"%FLARIX_SET_GAIN%set,/par/pos/pd/lumvar/gain,2.500"}},
      {"time correction", [](CKVLReceiver& r) { return r.SetFlarixTcor(10000.0); },
       {"%FLARIX_SET_TCOR%set,/par/pos/pd/lumvar/tcor,10000.0000"}},
      {"offset", [](CKVLReceiver& r) { return r.SetFlarixZOffset(-0.05); },
       {"%FLARIX_SET_ZOFF%set,/par/pos/pd/lumvar/zoff,-0.0500"}},
      {"weighting on", [](CKVLReceiver& r) { return r.SetFlarixWeighting(true); },
       {"%FLARIX_WEIGHTING%set,/par/pos/pd/lumvar/gpsdw,1.0"}},
      {"weighting off", [](CKVLReceiver& r) { return r.SetFlarixWeighting(false); },
       {"%FLARIX_WEIGHTING%set,/par/pos/pd/lumvar/gpsdw,0.0"}},
      {"automatic fix on", [](CKVLReceiver& r) { return r.SetFlarixAutoFix(true); },
       {"%FLARIX_EXT_AF%set,/par/pos/pd/lumvar/af,on"}},
      {"automatic fix off", [](CKVLReceiver& r) { return r.SetFlarixAutoFix(false); },
       {"%FLARIX_EXT_AF%set,/par/pos/pd/lumvar/af,off"}},
      {"reference self-resected", [](CKVLReceiver& r) { return r.SetFlarixReferenceMode(true); },
       {"%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,slf"}},
      {"reference fixed", [](CKVLReceiver& r) { return r.SetFlarixReferenceMode(false); },
       {"%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,fix"}},
      {"mode on", [](CKVLReceiver& r) { return r.SetFlarixMode(true); },
       {"%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,on", "%FLARIX_SET_SURV%set,/par/pos/pd/lumvar/surv,on"}},
      {"mode off", [](CKVLReceiver& r) { return r.SetFlarixMode(false); },
       {"%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,off", "%FLARIX_SET_SURV%set,/par/pos/pd/lumvar/surv,on"}},
  };
  for (const auto& row : rows) {
    Rig rig;
    EXPECT_TRUE(row.call(rig.receiver)) << row.name;
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(ProxyStepsTest, SensorPortLinesNameTheSensorsPortAndEndAtARefusal) {
  const Lines all = cfgkit::ExpectEndsAtEachRefusal("sensor port b", [](Rig& r) { r.receiver.SetFlarixSensorPort(1); });
  EXPECT_EQ(all, (Lines{"%FLARIX_SENSOR_BAUD%set,dev/ser/b/rate,115200", "%FLARIX_SENSOR_CTSRTS%set,dev/ser/b/rtscts,on",
                        "%FLARIX_SENSOR_INPUT%set,dev/ser/b/imode,cmd", "%FLARIX_SENSOR_INPUT%set,dev/ser/b/imode,kvl",
                        "%FLARIX_SENSOR_PORT_MODE%print,dev/ser/b/imode",
                        "%FLARIX_SENSOR_PORT%set,/par/pos/pd/lumvar/port,b"}));
  const Lines transmitter =
      cfgkit::ExpectEndsAtEachRefusal("transmitter id", [](Rig& r) { r.receiver.SetFlarixTransmitterId(2); });
  EXPECT_EQ(transmitter.size(), 2u);
  Rig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  EXPECT_FALSE(rig.receiver.SetFlarixMode(true));
  EXPECT_EQ(rig.tried(), 1u) << "no surv line after a refused mode line";
}

TEST_F(ProxyStepsTest, AllSensorSettingsAreSentWhateverTheOneBeforeDid) {
  FlarixSensorSettings sensor;
  sensor.port = 2;
  sensor.id = 1;
  sensor.gain = 3.0;
  sensor.tcor = 12.5;
  sensor.threshold = 0.3;
  sensor.weighting = 1;
  sensor.autoFix = 1;
  sensor.zOffset = 0.1059;
  const Lines tail = {"%FLARIX_SET_ID%set,/par/pos/pd/lumvar/id,2",
                      "%FLARIX_SET_ANY%set,/par/pos/pd/lumvar/any,arrange",
                      "%FLARIX_SET_THRESHOLD%set,/par/pos/pd/lumvar/thr,0.3000",
                      "%FLARIX_SET_GAIN%set,/par/pos/pd/lumvar/gain,3.000",
                      "%FLARIX_SET_TCOR%set,/par/pos/pd/lumvar/tcor,12.5000",
                      "%FLARIX_WEIGHTING%set,/par/pos/pd/lumvar/gpsdw,1.0",
                      "%FLARIX_SET_ZOFF%set,/par/pos/pd/lumvar/zoff,0.1059",
                      "%FLARIX_EXT_AF%set,/par/pos/pd/lumvar/af,on"};
  Rig full;
  EXPECT_TRUE(full.receiver.ApplyFlarixSettings(sensor));
  const Lines all = full.lines();
  ASSERT_EQ(all.size(), 6 + tail.size());
  EXPECT_EQ(all[0], "%FLARIX_SENSOR_BAUD%set,dev/ser/c/rate,115200");
  EXPECT_EQ(Lines(all.begin() + 6, all.end()), tail);

  // The sensor port's rate line refused: its other lines are not sent, every
  // other setting is.
  Rig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  EXPECT_TRUE(rig.receiver.ApplyFlarixSettings(sensor));
  EXPECT_EQ(rig.lines(), tail);
  // The last setting refused: the result says so.
  Rig last;
  last.port->refuseWrite(static_cast<int>(all.size()), IPort::PortError);
  EXPECT_FALSE(last.receiver.ApplyFlarixSettings(sensor));
}

}  // namespace
