// Positioning, base, rover and calibration scripts on the wire.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_steps_kit.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::ConfigReceiver;
using cfgkit::Lines;
using cfgkit::Rig;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::IPort;

using PositioningTest = cfgkit::ConfigTest;

// An operation and what it gives; an operation without a result gives true.
struct Script {
  std::function<bool(Rig&)> run;
  bool reports = true;

  bool operator()(Rig& rig) const { return run(rig); }
};

template <class F>
Script Void(F f) {
  return {[f](Rig& rig) {
            f(rig.receiver);
            return true;
          },
          false};
}

template <class F>
Script Result(F f) {
  return {[f](Rig& rig) { return f(rig.receiver); }};
}

Script WithInput(int input) {
  return {[input](Rig& rig) {
    rig.catalog->input = input;
    return rig.receiver.SetAntennaInput(AntennaRecord());
  }};
}

struct ScriptRow {
  const char* name;
  Script script;
  Lines lines;
  bool result;
};

const std::vector<ScriptRow>& Scripts() {
  static const std::vector<ScriptRow> rows = {
      {"satellite systems",
       Result([](ConfigReceiver& r) { return r.QuerySatelliteSystems(); }),
       {"%GETSATSYS%print,pos/sys"},
       true},
      {"fixed position off",
       Result([](ConfigReceiver& r) { return r.DisableFixedPositionMode(); }),
       {"%DISABLEKPR0%set,pos/pd/fixpos,off"},
       true},
      {"dynamic",
       Result([](ConfigReceiver& r) { return r.SetDynamicMode(); }),
       {"%DYN1%set,pos/pd/dyn,1"},
       true},
      {"static",
       Result([](ConfigReceiver& r) { return r.SetStaticMode(); }),
       {"%STA1%set,pos/pd/dyn,0"},
       true},
      {"full PPP reset",
       Result([](ConfigReceiver& r) { return r.ResetPpp(false); }),
       {"%PPP_FULL_RESET%set,pos/ppp/reset,full"},
       true},
      {"soft PPP reset",
       Result([](ConfigReceiver& r) { return r.ResetPpp(true); }),
       {"%PPP_SOFT_RESET%set,pos/ppp/reset,soft"},
       true},
      {"sync 0",
       Void([](ConfigReceiver& r) { r.SetSyncMode(0); }),
       {"%CTrSYNCMODE%set,pos/pd/mode,extrap"},
       true},
      {"sync 1",
       Void([](ConfigReceiver& r) { r.SetSyncMode(1); }),
       {"%CTrSYNCMODE%set,pos/pd/mode,delay"},
       true},
      {"sync 2", Void([](ConfigReceiver& r) { r.SetSyncMode(2); }), {}, true},
      {"external antenna", WithInput(0), {"%S4A%set,ant/inp,ext"}, true},
      {"internal antenna", WithInput(1), {"%S4A%set,ant/inp,int"}, true},
      {"neither antenna input", WithInput(2), {}, false},
      {"elevation mask query",
       Result([](ConfigReceiver& r) { return r.QueryElevationMask(); }),
       {"%GET_ELMASK%print,pos/elm"},
       true},
      {"elevation masks 10",
       Void([](ConfigReceiver& r) { r.SetElevationMasks(10); }),
       {"%S4AA1%set,pos/elm,10", "set,out/elm/cur/term,10", "set,lock/elm,10", "set,pos/rtk/elm,10"},
       true},
      {"mask and antenna",
       Result([](ConfigReceiver& r) { return r.QueryMaskAndAntenna(); }),
       {"%ANTENNA%print,ant/curinp", "%MASK%print,pos/elm", "%PDOP%print,pos/pdop",
        "%MEMORY%print,dev/blk/a/size", "%ELMASKR%print,out/elm/cur/log", "%ELMASKC%print,out/elm/cur/term"},
       true},
      {"multipath query",
       Result([](ConfigReceiver& r) { return r.QueryMultipathReduction(); }),
       {"%TR_MPCD%print,raw/corr/ca/code", "%TR_MPPH%print,raw/corr/ca/carrier"},
       true},
      {"receiver role",
       Result([](ConfigReceiver& r) { return r.QueryReceiverRole(); }),
       {"%GETROLE%", "%RR1B%print,base/mode", "%RR1R%print,rover/mode", "%RRR%print,pos/mode/cur",
        "%RRRA%print,dev/ser/a/imode", "%RRRB%print,dev/ser/b/imode", "%RRRC%print,dev/ser/c/imode",
        "%RRRD%print,dev/ser/d/imode", "%RRBA%print,out/dev/ser/a", "%RRBB%print,out/dev/ser/b",
        "%RRBC%print,out/dev/ser/c", "%RRBD%print,out/dev/ser/d", "%GOTROLE%"},
       true},
      {"rover base class",
       Result([](ConfigReceiver& r) { return r.QueryRoverBaseClass(); }),
       {"%ROVER_IGS_BASE%print,rover/base/rcv/got/class"},
       true},
      {"base settings",
       Result([](ConfigReceiver& r) { return r.QueryBaseSettings(); }),
       {"%BASEPOS%print,ref/pos/geo", "%BASERTCM%print,base/mode/rtcm", "%BASECMR%print,base/mode/cmr",
        "%BASERTCMVER%print,rtcm/base/ver", "%BASECMRDESC%print,cmr/base/desc",
        "%BASECMRID%print,cmr/base/stid", "%BASECMRL1%print,cmr/base/meas/pcode",
        "%BASECMRL2%print,cmr/base/meas/p2"},
       true},
      {"rover settings",
       Result([](ConfigReceiver& r) { return r.QueryRoverSettings(); }),
       {"%ROVERRTCM%print,rover/mode/rtcm", "%ROVERCMR%print,rover/mode/cmr", "%RTKR1%print,pos/pd/aflevel",
        "%RTKR2%print,pos/pd/mode", "%RTKR3%print,pos/pd/meas/p2", "%RTKR4%print,rtcm/rover/ver",
        "%CD1%print,pos/cd/maxage", "%CD2%print,pos/cd/mult/mode", "%CD3%print,pos/cd/mult/nearest",
        "%CD4%print,pos/cd/mult/mix", "%CD5%print,pos/cd/mult/best"},
       true},
      {"base position query",
       Result([](ConfigReceiver& r) { return r.QueryBasePosition(); }),
       {"%BASEPOSR%print,pos/pd/ref/pos/geo", "%BASEPOSB%print,ref/pos/geo"},
       true},
      {"manual base reset",
       Result([](ConfigReceiver& r) { return r.ResetBaseManually(); }),
       {"%RESET_BASE%set,rover/base/reset/manual,y"},
       true},
      {"base antenna received",
       Void([](ConfigReceiver& r) { r.SetRoverBaseAntennaSource(true); }),
       {"%RVRANTBASESRC%set,rover/base/ant/cur,got"},
       true},
      {"base antenna fixed",
       Void([](ConfigReceiver& r) { r.SetRoverBaseAntennaSource(false); }),
       {"%RVRANTBASESRC%set,rover/base/ant/cur,fix"},
       true},
      {"calibration none",
       Result([](ConfigReceiver& r) { return r.SetCalibrationMode(0); }),
       {"%SETCALIBMODE%set,ins/elc/calib/mode,none"},
       true},
      {"calibration level",
       Result([](ConfigReceiver& r) { return r.SetCalibrationMode(1); }),
       {"%SETCALIBMODE%set,ins/elc/calib/mode,level"},
       true},
      {"calibration compass",
       Result([](ConfigReceiver& r) { return r.SetCalibrationMode(2); }),
       {"%SETCALIBMODE%set,ins/elc/calib/mode,compass"},
       true},
      {"calibration compassA",
       Result([](ConfigReceiver& r) { return r.SetCalibrationMode(3); }),
       {"%SETCALIBMODE%set,ins/elc/calib/mode,compassA"},
       true},
      {"calibration 4", Result([](ConfigReceiver& r) { return r.SetCalibrationMode(4); }), {}, false},
      {"calibration -1", Result([](ConfigReceiver& r) { return r.SetCalibrationMode(-1); }), {}, false},
      {"calibration mode query",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationMode(); }),
       {"%GETCALIBMODE%print,ins/elc/calib/mode"},
       true},
      {"calibration time left",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationRemainingTime(); }),
       {"%GETCALIBREMTIME%print,ins/elc/calib/rtime"},
       true},
      {"level date",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationDate(1); }),
       {"%GETLEVELTIME%print,ins/elc/calib/date/level"},
       true},
      {"compass date",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationDate(2); }),
       {"%GETCOMPASSTIME%print,ins/elc/calib/date/compass"},
       true},
      {"compassA date",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationDate(3); }),
       {"%GETCOMPASSALIGNTIME%print,ins/elc/calib/date/compassA"},
       true},
      {"date of none", Result([](ConfigReceiver& r) { return r.QueryCalibrationDate(0); }), {}, false},
      {"level due",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationNeeded(1); }),
       {"%GETLEVELFLAG%print,ins/elc/calib/need/level"},
       true},
      {"compass due",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationNeeded(2); }),
       {"%GETCOMPASSFLAG%print,ins/elc/calib/need/compass"},
       true},
      {"compassA due",
       Result([](ConfigReceiver& r) { return r.QueryCalibrationNeeded(3); }),
       {"%GETCOMPASSALIGNFLAG%print,ins/elc/calib/need/compassA"},
       true},
      {"due of 4", Result([](ConfigReceiver& r) { return r.QueryCalibrationNeeded(4); }), {}, false},
  };
  return rows;
}

TEST_F(PositioningTest, EachScriptSendsItsLinesInOrder) {
  for (const ScriptRow& row : Scripts()) {
    SCOPED_TRACE(row.name);
    Rig rig;
    EXPECT_EQ(row.script(rig), row.result);
    EXPECT_EQ(rig.lines(), row.lines);
    EXPECT_EQ(rig.port->badChecksums(), 0);
  }
}

// Whatever line k is refused, nothing after it goes out and a script that
// has a result gives false.
TEST_F(PositioningTest, RefusedLineEndsTheScript) {
  for (const ScriptRow& row : Scripts()) {
    for (std::size_t k = 1; k <= row.lines.size(); ++k) {
      SCOPED_TRACE(std::string(row.name) + ", line " + std::to_string(k) + " refused");
      Rig rig;
      rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
      const bool result = row.script(rig);
      EXPECT_EQ(rig.tried(), k);
      const Lines sent(row.lines.begin(), row.lines.begin() + static_cast<long>(k - 1));
      EXPECT_EQ(rig.lines(), sent);
      if (row.script.reports) {
        EXPECT_FALSE(result);
      }
    }
  }
}

TEST_F(PositioningTest, BadCalibrationModesWriteTheirGuardLines) {
  const struct {
    const char* name;
    Script script;
    const char* guard;
  } rows[] = {
      {"mode 4", Result([](ConfigReceiver& r) { return r.SetCalibrationMode(4); }),
       "GUARD ERROR: (L\"Unexpected mode value.\")"},
      {"date of 0", Result([](ConfigReceiver& r) { return r.QueryCalibrationDate(0); }),
       "GUARD ERROR: (L\"Unexpected calibration mode value\")"},
      {"due of -1", Result([](ConfigReceiver& r) { return r.QueryCalibrationNeeded(-1); }),
       "GUARD ERROR: (L\"Unexpected calibration mode value\")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    TraceCapture trace;
    EXPECT_FALSE(row.script(rig));
    EXPECT_EQ(trace.count(row.guard), 1);
    EXPECT_TRUE(trace.contains("kvl_positioning.cpp @ "));
    EXPECT_EQ(rig.tried(), 0u);
  }
}

TEST_F(PositioningTest, BaseAntennaOffsetsUseTheCatalogue) {
  struct Row {
    const char* name;
    bool skip;
    bool adjust;
    // The own antenna's entry: none, or one whose own test answers so.
    std::optional<bool> ownTest;
    Lines lines;
  };
  const Row rows[] = {
      {"own test passes, adjusted",
       false,
       true,
       true,
       {"%CTrBASEANTOFFS1%set,ref/ant/offs,{0.000000,0.000000,1.518800}",
        "%CTrBASEANTOFFS2%set,ref/ant/arpoffs,{0.000000,0.000000,1.518800}"}},
      {"own test fails",
       false,
       true,
       false,
       {"%CTrBASEANTOFFS1%set,ref/ant/offs,{0.000000,0.000000,1.518800}",
        "%CTrBASEANTOFFS2%set,ref/ant/arpoffs,{0.000000,0.000000,1.250000}"}},
      {"not in the catalogue",
       false,
       false,
       std::nullopt,
       {"%CTrBASEANTOFFS1%set,ref/ant/offs,{0.000000,0.000000,1.500000}",
        "%CTrBASEANTOFFS2%set,ref/ant/arpoffs,{0.000000,0.000000,1.250000}"}},
      {"station set-up skipped", true, true, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.catalog->phaseCentreOffset = 1.5;
    rig.catalog->referencePointOffset = 1.25;
    GnssSettings settings;
    settings.antenna.name = L"OWN";
    settings.antenna.adjustHeight = row.adjust ? 1 : 0;
    settings.skipStationSetup = row.skip ? 1 : 0;
    if (row.ownTest) {
      AntennaCatalogEntry entry;
      entry.ownTest = *row.ownTest;
      rig.catalog->entries[L"OWN"] = entry;
    }
    rig.receiver.SetBaseAntennaOffsets(settings);
    EXPECT_EQ(rig.lines(), row.lines);
  }
  Rig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  rig.receiver.SetBaseAntennaOffsets(GnssSettings());
  EXPECT_EQ(rig.tried(), 1u);
}

}  // namespace
