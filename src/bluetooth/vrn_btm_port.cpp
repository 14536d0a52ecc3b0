#include "bluetooth/vrn_btm_port.h"

#include <algorithm>
#include <string>
#include <utility>

#include "bluetooth/bt_api_facade.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/pin_code_store.h"
#include "runtime/exceptions.h"
#include "runtime/port_buffers.h"

namespace vrn::comm::vrn_ports {

namespace {

constexpr int kBluetoothPins = 1;
constexpr int kReadsPerCycle = 2;

std::int64_t NowMs() { return platform::Clock().nowNs() / platform::kNsPerMs; }

bool SamePinState(const PortAddressPart& a, const PortAddressPart& b) {
  if (a.hasText2 == 0 && b.hasText2 == 0) return true;
  return a.hasText2 != 0 && b.hasText2 != 0 && a.text2 == b.text2;
}

// Puts the repair flag back when the repair ends, also by an exception.
class RestoringScope {
 public:
  explicit RestoringScope(std::atomic<int>& flag) : flag_(flag), old_(flag.exchange(1)) {}
  ~RestoringScope() { flag_ = old_; }
  RestoringScope(const RestoringScope&) = delete;
  RestoringScope& operator=(const RestoringScope&) = delete;
  bool wasRestoring() const { return old_ != 0; }

 private:
  std::atomic<int>& flag_;
  int old_;
};

}  // namespace

VrnBtmPort::VrnBtmPort(RestoreCallback onRestore) : VrnBtmPort(std::move(onRestore), &btm::OpenBtPort) {}

VrnBtmPort::VrnBtmPort(RestoreCallback onRestore, LinkOpener opener)
    : noticeSink_(portlib::MakeNoticeSink(&notice_)),
      onRestore_(std::move(onRestore)),
      opener_(opener ? std::move(opener) : LinkOpener(&btm::OpenBtPort)) {}

// The link is not closed here: the manager keeps it for the device.
VrnBtmPort::~VrnBtmPort() {
  const std::scoped_lock hold(portLock_);
  if (port_ != nullptr) port_->RemoveNotice(noticeSink_, 0);
  port_.reset();
}

bool VrnBtmPort::linkIsOpen() const { return port_ != nullptr && port_->IsOpen(); }

void VrnBtmPort::closeLink() {
  if (port_ == nullptr) return;
  try {
    port_->Close();
  } catch (const aux_std::CStdException&) {
  }
}

bool VrnBtmPort::open(const PortAddressPart& device) {
  const std::scoped_lock hold(portLock_);
  if (linkIsOpen()) {
    if (device_.addressText == device.addressText && SamePinState(device_, device)) return true;
    closeLink();
  }
  if (port_ != nullptr) port_->RemoveNotice(noticeSink_, 0);
  device_ = device;
  setLogNames("BT");
  port_ = opener_(device_);
  if (linkIsOpen()) port_->AddNotice(noticeSink_, portlib::kNoticeReceived);
  readTimeouts_ = {};
  if (!linkIsOpen()) return false;
  WritePinCode(kBluetoothPins, device_.addressText.c_str(), btm::GetDevicePin(device_));
  port_->Purge(portlib::kPurgeSend | portlib::kPurgeReceive);
  return true;
}

void VrnBtmPort::close() {
  const std::scoped_lock hold(portLock_);
  if (linkIsOpen()) closeLink();
  if (port_ != nullptr) port_->RemoveNotice(noticeSink_, 0);
  port_.reset();
}

bool VrnBtmPort::restoreConnection() {
  if (restoring_ != 0) return false;
  if (onRestore_) onRestore_();
  const RestoringScope scope(restoring_);
  if (scope.wasRestoring()) return false;
  vrnutils::TraceA("VrnBtmPort::restoreConnection()");
  platform::Sleep(kRepairPauseMs);
  const std::scoped_lock hold(portLock_);
  closeLink();
  const PortAddressPart device = device_;
  open(device);
  return isOpen();
}

bool VrnBtmPort::isOpen() {
  const std::scoped_lock hold(portLock_);
  return linkIsOpen();
}

bool VrnBtmPort::isReady() {
  const std::scoped_lock hold(portLock_);
  if (port_ == nullptr || device_.addressText.IsEmpty()) return false;
  return device_.flag == 0 || device_.hasText2 != 0;
}

bool VrnBtmPort::readFileImpl(unsigned char* buffer, unsigned int length, unsigned int& count) {
  count = 0;
  const bool noWait = readTimeouts_.readIntervalTimeout == kNoWait;
  const std::int64_t constant = readTimeouts_.readTotalTimeoutConstant;
  const std::int64_t deadline = NowMs() + constant;
  for (;;) {
    if (!noWait) {
      // A cycle that starts close to the deadline waits only what is left of it.
      const std::int64_t wait = std::clamp<std::int64_t>(deadline - NowMs(), 0, constant);
      notice_.GetEvent().Wait(static_cast<std::uint32_t>(wait));
    }
    for (int reads = 0; reads < kReadsPerCycle; ++reads) {
      try {
        if (port_ == nullptr) return false;
        count += port_->Read(buffer + count, length - count);
        break;
      } catch (const aux_std::CStdException&) {
        vrnutils::TraceA("VrnBtmPort::readFileImpl - exception!");
        if (!restoreConnection()) {
          vrnutils::TraceA("VrnBtmPort::readFileImpl - !restoreConnection()");
          return false;
        }
      }
    }
    if (noWait || count >= length || NowMs() >= deadline) break;
  }
  if (count == 0) return false;
  notifyReceived(buffer, count);
  return true;
}

bool VrnBtmPort::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  const std::scoped_lock hold(portLock_);
  if (!isReady()) return false;
  const std::int64_t remaining = timer.remainingMs();
  if (remaining <= 0) return false;
  readTimeouts_ = {};
  readTimeouts_.readIntervalTimeout = 1;
  readTimeouts_.readTotalTimeoutConstant = static_cast<std::uint32_t>(remaining);
  unsigned int count = 0;
  return readFileImpl(byte, 1, count) && count == 1;
}

int VrnBtmPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  const std::scoped_lock hold(portLock_);
  if (!isReady()) return 0;
  const std::int64_t remaining = timer.remainingMs();
  if (remaining <= 0) return -1;
  readTimeouts_ = {};
  readTimeouts_.readIntervalTimeout = static_cast<std::uint32_t>(remaining);
  readTimeouts_.readTotalTimeoutConstant = static_cast<std::uint32_t>(remaining);
  unsigned int count = 0;
  return readFileImpl(buffer, size, count) ? static_cast<int>(count) : 0;
}

int VrnBtmPort::receiveImmediately(unsigned char* buffer, unsigned int size) {
  const std::scoped_lock hold(portLock_);
  if (!isReady()) return 0;
  readTimeouts_ = {};
  readTimeouts_.readIntervalTimeout = kNoWait;
  unsigned int count = 0;
  return readFileImpl(buffer, size, count) ? static_cast<int>(count) : 0;
}

unsigned long VrnBtmPort::waitCommEvent(unsigned long /*mask*/) { return 0; }
bool VrnBtmPort::setCommMask(unsigned long /*mask*/) { return false; }

IPort::RetCode VrnBtmPort::send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) {
  const std::scoped_lock hold(portLock_);
  if (!isReady()) return PortError;
  if (timer.isExpired()) return NoTime;
  unsigned int sent = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const std::int64_t started = NowMs();
    bool failed = false;
    try {
      for (int write = 0; write < kWritesPerPass && sent < size; ++write) {
        if (port_ == nullptr) break;
        sent += std::min(port_->Write(data + sent, size - sent), size - sent);
        if (sent >= size) break;
        if (timer.isExpired()) return NoTime;
        platform::Sleep(kWriteRetryMs);
      }
    } catch (const aux_std::CStdException&) {
      failed = true;
    }
    const std::int64_t took = NowMs() - started;
    if (took > kSendStallMs) {
      vrnutils::TraceA("BTM send (\"%s\")\ttook %u ms to return", describeSend(data, size).c_str(),
                       static_cast<unsigned>(took));
      failed = true;
    }
    if (!failed) break;
    if (!restoreConnection()) return WriteFailed;
  }
  if (sent == 0 || sent != size) return WriteFailed;
  notifySent(data, size);
  return Ok;
}

IPort::RetCode VrnBtmPort::purge() {
  const std::scoped_lock hold(portLock_);
  if (!linkIsOpen()) return PortError;
  port_->Purge(portlib::kPurgeReceive);
  return Ok;
}

bool VrnBtmPort::isValid() { return true; }
int VrnBtmPort::getBaudRate() { return 115200; }
unsigned long VrnBtmPort::getLinkHandle() { return 0; }
bool VrnBtmPort::isLinkAlive() { return true; }

}  // namespace vrn::comm::vrn_ports
