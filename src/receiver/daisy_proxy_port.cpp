#include "receiver/daisy_proxy_port.h"

#include <cstring>
#include <optional>

#include "platform/clock.h"
#include "platform/conversions.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"
#include "receiver/link_messages.h"
#include "receiver/messages.h"
#include "runtime/strings.h"

namespace vrn::comm::vrn_ports {

namespace {

// The last-used device record of the destination.
constexpr std::int32_t kProxyDestinationRole = 314;
constexpr int kBluetoothPinKind = 1;
constexpr std::size_t kMacTextLength = 17;
constexpr std::size_t kReplyChunk = 255;

struct ScriptStep {
  const char* command;
  const char* tag;
};

// Before the destination's address and PIN.
constexpr ScriptStep kClientSetup[] = {
    {"set,bt/client/enable,off\r\n", "BT_CLIENT_OFF"},
    {"set,bt/client/mode,ser\r\n", "BT_CLIENT_MODE"},
};
// After them: the report of the client, then daisy mode.
constexpr ScriptStep kClientStart[] = {
    {"em,,kvl/{BE}\r\n", "EM_BE"},
    {"set,bt/client/enable,on\r\n", "BT_PROXYCL_ON"},
};
constexpr ScriptStep kDaisyMode[] = {
    {"dm\r\n", "DM"},
    {"set,/par/cur/term/eoff,\"#POFF#\"\r\n", "DM_0"},
    {"dm,/dev/btc/a\r\n", "DM_1"},
    {"set,/par/dev/btc/a/ewrap,off\r\n", "DM_2"},
    {"set,/par/dev/btc/a/echo,/dev/null\r\n", "DM_3"},
    {"set,/par/dev/btc/a/imode,echo\r\n", "DM_4"},
    {"set,/par/dev/btc/a/echo,/cur/term\r\n", "DM_5"},
    {"set,/par/cur/term/imode,echo\r\n", "DM_6"},
    {"set,/par/cur/term/echo,/dev/btc/a\r\n", "DM_7"},
};

// "XX:XX:XX:XX:XX:XX" in hexadecimal digits: nothing else may go between
// the quotes of the receiver's line.
bool IsMacText(const std::string& text) {
  if (text.size() != kMacTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !vrnutils::IsHexDigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Letters and digits only, at most kMaxPinLength of them; empty is no PIN.
bool IsPinText(const std::string& text) {
  if (text.size() > BtakDaisyProxyPort::kMaxPinLength) return false;
  for (const char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  const char* const blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void StepFailed(const char* tag) {
  const std::string what = platform::Format("BtakDaisyProxyPort::open: step %s failed", tag);
  vrnutils::ReportGuardFailure(__FILE__, __LINE__, what.c_str());
}

}  // namespace

int ParseHex3(const char* digits) {
  if (digits == nullptr) return -1;
  int value = 0;
  for (int i = 0; i < 3; ++i) {
    const int digit = vrnutils::HexDigitValue(static_cast<unsigned char>(digits[i]));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

std::wstring FormatMacAddress(const std::uint8_t* bytes) {
  return platform::Format(L"%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                          bytes[5]);
}

BtakDaisyProxyPort::BtakDaisyProxyPort(std::shared_ptr<RSPort> wrapped) : wrapped_(std::move(wrapped)) {}

// Releases the wrapped port without a close script.
BtakDaisyProxyPort::~BtakDaisyProxyPort() = default;

bool BtakDaisyProxyPort::sendLine(const std::string& command, const std::string& tag,
                                  const std::string& secret) {
  if (wrapped_ == nullptr) return false;
  const std::string prefix = tag.empty() ? std::string() : "%" + tag + "%";
  const std::string line = prefix + command;
  wrapped_->purge();
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const auto size = static_cast<unsigned int>(line.size());
  const AsyncTimer sendDeadline(kSendDeadlineMs);
  RetCode sent = Ok;
  if (secret.empty()) {
    sent = wrapped_->send(bytes, size, sendDeadline);
  } else {
    const std::size_t at = line.find(secret);
    sent = wrapped_->sendSensitive(bytes, size, sendDeadline, static_cast<unsigned int>(at),
                                   static_cast<unsigned int>(secret.size()));
  }
  if (sent != Ok) {
    std::string shown = command;
    if (!secret.empty()) shown.erase(shown.find(secret), secret.size());
    vrnutils::TraceA("[BtakDaisyProxyPort.send] Failed to send command (%d): %s", static_cast<int>(sent),
                     Trimmed(shown).c_str());
    return false;
  }
  platform::Sleep(kAfterSendMs);
  if (tag.empty()) return true;

  std::string reply;
  const AsyncTimer replyDeadline(kReplyLimitMs);
  for (;;) {
    unsigned char chunk[kReplyChunk + 1] = {};
    const int got = wrapped_->receiveImmediately(chunk, kReplyChunk);
    if (got > 0) reply.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
    if (reply.find_first_of("\r\n") != std::string::npos || reply.find(tag) != std::string::npos) break;
    if (replyDeadline.isExpired()) break;
    platform::Sleep(kPollMs);
  }
  reply = Trimmed(reply);
  if (reply.find(tag) == std::string::npos) {
    vrnutils::TraceA("[BtakDaisyProxyPort.send] Unexpected answer: %s", reply.c_str());
    return false;
  }
  return reply.rfind("ER", 0) != 0;
}

bool BtakDaisyProxyPort::send(const std::string& command, const std::string& tag) {
  return sendLine(command, tag, {});
}

bool BtakDaisyProxyPort::runOpenScript() {
  std::wstring address;
  LastDeviceStore::Instance().GetDeviceAddress(address, kProxyDestinationRole, 0, -1, 0);
  std::optional<std::wstring> storedPin;
  if (!ReadPinCode(kBluetoothPinKind, address, storedPin)) storedPin.reset();
  const std::string addressText = platform::WideToUtf8(address);
  const std::string pinText = storedPin ? platform::WideToUtf8(*storedPin) : std::string();
  if (!IsMacText(addressText)) {
    VRN_GUARD_FAIL("BtakDaisyProxyPort::open: the destination address is not an address");
    return false;
  }
  if (!IsPinText(pinText)) {
    VRN_GUARD_FAIL("BtakDaisyProxyPort::open: the destination PIN holds more than letters and digits");
    return false;
  }
  const auto run = [this](const ScriptStep& step) {
    if (send(step.command, step.tag)) return true;
    StepFailed(step.tag);
    return false;
  };
  for (const ScriptStep& step : kClientSetup)
    if (!run(step)) return false;
  if (!send(platform::Format("set,bt/client/addr,\"%s\"\r\n", addressText.c_str()), "BT_SET_ADDR")) {
    StepFailed("BT_SET_ADDR");
    return false;
  }
  if (!sendLine(platform::Format("set,bt/client/pincode,\"%s\"\r\n", pinText.c_str()), "BT_SET_PIN",
                pinText)) {
    StepFailed("BT_SET_PIN");
    return false;
  }
  for (const ScriptStep& step : kClientStart)
    if (!run(step)) return false;
  if (!waitDestinationReceiverConnectionResult(address)) {
    StepFailed("waitDestinationReceiverConnectionResult");
    return false;
  }
  for (const ScriptStep& step : kDaisyMode)
    if (!run(step)) return false;
  return true;
}

void BtakDaisyProxyPort::runCloseScript() {
  send("#POFF#\r\n", "");
  send("set,bt/client/enable,off\r\n", "BT_PROXYCL_OFF");
}

bool BtakDaisyProxyPort::open() {
  if (open_) {
    runCloseScript();
    open_ = false;
  }
  open_ = runOpenScript();
  if (!open_) {
    runCloseScript();
    if (wrapped_ != nullptr) wrapped_->close();
  }
  return open_;
}

void BtakDaisyProxyPort::close() {
  if (!open_) return;
  runCloseScript();
  if (wrapped_ != nullptr) wrapped_->close();
  open_ = false;
}

bool BtakDaisyProxyPort::isOpen() { return open_; }

bool BtakDaisyProxyPort::waitDestinationReceiverConnectionResult(const std::wstring& destination) {
  if (wrapped_ == nullptr) return false;
  unsigned char buffer[kScanBufferSize] = {};
  std::size_t writeIndex = 0;
  std::size_t scanIndex = 0;
  const AsyncTimer deadline(kConnectionReportLimitMs);
  for (;;) {
    const int got = wrapped_->receiveImmediately(buffer + writeIndex,
                                                 static_cast<unsigned int>(kScanBufferSize - 1 - writeIndex));
    if (got > 0) writeIndex += static_cast<std::size_t>(got);
    while (scanIndex < writeIndex) {
      if (buffer[scanIndex] != 'B') {
        ++scanIndex;
        continue;
      }
      if (scanIndex + 1 >= writeIndex) break;
      // A "B" of other output may stand right before the real frame start.
      if (buffer[scanIndex + 1] != 'E') {
        ++scanIndex;
        continue;
      }
      const std::size_t available = writeIndex - scanIndex;
      if (available < 6) break;
      const int length = ParseHex3(reinterpret_cast<const char*>(buffer + scanIndex + 2));
      if (length < 0) {
        scanIndex += CKVLMessage::kHeadLength;
        continue;
      }
      const std::size_t frameSize =
          static_cast<std::size_t>(CKVLMessage::kHeadLength) + static_cast<std::size_t>(length);
      // The decoder reads by the length digits: the whole frame must be here.
      if (available < frameSize + 1) break;
      CKVLMessage_BE report;
      report.decodeFrame(buffer + scanIndex, frameSize);
      scanIndex += frameSize;
      if (!report.isValid()) continue;
      const CKVLMessage_BE::Fields& fields = report.getFields();
      const std::wstring address = FormatMacAddress(fields.address.data());
      vrnutils::TraceA("[BtakDaisyProxyPort] BT AK %s o=%01u %d c=%01u",
                       platform::WideToUtf8(address).c_str(), static_cast<unsigned>(fields.kind),
                       static_cast<int>(fields.eventCode), static_cast<unsigned>(fields.value10));
      // The report spells the address in capitals; a stored one may not.
      if (aux_std::CompareNoCase(address, destination) == 0) return fields.eventCode == 1;
      vrnutils::TraceA("[BtakDaisyProxyPort] address does not match, skipping...");
    }
    // Scanned bytes go, so that other output of the receiver cannot fill the buffer.
    if (scanIndex > 0) {
      std::memmove(buffer, buffer + scanIndex, writeIndex - scanIndex);
      writeIndex -= scanIndex;
      scanIndex = 0;
    }
    if (writeIndex >= kScanBufferSize - 1) {
      VRN_GUARD_FAIL("write_index == buffer.size() - 1");
      return false;
    }
    platform::Sleep(kPollMs);
    if (deadline.isExpired()) return true;
  }
}

// ---- The pipe ------------------------------------------------------------------

bool BtakDaisyProxyPort::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  return wrapped_ != nullptr && wrapped_->receiveByte(byte, timer);
}
int BtakDaisyProxyPort::receiveImmediately(unsigned char* buffer, unsigned int size) {
  return wrapped_ != nullptr ? wrapped_->receiveImmediately(buffer, size) : -1;
}
int BtakDaisyProxyPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  return wrapped_ != nullptr ? wrapped_->receiveFast(buffer, size, timer) : -1;
}
unsigned long BtakDaisyProxyPort::waitCommEvent(unsigned long) { return 0; }
bool BtakDaisyProxyPort::setCommMask(unsigned long) { return false; }
IPort::RetCode BtakDaisyProxyPort::send(const unsigned char* data, unsigned int size,
                                        const AsyncTimer& timer) {
  return wrapped_ != nullptr ? wrapped_->send(data, size, timer) : PortError;
}
IPort::RetCode BtakDaisyProxyPort::sendSensitive(const unsigned char* data, unsigned int size,
                                                 const AsyncTimer& timer, unsigned int maskFrom,
                                                 unsigned int maskLength) {
  return wrapped_ != nullptr ? wrapped_->sendSensitive(data, size, timer, maskFrom, maskLength) : PortError;
}
IPort::RetCode BtakDaisyProxyPort::purge() { return wrapped_ != nullptr ? wrapped_->purge() : PortError; }
bool BtakDaisyProxyPort::isValid() { return true; }
int BtakDaisyProxyPort::getBaudRate() { return wrapped_ != nullptr ? wrapped_->getBaudRate() : 0; }
IPort::RetCode BtakDaisyProxyPort::setBaudRate(int baudIndex) {
  return wrapped_ != nullptr ? wrapped_->setBaudRate(baudIndex) : PortError;
}
IPort::RetCode BtakDaisyProxyPort::setBaudRateValue(unsigned long rate) {
  return wrapped_ != nullptr ? wrapped_->setBaudRateValue(rate) : PortError;
}
IPort::RetCode BtakDaisyProxyPort::setFlowControl(int) { return Ok; }
IPort::RetCode BtakDaisyProxyPort::setParity(int) { return Ok; }
IPort::RetCode BtakDaisyProxyPort::setStopBits(int) { return Ok; }
IPort::RetCode BtakDaisyProxyPort::setByteSize(int) { return Ok; }
IPort::RetCode BtakDaisyProxyPort::setBreak() { return Ok; }
IPort::RetCode BtakDaisyProxyPort::clearBreak() { return Ok; }
unsigned long BtakDaisyProxyPort::getLinkHandle() { return 0; }
bool BtakDaisyProxyPort::isLinkAlive() { return true; }

std::shared_ptr<RSPort> MakeOpenDaisyProxyPort(const std::shared_ptr<RSPort>& inner) {
  auto proxy = std::make_shared<BtakDaisyProxyPort>(inner);
  if (!proxy->open()) return nullptr;
  return proxy;
}

}  // namespace vrn::comm::vrn_ports
