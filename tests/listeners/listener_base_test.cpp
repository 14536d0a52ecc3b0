#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "device/listener.h"
#include "platform/clock.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;

// A listener that posts what the test asks, with its interval set.
class Poster : public CRTListener {
 public:
  Poster(std::shared_ptr<vrn::msgs::IEventSink> sink, std::uint32_t interval) : CRTListener(std::move(sink)) {
    throttleInterval = interval;
  }
  bool handle(CMessageBase*) override { return false; }
  std::size_t stamps() const { return throttleStamps.size(); }
};

class ListenerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(&clock); }
  void TearDown() override { platform::SetClock(nullptr); }

  // Ticks are read from the clock the test moves.
  void At(std::uint32_t tick) {
    const std::int64_t now = clock.nowNs() / platform::kNsPerMs;
    clock.advanceMs(static_cast<std::int64_t>(tick) - now);
  }

  platform::ManualClock clock{0, false};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
};

TEST_F(ListenerBaseTest, WithoutAnIntervalEveryPostPassesAndNothingIsStamped) {
  Poster listener(sink, 0);
  for (int i = 0; i < 3; ++i) listener.post(AppMessage(5033), i, 7);
  EXPECT_EQ(sink->count(), 3u);
  EXPECT_EQ(listener.stamps(), 0u);
}

TEST_F(ListenerBaseTest, AnIdentifierPassesOnlyMoreThanTheIntervalAfterItsLastPassingPost) {
  struct Row {
    std::uint32_t tick;
    bool passes;
  };
  // 1000 ms: the first post and one more than a second later pass; the
  // dropped ones never move the stamp.
  const Row rows[] = {{5000, true}, {5500, false}, {6000, false}, {6001, true}, {7001, false}, {7002, true}};
  Poster listener(sink, 1000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tick);
    At(row.tick);
    const std::size_t before = sink->count();
    listener.post(AppMessage(5033), row.tick, 0);
    EXPECT_EQ(sink->count() - before, row.passes ? 1u : 0u);
  }
}

TEST_F(ListenerBaseTest, IdentifiersAreThrottledApartAndAcrossTheTickWrap) {
  Poster listener(sink, 1000);
  At(0xFFFFFE0Cu);  // 500 ms before the wrap
  listener.post(AppMessage(5033), 1, 0);
  At(0xFFFFFE0Cu + 100);
  listener.post(AppMessage(5034), 2, 0);  // its own stamp
  // 999 ms after the first, across the wrap: dropped; 1001 ms: passes.
  clock.advanceMs(899);
  listener.post(AppMessage(5033), 3, 0);
  clock.advanceMs(2);
  listener.post(AppMessage(5033), 4, 0);
  EXPECT_EQ(sink->take(), (std::vector{Posted(AppMessage(5033), 1, 0), Posted(AppMessage(5034), 2, 0),
                                       Posted(AppMessage(5033), 4, 0)}));
}

TEST_F(ListenerBaseTest, WithoutASinkNothingIsPostedOrStamped) {
  Poster listener(nullptr, 1000);
  listener.post(AppMessage(5033), 1, 2);
  EXPECT_EQ(listener.stamps(), 0u);
  EXPECT_EQ(listener.getSink(), nullptr);
}

// A sink that lets go of the listener's only other holder while it posts.
class DroppingSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
    ++posts;
    return true;
  }
  int posts = 0;
};

TEST_F(ListenerBaseTest, TheListenerHoldsItsSinkAndTheBaseIsOwnedByItsList) {
  auto dropping = std::make_shared<DroppingSink>();
  const std::weak_ptr<vrn::msgs::IEventSink> watch = dropping;
  Poster listener(dropping, 0);
  dropping.reset();
  listener.post(AppMessage(5001), 0, 0);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(static_cast<DroppingSink&>(*watch.lock()).posts, 1);
  EXPECT_TRUE(listener.isOwnedByList());
}

TEST(AppMessages, TheNumbersRunFromFiveThousandAndOneOnWithoutGaps) {
  EXPECT_EQ(AppMessage(5001), 0x9389u);
  EXPECT_EQ(AppMessage(5248), 0x9480u);
  EXPECT_EQ(AppMessage(5047) - AppMessage(5015), 32u);
  EXPECT_EQ(AppMessage(5000), 0u);
  EXPECT_EQ(AppMessage(5249), 0u);
}

}  // namespace
