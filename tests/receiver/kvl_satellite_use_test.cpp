// Satellite use per constellation, the Galileo E5 line, the template fill and
// the option tests of the capabilities.
#include "receiver/kvl_satellite_use.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config_steps_kit.h"
#include "receiver/receiver_conditions.h"

namespace {

using cfgkit::ConfigReceiver;
using cfgkit::Lines;
using cfgkit::Rig;
using vrn::comm::vrn_ports::IPort;

using SatelliteUseTest = cfgkit::ConfigTest;

using Operation = void (CKVLReceiver::*)(int, bool);

struct UseRow {
  const char* name;
  Operation operation;
  int satellite;
  bool use;
  Lines lines;
  Constellation constellation;
  // Index of the byte written, -1 when none is.
  int index;
};

TEST_F(SatelliteUseTest, AcceptedLineIsStoredAtTheNumbersByte) {
  const UseRow rows[] = {
      {"GPS 12 off",
       &CKVLReceiver::SetGpsSatelliteUse,
       12,
       false,
       {"%GPS_USED_SET%set,pos/gps/sat/12,off"},
       Constellation::Gps,
       11},
      {"GPS 37, the last",
       &CKVLReceiver::SetGpsSatelliteUse,
       37,
       false,
       {"%GPS_USED_SET%set,pos/gps/sat/37,off"},
       Constellation::Gps,
       36},
      {"GPS 38 is sent, not stored",
       &CKVLReceiver::SetGpsSatelliteUse,
       38,
       false,
       {"%GPS_USED_SET%set,pos/gps/sat/38,off"},
       Constellation::Gps,
       -1},
      {"GPS 0 is sent, not stored",
       &CKVLReceiver::SetGpsSatelliteUse,
       0,
       false,
       {"%GPS_USED_SET%set,pos/gps/sat/0,off"},
       Constellation::Gps,
       -1},
      {"GLONASS 1",
       &CKVLReceiver::SetGlonassSatelliteUse,
       1,
       false,
       {"%GLO_USED_SET%set,pos/glo/sat/1,off"},
       Constellation::Glonass,
       0},
      {"GLONASS 34 out of range",
       &CKVLReceiver::SetGlonassSatelliteUse,
       34,
       false,
       {"%GLO_USED_SET%set,pos/glo/sat/34,off"},
       Constellation::Glonass,
       -1},
      {"Galileo 36",
       &CKVLReceiver::SetGalileoSatelliteUse,
       36,
       false,
       {"%GALILEO_USED_SET%set,pos/galileo/sat/36,off"},
       Constellation::Galileo,
       35},
      {"BeiDou 5 is geostationary",
       &CKVLReceiver::SetBeidouSatelliteUse,
       5,
       false,
       {"%BEIDOU_USED_SET%set,pos/beidou/geo/sat/5,off"},
       Constellation::Beidou,
       4},
      {"BeiDou 6 is medium orbit",
       &CKVLReceiver::SetBeidouSatelliteUse,
       6,
       false,
       {"%BEIDOU_USED_SET%set,pos/beidou/meo/sat/6,off"},
       Constellation::Beidou,
       5},
      {"BeiDou 64 sent, not stored",
       &CKVLReceiver::SetBeidouSatelliteUse,
       64,
       false,
       {"%BEIDOU_USED_SET%set,pos/beidou/meo/sat/64,off"},
       Constellation::Beidou,
       -1},
      {"BeiDou 240 sends nothing",
       &CKVLReceiver::SetBeidouSatelliteUse,
       240,
       false,
       {},
       Constellation::Beidou,
       -1},
      {"SBAS 120, the first",
       &CKVLReceiver::SetSbasSatelliteUse,
       120,
       false,
       {"%SBAS_USED_SET%set,pos/sbas/sat/120,off"},
       Constellation::Sbas,
       0},
      {"SBAS 119 below the range",
       &CKVLReceiver::SetSbasSatelliteUse,
       119,
       false,
       {"%SBAS_USED_SET%set,pos/sbas/sat/119,off"},
       Constellation::Sbas,
       -1},
      {"QZSS 183, the first",
       &CKVLReceiver::SetQzssSatelliteUse,
       183,
       false,
       {"%QZSS_USED_SET%set,pos/qzss/sat/183,off"},
       Constellation::Qzss,
       0},
      {"QZSS 193, the eleventh",
       &CKVLReceiver::SetQzssSatelliteUse,
       193,
       false,
       {"%QZSS_USED_SET%set,pos/qzss/sat/193,off"},
       Constellation::Qzss,
       10},
      {"QZSS 203 past the range",
       &CKVLReceiver::SetQzssSatelliteUse,
       203,
       false,
       {"%QZSS_USED_SET%set,pos/qzss/sat/203,off"},
       Constellation::Qzss,
       -1},
      {"IRNSS 14",
       &CKVLReceiver::SetIrnssSatelliteUse,
       14,
       false,
       {"%IRNSS_USED_SET%set,pos/irnss/sat/14,off"},
       Constellation::Irnss,
       13},
  };
  for (const UseRow& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    SatelliteUseTable expected;
    if (row.index >= 0) expected.Bytes(row.constellation)[static_cast<std::size_t>(row.index)] = 0;
    (rig.receiver.*row.operation)(row.satellite, row.use);
    EXPECT_EQ(rig.lines(), row.lines);
    const SatelliteUseTable& table = rig.receiver.GetSatelliteUseTable();
    for (Constellation c :
         {Constellation::Gps, Constellation::Glonass, Constellation::Beidou, Constellation::Qzss,
          Constellation::Sbas, Constellation::Galileo, Constellation::Irnss}) {
      const auto got = table.Bytes(c);
      const auto want = expected.Bytes(c);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end())) << static_cast<int>(c);
    }
  }
}

TEST_F(SatelliteUseTest, UseAgainSetsTheByteBack) {
  Rig rig;
  rig.receiver.SetGalileoSatelliteUse(7, false);
  EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Galileo, 7), 0);
  rig.receiver.SetGalileoSatelliteUse(7, true);
  EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Galileo, 7), 1);
  EXPECT_EQ(rig.lines(), (Lines{"%GALILEO_USED_SET%set,pos/galileo/sat/7,off",
                                "%GALILEO_USED_SET%set,pos/galileo/sat/7,on"}));
}

TEST_F(SatelliteUseTest, RefusedLineLeavesTheTableAsItWas) {
  const std::pair<Operation, Constellation> operations[] = {
      {&CKVLReceiver::SetGpsSatelliteUse, Constellation::Gps},
      {&CKVLReceiver::SetGlonassSatelliteUse, Constellation::Glonass},
      {&CKVLReceiver::SetGalileoSatelliteUse, Constellation::Galileo},
      {&CKVLReceiver::SetBeidouSatelliteUse, Constellation::Beidou},
      {&CKVLReceiver::SetIrnssSatelliteUse, Constellation::Irnss},
  };
  for (const auto& [operation, constellation] : operations) {
    SCOPED_TRACE(static_cast<int>(constellation));
    Rig rig;
    rig.port->refuseWrite(1, IPort::PortError);
    (rig.receiver.*operation)(3, false);
    EXPECT_EQ(rig.tried(), 1u);
    EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(constellation, 3), 1);
  }
  Rig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  rig.receiver.SetSbasSatelliteUse(131, false);
  rig.receiver.SetQzssSatelliteUse(190, false);
  EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Sbas, 131), 1);
  EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Qzss, 190), 0);
}

TEST_F(SatelliteUseTest, FreshTableUsesEverySatelliteAndSelectsNothing) {
  const SatelliteUseTable table;
  EXPECT_EQ(table.selectedSystems, 0u);
  EXPECT_EQ(table.galileoE5, 0u);
  const struct {
    Constellation c;
    int first;
    int last;
  } ranges[] = {{Constellation::Gps, 1, 37},     {Constellation::Glonass, 1, 33},
                {Constellation::Beidou, 1, 63},  {Constellation::Qzss, 183, 202},
                {Constellation::Sbas, 120, 158}, {Constellation::Galileo, 1, 36},
                {Constellation::Irnss, 1, 14}};
  for (const auto& range : ranges) {
    SCOPED_TRACE(static_cast<int>(range.c));
    EXPECT_EQ(table.Bytes(range.c).size(), static_cast<std::size_t>(range.last - range.first + 1));
    EXPECT_EQ(table.Entry(range.c, range.first - 1), nullptr);
    EXPECT_EQ(table.Entry(range.c, range.last + 1), nullptr);
    for (int n = range.first; n <= range.last; ++n) ASSERT_NE(table.Entry(range.c, n), nullptr) << n;
    for (std::uint8_t used : table.Bytes(range.c)) EXPECT_EQ(used, 1);
  }
}

TEST_F(SatelliteUseTest, SatelliteStateNamesGpsOrGlonassAndLeavesTheTable) {
  const struct {
    int satellite;
    bool use;
    const char* line;
  } rows[] = {
      {15, true, "%SATSTAT%set,pos/gps/sat/15,on"},
      {99, false, "%SATSTAT%set,pos/gps/sat/99,off"},
      // GLONASS numbers are divided by 100, not reduced by it.
      {2400, false, "%SATSTAT%set,pos/glo/sat/24,off"},
      {100, true, "%SATSTAT%set,pos/glo/sat/1,on"},
      {199, true, "%SATSTAT%set,pos/glo/sat/1,on"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.satellite);
    Rig rig;
    EXPECT_TRUE(rig.receiver.SetSatelliteState(row.satellite, row.use));
    EXPECT_EQ(rig.lines(), Lines{row.line});
    EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Gps, 15), 1);
    EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Glonass, 24), 1);
  }
  Rig rig;
  rig.port->refuseWrite(1, IPort::PortError);
  EXPECT_FALSE(rig.receiver.SetSatelliteState(15, true));
}

TEST_F(SatelliteUseTest, CommandsReachTheUseOperations) {
  Rig rig;
  // Command 102: the low 16 bits are the number, above 65535 means use.
  EXPECT_TRUE(rig.receiver.ExecuteCommand(CReceiverCommand(102, 65536 + 2400)));
  EXPECT_TRUE(rig.receiver.ExecuteCommand(CReceiverCommand(44, 12, 0)));
  EXPECT_EQ(rig.lines(), (Lines{"%SATSTAT%set,pos/glo/sat/24,on", "%GPS_USED_SET%set,pos/gps/sat/12,off"}));
  EXPECT_EQ(*rig.receiver.GetSatelliteUseTable().Entry(Constellation::Gps, 12), 0);
}

TEST_F(SatelliteUseTest, GalileoE5LineCarriesTheThreeMaskBits) {
  const struct {
    std::uint32_t mask;
    const char* line;
  } rows[] = {
      {0, "%trkGalE5%set,lock/galileo/E5,{off,off,off}"},
      {5, "%trkGalE5%set,lock/galileo/E5,{on,off,on}"},
      {2, "%trkGalE5%set,lock/galileo/E5,{off,on,off}"},
      {7, "%trkGalE5%set,lock/galileo/E5,{on,on,on}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mask);
    Rig rig;
    rig.receiver.table().galileoE5 = row.mask;
    rig.receiver.ApplyGalileoE5Tracking();
    EXPECT_EQ(rig.lines(), Lines{row.line});
  }
}

TEST_F(SatelliteUseTest, TemplateFillReplacesEveryNumberedPlaceholder) {
  const struct {
    const char* format;
    const char* out;
  } one[] = {
      {"%trkGps%set,lock/gps/sat,{1}", "%trkGps%set,lock/gps/sat,on"},
      {"%trkGpsL2C%set,lock/gps/l2c,{{1},{1}}", "%trkGpsL2C%set,lock/gps/l2c,{on,on}"},
      {"%trkGpsL5%set,lock/gps/l5,{off,{1}}", "%trkGpsL5%set,lock/gps/l5,{off,on}"},
      {"{2} {0} {} {1 {x} 1}", "{2} {0} {} {1 {x} 1}"},
      {"{1}{1}", "onon"},
      {"", ""},
  };
  for (const auto& row : one) EXPECT_EQ(FormatTemplate1(row.format, "on"), row.out) << row.format;
  EXPECT_EQ(FormatTemplate3("{{1},{2},{3}}", "a", "b", "c"), "{a,b,c}");
  EXPECT_EQ(FormatTemplate3("{3}{2}{1}{4}", "a", "b", "c"), "cba{4}");
  // A text that holds a placeholder is not filled again.
  EXPECT_EQ(FormatTemplate3("{1},{2}", "{2}", "b", "c"), "{2},b");
}

TEST_F(SatelliteUseTest, OptionTestsFollowTheGroupsAndCapabilities) {
  struct Row {
    const char* name;
    std::function<void(ReceiverCaps&)> change;
    bool a1, a2, a3, b2;
  };
  const Row rows[] = {
      {"fresh record", [](ReceiverCaps&) {}, true, true, true, true},
      {"A option 2 set", [](ReceiverCaps& c) { c.optionsA.option2 = 1; }, false, true, false, true},
      {"A option 1 set", [](ReceiverCaps& c) { c.optionsA.option1 = 1; }, true, false, false, true},
      {"A option 3 set", [](ReceiverCaps& c) { c.optionsA.option3 = 1; }, false, false, true, true},
      {"A not automatic", [](ReceiverCaps& c) { c.optionsA.automatic = 0; }, false, false, false, true},
      {"A not automatic, option 2 set",
       [](ReceiverCaps& c) {
         c.optionsA.automatic = 0;
         c.optionsA.option2 = 1;
       },
       false, true, false, true},
      {"tenth flag clear", [](ReceiverCaps& c) { c.capabilityFlags[9] = 0; }, true, false, true, false},
      {"tenth flag clear, further flag set",
       [](ReceiverCaps& c) {
         c.capabilityFlags[9] = 0;
         c.furtherCapability = 1;
       },
       true, true, true, false},
      {"ninth flag does not count", [](ReceiverCaps& c) { c.capabilityFlags[8] = 0; }, true, true, true,
       true},
      {"B option 1 set", [](ReceiverCaps& c) { c.optionsB.option1 = 1; }, true, true, true, false},
      {"B option 2 set without capability",
       [](ReceiverCaps& c) {
         c.optionsB.option2 = 1;
         c.optionsB.automatic = 0;
         c.capabilityFlags[9] = 0;
       },
       true, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReceiverCaps caps;
    row.change(caps);
    EXPECT_EQ(IsOptionSelectedA1(caps), row.a1);
    EXPECT_EQ(IsOptionSelectedA2(caps), row.a2);
    EXPECT_EQ(IsOptionSelectedA3(caps), row.a3);
    EXPECT_EQ(IsOptionSelectedB2(caps), row.b2);
    EXPECT_EQ(IsAnyOptionSelectedA(caps), row.a1 || row.a2 || row.a3);
  }
}

}  // namespace
