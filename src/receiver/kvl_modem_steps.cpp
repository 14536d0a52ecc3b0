// The receiver modem, SIM and Bluetooth PIN; cellular modem, NTRIP server and power.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

// A query name ends up inside a tag, which a "%" would close early.
constexpr std::string_view kTagForbidden("\r\n\0%", 4);

// The one model whose Bluetooth settings are addressed under /app; BluetoothTree gives "par" for
// the others.
constexpr std::int32_t kAppTreeModel = 1029;
// Handed to ReceiverPortPath in SetupNtripServer to name the port that feeds the server.
constexpr std::int32_t kNtripPortId = 100004;
// Time without power between the off and on lines: 5 seconds when ResetModemConnection switches
// the slots together, 1 second when PowerCycleSlot switches a single one.
constexpr std::uint32_t kSlotsOffMs = 5000;
constexpr std::uint32_t kSlotOffMs = 1000;

// The refusal names the field, never the value: it may be a secret.
bool IsAllowed(std::string_view text, std::string_view forbidden, const char* operation, const char* field) {
  if (text.find_first_of(forbidden) == std::string_view::npos) return true;
  vrnutils::TraceA("CKVLReceiver::%s(): %s refused: it holds a line end, NUL or separator", operation, field);
  return false;
}

bool IsUnquotedValue(const CVrnStringA& value, const char* operation, const char* field) {
  return kvl_command::IsUnquotedValue(value.str(), operation, field);
}

// The forbidden set is built with an explicit length of 4. Without it the view would end at the
// NUL, and neither the NUL nor the "%" behind it would be refused.
bool IsQueryName(const CVrnStringA& name, const char* operation) {
  return IsAllowed(name.str(), kTagForbidden, operation, "query name");
}

// The letters of the serial ports, as the command's integer gives them.
bool IsSerialPortLetter(char letter, const char* operation) {
  // Lower case only: "c" passes, while "C" and "e" are refused. The letter goes straight into the
  // device path.
  if (letter >= 'a' && letter <= 'd') return true;
  vrnutils::TraceA("CKVLReceiver::%s(): port letter refused", operation);
  return false;
}

const char* BluetoothTree(std::int32_t modelCode) { return modelCode == kAppTreeModel ? "app" : "par"; }

}  // namespace

// ---- Modem --------------------------------------------------------------------------

bool CKVLReceiver::ModemDialUp(const CVrnStringA& number, char portLetter) {
  if (!IsSerialPortLetter(portLetter, "ModemDialUp") ||
      !IsUnquotedValue(number, "ModemDialUp", "dial number"))
    return false;
  return SendScriptText(
      platform::Format("%%GSMDIALUP%%set,dev/phone/%c/dialup,%s", portLetter, number.c_str()));
}

// Uses the same GSMDIALUP tag as ModemDialUp, so the tag alone does not tell the two commands
// apart.
bool CKVLReceiver::ModemHangUp(char portLetter) {
  if (!IsSerialPortLetter(portLetter, "ModemHangUp")) return false;
  return SendScriptText(platform::Format("%%GSMDIALUP%%set,dev/phone/%c/hangup", portLetter));
}

// Without detail one report line is asked for. With detail three lines ask for mode, error and
// state, and their tags carry the port letter: for port c the first is
// %GSMSTATUSMODEc%print,modem/c/mode.
void CKVLReceiver::QueryModemStatus(int portId, bool detail) {
  const char c = ReceiverPortIndexToLetter(portId);
  if (!detail) {
    SendScriptText(platform::Format("%%GSMPROFILE%%print,com/%c/cur/report", c));
    return;
  }
  if (!SendScriptText(platform::Format("%%GSMSTATUSMODE%c%%print,modem/%c/mode", c, c))) return;
  if (!SendScriptText(platform::Format("%%GSMSTATUSERROR%c%%print,modem/%c/err", c, c))) return;
  SendScriptText(platform::Format("%%GSMSTATUSSTATE%c%%print,modem/%c/state", c, c));
}

bool CKVLReceiver::QueryModemState(int portId) {
  return SendScriptText(
      platform::Format("%%GSMSTATE%%print,modem/%c/state", ReceiverPortIndexToLetter(portId)));
}

void CKVLReceiver::QueryModemError(int portId) {
  SendScriptText(platform::Format("%%GSMERROR%%print,modem/%c/err", ReceiverPortIndexToLetter(portId)));
}

void CKVLReceiver::SetModemPin(int portId, const CVrnStringA& pin) {
  if (!IsUnquotedValue(pin, "SetModemPin", "PIN")) return;
  // The text before the PIN is built separately because its length is where the secret starts. For
  // port c the lead has 27 characters, so a PIN of four digits is passed as offset 27 and length
  // 4. A change to the command text moves the offset with it.
  const std::string lead =
      platform::Format("%%GSMSETPIN%%set,modem/%c/pin,", ReceiverPortIndexToLetter(portId));
  SendSecretScriptText(lead + pin.str(), lead.size(), pin.str().size());
}

void CKVLReceiver::SetModemDialNumber(int portId, const CVrnStringA& number) {
  if (!IsUnquotedValue(number, "SetModemDialNumber", "dial number")) return;
  SendScriptText(platform::Format("%%GSMSETNUMBER%%set,modem/%c/dial,%s", ReceiverPortIndexToLetter(portId),
                                  number.c_str()));
}

void CKVLReceiver::SetModemMode(int portId, const CVrnStringA& mode) {
  if (!IsUnquotedValue(mode, "SetModemMode", "mode word")) return;
  SendScriptText(platform::Format("%%GSMSETMODE%%set,modem/%c/mode,%s", ReceiverPortIndexToLetter(portId),
                                  mode.c_str()));
}

// ---- SIM cards ----------------------------------------------------------------------

bool CKVLReceiver::QuerySimStatus() {
  for (const char* line :
       {"%SIM1STATUS%print,ppp/sim1", "%SIM2STATUS%print,ppp/sim2", "%ACTIVESIM%print,ppp/sim"})
    if (!SendScriptLine(line)) return false;
  return true;
}

bool CKVLReceiver::SetActiveSim(int simNumber) {
  return SendScriptText(platform::Format("%%SETACTIVESIM%%set,ppp/sim,%d", simNumber));
}

// ---- Bluetooth ----------------------------------------------------------------------

bool CKVLReceiver::QueryBluetoothPin() {
  return SendScriptText(
      platform::Format("%%BT_PIN%%print,/%s/bt/device/pincode", BluetoothTree(ReceiverModelCode())));
}

// The PIN stands in quotes here, so it gets the check for quoted text, unlike the modem PIN.
void CKVLReceiver::SetBluetoothPin(const CVrnStringA& pin) {
  if (!kvl_command::IsQuotableValue(pin.str(), "SetBluetoothPin", "PIN")) return;
  const std::string lead =
      platform::Format("%%SET_BT_PIN%%set,/%s/bt/device/pincode,\"", BluetoothTree(ReceiverModelCode()));
  // The lead ends with the opening quote and the closing one is added after the PIN, so the marked
  // range covers the PIN without its quotes.
  SendSecretScriptText(lead + pin.str() + "\"", lead.size(), pin.str().size());
}

bool CKVLReceiver::StopBluetoothInquiry() {
  // The search-result messages go off first; without that the search stays on.
  return SendScriptLine("dm,,kvl/{BD,SD}") && SendScriptLine("%BTAK_INQ_STOP%set,bt/inquiry/run,n");
}

bool CKVLReceiver::QueryBluetoothClientAddress() {
  return SendScriptLine("%BT_CLIENT_ADDR%print,bt/client/addr");
}

bool CKVLReceiver::DisconnectBluetoothClient() {
  return SendScriptLine("%DISCONNECT_BT%set,bt/client/enable,off");
}

// ---- Cellular profile and network state ---------------------------------------------

bool CKVLReceiver::QueryModemProfileValue(int portIndex, bool internet, const CVrnStringA& queryName) {
  if (!IsQueryName(queryName, "QueryModemProfileValue")) return false;
  const char* n = queryName.c_str();
  const char c = ReceiverPortIndexToLetter(portIndex);
  if (internet)
    return SendScriptText(platform::Format("%%INTERNETSTATUS_%s_%c%%print,ppp/state", n, c)) &&
           SendScriptText(platform::Format("%%INTERNETSPEED_%s_%c%%print,ppp/speed", n, c));
  // The profile variable names the operator first, then the signal quality.
  return SendScriptText(platform::Format("%%INTERNETPROFILE_%s%%print,com/%c/cur/report", n, c)) &&
         SendScriptText(platform::Format("%%OPNAMEPROFILESETVAR_%s%%set,com/%c/vname,cell.op.name", n, c)) &&
         SendScriptText(platform::Format("%%OPNAMEPROFILEREAD_%s%%print,com/%c/vvalue", n, c)) &&
         SendScriptText(platform::Format("%%%%set,com/%c/vname,cell.sq", c)) &&
         SendScriptText(platform::Format("%%SQPROFILE_%s%%print,com/%c/vvalue", n, c));
}

// Asks for the NTRIP state, the mobile state, the TCP error and the NTRIP error, in that order.
// The name and port letter in the tags keep queries for different names or ports apart.
void CKVLReceiver::QueryNetworkStatus(int portIndex, const CVrnStringA& queryName) {
  if (!IsQueryName(queryName, "QueryNetworkStatus")) return;
  const char* n = queryName.c_str();
  const char c = ReceiverPortIndexToLetter(portIndex);
  if (!SendScriptText(platform::Format("%%NTRIPSTATUS_%s_%c%%print,ntrip/state", n, c))) return;
  if (!SendScriptText(platform::Format("%%MOBILESTATUS_%s_%c%%print,mobile/state", n, c))) return;
  if (!SendScriptText(platform::Format("%%TCP_ERROR_%s_%c%%print,net/tcpc/error", n, c))) return;
  SendScriptText(platform::Format("%%NTRIPERROR_%s_%c%%print,ntrip/error", n, c));
}

// Switches NTRIP off in either case. With keepProfile set it stops there and port c keeps its
// mode; otherwise that is switched off as well.
bool CKVLReceiver::DisableNetworkProfile(bool keepProfile) {
  // Each text ends with a line feed of its own and is framed as a block.
  if (!SendScriptLine("%NTRIPMOBILEOFF%set,ntrip/mode,off\n")) return false;
  if (keepProfile) return true;
  return SendScriptLine("%PROFILEOFF%set,com/c/mode,off\n");
}

// ---- Modem power, slots and the NTRIP server -----------------------------------------

bool CKVLReceiver::ResetModemConnection() {
  // A refused line leaves what went before in force (slots off stay off).
  if (!SendScriptLine("%RESETCONN1%set,modem/c/mode,off")) return false;
  if (!SendScriptLine("%RESETCONN2%set,pwr/slots,off")) return false;
  platform::Sleep(kSlotsOffMs);
  if (!SendScriptLine("%RESETCONN4%set,pwr/slots,on")) return false;
  return SendScriptLine("%RESETCONN5%set,modem/c/mode,gprs");
}

void CKVLReceiver::PowerCycleSlot(int slot) {
  // The tags stand as the listeners know them: the off line carries "_ON".
  if (!SendScriptText(platform::Format("%%SETPOWERONSLOT_ON%%set,pwr/%d,n", slot))) return;
  platform::Sleep(kSlotOffMs);
  SendScriptText(platform::Format("%%SETPOWERONSLOT_OFF%%set,pwr/%d,y", slot));
}

void CKVLReceiver::QueryMobileBaseAddress() { SendScriptLine("%TCPIPADDRESS%print,mobile/base"); }

void CKVLReceiver::SetModemPowerMode(bool on) {
  SendScriptText(platform::Format("%%R2_SET_POWER%%set,pwr/pb/r2/mode,%s", on ? "on" : "off"));
}

bool CKVLReceiver::SetupNtripServer(const NtripServerSettings& settings) {
  static constexpr const char* kOperation = "SetupNtripServer";
  // The four texts are checked before the first line, so a bad mount point does not leave a new
  // address or user on the receiver. They are sent without quotes and need the stricter check.
  if (!IsUnquotedValue(settings.casterAddress, kOperation, "caster address") ||
      !IsUnquotedValue(settings.user, kOperation, "user") ||
      !IsUnquotedValue(settings.password, kOperation, "password") ||
      !IsUnquotedValue(settings.mountPoint, kOperation, "mount point"))
    return false;
  // Format turns "%%%%" into "%%", the empty tag. The password line below is not formatted and so
  // writes "%%" directly.
  if (!SendScriptText(platform::Format("%%%%set,ntrip/server/addr,%s", settings.casterAddress.c_str())))
    return false;
  if (!SendScriptText(platform::Format("%%%%set,ntrip/server/port,%u", settings.casterPort))) return false;
  if (!SendScriptText(platform::Format("%%%%set,ntrip/server/user,%s", settings.user.c_str()))) return false;
  const std::string lead = "%%set,ntrip/server/passwd,";
  const std::string& password = settings.password.str();
  // The offset and length mark the password within the line, in the same way as for the PINs.
  if (!SendSecretScriptText(lead + password, lead.size(), password.size())) return false;
  if (!SendScriptText(platform::Format("%%%%set,ntrip/server/mountpt/name,%s", settings.mountPoint.c_str())))
    return false;
  if (!SendScriptText(
          platform::Format("%%%%set,ntrip/data/port,/%s", ReceiverPortPath(kNtripPortId).c_str())))
    return false;
  // The server mode comes last, once address, port, login, mount point and data port were
  // accepted. A refused line before it means that the server is not switched on with incomplete
  // settings.
  return SendScriptLine("%%set,ntrip/mode,server");
}

// ---- Connection probe and power-off -------------------------------------------------

bool CKVLReceiver::CheckConnectionStatus() { return SendScriptLine("%CHECK_CONNECTION_STATUS%"); }

// The power-off line needs the open port, so it goes first and the port is closed afterwards. If
// the link is down or the line is refused, status and port stay as they are.
bool CKVLReceiver::SetPowerOff() {
  if (!IsLinkUp()) return false;
  if (!SendScriptLine("%SETPWOFF%set,power,off")) return false;
  // The status is set to disconnecting before the port closes and to disconnected after it, so the
  // closing falls between the two states.
  SetConnectionStatus(ECS_DISCONNECTING);
  GetPort()->close();
  SetConnectionStatus(ECS_DISCONNECTED);
  return true;
}
