#include "platform/clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {
namespace {

constexpr std::size_t kMostDescriptors = 32;

// One poll() of the descriptors, and of `extra` after them when it is not
// negative: the mask of the ready descriptors (bit 32 for `extra`), 0 when
// none was ready within timeoutNs (negative: no limit). An interrupted poll
// counts as none ready; a failed one as all of them, so the caller looks.
std::uint64_t PollOnce(std::span<const int> descriptors, int extra, std::int64_t timeoutNs) {
  pollfd fds[kMostDescriptors + 1];
  const std::size_t n = std::min(descriptors.size(), kMostDescriptors);
  for (std::size_t i = 0; i < n; ++i) fds[i] = {descriptors[i], POLLIN, 0};
  fds[n] = {extra, POLLIN, 0};
  timespec limit{};
  if (timeoutNs >= 0) {
    limit.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
    limit.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
  }
  const int ready = ::ppoll(fds, n + 1, timeoutNs >= 0 ? &limit : nullptr, nullptr);
  if (ready < 0) return errno == EINTR ? 0 : (std::uint64_t{1} << n) - 1;
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (fds[i].revents != 0) mask |= std::uint64_t{1} << i;
  if (fds[n].revents != 0) mask |= std::uint64_t{1} << kMostDescriptors;
  return mask;
}

std::uint32_t DescriptorBits(std::uint64_t mask) { return static_cast<std::uint32_t>(mask & 0xFFFFFFFFu); }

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
  // The kernel knows this clock: one poll with the time left, no slices.
  std::uint32_t waitReadable(std::span<const int> descriptors, std::int64_t deadlineNs) override {
    for (;;) {
      const std::int64_t left =
          deadlineNs == kNoDeadlineNs ? -1 : std::max<std::int64_t>(deadlineNs - nowNs(), 0);
      const std::uint32_t ready = DescriptorBits(PollOnce(descriptors, -1, left));
      if (ready != 0 || (left >= 0 && nowNs() >= deadlineNs)) return ready;
    }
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

std::int64_t IClock::utcNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int UtcYear() {
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(Clock().utcNowMs())));
  return static_cast<int>(std::chrono::year_month_day(day).year());
}

std::uint32_t IClock::waitReadable(std::span<const int> descriptors, std::int64_t deadlineNs) {
  for (;;) {
    const std::int64_t left = deadlineNs - nowNs();
    if (left <= 0) return DescriptorBits(PollOnce(descriptors, -1, 0));
    const std::uint32_t ready = DescriptorBits(PollOnce(descriptors, -1, std::min(left, kNsPerMs)));
    if (ready != 0) return ready;
  }
}

// ---- ManualClock ----

// A descriptor wait under way: its eventfd is signalled whenever the time moves.
struct ManualClock::Watcher {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::uint64_t seen = 0;  // moves_ when it last looked at the time
  Watcher() = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  ~Watcher() {
    if (fd >= 0) ::close(fd);
  }
  void drain() const {
    std::uint64_t value = 0;
    (void)!::read(fd, &value, sizeof value);
  }
};

ManualClock::ManualClock(std::int64_t startNs, bool autoAdvance) : now_(startNs), auto_(autoAdvance) {}

std::int64_t ManualClock::utcNowMs() {
  const std::int64_t fixed = utcMs_.load();
  return fixed == kRealUtc ? IClock::utcNowMs() : fixed;
}

void ManualClock::setUtcMs(std::int64_t utcMs) { utcMs_.store(utcMs); }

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
    wakeWatchers();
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

int ManualClock::settledWaiters() {
  std::scoped_lock guard(lock_);
  return static_cast<int>(
      std::count_if(watchers_.begin(), watchers_.end(), [&](const Watcher* w) { return w->seen == moves_; }));
}

void ManualClock::markSeen(Watcher& watcher) {
  std::scoped_lock guard(lock_);
  watcher.seen = moves_;
}

void ManualClock::wakeWatchers() {
  ++moves_;
  const std::uint64_t one = 1;
  for (const Watcher* w : watchers_)
    if (w->fd >= 0) (void)!::write(w->fd, &one, sizeof one);
}

std::uint32_t ManualClock::waitReadable(std::span<const int> descriptors, std::int64_t deadlineNs) {
  Watcher watcher;
  if (watcher.fd < 0) return IClock::waitReadable(descriptors, deadlineNs);
  {
    std::scoped_lock guard(lock_);
    watchers_.push_back(&watcher);
  }
  std::uint32_t ready = 0;
  for (;;) {
    // Registered before the time is read: a move after the read signals the
    // watcher, so none is missed. Marked seen only on the way to blocking,
    // so that a test that finds the wait settled finds it blocked.
    if (nowNs() >= deadlineNs) {
      ready = DescriptorBits(PollOnce(descriptors, -1, 0));
      break;
    }
    markSeen(watcher);
    const std::uint64_t mask = PollOnce(descriptors, watcher.fd, -1);
    ready = DescriptorBits(mask);
    if (ready != 0) break;
    if (mask != 0) watcher.drain();
  }
  std::scoped_lock guard(lock_);
  std::erase(watchers_, &watcher);
  return ready;
}

bool ManualClock::waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            std::int64_t deadlineNs, const std::function<bool()>& pred) {
  if (pred()) return true;
  if (nowNs() >= deadlineNs) return false;
  ++conditionWaiters_;
  bool met = false;
  for (;;) {
    cv.wait_for(lock, std::chrono::milliseconds(1));
    if (pred()) {
      met = true;
      break;
    }
    if (nowNs() >= deadlineNs) break;
  }
  --conditionWaiters_;
  return met;
}

void ManualClock::advanceMs(std::int64_t ms) { advanceNs(ms * kNsPerMs); }

void ManualClock::advanceNs(std::int64_t ns) {
  std::scoped_lock guard(lock_);
  if (ns > 0) now_ += ns;
  moved_.notify_all();
  wakeWatchers();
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
