#include "listeners/long_range_proxy_connect.h"

#include <algorithm>
#include <iterator>

#include "bluetooth/gnss_bt_facade.h"
#include "device/app_messages.h"
#include "device/connect_strategy.h"
#include "device/connect_worker.h"
#include "device/device_base.h"
#include "device/device_proxy.h"
#include "device/receiver_model.h"
#include "listeners/command_reply_listener.h"
#include "platform/clock.h"
#include "platform/trace.h"

namespace {

using vrn::comm::vrn_ports::BtakOxaProxyPort;

constexpr std::uint32_t kDescriptionRole = 210;
constexpr LongRangeDeviceModel kUnknownModel{84, 0};

struct DeviceModelRow {
  std::int32_t first;
  std::int32_t last;
  LongRangeDeviceModel model;
};

// Runs of device models; 113 belongs to 109's run, and 122 to 126, 150 to
// 197, 213 and 214 have no row.
constexpr DeviceModelRow kDeviceModels[] = {
    {105, 108, {64, 0}}, {109, 111, {66, 0}},  {112, 112, {71, 0}},  {113, 113, {66, 0}},
    {114, 117, {72, 0}}, {118, 118, {100, 0}}, {119, 120, {73, 0}},  {121, 121, {101, 0}},
    {127, 130, {99, 0}}, {131, 134, {84, 0}},  {135, 138, {97, 0}},  {139, 142, {82, 0}},
    {143, 146, {98, 0}}, {147, 147, {102, 0}}, {148, 148, {103, 0}}, {149, 149, {87, 0}},
    {198, 201, {30, 2}}, {202, 204, {33, 2}},  {205, 205, {35, 2}},  {206, 206, {33, 2}},
    {207, 210, {36, 2}}, {211, 212, {37, 2}},  {215, 218, {50, 2}},  {219, 222, {43, 2}},
    {223, 226, {48, 2}}, {227, 230, {41, 2}},  {231, 234, {49, 2}},  {235, 235, {51, 2}},
    {236, 236, {52, 2}}, {237, 237, {45, 2}},
};

}  // namespace

LongRangeDeviceModel LongRangeDeviceModelOf(std::int32_t deviceModel) {
  const auto* row =
      std::find_if(std::begin(kDeviceModels), std::end(kDeviceModels),
                   [&](const DeviceModelRow& r) { return deviceModel >= r.first && deviceModel <= r.last; });
  if (row != std::end(kDeviceModels)) return row->model;
  vrnutils::ReportGuardFailure(__FILE__, __LINE__, "Unexpected device model");
  return kUnknownModel;
}

void DescribeLongRangeDevice(std::int32_t deviceModel, vrn::comm::btm::BtAddressWords& words) {
  const LongRangeDeviceModel model = LongRangeDeviceModelOf(deviceModel);
  words[0] = kDescriptionRole;
  words[1] = static_cast<std::uint32_t>(model.modelCode);
  words[2] = static_cast<std::uint32_t>(model.family);
  words[3] = 0;
}

AutoConnectBtakOxaProxy::AutoConnectBtakOxaProxy(ConnectWorker& owner)
    : AutoConnect(owner),
      m_Forwarder(std::make_shared<EventForwarder>(
          [this](std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
            OnEvent(message, wParam, lParam);
          })) {
  m_IsBluetooth = true;
  m_PortCount = 1;
  m_FoundIndex = 0;
}

AutoConnectBtakOxaProxy::~AutoConnectBtakOxaProxy() {
  // A reply posted after the listener left, by whoever still holds it,
  // reaches nothing freed.
  m_Forwarder->clear();
}

void AutoConnectBtakOxaProxy::OnEvent(std::uint32_t messageId, std::uint32_t, std::uint32_t) {
  if (messageId != AppMessage(5047)) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "messageId",
                                 "does not match (IM_GNSS_RECEIVER_REPLIED).");
    return;
  }
  m_ReplyReceived.exchange(1);
  m_ReplyEvent.set();
}

void AutoConnectBtakOxaProxy::Report(int status) {
  if (DeviceProxy* device = Device()) device->OnConnectionStatus(status);
}

bool AutoConnectBtakOxaProxy::ReleaseReceiverBluetooth() {
  m_ReplyReceived.exchange(0);
  m_ReplyEvent.waitFor(0);
  const AsyncTimer deadline(kReleaseLimitMs);

  IReceiverModel* receiver = ProxyReceiver();
  bool ready = false;
  while (!worker.IsStopRequested() && !deadline.isExpired()) {
    receiver = ProxyReceiver();
    if (receiver != nullptr && receiver->GetConnectionStatus() == ECS_DEVICE_READY) {
      ready = true;
      break;
    }
    Report(ECS_CONNECTING);
    platform::Sleep(kReleasePollMs);
  }
  if (!ready || deadline.isExpired()) {
    vrnutils::TraceA("AutoConnectBtakOxaProxy: the receiver did not become ready");
    return false;
  }

  m_ReplyListener = CreateCommandReplyListener(m_Forwarder, L"DISCONNECT_BT", 0, 0, 1);
  if (m_ReplyListener == nullptr || !receiver->AddReplyListener(m_ReplyListener)) {
    delete m_ReplyListener;
    m_ReplyListener = nullptr;
    return false;
  }
  while (!worker.IsStopRequested() && !deadline.isExpired() && m_ReplyReceived.load() == 0) {
    Report(ECS_CONNECTING);
    receiver->DisconnectBluetoothClient();
    m_ReplyEvent.waitFor(kReleasePollMs);
  }
  // The list deletes it as it removes it.
  receiver->RemoveReplyListener(m_ReplyListener);
  m_ReplyListener = nullptr;
  if (m_ReplyReceived.load() == 0)
    vrnutils::TraceA("AutoConnectBtakOxaProxy: the receiver kept its Bluetooth client");
  return m_ReplyReceived.load() != 0;
}

bool AutoConnectBtakOxaProxy::PrepareSearch() {
  m_Attempts = 0;
  if (!ReleaseReceiverBluetooth()) {
    Report(ECS_DISCONNECTED);
    return false;
  }
  m_PortObjects.push_back(std::make_shared<BtakOxaProxyPort>());
  return true;
}

void AutoConnectBtakOxaProxy::FinishSearch(int found) {
  if (found == 0) Report(ECS_DISCONNECTED);
}

int AutoConnectBtakOxaProxy::ConnectLongRangeUnit(const vrn::comm::btm::BtAddressWords& device, bool known,
                                                  bool& cancelled) {
  const std::unique_ptr<GnssHelperBtFacade> facade = GnssHelper::CreateBtFacade();
  return ConnectBluetoothWithStoredPin(*facade, device, known, cancelled, kConnectFlag);
}

bool AutoConnectBtakOxaProxy::SetupProxy(BtakOxaProxyPort& proxy) { return proxy.open(); }

int AutoConnectBtakOxaProxy::TryNext() {
  ++m_Attempts;
  const InstrumentParams& link = worker.Params().instrument;
  vrn::comm::btm::BtAddressWords device = {};
  DescribeLongRangeDevice(link.modelCode, device);
  bool cancelled = false;
  const int connected = ConnectLongRangeUnit(device, link.flag == 0, cancelled);
  if (cancelled) return kGiveUp;
  if (connected == 0) return m_Attempts <= kMaxAttempts ? kNothingYet : kGiveUp;

  auto* proxy = m_PortObjects.empty() ? nullptr : static_cast<BtakOxaProxyPort*>(m_PortObjects.front().get());
  if (proxy == nullptr || !SetupProxy(*proxy)) return kGiveUp;
  if (ProbePort(proxy, kProbeBaudIndex, false)) return kAnswered;
  ++m_Attempts;
  return m_Attempts <= kMaxAttempts ? kNothingYet : kGiveUp;
}

namespace {

std::unique_ptr<ConnectAttempt> MakeLongRangeProxyConnect(ConnectWorker& worker, int) {
  return std::make_unique<AutoConnectBtakOxaProxy>(worker);
}

}  // namespace

void RegisterLongRangeProxyConnect() {
  RegisterConnectStrategy(ConnectStrategyKind::kLongRangeProxy, &MakeLongRangeProxyConnect);
}
