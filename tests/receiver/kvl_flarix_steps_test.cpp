// The laser-height transmitter, resection and query scripts on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "device/gnss_settings.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using vrn::comm::vrn_ports::IPort;

using FlarixStepsTest = cfgkit::ConfigTest;

FlarixSitePosition Position(std::int32_t index, double lat, double lon, double height, double offset) {
  FlarixSitePosition p;
  p.index = index;
  p.latitude = lat;
  p.longitude = lon;
  p.height = height;
  p.heightOffset = offset;
  p.extra1 = 1000.0;  // neither of these is sent
  p.extra2 = 2000.0;
  return p;
}

FlarixSitePosition Site(std::int32_t index, std::int32_t site, double sigma) {
  FlarixSitePosition p = Position(index, 5.25, 9.5, 0.0, 0.0);
  p.site = site;
  p.sigma = sigma;
  return p;
}

Lines Resection(int sites, int start) {
  return {"%FLARIX_SLF_SET_NMEAS%set,/par/pos/pd/lumvar/clb/num,36000",
          "%FLARIX_SLF_SET_NSITE%set,/par/pos/pd/lumvar/clb/nsite," + std::to_string(sites),
          "%FLARIX_SLF_START_SITE%set,/par/pos/pd/lumvar/clb/start/" + std::to_string(start) + ",on",
          "%FLARIX_SLF_RESECT_RUN%set,/par/pos/pd/lumvar/clb/run,on"};
}

struct ScriptRow {
  const char* name;
  std::function<void(CKVLReceiver&)> run;
  Lines lines;
};

const std::vector<ScriptRow>& Scripts() {
  static const std::vector<ScriptRow> rows = {
      {"penalty with vertical resection",
       [](CKVLReceiver& r) { r.SetFlarixPenalty(true); },
       {"%FLARIX_VERT_RESECT%set,/par/pos/pd/lumvar/clb/vert,on",
        "%FLARIX_PENALTY%set,/par/pos/pd/lumvar/pen,200.0000"}},
      {"penalty without",
       [](CKVLReceiver& r) { r.SetFlarixPenalty(false); },
       {"%FLARIX_VERT_RESECT%set,/par/pos/pd/lumvar/clb/vert,off",
        "%FLARIX_PENALTY%set,/par/pos/pd/lumvar/pen,0.2000"}},
      {"resection at site 12 works on site 0", [](CKVLReceiver& r) { r.StartFlarixSelfResection(12); },
       Resection(3, 0)},
      {"resection at site -1", [](CKVLReceiver& r) { r.StartFlarixSelfResection(-1); }, Resection(3, 0)},
      {"resection at site 2", [](CKVLReceiver& r) { r.StartFlarixSelfResection(2); }, Resection(3, 2)},
      {"resection at site 3", [](CKVLReceiver& r) { r.StartFlarixSelfResection(3); }, Resection(4, 3)},
      {"resection at site 5", [](CKVLReceiver& r) { r.StartFlarixSelfResection(5); }, Resection(6, 5)},
      {"resection at site 9", [](CKVLReceiver& r) { r.StartFlarixSelfResection(9); }, Resection(10, 9)},
      {"resection at site 10", [](CKVLReceiver& r) { r.StartFlarixSelfResection(10); }, Resection(3, 0)},
      {"resection stop",
       [](CKVLReceiver& r) { r.StopFlarixSelfResection(); },
       {"%FLARIX_SLF_SET_NMEAS%set,/par/pos/pd/lumvar/clb/num,1"}},
      {"transmitter 1, south and east",
       [](CKVLReceiver& r) { r.SetFlarixTransmitterPosition(Position(0, -33.5, 151.25, 20.0, 1.5)); },
       {"%FLARIX_EXT_SET_POS%set,/par/ref/lumvar/1/geo/fix,"
        "{W84,S33.50000000000d0m0s,E151.25000000000d0m0s,+21.50000}"}},
      {"transmitter 4, padded degrees, west, below zero",
       [](CKVLReceiver& r) { r.SetFlarixTransmitterPosition(Position(3, 5.25, -9.5, -3.25, 1.0)); },
       {"%FLARIX_EXT_SET_POS%set,/par/ref/lumvar/4/geo/fix,"
        "{W84,N 5.25000000000d0m0s,W009.50000000000d0m0s,-2.25000}"}},
      {"transmitter at zero",
       [](CKVLReceiver& r) { r.SetFlarixTransmitterPosition(Position(1, 0.0, 0.0, 0.0, 0.0)); },
       {"%FLARIX_EXT_SET_POS%set,/par/ref/lumvar/2/geo/fix,"
        "{W84,N 0.00000000000d0m0s,E000.00000000000d0m0s,+0.00000}"}},
      {"transmitter at -0 degrees",
       [](CKVLReceiver& r) { r.SetFlarixTransmitterPosition(Position(1, -0.0, -0.0, 0.0, 0.0)); },
       {"%FLARIX_EXT_SET_POS%set,/par/ref/lumvar/2/geo/fix,"
        "{W84,N 0.00000000000d0m0s,E000.00000000000d0m0s,+0.00000}"}},
      {"transmitter at the edges",
       [](CKVLReceiver& r) { r.SetFlarixTransmitterPosition(Position(0, -90.0, 180.0, 8848.123456, 0.0)); },
       {"%FLARIX_EXT_SET_POS%set,/par/ref/lumvar/1/geo/fix,"
        "{W84,S90.00000000000d0m0s,E180.00000000000d0m0s,+8848.12346}"}},
      {"resection site position and its sigma",
       [](CKVLReceiver& r) { r.SetFlarixSitePosition(Site(2, 4, 0.0125)); },
       {"%FLARIX_SLF_SET_POS%set,/par/ref/lumvar/site/3/4/geo,"
        "{W84,N 5.25000000000d0m0s,E009.50000000000d0m0s,+0.00000}",
        "%FLARIX_SLF_SET_RMS%set,/par/pos/pd/lumvar/clb/sigma/4,0.0125"}},
      {"self-resected positions",
       [](CKVLReceiver& r) { r.QueryFlarixPosition(true); },
       {"%FLARIX_GET_POS%print,/par/ref/lumvar//geo/slf"}},
      {"fixed positions",
       [](CKVLReceiver& r) { r.QueryFlarixPosition(false); },
       {"%FLARIX_GET_POS%print,/par/ref/lumvar//geo/fix"}},
      {"mode",
       [](CKVLReceiver& r) { r.QueryFlarixMode(); },
       {"%FLARIX_GET_ONOFF%print,/par/pos/pd/lumvar/mode"}},
      {"rms",
       [](CKVLReceiver& r) { r.QueryFlarixRms(); },
       {"%FLARIX_GET_HRMS%print,/par/ref/lumvar/hrms", "%FLARIX_GET_VRMS%print,/par/ref/lumvar/vrms"}},
      {"measurement count",
       [](CKVLReceiver& r) { r.QueryFlarixMeasurementCount(7); },
       {"%FLARIX_GET_NUMMEAS%print,/par/pos/pd/lumvar/clb/numc/7"}},
  };
  return rows;
}

TEST_F(FlarixStepsTest, ScriptsSendTheirLinesInOrderAndEndAtEachRefusal) {
  for (const ScriptRow& row : Scripts()) {
    const Lines all = cfgkit::ExpectEndsAtEachRefusal(row.name, [&row](Rig& r) { row.run(r.receiver); });
    EXPECT_EQ(all, row.lines) << row.name;
  }
}

TEST_F(FlarixStepsTest, NumbersIgnoreADecimalCommaLocale) {
  ScopedDecimalComma comma;
  if (!comma.available()) GTEST_SKIP() << "no decimal-comma locale installed";
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  for (const ScriptRow& row : Scripts()) {
    Rig rig;
    row.run(rig.receiver);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

TEST_F(FlarixStepsTest, ResultsAreThoseOfTheLastLineSent) {
  const struct {
    const char* name;
    std::function<bool(CKVLReceiver&)> run;
    int lines;
  } rows[] = {
      {"resection", [](CKVLReceiver& r) { return r.StartFlarixSelfResection(5); }, 4},
      {"stop", [](CKVLReceiver& r) { return r.StopFlarixSelfResection(); }, 1},
      {"mode", [](CKVLReceiver& r) { return r.QueryFlarixMode(); }, 1},
      {"rms", [](CKVLReceiver& r) { return r.QueryFlarixRms(); }, 2},
  };
  for (const auto& row : rows) {
    Rig full;
    EXPECT_TRUE(row.run(full.receiver)) << row.name;
    for (int k = 1; k <= row.lines; ++k) {
      Rig rig;
      rig.port->refuseWrite(k, IPort::PortError);
      EXPECT_FALSE(row.run(rig.receiver)) << row.name << ", line " << k << " refused";
    }
  }
}

// ---- Transmitter list ------------------------------------------------------------

FlarixTransmitterSetup ListSetup(bool selfResection) {
  FlarixTransmitterSetup s;
  s.selfResection = selfResection ? 1 : 0;
  s.transmitterInUse = {1, 0, 1, 1};
  s.sensor->port = 1;
  s.sensor->id = 2;
  s.sensor->gain = 2.5;
  s.sensor->weighting = 1;
  return s;
}

// The lines of the list script by part, so that a test can name where a
// refusal falls.
struct ListParts {
  Lines off, fix, sensor, list, resection, reference, on;
  Lines all() const {
    Lines out;
    for (const Lines* part : {&off, &fix, &sensor, &list, &resection, &reference, &on})
      out.insert(out.end(), part->begin(), part->end());
    return out;
  }
};

ListParts ListLines(const FlarixTransmitterSetup& setup) {
  ListParts p;
  p.off = {"%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,off",
           "%FLARIX_SET_SURV%set,/par/pos/pd/lumvar/surv,on"};
  if (setup.selfResection != 0) p.fix = {"%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,fix"};
  Rig sensor;
  sensor.receiver.ApplyFlarixSettings(*setup.sensor);
  p.sensor = sensor.lines();
  p.list = {"%FLARIX_EXT_LIST%set,/par/pos/pd/lumvar/list/1,on",
            "%FLARIX_EXT_LIST%set,/par/pos/pd/lumvar/list/2,off",
            "%FLARIX_EXT_LIST%set,/par/pos/pd/lumvar/list/3,on",
            "%FLARIX_EXT_LIST%set,/par/pos/pd/lumvar/list/4,on"};
  if (setup.selfResection != 0) {
    p.resection = {"%FLARIX_SLF_RESET%set,/par/pos/pd/lumvar/clb/reset,on"};
    p.reference = {"%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,slf"};
  } else {
    p.resection = {"%FLARIX_SLF_RESECT_RUN%set,/par/pos/pd/lumvar/clb/run,off"};
    p.reference = {"%FLARIX_SET_MODE%set,/par/ref/lumvar/cur,fix"};
  }
  p.on = {"%FLARIX_SET_ONOFF%set,/par/pos/pd/lumvar/mode,on",
          "%FLARIX_SET_SURV%set,/par/pos/pd/lumvar/surv,on"};
  return p;
}

bool Contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(FlarixStepsTest, TransmitterListSwitchesFlarixOffWritesTheListAndSwitchesItOnAgain) {
  for (const bool selfResection : {true, false}) {
    const FlarixTransmitterSetup setup = ListSetup(selfResection);
    const ListParts parts = ListLines(setup);
    ASSERT_FALSE(parts.sensor.empty());
    const Lines all = parts.all();
    Rig full;
    full.receiver.SetFlarixTransmitterList(setup);
    EXPECT_EQ(full.lines(), all) << "self-resection " << selfResection;

    // Where each part starts in the full run (0-based).
    const std::size_t listFrom = parts.off.size() + parts.fix.size() + parts.sensor.size();
    const std::size_t resectionAt = listFrom + parts.list.size();
    const std::size_t onFrom = all.size() - parts.on.size();
    for (std::size_t k = 1; k <= all.size(); ++k) {
      const std::string name =
          std::string(selfResection ? "self-resected" : "fixed") + ", line " + std::to_string(k) + " refused";
      Rig rig;
      rig.port->refuseWrite(static_cast<int>(k), IPort::PortError);
      rig.receiver.SetFlarixTransmitterList(setup);
      const Lines lines = rig.lines();
      const std::size_t i = k - 1;
      const bool ends = (i >= listFrom && i < resectionAt) || (i == resectionAt && !selfResection);
      if (ends) {
        // FLARIX stays off: nothing after the refused line.
        EXPECT_EQ(rig.tried(), k) << name;
        EXPECT_EQ(lines, Lines(all.begin(), all.begin() + static_cast<long>(i))) << name;
        EXPECT_FALSE(Contains(lines, parts.on.front())) << name;
        continue;
      }
      for (const std::string& line : parts.list) {
        if (line != all[i]) {
          EXPECT_TRUE(Contains(lines, line)) << name << ": " << line;
        }
      }
      if (i < onFrom) {
        ASSERT_GE(lines.size(), parts.on.size()) << name;
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), parts.on) << name;
      }
    }
  }
}

}  // namespace
