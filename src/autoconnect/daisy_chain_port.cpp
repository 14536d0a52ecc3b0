#include "autoconnect/daisy_chain_port.h"

#include <iterator>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/comm_convert.h"

namespace vrn::comm::vrn_ports {
namespace {

constexpr char kPortLetter = 'a';
constexpr std::int32_t kHomeRate = 115200;

// Sent as it stands: the third line keeps its two percent signs on the wire.
constexpr std::string_view kWakeUpScript =
    "#MOFF#\n#OFF#\n!QUIT!\n%%set,/par/cur/term/imode,cmd\n%DAISY1%dm\n";
constexpr std::string_view kWakeUpAnswer = "RE008%DAISY1%";

constexpr std::string_view kModemQuery = "%%IFMODEMON%%print,/par/modem/%c/mode\n";
constexpr std::string_view kModemOff = "RE00F%IFMODEMON% off";
constexpr std::string_view kStopNtrip = "%STOPNTRIP%set,/par/ntrip/mode,off\n";
constexpr std::string_view kStopModem = "%%STOPMODEM%%set,/par/modem/%c/mode,off\n";
constexpr std::string_view kSetRate = "%%SETRATE%%set,/par/cur/term/rate,%d\n";

constexpr std::string_view kPassThroughLines[] = {
    "%%DAISY2%%set,cur/term/echo,/dev/null\n",   "%%DAISY3%%set,cur/term/imode,cmd\n",
    "%%DAISY4%%set,cur/term/eoff,\"!QUIT!\"\n",  "%%DAISY5%%set,cur/term/ewrap,off\n",
    "%%DAISY6%%set,/par/dev/ser/%c/rate,%d\n",   "%%DAISY7%%set,/par/dev/ser/%c/rtscts,off\n",
    "%%DAISY8%%set,dev/ser/%c/echo,/dev/null\n", "%%DAISY9%%set,/par/dev/ser/%c/eoff,\"!QUIT!\"\n",
    "%%DAISY10%%set,dev/ser/%c/imode,echo\n",    "%%DAISY11%%set,dev/ser/%c/echo,/cur/term\n",
    "%%DAISY12%%set,dev/ser/%c/ewrap,off\n",     "%%DAISY13%%set,cur/term/echo,/dev/null\n",
    "%%DAISY14%%set,cur/term/imode,echo\n",      "%%DAISY15%%set,cur/term/echo,/dev/ser/%c\n",
};

constexpr std::string_view kHomeLines[] = {
    "!QUIT!\n",
    "%%DAISY1%%set,cur/term/echo,/dev/null\n",
    "%%DAISY2%%set,cur/term/imode,cmd\n",
    "%%DAISY3%%set,dev/ser/%c/echo,/dev/null\n",
    "%%DAISY4%%set,dev/ser/%c/imode,cmd\n",
    "%%DAISY5%%set,/par/dev/ser/%c/rate,%d\n",
};

// The line with "%%" as "%", "%c" as the port letter and "%d" as the rate.
std::string FillLine(std::string_view line, std::int32_t rate) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%' || i + 1 == line.size()) {
      out += line[i];
      continue;
    }
    const char next = line[++i];
    if (next == 'c')
      out += kPortLetter;
    else if (next == 'd')
      out += std::to_string(rate);
    else
      out += next;
  }
  return out;
}

// What the settings give for a pass-through link: their port and rate, 8N1
// without flow control.
PortSettings WorkingSettings(const PortSettings& settings) {
  PortSettings working = settings;
  working.flowControl = 0;
  working.dataBits = 8;
  working.stopBits = 0;
  working.parity = 0;
  return working;
}

}  // namespace

QEM2_DaisyChain_SerialPort::QEM2_DaisyChain_SerialPort() = default;
QEM2_DaisyChain_SerialPort::~QEM2_DaisyChain_SerialPort() = default;

void QEM2_DaisyChain_SerialPort::SendText(std::string_view text) {
  if (m_Port == nullptr) return;
  m_Port->send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()),
               AsyncTimer(kSendMs));
}

bool QEM2_DaisyChain_SerialPort::ReceiveAll(std::string& text) {
  text.clear();
  if (m_Port == nullptr) return false;
  const AsyncTimer limit(kReceiveAllMs);
  while (!limit.isExpired()) {
    unsigned char byte = 0;
    const AsyncTimer wait(kByteWaitMs);
    if (m_Port->receiveByte(&byte, wait))
      text += static_cast<char>(byte);
    else if (!wait.isExpired())
      platform::Sleep(kByteWaitMs);  // a read that failed at once must not spin
  }
  return !text.empty();
}

bool QEM2_DaisyChain_SerialPort::TryToConnect(int baudIndex) {
  if (m_Port == nullptr) return false;
  m_Port->setBaudRate(baudIndex);
  m_Port->purge();
  SendText(kWakeUpScript);
  platform::Sleep(kLinePauseMs);
  std::string received;
  if (!ReceiveAll(received)) {
    vrnutils::TraceA("QEM2_DaisyChain_SerialPort::TryToConnect receive failed");
    return false;
  }
  return received.find(kWakeUpAnswer) != std::string::npos;
}

bool QEM2_DaisyChain_SerialPort::OpenPort(const PortSettings& settings) {
  m_Port = std::make_shared<CWCE_RS232Port>();
  const CVrnStringW name = comm_convert::PortNumberToName(settings.portNumber);
  if (!m_Port->open(name.c_str(), false, nullptr)) {
    vrnutils::TraceA("QEM2_DaisyChain_SerialPort::Connect open port failed");
    return false;
  }
  m_Port->setFlowControl(settings.flowControl);
  m_Port->setParity(settings.parity);
  m_Port->setStopBits(settings.stopBits);
  m_Port->setByteSize(settings.dataBits);
  return true;
}

bool QEM2_DaisyChain_SerialPort::Connect(const PortSettings& settings) {
  if (!OpenPort(settings)) return false;
  const int wanted = settings.baudIndex;
  // The configured rate first, then 115200, then every rate; some twice.
  std::vector<int> candidates{wanted, kHomeBaudIndex};
  for (int index = 0; index <= 11; ++index) candidates.push_back(index);
  const std::int32_t rate = comm_convert::BaudIndexToRate(static_cast<unsigned int>(wanted));
  for (const int candidate : candidates) {
    if (!TryToConnect(candidate)) continue;
    if (candidate == wanted) return true;
    SendText(FillLine(kSetRate, rate));
    for (int retry = 0; retry < kRateRetries; ++retry) {
      platform::Sleep(kRateRetryPauseMs);
      if (TryToConnect(wanted)) return true;
    }
  }
  return false;
}

bool QEM2_DaisyChain_SerialPort::SetupDaisyChain(const PortSettings& settings,
                                                 const std::vector<std::int32_t>& ports) {
  qfUiUtils::CBusyMessage busy(L"Accessing external port...");
  PortSettings working = WorkingSettings(settings);
  bool connected = false;
  for (const std::int32_t port : ports) {
    working.portNumber = port;
    if ((connected = Connect(working))) break;
  }
  if (!connected) {
    vrnutils::TraceA("QEM2_DaisyChain_SerialPort::SetupDaisyChain connect failed");
    return false;
  }
  const std::int32_t rate = comm_convert::BaudIndexToRate(static_cast<unsigned int>(working.baudIndex));

  SendText(FillLine(kModemQuery, rate));
  platform::Sleep(kLinePauseMs);
  std::string modem;
  // A receiver that says nothing is not asked to stop anything.
  if (ReceiveAll(modem) && modem.find(kModemOff) == std::string::npos) {
    SendText(kStopNtrip);
    platform::Sleep(kLinePauseMs);
    SendText(FillLine(kStopModem, rate));
    platform::Sleep(kModemStopPauseMs);
  }

  for (const std::string_view line : kPassThroughLines) {
    SendText(FillLine(line, rate));
    platform::Sleep(kLinePauseMs);
  }
  m_Port->close();
  return true;
}

bool QEM2_DaisyChain_SerialPort::CloseDaisyChain(const PortSettings& settings) {
  qfUiUtils::CBusyMessage busy(L"Closing external port...");
  const PortSettings working = WorkingSettings(settings);
  if (!OpenPort(working)) return false;

  bool answered = false;
  for (int retry = 0; retry < kRateRetries && !answered; ++retry) {
    answered = TryToConnect(working.baudIndex);
    if (!answered) platform::Sleep(kRateRetryPauseMs);
  }
  if (!answered) {
    m_Port->close();
    return false;
  }

  for (const std::string_view line : kHomeLines) {
    SendText(FillLine(line, kHomeRate));
    platform::Sleep(kLinePauseMs);
  }
  SendText(FillLine(kSetRate, kHomeRate));
  bool home = false;
  for (int retry = 0; retry < kReturnTries && !home; ++retry) {
    platform::Sleep(kRateRetryPauseMs);
    home = TryToConnect(kHomeBaudIndex);
  }
  m_Port->close();
  return home;
}

}  // namespace vrn::comm::vrn_ports
