#include "ports/port.h"

#include <algorithm>

#include "platform/trace.h"

namespace vrn::comm::vrn_ports {
namespace {

std::atomic<std::uint32_t> g_portCounter{0};

// The sensitive sends running on this thread, innermost first (a proxy port
// forwards its sensitive send to the port it wraps).
struct SensitiveScope {
  const RSPort* port;
  const unsigned char* data;
  unsigned int size;
  unsigned int maskFrom;
  unsigned int maskLength;
  const SensitiveScope* outer;
};
thread_local const SensitiveScope* t_sensitive = nullptr;

// Puts a scope in place for its lifetime, so that an observer that throws
// cannot leave the thread pointing at a dead frame.
class ScopedSensitive {
 public:
  explicit ScopedSensitive(const SensitiveScope& scope) : scope_(scope) { t_sensitive = &scope_; }
  ~ScopedSensitive() { t_sensitive = scope_.outer; }
  ScopedSensitive(const ScopedSensitive&) = delete;
  ScopedSensitive& operator=(const ScopedSensitive&) = delete;

 private:
  const SensitiveScope& scope_;
};

const SensitiveScope* FindScope(const RSPort* port) {
  for (const SensitiveScope* s = t_sensitive; s != nullptr; s = s->outer)
    if (s->port == port) return s;
  return nullptr;
}

// A copy of the block with the secret bytes masked. A block that is not part
// of the buffer being sent (the port framed it anew) is masked whole.
std::vector<unsigned char> MaskedCopy(const SensitiveScope& s, const unsigned char* data, unsigned int size) {
  std::vector<unsigned char> copy(data, data + size);
  const auto block = reinterpret_cast<std::uintptr_t>(data);
  const auto base = reinterpret_cast<std::uintptr_t>(s.data);
  if (block < base || block + size > base + s.size) {
    std::fill(copy.begin(), copy.end(), RSPort::kMaskByte);
    return copy;
  }
  const std::uint64_t offset = block - base;
  const std::uint64_t from = s.maskFrom;
  const std::uint64_t to = from + s.maskLength;
  for (std::uint64_t i = 0; i < size; ++i)
    if (offset + i >= from && offset + i < to) copy[i] = RSPort::kMaskByte;
  return copy;
}

}  // namespace

IPortObserver::~IPortObserver() = default;

bool IPort::isValid() { return true; }
int IPort::getBaudRate() { return 115200; }
IPort::RetCode IPort::setBaudRate(int) { return Ok; }
IPort::RetCode IPort::setBaudRateValue(unsigned long) { return Ok; }
IPort::RetCode IPort::setFlowControl(int) { return Ok; }
IPort::RetCode IPort::setParity(int) { return Ok; }
IPort::RetCode IPort::setStopBits(int) { return Ok; }
IPort::RetCode IPort::setByteSize(int) { return Ok; }
IPort::RetCode IPort::setBreak() { return Ok; }
IPort::RetCode IPort::clearBreak() { return Ok; }
void IPort::addObserver(IPortObserver*) {}
void IPort::removeObserver(IPortObserver*) {}
unsigned long IPort::getLinkHandle() { return 0; }
bool IPort::isLinkAlive() { return true; }
platform::InputWait IPort::waitForInput(const platform::WakeEvent&, const AsyncTimer&) {
  return platform::InputWait::kNoDescriptor;
}

IPort::RetCode IPort::sendSensitive(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                                    unsigned int, unsigned int) {
  return send(data, size, timer);
}

RSPort::RSPort() : trace_(qfutils::IsTraceEnabled()) {}

RSPort::~RSPort() {
  std::scoped_lock guard(portLock_);
  observers_.clear();
}

void RSPort::addObserver(IPortObserver* observer) {
  if (observer == nullptr) return;
  std::scoped_lock guard(portLock_);
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void RSPort::removeObserver(IPortObserver* observer) {
  std::scoped_lock guard(portLock_);
  std::erase(observers_, observer);
}

IPort::RetCode RSPort::sendSensitive(const unsigned char* data, unsigned int size, const AsyncTimer& timer,
                                     unsigned int maskFrom, unsigned int maskLength) {
  const SensitiveScope scope{this, data, size, maskFrom, maskLength, t_sensitive};
  const ScopedSensitive inScope(scope);
  return send(data, size, timer);
}

void RSPort::setTraceEnabled(bool on) { trace_ = on; }
void RSPort::refreshTraceEnabled() { trace_ = qfutils::IsTraceEnabled(); }
bool RSPort::isTraceEnabled() const { return trace_; }

CVrnStringA RSPort::sendLogName() const {
  std::scoped_lock guard(portLock_);
  return sendLogName_;
}

CVrnStringA RSPort::receiveLogName() const {
  std::scoped_lock guard(portLock_);
  return receiveLogName_;
}

std::uint32_t RSPort::portCounter() { return g_portCounter.load(); }
void RSPort::setPortCounterForTest(std::uint32_t value) { g_portCounter.store(value); }

void RSPort::setLogNames(const char* prefix) {
  const std::uint32_t n = g_portCounter.fetch_add(1) + 1;
  const char* p = prefix != nullptr ? prefix : "";
  std::scoped_lock guard(portLock_);
  receiveLogName_.Format("R_%s%X:", p, n);
  sendLogName_.Format("W_%s%X:", p, n);
}

void RSPort::notifySent(const unsigned char* data, unsigned int size) { notify(true, data, size); }
void RSPort::notifyReceived(const unsigned char* data, unsigned int size) { notify(false, data, size); }

bool RSPort::sendIsSensitive() const { return FindScope(this) != nullptr; }

CVrnStringA RSPort::describeSend(const unsigned char* data, unsigned int size) const {
  CVrnStringA text;
  if (sendIsSensitive()) {
    text.Format("<%u bytes, masked>", size);
  } else if (data != nullptr) {
    text = CVrnStringA(reinterpret_cast<const char*>(data), size);
  }
  return text;
}

void RSPort::notify(bool sent, const unsigned char* data, unsigned int size) {
  if (size == 0 || data == nullptr) return;
  std::vector<unsigned char> masked;
  if (sent) {
    if (const SensitiveScope* scope = FindScope(this)) {
      masked = MaskedCopy(*scope, data, size);
      data = masked.data();
    }
  }
  if (trace_) {
    // The trace shows no PIN or password a line sets or a reply reads back.
    std::vector<unsigned char> shown(data, data + size);
    {
      std::scoped_lock guard(traceMaskLock_);
      if (!traceMask_) traceMask_ = std::make_unique<TrafficSecretMask>();
      traceMask_->mask(sent, shown.data(), shown.size());
    }
    const CVrnStringA name = sent ? sendLogName() : receiveLogName();
    vrnutils::TraceRaw(name.c_str(), shown.data(), size);
  }
  std::scoped_lock guard(portLock_);
  // An observer may remove itself, or another, from inside its callback:
  // walk a snapshot and skip the ones no longer registered, so none is
  // called after its removal and none is skipped.
  const std::vector<IPortObserver*> snapshot = observers_;
  for (IPortObserver* observer : snapshot) {
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) continue;
    if (sent)
      observer->onDataSent(data, size);
    else
      observer->onDataReceived(data, size);
  }
}

NullPort* NullPort::getInstance() {
  static NullPort instance;
  return &instance;
}

bool NullPort::receiveByte(unsigned char*, const AsyncTimer&) { return false; }
int NullPort::receiveImmediately(unsigned char*, unsigned int) { return -1; }
int NullPort::receiveFast(unsigned char*, unsigned int, const AsyncTimer&) { return -1; }
int NullPort::receive(unsigned char*, unsigned int, const AsyncTimer&) { return -1; }
IPort::RetCode NullPort::send(const unsigned char*, unsigned int, const AsyncTimer&) { return PortError; }
IPort::RetCode NullPort::purge() { return PortError; }
bool NullPort::isValid() { return false; }
int NullPort::getBaudRate() { return -1; }
IPort::RetCode NullPort::setBaudRate(int) { return PortError; }
IPort::RetCode NullPort::setBaudRateValue(unsigned long) { return PortError; }
void NullPort::close() {}
bool NullPort::isOpen() { return false; }
int NullPort::bytesWaiting() { return 0; }

}  // namespace vrn::comm::vrn_ports
