#include "autoconnect/auto_connect_rs232.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "autoconnect/daisy_chain_port.h"
#include "autoconnect/radio_connections.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/app_settings.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "ports/comm_registry_info.h"
#include "ports/serial_port.h"

namespace {

using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::QEM2_DaisyChain_SerialPort;
using vrn::comm::vrn_ports::SSRadioConnection;
using vrn::comm::vrn_ports::CommRegistryInfo::GetInternalGpsPort;

// Keys of the application settings store: the last baud index.
constexpr const wchar_t* kLastBaudKey = L"8";
constexpr const wchar_t* kStationLastBaudKey = L"9";

constexpr std::int32_t kHighestBaudIndex = 11;
constexpr std::int32_t kDefaultBaudIndex = 4;
constexpr std::int32_t kNmeaFirstBaudIndex = 4;
constexpr std::int32_t kBaudIndex9600 = 8;
constexpr std::int32_t kBaudIndex4800 = 9;

constexpr std::int32_t kFixedStationPort = 7;
constexpr std::int32_t kFixedStationBaudIndex = 5;
constexpr std::int32_t kSsRadioLink = 5;
constexpr std::int32_t kSsRadioPort = 3;

// The machine-control receiver's rates: 460800 to 9600 without 153600.
constexpr std::int32_t kMachineBauds[] = {1, 2, 4, 5, 6, 7, 8};

enum class Kind { kStation, kReceiver, kNmea, kOther };

Kind KindOf(std::int32_t deviceType) {
  switch (deviceType) {
    case device_types::kTotalStation:
      return Kind::kStation;
    case device_types::kGnssReceiver:
    case device_types::kMachineReceiver:
      return Kind::kReceiver;
    case device_types::kNmeaReceiver:
      return Kind::kNmea;
    default:
      return Kind::kOther;
  }
}

// Where an NMEA receiver on cable is looked for.
enum class NmeaPort { kNone, kAsReceiver, kRegistry };
constexpr std::int32_t kSettingsPort = -1;

// The ports a controller gives each kind of device on cable.
struct ControllerPortsRow {
  int codes[4];           // 0 ends the list
  std::int32_t receiver;  // kSettingsPort: the settings' port; 0: none of its own
  NmeaPort nmea;
  std::int32_t nmeaFallback;  // without a GPS port in the registry
  bool logsNmeaPort;
  std::int32_t station;
};

constexpr ControllerPortsRow kControllerPorts[] = {
    {{7}, 6, NmeaPort::kAsReceiver, 0, false, 6},
    {{8, 9}, kSettingsPort, NmeaPort::kAsReceiver, 0, true, 1},
    {{10}, 2, NmeaPort::kRegistry, 3, true, 2},
    {{2, 5, 6, 15}, 0, NmeaPort::kRegistry, 1, true, 1},
};
constexpr ControllerPortsRow kOtherController = {{}, 0, NmeaPort::kNone, 0, false, 1};

const ControllerPortsRow& ControllerRow(int code) {
  if (code == 0) return kOtherController;  // 0 also ends the rows' code lists
  for (const ControllerPortsRow& row : kControllerPorts)
    if (std::find(std::begin(row.codes), std::end(row.codes), code) != std::end(row.codes)) return row;
  return kOtherController;
}

bool IsBaudIndex(std::int32_t index) { return index >= 0 && index <= kHighestBaudIndex; }

std::int32_t RateOf(std::int32_t baudIndex) {
  return comm_convert::BaudIndexToRate(static_cast<unsigned int>(baudIndex));
}

char ParityLetter(std::int32_t parity) {
  constexpr char kLetters[] = {'N', 'E', 'O'};
  return parity >= 0 && parity < 3 ? kLetters[parity] : '?';
}

const char* StopBitsText(std::int32_t stopBits) {
  constexpr const char* kTexts[] = {"1", "1.5", "2"};
  return stopBits >= 0 && stopBits < 3 ? kTexts[stopBits] : "?";
}

}  // namespace

AutoConnectRs232::AutoConnectRs232(ConnectWorker& owner) : AutoConnect(owner) {}

AutoConnectRs232::~AutoConnectRs232() { CloseAllPorts(); }

void AutoConnectRs232::CloseAllPorts() {
  for (const std::shared_ptr<RSPort>& port : m_PortObjects)
    if (port != nullptr) port->close();
}

void AutoConnectRs232::LoadLastDevice() {
  ConnectionParams& params = worker.Params();
  params.port.activeBaudIndex = kDefaultBaudIndex;
  std::int32_t stored = kDefaultBaudIndex;
  const wchar_t* key = params.deviceType == device_types::kTotalStation ? kStationLastBaudKey : kLastBaudKey;
  // A stored value that names no rate is not taken.
  if (qfutils::GetAppSettingsStore().Read(key, stored) && IsBaudIndex(stored))
    params.port.activeBaudIndex = stored;
  m_BaudIndex = params.port.activeBaudIndex;
  AutoConnect::LoadLastDevice();
  m_Port = params.port.activePort;
}

void AutoConnectRs232::SaveLastDevice() {
  ConnectionParams& params = worker.Params();
  m_BaudIndex = m_CurrentBaud;
  params.port.activeBaudIndex = m_CurrentBaud;
  const wchar_t* key = params.deviceType == device_types::kTotalStation ? kStationLastBaudKey : kLastBaudKey;
  qfutils::GetAppSettingsStore().Write(key, m_CurrentBaud, 0);
  if (m_FoundIndex >= 0 && static_cast<std::size_t>(m_FoundIndex) < m_Ports.size())
    m_Port = m_Ports[static_cast<std::size_t>(m_FoundIndex)];
  params.port.activePort = m_Port;
  // The model code, the port and the save.
  AutoConnect::SaveLastDevice();
}

void AutoConnectRs232::SizeLists(std::uint32_t ports, std::uint32_t bauds) {
  m_PortCount = ports;
  m_BaudCount = bauds;
  m_Ports.assign(ports, 0);
  m_Bauds.assign(bauds, 0);
}

void AutoConnectRs232::SetUpBluetoothReceiver() {
  m_Repeats = 1;
  m_IsBluetooth = true;
  SizeLists(1, 1);
  m_Ports[0] = worker.Params().port.portNumber;
  m_BaudIndex = kDefaultBaudIndex;
  ApplyBaudListRule();
}

void AutoConnectRs232::SetUpCableReceiver() {
  const ConnectionParams& params = worker.Params();
  const bool nmea = params.deviceType == device_types::kNmeaReceiver;
  const int code = vrnutils::GetControllerModelCode();
  const ControllerPortsRow& row = ControllerRow(code);
  m_Repeats = 1;
  m_IsBluetooth = false;
  SizeLists(1, nmea ? 1 : kReceiverBaudCount);

  std::int32_t port = row.receiver == kSettingsPort ? params.port.portNumber : row.receiver;
  CVrnStringW shown;  // the NMEA port's name in the log line
  if (nmea) {
    if (row.nmea == NmeaPort::kNone) port = 0;
    if (row.nmea == NmeaPort::kRegistry) {
      port = GetInternalGpsPort();
      if (port == 0) {
        port = row.nmeaFallback;
        shown = CVrnStringW(platform::Format(L"COM%d", port));
      }
    }
    if (shown.IsEmpty())
      shown = port != 0 ? comm_convert::PortNumberToName(port) : CVrnStringW(L"Not Available");
    if (row.logsNmeaPort) vrnutils::Trace(L"Internal NMEA GPS port is %ls", shown.c_str());
  }
  // Nothing of the controller's own: the settings' port.
  m_Ports[0] = port != 0 ? port : params.port.portNumber;

  if (code == kDaisyChainController && params.port.flag3 != 0)
    SetUpDaisyChain(m_Ports[0], params.port.baudIndex, "GPS");
  ApplyBaudListRule();
}

void AutoConnectRs232::SetUpFixedStationPort(std::int32_t port, std::int32_t baudIndex) {
  m_IsBluetooth = false;
  SizeLists(1, 1);
  m_Port = port;
  m_BaudIndex = baudIndex;
  m_Ports[0] = port;
  m_Bauds[0] = baudIndex;
}

void AutoConnectRs232::SetUpBluetoothStation() {
  m_Repeats = kStationRepeats;
  m_IsBluetooth = true;
  SizeLists(1, 1);
  m_Ports[0] = worker.Params().port.portNumber;
  m_BaudIndex = worker.Params().port.baudIndex;
  ApplyBaudListRule();
}

void AutoConnectRs232::SetUpCableStation() {
  const ConnectionParams& params = worker.Params();
  const int code = vrnutils::GetControllerModelCode();
  m_Repeats = kStationRepeats;
  m_IsBluetooth = false;
  SizeLists(1, 1);
  m_Port = params.instrument.linkKind == kSsRadioLink ? kSsRadioPort : ControllerRow(code).station;
  m_Ports[0] = m_Port;
  m_BaudIndex = params.port.baudIndex;
  if (code == kDaisyChainController) {
    SetUpDaisyChain(m_Port, m_BaudIndex, "TS");
  } else if (params.instrument.linkKind == kSsRadioLink) {
    PortSettings settings = params.port;
    settings.portNumber = m_Port;
    settings.baudIndex = m_BaudIndex;
    const int radioBaud = SSRadioConnection().Connect(params.instrument, settings);
    if (radioBaud == SSRadioConnection::kNotFound)
      vrnutils::TraceA("failed to set up SS Radio TS");
    else
      m_BaudIndex = radioBaud;
  }
  ApplyBaudListRule();
}

void AutoConnectRs232::SetUpDaisyChain(std::int32_t port, std::int32_t baudIndex, const char* what) {
  PortSettings settings = worker.Params().port;
  settings.portNumber = port;
  settings.baudIndex = baudIndex;
  if (!QEM2_DaisyChain_SerialPort().SetupDaisyChain(settings, m_Ports))
    vrnutils::TraceA("failed to set up daisy chain for %s", what);
}

void AutoConnectRs232::ApplyBaudListRule() {
  const ConnectionParams& params = worker.Params();
  if (!m_IsBluetooth) {
    const std::uint32_t rate = qfutils::GetDeviceSettings().baudRate;
    if (rate != 0)
      m_BaudIndex = static_cast<std::int32_t>(comm_convert::BaudRateToIndex(static_cast<std::int32_t>(rate)));
    else if (params.deviceType == device_types::kNmeaReceiver)
      m_BaudIndex = vrnutils::GetControllerModelCode() == 10 ? kBaudIndex9600 : kBaudIndex4800;
  }

  if (params.deviceType == device_types::kMachineReceiver) {
    m_Bauds.assign(std::begin(kMachineBauds), std::end(kMachineBauds));
    // The preferred rate first, the others in index order.
    const auto preferred = std::find(m_Bauds.begin(), m_Bauds.end(), m_BaudIndex);
    if (preferred != m_Bauds.end()) std::rotate(m_Bauds.begin(), preferred, preferred + 1);
    m_BaudCount = static_cast<std::uint32_t>(m_Bauds.size());
    return;
  }

  // The preferred rate between every two others: p, c0, p, c1, ...
  m_Bauds.assign(m_BaudCount, 0);
  std::size_t position = 0;
  for (std::int32_t candidate = m_FirstBaudIndex; position < m_BaudCount && candidate <= kHighestBaudIndex;
       ++candidate) {
    if (candidate == m_BaudIndex) continue;
    m_Bauds[position] = m_BaudIndex;
    if (position + 1 < m_BaudCount) m_Bauds[position + 1] = candidate;
    position += 2;
  }
  // Every rate is in: a list that asks for more ends here.
  m_BaudCount = static_cast<std::uint32_t>(std::min<std::size_t>(position, m_BaudCount));
  m_Bauds.resize(m_BaudCount);
}

void AutoConnectRs232::LogSearch() const {
  std::wstring ports;
  for (std::uint32_t i = 0; i < m_PortCount && i < m_Ports.size(); ++i) {
    if (i != 0) ports += L' ';
    ports += comm_convert::PortNumberToName(m_Ports[i]).str();
  }
  std::string bauds;
  for (std::uint32_t i = 0; i < m_BaudCount && i < m_Bauds.size(); ++i) {
    if (i != 0) bauds += ' ';
    bauds += std::to_string(RateOf(m_Bauds[i]));
  }
  const PortSettings& settings = worker.Params().port;
  std::wstring instrument;
  switch (KindOf(worker.Params().deviceType)) {
    case Kind::kStation:
      instrument = L"TS";
      break;
    case Kind::kReceiver:
    case Kind::kNmea:
      instrument = L"GNSS";
      break;
    case Kind::kOther:
      break;
  }
  if (m_IsBluetooth) instrument += L"(Bluetooth)";
  const std::wstring baudsWide(bauds.begin(), bauds.end());
  vrnutils::Trace(L"Trying connection on: ports {%ls} bauds {%ls} settings %lc/%d/%s instrument %ls",
                  ports.c_str(), baudsWide.c_str(), static_cast<wint_t>(ParityLetter(settings.parity)),
                  settings.dataBits, StopBitsText(settings.stopBits), instrument.c_str());
}

bool AutoConnectRs232::PrepareSearch() {
  const ConnectionParams& params = worker.Params();
  const bool bluetoothPort = params.port.flag0 != 0;
  switch (KindOf(params.deviceType)) {
    case Kind::kReceiver:
    case Kind::kNmea:
      if (params.deviceType == device_types::kNmeaReceiver) m_FirstBaudIndex = kNmeaFirstBaudIndex;
      bluetoothPort ? SetUpBluetoothReceiver() : SetUpCableReceiver();
      break;
    case Kind::kStation:
      if (vrnutils::HasFixedInternalStationPort())
        SetUpFixedStationPort(kFixedStationPort, kFixedStationBaudIndex);
      else if (vrnutils::HasConfigurableInternalStationPort())
        SetUpFixedStationPort(vrnutils::GetInternalStationPortNumber(),
                              vrnutils::GetInternalStationBaudIndex());
      else
        bluetoothPort ? SetUpBluetoothStation() : SetUpCableStation();
      break;
    case Kind::kOther:
      break;
  }
  if (m_Ports.empty()) {
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "m_Ports.empty()", "should be false.");
    // No set-up for this kind of device: nothing to search for five minutes.
    return false;
  }
  for (std::uint32_t i = 0; i < m_PortCount; ++i) m_PortObjects.push_back(std::make_shared<CWCE_RS232Port>());
  LogSearch();
  return true;
}

int AutoConnectRs232::TryNext() {
  const ConnectionParams& params = worker.Params();
  DeviceProxy* device = Device();
  if (device == nullptr) return kGiveUp;

  int opened = 0;
  for (std::uint32_t i = 0; i < m_PortCount && i < m_PortObjects.size() && i < m_Ports.size(); ++i) {
    if (worker.IsStopRequested()) break;
    auto* port = dynamic_cast<CWCE_RS232Port*>(m_PortObjects[i].get());
    if (port == nullptr || m_Ports[i] == 0) continue;
    const CVrnStringW name = comm_convert::PortNumberToName(m_Ports[i]);
    std::uint32_t error = 0;
    if (!port->open(name.c_str(), m_IsBluetooth, &error)) {
      device->ReportConnectionFailure(m_Ports[i], 1, static_cast<std::int32_t>(error));
      continue;
    }
    port->setFlowControl(params.port.flowControl);
    port->setParity(params.port.parity);
    port->setStopBits(params.port.stopBits);
    port->setByteSize(params.port.dataBits);
    ++opened;
  }
  if (opened == 0) return kNothingYet;

  // By index: a rate change that is refused rebuilds the list under way.
  for (std::uint32_t b = 0; b < m_BaudCount && b < m_Bauds.size(); ++b) {
    for (std::uint32_t repeat = 0; repeat < m_Repeats; ++repeat) {
      for (std::uint32_t i = 0; i < m_PortCount && i < m_PortObjects.size(); ++i) {
        if (worker.IsStopRequested()) {
          CloseAllPorts();
          return kNothingYet;
        }
        if (b >= m_Bauds.size()) break;
        m_FoundIndex = static_cast<std::int32_t>(i);
        m_CurrentBaud = m_Bauds[b];
        RSPort* port = m_PortObjects[i].get();
        if (port == nullptr || !port->isOpen()) continue;
        vrnutils::TraceA("Attempting connection at baud: %d", RateOf(m_CurrentBaud));
        if (ProbePort(port, m_CurrentBaud, false) && SetReceiverRate(port)) {
          if (params.port.flag2 != 0 && EnableHardwareFlowControl(port)) port->setFlowControl(1);
          return kAnswered;
        }
      }
    }
  }
  CloseAllPorts();
  return kNothingYet;
}

bool AutoConnectRs232::SetReceiverRate(RSPort* port) {
  ConnectionParams& params = worker.Params();
  const std::int32_t target = params.port.baudIndex;
  if (m_CurrentBaud == target) return true;
  if (KindOf(params.deviceType) != Kind::kReceiver) {
    if (params.deviceType == device_types::kNmeaReceiver) m_BaudIndex = m_CurrentBaud;
    return true;
  }
  const std::string line = platform::Format("%%SETRATE%%set,/par/cur/term/rate,%d\n", RateOf(target));
  const AsyncTimer deadline(kRateReplyMs);
  if (!worker.SendToPort(*port, reinterpret_cast<const unsigned char*>(line.data()),
                         static_cast<unsigned int>(line.size()), deadline))
    return false;
  m_CurrentBaud = target;
  if (worker.WaitForReply(*port, deadline, "RE009%SETRATE%") == 1) {
    vrnutils::TraceA("Attempting connection at baud: %d", RateOf(m_CurrentBaud));
    if (ProbePort(port, m_CurrentBaud, false)) return true;
  }
  // It stays where it answered: prefer the configured rate from now on.
  m_BaudIndex = target;
  ApplyBaudListRule();
  return false;
}

void AutoConnectRs232::FinishSearch(int found) {
  if (found != 0) return;
  const ConnectionParams& params = worker.Params();
  if (params.deviceType == device_types::kTotalStation && !m_IsBluetooth &&
      vrnutils::GetControllerModelCode() == kDaisyChainController) {
    PortSettings settings = params.port;
    settings.portNumber = m_Port;
    settings.baudIndex = m_BaudIndex;
    if (!QEM2_DaisyChain_SerialPort().CloseDaisyChain(settings))
      vrnutils::TraceA("failed to close daisy chain for TS");
  }
  if (DeviceProxy* device = Device()) device->OnConnectionStatus(ECS_DISCONNECTED);
}
