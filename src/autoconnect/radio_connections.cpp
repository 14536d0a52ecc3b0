#include "autoconnect/radio_connections.h"

#include <cstdio>
#include <iterator>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/comm_convert.h"
#include "ports/serial_port.h"

namespace vrn::comm::vrn_ports {

namespace {

constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kAck = 0x06;
constexpr unsigned int kSendDeadlineMs = 2000;
constexpr std::uint32_t kAfterSendMs = 200;
constexpr unsigned int kCollectMs = 1000;
constexpr unsigned int kByteWaitMs = 10;
constexpr std::uint32_t kAfterCollectMs = 200;
constexpr std::uint32_t kAfterSetChannelMs = 500;

void SendText(RSPort& port, const std::string& text) {
  // The radios answer or not; the send result tells nothing more.
  port.send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()),
            AsyncTimer(kSendDeadlineMs));
  platform::Sleep(kAfterSendMs);
}

// Every byte that arrives within the collect time; done may end it early.
template <typename Done>
std::string Collect(RSPort& port, Done done) {
  std::string bytes;
  const AsyncTimer deadline(kCollectMs);
  while (!deadline.isExpired()) {
    unsigned char byte = 0;
    if (!port.receiveByte(&byte, AsyncTimer(kByteWaitMs))) continue;
    bytes.push_back(static_cast<char>(byte));
    if (done(bytes)) return bytes;
  }
  platform::Sleep(kAfterCollectMs);
  return bytes;
}

std::string CollectAll(RSPort& port) {
  return Collect(port, [](const std::string&) { return false; });
}

const std::string& AckFrame() {
  static const std::string frame = RadioFrame(std::string(1, static_cast<char>(kAck)));
  return frame;
}

// What tells the two remote units apart.
struct RemoteUnit {
  const char* name;
  const char* readPayload;
  char replyLetter;       // the reply payload is 'V' and this
  std::size_t digits;     // channel digits in the reply
  const char* setFormat;  // the set-channel payload
  int highestChannel;
};

constexpr RemoteUnit kVQ3K{"VQ3KConnection", "V1", '2', 1, "V0%d", VQ3KConnection::kHighestChannel};
constexpr RemoteUnit kVQ4K{"VQ4KConnection", "V4", '5', 2, "V3%02d", VQ4KConnection::kHighestChannel};

void TraceReceiveFailed(const RemoteUnit& unit) {
  vrnutils::TraceA("%s::TryToConnect receive failed", unit.name);
}

// The acknowledgement, then STX 'V' letter, the channel digits, two checksum
// digits and ETX. The reply's own checksum is not checked.
bool TryToConnect(const RemoteUnit& unit, RSPort* port, int& channel) {
  if (port == nullptr) return false;
  port->purge();
  SendText(*port, RadioFrame(unit.readPayload));
  const std::string lead = AckFrame() + static_cast<char>(kStx) + 'V' + unit.replyLetter;
  const std::size_t length = lead.size() + unit.digits + 3;
  const auto complete = [&](const std::string& bytes) {
    return bytes.size() >= length && bytes.compare(0, lead.size(), lead) == 0 &&
           static_cast<unsigned char>(bytes[length - 1]) == kEtx;
  };
  const std::string reply = Collect(*port, complete);
  if (!complete(reply)) {
    TraceReceiveFailed(unit);
    return false;
  }
  SendText(*port, AckFrame());
  int value = 0;
  for (std::size_t i = 0; i < unit.digits; ++i) {
    const char digit = reply[lead.size() + i];
    if (digit < '0' || digit > '9') {
      TraceReceiveFailed(unit);
      return false;
    }
    value = value * 10 + (digit - '0');
  }
  channel = value;
  return true;
}

bool SetChannel(const RemoteUnit& unit, RSPort* port, int channel) {
  if (port == nullptr) return false;
  if (channel < 0 || channel > unit.highestChannel) {
    vrnutils::TraceA("%s::SetChannel channel %d refused", unit.name, channel);
    return false;
  }
  port->purge();
  SendText(*port, RadioFrame(platform::Format(unit.setFormat, channel)));
  const std::string reply = CollectAll(*port);
  if (reply.empty()) {
    TraceReceiveFailed(unit);
    return false;
  }
  return reply.find(AckFrame()) != std::string::npos;
}

bool SetupChannel(const RemoteUnit& unit, RSPort* port, int channel) {
  const qfUiUtils::CBusyMessage busy;
  if (channel < 0 || channel > unit.highestChannel) {
    vrnutils::TraceA("%s::SetupChannel channel %d refused", unit.name, channel);
    return false;
  }
  int current = -1;
  if (!TryToConnect(unit, port, current)) return false;
  if (current == channel) return true;
  if (!SetChannel(unit, port, channel)) return false;
  platform::Sleep(kAfterSetChannelMs);
  return TryToConnect(unit, port, current) && current == channel;
}

}  // namespace

int RadioFrameChecksum(const std::string& payload) {
  int sum = static_cast<signed char>(kStx);
  for (const char c : payload) sum += static_cast<signed char>(c);
  return ((sum % 100) + 100) % 100;
}

std::string RadioFrame(const std::string& payload) {
  return static_cast<char>(kStx) + payload + platform::Format("%02d", RadioFrameChecksum(payload)) +
         static_cast<char>(kEtx);
}

bool VQ3KConnection::SetupChannel(RSPort* port, int channel) {
  m_Port = port;
  return vrn_ports::SetupChannel(kVQ3K, m_Port, channel);
}
bool VQ3KConnection::TryToConnect(int& channel) { return vrn_ports::TryToConnect(kVQ3K, m_Port, channel); }
bool VQ3KConnection::SetChannel(int channel) { return vrn_ports::SetChannel(kVQ3K, m_Port, channel); }

bool VQ4KConnection::SetupChannel(RSPort* port, int channel) {
  m_Port = port;
  return vrn_ports::SetupChannel(kVQ4K, m_Port, channel);
}
bool VQ4KConnection::TryToConnect(int& channel) { return vrn_ports::TryToConnect(kVQ4K, m_Port, channel); }
bool VQ4KConnection::SetChannel(int channel) { return vrn_ports::SetChannel(kVQ4K, m_Port, channel); }

// ---- Spread-spectrum radio ---------------------------------------------------

namespace {

constexpr int kSearchBaudIndexes[] = {8, 6, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int kMaxPortNumber = 256;
constexpr int kChannelRegister = 2;
constexpr int kChannelHighRegister = 6;
constexpr int kBaudRegister = 20;
constexpr int kBaud9600Code = 0x05;
constexpr int kDefaultRegisters[28] = {0x33, 0xF0, 0x01, 0xF0, 0x12, 0x1F, 0x00, 0x05, 0xFF, 0x13,
                                       0x40, 0x00, 0xB4, 0x00, 0x00, 0x00, 0x03, 0x0A, 0xC2, 0x22,
                                       0x05, 0x09, 0x00, 0x00, 0xC0, 0x40, 0x00, 0x00};

int ChannelHighValue(int channel) { return channel <= 10 ? 0 : channel - 10; }

// Shows the busy text for as long as it lives.
class BusyText {
 public:
  explicit BusyText(const wchar_t* text) { vrnutils::GetBusyIndicator().Show(text); }
  ~BusyText() { vrnutils::GetBusyIndicator().Hide(); }
  BusyText(const BusyText&) = delete;
  BusyText& operator=(const BusyText&) = delete;
};

}  // namespace

SSRadioConnection::SSRadioConnection() = default;
SSRadioConnection::~SSRadioConnection() = default;

int SSRadioConnection::Connect(const InstrumentParams& link, const PortSettings& settings) {
  const BusyText busy(L"Searching for SS Radio...");
  const int channel = link.word3;
  if (channel < 0 || channel > kHighestChannel) {
    vrnutils::TraceA("SSRadioConnection::Connect channel %d refused", channel);
    return kNotFound;
  }
  if (settings.portNumber > kMaxPortNumber) return kNotFound;
  if (m_Port == nullptr) {
    auto port = std::make_shared<CWCE_RS232Port>();
    const CVrnStringW name = comm_convert::ComPortName(settings.portNumber);
    std::uint32_t error = 0;
    if (!port->open(name.c_str(), false, &error)) {
      vrnutils::TraceA("SSRadioConnection::Connect open port failed");
      return kNotFound;
    }
    m_Port = std::move(port);
  }
  m_Port->setFlowControl(settings.flowControl);
  m_Port->setParity(settings.parity);
  m_Port->setStopBits(settings.stopBits);
  m_Port->setByteSize(settings.dataBits);
  for (const int baudIndex : kSearchBaudIndexes) {
    if (!TryToConnect(baudIndex)) continue;
    ResetRadio(baudIndex, channel);
    Restart();
    return kUsedBaudIndex;
  }
  return kNotFound;
}

bool SSRadioConnection::TryToConnect(int baudIndex) {
  m_Channel = 0;
  if (m_Port == nullptr) return false;
  m_Port->setBaudRate(baudIndex);
  m_Port->purge();
  SendText(*m_Port, "@REG02\r\n");
  const std::string reply = CollectAll(*m_Port);
  if (reply.empty()) {
    vrnutils::TraceA("SSRadioConnection::TryToConnect receive failed");
    return false;
  }
  unsigned int value = 0;
  // The reply starts with the value in hex and an H.
  if (std::sscanf(reply.c_str(), "%xH", &value) != 1) return false;
  m_Channel = static_cast<std::int32_t>(value);
  return true;
}

void SSRadioConnection::ResetRadio(int baudIndex, int channel) {
  if (m_Channel == 0) {
    vrnutils::TraceA("resetting registers");
    for (int reg = 0; reg < static_cast<int>(std::size(kDefaultRegisters)); ++reg) {
      int value = kDefaultRegisters[reg];
      if (reg == kChannelRegister) value = channel;
      if (reg == kChannelHighRegister) value = ChannelHighValue(channel);
      WriteRegister(reg, value);
    }
    return;
  }
  if (baudIndex != kUsedBaudIndex) {
    vrnutils::TraceA("resetting baud");
    WriteRegister(kBaudRegister, kBaud9600Code);
  }
  if (channel != m_Channel) {
    vrnutils::TraceA("resetting channel");
    WriteRegister(kChannelRegister, channel);
    WriteRegister(kChannelHighRegister, ChannelHighValue(channel));
  }
}

void SSRadioConnection::WriteRegister(int reg, int value) {
  if (m_Port == nullptr) return;
  SendText(*m_Port, platform::Format("@REG%02d:%02XH\r\n", reg, value & 0xFF));
}

bool SSRadioConnection::Restart() {
  if (m_Port == nullptr) return false;
  CollectAll(*m_Port);
  SendText(*m_Port, "@RST\r\n");
  return CollectAll(*m_Port).find("P0") != std::string::npos;
}

}  // namespace vrn::comm::vrn_ports
