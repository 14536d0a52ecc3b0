#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::Clock;
using platform::kNsPerMs;
using platform::ManualClock;
using platform::ScopedClock;

TEST(ManualClock, SleepAdvancesTimeAtOnceWhenAutoAdvanceIsOn) {
  ManualClock clock(0);
  ScopedClock use(clock);
  platform::Sleep(300000);
  EXPECT_EQ(Clock().nowNs(), 300000 * kNsPerMs);
  EXPECT_EQ(platform::GetTickCount(), 300000u);
  EXPECT_EQ(clock.sleptMs(), 300000);
}

TEST(ManualClock, TickWrapsAt32Bits) {
  ManualClock clock((std::int64_t{1} << 32) * kNsPerMs - 5 * kNsPerMs);
  ScopedClock use(clock);
  EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFFBu);
  clock.advanceMs(10);
  EXPECT_EQ(platform::GetTickCount(), 5u);
}

TEST(ManualClock, SleepBlocksUntilAnotherThreadAdvancesTime) {
  ManualClock clock(0, /*autoAdvance=*/false);
  ScopedClock use(clock);
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    platform::Sleep(50);
    woke = true;
  });
  while (clock.sleepers() == 0) std::this_thread::yield();
  clock.advanceMs(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  clock.advanceMs(30);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(ManualClock, WaitEndsAtTheDeadlineOfTheClockNotOfRealTime) {
  ManualClock clock(0, false);
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    result = clock.waitUntil(cv, lock, 10000 * kNsPerMs, [] { return false; });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  clock.advanceMs(10000);
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(SteadyClock, WaitReturnsAsSoonAsThePredicateHolds) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread setter([&] {
    std::scoped_lock lock(m);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  const auto deadline = Clock().nowNs() + 60000 * kNsPerMs;
  EXPECT_TRUE(Clock().waitUntil(cv, lock, deadline, [&] { return ready; }));
  lock.unlock();
  setter.join();
}

}  // namespace
