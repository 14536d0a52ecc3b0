#include "receiver/sync_receive_buffer.h"

#include <algorithm>
#include <climits>
#include <span>

#include "platform/clock.h"
#include "platform/trace.h"

namespace {

constexpr std::int64_t kNsPerMicrosecond = 1000;

// -1 waits without limit; any other negative value is taken as 0, a single
// try, so that a bad argument can never turn into an endless wait.
std::int64_t TimeoutNs(int timeoutMicroseconds) {
  if (timeoutMicroseconds == CSyncReceiveBuffer::kNoTimeout) return -1;
  return std::int64_t{std::max(timeoutMicroseconds, 0)} * kNsPerMicrosecond;
}

}  // namespace

// ---- Lock -------------------------------------------------------------------

bool CSyncReceiveBuffer::Lock::acquire(std::int64_t timeoutNs) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  const auto free = [this] { return depth_ == 0; };
  if (timeoutNs < 0) {
    platform::Clock().waitUntil(released_, guard, platform::kNoDeadlineNs, free);
  } else if (!free()) {
    // The deadline is fixed before the first wait, on the layer's clock.
    platform::IClock& clock = platform::Clock();
    if (!clock.waitUntil(released_, guard, clock.nowNs() + timeoutNs, free)) return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

void CSyncReceiveBuffer::Lock::release() {
  {
    std::scoped_lock guard(mutex_);
    // An unlock by a thread that holds nothing would hand another's data to a writer.
    if (!VRN_GUARD(depth_ > 0 && owner_ == std::this_thread::get_id())) return;
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  released_.notify_all();
}

// One level of the lock for the span of a call.
class CSyncReceiveBuffer::Held {
 public:
  Held(Lock& lock, std::int64_t timeoutNs) : lock_(lock), held_(lock.acquire(timeoutNs)) {}
  ~Held() {
    if (held_) lock_.release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  explicit operator bool() const { return held_; }

 private:
  Lock& lock_;
  bool held_;
};

// ---- CSyncReceiveBuffer -----------------------------------------------------

CSyncReceiveBuffer::CSyncReceiveBuffer(unsigned capacity, bool frozen) : data_(capacity), frozen_(frozen) {}

CSyncReceiveBuffer::~CSyncReceiveBuffer() = default;

bool CSyncReceiveBuffer::Write(const void* data, int length, int timeoutMicroseconds) {
  // Refused before the lock: a write that cannot fit must not empty the buffer.
  if (length < 1 || data == nullptr || static_cast<unsigned>(length) > Capacity()) return false;
  const Held held(lock_, TimeoutNs(timeoutMicroseconds));
  if (!held) return false;
  Append(static_cast<const unsigned char*>(data), static_cast<unsigned>(length));
  return true;
}

void CSyncReceiveBuffer::Append(const unsigned char* bytes, unsigned length) {
  if (frozen_.load()) return;
  // The newest bytes are the ones a consumer wants; the old ones make room.
  if (length > Capacity() - count_) count_ = 0;
  const std::span<const unsigned char> from(bytes, length);
  std::copy(from.begin(), from.end(), data_.begin() + count_);
  count_ += length;
}

const unsigned char* CSyncReceiveBuffer::LockData(int& count) {
  lock_.acquire(-1);
  count = static_cast<int>(std::min<unsigned>(count_, INT_MAX));
  return data_.empty() ? nullptr : data_.data();
}

void CSyncReceiveBuffer::UnlockData() { lock_.release(); }

void CSyncReceiveBuffer::Clear() {
  const Held held(lock_, -1);
  count_ = 0;
}

bool CSyncReceiveBuffer::IsEmpty() {
  const Held held(lock_, -1);
  return count_ == 0;
}

void CSyncReceiveBuffer::Freeze(bool frozen) {
  const Held held(lock_, -1);
  frozen_.store(frozen);
  if (!frozen) count_ = 0;
}

bool CSyncReceiveBuffer::IsFrozen() const { return frozen_.load(); }
