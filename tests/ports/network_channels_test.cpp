#include "ports/network_channels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using vrn::comm::vrn_ports::BlockingBytePipe;
using vrn::comm::vrn_ports::NetworkChannelRegistry;

// The registry lives for the whole process: each test keeps to its own
// sources and takes them out again.
class NetworkChannels : public ::testing::Test {
 protected:
  void TearDown() override {
    for (std::uint32_t source : used) registry.remove(source);
  }
  std::shared_ptr<BlockingBytePipe> addPipe(std::uint32_t source) {
    auto pipe = std::make_shared<BlockingBytePipe>(16);
    used.push_back(source);
    registry.add(source, pipe);
    return pipe;
  }

  NetworkChannelRegistry& registry = NetworkChannelRegistry::getInstance();
  std::vector<std::uint32_t> used;
};

TEST_F(NetworkChannels, ChannelIsFoundByItsSourceUntilItGoes) {
  EXPECT_EQ(registry.find(7001), nullptr);
  const auto first = addPipe(7001);
  const auto other = addPipe(7002);
  EXPECT_EQ(registry.find(7001), first);
  EXPECT_EQ(registry.find(7002), other);
  registry.remove(7001);
  EXPECT_EQ(registry.find(7001), nullptr);
  EXPECT_EQ(registry.find(7002), other);
  // Taking out an unknown source is harmless.
  registry.remove(7001);
  registry.remove(7999);
  EXPECT_EQ(registry.find(7002), other);
}

TEST_F(NetworkChannels, LaterChannelOfTheSameSourceReplacesTheEarlierOne) {
  const auto earlier = addPipe(7010);
  const auto later = addPipe(7010);
  EXPECT_EQ(registry.find(7010), later);
  // The registry shared the earlier pipe and no longer holds it.
  EXPECT_EQ(earlier.use_count(), 1);
  registry.add(7010, nullptr);
  EXPECT_EQ(registry.find(7010), nullptr);
}

TEST_F(NetworkChannels, FoundPipeOutlivesItsRemoval) {
  std::shared_ptr<BlockingBytePipe> found;
  {
    const auto pipe = addPipe(7020);
    found = registry.find(7020);
  }
  registry.remove(7020);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->capacity(), 16u);
}

// Every thread gets the one registry, and channels that come and go on
// several threads at once are all seen.
TEST_F(NetworkChannels, OneRegistryServesManyThreads) {
  constexpr int kThreads = 8;
  constexpr std::uint32_t kBase = 7100;
  std::vector<NetworkChannelRegistry*> seen(kThreads);
  std::vector<char> found(kThreads);  // not vector<bool>: each thread writes its own element
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    used.push_back(kBase + static_cast<std::uint32_t>(i));
    threads.emplace_back([&seen, &found, i] {
      NetworkChannelRegistry& mine = NetworkChannelRegistry::getInstance();
      seen[static_cast<std::size_t>(i)] = &mine;
      const auto source = kBase + static_cast<std::uint32_t>(i);
      for (int round = 0; round < 200; ++round) {
        mine.add(source, std::make_shared<BlockingBytePipe>(4));
        if (round % 2 == 0) mine.remove(source);
      }
      found[static_cast<std::size_t>(i)] = mine.find(source) != nullptr ? 1 : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[static_cast<std::size_t>(i)], &registry) << "thread " << i;
    EXPECT_TRUE(found[static_cast<std::size_t>(i)]) << "thread " << i;
  }
}

}  // namespace
