/*
 * Opens the port to a remote-control unit and exchanges short commands and replies over it. A
 * Bluetooth unit gets the device manager's port when a manager is available; otherwise a COM port
 * is opened. usePort puts a buffered reader in front of the port, and sendText and readUntil carry
 * the exchanges. The derived classes build their acknowledgement rules on these two, one reading
 * lines, the other replies that end in the end-of-text byte. Set inUse and isBluetooth before
 * opening, as they decide whether and how a port is opened.
 */
#include "bluetooth/rc_unit_link.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "bluetooth/bt_api_facade.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/comm_convert.h"
#include "ports/serial_port.h"

namespace vrn::comm::vrn_ports {
namespace {

constexpr wchar_t kConnecting[] = L"Connecting to RC...";
constexpr wchar_t kNoBluetoothComPort[] = L"Failed to detect Bluetooth COM Port";
constexpr wchar_t kComPortFailed[] = L"Failed to open COM Port";
constexpr wchar_t kBluetoothComPortFailed[] = L"Failed to open Bluetooth COM Port";
constexpr std::int32_t kWiredPortNumber = 1;
// Told to the host when a unit's port opened while its UI is not shown.
constexpr int kRemoteUnitOpened = 4;

constinit std::atomic<RcComPortLookup> g_portB{nullptr};
constinit std::atomic<RcComPortLookup> g_portA{nullptr};

int LookUp(const std::atomic<RcComPortLookup>& lookup) {
  // Loaded once, so that the pointer tested is the pointer called even if a registration comes in
  // between. 0 stands for no port.
  const RcComPortLookup f = lookup.load();
  return f != nullptr ? f() : 0;
}

// The search goes by count, so a zero byte in the reply does not hide a marker behind it. The
// whole marker must lie within one read.
bool HoldsAck(const char* buffer, int count) {
  if (count <= 0) return false;
  const std::string_view text(buffer, static_cast<std::size_t>(count));
  const std::string_view marker(reinterpret_cast<const char*>(RC_ACK_MARKER), sizeof RC_ACK_MARKER);
  return text.find(marker) != std::string_view::npos;
}

// The command as a trace shows it: printable bytes, the rest as '.'.
std::string Printable(const char* text) {
  std::string shown(text != nullptr ? text : "");
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  return shown;
}

}  // namespace

void RegisterRcUnitComPorts(RcComPortLookup portB, RcComPortLookup portA) {
  g_portB.store(portB);
  g_portA.store(portA);
}

RcUnitLink::RcUnitLink() : RcUnitLink(kReaderSize) {}

RcUnitLink::RcUnitLink(std::uint32_t readerSize) : readerBuffer_(readerSize) {}

// Members are destroyed in reverse order of declaration, so reader_ goes before the buffer and the
// port it was built on; keep that order in the class.
RcUnitLink::~RcUnitLink() = default;

std::uint32_t RcUnitLink::SendDeadlineMs(std::size_t length) {
  // Ten characters get 10 x 120 + 200 = 1400 ms; an empty text still gets 200 ms.
  return static_cast<std::uint32_t>(length) * kSendMsPerCharacter + kSendBaseMs;
}

int RcUnitLink::RoboticSimStepInterval(bool fast, int mode) {
  if (fast) return 160;
  if (mode == 2 || mode == 7) return 565;
  if (mode == 4 || mode == 8) return 690;
  return 160;
}

void RcUnitLink::usePort(std::shared_ptr<RSPort> port) {
  // The reader was built on the old port's raw pointer, so it must go before that port does. Its
  // unread bytes are dropped with it.
  reader_.reset();
  port_ = std::move(port);
  if (port_ != nullptr)
    reader_ = std::make_unique<BufferedPortReader>(port_.get(), readerBuffer_.data(),
                                                   static_cast<std::uint32_t>(readerBuffer_.size()));
}

bool RcUnitLink::sendText(const char* text) {
  if (port_ == nullptr || text == nullptr) return false;
  const std::size_t length = std::strlen(text);
  return port_->send(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(length),
                     AsyncTimer(SendDeadlineMs(length))) == IPort::Ok;
}

int RcUnitLink::readReply(char* buffer, int max) { return readUntil(buffer, max, false); }

int RcUnitLink::readUntil(char* buffer, int max, bool line) {
  if (buffer == nullptr || max <= 0) return 0;
  int count = 0;
  if (reader_ != nullptr) {
    // One limit covers the whole reply and is not restarted by a byte that arrives. When it runs
    // out, what came so far is returned like a complete reply, so callers see a short count, not
    // an error.
    const AsyncTimer limit(kReplyLimitMs);
    // One place stays for the zero: a byte that finds no room is left in
    // the reader for the next read rather than overwritten.
    while (count < max - 1 && !limit.isExpired()) {
      unsigned char byte = 0;
      if (!reader_->receiveByte(&byte, AsyncTimer(kByteWaitMs))) {
        if (isBluetooth) platform::Sleep(kBluetoothPollPauseMs);
        continue;
      }
      // In line mode, OK followed by CR and LF gives OK and a count of 2; an empty line gives 0,
      // just as a timeout does. The end-of-text byte is stored there and does not end the read.
      if (line && byte == '\n') break;
      if (line && byte == '\r') continue;
      buffer[count++] = static_cast<char>(byte);
      if (!line && byte == kEtx) break;
    }
  }
  buffer[count] = '\0';
  return count;
}

bool RcUnitLink::bluetoothManagerAvailable() { return btm::SelectBluetoothManager(false) != nullptr; }

bool RcUnitLink::selectBluetoothDevice(PortAddressPart& record, bool flag) {
  btm::BtApiFacade* facade = btm::SelectBluetoothManager(false);
  return facade != nullptr &&
         facade->connectDevice(kRemoteUnitRole, rcModelCode, rcBrandCode, 0, record, flag);
}

std::shared_ptr<VrnBtmPort> RcUnitLink::makeBluetoothPort() { return std::make_shared<VrnBtmPort>(); }

bool RcUnitLink::openRcPort(bool report, bool flag) {
  // True here means nothing to do, not that a port is open; ensureRcPortOpen answers false for a
  // link that is not in use and has no open port.
  if (!inUse) return true;
  vrnutils::TraceA("Try to open RC port");
  const bool opened =
      isBluetooth && bluetoothManagerAvailable() ? openManagerPort(flag) : openComPort(report);
  if (opened && !vrnutils::IsRemoteControlUiShown()) qfUiUtils::NotifyRemoteControlUi(kRemoteUnitOpened);
  return opened;
}

bool RcUnitLink::openManagerPort(bool flag) {
  PortAddressPart record;
  if (!selectBluetoothDevice(record, flag)) return false;
  const qfUiUtils::CBusyMessage busy(kConnecting);
  std::shared_ptr<VrnBtmPort> port = makeBluetoothPort();
  usePort(port);
  return port != nullptr && port->open(record);
}

bool RcUnitLink::openComPort(bool report) {
  std::int32_t number = kWiredPortNumber;
  if (isBluetooth) {
    number = LookUp(g_portB);
    if (number == 0) number = LookUp(g_portA);
  }
  auto port = std::make_shared<CWCE_RS232Port>();
  // The former port is replaced even if no number was found or opening fails, so a port held by
  // the link need not be open: test isOpen() as well as null.
  usePort(port);
  if (number == 0) {
    if (report && isBluetooth) vrnutils::GetUserMessageService().ShowText(kNoBluetoothComPort);
    return false;
  }
  const CVrnStringW name = comm_convert::ComPortName(number);
  vrnutils::TraceW(L"Try to open RC port_num: %ls", name.c_str());
  const qfUiUtils::CBusyMessage busy(kConnecting);
  if (!port->open(name.c_str(), isBluetooth, nullptr)) {
    if (report)
      vrnutils::GetUserMessageService().ShowText(isBluetooth ? kBluetoothComPortFailed : kComPortFailed);
    return false;
  }
  // Applied at each opening, so a changed baudIndex takes effect once a wired port is reopened; a
  // Bluetooth unit ignores it.
  port->setBaudRate(isBluetooth ? kBluetoothBaudIndex : baudIndex);
  port->setParity(0);
  port->setByteSize(8);
  port->setStopBits(0);
  port->setFlowControl(0);
  return true;
}

void RcUnitLink::closeRcPort(bool skip) {
  if (inUse && !skip && port_ != nullptr && port_->isOpen()) port_->close();
}

void RcUnitLink::reopenRcPort(bool skip, bool flag) {
  if (!inUse || skip) return;
  if (port_ != nullptr && port_->isOpen()) port_->close();
  openRcPort(true, flag);
}

bool RcUnitLink::ensureRcPortOpen(bool skip) {
  // An open port is enough: skip and inUse matter just when one would have to be opened.
  if (port_ != nullptr && port_->isOpen()) return true;
  if (!skip && inUse) return openRcPort(true, false);
  return false;
}

void RcUnitLink::detach() {
  usePort(nullptr);
  inUse = false;
}

// ---------------------------------------------------------------------------

RcUnitLinkLines::RcUnitLinkLines() : RcUnitLink(kLineReaderSize) {}

int RcUnitLinkLines::readReply(char* buffer, int max) { return readLine(buffer, max); }

int RcUnitLinkLines::readLine(char* buffer, int max) { return readUntil(buffer, max, true); }

bool RcUnitLinkLines::sendSkipReply(const char* command) {
  if (!sendText(command)) return false;
  char line[kAckBufferSize] = {};
  // Read so that this reply is not taken for the answer to the next command; a timeout here still
  // counts as success.
  readLine(line, static_cast<int>(sizeof line));
  return true;
}

int RcUnitLinkLines::sendCheckAckRead(const char* command, char* out, int outMax) {
  if (!sendText(command)) return 0;
  char ack[kAckBufferSize] = {};
  const int n = readLine(ack, static_cast<int>(sizeof ack));
  // out is untouched on this path, so callers must go by the count.
  if (!HoldsAck(ack, n)) return 0;
  return readLine(out, outMax);
}

// ---------------------------------------------------------------------------

RcUnitLinkEtx::AckResult RcUnitLinkEtx::sendWithAckResult(const char* command) {
  // A missing acknowledgement leads to the second attempt, while a failed send ends at once. The
  // unit may get the same command twice if its first acknowledgement was lost.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!sendText(command)) return AckResult::kSendFailed;
    char ack[kAckBufferSize] = {};
    if (HoldsAck(ack, readReply(ack, static_cast<int>(sizeof ack)))) return AckResult::kAcknowledged;
  }
  return AckResult::kUnacknowledged;
}

bool RcUnitLinkEtx::sendWithAck(const char* command) {
  const AckResult result = sendWithAckResult(command);
  if (result == AckResult::kUnacknowledged)
    vrnutils::TraceA("RcUnitLinkEtx: %s was not acknowledged after %d attempts", Printable(command).c_str(),
                     kAttempts);
  return result != AckResult::kSendFailed;
}

int RcUnitLinkEtx::sendWithAckRead(const char* command, char* out, int outMax) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!sendText(command)) return 0;
    char ack[kAckBufferSize] = {};
    if (HoldsAck(ack, readReply(ack, static_cast<int>(sizeof ack)))) {
      // The acknowledgement's read stopped at its end-of-text byte, so the reply is read from its
      // own first byte. An empty reply also uses up an attempt; four reads of 500 ms make about 2
      // s at worst, besides the sends.
      const int n = readReply(out, outMax);
      if (n != 0) return n;
    }
  }
  return 0;
}

}  // namespace vrn::comm::vrn_ports
