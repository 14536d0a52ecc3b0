// Information, power and reset scripts, and the PPS output and event input
// of the timing ports, on the wire.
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
#include "platform/clock.h"
#include "support/trace_capture.h"
#include "support/timed_port.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using vrn::comm::vrn_ports::IPort;

using InfoStepsTest = cfgkit::ConfigTest;

// Appends the parts in the order given and sorts nothing, so an expected list reads in the order
// the lines must have on the wire. An empty part adds no line.
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// ---- Information groups ----------------------------------------------------------

const Lines kModel = {"%ABOUT_MODEL%print,rcv/model", "%ABOUT_MODEL_NORVOPRO%print,pwr/swd/2&def"};
const Lines kIdentifier = {"%ABOUT_RCVID%print,rcv/id"};
const Lines kVersions = {"%ABOUT_SERNUM%print,rcv/sn", "%ABOUT_HW%print,rcv/ver/hw",
                         "%ABOUT_RV%print,rcv/ver/board", "%ABOUT_BTAK_ADDR%print,bt/device/addr",
                         "%ABOUT_FW%print,rcv/ver/main"};
// This group has no bit of its own: it follows the versions when the argument is exactly 7. For 15
// or 0x87, which hold the same three low bits, it stays out. Its last entry is a tag with no
// command behind it.
const Lines kMemory = {"%ABOUT_MEM%print,rcv/mem",
                       "%ABOUT_MSIZE%print,dev/blk/a/size",
                       "%ABOUT_FREE%print,dev/blk/a/free",
                       "%ABOUT_FREQ%print,cpu/frq",
                       "%ABOUT_TEMP%print,dev/thermo/out",
                       "%ABOUT_RBOOT%print,rcv/uptime",
                       "%ABOUT_POWER%print,pwr/board",
                       "%ABOUT_POWER2%print,pwr/ext",
                       "%ABOUT_CELL_IMEI%print,rcv/ver/cell/imei",
                       "%ABOUT_ALL%"};
const Lines kBluetooth = {
    "%ABOUT_APP_BT_NAME%print,/app/bt/device/name", "%ABOUT_APP_BT_PIN%print,/app/bt/device/pincode",
    "%ABOUT_APP_BT_ADDR%print,/app/bt/device/addr", "%ABOUT_BT_NAME%print,bt/device/name",
    "%ABOUT_BT_PIN%print,bt/device/pincode",        "%ABOUT_BT_ADDR%print,bt/device/addr",
    "%ABOUT_EXT_BT_NAME%print,/ext/bt/name",        "%ABOUT_EXT_BT_PIN%print,/ext/bt/pincode",
    "%ABOUT_EXT_BT_ADDR%print,/ext/bt/bdaddr"};
const Lines kWlan = {"%ABOUT_EXT_WLAN_ADDR%print,wlan/ap/ip",
                     "%ABOUT_EXT_WLAN_MASK%print,wlan/ap/mask",
                     "%ABOUT_EXT_WLAN_PWD%print,wlan/ap/passwd",
                     "%ABOUT_EXT_WLAN_NAME%print,wlan/ap/name",
                     "%ABOUT_EXT_WLAN_HIDE_SSID%print,wlan/ap/hidessid",
                     "%ABOUT_EXT_WLAN_TCPPWD%print,net/passwd",
                     "%ABOUT_EXT_WLAN_NET_ADDR%print,wlan/client/ip",
                     "%ABOUT_EXT_WLAN_NETWORK%print,wlan/client/network",
                     "%ABOUT_EXT_WLAN_NET_PWD%print,wlan/client/passwd",
                     "%ABOUT_EXT_NET_MAC%print,net/mac/addr",
                     "%ABOUT_EXT_WLAN_MODE%print,wlan/mode"};
// The six queries stand between an opening and a closing tag that carry no command. The lists are
// compared line by line, so a new query or a changed order in the script has to be repeated here.
const Lines kSettingsDump = {"%ABOUT_RESET_SETTINGS_PARAMS%",
                             "%ABOUT_PAR_ALL%print,/par/:on",
                             "%ABOUT_HD%print,/par/pos/hd:on",
                             "%ABOUT_MEM_CARD_BLOCKS%print,/dev/blk/a&blocks:on",
                             "%ABOUT_MEM_CARD_BLOCKS_SIZE%print,/dev/blk/a&block_size:on",
                             "%ABOUT_MSG%print,/msg/:on",
                             "%ABOUT_APP%print,/app:on",
                             "%ABOUT_FINISH_SETTINGS_PARAMS%"};
const Lines kBlockSize = {"%ABOUT_DTP_MAXBLOCK_SIZE%print,/par/dtp/maxbs"};

// The argument is a bit mask: 1 model, 2 identifier, 4 versions, 8 Bluetooth, 16 WLAN, 32 settings
// dump, 64 block size, while 0x80 adds nothing. Groups go out by rising bit value: 0x48 is 64 + 8,
// so the Bluetooth lines come first and the block size last. The memory lines hang on the whole
// value being 7, which is why 15, 0x7F and 0xFF are listed without them.
TEST_F(InfoStepsTest, AboutGroupsGoOutInTableOrderAndMemoryOnlyForSeven) {
  const struct {
    unsigned char groups;
    Lines lines;
  } rows[] = {
      {0, {}},
      {1, kModel},
      {2, kIdentifier},
      {4, kVersions},
      {3, Join({kModel, kIdentifier})},
      {5, Join({kModel, kVersions})},
      {6, Join({kIdentifier, kVersions})},
      {7, Join({kModel, kIdentifier, kVersions, kMemory})},
      {15, Join({kModel, kIdentifier, kVersions, kBluetooth})},
      {0x87, Join({kModel, kIdentifier, kVersions})},
      {8, kBluetooth},
      {16, kWlan},
      {32, kSettingsDump},
      {64, kBlockSize},
      {0x80, {}},
      {0x48, Join({kBluetooth, kBlockSize})},
      {0x7F, Join({kModel, kIdentifier, kVersions, kBluetooth, kWlan, kSettingsDump, kBlockSize})},
      {0xFF, Join({kModel, kIdentifier, kVersions, kBluetooth, kWlan, kSettingsDump, kBlockSize})},
  };
  for (const auto& row : rows) {
    // A new rig for each row, so that lines() holds what this one call sent and nothing from the
    // rows before.
    Rig rig;
    rig.receiver.QueryAboutInfo(row.groups);
    // The braces turn the unsigned char into an int. Streamed as it is, 7 would print as a control
    // character and not as a number.
    EXPECT_EQ(rig.lines(), row.lines) << "groups " << int{row.groups};
    for (const auto& write : rig.port->writes())
      EXPECT_TRUE(write.framed && write.checkOk) << "groups " << int{row.groups} << ": " << write.bytes;
  }
}

TEST_F(InfoStepsTest, AboutGroupsEndAtTheFirstRefusedLine) {
  // Two values are enough to reach every group: 7 is the one that brings the memory lines, and
  // 0xFF takes in the seven groups that have a bit.
  for (const unsigned char groups : {7, 0xFF}) {
    cfgkit::ExpectEndsAtEachRefusal("about groups " + std::to_string(groups),
                                    [groups](Rig& r) { r.receiver.QueryAboutInfo(groups); });
  }
}

// ---- Fixed scripts ---------------------------------------------------------------

struct FixedScript {
  const char* name;
  // Hands on the script's own result, so that one table can check the lines and the return value
  // together. The receiver is an argument because an entry is run on more than one rig.
  std::function<bool(CKVLReceiver&)> run;
  // Compared as a whole list, so an extra, a missing or a moved line fails the test.
  Lines lines;
};

// Some entries differ in details that are easy to lose in an edit: the modem query carries its own
// '\n' inside the line, "init," ends in a comma with nothing behind it, and the query for all
// parameters is followed by a bare closing tag.
const FixedScript kFixedScripts[] = {
    {"all parameters",
     [](CKVLReceiver& r) { return r.QueryAllParameters(); },
     {"%AR_ALL%print,:on", "%AR_DONE%"}},
    {"power status",
     [](CKVLReceiver& r) { return r.QueryPowerStatus(); },
     {"%V_EXT%print,pwr/ext", "%V_BATTA%print,pwr/bat/a", "%V_BATTB%print,pwr/bat/b",
      "%V_BATTEXT%print,pwr/extbat", "%V_BATTCURRLEVEL%print,pwr/charge/level",
      "%V_BATTALEVEL%print,pwr/pb/bat/a/cap", "%V_BATTBLEVEL%print,pwr/pb/bat/b/cap",
      "%V_SOURCE%print,pwr/curmode"}},
    {"external power", [](CKVLReceiver& r) { return r.QueryExternalPower(); }, {"%V%print,pwr/ext"}},
    {"antenna dc", [](CKVLReceiver& r) { return r.QueryAntennaDc(); }, {"%AV%print,ant/dc"}},
    {"modem power mode",
     [](CKVLReceiver& r) { return r.QueryModemPowerMode(); },
     {"%MODEM_POWER%print,pwr/pb/r2/mode\n"}},
    {"power off", [](CKVLReceiver& r) { return r.PowerOff(); }, {"%POWER_OFF%set,power,off"}},
    {"sleep mode", [](CKVLReceiver& r) { return r.EnterSleepMode(); }, {"%SLEEP_MODE%set,sleep,on"}},
    {"init parameters", [](CKVLReceiver& r) { return r.InitParameters(); }, {"%INITPARAM%init,"}},
};

// Each script runs first on a port that takes everything, where it must return true and send its
// full list. It then goes through the refusal helper, where the result has to turn false once a
// write is refused.
TEST_F(InfoStepsTest, FixedScriptsSendTheirLinesAndTellARefusal) {
  for (const FixedScript& script : kFixedScripts) {
    Rig rig;
    EXPECT_TRUE(script.run(rig.receiver)) << script.name;
    EXPECT_EQ(rig.lines(), script.lines) << script.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << script.name;

    const Lines all = cfgkit::ExpectEndsAtEachRefusal(script.name, [&script](Rig& r) {
      const bool taken = script.run(r.receiver);
      // tried() counts a refused write as well, while lines() holds the accepted ones, so the two
      // agree when nothing was refused. With the third power line refused, tried() is 3 and
      // lines() has 2 entries, and the script must return false.
      EXPECT_EQ(taken, r.tried() == r.lines().size())
          << script.name << ": true exactly when no line was refused";
    });
    // The helper hands back the script's complete list. Comparing it again makes sure that the
    // refusals were tried on the same lines as in the plain run above.
    EXPECT_EQ(all, script.lines) << script.name;
  }
}

// Two commands in one framed block: one write, one check value over both.
TEST_F(InfoStepsTest, ResetScriptsSendTheirCommandsAsOneFramedBlock) {
  // The "\r\n" in these texts is payload between two commands of the same write. With two writes a
  // port could take the first command and refuse the second; one block is taken or refused as a
  // whole.
  const struct {
    const char* name;
    std::function<void(CKVLReceiver&)> run;
    std::string text;
  } rows[] = {
      {"reset", [](CKVLReceiver& r) { r.ResetReceiver(false); }, "%RESET%set,reset,yes"},
      {"reset parameters", [](CKVLReceiver& r) { r.ResetParametersAndReboot(); },
       "%RESET_PARAMETERS%init,/setup/\r\n%RESET%set,reset,yes"},
      {"init nvm", [](CKVLReceiver& r) { r.InitNvmAndReset(); },
       "%ININVM%init,/dev/nvm/a\r\n%RESET%set,reset,yes"},
      {"modem power mode", [](CKVLReceiver& r) { r.QueryModemPowerMode(); },
       "%MODEM_POWER%print,pwr/pb/r2/mode\n"},
  };
  for (const auto& row : rows) {
    Rig rig;
    row.run(rig.receiver);
    const auto writes = rig.port->writes();
    // ASSERT and not EXPECT, because writes[0] below must exist. A script that sent its reset as a
    // separate write would give 2 here.
    ASSERT_EQ(writes.size(), 1u) << row.name;
    EXPECT_TRUE(writes[0].framed) << row.name;
    EXPECT_TRUE(writes[0].checkOk) << row.name << ": the check value covers the whole block";
    EXPECT_EQ(writes[0].text, row.text) << row.name;
  }
}

// ---- Sleeps after a reset ----------------------------------------------------------

using testsupport::TimedPort;

// The next queued command goes out 3 s after an accepted reset line, and at
// once after one not asked to wait, a refused one or a power-off.
TEST_F(InfoStepsTest, ResetKeepsTheNextCommandBackThreeSecondsOnceItsLineWasTaken) {
  // The gap has two parts: the 20 ms that follow an accepted write, and 3000 ms where the script
  // waits for the reset. So 3020 stands for a taken reset with the wait, 20 for a taken command
  // without it, and 0 for a refused write, which brings neither.
  const struct {
    const char* name;
    std::function<void(CKVLReceiver&)> run;
    // When set, the port refuses the script's own write; the query that follows is still taken.
    bool refused;
    std::int64_t gapMs;  // from the reset's write to the next command's
  } rows[] = {
      {"reset, wait", [](CKVLReceiver& r) { r.ResetReceiver(true); }, false, 3020},
      {"reset, no wait", [](CKVLReceiver& r) { r.ResetReceiver(false); }, false, 20},
      {"reset command, flag 2", [](CKVLReceiver& r) { r.ExecuteCommand(CReceiverCommand(52, 2)); }, false,
       3020},
      {"reset command, flag 0", [](CKVLReceiver& r) { r.ExecuteCommand(CReceiverCommand(52, 0)); }, false,
       20},
      {"reset parameters", [](CKVLReceiver& r) { r.ResetParametersAndReboot(); }, false, 3020},
      {"init nvm", [](CKVLReceiver& r) { r.InitNvmAndReset(); }, false, 3020},
      {"power off", [](CKVLReceiver& r) { r.PowerOff(); }, false, 20},
      {"sleep mode", [](CKVLReceiver& r) { r.EnterSleepMode(); }, false, 20},
      {"reset, wait, refused", [](CKVLReceiver& r) { r.ResetReceiver(true); }, true, 0},
      {"reset parameters, refused", [](CKVLReceiver& r) { r.ResetParametersAndReboot(); }, true, 0},
      {"init nvm, refused", [](CKVLReceiver& r) { r.InitNvmAndReset(); }, true, 0},
  };
  for (const auto& row : rows) {
    // Port and receiver are put together by hand here, because the test needs the time of each
    // write and has to set the rate before the script runs.
    auto port = std::make_shared<TimedPort>();
    // At this rate a line takes no time on the wire: each is followed by the
    // driver's 20 ms alone.
    port->reportBaudRate(INT_MAX);
    // Writes are counted from 1, so this hits the reset and leaves the query after it alone.
    if (row.refused) port->refuseWrite(1, IPort::PortError);
    cfgkit::ConfigReceiver receiver;
    receiver.SetPort(port);
    row.run(receiver);
    // Stands for the next queued command. It is a single line, so together with the script's one
    // block the port sees two writes.
    receiver.QueryExternalPower();
    const std::vector<std::int64_t> times = port->times();
    // Refused writes are timed too, so the refused rows also expect two entries. A script that
    // made a second write of its own would fail here, before the gap is measured between the wrong
    // pair.
    ASSERT_EQ(times.size(), 2u) << row.name;
    // The gap is compared exactly, with no tolerance, so an added pause of a single millisecond
    // fails the row.
    EXPECT_EQ(times[1] - times[0], row.gapMs) << row.name;
    // The gap alone does not tell which command was second. This shows that the query was the last
    // accepted line, also after a refused reset.
    EXPECT_EQ(port->lines().back(), "%V%print,pwr/ext") << row.name;
  }
}

// ---- Raw commands ----------------------------------------------------------------

TEST_F(InfoStepsTest, RawCommandGoesOutAsGivenWhenItIsOneLineThatFits) {
  // The prefix "%LONG%print," has 12 characters, so 1006 times 'x' brings the text to 1018, the
  // longest one that is sent.
  const std::string longest = "%LONG%print," + std::string(1018 - 12, 'x');
  // In tagged-input mode an untagged text grows by the two characters of "%%", and the limit
  // applies to the result: 1016 + 2 = 1018 still fits, 1017 + 2 = 1019 does not, although 1017
  // characters would fit without the tag.
  const struct {
    const char* name;
    std::string text;
    bool tagged;  // the terminal's tagged-input mode
    bool sent;
    std::string line;
  } rows[] = {
      {"tagged", "%MINE%print,rcv/model", false, true, "%MINE%print,rcv/model"},
      {"untagged", "print,rcv/model", false, true, "print,rcv/model"},
      {"quote and comma pass", "%%set,a,\"b,c\"", false, true, "%%set,a,\"b,c\""},
      {"1018 bytes fill the line buffer", longest, false, true, longest},
      {"1019 bytes do not fit", longest + "x", false, false, ""},
      {"empty tag added in tagged-input mode", "print,rcv/id", true, true, "%%print,rcv/id"},
      {"1016 bytes and the empty tag fit", std::string(1016, 'y'), true, true, "%%" + std::string(1016, 'y')},
      {"1017 bytes and the empty tag do not", std::string(1017, 'y'), true, false, ""},
  };
  for (const auto& row : rows) {
    Rig rig;
    // Has to come before the send, since the mode decides whether the empty tag is put in front.
    rig.receiver.setProxyFlags(row.tagged);
    EXPECT_EQ(rig.receiver.SendRawCommand(row.text), row.sent) << row.name;
    // A row that is not sent expects an empty list, which is not the same as a list holding one
    // empty line. That is why row.line is used for the sent rows alone.
    EXPECT_EQ(rig.lines(), row.sent ? Lines{row.line} : Lines{}) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;
    // lines() would be empty as well if the port had refused the write. A count of 0 tries shows
    // that the text was turned down before any write was made.
    if (!row.sent) {
      EXPECT_EQ(rig.tried(), 0u) << row.name << ": nothing of it reaches the port";
    }
  }
}

// A line end would start a second command; a NUL would cut the text short.
TEST_F(InfoStepsTest, RawCommandThatCouldStartAnotherCommandSendsNothing) {
  // One capture spans all rows, so the two trace checks after the loop speak for all the refusals
  // together.
  testsupport::TraceCapture trace;
  // The NUL row passes a length, because a string built from the bare literal would end at the NUL
  // and become an ordinary command. The last row ends in a line feed with nothing behind it: a raw
  // command is refused for that too, while the built-in modem power query sends its own '\n'.
  const std::string rows[] = {
      std::string("%A%print,rcv/id\r\n%B%set,reset,yes"),
      std::string("%A%print,rcv/id\nset,reset,yes"),
      std::string("%A%print,rcv/id\rset,reset,yes"),
      std::string("%A%print,rcv/id\0set,reset,yes", 30),
      std::string("%A%print,rcv/id\n"),
  };
  for (const std::string& text : rows) {
    Rig rig;
    EXPECT_FALSE(rig.receiver.SendRawCommand(text)) << text;
    EXPECT_EQ(rig.tried(), 0u) << text;
  }
  EXPECT_TRUE(trace.contains("SendRawCommand"));
  // Four of the five texts contain this command, so a refusal that quoted its input would show up
  // here.
  EXPECT_FALSE(trace.contains("set,reset,yes")) << "the refusal names no part of the text";
}

// ---- PPS output ------------------------------------------------------------------

PpsOutputSettings Pps(std::int32_t port, std::int32_t output, std::int32_t edge, std::int32_t reference,
                      std::int32_t periodMs, std::int32_t offsetMs, std::int32_t offsetNs,
                      std::int32_t marked) {
  // The codes, as the tables below pin them: port 0 is a and 1 is b; output 0 is on and 1 is off,
  // so zero does not mean off; edge 0 is rise and 1 is fall; reference 0 is gps, 1 glo, 2 utcusno
  // and 3 utcsu.
  PpsOutputSettings s;
  s.port = port;
  s.output = output;
  s.edge = edge;
  s.referenceTime = reference;
  s.periodMs = periodMs;
  s.offsetMs = offsetMs;
  s.offsetNs = offsetNs;
  s.markedPeriod = marked;
  return s;
}

// The lines follow the script's own order, not that of the record: switch, period, offset in ms,
// offset in ns, edge, marked period, reference time. The rows use both ports, switch states and
// edges and all four references, with negative offsets and the largest 32-bit period to show that
// numbers are written out in full.
TEST_F(InfoStepsTest, PpsSetUpSendsItsLinesBetweenTheBareMarkers) {
  const struct {
    const char* name;
    PpsOutputSettings settings;
    Lines lines;
  } rows[] = {
      {"port b on, falling, utcusno",
       Pps(1, 0, 1, 2, 1000, 0, 500, 0),
       {"PPS_SET_START", "%PPS_OUT%set,dev/pps/b/out,on", "%PPS_PERIOD%set,dev/pps/b/per/ms,1000",
        "%PPS_OFFSET_MS%set,dev/pps/b/offs/ms,0", "%PPS_OFFSET_NS%set,dev/pps/b/offs/ns,500",
        "%PPS_EDGE%set,dev/pps/b/edge,fall", "%PPS_MARKED%set,dev/pps/b/mper,0",
        "%PPS_REFTIME%set,dev/pps/b/time,utcusno", "PPS_SET_END"}},
      {"port a off, rising, gps, negative offsets",
       Pps(0, 1, 0, 0, 200, -3, -250000, 5),
       {"PPS_SET_START", "%PPS_OUT%set,dev/pps/a/out,off", "%PPS_PERIOD%set,dev/pps/a/per/ms,200",
        "%PPS_OFFSET_MS%set,dev/pps/a/offs/ms,-3", "%PPS_OFFSET_NS%set,dev/pps/a/offs/ns,-250000",
        "%PPS_EDGE%set,dev/pps/a/edge,rise", "%PPS_MARKED%set,dev/pps/a/mper,5",
        "%PPS_REFTIME%set,dev/pps/a/time,gps", "PPS_SET_END"}},
      {"glo",
       Pps(0, 0, 0, 1, INT32_MAX, 0, 0, 0),
       {"PPS_SET_START", "%PPS_OUT%set,dev/pps/a/out,on", "%PPS_PERIOD%set,dev/pps/a/per/ms,2147483647",
        "%PPS_OFFSET_MS%set,dev/pps/a/offs/ms,0", "%PPS_OFFSET_NS%set,dev/pps/a/offs/ns,0",
        "%PPS_EDGE%set,dev/pps/a/edge,rise", "%PPS_MARKED%set,dev/pps/a/mper,0",
        "%PPS_REFTIME%set,dev/pps/a/time,glo", "PPS_SET_END"}},
      {"utcsu",
       Pps(1, 1, 1, 3, 1000, 1, 2, 3),
       {"PPS_SET_START", "%PPS_OUT%set,dev/pps/b/out,off", "%PPS_PERIOD%set,dev/pps/b/per/ms,1000",
        "%PPS_OFFSET_MS%set,dev/pps/b/offs/ms,1", "%PPS_OFFSET_NS%set,dev/pps/b/offs/ns,2",
        "%PPS_EDGE%set,dev/pps/b/edge,fall", "%PPS_MARKED%set,dev/pps/b/mper,3",
        "%PPS_REFTIME%set,dev/pps/b/time,utcsu", "PPS_SET_END"}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.SetPpsSettings(row.settings);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    const auto writes = rig.port->writes();
    // Seven settings and two markers. ASSERT ends the test on a mismatch, so front() and back()
    // are not called on an empty list.
    ASSERT_EQ(writes.size(), 9u) << row.name;
    // The markers are framed as they stand: no tag, no "%".
    EXPECT_EQ(writes.front().bytes.rfind("PPS_SET_START@", 0), 0u) << row.name;
    // With position 0, rfind can match at the start only, so this is a starts-with test. The '@'
    // directly behind the word shows that nothing was added to the marker.
    EXPECT_EQ(writes.back().bytes.rfind("PPS_SET_END@", 0), 0u) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;

    // A copy for the lambda to capture by value, so that it does not depend on the table row.
    const PpsOutputSettings settings = row.settings;
    cfgkit::ExpectEndsAtEachRefusal(row.name, [settings](Rig& r) { r.receiver.SetPpsSettings(settings); });
  }
}

// A port other than 0 or 1 still gets the start line here, and nothing after it. That differs from
// the set-up, which sends nothing for such a port, and from the event query, which has no start
// line at all.
TEST_F(InfoStepsTest, QueryPpsSendsTheStartLineThenThePortsSeven) {
  const Lines portA = {"%GET_PPS_START%",
                       "%GET_PPS_OUT_A%print,dev/pps/a/out",
                       "%GET_PPS_EDGE_A%print,dev/pps/a/edge",
                       "%GET_PPS_PERIOD_A%print,dev/pps/a/per/ms",
                       "%GET_PPS_OFFSET_MS_A%print,dev/pps/a/offs/ms",
                       "%GET_PPS_OFFSET_NS_A%print,dev/pps/a/offs/ns",
                       "%GET_PPS_REFTIME_A%print,dev/pps/a/time",
                       "%GET_PPS_MARKED_A%print,dev/pps/a/mper"};
  const Lines portB = {"%GET_PPS_START%",
                       "%GET_PPS_OUT_B%print,dev/pps/b/out",
                       "%GET_PPS_EDGE_B%print,dev/pps/b/edge",
                       "%GET_PPS_PERIOD_B%print,dev/pps/b/per/ms",
                       "%GET_PPS_OFFSET_MS_B%print,dev/pps/b/offs/ms",
                       "%GET_PPS_OFFSET_NS_B%print,dev/pps/b/offs/ns",
                       "%GET_PPS_REFTIME_B%print,dev/pps/b/time",
                       "%GET_PPS_MARKED_B%print,dev/pps/b/mper"};
  const struct {
    int port;
    Lines lines;
  } rows[] = {{0, portA}, {1, portB}, {2, {"%GET_PPS_START%"}}, {-1, {"%GET_PPS_START%"}}};
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.QueryPpsSettings(row.port);
    EXPECT_EQ(rig.lines(), row.lines) << "port " << row.port;
    const int port = row.port;
    // Runs for ports 2 and -1 as well, where the start line is the whole script and its refusal is
    // the one case to try.
    cfgkit::ExpectEndsAtEachRefusal("pps query, port " + std::to_string(port),
                                    [port](Rig& r) { r.receiver.QueryPpsSettings(port); });
  }
}

// ---- Event input -----------------------------------------------------------------

EventInputSettings Event(std::int32_t port, std::int32_t input, std::int32_t edge, std::int32_t reference) {
  // The codes match those of the PPS record: port 0 is a and 1 is b, input 0 is on and 1 is off,
  // edge 0 is rise and 1 is fall, and the reference runs from 0 for gps to 3 for utcsu.
  EventInputSettings s;
  s.port = port;
  s.input = input;
  s.edge = edge;
  s.referenceTime = reference;
  return s;
}

// The same frame as the PPS set-up with three settings inside: switch, edge, reference time. The
// four rows take each reference once and both values of the other codes.
TEST_F(InfoStepsTest, EventSetUpSendsItsLinesBetweenTheBareMarkers) {
  const struct {
    const char* name;
    EventInputSettings settings;
    Lines lines;
  } rows[] = {
      {"port a on, rising, gps",
       Event(0, 0, 0, 0),
       {"EVENT_SET_START", "%EVENT_IN%set,dev/event/a/in,on", "%EVENT_EDGE%set,dev/event/a/edge,rise",
        "%EVENT_REFTIME%set,dev/event/a/time,gps", "EVENT_SET_END"}},
      {"port b off, falling, glo",
       Event(1, 1, 1, 1),
       {"EVENT_SET_START", "%EVENT_IN%set,dev/event/b/in,off", "%EVENT_EDGE%set,dev/event/b/edge,fall",
        "%EVENT_REFTIME%set,dev/event/b/time,glo", "EVENT_SET_END"}},
      {"utcusno",
       Event(1, 0, 1, 2),
       {"EVENT_SET_START", "%EVENT_IN%set,dev/event/b/in,on", "%EVENT_EDGE%set,dev/event/b/edge,fall",
        "%EVENT_REFTIME%set,dev/event/b/time,utcusno", "EVENT_SET_END"}},
      {"utcsu",
       Event(0, 1, 0, 3),
       {"EVENT_SET_START", "%EVENT_IN%set,dev/event/a/in,off", "%EVENT_EDGE%set,dev/event/a/edge,rise",
        "%EVENT_REFTIME%set,dev/event/a/time,utcsu", "EVENT_SET_END"}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.SetEventSettings(row.settings);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    const auto writes = rig.port->writes();
    // Two markers and three settings; the check also guards front() and back() below.
    ASSERT_EQ(writes.size(), 5u) << row.name;
    EXPECT_EQ(writes.front().bytes.rfind("EVENT_SET_START@", 0), 0u) << row.name;
    EXPECT_EQ(writes.back().bytes.rfind("EVENT_SET_END@", 0), 0u) << row.name;
    EXPECT_EQ(rig.port->badChecksums(), 0) << row.name;

    const EventInputSettings settings = row.settings;
    cfgkit::ExpectEndsAtEachRefusal(row.name, [settings](Rig& r) { r.receiver.SetEventSettings(settings); });
  }
}

// Without a start line there is nothing to send for an unknown port, so 2 and -1 must leave the
// wire empty.
TEST_F(InfoStepsTest, QueryEventSendsThePortsThreeAndNothingForAnotherPort) {
  const struct {
    int port;
    Lines lines;
  } rows[] = {
      {0,
       {"%GET_EVENT_IN_A%print,dev/event/a/in", "%GET_EVENT_EDGE_A%print,dev/event/a/edge",
        "%GET_EVENT_REFTIME_A%print,dev/event/a/time"}},
      {1,
       {"%GET_EVENT_IN_B%print,dev/event/b/in", "%GET_EVENT_EDGE_B%print,dev/event/b/edge",
        "%GET_EVENT_REFTIME_B%print,dev/event/b/time"}},
      {2, {}},
      {-1, {}},
  };
  for (const auto& row : rows) {
    Rig rig;
    rig.receiver.QueryEventSettings(row.port);
    EXPECT_EQ(rig.lines(), row.lines) << "port " << row.port;
    // For an unknown port there is no write that could be refused, so the refusal check is left
    // out.
    if (row.lines.empty()) continue;
    const int port = row.port;
    cfgkit::ExpectEndsAtEachRefusal("event query, port " + std::to_string(port),
                                    [port](Rig& r) { r.receiver.QueryEventSettings(port); });
  }
}

// A code outside the tables would put no valid word (or no valid port
// letter) into a line: the record sends nothing, not even the start marker.
TEST_F(InfoStepsTest, TimingRecordWithACodeOutsideItsTableSendsNothing) {
  testsupport::TraceCapture trace;
  // Each row puts a single code outside its table and keeps the others valid, so the trace must
  // name that very code. Both ends are tried, for example port 2 and port -1.
  const struct {
    const char* name;
    std::function<void(CKVLReceiver&)> run;
    // The word in the trace line that names the code. The PPS output and the event input share
    // "switch".
    const char* field;
  } rows[] = {
      {"pps port 2", [](CKVLReceiver& r) { r.SetPpsSettings(Pps(2, 0, 0, 0, 1000, 0, 0, 0)); }, "port"},
      {"pps port -1", [](CKVLReceiver& r) { r.SetPpsSettings(Pps(-1, 0, 0, 0, 1000, 0, 0, 0)); }, "port"},
      {"pps output 2", [](CKVLReceiver& r) { r.SetPpsSettings(Pps(0, 2, 0, 0, 1000, 0, 0, 0)); }, "switch"},
      {"pps edge -1", [](CKVLReceiver& r) { r.SetPpsSettings(Pps(0, 0, -1, 0, 1000, 0, 0, 0)); }, "edge"},
      {"pps reference 4", [](CKVLReceiver& r) { r.SetPpsSettings(Pps(0, 0, 0, 4, 1000, 0, 0, 0)); },
       "reference time"},
      {"event port 2", [](CKVLReceiver& r) { r.SetEventSettings(Event(2, 0, 0, 0)); }, "port"},
      {"event input 2", [](CKVLReceiver& r) { r.SetEventSettings(Event(0, 2, 0, 0)); }, "switch"},
      {"event edge 2", [](CKVLReceiver& r) { r.SetEventSettings(Event(1, 0, 2, 0)); }, "edge"},
      {"event reference -1", [](CKVLReceiver& r) { r.SetEventSettings(Event(1, 0, 0, -1)); },
       "reference time"},
  };
  for (const auto& row : rows) {
    // Several rows expect the same word. Without the clear, the message of an earlier row could
    // satisfy a later one.
    trace.clear();
    Rig rig;
    row.run(rig.receiver);
    // The start marker counts as a try as well, so 0 shows that the codes are checked before
    // anything is written.
    EXPECT_EQ(rig.tried(), 0u) << row.name;
    EXPECT_TRUE(trace.contains(std::string(row.field) + " code out of range")) << row.name;
  }
}

}  // namespace
