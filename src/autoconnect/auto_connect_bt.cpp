#include "autoconnect/auto_connect_bt.h"

#include <memory>

#include "bluetooth/vrn_btm_port.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/trace.h"
#include "ports/last_device_store.h"

namespace {

using vrn::comm::vrn_ports::LastDeviceStore;
using vrn::comm::vrn_ports::VrnBtmPort;

const wchar_t* InstrumentName(std::int32_t deviceType) {
  switch (deviceType) {
    case device_types::kGnssReceiver:
    case device_types::kNmeaReceiver:
    case device_types::kSecondGnssReceiver:
    case device_types::kMachineReceiver:
      return L"GNSS";
    case device_types::kTotalStation:
      return L"TS";
    default:
      return L"";
  }
}

}  // namespace

AutoConnectBt::AutoConnectBt(ConnectWorker& owner, std::function<void()> callback)
    : AutoConnect(owner), m_Callback(std::move(callback)) {}

AutoConnectBt::~AutoConnectBt() = default;

bool AutoConnectBt::PrepareSearch() {
  m_PortObjects.push_back(std::make_shared<VrnBtmPort>(m_Callback));
  m_PortCount = 1;
  m_IsBluetooth = true;
  m_FoundIndex = 0;
  const ConnectionParams& params = worker.Params();
  const CVrnStringW& address = params.port.address.addressText;
  const wchar_t* instrument = InstrumentName(params.deviceType);
  if (!address.IsEmpty() && instrument[0] != L'\0')
    vrnutils::Trace(L"Trying to connect to BT Address %ls instrument(%ls)", address.c_str(), instrument);
  return true;
}

int AutoConnectBt::TryNext() {
  auto* port = dynamic_cast<VrnBtmPort*>(m_PortObjects.empty() ? nullptr : m_PortObjects.front().get());
  if (port == nullptr) return kGiveUp;
  const PortSettings& settings = worker.Params().port;
  if (!port->open(settings.address)) return settings.flag1 != 0 ? kGiveUp : kNothingYet;
  if (!ProbePort(port, kProbeBaudIndex, false)) return kNothingYet;
  EnableHardwareFlowControl(port);
  return kAnswered;
}

void AutoConnectBt::SaveLastDevice() {
  worker.Params().port.activePort = kBluetoothAddressPort;
  AutoConnect::SaveLastDevice();
  // Written only when a record of the address was set before.
  LastDeviceStore::Instance().SaveDeviceRecord(worker.Params().port.address.addressText.str());
}

void AutoConnectBt::FinishSearch(int found) {
  if (found != 0) return;
  if (DeviceProxy* device = Device()) device->OnConnectionStatus(ECS_DISCONNECTED);
}
