#include "autoconnect/xandel_auto_connect.h"

#include <algorithm>
#include <vector>

#include "autoconnect/changed_address.h"
#include "bluetooth/xandel_bt_port.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/receiver_model.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/wifi_discovery.h"

namespace {

using vrn::comm::CWiFi_Xandel_Available;
using vrn::comm::WiFiFoundDevice;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::XandelBtPort;
using vrn::comm::vrn_ports::XandelWiFiPort;

// What the trace shows in place of a password, whatever its length.
constexpr wchar_t kPasswordMask[] = L"***";

std::unique_ptr<ConnectAttempt> MakeXandel(ConnectWorker& worker, int) {
  return std::make_unique<AutoConnectXandel>(worker);
}

}  // namespace

void RegisterRemoteControlConnectStrategy() {
  RegisterConnectStrategy(ConnectStrategyKind::kRemoteControl, &MakeXandel);
}

AutoConnectXandel::AutoConnectXandel(ConnectWorker& owner) : ConnectAttempt(owner) {}

AutoConnectXandel::~AutoConnectXandel() = default;

int AutoConnectXandel::OpenModeFor(std::int32_t linkKind) { return linkKind == 6 || linkKind == 13 ? 0 : 2; }

DeviceProxy* AutoConnectXandel::Device() const {
  CReceiverModel* model = worker.Model();
  return model != nullptr ? model->GetDeviceProxy() : nullptr;
}

bool AutoConnectXandel::Run() {
  DeviceProxy* device = Device();
  if (device == nullptr) return false;
  device->OnConnectionStatus(ECS_DISCONNECTED);
  if (worker.IsStopRequested()) return false;
  device->OnConnectionStatus(ECS_CONNECTING);

  const ConnectionParams& params = worker.Params();
  if (params.instrument.linkKind == kBluetoothLink) {
    m_RemotePort = std::make_shared<XandelBtPort>(params.port.address);
    vrnutils::TraceW(L"Trying connection on: Xandel Bluetooth address {%ls}",
                     params.port.address.addressText.c_str());
  } else {
    m_RemotePort = std::make_shared<XandelWiFiPort>();
    vrnutils::TraceW(L"Trying connection on: Xandel Wi-Fi address {%ls} password {%ls}",
                     params.instrument.networkAddress.c_str(), kPasswordMask);
  }

  int result = 0;
  for (bool firstPass = true; !worker.IsStopRequested(); firstPass = false) {
    if (!firstPass) WaitBetweenPasses(*device);
    std::shared_ptr<vrn::comm::vrn_ports::IPort> handed;
    if (!worker.IsStopRequested() && TryConnect()) {
      handed = m_RemotePort;
      device->SetPort(handed);
      m_RemotePort.reset();
      result = 1;
      device->OnConnectionStatus(ECS_DEV_FOUND);
    }
    if (worker.IsStopRequested() && result != 0) {
      // The device must not keep a link the attempt reports as not made.
      handed->close();
      vrnutils::TraceA("AutoConnectXandel: stopped after the controller was connected");
      result = 0;
    }
    if (result != 0) break;
  }
  if (result == 0) device->OnConnectionStatus(ECS_DISCONNECTED);
  return result != 0;
}

void AutoConnectXandel::WaitBetweenPasses(DeviceProxy& device) {
  if (m_RemotePort != nullptr && m_RemotePort->isOpen()) {
    platform::Sleep(kPassPauseMs);
    return;
  }
  const AsyncTimer limit(kClosedPulseLimitMs);
  while (!limit.isExpired() && !worker.IsStopRequested()) {
    device.OnConnectionStatus(ECS_CONNECTING);
    platform::Sleep(kClosedPulseMs);
  }
}

bool AutoConnectXandel::TryConnect() {
  if (ConnectRemote() && m_RemotePort->isOpen()) {
    if (ProbeRemote()) return true;
  }
  m_RemotePort->close();
  return false;
}

bool AutoConnectXandel::ConnectRemote() {
  ConnectionParams& params = worker.Params();
  if (params.instrument.linkKind == kBluetoothLink) {
    auto* port = dynamic_cast<XandelBtPort*>(m_RemotePort.get());
    return port != nullptr && port->connect();
  }
  const int mode = OpenModeFor(params.instrument.linkKind);
  const std::wstring password = params.instrument.text.str();
  if (!m_RemotePort->connect(params.instrument.networkAddress.str(), password, mode)) {
    std::wstring found;
    if (!worker.IsStopRequested() && FindControllerByName(found) &&
        autoconnect::ConfirmChangedAddress(params.instrument.networkName.str(),
                                           params.instrument.networkAddress.str(), found) &&
        m_RemotePort->connect(found, password, mode)) {
      autoconnect::StoreChangedAddress(params.instrument.networkAddress, found);
    }
  }
  return m_RemotePort->isOpen();
}

bool AutoConnectXandel::FindControllerByName(std::wstring& address) {
  const ConnectionParams& params = worker.Params();
  CWiFi_Xandel_Available search(params.instrument.linkKind);
  if (!search.Search(kSearchMs)) return false;
  int index = -1;
  if (!search.FindByName(params.instrument.networkName, index)) return false;
  const std::vector<WiFiFoundDevice> found = search.GetFoundDevices();
  if (index < 0 || static_cast<std::size_t>(index) >= found.size()) return false;
  address = found[static_cast<std::size_t>(index)].address.str();
  return true;
}

bool AutoConnectXandel::ProbeRemote() {
  DeviceProxy* device = Device();
  if (device == nullptr || worker.IsStopRequested()) return false;
  device->OnConnectionStatus(ECS_CONNECTING);
  if (worker.IsStopRequested()) return false;
  char test[kTestBufferSize] = {};
  int expected = 0;
  const int length =
      std::min(device->BuildConnectionTest(test, expected), static_cast<int>(kTestBufferSize - 1));
  if (length <= 0) return true;
  if (worker.IsStopRequested()) return false;
  const AsyncTimer deadline(static_cast<unsigned int>(std::max(device->GetConnectionTestTimeout(), 0)));
  return worker.SendToPort(*m_RemotePort, reinterpret_cast<const unsigned char*>(test),
                           static_cast<unsigned int>(length), deadline);
}
