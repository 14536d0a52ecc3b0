#include "runtime/receive_stamp.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"

namespace {

using platform::kNsPerMs;
using platform::ManualClock;
using platform::ScopedClock;

TEST(ReceiveStamp, StampTakesTheClockAndIdleFollowsAfterTwoSeconds) {
  ManualClock clock(5000 * kNsPerMs);
  ScopedClock installed(clock);
  EXPECT_EQ(stampTickCount(), 5000u);
  EXPECT_EQ(GetReceiveTick(), 5000u);
  clock.advanceMs(2000);
  EXPECT_FALSE(IsReceiveIdle());  // exactly 2000 ms is not yet idle
  clock.advanceMs(1);
  EXPECT_TRUE(IsReceiveIdle());
  StoreReceiveTick(platform::GetTickCount() - 10);
  EXPECT_FALSE(IsReceiveIdle());
}

TEST(ReceiveStamp, IdleTestHoldsAcrossTheWrapOfTheTickCount) {
  // The 32-bit tick count wraps 100 ms after the stamp.
  const std::int64_t wrapMs = std::int64_t{1} << 32;
  ManualClock clock((wrapMs - 100) * kNsPerMs);
  ScopedClock installed(clock);
  EXPECT_EQ(stampTickCount(), static_cast<std::uint32_t>(wrapMs - 100));
  clock.advanceMs(1500);
  EXPECT_EQ(platform::GetTickCount(), 1400u);
  EXPECT_FALSE(IsReceiveIdle());
  clock.advanceMs(501);
  EXPECT_TRUE(IsReceiveIdle());
}

}  // namespace
