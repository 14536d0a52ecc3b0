#include "ports/daisy_mode_detector.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "runtime/async_timer.h"

namespace vrn::comm::vrn_ports {
namespace {

constexpr int kEdmPort = 3;  // port D
constexpr int kEdmBaudRate = 115200;

constexpr std::uint32_t kSendMs = 500;
constexpr std::uint32_t kReadMs = 100;
constexpr std::uint32_t kReadPauseMs = 10;
constexpr std::uint32_t kBluetoothWaitFactor = 3;
constexpr std::uint32_t kCurrentTerminalWaitMs = 200;
constexpr std::uint32_t kEdmOptionWaitMs = 200;
constexpr std::uint32_t kPortSettingsWaitMs = 500;
constexpr std::uint32_t kDaisyWaitMs = 200;
constexpr std::uint32_t kEdmAnswerWaitMs = 300;
constexpr std::size_t kMaxValueChars = 127;

constexpr const wchar_t* kBusyText = L"Detecting Modem...";

constexpr const char* kCurrentTerminalQuery = "%PORT_CUR%print,/cur/term\n%HAVECUR%\n\n";
constexpr const char* kCurrentTerminalTag = "%PORT_CUR%/";
constexpr const char* kTerminalPorts[] = {"dev/ser/a", "dev/ser/b", "dev/ser/c", "dev/ser/d"};

// Every '?' stands for the port letter.
constexpr std::string_view kPortSettingsQuery =
    "%BRATE%print,/par/dev/ser/?/rate\n%IMODE%print,/par/dev/ser/?/imode\n%ECHO%print,/par/dev/ser/?/echo\n"
    "%EOFF%print,/par/dev/ser/?/eoff\n%RTSCTS%print,/par/dev/ser/?/rtscts\n%EWRAP%print,/par/dev/ser/?/"
    "ewrap\n"
    "%HAVEPORT%\n\n";

constexpr const char* kEdmOptionQuery = "%LUMVAR%print,/par/opts/_LMV/cur\n";
constexpr const char* kEdmOptionPresent = "RE009%LUMVAR% 1";
constexpr const char* kEdmProbe = "%NSP>R%a,F,@FB\r\n";
constexpr const char* kEdmAnswer = "%NSP>R%@01";

char PortLetter(int index) { return static_cast<char>('a' + index); }

// A value the receiver printed that may go back into a line: no line end or
// NUL; inside its quotes no other quote, unquoted no separator that would
// end the command or start another.
bool IsLineSafeValue(std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  const std::string_view inner = quoted ? value.substr(1, value.size() - 2) : value;
  return inner.find_first_of(quoted ? "\"" : "\",{};") == std::string_view::npos;
}

// Shows the busy text for as long as it lives.
class BusyText {
 public:
  BusyText() { vrnutils::GetBusyIndicator().Show(kBusyText); }
  ~BusyText() { vrnutils::GetBusyIndicator().Hide(); }
  BusyText(const BusyText&) = delete;
  BusyText& operator=(const BusyText&) = delete;
};

}  // namespace

CDaisyModeDeviceDetector::CDaisyModeDeviceDetector(IPort& port, int deviceKind, bool isBluetooth)
    : m_IsBluetooth(isBluetooth), m_DeviceKind(deviceKind), m_Port(port) {}

int CDaisyModeDeviceDetector::DetectEdm() {
  if (m_DeviceKind != kProbedDeviceKind) return kNoDevice;

  bool found = false;
  {
    BusyText busy;
    m_CurrentTerminal = DetectDevice();
    vrnutils::TraceA("DetectDevice: curterm = %c", PortLetter(m_CurrentTerminal));

    if (!SendText(kEdmOptionQuery)) return kNoDevice;
    if (WaitFor(kEdmOptionPresent, kEdmOptionWaitMs) && StartDaisy(kEdmPort, kEdmBaudRate, false)) {
      if (SendText(kEdmProbe)) found = WaitFor(kEdmAnswer, kEdmAnswerWaitMs);
      EndDaisy();
    }
  }
  if (found) return kEdmDevice;
  vrnutils::TraceA("DetectDevice: EDM_UNKNOWN");
  return kNoDevice;
}

int CDaisyModeDeviceDetector::DetectDevice() {
  if (!SendText(kCurrentTerminalQuery)) return -1;
  vrnutils::TraceA("CDaisyModeDeviceDetector::DetectDevice: before cur term detection");
  if (!WaitFor("%HAVECUR%", kCurrentTerminalWaitMs)) return -1;

  const std::string terminal = ExtractValue(kCurrentTerminalTag);
  for (int i = 0; i < static_cast<int>(std::size(kTerminalPorts)); ++i)
    if (terminal == kTerminalPorts[i]) return i;
  return -1;
}

bool CDaisyModeDeviceDetector::QueryPortSettings(int portIndex) {
  if (m_SettingsPort == portIndex) return true;

  vrnutils::TraceA("DetectDevice: query port settings");
  std::string query(kPortSettingsQuery);
  std::replace(query.begin(), query.end(), '?', PortLetter(portIndex));
  if (!SendText(query)) return false;
  if (!WaitFor("%HAVEPORT%", kPortSettingsWaitMs)) return false;

  m_SettingsPort = portIndex;
  struct SettingRow {
    const char* tag;  // matched as it stands, trailing blank included
    std::string CDaisyModeDeviceDetector::*value;
    const char* name;
  };
  static constexpr SettingRow kSettings[] = {
      {"%BRATE% ", &CDaisyModeDeviceDetector::m_Rate, "rate"},
      {"%IMODE% ", &CDaisyModeDeviceDetector::m_InputMode, "imode"},
      {"%ECHO%", &CDaisyModeDeviceDetector::m_Echo, "echo"},
      {"%EOFF%", &CDaisyModeDeviceDetector::m_Escape, "eoff"},
      {"%RTSCTS% ", &CDaisyModeDeviceDetector::m_Handshake, "rtscts"},
      {"%EWRAP% ", &CDaisyModeDeviceDetector::m_Wrap, "ewrap"},
  };
  for (const SettingRow& row : kSettings) {
    std::string value = ExtractValue(row.tag);
    // Written back into a line later: a value that could end it or add a
    // command is kept as one that was not found.
    if (!IsLineSafeValue(value)) {
      vrnutils::TraceA("DetectDevice: %s value refused", row.name);
      value.clear();
    }
    this->*row.value = std::move(value);
  }

  vrnutils::TraceA("DetectDevice: port setting stored");
  return true;
}

bool CDaisyModeDeviceDetector::StartDaisy(int portIndex, int baudRate, bool handshake) {
  if (m_DaisyPort != -1) EndDaisy();
  if (portIndex == m_CurrentTerminal) return false;
  if (!QueryPortSettings(portIndex)) return false;

  const char c = PortLetter(portIndex);
  const std::string script = platform::Format(
      "#MOFF#\n%%DAISY1%%dm\n%%DAISY2%%set,cur/term/echo,/dev/null\n%%DAISY3%%set,cur/term/imode,cmd\n"
      "%%DAISY4%%set,cur/term/eoff,\"#MOFF#\"\n%%DAISY5%%set,cur/term/ewrap,off\n"
      "%%DAISY8%%set,/par/dev/ser/%c/rate,%d\n%%DAISY8A%%set,/par/dev/ser/%c/rtscts,%s\n"
      "%%DAISY9%%set,dev/ser/%c/echo,/dev/null\n%%DAISY10%%set,/par/dev/ser/%c/eoff,\"#MOFF#\"\n"
      "%%DAISY11%%set,dev/ser/%c/imode,echo\n%%DAISY12%%set,dev/ser/%c/echo,/cur/term\n"
      "%%DAISY12A%%set,dev/ser/%c/ewrap,off\n%%DAISY13%%set,cur/term/echo,/dev/null\n"
      "%%DAISY14%%set,cur/term/imode,echo\n%%DAISY15%%set,cur/term/echo,/dev/ser/%c\n",
      c, baudRate, c, handshake ? "on" : "off", c, c, c, c, c, c);
  const bool sent = SendText(script);
  m_DaisyPort = portIndex;
  // The receiver has passed its terminal through by now: nothing answers this.
  WaitFor("%DAISY16%", kDaisyWaitMs);
  return sent;
}

bool CDaisyModeDeviceDetector::EndDaisy() {
  if (m_DaisyPort == -1) return false;

  const char c = PortLetter(m_DaisyPort);
  const std::string script = platform::Format(
      "#MOFF#\n%%EXD1%%set,cur/term/echo,/dev/null\n%%EXD2%%set,cur/term/imode,cmd\n"
      "%%EXD3%%set,dev/ser/%c/rate,%s\n%%EXD4%%set,dev/ser/%c/echo,%s\n%%EXD5%%set,dev/ser/%c/eoff,%s\n"
      "%%EXD6%%set,dev/ser/%c/imode,%s\n%%EXD7%%set,dev/ser/%c/rtscts,%s\n%%EXD7%%set,dev/ser/%c/ewrap,%s\n"
      "%%ENDDAISY%%\n\n",
      c, m_Rate.c_str(), c, m_Echo.c_str(), c, m_Escape.c_str(), c, m_InputMode.c_str(), c,
      m_Handshake.c_str(), c, m_Wrap.c_str());
  const bool sent = SendText(script);
  m_DaisyPort = -1;
  WaitFor("%ENDDAISY%", kDaisyWaitMs);
  return sent;
}

bool CDaisyModeDeviceDetector::SendText(const std::string& text) {
  m_Port.purge();
  return m_Port.send(reinterpret_cast<const unsigned char*>(text.data()),
                     static_cast<unsigned int>(text.size()), AsyncTimer(kSendMs)) == IPort::Ok;
}

bool CDaisyModeDeviceDetector::WaitFor(const char* pattern, std::uint32_t ms) {
  if (pattern == nullptr) return false;
  const auto patternLength = static_cast<std::int32_t>(std::strlen(pattern));
  const std::uint32_t limitMs = m_IsBluetooth ? ms * kBluetoothWaitFactor : ms;

  m_Received = 0;
  const AsyncTimer limit(limitMs);
  // One byte of the buffer stays free, as the receiver's replies are texts.
  constexpr auto kCapacity = static_cast<std::int32_t>(kReceiveBufferSize - 1);
  while (!limit.isExpired()) {
    if (m_Received < kCapacity) {
      const int n =
          m_Port.receiveFast(m_ReceiveBuffer + m_Received, static_cast<unsigned int>(kCapacity - m_Received),
                             AsyncTimer(kReadMs));
      if (n > 0) {
        m_Received += std::min(n, kCapacity - m_Received);
        if (FindPattern(m_ReceiveBuffer, m_Received, pattern, patternLength) >= 0) return true;
      }
    }
    platform::Sleep(kReadPauseMs);
  }
  return false;
}

std::string CDaisyModeDeviceDetector::ExtractValue(const char* tag) const {
  const std::string_view received(reinterpret_cast<const char*>(m_ReceiveBuffer),
                                  static_cast<std::size_t>(m_Received));
  const std::size_t at = received.find(tag);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + std::strlen(tag);
  // The first CR after the tag ends the value, even one on a later line; only without one does a LF.
  std::size_t end = received.find('\r', from);
  if (end == std::string_view::npos) end = received.find('\n', from);
  if (end == std::string_view::npos) return {};
  return std::string(received.substr(from, std::min(end - from, kMaxValueChars)));
}

int CDaisyModeDeviceDetector::FindPattern(const unsigned char* bytes, std::int32_t length,
                                          const char* pattern, std::int32_t patternLength) {
  if (bytes == nullptr || pattern == nullptr || length <= 0 || patternLength <= 0) return -1;
  const std::string_view haystack(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  const std::size_t at = haystack.find(std::string_view(pattern, static_cast<std::size_t>(patternLength)));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace vrn::comm::vrn_ports
