#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/clock.h"

namespace testsupport {

// A test clock that counts how often it is read, so that a test knows when a
// wait has taken its deadline and looked at the time again, and that tells
// when a descriptor wait has settled.
class CountingClock : public platform::ManualClock {
 public:
  using ManualClock::ManualClock;

  std::int64_t nowNs() override {
    ++reads_;
    return ManualClock::nowNs();
  }
  int reads() const { return reads_.load(); }
  // Waits (at most a second) until the clock was read `more` times after `since`.
  bool awaitReads(int since, int more) const {
    for (int i = 0; i < 2000 && reads_.load() < since + more; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    return reads_.load() >= since + more;
  }
  // The same, counting from now.
  bool awaitMoreReads(int more) const { return awaitReads(reads(), more); }
  // Waits (at most a second) until a thread is blocked in a descriptor wait
  // on the clock, having looked at the time since it last moved: it stays
  // there until the clock moves again or a descriptor is ready.
  bool awaitSettledWaiter() {
    for (int i = 0; i < 2000 && settledWaiters() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    return settledWaiters() > 0;
  }

 private:
  std::atomic<int> reads_{0};
};

}  // namespace testsupport
