// Receiver information, power and reset; PPS output and event input. None
// of these waits for a reply: the listeners take the answers by their tags.
#include <cstdint>
#include <span>
#include <string>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

using ScriptLines = std::span<const char* const>;

// ---- Information groups ---------------------------------------------------------

constexpr const char* kModelLines[] = {
    "%ABOUT_MODEL%print,rcv/model",
    "%ABOUT_MODEL_NORVOPRO%print,pwr/swd/2&def",
};
constexpr const char* kIdentifierLines[] = {"%ABOUT_RCVID%print,rcv/id"};
constexpr const char* kVersionLines[] = {
    "%ABOUT_SERNUM%print,rcv/sn",    "%ABOUT_HW%print,rcv/ver/hw",
    "%ABOUT_RV%print,rcv/ver/board", "%ABOUT_BTAK_ADDR%print,bt/device/addr",
    "%ABOUT_FW%print,rcv/ver/main",
};
constexpr const char* kMemoryLines[] = {
    "%ABOUT_MEM%print,rcv/mem",
    "%ABOUT_MSIZE%print,dev/blk/a/size",
    "%ABOUT_FREE%print,dev/blk/a/free",
    "%ABOUT_FREQ%print,cpu/frq",
    "%ABOUT_TEMP%print,dev/thermo/out",
    "%ABOUT_RBOOT%print,rcv/uptime",
    "%ABOUT_POWER%print,pwr/board",
    "%ABOUT_POWER2%print,pwr/ext",
    "%ABOUT_CELL_IMEI%print,rcv/ver/cell/imei",
    "%ABOUT_ALL%",
};
// The PIN queries carry no secret; their replies do, and the traffic
// recorder masks them by their tags.
constexpr const char* kBluetoothLines[] = {
    "%ABOUT_APP_BT_NAME%print,/app/bt/device/name", "%ABOUT_APP_BT_PIN%print,/app/bt/device/pincode",
    "%ABOUT_APP_BT_ADDR%print,/app/bt/device/addr", "%ABOUT_BT_NAME%print,bt/device/name",
    "%ABOUT_BT_PIN%print,bt/device/pincode",        "%ABOUT_BT_ADDR%print,bt/device/addr",
    "%ABOUT_EXT_BT_NAME%print,/ext/bt/name",        "%ABOUT_EXT_BT_PIN%print,/ext/bt/pincode",
    "%ABOUT_EXT_BT_ADDR%print,/ext/bt/bdaddr",
};
constexpr const char* kWlanLines[] = {
    "%ABOUT_EXT_WLAN_ADDR%print,wlan/ap/ip",
    "%ABOUT_EXT_WLAN_MASK%print,wlan/ap/mask",
    "%ABOUT_EXT_WLAN_PWD%print,wlan/ap/passwd",
    "%ABOUT_EXT_WLAN_NAME%print,wlan/ap/name",
    "%ABOUT_EXT_WLAN_HIDE_SSID%print,wlan/ap/hidessid",
    "%ABOUT_EXT_WLAN_TCPPWD%print,net/passwd",
    "%ABOUT_EXT_WLAN_NET_ADDR%print,wlan/client/ip",
    "%ABOUT_EXT_WLAN_NETWORK%print,wlan/client/network",
    "%ABOUT_EXT_WLAN_NET_PWD%print,wlan/client/passwd",
    "%ABOUT_EXT_NET_MAC%print,net/mac/addr",
    "%ABOUT_EXT_WLAN_MODE%print,wlan/mode",
};
constexpr const char* kSettingsDumpLines[] = {
    "%ABOUT_RESET_SETTINGS_PARAMS%",
    "%ABOUT_PAR_ALL%print,/par/:on",
    "%ABOUT_HD%print,/par/pos/hd:on",
    "%ABOUT_MEM_CARD_BLOCKS%print,/dev/blk/a&blocks:on",
    "%ABOUT_MEM_CARD_BLOCKS_SIZE%print,/dev/blk/a&block_size:on",
    "%ABOUT_MSG%print,/msg/:on",
    "%ABOUT_APP%print,/app:on",
    "%ABOUT_FINISH_SETTINGS_PARAMS%",
};
constexpr const char* kBlockSizeLines[] = {"%ABOUT_DTP_MAXBLOCK_SIZE%print,/par/dtp/maxbs"};

// A group goes out when one of its bits is set, or, for the memory group,
// when the whole byte equals its bits.
struct AboutGroup {
  unsigned bits;
  bool wholeByte;
  ScriptLines lines;
  bool SelectedBy(unsigned char groups) const { return wholeByte ? groups == bits : (groups & bits) != 0; }
};

constexpr AboutGroup kAboutGroups[] = {
    {1, false, kModelLines},         {2, false, kIdentifierLines}, {4, false, kVersionLines},
    {7, true, kMemoryLines},         {8, false, kBluetoothLines},  {16, false, kWlanLines},
    {32, false, kSettingsDumpLines}, {64, false, kBlockSizeLines},
};

constexpr const char* kPowerStatusLines[] = {
    "%V_EXT%print,pwr/ext",
    "%V_BATTA%print,pwr/bat/a",
    "%V_BATTB%print,pwr/bat/b",
    "%V_BATTEXT%print,pwr/extbat",
    "%V_BATTCURRLEVEL%print,pwr/charge/level",
    "%V_BATTALEVEL%print,pwr/pb/bat/a/cap",
    "%V_BATTBLEVEL%print,pwr/pb/bat/b/cap",
    "%V_SOURCE%print,pwr/curmode",
};

// What the next queued command must wait after a reset line went out.
constexpr std::uint32_t kResetSettleMs = 3000;

// ---- Timing ports ---------------------------------------------------------------

constexpr const char* kPpsQueryLines[2][7] = {
    {"%GET_PPS_OUT_A%print,dev/pps/a/out", "%GET_PPS_EDGE_A%print,dev/pps/a/edge",
     "%GET_PPS_PERIOD_A%print,dev/pps/a/per/ms", "%GET_PPS_OFFSET_MS_A%print,dev/pps/a/offs/ms",
     "%GET_PPS_OFFSET_NS_A%print,dev/pps/a/offs/ns", "%GET_PPS_REFTIME_A%print,dev/pps/a/time",
     "%GET_PPS_MARKED_A%print,dev/pps/a/mper"},
    {"%GET_PPS_OUT_B%print,dev/pps/b/out", "%GET_PPS_EDGE_B%print,dev/pps/b/edge",
     "%GET_PPS_PERIOD_B%print,dev/pps/b/per/ms", "%GET_PPS_OFFSET_MS_B%print,dev/pps/b/offs/ms",
     "%GET_PPS_OFFSET_NS_B%print,dev/pps/b/offs/ns", "%GET_PPS_REFTIME_B%print,dev/pps/b/time",
     "%GET_PPS_MARKED_B%print,dev/pps/b/mper"},
};
constexpr const char* kEventQueryLines[2][3] = {
    {"%GET_EVENT_IN_A%print,dev/event/a/in", "%GET_EVENT_EDGE_A%print,dev/event/a/edge",
     "%GET_EVENT_REFTIME_A%print,dev/event/a/time"},
    {"%GET_EVENT_IN_B%print,dev/event/b/in", "%GET_EVENT_EDGE_B%print,dev/event/b/edge",
     "%GET_EVENT_REFTIME_B%print,dev/event/b/time"},
};

// By the codes of the set-up records.
constexpr const char* kSwitchNames[] = {"on", "off"};
constexpr const char* kEdgeNames[] = {"rise", "fall"};
constexpr const char* kReferenceTimeNames[] = {"gps", "glo", "utcusno", "utcsu"};
constexpr char kTimingPortLetters[] = {'a', 'b'};

// The name of a code; null for a code the table does not have.
template <class T, std::size_t N>
const T* CodeEntry(const T (&table)[N], std::int32_t code) {
  if (code < 0 || code >= static_cast<std::int32_t>(N)) return nullptr;
  return &table[code];
}

// The words of a set-up record; false (with a trace line naming the field)
// when one of its codes is not in the tables, as nothing is then sent.
struct TimingWords {
  char port = 'a';
  const char* state = nullptr;
  const char* edge = nullptr;
  const char* referenceTime = nullptr;
};
bool ReadTimingWords(const char* what, std::int32_t port, std::int32_t state, std::int32_t edge,
                     std::int32_t referenceTime, TimingWords& out) {
  const char* const* s = CodeEntry(kSwitchNames, state);
  const char* const* e = CodeEntry(kEdgeNames, edge);
  const char* const* r = CodeEntry(kReferenceTimeNames, referenceTime);
  const char* p = CodeEntry(kTimingPortLetters, port);
  const char* bad = p == nullptr   ? "port"
                    : s == nullptr ? "switch"
                    : e == nullptr ? "edge"
                    : r == nullptr ? "reference time"
                                   : nullptr;
  if (bad != nullptr) {
    vrnutils::TraceA("%s set-up refused: %s code out of range", what, bad);
    return false;
  }
  out = {*p, *s, *e, *r};
  return true;
}

}  // namespace

// ---- Information and power -------------------------------------------------------

void CKVLReceiver::QueryAboutInfo(unsigned char groups) {
  for (const AboutGroup& group : kAboutGroups) {
    if (!group.SelectedBy(groups)) continue;
    for (const char* line : group.lines)
      if (!SendScriptLine(line)) return;
  }
}

bool CKVLReceiver::QueryAllParameters() {
  return SendScriptLine("%AR_ALL%print,:on") && SendScriptLine("%AR_DONE%");
}

bool CKVLReceiver::QueryPowerStatus() {
  for (const char* line : kPowerStatusLines)
    if (!SendScriptLine(line)) return false;
  return true;
}

bool CKVLReceiver::QueryExternalPower() { return SendScriptLine("%V%print,pwr/ext"); }

bool CKVLReceiver::QueryAntennaDc() { return SendScriptLine("%AV%print,ant/dc"); }

bool CKVLReceiver::QueryModemPowerMode() { return SendScriptLine("%MODEM_POWER%print,pwr/pb/r2/mode\n"); }

// ---- Reset and power ---------------------------------------------------------------

void CKVLReceiver::ResetReceiver(bool wait) {
  if (SendScriptLine("%RESET%set,reset,yes") && wait) platform::Sleep(kResetSettleMs);
}

bool CKVLReceiver::PowerOff() { return SendScriptLine("%POWER_OFF%set,power,off"); }

bool CKVLReceiver::EnterSleepMode() { return SendScriptLine("%SLEEP_MODE%set,sleep,on"); }

bool CKVLReceiver::InitParameters() { return SendScriptLine("%INITPARAM%init,"); }

// Both commands in one framed block: the reset runs right after the init.
void CKVLReceiver::ResetParametersAndReboot() {
  if (SendScriptLine("%RESET_PARAMETERS%init,/setup/\r\n%RESET%set,reset,yes"))
    platform::Sleep(kResetSettleMs);
}

void CKVLReceiver::InitNvmAndReset() {
  if (SendScriptLine("%ININVM%init,/dev/nvm/a\r\n%RESET%set,reset,yes")) platform::Sleep(kResetSettleMs);
}

// The application's own text is one command: a line end or NUL in it would
// start a second one (a NUL would also cut the text short). The framing
// refuses a text too long for the line buffer.
bool CKVLReceiver::SendRawCommand(const CVrnStringA& commandText) {
  if (!kvl_command::IsSafeCommandText(commandText.str())) {
    vrnutils::TraceA("CKVLReceiver::SendRawCommand(): command text refused");
    return false;
  }
  return SendScriptText(commandText);
}

// ---- PPS output and event input ---------------------------------------------------

void CKVLReceiver::SetPpsSettings(const PpsOutputSettings& settings) {
  TimingWords w;
  if (!ReadTimingWords("PPS", settings.port, settings.output, settings.edge, settings.referenceTime, w))
    return;
  const char c = w.port;
  const std::string lines[] = {
      platform::Format("%%PPS_OUT%%set,dev/pps/%c/out,%s", c, w.state),
      platform::Format("%%PPS_PERIOD%%set,dev/pps/%c/per/ms,%d", c, static_cast<int>(settings.periodMs)),
      platform::Format("%%PPS_OFFSET_MS%%set,dev/pps/%c/offs/ms,%d", c, static_cast<int>(settings.offsetMs)),
      platform::Format("%%PPS_OFFSET_NS%%set,dev/pps/%c/offs/ns,%d", c, static_cast<int>(settings.offsetNs)),
      platform::Format("%%PPS_EDGE%%set,dev/pps/%c/edge,%s", c, w.edge),
      platform::Format("%%PPS_MARKED%%set,dev/pps/%c/mper,%d", c, static_cast<int>(settings.markedPeriod)),
      platform::Format("%%PPS_REFTIME%%set,dev/pps/%c/time,%s", c, w.referenceTime),
  };
  if (!SendScriptLine("PPS_SET_START")) return;
  for (const std::string& line : lines)
    if (!SendScriptText(line)) return;
  SendScriptLine("PPS_SET_END");
}

void CKVLReceiver::QueryPpsSettings(int port) {
  if (!SendScriptLine("%GET_PPS_START%")) return;
  if (port != 0 && port != 1) return;
  for (const char* line : kPpsQueryLines[port])
    if (!SendScriptLine(line)) return;
}

void CKVLReceiver::SetEventSettings(const EventInputSettings& settings) {
  TimingWords w;
  if (!ReadTimingWords("Event", settings.port, settings.input, settings.edge, settings.referenceTime, w))
    return;
  const char c = w.port;
  const std::string lines[] = {
      platform::Format("%%EVENT_IN%%set,dev/event/%c/in,%s", c, w.state),
      platform::Format("%%EVENT_EDGE%%set,dev/event/%c/edge,%s", c, w.edge),
      platform::Format("%%EVENT_REFTIME%%set,dev/event/%c/time,%s", c, w.referenceTime),
  };
  if (!SendScriptLine("EVENT_SET_START")) return;
  for (const std::string& line : lines)
    if (!SendScriptText(line)) return;
  SendScriptLine("EVENT_SET_END");
}

void CKVLReceiver::QueryEventSettings(int port) {
  if (port != 0 && port != 1) return;
  for (const char* line : kEventQueryLines[port])
    if (!SendScriptLine(line)) return;
}
