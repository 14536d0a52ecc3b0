// Receiver ports on the wire: queries, the port set-up and its message sets,
// echo wrapping, proxy mode through a port, and the end of a daisy chain.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "support/timed_port.h"
#include "device/gnss_session_link.h"

namespace {

using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using vrn::comm::vrn_ports::IPort;

using PortStepsTest = cfgkit::ConfigTest;

// The GNSS session with a recorded port for receiver 0 (and none for any
// other), removed again with the object.
class ScopedSessionPort {
 public:
  // The hook outlives this constructor, so it captures the port id by value. For a receiver index
  // other than 0 it answers -1, which the driver treats as no recorded port.
  explicit ScopedSessionPort(int portId) {
    GnssSessionHooks hooks;
    hooks.receiverPortId = [portId](int receiverIndex) { return receiverIndex == 0 ? portId : -1; };
    GnssHelper::SetSessionHooks(hooks);
  }
  // The hooks are set through a static call and shared by all tests in the process. Leaving them
  // in place would send the echo of later tests to this port. Clearing them restores the state
  // without a session, not an earlier set of hooks, so two of these objects must not overlap.
  ~ScopedSessionPort() { GnssHelper::SetSessionHooks({}); }
  // A copy would clear the hooks in its own destructor while the other object still relied on
  // them.
  ScopedSessionPort(const ScopedSessionPort&) = delete;
  ScopedSessionPort& operator=(const ScopedSessionPort&) = delete;
};

// The baseline that the port tests change one field at a time. Most values are codes, not the
// words sent: baud index 4 goes out as 115200, stop code 0 as 1, parity 2 as odd, handshake 1 as
// on, input mode 2 as rtcm and echo target 0 as /dev/null. The message format and the period don't
// appear in the set-up lines; DisablePortMessages uses them.
ReceiverPortSetup PortB() {
  ReceiverPortSetup s;
  s.portId = 1;
  s.baudIndex = 4;
  s.dataBits = 8;
  s.stopBits = 0;
  s.parity = 2;
  s.handshake = 1;
  s.inputMode = 2;
  s.echoTarget = 0;
  s.messageFormat = 1;
  s.period = 1.0;
  return s;
}

// The lines PortB() gives, in sending order. Entries 0 and 8 are bare tags marking start and end,
// and 1 to 7 hold one field each. The Line enum further down gives positions in this list, so a
// change of order here has to be made there as well.
const Lines kPortBLines = {
    "%SET_PORT_START_b%",
    "%SET_PORT_BAUD_b%set,dev/ser/b/rate,115200",
    "%SET_PORT_BITS_b%set,dev/ser/b/bits,8",
    "%SET_PORT_STOP_b%set,dev/ser/b/stops,1",
    "%SET_PORT_PARITY_b%set,dev/ser/b/parity,odd",
    "%SET_PORT_IMODE_b%set,dev/ser/b/imode,rtcm",
    "%SET_PORT_HANDSHAKE_b%set,dev/ser/b/rtscts,on",
    "%SET_PORT_ECHO_b%set,dev/ser/b/echo,/dev/null",
    "%SET_PORT_END_b%",
};

// ---- Fixed queries -----------------------------------------------------------------

TEST_F(PortStepsTest, QueriesSendTheirLinesEndAtARefusalAndReportIt) {
  using Call = std::function<bool(CKVLReceiver&)>;
  // Port numbers 0 to 3 stand for the letters a to d, so 2 queries port c and 3 wraps port d. With
  // -1 the path is cur/term, and the tag carries a blank where the letter would be.
  const struct {
    const char* name;
    Call call;
    Lines lines;
  } rows[] = {
      {"current port output off",
       [](CKVLReceiver& r) { return r.DisableCurrentPortOutput(); },
       {"%PORT UNLOG%dm"}},
      {"current port", [](CKVLReceiver& r) { return r.QueryCurrentPort(); }, {"%PORT_CUR%print,/cur/term"}},
      {"serial port d",
       [](CKVLReceiver& r) { return r.QuerySerialPortSettings('d'); },
       {"%RCVPORTd%print,dev/ser/d"}},
      {"serial rates and radio ports",
       [](CKVLReceiver& r) { return r.QuerySerialRates(); },
       {"%SERIALA%print,dev/ser/a/rate", "%SERIALB%print,dev/ser/b/rate", "%SERIALC%print,dev/ser/c/rate",
        "%SERIALD%print,dev/ser/d/rate", "%RADIOB%print,rtcm/base/port", "%RADIOR%print,rtcm/rover/port",
        "%RADIOM%print,rcv/ver/modem"}},
      {"radio ports",
       [](CKVLReceiver& r) { return r.QueryRadioPorts(); },
       {"%RADIOB%print,rtcm/base/port", "%RADIOR%print,rtcm/rover/port", "%RADIOM%print,rcv/ver/modem"}},
      {"modem ids",
       [](CKVLReceiver& r) { return r.QueryModemIds(); },
       {"%MODEM_ID_STARTED%", "%MODEM_ID_A%print,com/a/id", "%MODEM_ID_B%print,com/b/id",
        "%MODEM_ID_C%print,com/c/id", "%MODEM_ID_D%print,com/d/id", "%MODEM_ID_FINISHED%"}},
      {"terminal proxy input",
       [](CKVLReceiver& r) { return r.QueryTerminalKvlInput(); },
       {"%OXA_AVAILABILITY%print,cur/term/kvl/0"}},
      {"wrapping on",
       [](CKVLReceiver& r) { return r.SetPortWrapping(3, true); },
       {"%WRAPPING%set,dev/ser/d/ewrap,on"}},
      {"wrapping off",
       [](CKVLReceiver& r) { return r.SetPortWrapping(-1, false); },
       {"%WRAPPING%set,cur/term/ewrap,off"}},
      {"port settings of c",
       [](CKVLReceiver& r) { return r.QueryPortSettings(2); },
       {"%GET_PORT_BAUD_c%print,dev/ser/c/rate", "%GET_PORT_BITS_c%print,dev/ser/c/bits",
        "%GET_PORT_STOP_c%print,dev/ser/c/stops", "%GET_PORT_PARITY_c%print,dev/ser/c/parity",
        "%GET_PORT_IMODE_c%print,dev/ser/c/imode", "%GET_PORT_HANDSHAKE_c%print,dev/ser/c/rtscts",
        "%GET_PORT_ECHO_c%print,dev/ser/c/echo", "%GET_PORT_MESSAGES_c%print,out/dev/ser/c:on",
        "%GET_PORT_KVLBI_c%print,out/dev/ser/c/kvl/BI", "%GET_PORT_KVLE2_c%print,out/dev/ser/c/kvl/E2"}},
      {"port settings of the terminal",
       [](CKVLReceiver& r) { return r.QueryPortSettings(-1); },
       {"%GET_PORT_BAUD_ %print,cur/term/rate", "%GET_PORT_BITS_ %print,cur/term/bits",
        "%GET_PORT_STOP_ %print,cur/term/stops", "%GET_PORT_PARITY_ %print,cur/term/parity",
        "%GET_PORT_IMODE_ %print,cur/term/imode", "%GET_PORT_HANDSHAKE_ %print,cur/term/rtscts",
        "%GET_PORT_ECHO_ %print,cur/term/echo", "%GET_PORT_MESSAGES_ %print,out/cur/term:on",
        "%GET_PORT_KVLBI_ %print,out/cur/term/kvl/BI", "%GET_PORT_KVLE2_ %print,out/cur/term/kvl/E2"}},
  };
  for (const auto& row : rows) {
    // The result is dropped here because the helper looks at the lines; the two rigs below check
    // what the call returns.
    const Lines all =
        cfgkit::ExpectEndsAtEachRefusal(row.name, [&](Rig& r) { static_cast<void>(row.call(r.receiver)); });
    EXPECT_EQ(all, row.lines) << row.name;
    Rig full;
    EXPECT_TRUE(row.call(full.receiver)) << row.name;
    Rig lastRefused;
    // Refusing the last line is the hardest case for the result: no later line is missing, so only
    // the return value can tell. For the radio ports this is write 3, and a call that ignored the
    // outcome of its final write would wrongly return true.
    lastRefused.port->refuseWrite(static_cast<int>(row.lines.size()), IPort::PortError);
    EXPECT_FALSE(row.call(lastRefused.receiver)) << row.name;
  }
}

TEST_F(PortStepsTest, SerialPortLetterWithALineEndSendsNothing) {
  for (const char letter : {'\r', '\n', '\0'}) {
    Rig rig;
    EXPECT_FALSE(rig.receiver.QuerySerialPortSettings(letter)) << static_cast<int>(letter);
    // This counts attempts and not lines, because a write that was tried and refused would leave
    // no line either.
    EXPECT_EQ(rig.tried(), 0u) << static_cast<int>(letter);
  }
}

// ---- Port set-up ---------------------------------------------------------------------

TEST_F(PortStepsTest, PortSetUpSendsNineLinesAndEndsAtARefusal) {
  const Lines all =
      cfgkit::ExpectEndsAtEachRefusal("port b", [](Rig& r) { r.receiver.SetPortSettings(PortB()); });
  EXPECT_EQ(all, kPortBLines);
}

// One field changed from the port-b set-up: the line it lands in.
TEST_F(PortStepsTest, EachFieldValueGoesOutAsItsWord) {
  // Positions in kPortBLines. The value 2, the data bits, is left out because no row changes that
  // field.
  enum Line { kBaud = 1, kStop = 3, kParity = 4, kImode = 5, kHandshake = 6, kEcho = 7 };
  using Change = std::function<void(ReceiverPortSetup&)>;
  // The two helpers capture their argument by value, as the returned function is called long after
  // the helper has finished.
  const auto imode = [](int m) { return Change([m](ReceiverPortSetup& s) { s.inputMode = m; }); };
  const auto echo = [](int e) { return Change([e](ReceiverPortSetup& s) { s.echoTarget = e; }); };
  const std::string imodeLine = "%SET_PORT_IMODE_b%set,dev/ser/b/imode,";
  const std::string echoLine = "%SET_PORT_ECHO_b%set,dev/ser/b/echo,";
  // Values without a word of their own fall back instead of being refused. Stop code 2 is the only
  // one here that sends 2; 0, 1 and 3 all send 1. Parity 3 and -1 become none, handshake 2 is off,
  // input 4, 10 and -1 become cmd, and echo 9 and -1 go to /dev/null. The set-up therefore still
  // sends all nine lines with an odd value in it.
  const struct {
    const char* name;
    Change change;
    int line;
    std::string expected;
  } rows[] = {
      {"baud index 0", [](ReceiverPortSetup& s) { s.baudIndex = 0; }, kBaud,
       "%SET_PORT_BAUD_b%set,dev/ser/b/rate,921600"},
      {"baud index 11", [](ReceiverPortSetup& s) { s.baudIndex = 11; }, kBaud,
       "%SET_PORT_BAUD_b%set,dev/ser/b/rate,1200"},
      {"stop code 2", [](ReceiverPortSetup& s) { s.stopBits = 2; }, kStop,
       "%SET_PORT_STOP_b%set,dev/ser/b/stops,2"},
      {"stop code 1", [](ReceiverPortSetup& s) { s.stopBits = 1; }, kStop,
       "%SET_PORT_STOP_b%set,dev/ser/b/stops,1"},
      {"stop code 3", [](ReceiverPortSetup& s) { s.stopBits = 3; }, kStop,
       "%SET_PORT_STOP_b%set,dev/ser/b/stops,1"},
      {"parity 0", [](ReceiverPortSetup& s) { s.parity = 0; }, kParity,
       "%SET_PORT_PARITY_b%set,dev/ser/b/parity,none"},
      {"parity 1", [](ReceiverPortSetup& s) { s.parity = 1; }, kParity,
       "%SET_PORT_PARITY_b%set,dev/ser/b/parity,even"},
      {"parity 3", [](ReceiverPortSetup& s) { s.parity = 3; }, kParity,
       "%SET_PORT_PARITY_b%set,dev/ser/b/parity,none"},
      {"parity -1", [](ReceiverPortSetup& s) { s.parity = -1; }, kParity,
       "%SET_PORT_PARITY_b%set,dev/ser/b/parity,none"},
      {"handshake 0", [](ReceiverPortSetup& s) { s.handshake = 0; }, kHandshake,
       "%SET_PORT_HANDSHAKE_b%set,dev/ser/b/rtscts,off"},
      {"handshake 2", [](ReceiverPortSetup& s) { s.handshake = 2; }, kHandshake,
       "%SET_PORT_HANDSHAKE_b%set,dev/ser/b/rtscts,off"},
      {"input 0", imode(0), kImode, imodeLine + "cmd"},
      {"input 1", imode(1), kImode, imodeLine + "echo"},
      {"input 3", imode(3), kImode, imodeLine + "rtcm3"},
      {"input 4 is a command port here", imode(4), kImode, imodeLine + "cmd"},
      {"input 5", imode(5), kImode, imodeLine + "cmr"},
      {"input 6", imode(6), kImode, imodeLine + "kvl"},
      {"input 7", imode(7), kImode, imodeLine + "omni"},
      {"input 8", imode(8), kImode, imodeLine + "none"},
      {"input 9", imode(9), kImode, imodeLine + "echo"},
      {"input 10", imode(10), kImode, imodeLine + "cmd"},
      {"input -1", imode(-1), kImode, imodeLine + "cmd"},
      {"echo 1", echo(1), kEcho, echoLine + "/dev/ser/a"},
      {"echo 2", echo(2), kEcho, echoLine + "/dev/ser/b"},
      {"echo 3", echo(3), kEcho, echoLine + "/dev/ser/c"},
      {"echo 4", echo(4), kEcho, echoLine + "/dev/ser/d"},
      {"echo 5", echo(5), kEcho, echoLine + "/dev/modem/a"},
      {"echo 6", echo(6), kEcho, echoLine + "/dev/cur/term"},
      {"echo 7", echo(7), kEcho, echoLine + "/dev/prl/a"},
      {"echo 8", echo(8), kEcho, echoLine + "/dev/cur/log"},
      {"echo 9", echo(9), kEcho, echoLine + "/dev/null"},
      {"echo -1", echo(-1), kEcho, echoLine + "/dev/null"},
  };
  for (const auto& row : rows) {
    // Each row starts from a new copy of the baseline, so the changes don't add up.
    ReceiverPortSetup setup = PortB();
    row.change(setup);
    Rig rig;
    rig.receiver.SetPortSettings(setup);
    Lines expected = kPortBLines;
    // A single entry is replaced and the whole list compared, so a field that also altered another
    // line, or dropped one, would fail the row.
    expected[static_cast<std::size_t>(row.line)] = row.expected;
    EXPECT_EQ(rig.lines(), expected) << row.name;
  }
}

TEST_F(PortStepsTest, PortOutsideTheSerialOnesTakesLetterCInEveryTag) {
  ReceiverPortSetup modem = PortB();
  // This id is the modem port, with the path dev/modem/a. It has no serial letter, so the tags
  // fall back to c while the path still names the modem. Code that reads replies by tag can't tell
  // this port from serial port c.
  modem.portId = 100000;
  Rig setUp;
  setUp.receiver.SetPortSettings(modem);
  Rig query;
  query.receiver.QueryPortSettings(100000);
  Rig messages;
  modem.messageFormat = 0;  // the enable line's tag names the format, not the port
  messages.receiver.DisablePortMessages(modem);
  for (const Rig* rig : {&setUp, &query, &messages}) {
    const Lines lines = rig->lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      // The search starts at 1 to skip the opening percent sign; the character before the closing
      // one is the port letter. In "%SET_PORT_START_c%" that is the c.
      const std::size_t end = line.find('%', 1);
      ASSERT_NE(end, std::string::npos) << line;
      EXPECT_EQ(line[end - 1], 'c') << line;
      // A line with a comma is a command and has to name the modem's path. The bare start and end
      // tags have none and are checked for the letter alone.
      if (line.find(',') != std::string::npos) {
        EXPECT_NE(line.find("dev/modem/a"), std::string::npos) << line;
      }
    }
  }
  EXPECT_EQ(setUp.lines().front(), "%SET_PORT_START_c%");
  EXPECT_EQ(query.lines().front(), "%GET_PORT_BAUD_c%print,dev/modem/a/rate");
}

// ---- Message sets --------------------------------------------------------------------

TEST(PortMessageEnableLine, FormatsOneToSixAndNothingElse) {
  // The path is given without a leading slash, and the builder adds it.
  const CVrnStringA path("dev/ser/b");
  // The format number isn't the alphabetical place of its letter: 1 and 2 give E and F, 3 to 6
  // give A to D. The letter is appended to the caller's tag, so "X" and format 3 become "%XA%".
  // The period, with two decimals, goes to part of the messages, while the rest keep a fixed 10 or
  // 1. Other formats give an empty line.
  const struct {
    std::int32_t format;
    const char* line;
  } rows[] = {
      {1, "%XE%em,/dev/ser/b,rtcm{/1:0.25,/31:0.25,/3:10}"},
      {2, "%XF%em,/dev/ser/b,rtcm{/9:0.25,/34:0.25,/3:10}"},
      {3, "%XA%em,/dev/ser/b,rtcm{/18:0.25,/19:0.25,/22:10,/3:10}"},
      {4, "%XB%em,/dev/ser/b,rtcm{/20:0.25,/21:0.25,/22:10,/3:10}"},
      {5, "%XC%em,/dev/ser/b,cmr{/10:0.25,/0:0.25,/1:10}"},
      {6, "%XD%em,/dev/ser/b,cmr{/10:0.25,/0:0.25,/9:1}"},
      {0, ""},
      {7, ""},
      {8, ""},
      {-1, ""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(BuildPortMessageEnableLine(row.format, 0.25, "X", path), row.line) << row.format;
  // A null tag counts as an empty one, which leaves just the format's letter between the percent
  // signs.
  EXPECT_EQ(BuildPortMessageEnableLine(5, 2.0, nullptr, path),
            "%C%em,/dev/ser/b,cmr{/10:2.00,/0:2.00,/1:10}");
}

TEST_F(PortStepsTest, PortMessagesAreDisabledThenTheFormatsSetEnabled) {
  const std::string off = "%SET_PORT_MESSAGES_DM_a%dm,/dev/ser/a";
  // Format 0 means no messages: the disable line goes out and nothing follows. Formats 7, 8 and -1
  // send nothing, not even the disable line, so the format has to be checked before the port's
  // present output is switched off.
  const struct {
    std::int32_t format;
    Lines lines;
  } rows[] = {
      {0, {off}},
      {1, {off, "%SET_PORT_MESSAGES_E%em,/dev/ser/a,rtcm{/1:1.00,/31:1.00,/3:10}"}},
      {2, {off, "%SET_PORT_MESSAGES_F%em,/dev/ser/a,rtcm{/9:1.00,/34:1.00,/3:10}"}},
      {3, {off, "%SET_PORT_MESSAGES_A%em,/dev/ser/a,rtcm{/18:1.00,/19:1.00,/22:10,/3:10}"}},
      {4, {off, "%SET_PORT_MESSAGES_B%em,/dev/ser/a,rtcm{/20:1.00,/21:1.00,/22:10,/3:10}"}},
      {5, {off, "%SET_PORT_MESSAGES_C%em,/dev/ser/a,cmr{/10:1.00,/0:1.00,/1:10}"}},
      {6, {off, "%SET_PORT_MESSAGES_D%em,/dev/ser/a,cmr{/10:1.00,/0:1.00,/9:1}"}},
      {7, {}},
      {8, {}},
      {-1, {}},
  };
  for (const auto& row : rows) {
    ReceiverPortSetup setup = PortB();
    setup.portId = 0;
    setup.messageFormat = row.format;
    Rig rig;
    rig.receiver.DisablePortMessages(setup);
    EXPECT_EQ(rig.lines(), row.lines) << "format " << row.format;
    // The attempts are counted as well, to show that an unknown format doesn't reach the port at
    // all.
    EXPECT_EQ(rig.tried(), row.lines.size()) << "format " << row.format;
  }
  Rig refused;
  refused.port->refuseWrite(1, IPort::PortError);
  // PortB() has format 1, so an enable line would follow if the refusal were ignored.
  refused.receiver.DisablePortMessages(PortB());
  EXPECT_EQ(refused.tried(), 1u) << "nothing is enabled after a refused disable line";
}

TEST_F(PortStepsTest, MessagePeriodIgnoresADecimalCommaLocale) {
  ScopedDecimalComma comma;
  if (!comma.available()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  ReceiverPortSetup setup = PortB();
  setup.messageFormat = 5;
  // 0.5 must be written as 0.50. With a decimal comma it would read as an extra entry inside the
  // braces, where commas separate the messages.
  setup.period = 0.5;
  Rig rig;
  rig.receiver.DisablePortMessages(setup);
  EXPECT_EQ(rig.lines(), (Lines{"%SET_PORT_MESSAGES_DM_b%dm,/dev/ser/b",
                                "%SET_PORT_MESSAGES_C%em,/dev/ser/b,cmr{/10:0.50,/0:0.50,/1:10}"}));
}

// ---- Echo wrapping and proxy mode ----------------------------------------------------

TEST_F(PortStepsTest, EchoGoesToTheSessionsRecordedPortOrTheTerminalWithoutOne) {
  // The value -2 belongs to this table alone and means that no hooks are installed. -1 does
  // install them, but with an answer of no port; both cases must end at the terminal.
  const struct {
    const char* name;
    int sessionPort;  // -2: no session
    std::string echoTo;
  } rows[] = {
      {"no session", -2, "/cur/term"},
      {"session without a recorded port", -1, "/cur/term"},
      {"session recorded port b", 1, "/dev/ser/b"},
      {"session recorded the modem", 100000, "/dev/modem/a"},
  };
  for (const auto& row : rows) {
    // Held by pointer so that a row can do without a session. It is destroyed at the end of the
    // round, which removes the hooks before the next row starts.
    std::unique_ptr<ScopedSessionPort> session;
    if (row.sessionPort != -2) session = std::make_unique<ScopedSessionPort>(row.sessionPort);
    Rig wrap;
    wrap.receiver.SetEchoWrap(3);
    EXPECT_EQ(wrap.lines(), (Lines{"%SET_EWRAP_PORT%set,dev/ser/d/ewrap,on",
                                   "%SET_EWRAP_ECHO%set,dev/ser/d/echo," + row.echoTo}))
        << row.name;
    Rig proxy;
    // With proxy mode already on, SetPortEcho skips the two lines that prepare it and sends four,
    // the last of which carries the echo target.
    proxy.receiver.setProxyState(true, false);
    proxy.receiver.SetPortEcho(0);
    // Asserted because back() on an empty list is undefined.
    ASSERT_EQ(proxy.lines().size(), 4u) << row.name;
    EXPECT_EQ(proxy.lines().back(), "%SET_PROXY_ECHO_PORT%set,dev/ser/a/echo," + row.echoTo) << row.name;
  }
}

TEST_F(PortStepsTest, EchoWrapEndsAtARefusal) {
  const Lines all = cfgkit::ExpectEndsAtEachRefusal("echo wrap a", [](Rig& r) { r.receiver.SetEchoWrap(0); });
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(PortStepsTest, PortEchoPreparesProxyModeThenSetsChannelTwoAndThePort) {
  // What SetPortEcho sends in both states of proxy mode: channel 2 of the terminal is pointed at
  // the port, then the port's wrapping, input mode and echo are set. No session is installed, so
  // the echo returns to /cur/term.
  const Lines proxyLines = {
      "%OXA_PROXY_SETUP%set,cur/term/kvl/2,{echo,66,y,/dev/ser/b}",
      "%SET_PROXY_EWRAP%set,dev/ser/b/ewrap,on",
      "%SET_PROXY_ECHO%set,dev/ser/b/imode,echo",
      "%SET_PROXY_ECHO_PORT%set,dev/ser/b/echo,/cur/term",
  };
  Rig off;
  off.receiver.SetPortEcho(1);
  // Starting with proxy mode off, two lines come first to switch the terminal over, six in all.
  // The recorded state then reads as on, so a further call would send the four port lines only.
  Lines expected = {"%OXAD0%set,cur/term/kvl/0,{nscmd,37,n,\"\"}", "%CTrOXAVRNI%set,cur/term/imode,kvl"};
  expected.insert(expected.end(), proxyLines.begin(), proxyLines.end());
  EXPECT_EQ(off.lines(), expected);
  EXPECT_EQ(off.receiver.proxyState(), (std::pair<bool, bool>{true, false}));

  // Proxy mode is set on in each run, so the refusals are tried on the four port lines without the
  // preparation.
  const Lines all = cfgkit::ExpectEndsAtEachRefusal("port echo b, proxy on", [](Rig& r) {
    r.receiver.setProxyState(true, false);
    r.receiver.SetPortEcho(1);
  });
  EXPECT_EQ(all, proxyLines);
}

// ---- Daisy chain ---------------------------------------------------------------------

using testsupport::TimedPort;

class DaisyReceiver : public cfgkit::ConfigReceiver {
 public:
  // Returns a reference, so the tests use it both to open a chain, by writing a port number, and
  // to see whether it was closed, which leaves -1. The first chain is link 0 and the second link
  // 1.
  std::int32_t& chainPort(bool second) { return daisyLink[second ? 1 : 0].portIndex; }
};

struct DaisyRig {
  DaisyRig() { receiver.SetPort(port); }
  // The initializer runs before the constructor body, so the receiver is given a real port.
  // TimedPort also notes when each write was made and whether it was framed.
  std::shared_ptr<TimedPort> port = std::make_shared<TimedPort>();
  DaisyReceiver receiver;
};

// The nine writes of a chain end: a line end, the escape, a line end, the escape again and a last
// line end, all raw, then four tagged commands. The first two of those reset the terminal and the
// last two the chained port.
Lines DaisyLines(const char* escape, const std::string& path, const std::string& echo,
                 const std::string& imode) {
  return {"\n",
          escape,
          "\n",
          escape,
          "\n",
          "%DAISY_OFF1%set,cur/term/echo,/dev/null",
          "%DAISY_OFF2%set,cur/term/imode,cmd",
          "%DAISY_OFF3%set," + path + "/echo," + echo,
          "%DAISY_OFF4%set," + path + "/imode," + imode};
}

TEST_F(PortStepsTest, DaisyChainEndSendsTheEscapeAndPutsBothPortsBack) {
  // The first chain is left with #MOFF# and the second with !QUIT!. Of the modes listed, only echo
  // 1 sends the port's echo to the terminal. The mode also picks the input word, but by a
  // different table from the port set-up: 4 is cryp here and cmd there, 7 is none here and omni
  // there. The two tables must not be merged.
  const struct {
    const char* name;
    int echoMode;
    bool second;
    std::int32_t port;
    Lines lines;
  } rows[] = {
      {"first chain, echo 0", 0, false, 1, DaisyLines("#MOFF#", "dev/ser/b", "/dev/null", "cmd")},
      {"second chain, echo 1", 1, true, 3, DaisyLines("!QUIT!", "dev/ser/d", "/cur/term", "echo")},
      {"echo 2", 2, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "rtcm")},
      {"echo 3", 3, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "rtcm3")},
      {"echo 4 is the encrypted input here", 4, true, 0,
       DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "cryp")},
      {"echo 5", 5, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "cmr")},
      {"echo 6", 6, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "kvl")},
      {"echo 7", 7, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "none")},
      {"echo 8", 8, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "none")},
      {"echo 9", 9, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "echo")},
      {"echo 10", 10, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "nsecho")},
      {"echo 11", 11, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "nscmd")},
      {"echo 12", 12, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "none")},
      {"echo -1", -1, true, 0, DaisyLines("!QUIT!", "dev/ser/a", "/dev/null", "none")},
  };
  for (const auto& row : rows) {
    DaisyRig rig;
    rig.receiver.chainPort(row.second) = row.port;
    // The other chain is opened on port 2 to show that closing one leaves the other alone.
    rig.receiver.chainPort(!row.second) = 2;
    rig.receiver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
    rig.receiver.DisableDaisyChain(row.echoMode, row.second);
    EXPECT_EQ(rig.port->lines(), row.lines) << row.name;
    const auto writes = rig.port->writes();
    ASSERT_EQ(writes.size(), 9u) << row.name;
    // The first five writes have to reach the far device as they are, without tag or check value;
    // only the four commands after them are framed. In this zero-based loop those are writes 5 to
    // 8.
    for (std::size_t i = 0; i < writes.size(); ++i)
      EXPECT_EQ(writes[i].framed, i >= 5) << row.name << ", write " << i + 1;
    EXPECT_EQ(rig.receiver.chainPort(row.second), -1) << row.name;
    EXPECT_EQ(rig.receiver.chainPort(!row.second), 2) << row.name << ": the other chain stays open";
    EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kFullMode) << row.name;
    // The first call left -1 in the link, so a repeated call finds the chain closed and the count
    // stays at nine.
    rig.receiver.DisableDaisyChain(row.echoMode, row.second);
    EXPECT_EQ(rig.port->writes().size(), 9u) << row.name << ": a closed chain sends nothing";
  }
}

TEST_F(PortStepsTest, ClosedChainSendsNothing) {
  DaisyRig rig;  // the first chain is closed from the start
  // The mode is set so that an unwanted return to full mode would show: a call for a closed chain
  // must leave the router as it found it.
  rig.receiver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
  rig.receiver.DisableDaisyChain(1, false);
  EXPECT_TRUE(rig.port->writes().empty());
  EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kDaisyChainMode);
}

TEST_F(PortStepsTest, RefusedEscapeKeepsTheChainOpenForTheNextTry) {
  const Lines all = DaisyLines("#MOFF#", "dev/ser/c", "/dev/null", "cmd");
  // Writes 1 to 5 are the line ends and escapes. Until they have all gone out, the receiver may
  // still be passing everything on to the far device, so a refusal among them must not mark the
  // chain as closed.
  for (int k = 1; k <= 5; ++k) {
    DaisyRig rig;
    rig.receiver.chainPort(false) = 2;
    rig.receiver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
    rig.port->refuseWrite(k, IPort::PortError);
    rig.receiver.DisableDaisyChain(0, false);
    // The refused write is counted and nothing is tried after it.
    EXPECT_EQ(rig.port->writes().size(), static_cast<std::size_t>(k)) << "write " << k << " refused";
    EXPECT_EQ(rig.receiver.chainPort(false), 2) << "write " << k << " refused";
    EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kDaisyChainMode) << "write " << k << " refused";
    // The refusal applied to one write only, so the second call can succeed. It starts again from
    // the first line end and doesn't resume at the point of failure.
    rig.receiver.DisableDaisyChain(0, false);
    const Lines lines = rig.port->lines();
    // The first try leaves k - 1 lines and the second all nine. With k = 3 that is 2 + 9 = 11, and
    // the last nine must be the complete script.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k - 1) + all.size()) << "write " << k << " refused";
    EXPECT_EQ(Lines(lines.end() - static_cast<long>(all.size()), lines.end()), all)
        << "write " << k << " refused";
    EXPECT_EQ(rig.receiver.chainPort(false), -1) << "write " << k << " refused, then tried again";
  }
}

TEST_F(PortStepsTest, RefusedPortLinesDoNotStopTheChainEnd) {
  const Lines all = DaisyLines("!QUIT!", "dev/ser/b", "/cur/term", "echo");
  // Writes 6 to 9 are the four port commands. By then the escape is out, so a refusal costs that
  // one line: the others are still sent, the link is closed and the router returns to full mode.
  for (int k = 6; k <= 9; ++k) {
    DaisyRig rig;
    rig.receiver.chainPort(true) = 1;
    rig.receiver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
    rig.port->refuseWrite(k, IPort::PortError);
    rig.receiver.DisableDaisyChain(1, true);
    EXPECT_EQ(rig.port->writes().size(), all.size()) << "write " << k << " refused";
    Lines expected = all;
    // Write numbers start at 1 and positions at 0. For k = 7 the entry removed is position 6, the
    // "%DAISY_OFF2%" line.
    expected.erase(expected.begin() + (k - 1));
    EXPECT_EQ(rig.port->lines(), expected) << "write " << k << " refused";
    EXPECT_EQ(rig.receiver.chainPort(true), -1) << "write " << k << " refused";
    EXPECT_EQ(rig.receiver.GetRouterMode(), CCommCmdRouter::kFullMode) << "write " << k << " refused";
  }
}

TEST_F(PortStepsTest, ChainEndPausesBeforeTheSecondEscapeEachPortLineAndTheEnd) {
  DaisyRig rig;
  // At this rate a line takes no time on the wire: each is followed by the
  // driver's 20 ms, and the rest is the script's own pauses.
  rig.port->reportBaudRate(INT_MAX);
  rig.receiver.chainPort(true) = 0;
  rig.receiver.DisableDaisyChain(0, true);
  // Read straight after the call returns, so it includes the pause at the end of the script, which
  // no write time would show.
  const std::int64_t end = platform::Clock().nowNs() / platform::kNsPerMs;
  const std::vector<std::int64_t> times = rig.port->times();
  // Asserted because the first and last times are read below.
  ASSERT_EQ(times.size(), 9u);
  std::vector<std::int64_t> since;
  // Times are taken from the first write, so the result doesn't depend on where the clock stood at
  // the start.
  for (const std::int64_t t : times) since.push_back(t - times.front());
  // Taking off the 20 ms that follow each write leaves the script's own pauses. From 40 to 160 is
  // 120, so 100 ms pass before the second escape. From 180 to 220, and between the later lines, it
  // is 40, so 20 ms pass before each port line. The other steps have no pause of their own.
  EXPECT_EQ(since, (std::vector<std::int64_t>{0, 20, 40, 160, 180, 220, 260, 300, 340}));
  EXPECT_EQ(end - times.back(), 220) << "200 ms after the last line's own 20 ms";
}

}  // namespace
