// The machine-control set-up on the wire: the command file or the built-in
// machine parameters, the L-band and heading lines, blade set-points and the
// automatic/manual switch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "receiver/command_line.h"
#include "support/temp_dir.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using testsupport::TestOwner;
using vrn::comm::vrn_ports::IPort;

using MachineStepsTest = cfgkit::ConfigTest;

const char* const kSampleFile = "# dozer\r\nset,/par/mc/dozer/blade/width,2.5\r\n\n%X%set,lock/hd,on";
const Lines kSampleLines = {"set,/par/mc/dozer/blade/width,2.5", "%X%set,lock/hd,on"};

const Lines kBuiltInLines = {
    "%%set,/par/mc/dozer/imu/placement,{0,4,1,3,2,7,3,3}",
    "%%set,/par/mc/dozer/track/length,3.400000",
    "%%set,/par/mc/dozer/track/dist/imu,0.560000",
    "%%set,/par/mc/dozer/blade/width,2.000000",
    "%%set,/par/mc/dozer/blade/offs/ant,{2.357000,1.109000,3.174000}",
    "%%set,/par/mc/dozer/mlbe/geom/body,{0.230000,0.000000,-1.830000}",
    "%%set,/par/mc/dozer/mlbe/geom/blade,{-0.350000,0.000000,1.520000}",
    "%%set,/par/mc/dozer/mlbe/geom/blade_ex,{0.000000,0.000000,1.520000}",
    "%%set,/par/mc/dozer/mlbe/geom/boom,{5.038000,0.000000,-2.610000}",
    "%%set,/par/mc/dozer/mlbe/geom/stick,{0.000000,0.000000,2.910000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/body,{0.170000,-0.270000,-1.525000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/blade,{0.267000,-0.270000,0.085000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/boom,{0.900000,-0.260000,-1.200000}",
    "%%set,/par/mc/dozer/mlbe/imu/geom/stick,{0.000000,-0.212000,-0.810000}",
    "%%set,/par/mc/dozer/slope/offs/val,0.000000",
    "%%set,/par/mc/dozer/pitch/offs/val,-0.180909",
    "%%set,/par/mc/dozer/yaw/offs/val,0.000000",
    "%%set,/par/mc/dozer/body/slope/offs/val,0.000000",
    "%%set,/par/mc/dozer/body/pitch/offs/val,-0.006291",
    "%%set,/par/mc/dozer/body/yaw/offs/val,0.000000",
    "%%set,/par/mc/dozer/stick/slope/offs/val,-0.000000",
    "%%set,/par/mc/dozer/stick/pitch/offs/val,-0.052015",
    "%%set,/par/mc/dozer/stick/yaw/offs/val,0.000000",
    "%%set,/par/mc/dozer/boom/slope/offs/val,0.000000",
    "%%set,/par/mc/dozer/boom/pitch/offs/val,0.437989",
    "%%set,/par/mc/dozer/boom/yaw/offs/val,0.000000",
    "%AUX_ANT_ENABLE%set,/par/mc/dozer/aux_ant/enable,on",
    "%BLADE_TYPE%set,/par/mc/dozer/blade/type,1",
};

const Lines kLbandHeadingLines = {
    "%LBAND_SERVICE%set,lband/service,terra",
    "%%set,/par/raw/msint,100",
    "%%set,/par/pos/msint,100",
    "%%set,/par/pos/elm,10",
    "%%set,lock/hd,on",
    "%%set,/par/pos/hd/source,vemro",
    "%%set,/par/pos/hd/len,0.0",
    "%%set,/par/pos/hd/init/type,auto",
    "%%set,/par/pos/hd/mode,on",
    "%use adaptive smoothing%set,/par/pos/hd/asmooth,on",
    "%use L2 measurements%set,/par/pos/hd/l2,on",
    "%use antenna cable calibration%set,/par/pos/hd/dcable,on",
};

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

// Every line went out framed with a right check value.
void ExpectFramed(const Rig& rig, const std::string& name) {
  for (const auto& write : rig.port->writes())
    EXPECT_TRUE(write.framed && write.checkOk) << name << ": " << write.text;
}

// The connection's two set-up flags and the command-file paths as a case sets them.
struct SetupCase {
  int deviceType = 1;
  bool machine = false;
  bool lband = false;
  std::wstring file;
  std::wstring file10;
};

void RunSetup(Rig& rig, TestOwner& owner, const SetupCase& c) {
  owner.params.deviceType = c.deviceType;
  owner.params.flags.machineControl = c.machine ? 1 : 0;
  owner.params.flags.lbandHeading = c.lband ? 1 : 0;
  rig.settings.emplace([&](qfutils::DeviceSettings& s) {
    s.machineControlCommandFile = c.file;
    s.machineControlCommandFileType10 = c.file10;
  });
  rig.receiver.SetModel(&owner);
  rig.receiver.SetupMachineControl();
}

TEST_F(MachineStepsTest, SetupSendsWhatTheFlagsAndTheCommandFileGive) {
  testsupport::TempDir dir;
  const std::string sample = dir.file("dozer.txt");
  testsupport::WriteText(sample, kSampleFile);
  const std::wstring missing = Wide(dir.file("missing.txt"));
  struct Row {
    const char* name;
    SetupCase setup;
    Lines lines;
  };
  const Row rows[] = {
      {"both flags clear", {1, false, false, Wide(sample), L""}, {}},
      {"machine, no file given", {1, true, false, L"", L""}, kBuiltInLines},
      {"machine, a missing file", {1, true, false, missing, L""}, kBuiltInLines},
      {"machine, a folder for a file", {1, true, false, Wide(dir.path()), L""}, kBuiltInLines},
      {"machine, the sample file", {1, true, false, Wide(sample), L""}, kSampleLines},
      {"L-band and heading only", {1, false, true, Wide(sample), L""}, kLbandHeadingLines},
      {"both, the sample file", {1, true, true, Wide(sample), L""}, Join(kSampleLines, kLbandHeadingLines)},
      {"both, built in", {1, true, true, missing, L""}, Join(kBuiltInLines, kLbandHeadingLines)},
      {"type 10 takes the second file", {10, true, false, missing, Wide(sample)}, kSampleLines},
      {"type 10 without a second file", {10, true, false, Wide(sample), L""}, kBuiltInLines},
      {"type 11 takes the first file", {11, true, false, Wide(sample), missing}, kSampleLines},
  };
  for (const Row& row : rows) {
    Rig rig;
    TestOwner owner;
    RunSetup(rig, owner, row.setup);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    ExpectFramed(rig, row.name);
  }
}

TEST_F(MachineStepsTest, SetupWithoutConnectionParametersSendsNothing) {
  Rig rig;
  TestOwner owner;
  owner.hasParams = false;
  rig.receiver.SetModel(&owner);
  rig.receiver.SetupMachineControl();
  EXPECT_TRUE(rig.lines().empty());
}

// A refused built-in line also skips the L-band and heading set-up.
TEST_F(MachineStepsTest, BuiltInSetupEndsAtEachRefusedLine) {
  TestOwner owner;
  const Lines all = cfgkit::ExpectEndsAtEachRefusal("built-in set-up", [&](Rig& rig) {
    RunSetup(rig, owner, {1, true, true, L"", L""});
  });
  EXPECT_EQ(all, Join(kBuiltInLines, kLbandHeadingLines));
}

// A refused line ends the file, not the L-band and heading set-up.
TEST_F(MachineStepsTest, RefusedFileLineEndsTheFileOnly) {
  testsupport::TempDir dir;
  const std::string sample = dir.file("dozer.txt");
  testsupport::WriteText(sample, kSampleFile);
  Rig rig;
  TestOwner owner;
  rig.port->refuseWrite(1, IPort::PortError);
  testsupport::TraceCapture trace;
  RunSetup(rig, owner, {1, true, true, Wide(sample), L""});
  EXPECT_EQ(rig.tried(), 1 + kLbandHeadingLines.size());
  EXPECT_EQ(rig.lines(), kLbandHeadingLines);
  EXPECT_TRUE(trace.contains("line 2 refused"));
}

TEST_F(MachineStepsTest, CommandFileSendsItsLinesAndSkipsWhatMayNotGoOut) {
  const std::string longest(kvl_command::kMaxFramedText, 'a');
  const std::string tooLong(kvl_command::kMaxFramedText + 1, 'b');
  struct Row {
    const char* name;
    std::string file;
    Lines lines;
    std::vector<std::string> traces;
  };
  const Row rows[] = {
      {"the sample", kSampleFile, kSampleLines, {}},
      {"empty", "", {}, {}},
      {"comments and empty lines only", "#a\n\n\r\n#b\r\n", {}, {}},
      {"a last line feed", "print,rcv/model\n", {"print,rcv/model"}, {}},
      {"one CR cut, not two", "print,rcv/model\r\r\nx\n", {"x"}, {"line 1 skipped"}},
      {"a CR inside", "a\nb\rc\nd", {"a", "d"}, {"line 2 skipped"}},
      {"a NUL inside", std::string("a\nb\0c\nd\n", 8), {"a", "d"}, {"line 2 skipped"}},
      {"the longest line", longest + "\r\nz", {longest, "z"}, {}},
      {"a line too long", "#x\n" + tooLong + "\nz", {"z"}, {"line 2 skipped"}},
      {"a comment only at the start", " #x\n", {" #x"}, {}},
  };
  for (const Row& row : rows) {
    testsupport::TempDir dir;
    const std::string path = dir.file("commands.txt");
    testsupport::WriteText(path, row.file);
    Rig rig;
    testsupport::TraceCapture trace;
    rig.receiver.RunCommandFile(CVrnStringW(Wide(path)));
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    ExpectFramed(rig, row.name);
    for (const std::string& text : row.traces) EXPECT_TRUE(trace.contains(text)) << row.name << ": " << text;
    // A skipped text itself never reaches the trace.
    EXPECT_FALSE(trace.contains(tooLong.substr(0, 40))) << row.name;
  }
}

TEST_F(MachineStepsTest, CommandFileEndsAtTheFirstRefusedLine) {
  testsupport::TempDir dir;
  const std::string path = dir.file("commands.txt");
  testsupport::WriteText(path, "a\nb\nc\n");
  Rig rig;
  rig.port->refuseWrite(2, IPort::PortError);
  rig.receiver.RunCommandFile(CVrnStringW(Wide(path)));
  EXPECT_EQ(rig.tried(), 2u);
  EXPECT_EQ(rig.lines(), Lines{"a"});
}

// In proxy mode an untagged line goes out behind the empty tag, so the
// longest untagged line that fits is two bytes shorter; one that would not
// fit is skipped, not taken for a refused send.
TEST_F(MachineStepsTest, InTaggedInputModeTheLimitLeavesRoomForTheEmptyTag) {
  const std::string fits(kvl_command::kMaxFramedText - 2, 'a');
  const std::string tooLong(kvl_command::kMaxFramedText - 1, 'b');
  // A tagged line keeps the whole limit.
  const std::string tagged = "%T%" + std::string(kvl_command::kMaxFramedText - 3, 'c');
  testsupport::TempDir dir;
  const std::string path = dir.file("commands.txt");
  testsupport::WriteText(path, tooLong + "\n" + fits + "\n" + tagged + "\n");
  Rig rig;
  rig.receiver.setProxyState(true, false);
  testsupport::TraceCapture trace;
  rig.receiver.RunCommandFile(CVrnStringW(Wide(path)));
  EXPECT_EQ(rig.lines(), (Lines{"%%" + fits, tagged}));
  EXPECT_TRUE(trace.contains("line 1 skipped"));
}

TEST_F(MachineStepsTest, CommandFileOverItsSizeLimitIsNotRead) {
  testsupport::TempDir dir;
  const std::string path = dir.file("big.txt");
  std::string big;
  while (big.size() <= CKVLReceiver::kMaxCommandFileBytes) big += "print,rcv/model\n";
  testsupport::WriteText(path, big);
  Rig rig;
  rig.receiver.RunCommandFile(CVrnStringW(Wide(path)));
  EXPECT_TRUE(rig.lines().empty());

  // The set-up then falls back to the built-in lines.
  Rig setup;
  TestOwner owner;
  RunSetup(setup, owner, {1, true, false, Wide(path), L""});
  EXPECT_EQ(setup.lines(), kBuiltInLines);
}

TEST_F(MachineStepsTest, BladeSetpointsAreCheckedBeforeAnythingIsSent) {
  struct Row {
    const char* name;
    int deviceType;
    double values[6];
    std::string line;  // empty: refused, nothing sent
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"plausible",
       1,
       {1.5, -2.25, 7000000.0, -1.0, 1.0, 6.283185},
       "%BLADE_CONTROL_SETPOINT%set,/par/mc/dozer/control/setpts,"
       "{1.500000,-2.250000,7000000.000000,-1.000000,1.000000,6.283185}"},
      {"on type 11",
       11,
       {0, 0, 0, 0, 0, 0},
       "%BLADE_CONTROL_SETPOINT%set,/par/mc/dozer/control/setpts,"
       "{0.000000,0.000000,0.000000,0.000000,0.000000,0.000000}"},
      {"sixth above 2 pi", 1, {0, 0, 0, 0, 0, 6.3}, ""},
      {"fourth 1.5", 1, {0, 0, 0, 1.5, 0, 0}, ""},
      {"a coordinate too far", 1, {0, -7000001.0, 0, 0, 0, 0}, ""},
      {"not a number", 1, {nan, 0, 0, 0, 0, 0}, ""},
      {"device type 10", 10, {0, 0, 0, 0, 0, 0}, ""},
  };
  cfgkit::ScopedDecimalComma comma;
  for (const Row& row : rows) {
    Rig rig;
    TestOwner owner(row.deviceType);
    rig.receiver.SetModel(&owner);
    PositionRecord record;
    for (int i = 0; i < 6; ++i) record.values[i] = row.values[i];
    EXPECT_EQ(rig.receiver.SetBladeControlSetpoints(record), !row.line.empty()) << row.name;
    EXPECT_EQ(rig.lines(), row.line.empty() ? Lines{} : Lines{row.line}) << row.name;
  }
}

TEST_F(MachineStepsTest, AutoManualSwitchIsNotSentToType10) {
  struct Row {
    int deviceType;
    bool automatic;
    Lines lines;
  };
  const Row rows[] = {
      {1, true, {"%AUTO_MANUAL_SWITCH%set,/par/mc/dozer/amswitch,on"}},
      {11, false, {"%AUTO_MANUAL_SWITCH%set,/par/mc/dozer/amswitch,off"}},
      {10, true, {}},
  };
  for (const Row& row : rows) {
    Rig rig;
    TestOwner owner(row.deviceType);
    rig.receiver.SetModel(&owner);
    rig.receiver.SetAutoManualSwitch(row.automatic);
    EXPECT_EQ(rig.lines(), row.lines) << row.deviceType;
  }
}

}  // namespace
