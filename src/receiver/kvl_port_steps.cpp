// Receiver ports, echo wrapping, the daisy chain and proxy mode through a port.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "device/gnss_session_link.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

// The proxy port waits for the replies under these tags.
constexpr const char* kProxySetupTag = "OXA_PROXY_SETUP";
constexpr const char* kProxyEwrapTag = "SET_PROXY_EWRAP";
constexpr const char* kProxyEchoTag = "SET_PROXY_ECHO";
constexpr const char* kProxyEchoPortTag = "SET_PROXY_ECHO_PORT";

// Given to ReceiverPortPath to get the terminal's path. The -1 in a daisy link's portIndex means
// something else: no chain is open.
constexpr std::int32_t kTerminalPortId = -1;
constexpr std::int32_t kEchoChannelMode = 1;
constexpr std::int32_t kProxyPortChannel = 2;
// One past the last row of kEnableFormats. A seventh format would collide with this code, so the
// two must be changed together.
constexpr std::int32_t kLeaveMessagesFormat = 7;

// Waited between the two escapes to the device behind the daisy port; the next two constants space
// the lines to the receiver itself and the end of the sequence.
constexpr std::uint32_t kEscapePauseMs = 100;
constexpr std::uint32_t kDaisyLinePauseMs = 20;
constexpr std::uint32_t kDaisyEndPauseMs = 200;

// The bound comes from the table's own size, so adding a row needs no change here. An index
// outside the table gives the caller's fallback: with kParities, 1 gives "even" and 3 gives the
// fallback.
template <std::size_t N>
const char* NameAt(const char* const (&names)[N], std::int32_t index, const char* other) {
  if (index < 0 || index >= static_cast<std::int32_t>(N)) return other;
  return names[index];
}

// Input modes of the port set-up; 4 is not offered there and stays "cmd".
constexpr const char* kSetupInputModes[] = {"cmd", "echo", "rtcm", "rtcm3", "cmd",
                                            "cmr", "kvl",  "omni", "none",  "echo"};
// Row 0 is also the fallback in SetPortSettings, so an unknown target sends the echo to /dev/null.
// Reordering the rows would change that as well as the meaning of the stored indexes.
constexpr const char* kEchoTargets[] = {"/dev/null",     "/dev/ser/a", "/dev/ser/b",
                                        "/dev/ser/c",    "/dev/ser/d", "/dev/modem/a",
                                        "/dev/cur/term", "/dev/prl/a", "/dev/cur/log"};
constexpr const char* kParities[] = {"none", "even", "odd"};

// By message format 1 to 6: tag prefix, port path, then the period twice.
constexpr const char* kEnableFormats[] = {
    "%%%sE%%em,/%s,rtcm{/1:%.2lf,/31:%.2lf,/3:10}",
    "%%%sF%%em,/%s,rtcm{/9:%.2lf,/34:%.2lf,/3:10}",
    "%%%sA%%em,/%s,rtcm{/18:%.2lf,/19:%.2lf,/22:10,/3:10}",
    "%%%sB%%em,/%s,rtcm{/20:%.2lf,/21:%.2lf,/22:10,/3:10}",
    "%%%sC%%em,/%s,cmr{/10:%.2lf,/0:%.2lf,/1:10}",
    "%%%sD%%em,/%s,cmr{/10:%.2lf,/0:%.2lf,/9:1}",
};

// Each with the port letter and the port path.
constexpr const char* kPortQueries[] = {
    "%%GET_PORT_BAUD_%c%%print,%s/rate",        "%%GET_PORT_BITS_%c%%print,%s/bits",
    "%%GET_PORT_STOP_%c%%print,%s/stops",       "%%GET_PORT_PARITY_%c%%print,%s/parity",
    "%%GET_PORT_IMODE_%c%%print,%s/imode",      "%%GET_PORT_HANDSHAKE_%c%%print,%s/rtscts",
    "%%GET_PORT_ECHO_%c%%print,%s/echo",        "%%GET_PORT_MESSAGES_%c%%print,out/%s:on",
    "%%GET_PORT_KVLBI_%c%%print,out/%s/kvl/BI", "%%GET_PORT_KVLE2_%c%%print,out/%s/kvl/E2",
};

constexpr const char* kSerialRateQueries[] = {
    "%SERIALA%print,dev/ser/a/rate",
    "%SERIALB%print,dev/ser/b/rate",
    "%SERIALC%print,dev/ser/c/rate",
    "%SERIALD%print,dev/ser/d/rate",
};

constexpr const char* kRadioPortQueries[] = {
    "%RADIOB%print,rtcm/base/port",
    "%RADIOR%print,rtcm/rover/port",
    "%RADIOM%print,rcv/ver/modem",
};

// The first and last lines bracket the answers.
constexpr const char* kModemIdQueries[] = {
    "%MODEM_ID_STARTED%",         "%MODEM_ID_A%print,com/a/id", "%MODEM_ID_B%print,com/b/id",
    "%MODEM_ID_C%print,com/c/id", "%MODEM_ID_D%print,com/d/id", "%MODEM_ID_FINISHED%",
};

const char* OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// Formats 1 to 6 pick a row; any other code gives an empty string, and a null prefix counts as an
// empty one. The letter in the row completes the tag: format 5 with the prefix "X" and a period of
// 1 starts with "%XC%em," and ends in "cmr{/10:1.00,/0:1.00,/1:10}".
CVrnStringA BuildPortMessageEnableLine(std::int32_t format, double periodSeconds, const char* tagPrefix,
                                       const CVrnStringA& portPath) {
  if (format < 1 || format > static_cast<std::int32_t>(std::size(kEnableFormats))) return {};
  // The format is chosen at run time, so each row must take exactly two strings and then two
  // doubles, in this order. The period fills the first two messages of a row; the others have
  // fixed values.
  return platform::Format(kEnableFormats[format - 1], tagPrefix != nullptr ? tagPrefix : "", portPath.c_str(),
                          periodSeconds, periodSeconds);
}

// ---- Queries ---------------------------------------------------------------------

bool CKVLReceiver::DisableCurrentPortOutput() { return SendScriptLine("%PORT UNLOG%dm"); }

bool CKVLReceiver::QueryCurrentPort() { return SendScriptLine("%PORT_CUR%print,/cur/term"); }

bool CKVLReceiver::QuerySerialPortSettings(char portLetter) {
  // The letter comes with the command and goes into the line twice.
  if (!kvl_command::IsSafeCommandText(std::string_view(&portLetter, 1))) {
    vrnutils::TraceA("CKVLReceiver::QuerySerialPortSettings(): port letter refused");
    return false;
  }
  // The letter b gives "%RCVPORTb%print,dev/ser/b", so the tag of the reply names the port as
  // well.
  return SendScriptText(platform::Format("%%RCVPORT%c%%print,dev/ser/%c", portLetter, portLetter));
}

// The radio ports are asked for only after all four rate queries went out, and the result covers
// both groups.
bool CKVLReceiver::QuerySerialRates() {
  for (const char* line : kSerialRateQueries)
    if (!SendScriptLine(line)) return false;
  return QueryRadioPorts();
}

// Also the tail of QuerySerialRates, so a line added to the table goes out on that path too.
bool CKVLReceiver::QueryRadioPorts() {
  for (const char* line : kRadioPortQueries)
    if (!SendScriptLine(line)) return false;
  return true;
}

// Table order matters because the first and last rows mark the start and end of the answers. A
// refused line in between means the finishing tag is not sent.
bool CKVLReceiver::QueryModemIds() {
  for (const char* line : kModemIdQueries)
    if (!SendScriptLine(line)) return false;
  return true;
}

// The letter goes into the tag, to tell the replies of different ports apart, and the path into
// the command. Each row of kPortQueries must take them in that order, a char and then a string.
bool CKVLReceiver::QueryPortSettings(int portId) {
  const char letter = ReceiverPortIndexToLetter(portId);
  const std::string path = ReceiverPortPath(portId).str();
  for (const char* format : kPortQueries)
    if (!SendScriptText(platform::Format(format, letter, path.c_str()))) return false;
  return true;
}

bool CKVLReceiver::QueryTerminalKvlInput() {
  return SendScriptLine("%OXA_AVAILABILITY%print,cur/term/kvl/0");
}

// ---- Port set-up and messages ----------------------------------------------------

void CKVLReceiver::SetPortSettings(const ReceiverPortSetup& setup) {
  const char c = ReceiverPortIndexToLetter(setup.portId);
  const std::string path = ReceiverPortPath(setup.portId).str();
  const char* p = path.c_str();
  // All lines are built before the first is sent, and values outside the known ones are replaced
  // here: stop bits other than 2 become 1, a handshake other than 1 is off, and unknown parity,
  // input mode and echo target become "none", "cmd" and "/dev/null". The cast to unsigned turns a
  // negative baud index into a very large one.
  const std::string lines[] = {
      platform::Format("%%SET_PORT_START_%c%%", c),
      platform::Format(
          "%%SET_PORT_BAUD_%c%%set,%s/rate,%d", c, p,
          static_cast<int>(comm_convert::BaudIndexToRate(static_cast<unsigned>(setup.baudIndex)))),
      platform::Format("%%SET_PORT_BITS_%c%%set,%s/bits,%d", c, p, static_cast<int>(setup.dataBits)),
      platform::Format("%%SET_PORT_STOP_%c%%set,%s/stops,%d", c, p, setup.stopBits == 2 ? 2 : 1),
      platform::Format("%%SET_PORT_PARITY_%c%%set,%s/parity,%s", c, p,
                       NameAt(kParities, setup.parity, "none")),
      platform::Format("%%SET_PORT_IMODE_%c%%set,%s/imode,%s", c, p,
                       NameAt(kSetupInputModes, setup.inputMode, "cmd")),
      platform::Format("%%SET_PORT_HANDSHAKE_%c%%set,%s/rtscts,%s", c, p, OnOff(setup.handshake == 1)),
      platform::Format("%%SET_PORT_ECHO_%c%%set,%s/echo,%s", c, p,
                       NameAt(kEchoTargets, setup.echoTarget, kEchoTargets[0])),
      platform::Format("%%SET_PORT_END_%c%%", c),
  };
  // The start tag goes first and the end tag last. A refused line ends the loop, so the end tag is
  // sent only when everything before it went through.
  for (const std::string& line : lines)
    if (!SendScriptText(line)) return;
}

// Besides stopping the port's messages this can start a new set: code 0 only stops them, 1 to 6
// stop them and then enable that format, and a negative code or one from 7 up sends nothing.
void CKVLReceiver::DisablePortMessages(const ReceiverPortSetup& setup) {
  // 7 leaves the port's messages as they are; no caller gives a code past it.
  if (setup.messageFormat < 0 || setup.messageFormat >= kLeaveMessagesFormat) return;
  const std::string path = ReceiverPortPath(setup.portId).str();
  // The whole port is cleared first, since messages of an earlier format would otherwise go on
  // beside the new ones.
  if (!SendScriptText(platform::Format("%%SET_PORT_MESSAGES_DM_%c%%dm,/%s",
                                       ReceiverPortIndexToLetter(setup.portId), path.c_str())))
    return;
  // Code 0 has no row in the format table, so going on would send an empty line.
  if (setup.messageFormat == 0) return;
  // The row's letter finishes the tag: format 3 goes out as SET_PORT_MESSAGES_A.
  SendScriptText(BuildPortMessageEnableLine(setup.messageFormat, setup.period, "SET_PORT_MESSAGES_", path));
}

// ---- Echo wrapping and proxy mode ------------------------------------------------

void CKVLReceiver::SetEchoWrap(int portId) {
  // Wrapping is switched on before the echo is pointed at the session's port, so a refused first
  // line leaves the echo target as it was.
  const std::string path = ReceiverPortPath(portId).str();
  if (!SendScriptText(platform::Format("%%SET_EWRAP_PORT%%set,%s/ewrap,%s", path.c_str(), OnOff(true))))
    return;
  const std::string session = ReceiverPortPath(GnssHelper::GetReceiverPortId(0)).str();
  // The path is written without a leading slash where it names a parameter, but needs one as the
  // target of the echo.
  SendScriptText(platform::Format("%%SET_EWRAP_ECHO%%set,%s/echo,/%s", path.c_str(), session.c_str()));
}

// Changes the wrapping alone and leaves the echo target untouched, so it can also undo the first
// step of SetEchoWrap.
bool CKVLReceiver::SetPortWrapping(int portId, bool on) {
  return SendScriptText(
      platform::Format("%%WRAPPING%%set,%s/ewrap,%s", ReceiverPortPath(portId).c_str(), OnOff(on)));
}

// Does what SetEchoWrap does and more: it prepares proxy mode first, sets a channel on the
// terminal and puts the port into echo input mode.
void CKVLReceiver::SetPortEcho(int portId) {
  PrepareProxyMode();
  // The finished text becomes the value of the first line below, on channel 2 of the terminal.
  const CVrnStringA channel =
      FormatProxyChannel({kEchoChannelMode, ReceiverPortIdToLetter(portId), 1, portId});
  const std::string terminal = ReceiverPortPath(kTerminalPortId).str();
  const std::string path = ReceiverPortPath(portId).str();
  const std::string session = ReceiverPortPath(GnssHelper::GetReceiverPortId(0)).str();
  // The terminal's channel comes before any change to the port, so a refused first line leaves the
  // port's wrapping, input mode and echo alone.
  const std::string lines[] = {
      platform::Format("%%%s%%set,%s/kvl/%d,%s", kProxySetupTag, terminal.c_str(), kProxyPortChannel,
                       channel.c_str()),
      platform::Format("%%%s%%set,%s/ewrap,%s", kProxyEwrapTag, path.c_str(), OnOff(true)),
      platform::Format("%%%s%%set,%s/imode,echo", kProxyEchoTag, path.c_str()),
      platform::Format("%%%s%%set,%s/echo,/%s", kProxyEchoPortTag, path.c_str(), session.c_str()),
  };
  for (const std::string& line : lines)
    if (!SendScriptText(line)) return;
}

// ---- Daisy chain -----------------------------------------------------------------

void CKVLReceiver::DisableDaisyChain(int echoMode, bool secondChain) {
  // Held by reference, because the port index is reset through it at the end. Entry 0 is the first
  // chain and 1 the second; an index of -1 means there is nothing to close, so a repeated call
  // returns at once.
  DaisyPortSettings& link = daisyLink[secondChain ? 1 : 0];
  if (link.portIndex == -1) return;
  const char* escape = secondChain ? "!QUIT!" : "#MOFF#";
  const std::string path = ReceiverPortPath(link.portIndex).str();
  // Passes false as the third argument, where SendAll of the positioning scripts passes true. The
  // escape words are for the device behind the port, not commands for this receiver.
  const auto unframed = [this](const char* line) { return SendMessageToReceiver(line, -1, false, true); };
  // The device behind the port takes the escape on a line of its own, twice;
  // a refused one leaves the chain open for the next try.
  if (!unframed("\n") || !unframed(escape) || !unframed("\n")) return;
  platform::Sleep(kEscapePauseMs);
  if (!unframed(escape) || !unframed("\n")) return;
  // The first two lines put the terminal back to command input without echo. The last two restore
  // the chained port by the echo mode: 1 echoes to the terminal, any other value to /dev/null.
  const std::string lines[] = {
      "%DAISY_OFF1%set,cur/term/echo,/dev/null",
      "%DAISY_OFF2%set,cur/term/imode,cmd",
      platform::Format("%%DAISY_OFF3%%set,%s/echo,%s", path.c_str(),
                       echoMode == 1 ? "/cur/term" : "/dev/null"),
      platform::Format("%%DAISY_OFF4%%set,%s/imode,%s", path.c_str(), kvl_command::InputModeName(echoMode)),
  };
  // Best effort: the receiver's own ports are put back whatever it answers.
  for (const std::string& line : lines) {
    // The pause stands before the send, so the first line too is kept apart from the last escape.
    platform::Sleep(kDaisyLinePauseMs);
    SendScriptText(line);
  }
  // With the 100 ms between the escapes and four times 20 ms, a complete run sleeps 380 ms in the
  // caller.
  platform::Sleep(kDaisyEndPauseMs);
  SetRouterMode(CCommCmdRouter::kFullMode);
  // Marked closed last, even when a restoring line was refused. The early returns above skip this,
  // which is what lets the next call start over with the escapes.
  link.portIndex = -1;
}
