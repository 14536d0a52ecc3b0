#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace {

class SteadyClock final : public IClock {
 public:
  std::int64_t nowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs,
                 const std::function<bool()>& pred) override {
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNs)};
    return cv.wait_until(lock, deadline, pred);
  }
};

// Never destroyed: a thread left running past its stop limit may read the
// clock while the process exits.
IClock& Steady() {
  static IClock& steady = *new SteadyClock;
  return steady;
}

std::atomic<IClock*> g_clock{nullptr};  // null: the steady clock

}  // namespace

IClock& Clock() {
  IClock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : Steady();
}

void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(Clock().nowNs() / kNsPerMs); }

void Sleep(std::uint32_t ms) { Clock().sleepMs(ms); }

ManualClock::ManualClock(std::int64_t startNs, bool autoAdvance) : now_(startNs), auto_(autoAdvance) {}

std::int64_t ManualClock::nowNs() {
  std::scoped_lock guard(lock_);
  return now_;
}

void ManualClock::sleepMs(std::uint32_t ms) {
  std::unique_lock guard(lock_);
  slept_ += ms;
  const std::int64_t until = now_ + static_cast<std::int64_t>(ms) * kNsPerMs;
  if (auto_) {
    now_ = until;
    moved_.notify_all();
    return;
  }
  ++sleepers_;
  moved_.wait(guard, [&] { return now_ >= until || auto_; });
  --sleepers_;
}

int ManualClock::sleepers() {
  std::scoped_lock guard(lock_);
  return sleepers_;
}

bool ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            std::int64_t deadlineNs, const std::function<bool()>& pred) {
  for (;;) {
    if (pred()) return true;
    if (nowNs() >= deadlineNs) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void ManualClock::advanceMs(std::int64_t ms) { advanceNs(ms * kNsPerMs); }

void ManualClock::advanceNs(std::int64_t ns) {
  std::scoped_lock guard(lock_);
  if (ns > 0) now_ += ns;
  moved_.notify_all();
}

void ManualClock::setAutoAdvance(bool on) {
  std::scoped_lock guard(lock_);
  auto_ = on;
  moved_.notify_all();
}

std::int64_t ManualClock::sleptMs() {
  std::scoped_lock guard(lock_);
  return slept_;
}

}  // namespace platform
