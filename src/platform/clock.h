#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "platform/export.h"

// The layer's one clock: steady time, the millisecond tick, sleeps and
// waits. Tests install a ManualClock so that time-outs of minutes run exactly
// and at once.
namespace platform {

inline constexpr std::int64_t kNsPerMs = 1000000;
// A deadline that never comes.
inline constexpr std::int64_t kNoDeadlineNs = INT64_MAX;

class SONDREL_API IClock {
 public:
  virtual ~IClock() = default;
  // Steady time in nanoseconds; never moves back.
  virtual std::int64_t nowNs() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
  // Waits on cv (lock held) until pred holds or the steady time reaches
  // deadlineNs; returns pred().
  virtual bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::int64_t deadlineNs, const std::function<bool()>& pred) = 0;
  // Waits until one of the descriptors (at most 32) is readable, or hung up
  // or failed, or the steady time reaches deadlineNs. Bit i of the result
  // is set for a ready descriptors[i]; 0 at the deadline. Negative
  // descriptors are left out. This one looks at the time every millisecond.
  virtual std::uint32_t waitReadable(std::span<const int> descriptors, std::int64_t deadlineNs);
  // True for a clock that moves without the kernel knowing (a test clock):
  // system waits must then wake often and look at this clock again.
  virtual bool isManual() const { return false; }
  // The controller's wall clock: milliseconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t utcNowMs();
};

// The clock in use: the real steady clock unless a test installed another.
SONDREL_API IClock& Clock();
// Installs a clock (nullptr restores the real one). Not for use while other
// threads read the clock.
SONDREL_API void SetClock(IClock* clock);

// Milliseconds of the steady clock as a 32-bit count that wraps.
SONDREL_API std::uint32_t GetTickCount();
SONDREL_API void Sleep(std::uint32_t ms);
// The calendar year of the clock's wall time, UTC.
SONDREL_API int UtcYear();

// A clock that moves only when told. With auto-advance on, a sleep moves it by
// the time slept; otherwise a sleep blocks until another thread advances it.
// Condition waits check the time every millisecond of real time; descriptor
// waits look at it only when it moves.
class SONDREL_API ManualClock : public IClock {
 public:
  explicit ManualClock(std::int64_t startNs = 1000 * kNsPerMs, bool autoAdvance = true);

  std::int64_t nowNs() override;
  void sleepMs(std::uint32_t ms) override;
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs,
                 const std::function<bool()>& pred) override;
  std::uint32_t waitReadable(std::span<const int> descriptors, std::int64_t deadlineNs) override;
  bool isManual() const override { return true; }
  // The real wall clock until setUtcMs fixes it; it does not move with the
  // steady time.
  std::int64_t utcNowMs() override;
  void setUtcMs(std::int64_t utcMs);

  void advanceMs(std::int64_t ms);
  void advanceNs(std::int64_t ns);
  void setAutoAdvance(bool on);
  // Time slept through sleepMs since construction, in milliseconds.
  std::int64_t sleptMs();
  // Threads blocked in sleepMs now (auto-advance off).
  int sleepers();
  // Threads in a descriptor wait that have looked at the time since it last
  // moved: they stay blocked until it moves again or a descriptor is ready.
  int settledWaiters();
  // Threads in a condition wait that has looked at the time at least once.
  int conditionWaiters() const { return conditionWaiters_.load(); }

 private:
  struct Watcher;
  // Marks the watcher as having seen the time as it is now.
  void markSeen(Watcher& watcher);
  void wakeWatchers();  // lock_ held

  std::mutex lock_;
  std::condition_variable moved_;
  std::int64_t now_;
  std::int64_t slept_ = 0;
  int sleepers_ = 0;
  bool auto_;
  std::uint64_t moves_ = 0;         // counts changes of now_
  std::vector<Watcher*> watchers_;  // the descriptor waits under way
  std::atomic<int> conditionWaiters_{0};
  std::atomic<std::int64_t> utcMs_{kRealUtc};
  static constexpr std::int64_t kRealUtc = INT64_MIN;
};

// Installs a clock for the life of the object and restores the real one.
class ScopedClock {
 public:
  explicit ScopedClock(IClock& clock) { SetClock(&clock); }
  ~ScopedClock() { SetClock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
