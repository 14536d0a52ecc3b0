#include "autoconnect/wifi_auto_connect.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "autoconnect/changed_address.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/conversions.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/last_device_store.h"
#include "ports/wifi_discovery.h"
#include "ports/wifi_port.h"

namespace {

using vrn::comm::CWiFi_Ipbc_Available;
using vrn::comm::WiFiFoundDevice;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CUdpWiFiPort;
using vrn::comm::vrn_ports::CWiFiPort;
using vrn::comm::vrn_ports::RSPort;
using vrn::comm::vrn_ports::WiFiPortBase;

constexpr char kLoginIncorrect[] = "login incorrect";
constexpr wchar_t kPasswordRejected[] = L"Incorrect device password.";
constexpr char kLineEnd[] = "\r\n";

// The kinds searched as GNSS receivers, with the NMEA receiver.
bool IsGnssKind(std::int32_t kind) {
  return kind == device_types::kGnssReceiver || kind == device_types::kNmeaReceiver ||
         kind == device_types::kSecondGnssReceiver || kind == device_types::kMachineReceiver;
}

// The kinds opened at the link part's address. Type 8 is in the list and the
// NMEA receiver is not, so an NMEA receiver gets a port it never opens.
bool OpensAtLinkAddress(std::int32_t kind) {
  return kind == device_types::kGnssReceiver || kind == device_types::kDeviceType8 ||
         kind == device_types::kSecondGnssReceiver || kind == device_types::kMachineReceiver;
}

bool HoldsLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The link part's port text; 0 when it is empty or not a number.
unsigned int LinkPortNumber(const CVrnStringW& text) {
  std::uint32_t value = 0;
  if (text.IsEmpty() || !vrnutils::ParseUnsigned(text.str(), value) || value > 65535) return 0;
  return value;
}

std::unique_ptr<ConnectAttempt> MakeWiFi(ConnectWorker& worker, int) {
  return std::make_unique<AutoConnectWiFi>(worker);
}

}  // namespace

void RegisterWiFiConnectStrategy() { RegisterConnectStrategy(ConnectStrategyKind::kWiFi, &MakeWiFi); }

AutoConnectWiFi::AutoConnectWiFi(ConnectWorker& owner) : AutoConnect(owner) {}

AutoConnectWiFi::~AutoConnectWiFi() = default;

bool AutoConnectWiFi::PrepareSearch() {
  const ConnectionParams& params = worker.Params();
  const std::int32_t kind = params.deviceType;
  const bool useTcp = params.link.requireLogin != 0;
  if (IsGnssKind(kind) && !useTcp)
    m_PortObjects.push_back(std::make_shared<CUdpWiFiPort>());
  else
    m_PortObjects.push_back(std::make_shared<CWiFiPort>());
  m_PortCount = 1;
  m_IsBluetooth = false;
  m_FoundIndex = 0;

  const wchar_t* instrument = IsGnssKind(kind) ? L"GNSS" : kind == device_types::kTotalStation ? L"TS" : L"";
  const CVrnStringW& ssid = params.port.options.entry.text1;
  if (!ssid.IsEmpty() && instrument[0] != L'\0') {
    vrnutils::TraceW(L"Trying connection on: Wi-Fi address {%ls}, port {%d}",
                     params.instrument.networkAddress.c_str(), params.instrument.networkPort);
    std::wstring address;
    std::wstring port;
    if (IsGnssKind(kind)) {
      address = params.link.address.str();
      port = params.link.portText.str();
    } else if (kind == device_types::kTotalStation) {
      address = params.instrument.networkAddress.str();
      port = std::to_wstring(params.instrument.networkPort);
    }
    vrnutils::TraceW(L"Trying to connect to Wi-Fi ssid {%ls} address {%ls} port {%ls} instrument(%ls)",
                     ssid.c_str(), address.c_str(), port.c_str(), instrument);
  }
  return true;
}

void AutoConnectWiFi::FinishSearch(int found) {
  DeviceProxy* device = Device();
  if (found == 0 && device != nullptr) device->OnConnectionStatus(ECS_DISCONNECTED);
}

bool AutoConnectWiFi::OpenPort(const std::wstring& address, unsigned int port) {
  if (m_PortObjects.empty() || m_PortObjects.front() == nullptr) return false;
  const CVrnStringA host(platform::WideToUtf8(address));
  if (auto* tcp = dynamic_cast<CWiFiPort*>(m_PortObjects.front().get()))
    return tcp->open(host, port, &worker.StopEvent());
  auto* wifi = dynamic_cast<WiFiPortBase*>(m_PortObjects.front().get());
  return wifi != nullptr && wifi->open(host, port);
}

bool AutoConnectWiFi::OpenConnection() {
  if (m_PortObjects.empty() || m_PortObjects.front() == nullptr) return false;
  RSPort& port = *m_PortObjects.front();
  if (port.isOpen()) port.close();

  ConnectionParams& params = worker.Params();
  const std::int32_t kind = params.deviceType;
  if (kind == device_types::kTotalStation) {
    const auto tcpPort = static_cast<unsigned int>(params.instrument.networkPort);
    if (OpenPort(params.instrument.networkAddress.str(), tcpPort)) return true;
    std::wstring found;
    if (!worker.IsStopRequested() && FindInstrumentByName(found) &&
        autoconnect::ConfirmChangedAddress(params.instrument.networkName.str(),
                                           params.instrument.networkAddress.str(), found) &&
        OpenPort(found, tcpPort))
      autoconnect::StoreChangedAddress(params.instrument.networkAddress, found);
    // The next step opens at the address kept.
    return false;
  }
  if (OpensAtLinkAddress(kind)) {
    if (OpenPort(params.link.address.str(), LinkPortNumber(params.link.portText))) return true;
    if (DeviceProxy* device = Device()) device->ReportConnectionFailure(kTcpIpPort, 1, 0);
    return false;
  }
  return false;
}

bool AutoConnectWiFi::FindInstrumentByName(std::wstring& address) {
  CWiFi_Ipbc_Available search;
  if (!search.Search(kSearchMs)) return false;
  int index = -1;
  if (!search.FindByName(worker.Params().instrument.networkName, index)) return false;
  const std::vector<WiFiFoundDevice> found = search.GetFoundDevices();
  if (index < 0 || static_cast<std::size_t>(index) >= found.size()) return false;
  address = found[static_cast<std::size_t>(index)].address.str();
  return true;
}

int AutoConnectWiFi::TryNext() { return OpenConnection() && ConnectDevice() == 0 ? kAnswered : kNothingYet; }

int AutoConnectWiFi::ConnectDevice() {
  if (!OpenConnection()) return 2;
  RSPort* port = m_PortObjects.front().get();
  const ConnectionParams& params = worker.Params();
  const bool login = params.isKind1or10or11() && port->isOpen() && params.link.requireLogin != 0;
  const bool answered =
      login ? DeviceLogin(port, params.link.loginFlag != 0) : ProbePort(port, kProbeBaudIndex, false);
  if (answered) return 0;
  port->close();
  return 1;
}

bool AutoConnectWiFi::DeviceLogin(RSPort* port, bool login) {
  DeviceProxy* device = Device();
  if (port == nullptr || device == nullptr || worker.IsStopRequested()) return false;
  if (!login) return ProbePort(port, kProbeBaudIndex, false);

  const std::string password = platform::WideToUtf8(worker.Params().link.password.str());
  if (HoldsLineBreakOrNul(password)) {
    vrnutils::TraceA("AutoConnectWiFi: the device password holds CR, LF or NUL; no login sent");
    return false;
  }
  std::vector<char> out(kLoginBufferSize, '\0');
  std::vector<unsigned char> in(kLoginBufferSize, 0);
  int expected = 0;
  if (device->BuildConnectionTest(out.data(), expected) <= 0) return true;
  if (worker.IsStopRequested()) return false;

  // One deadline for the whole exchange.
  const AsyncTimer deadline(static_cast<unsigned int>(std::max(device->GetConnectionTestTimeout(), 0)));
  int received = 0;
  const auto receive = [&] {
    std::fill(in.begin(), in.end(), 0);
    received = port->receiveFast(in.data(), kLoginReadSize, deadline);
    return received > 0;
  };
  const auto send = [&](const std::string& line, unsigned int secretLength) {
    const auto* data = reinterpret_cast<const unsigned char*>(line.data());
    const auto size = static_cast<unsigned int>(line.size());
    return port->sendSensitive(data, size, deadline, 0, secretLength) == RSPort::Ok;
  };
  if (!receive() || !send(kLineEnd, 0) || !receive() ||
      !send(password + kLineEnd, static_cast<unsigned int>(password.size())) || !receive())
    return false;

  const std::string_view answer(reinterpret_cast<const char*>(in.data()),
                                std::min<std::size_t>(static_cast<std::size_t>(received), kLoginReadSize));
  if (answer.find(kLoginIncorrect) != std::string_view::npos) {
    if (!m_PasswordRejectedShown) {
      m_PasswordRejectedShown = true;
      vrnutils::GetUserMessageService().ShowText(kPasswordRejected);
    }
    return false;
  }
  return ProbePort(port, kProbeBaudIndex, false);
}

void AutoConnectWiFi::SaveLastDevice() {
  worker.Params().port.activePort = kTcpIpPort;
  AutoConnect::SaveLastDevice();
  vrn::comm::vrn_ports::LastDeviceStore::Instance().SaveLastUsedWifiCredentials();
}
