#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

#include "platform/clock.h"

namespace testsupport {

// Real-time bound for what another thread must do soon; never a tested time-out.
inline constexpr std::chrono::milliseconds kSoon{2000};

// Polls, in real time and bounded, until the condition another thread makes true holds.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = kSoon) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Moves the clock in steps until the call behind the future has ended; the
// manual time that took, in milliseconds.
template <typename T>
std::int64_t AdvanceUntilReady(platform::ManualClock& clock, std::future<T>& future,
                               std::int64_t stepMs = 10) {
  const std::int64_t start = clock.nowNs();
  for (int i = 0; i < 2000; ++i) {
    if (future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    clock.advanceMs(stepMs);
  }
  return (clock.nowNs() - start) / platform::kNsPerMs;
}

}  // namespace testsupport
