// The receiver's Bluetooth and WLAN, the daisy chain and the echo of port c.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

// Without the application's own inquiry time-out.
constexpr std::int32_t kDefaultInquiryTimeoutSeconds = 15;

constexpr std::uint32_t kDaisyLinePauseMs = 20;
constexpr std::uint32_t kDaisyEndPauseMs = 200;

constexpr std::int32_t kSerialCPortId = 2;
constexpr int kEchoCorrectionFormat = 1;
constexpr std::int32_t kEchoInputPortId = 3;

constexpr const char* kSerialCEchoLines[] = {
    "set,dev/ser/c/imode,none",
    "set,dev/ser/c/echo,/cur/term",
    "set,dev/ser/c/imode,echo",
};

// Port c back to taking commands, its echo gone, as a daisy chain's end
// leaves its port.
constexpr const char* kSerialCEchoOffLines[] = {
    "set,dev/ser/c/echo,/dev/null",
    "set,dev/ser/c/imode,cmd",
};

const char* OnOff(bool on) { return on ? "on" : "off"; }

// Outside values: command_line.h says what each kind may not hold.
bool AcceptValue(std::string_view value, bool quoted, const char* field) {
  return quoted ? kvl_command::IsQuotableValue(value, "CKVLReceiver", field)
                : kvl_command::IsUnquotedValue(value, "CKVLReceiver", field);
}

}  // namespace

// ---- Bluetooth -------------------------------------------------------------------

bool CKVLReceiver::StartBluetoothInquiry(bool serviceRecords, const CVrnStringA& nameFilter) {
  const std::string& filter = nameFilter.str();
  const bool bySubstring = !serviceRecords && !filter.empty();
  if (bySubstring && !AcceptValue(filter, false, "Bluetooth name filter")) return false;

  if (serviceRecords) {
    if (!SendScriptLine("set,bt/inquiry/filter/type,sr")) return false;
  } else if (!bySubstring) {
    if (!SendScriptLine("set,bt/inquiry/filter/type,any")) return false;
  } else {
    if (!SendScriptLine("set,bt/inquiry/filter/type,substr")) return false;
    if (!SendScriptText(platform::Format("set,bt/inquiry/filter/substr,%s", filter.c_str()))) return false;
  }
  const std::int32_t setting = qfutils::GetDeviceSettings().bluetoothInquiryTimeout;
  const std::int32_t timeout = setting != 0 ? setting : kDefaultInquiryTimeoutSeconds;
  if (!SendScriptText(platform::Format("set,bt/inquiry/timeout,%d", static_cast<int>(timeout)))) return false;
  if (!SendScriptLine("set,bt/inquiry/nres,16")) return false;
  if (!SendScriptLine(serviceRecords ? "%BT_AK_INQ%em,,kvl/{BD,SD}" : "%BT_AK_INQ%em,,kvl/{BD}"))
    return false;
  return SendScriptLine("set,bt/inquiry/run,y");
}

bool CKVLReceiver::ConnectBluetoothClient(const CVrnStringA& address, const CVrnStringA& pin,
                                          bool serviceMode) {
  const std::string& addr = address.str();
  const std::string& code = pin.str();
  if (!AcceptValue(addr, true, "Bluetooth client address") || !AcceptValue(code, true, "Bluetooth PIN code"))
    return false;

  if (!SendScriptLine("set,bt/client/enable,off")) return false;
  if (!SendScriptLine("em,,kvl/{BE}")) return false;
  if (!SendScriptLine(serviceMode ? "set,bt/client/mode,svc" : "set,bt/client/mode,ser")) return false;
  if (serviceMode && !SendScriptLine("set,bt/client/svc/type,sb")) return false;
  if (!SendScriptText(platform::Format("set,bt/client/addr,\"%s\"", addr.c_str()))) return false;
  const std::string lead = "set,bt/client/pincode,\"";
  if (!SendSecretScriptText(lead + code + "\"", lead.size(), code.size())) return false;
  if (!SendScriptLine("%CONNECT_BT%set,bt/client/enable,on")) return false;
  if (serviceMode) return SendScriptLine("set,dev/btc/a/imode,rtcm3");
  return true;
}

// ---- WLAN ------------------------------------------------------------------------

bool CKVLReceiver::SetupWlan(const WlanSettings& settings) {
  struct Item {
    const char* lead;  // the line up to its value
    std::string value;
    const char* field;
    bool secret;
  };
  const Item items[] = {
      {"%EXT_WLAN_ADDR%set,wlan/ap/ip,", settings.accessPointAddress.str(), "WLAN access-point address",
       false},
      {"%EXT_WLAN_MASK%set,wlan/ap/mask,", settings.accessPointMask.str(), "WLAN access-point mask", false},
      {"%EXT_WLAN_PWD%set,wlan/ap/passwd,", settings.accessPointPassword.str(), "WLAN access-point password",
       true},
      {"%EXT_WLAN_NAME%set,wlan/ap/name,", settings.accessPointName.str(), "WLAN access-point name", false},
      {"%EXT_WLAN_HIDE_SSID%set,wlan/ap/hidessid,", OnOff(settings.hideNetworkName), "WLAN hide name", false},
      {"%EXT_WLAN_TCPPWD%set,net/passwd,", settings.tcpPassword.str(), "WLAN TCP password", true},
      {"%EXT_WLAN_NETWORK%set,wlan/client/network,", settings.clientNetwork.str(), "WLAN client network",
       false},
      {"%EXT_WLAN_NET_PWD%set,wlan/client/passwd,", settings.clientPassword.str(), "WLAN client password",
       true},
      {"%EXT_NET_MAC%set,net/mac/addr,", settings.macAddress.str(), "WLAN MAC address", false},
      {"%EXT_WLAN_MODE%set,wlan/mode,", settings.mode.str(), "WLAN mode", false},
  };
  // Every value stands unquoted; one that could change the line sends nothing.
  for (const Item& item : items)
    if (!AcceptValue(item.value, false, item.field)) return false;
  for (const Item& item : items) {
    const std::string lead = item.lead;
    const bool sent = item.secret ? SendSecretScriptText(lead + item.value, lead.size(), item.value.size())
                                  : SendScriptText(lead + item.value);
    if (!sent) return false;
  }
  return true;
}

// ---- Daisy chain -----------------------------------------------------------------

void CKVLReceiver::EnableDaisyChain(const DaisyPortSettings& settings, bool secondChain) {
  const std::string path = ReceiverPortPath(settings.portIndex).str();
  // A port without a name would leave the current terminal echoing nowhere.
  if (path.empty()) {
    vrnutils::TraceA("CKVLReceiver::EnableDaisyChain(): port %d has no name, nothing sent",
                     static_cast<int>(settings.portIndex));
    return;
  }
  const DaisyPortSettings link = settings;  // the caller may pass the stored record itself
  daisyLink[secondChain ? 1 : 0] = link;
  // The same escapes end the chains again (DisableDaisyChain).
  const char* escape = secondChain ? "!QUIT!" : "#MOFF#";
  const std::string rate = comm_convert::BaudIndexToText(link.baudIndex).str();
  const char* p = path.c_str();

  // Every line goes out whatever the receiver makes of the one before.
  SendMessageToReceiver("\n", -1, false, true);
  SendMessageToReceiver(escape, -1, false, true);
  SendMessageToReceiver("\n", -1, false, true);
  platform::Sleep(kDaisyLinePauseMs);
  const std::string lines[] = {
      "%DAISY2%set,cur/term/echo,/dev/null",
      "%DAISY3%set,cur/term/imode,cmd",
      platform::Format("%%DAISY4%%set,cur/term/eoff,\"%s\"", escape),
      platform::Format("%%DAISY8%%set,%s/rate,%s", p, rate.c_str()),
      platform::Format("%%DAISY8A%%set,%s/rtscts,%s", p, OnOff(link.flag1 != 0)),
      platform::Format("%%DAISY9%%set,%s/echo,/dev/null", p),
      platform::Format("%%DAISY10%%set,%s/eoff,\"%s\"", p, escape),
      platform::Format("%%DAISY11%%set,%s/imode,echo", p),
      platform::Format("%%DAISY12%%set,%s/echo,/cur/term", p),
      "%DAISY14%set,cur/term/echo,/dev/null",
      "%DAISY15%set,cur/term/imode,echo",
  };
  for (const std::string& line : lines) {
    SendScriptText(line);
    platform::Sleep(kDaisyLinePauseMs);
  }
  SendScriptText(platform::Format("%%DAISY16%%set,cur/term/echo,/%s", p));
  platform::Sleep(kDaisyEndPauseMs);
  SetRouterMode(CCommCmdRouter::kDaisyChainMode);
}

// ---- Echo of port c --------------------------------------------------------------

bool CKVLReceiver::SetSerialCEcho(bool on) {
  if (!on) {
    for (const char* line : kSerialCEchoOffLines)
      if (!SendScriptLine(line)) return false;
    return SetPortWrapping(kSerialCPortId, false);
  }
  SetupProxyCorrectionInput(kEchoInputPortId, kEchoCorrectionFormat);
  SetPortWrapping(kSerialCPortId, true);
  for (const char* line : kSerialCEchoLines)
    if (!SendScriptLine(line)) return false;
  return true;
}
