#include "autoconnect/auto_connect.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "autoconnect/radio_connections.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "device/receiver_model.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"

namespace {

using vrn::comm::vrn_ports::RSPort;
using vrn::comm::vrn_ports::VQ3KConnection;
using vrn::comm::vrn_ports::VQ4KConnection;

// Keys of the application settings store.
constexpr const wchar_t* kLastPortKey = L"1";
constexpr const wchar_t* kStationLastPortKey = L"4";
constexpr const wchar_t* kStationModelCodeKey = L"2002";

constexpr std::int32_t kFirstPort = 1;

// Link kinds of the connection parameters.
constexpr std::int32_t kRadioLink = 2;
constexpr std::int32_t kDualRadioLink = 4;
constexpr std::int32_t kNoSearchLink = 12;

constexpr char kFlowControlLine[] = "set,/par/parser/timeout,1000\n%HFC%set,/par/cur/term/rtscts,on\n";
static_assert(sizeof(kFlowControlLine) - 1 == 62);
constexpr char kFlowControlReply[] = "RE005%HFC%";

constinit std::atomic<DaisyProxyPortMaker> g_daisyProxyMaker{nullptr};

bool NeedsNoSearch(const ConnectionParams& params) {
  if (params.deviceType != device_types::kTotalStation) return false;
  const std::int32_t mode = params.instrument.family;
  return mode == 0 || mode == 8 || params.instrument.linkKind == kNoSearchLink;
}

}  // namespace

void RegisterDaisyProxyPortMaker(DaisyProxyPortMaker make) { g_daisyProxyMaker.store(make); }

AutoConnect::AutoConnect(ConnectWorker& owner) : ConnectAttempt(owner) {}

AutoConnect::~AutoConnect() = default;

DeviceProxy* AutoConnect::Device() const {
  CReceiverModel* model = worker.Model();
  return model != nullptr ? model->GetDeviceProxy() : nullptr;
}

bool AutoConnect::IsBluetoothConnection() const { return m_IsBluetooth || worker.Params().port.flag1 != 0; }

bool AutoConnect::Run() {
  DeviceProxy* device = Device();
  if (device == nullptr) return false;
  if (NeedsNoSearch(worker.Params())) {
    device->OnConnectionStatus(ECS_DEV_FOUND);
    return true;
  }
  device->OnConnectionStatus(ECS_DISCONNECTED);
  LoadLastDevice();
  device->SetModelCode(m_ModelCode);
  if (worker.IsStopRequested() || !PrepareSearch()) return false;

  device->OnConnectionStatus(ECS_CONNECTING);
  const AsyncTimer searchLimit(kSearchLimitMs);
  int result = 0;
  for (bool firstPass = true;; firstPass = false) {
    if (worker.IsStopRequested() || searchLimit.isExpired()) break;
    if (!firstPass) WaitBetweenPasses(*device);
    std::shared_ptr<RSPort> handed;
    if (!worker.IsStopRequested()) {
      const int step = TryNext();
      if (step == kGiveUp) {
        result = 0;
        break;
      }
      if (step == kAnswered) result = TakeFoundPort(*device, handed) ? 1 : 0;
    }
    if (worker.IsStopRequested() && result != 0) {
      // A stop wins over a port found in the same pass: the device must not
      // keep a link the search reports as not made.
      if (handed != nullptr) handed->close();
      vrnutils::TraceA("AutoConnect: stopped after the device was found");
      result = 0;
    }
    if (result != 0 || worker.IsStopRequested()) break;
  }
  FinishSearch(result);
  return result != 0;
}

void AutoConnect::WaitBetweenPasses(DeviceProxy& device) {
  const bool firstOpen =
      !m_PortObjects.empty() && m_PortObjects.front() != nullptr && m_PortObjects.front()->isOpen();
  if (!m_IsBluetooth || firstOpen) {
    platform::Sleep(kPassPauseMs);
    return;
  }
  const AsyncTimer limit(kBluetoothPulseLimitMs);
  while (!limit.isExpired() && !worker.IsStopRequested()) {
    device.OnConnectionStatus(ECS_CONNECTING);
    platform::Sleep(kBluetoothPulseMs);
  }
}

bool AutoConnect::TakeFoundPort(DeviceProxy& device, std::shared_ptr<RSPort>& handed) {
  if (m_FoundIndex != -1) {
    if (m_FoundIndex < 0 || static_cast<std::size_t>(m_FoundIndex) >= m_PortObjects.size() ||
        m_PortObjects[static_cast<std::size_t>(m_FoundIndex)] == nullptr) {
      vrnutils::TraceA("AutoConnect: no port object at index %d", m_FoundIndex);
      return false;
    }
    std::shared_ptr<RSPort>& entry = m_PortObjects[static_cast<std::size_t>(m_FoundIndex)];
    if (worker.Params().port.flag4 == 0) {
      handed = entry;
    } else {
      const DaisyProxyPortMaker make = g_daisyProxyMaker.load();
      if (make == nullptr) {
        vrnutils::TraceA("AutoConnect: no port reaches a device behind the receiver");
        return false;
      }
      std::shared_ptr<RSPort> proxy = make(entry);
      if (proxy == nullptr) return false;
      const auto baudIndex = static_cast<int>(comm_convert::BaudRateToIndex(entry->getBaudRate()));
      if (!ProbePort(proxy.get(), baudIndex, true)) {
        proxy->close();
        return false;
      }
      handed = std::move(proxy);
    }
    device.SetPort(handed);
    entry.reset();
  }
  SaveLastDevice();
  device.OnConnectionStatus(ECS_DEV_FOUND);
  return true;
}

void AutoConnect::LoadLastDevice() {
  ConnectionParams& params = worker.Params();
  params.extra = 0;
  params.port.activePort = kFirstPort;
  qfutils::AppSettingsStore& store = qfutils::GetAppSettingsStore();
  if (params.deviceType == device_types::kTotalStation) {
    store.Read(kStationModelCodeKey, params.extra);
    store.Read(kStationLastPortKey, params.port.activePort);
  } else {
    store.Read(kLastPortKey, params.port.activePort);
  }
  m_ModelCode = params.extra;
}

void AutoConnect::SaveLastDevice() {
  ConnectionParams& params = worker.Params();
  DeviceProxy* device = Device();
  m_ModelCode = device != nullptr ? device->GetModelCode() : 0;
  params.extra = m_ModelCode;
  qfutils::AppSettingsStore& store = qfutils::GetAppSettingsStore();
  if (params.deviceType == device_types::kTotalStation) {
    store.Write(kStationModelCodeKey, params.extra, 0);
    store.Write(kStationLastPortKey, params.port.activePort, 0);
  } else {
    store.Write(kLastPortKey, params.port.activePort, 0);
  }
  if (!store.Save()) vrnutils::TraceA("AutoConnect: the last device could not be saved");
}

void AutoConnect::SilenceDevice(RSPort* port, bool extended) {
  DeviceProxy* device = Device();
  if (port == nullptr || device == nullptr) return;
  const std::vector<unsigned char> stop = device->BuildStopOutputText(extended);
  if (!stop.empty())
    worker.SendToPort(*port, stop.data(), static_cast<unsigned int>(stop.size()), AsyncTimer(kSilenceMs));
  platform::Sleep(kSilenceMs);
  port->purge();
}

int AutoConnect::WaitForTestReply(RSPort& port, const AsyncTimer& deadline) {
  return worker.WaitForReply(port, deadline, nullptr);
}

bool AutoConnect::ProbePort(RSPort* port, int baudIndex, bool extended) {
  DeviceProxy* device = Device();
  if (port == nullptr || device == nullptr || worker.IsStopRequested()) return false;
  device->OnConnectionStatus(ECS_CONNECTING);
  if (port->setBaudRate(baudIndex) != RSPort::Ok || worker.IsStopRequested()) return false;

  const InstrumentParams& link = worker.Params().instrument;
  if (link.linkKind == kRadioLink || link.linkKind == kDualRadioLink) {
    if (!VQ3KConnection().SetupChannel(port, link.word4))
      vrnutils::TraceA("failed to set up channel for VQ3K/VQ4K");
    if (link.linkKind == kDualRadioLink && !VQ4KConnection().SetupChannel(port, link.word3))
      vrnutils::TraceA("failed to set up SS Radio channel for VQ4K");
  }

  SilenceDevice(port, extended);
  if (worker.IsStopRequested()) return false;

  char test[kTestBufferSize] = {};
  int expected = 0;
  const int length =
      std::min(device->BuildConnectionTest(test, expected), static_cast<int>(kTestBufferSize - 1));
  if (length <= 0) return true;
  if (worker.IsStopRequested()) return false;

  int timeoutMs = std::max(device->GetConnectionTestTimeout(), 0);
  if (IsBluetoothConnection()) timeoutMs += kBluetoothExtraMs;
  if (extended) timeoutMs += kExtendedExtraMs;

  for (int attempt = 0; attempt < kTestTries; ++attempt) {
    const AsyncTimer deadline(static_cast<unsigned int>(timeoutMs));
    if (!worker.SendToPort(*port, reinterpret_cast<const unsigned char*>(test),
                           static_cast<unsigned int>(length), deadline))
      return false;
    if (worker.IsStopRequested()) return false;
    if (expected == 0) return true;
    const int reply = WaitForTestReply(*port, deadline);
    if (reply == 1) return !worker.IsStopRequested();
    if (reply != 2) return false;
  }
  // Only "try again" answers: the device never said yes.
  vrnutils::TraceA("AutoConnect: the connection test was only ever asked again");
  return false;
}

bool AutoConnect::EnableHardwareFlowControl(RSPort* port) {
  const ConnectionParams& params = worker.Params();
  if (port == nullptr || !params.isKind1or10or11()) return false;
  if (qfutils::GetConnectionProbeCode() == kNoFlowControlProbeCode && params.port.flag2 == 0) return false;
  const AsyncTimer deadline(params.port.flag1 != 0 ? kFlowControlBluetoothReplyMs : kFlowControlReplyMs);
  if (!worker.SendToPort(*port, reinterpret_cast<const unsigned char*>(kFlowControlLine),
                         static_cast<unsigned int>(std::strlen(kFlowControlLine)), deadline))
    return false;
  return worker.WaitForReply(*port, deadline, kFlowControlReply) == 1;
}
