#include "receiver/gga_buffer.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/clock.h"
#include "support/wait.h"

namespace {

class GgaBuffer : public ::testing::Test {
 protected:
  void SetUp() override { GetGgaBuffer()->Clear(); }
  void TearDown() override { GetGgaBuffer()->Clear(); }
};

TEST_F(GgaBuffer, IsOneBufferOf4096Bytes) {
  EXPECT_EQ(GetGgaBuffer(), GetGgaBuffer());
  EXPECT_EQ(GetGgaBuffer()->Capacity(), 4096u);
}

TEST_F(GgaBuffer, WaitLooksAtOnceAndGivesUpAfterItsTime) {
  platform::ManualClock clock;
  const platform::ScopedClock useClock(clock);
  EXPECT_FALSE(WaitForGgaBuffer(1000));
  EXPECT_EQ(clock.sleptMs(), 1000);
  EXPECT_FALSE(WaitForGgaBuffer(0));
  EXPECT_EQ(clock.sleptMs(), 1000);
  ASSERT_TRUE(GetGgaBuffer()->Write("$", 1, -1));
  EXPECT_TRUE(WaitForGgaBuffer(1000));
  EXPECT_EQ(clock.sleptMs(), 1000);
}

TEST_F(GgaBuffer, WaitSeesASentenceAtItsNextLook) {
  platform::ManualClock clock(1000 * platform::kNsPerMs, false);
  const platform::ScopedClock useClock(clock);
  auto wait = std::async(std::launch::async, [] { return WaitForGgaBuffer(5000); });
  // A sleep counts as slept when it starts: the k-th look is followed by the k-th sleep.
  const auto asleepAfterLook = [&](int look) {
    return testsupport::Eventually([&] { return clock.sleptMs() == 100 * look && clock.sleepers() == 1; });
  };
  for (int look = 1; look <= 3; ++look) {
    ASSERT_TRUE(asleepAfterLook(look));
    clock.advanceMs(100);
  }
  ASSERT_TRUE(asleepAfterLook(4));
  ASSERT_TRUE(GetGgaBuffer()->Write("$GPGGA", 6, -1));
  clock.advanceMs(100);
  ASSERT_EQ(wait.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(wait.get());
  EXPECT_EQ(clock.sleptMs(), 400);
}

}  // namespace
