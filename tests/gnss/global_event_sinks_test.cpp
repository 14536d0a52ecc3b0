/*
 * Registers recording sinks in the process-wide set, posts events to it and checks who received
 * them. The set outlives a test, so each test takes its sinks out again before it ends.
 */
#include "gnss/global_event_sinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/recording_event_sink.h"

namespace {

using Event = testsupport::RecordingEventSink::Event;

TEST(GlobalEventSinks, RegisterTwiceAndUnregisterOnceLeavesTheSetEmpty) {
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  RegisterGlobalEventSink(sink);
  // The same object through a pointer to its base class: it must count as already registered, or
  // the event below would arrive twice.
  RegisterGlobalEventSink(std::shared_ptr<vrn::msgs::IEventSink>(sink));
  PostToGlobalEventSinks(1, 2, 3);
  EXPECT_EQ(sink->take(), (std::vector<Event>{{1, 2, 3, {}}}));
  UnregisterGlobalEventSink(sink);
  PostToGlobalEventSinks(4, 5, 6);
  // take() above emptied the record, so 0 means that the second event did not arrive.
  EXPECT_EQ(sink->count(), 0u);
}

TEST(GlobalEventSinks, EverySinkGetsEveryEventOnce) {
  auto first = std::make_shared<testsupport::RecordingEventSink>();
  auto second = std::make_shared<testsupport::RecordingEventSink>();
  RegisterGlobalEventSink(first);
  RegisterGlobalEventSink(second);
  PostToGlobalEventSinks(0x8000 + 5001, 7, 0xFFFFFFFF);
  PostToGlobalEventSinks(9, 0, 0);
  const std::vector<Event> expected{{0x8000 + 5001, 7, 0xFFFFFFFF, {}}, {9, 0, 0, {}}};
  EXPECT_EQ(first->take(), expected);
  EXPECT_EQ(second->take(), expected);
  UnregisterGlobalEventSink(first);
  PostToGlobalEventSinks(10, 0, 0);
  EXPECT_EQ(first->count(), 0u);
  EXPECT_EQ(second->take(), (std::vector<Event>{{10, 0, 0, {}}}));
  UnregisterGlobalEventSink(second);
  // An empty set posts nothing, and a sink not in it is no error.
  UnregisterGlobalEventSink(second);
  PostToGlobalEventSinks(11, 0, 0);
  EXPECT_EQ(second->count(), 0u);
  // Only the test's own pointer is left, so the set has let go of its reference.
  EXPECT_EQ(second.use_count(), 1);
}

}  // namespace
