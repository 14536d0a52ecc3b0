#include "runtime/receive_stamp.h"

#include <atomic>

#include "platform/clock.h"

namespace {

constexpr std::uint32_t kIdleAfterMs = 2000;

std::atomic<std::uint32_t> g_lastReceive{0};

}  // namespace

std::uint32_t stampTickCount() {
  const std::uint32_t now = platform::GetTickCount();
  g_lastReceive.store(now, std::memory_order_relaxed);
  return now;
}

void StoreReceiveTick(std::uint32_t tick) { g_lastReceive.store(tick, std::memory_order_relaxed); }

std::uint32_t GetReceiveTick() { return g_lastReceive.load(std::memory_order_relaxed); }

bool IsReceiveIdle() {
  // Unsigned difference: right across the wrap of the tick count.
  return platform::GetTickCount() - g_lastReceive.load(std::memory_order_relaxed) > kIdleAfterMs;
}
