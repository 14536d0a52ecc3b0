#include "device/connect_strategy.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>

#include "device/connect_worker.h"
#include "device/device_base.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "device/receiver_model.h"
#include "platform/conversions.h"
#include "platform/serial_names.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "ports/serial_port.h"
#include "ports/wifi_port.h"
#include "runtime/exceptions.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::CWiFiPort;
using vrn::comm::vrn_ports::IPort;

bool IsRemoteControlLink(std::int32_t linkKind) {
  return linkKind == 6 || linkKind == 10 || linkKind == 11 || linkKind == 13;
}

struct SelectionRule {
  ConnectStrategyKind kind;
  bool (*matches)(const ConnectionParams& params);
};

// Walked in order; the first row that matches wins.
constexpr SelectionRule kSelectionRules[] = {
    {ConnectStrategyKind::kRemoteControl,
     [](const ConnectionParams& p) {
       return device_types::UsesRemoteControlLinks(p.deviceType) &&
              IsRemoteControlLink(p.instrument.linkKind);
     }},
    {ConnectStrategyKind::kWiFi,
     [](const ConnectionParams& p) { return p.link.useWifi != 0 || p.instrument.linkKind == 8; }},
    {ConnectStrategyKind::kBluetooth,
     [](const ConnectionParams& p) { return !p.port.address.addressText.IsEmpty() || p.port.flag1 != 0; }},
    {ConnectStrategyKind::kLongRangeProxy,
     [](const ConnectionParams& p) { return p.instrument.linkKind == 9; }},
};

std::unique_ptr<ConnectAttempt> MakeDirect(ConnectWorker& worker, int) {
  return std::make_unique<DirectConnect>(worker);
}

struct StrategyRow {
  ConnectStrategyKind kind;
  const char* name;
  ConnectStrategyMaker make;
};

// Until a link kind's own search strategy registers itself, its row opens
// the named port directly.
constexpr StrategyRow kStrategies[] = {
    {ConnectStrategyKind::kRemoteControl, "AutoConnectXandel", &MakeDirect},
    {ConnectStrategyKind::kWiFi, "AutoConnectWiFi", &MakeDirect},
    {ConnectStrategyKind::kBluetooth, "AutoConnectBt", &MakeDirect},
    {ConnectStrategyKind::kLongRangeProxy, "AutoConnectBtakOxaProxy", &MakeDirect},
    {ConnectStrategyKind::kSerial, "AutoConnectRs232", &MakeDirect},
};

const StrategyRow* FindStrategy(ConnectStrategyKind kind) {
  const auto* row = std::find_if(std::begin(kStrategies), std::end(kStrategies),
                                 [kind](const StrategyRow& r) { return r.kind == kind; });
  return row != std::end(kStrategies) ? row : nullptr;
}

// By row; null keeps the row's own maker. Constant-initialised, so a
// strategy may register while the library loads.
constinit std::atomic<ConnectStrategyMaker> g_registered[std::size(kStrategies)] = {};

std::atomic<ConnectStrategyMaker>& RegisteredMaker(const StrategyRow& row) {
  return g_registered[static_cast<std::size_t>(&row - std::begin(kStrategies))];
}

// A TCP port number as the remote-link part holds it: decimal, 1 to 65535.
bool ParseTcpPort(const CVrnStringW& text, unsigned int& port) {
  std::uint32_t value = 0;
  if (!vrnutils::ParseUnsigned(text.str(), value) || value == 0 || value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

ConnectAttempt::ConnectAttempt(ConnectWorker& owner) : worker(owner) {}
ConnectAttempt::~ConnectAttempt() = default;

ConnectStrategyKind SelectConnectStrategy(const ConnectionParams& params) {
  for (const SelectionRule& rule : kSelectionRules)
    if (rule.matches(params)) return rule.kind;
  return ConnectStrategyKind::kSerial;
}

const char* ConnectStrategyName(ConnectStrategyKind kind) {
  const StrategyRow* row = FindStrategy(kind);
  return row != nullptr ? row->name : "";
}

std::unique_ptr<ConnectAttempt> CreateConnectStrategy(ConnectStrategyKind kind, ConnectWorker& worker,
                                                      int instrumentKind) {
  const StrategyRow* row = FindStrategy(kind);
  if (row == nullptr) return nullptr;
  vrnutils::TraceA("Connection strategy %s", row->name);
  const ConnectStrategyMaker registered = RegisteredMaker(*row).load();
  return (registered != nullptr ? registered : row->make)(worker, instrumentKind);
}

bool RegisterConnectStrategy(ConnectStrategyKind kind, ConnectStrategyMaker make) {
  const StrategyRow* row = FindStrategy(kind);
  if (row == nullptr) return false;
  RegisteredMaker(*row).store(make);
  return true;
}

// ---- Direct connection -------------------------------------------------------

namespace {

// The device path behind a port name, for the trace.
std::string DevicePath(const CVrnStringW& name) {
  std::string path;
  std::uint32_t unresolved = 0;
  if (!platform::ResolveSerialDeviceName(name.str(), path, unresolved)) path = "no device";
  return path;
}

// Names the device behind a port name and the system's text of the error.
void TraceOpenFailure(const CVrnStringW& name, std::uint32_t error) {
  const std::string path = DevicePath(name);
  std::wstring description;
  aux_std::CWinException(__LINE__, L"", L"", error).GetDescription(description);
  // System texts end their line; the trace line goes on.
  CVrnStringW text(description);
  text.TrimRight();
  vrnutils::TraceA("DirectConnect: %s (%s) did not open: %s (%u)", platform::WideToUtf8(name.str()).c_str(),
                   path.c_str(), platform::WideToUtf8(text.str()).c_str(), error);
}

}  // namespace

DirectConnect::DirectConnect(ConnectWorker& owner) : ConnectAttempt(owner) {}
DirectConnect::~DirectConnect() = default;

std::shared_ptr<IPort> DirectConnect::OpenNamedPort(const ConnectionParams& params, std::uint32_t& error) {
  error = 0;
  const RemoteLinkParams& link = params.link;
  if (!link.address.IsEmpty() && !link.portText.IsEmpty()) {
    unsigned int tcpPort = 0;
    if (!ParseTcpPort(link.portText, tcpPort)) {
      vrnutils::TraceA("DirectConnect: the TCP port is not a port number");
      return nullptr;
    }
    auto port = std::make_shared<CWiFiPort>(kTcpConnectTimeoutMs);
    const std::string host = platform::WideToUtf8(link.address.str());
    if (!port->open(CVrnStringA(host), tcpPort, &worker.StopEvent())) {
      vrnutils::TraceA("DirectConnect: no connection to %s:%u", host.c_str(), tcpPort);
      return nullptr;
    }
    return port;
  }
  const PortSettings& settings = params.port;
  const CVrnStringW name = comm_convert::ComPortName(settings.portNumber);
  auto port = std::make_shared<CWCE_RS232Port>();
  if (!port->open(name.c_str(), settings.flag1 != 0, &error)) {
    TraceOpenFailure(name, error);
    return nullptr;
  }
  vrnutils::TraceA("DirectConnect: %s (%s) is open", platform::WideToUtf8(name.str()).c_str(),
                   DevicePath(name).c_str());
  // The same settings in the same order as the serial search.
  port->setFlowControl(settings.flowControl);
  port->setParity(settings.parity);
  port->setStopBits(settings.stopBits);
  port->setByteSize(settings.dataBits);
  if (port->setBaudRate(settings.baudIndex) != IPort::Ok) {
    port->close();
    return nullptr;
  }
  return port;
}

bool DirectConnect::RunConnectionTest(DeviceProxy& proxy, IPort& port) {
  char test[ConnectWorker::kReplyLimit + 1] = {};
  int expectedLength = 0;
  const int length = proxy.BuildConnectionTest(test, expectedLength);
  if (length <= 0) return true;
  const auto size = static_cast<unsigned int>(std::min<int>(length, ConnectWorker::kReplyLimit));
  const AsyncTimer deadline(static_cast<unsigned int>(std::max(proxy.GetConnectionTestTimeout(), 0)));
  if (!worker.SendToPort(port, reinterpret_cast<const unsigned char*>(test), size, deadline)) {
    vrnutils::TraceA("DirectConnect: the connection test could not be sent");
    return false;
  }
  if (expectedLength == 0) return true;
  if (worker.WaitForReply(port, deadline, nullptr) == 1) return true;
  if (worker.IsStopRequested())
    vrnutils::TraceA("DirectConnect: stopped before the connection test was answered");
  else if (deadline.isExpired())
    vrnutils::TraceA("DirectConnect: no answer to the connection test within %d ms",
                     std::max(proxy.GetConnectionTestTimeout(), 0));
  else
    vrnutils::TraceA("DirectConnect: the answer to the connection test is not the device's");
  return false;
}

bool DirectConnect::Run() {
  CReceiverModel* model = worker.Model();
  DeviceProxy* proxy = model != nullptr ? model->GetDeviceProxy() : nullptr;
  if (proxy == nullptr || worker.IsStopRequested()) return false;
  // The driver reported ECS_CONNECTING before it started the worker.
  const ConnectionParams& params = worker.Params();
  std::uint32_t error = 0;
  std::shared_ptr<IPort> port = OpenNamedPort(params, error);
  if (port == nullptr) {
    // A port given up for a stop did not fail.
    if (!worker.IsStopRequested())
      proxy->ReportConnectionFailure(params.port.portNumber, kOpenFailed, static_cast<std::int32_t>(error));
    proxy->OnConnectionStatus(ECS_DISCONNECTED);
    return false;
  }
  const bool answered = !worker.IsStopRequested() && RunConnectionTest(*proxy, *port);
  // A stop wins over an answer that came meanwhile.
  if (!answered || worker.IsStopRequested()) {
    port->close();
    proxy->OnConnectionStatus(ECS_DISCONNECTED);
    return false;
  }
  proxy->SetPort(std::move(port));
  proxy->OnConnectionStatus(ECS_DEV_FOUND);
  return true;
}
