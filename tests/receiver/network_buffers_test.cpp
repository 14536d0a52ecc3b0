/*
 * Checks that the five receive buffers are distinct and that a wait for data watches only the
 * first. A manual clock replaces real time, so the length of a wait is read from the time slept.
 * Callers share the buffers, so the second test empties the first buffer before it starts and both
 * used ones at its end.
 */
#include "receiver/network_buffers.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

TEST(NetworkBuffers, EachBufferIsItsOwnAndOnlyTheThirdStartsFrozen) {
  CSyncReceiveBuffer* const buffers[] = {GetFirstNetworkBuffer(), GetSecondNetworkBuffer(),
                                         GetThirdNetworkBuffer(), GetReceiverDataBuffer(0),
                                         GetReceiverDataBuffer(1)};
  for (std::size_t i = 0; i < std::size(buffers); ++i) {
    ASSERT_NE(buffers[i], nullptr) << i;
    EXPECT_EQ(buffers[i]->Capacity(), kNetworkBufferBytes) << i;
    EXPECT_EQ(buffers[i]->IsFrozen(), i == 2) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(buffers[i], buffers[j]) << i << " " << j;
  }
  // A second call hands back the same buffer, not a new one.
  EXPECT_EQ(GetFirstNetworkBuffer(), buffers[0]);
  EXPECT_EQ(GetReceiverDataBuffer(2), nullptr);
  EXPECT_EQ(GetReceiverDataBuffer(-1), nullptr);
}

TEST(NetworkBuffers, WaitForNetworkDataEndsAtItsTimeOrWithData) {
  platform::ManualClock clock;
  const platform::ScopedClock installed(clock);
  GetFirstNetworkBuffer()->Clear();
  EXPECT_FALSE(WaitForNetworkData(1000));
  EXPECT_EQ(clock.sleptMs(), 1000);
  // Data in a buffer other than the first does not count.
  ASSERT_TRUE(GetSecondNetworkBuffer()->Write("x", 1, -1));
  EXPECT_FALSE(WaitForNetworkData(250));
  EXPECT_EQ(clock.sleptMs(), 1250);
  ASSERT_TRUE(GetFirstNetworkBuffer()->Write("x", 1, -1));
  EXPECT_TRUE(WaitForNetworkData(1000));
  // Data already present ends the wait without sleep, so the total stays at 1000 + 250.
  EXPECT_EQ(clock.sleptMs(), 1250);
  GetFirstNetworkBuffer()->Clear();
  GetSecondNetworkBuffer()->Clear();
}

}  // namespace
