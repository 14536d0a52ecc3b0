#include "listeners/depth_value_listener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/clock.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

// Gives `answer`, and the depth in inches turned to centimetres once it resolves.
class FakeResolver : public IDepthResolver {
 public:
  std::int32_t resolve(double& resolved, double depth, double alternate, std::int32_t unit) override {
    ++calls;
    seen = {depth, alternate, static_cast<double>(unit)};
    if (answer != 0) resolved = unit == 3 ? alternate * 2.54 : alternate;
    return answer;
  }
  std::int32_t answer = 1;
  int calls = 0;
  std::vector<double> seen;
};

class DepthValueTest : public ::testing::Test {
 protected:
  std::uint32_t tick() { return platform::GetTickCount(); }

  platform::ManualClock clock{5000 * platform::kNsPerMs, false};
  platform::ScopedClock use{clock};
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDepthValueListener> listener{CreateDepthValueListener(sink)};
};

TEST_F(DepthValueTest, ADepthIsPostedStampedAndHandedOutWhileFresh) {
  ASSERT_TRUE(listener->setDepth(12.7));
  const std::uint32_t stamp = tick();
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5223), 12, stamp)}));
  std::uint32_t got = 0;
  ASSERT_TRUE(listener->getStamp(got));
  EXPECT_EQ(got, stamp);
  clock.advanceMs(1000);
  double depth = 0;
  ASSERT_TRUE(listener->getDepth(depth, nullptr));
  EXPECT_DOUBLE_EQ(depth, 12.7);
  depth = 0;
  ASSERT_TRUE(listener->getResolvedDepth(depth));
  EXPECT_DOUBLE_EQ(depth, 12.7);
}

TEST(DepthValueValidity, AStaleValueIsDroppedUntilTheNextDepth) {
  constexpr std::int64_t kBeforeWrapMs = (std::int64_t{1} << 32) - 500;
  const struct {
    const char* name;
    std::optional<std::uint32_t> validity;  // none: the default
    std::int64_t startMs;
    std::int64_t ageMs;
    bool fresh;
  } rows[] = {
      {"1000 ms by default", std::nullopt, 5000, 1000, true},
      {"1001 ms by default", std::nullopt, 5000, 1001, false},
      {"validity 0, the same millisecond", 0, 5000, 0, true},
      {"validity 0, a millisecond later", 0, 5000, 1, false},
      {"2500 ms of 2500", 2500, 5000, 2500, true},
      {"2501 ms of 2500", 2500, 5000, 2501, false},
      {"the tick wraps, 999 ms", std::nullopt, kBeforeWrapMs, 999, true},
      {"the tick wraps, 1001 ms", std::nullopt, kBeforeWrapMs, 1001, false},
  };
  auto sink = std::make_shared<RecordingEventSink>();
  for (const auto& row : rows) {
    for (const bool pair : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (pair ? ", a pair" : ", a depth"));
      platform::ManualClock clock(row.startMs * platform::kNsPerMs, false);
      platform::ScopedClock use(clock);
      std::unique_ptr<CDepthValueListener> listener(CreateDepthValueListener(sink));
      if (row.validity) {
        ASSERT_TRUE(listener->setValidity(*row.validity));
      }
      ASSERT_TRUE(pair ? listener->setDepthPair(3.0, 2.0, 3) : listener->setDepth(3.0));
      clock.advanceMs(row.ageMs);
      FakeResolver resolver;
      double depth = -1;
      EXPECT_EQ(listener->getDepth(depth, &resolver), row.fresh);
      if (row.fresh) {
        EXPECT_DOUBLE_EQ(depth, pair ? 5.08 : 3.0);
        continue;
      }
      EXPECT_EQ(depth, -1);
      EXPECT_EQ(resolver.calls, 0);
      // Gone, not merely old: a longer validity does not bring it back.
      ASSERT_TRUE(listener->setValidity(0xFFFFFFFF));
      EXPECT_FALSE(listener->getDepth(depth, &resolver));
      EXPECT_FALSE(listener->getResolvedDepth(depth));
      ASSERT_TRUE(listener->setDepth(4.5));
      ASSERT_TRUE(listener->getResolvedDepth(depth));
      EXPECT_DOUBLE_EQ(depth, 4.5);
    }
  }
}

TEST_F(DepthValueTest, NoValueNoDepth) {
  double depth = -1;
  FakeResolver resolver;
  EXPECT_FALSE(listener->getDepth(depth, &resolver));
  EXPECT_FALSE(listener->getResolvedDepth(depth));
  EXPECT_EQ(depth, -1);
  std::uint32_t stamp = 7;
  ASSERT_TRUE(listener->getStamp(stamp));
  EXPECT_EQ(stamp, 0u);
}

TEST_F(DepthValueTest, APairIsHandedOutOnlyOnceResolved) {
  ASSERT_TRUE(listener->setDepthPair(1.25, 10.0, 3));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5223), 0, tick())}));
  double depth = -1;
  EXPECT_FALSE(listener->getResolvedDepth(depth));
  EXPECT_FALSE(listener->getDepth(depth, nullptr));

  FakeResolver refusing;
  refusing.answer = 0;
  EXPECT_FALSE(listener->getDepth(depth, &refusing));
  EXPECT_FALSE(listener->getDepth(depth, &refusing));
  EXPECT_EQ(refusing.calls, 2) << "still pending: asked again";
  EXPECT_EQ(refusing.seen, (std::vector<double>{1.25, 10.0, 3}));
  EXPECT_FALSE(listener->getResolvedDepth(depth));
  EXPECT_EQ(depth, -1);

  FakeResolver resolver;
  ASSERT_TRUE(listener->getDepth(depth, &resolver));
  EXPECT_DOUBLE_EQ(depth, 25.4);
  ASSERT_TRUE(listener->getDepth(depth, &resolver));
  EXPECT_EQ(resolver.calls, 1) << "resolved once";
  depth = -1;
  ASSERT_TRUE(listener->getResolvedDepth(depth));
  EXPECT_DOUBLE_EQ(depth, 25.4);

  // A plain depth replaces the pair.
  ASSERT_TRUE(listener->setDepth(2.0));
  ASSERT_TRUE(listener->getDepth(depth, &resolver));
  EXPECT_DOUBLE_EQ(depth, 2.0);
  EXPECT_EQ(resolver.calls, 1);
}

TEST_F(DepthValueTest, TheEventWordIsTheWholeDepthWithinItsRange) {
  const struct {
    double depth;
    std::uint32_t word;
  } rows[] = {
      {12.7, 12},
      {0.99, 0},
      {-0.5, 0},
      {-3000.0, 0},
      {4294967295.0, 0xFFFFFFFF},
      {4294967294.9, 4294967294},
      {5e12, 0xFFFFFFFF},
      {std::numeric_limits<double>::max(), 0xFFFFFFFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.depth);
    ASSERT_TRUE(listener->setDepth(row.depth));
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5223), row.word, tick())}));
    double depth = 0;
    ASSERT_TRUE(listener->getDepth(depth, nullptr));
    EXPECT_EQ(depth, row.depth) << "kept as it came";
  }
}

TEST_F(DepthValueTest, ADepthThatIsNotANumberIsRefused) {
  ASSERT_TRUE(listener->setDepth(8.0));
  sink->take();
  for (const double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(listener->setDepth(bad));
    EXPECT_FALSE(listener->setDepthPair(bad, 1.0, 3));
  }
  EXPECT_TRUE(sink->take().empty());
  double depth = 0;
  ASSERT_TRUE(listener->getDepth(depth, nullptr));
  EXPECT_DOUBLE_EQ(depth, 8.0);
}

TEST_F(DepthValueTest, EveryMessageIsTakenAndChangesNothing) {
  testsupport::TestMessage message(29);
  EXPECT_TRUE(listener->handle(&message));
  EXPECT_TRUE(listener->handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
  EXPECT_TRUE(listener->isOwnedByList());
}

}  // namespace
