#include "platform/message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "runtime/event_sink.h"
#include "support/counting_clock.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using qfutils::CMessageWindow;
using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Sink = vrn::msgs::IEventSink;

struct Seen {
  std::uint32_t message;
  std::uint32_t wParam;
  std::uint32_t lParam;
  std::thread::id thread;
};

// A window whose map writes down what reaches it.
class RecordingWindow : public CMessageWindow {
 public:
  RecordingWindow() : CMessageWindow(L"TestWindowWithALongName", L"PelvarTestWindow") {}
  ~RecordingWindow() override { DestroyWindow(); }

  void record(std::uint32_t message) {
    MapMessage(message, [this, message](std::uint32_t w, std::uint32_t l) {
      std::scoped_lock guard(lock_);
      seen_.push_back({message, w, l, std::this_thread::get_id()});
    });
  }
  std::vector<Seen> seen() {
    std::scoped_lock guard(lock_);
    return seen_;
  }
  std::size_t count() { return seen().size(); }

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

TEST(MessageWindow, PostedMessagesReachTheirHandlersInOrderOnTheWindowThread) {
  RecordingWindow window;
  EXPECT_EQ(window.windowName(), L"TestWindowWithALongName");
  EXPECT_EQ(window.className(), L"PelvarTestWindow");
  window.record(100);
  window.record(101);
  EXPECT_TRUE(window.PostMessage(100, 1, 2));
  EXPECT_TRUE(window.PostMessage(999, 0, 0));  // not in the map: dropped
  EXPECT_TRUE(window.PostMessage(101, 0xFFFFFFFFu, 4));
  EXPECT_TRUE(window.PostMessage(100, 5, 6));
  ASSERT_TRUE(Eventually([&] { return window.count() == 3; }));
  const std::vector<Seen> seen = window.seen();
  EXPECT_EQ(seen[0].message, 100u);
  EXPECT_EQ(seen[0].wParam, 1u);
  EXPECT_EQ(seen[0].lParam, 2u);
  EXPECT_EQ(seen[1].message, 101u);
  EXPECT_EQ(seen[1].wParam, 0xFFFFFFFFu);
  EXPECT_EQ(seen[2].wParam, 5u);
  EXPECT_NE(seen[0].thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].thread, seen[2].thread);
}

TEST(MessageWindow, ItsEventSinkPostsIntoTheWindow) {
  RecordingWindow window;
  window.record(0x8000 + 5123);
  const std::shared_ptr<Sink> sink = window.MakeEventSink<Sink>();
  EXPECT_TRUE(sink->PostEvent(0x8000 + 5123, 7, 8));
  ASSERT_TRUE(Eventually([&] { return window.count() == 1; }));
  EXPECT_EQ(window.seen()[0].lParam, 8u);
  window.DestroyWindow();
  EXPECT_FALSE(sink->PostEvent(0x8000 + 5123, 7, 8));  // the sink outlives the window harmlessly
  EXPECT_FALSE(window.PostMessage(0x8000 + 5123, 7, 8));
}

TEST(MessageWindow, NoticesGoToEveryAddedSinkOnce) {
  RecordingWindow window;
  auto a = std::make_shared<RecordingEventSink>();
  auto b = std::make_shared<RecordingEventSink>();
  window.AddEventSink(a);
  window.AddEventSink(b);
  window.AddEventSink(a);  // already there
  window.AddEventSink(std::shared_ptr<RecordingEventSink>());
  window.PostToSinks(0x8000 + 5220, 0, 0);
  window.RemoveEventSink(b);
  window.PostToSinks(0x8000 + 5221, 7, 0xFFFFFFFDu);
  EXPECT_EQ(a->take(), (std::vector<RecordingEventSink::Event>{Posted(0x8000 + 5220, 0, 0),
                                                               Posted(0x8000 + 5221, 7, 0xFFFFFFFDu)}));
  EXPECT_EQ(b->take(), (std::vector<RecordingEventSink::Event>{Posted(0x8000 + 5220, 0, 0)}));
  // Removing through another pointer type finds the same sink.
  window.RemoveEventSink(std::shared_ptr<Sink>(a));
  window.PostToSinks(1, 0, 0);
  EXPECT_EQ(a->count(), 0u);
}

TEST(MessageWindow, AHandlerMayDestroyItsOwnWindow) {
  auto window = std::make_unique<RecordingWindow>();
  window->record(2);
  window->MapMessage(1, [w = window.get()](std::uint32_t, std::uint32_t) { w->DestroyWindow(); });
  window->PostMessage(2, 0, 0);
  window->PostMessage(1, 0, 0);
  ASSERT_TRUE(Eventually([&] { return !window->PostMessage(2, 0, 0); }));
  EXPECT_EQ(window->count(), 1u);
  window.reset();
}

TEST(MessageWindow, AThrowingHandlerIsTracedAndTheWindowGoesOn) {
  testsupport::TraceCapture trace;
  RecordingWindow window;
  window.MapMessage(1, [](std::uint32_t, std::uint32_t) { throw std::runtime_error("bad any"); });
  window.record(2);
  window.PostMessage(1, 0, 0);
  window.PostMessage(2, 0, 0);
  ASSERT_TRUE(Eventually([&] { return window.count() == 1; }));
  EXPECT_TRUE(trace.contains("handler of message 1 threw: bad any"));
}

// Window timers on a clock that the test moves.
class WindowTimers : public ::testing::Test {
 protected:
  void advance(std::int64_t ms) {
    clock_.advanceMs(ms);
    ASSERT_TRUE(clock_.awaitMoreReads(3));
  }

  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
  platform::ScopedClock use_{clock_};
  RecordingWindow window_;
  std::shared_ptr<Sink> sink_ = window_.MakeEventSink<Sink>();
};

TEST_F(WindowTimers, TheWindowGetsTheTimerMessageWithItsCodeEveryPeriod) {
  window_.record(qfutils::kWindowTimerMessage);
  ASSERT_TRUE(qfutils::StartWindowTimer(sink_, 5, 10000));
  ASSERT_TRUE(qfutils::StartWindowTimer(sink_, 0x00010007, 15000));
  advance(9999);
  EXPECT_EQ(window_.count(), 0u);
  advance(1);
  ASSERT_TRUE(Eventually([&] { return window_.count() == 1; }));
  EXPECT_EQ(window_.seen()[0].message, 0x8C1Du);
  EXPECT_EQ(window_.seen()[0].wParam, 5u);
  EXPECT_EQ(window_.seen()[0].lParam, 0u);
  advance(5000);
  ASSERT_TRUE(Eventually([&] { return window_.count() == 2; }));
  EXPECT_EQ(window_.seen()[1].wParam, 0x00010007u);
  qfutils::StopWindowTimer(sink_, 0x00010007);
  advance(5000);
  ASSERT_TRUE(Eventually([&] { return window_.count() == 3; }));
  EXPECT_EQ(window_.seen()[2].wParam, 5u);
  qfutils::StopWindowTimer(sink_, 5);
  qfutils::StopWindowTimer(sink_, 5);  // harmless
  clock_.advanceMs(30000);
  EXPECT_FALSE(qfutils::StartWindowTimer(sink_, 6, 0));
  EXPECT_EQ(window_.count(), 3u);
}

TEST_F(WindowTimers, ATimerWhoseWindowIsGoneEndsItself) {
  auto other = std::make_unique<RecordingWindow>();
  std::shared_ptr<Sink> otherSink = other->MakeEventSink<Sink>();
  ASSERT_TRUE(qfutils::StartWindowTimer(otherSink, 5, 100));
  ASSERT_TRUE(qfutils::StartWindowTimer(sink_, 5, 100));  // same code, another window
  other.reset();
  otherSink.reset();
  window_.record(qfutils::kWindowTimerMessage);
  advance(100);
  ASSERT_TRUE(Eventually([&] { return window_.count() == 1; }));
  advance(100);
  ASSERT_TRUE(Eventually([&] { return window_.count() == 2; }));
  qfutils::StopWindowTimer(sink_, 5);
}

// A handler that waits inside itself for what later messages of its window
// bring, on a clock that the test moves.
class WindowDispatch : public WindowTimers {
 protected:
  // A handler still waiting must not outlive the members it uses.
  ~WindowDispatch() override { window_.DestroyWindow(); }

  // Maps message 1 to a handler that dispatches until message 2 was seen
  // or limitMs passed; what it returned lands in result_.
  void mapWaitingHandler(std::uint32_t limitMs) {
    window_.record(2);
    window_.MapMessage(1, [this, limitMs](std::uint32_t, std::uint32_t) {
      const bool done = window_.DispatchUntil([this] { return window_.count() > 0; }, limitMs);
      std::scoped_lock guard(lock_);
      result_ = done ? 1 : 0;
    });
  }
  int result() {
    std::scoped_lock guard(lock_);
    return result_;
  }

  std::mutex lock_;
  int result_ = -1;  // -1 while the handler runs
};

TEST_F(WindowDispatch, AWaitingHandlerRunsTheMessagesPostedAfterItAndReturnsOnceDone) {
  mapWaitingHandler(1000);
  std::atomic<int> after{0};
  window_.MapMessage(3, [&](std::uint32_t, std::uint32_t) { after.store(result()); });
  ASSERT_TRUE(window_.PostMessage(1, 0, 0));
  ASSERT_TRUE(clock_.awaitMoreReads(2));
  EXPECT_EQ(result(), -1);
  ASSERT_TRUE(window_.PostMessage(99, 0, 0));  // unmapped: dropped, the wait goes on
  ASSERT_TRUE(window_.PostMessage(2, 7, 8));
  ASSERT_TRUE(window_.PostMessage(3, 0, 0));
  ASSERT_TRUE(Eventually([&] { return after.load() == 1; }));
  ASSERT_EQ(window_.count(), 1u);
  EXPECT_EQ(window_.seen()[0].wParam, 7u);
}

TEST_F(WindowDispatch, AWaitEndsFalseAtItsDeadlineOnTheLayersClock) {
  mapWaitingHandler(500);
  ASSERT_TRUE(window_.PostMessage(1, 0, 0));
  ASSERT_TRUE(clock_.awaitMoreReads(2));  // the handler took its deadline
  advance(499);
  EXPECT_EQ(result(), -1);
  clock_.advanceMs(1);
  ASSERT_TRUE(Eventually([&] { return result() == 0; }));
  // The window goes on as before.
  ASSERT_TRUE(window_.PostMessage(2, 0, 0));
  ASSERT_TRUE(Eventually([&] { return window_.count() == 1; }));
}

TEST_F(WindowDispatch, OffTheWindowsThreadNothingIsDispatched) {
  window_.record(2);
  testsupport::TraceCapture trace;
  ASSERT_TRUE(window_.PostMessage(2, 0, 0));
  EXPECT_FALSE(window_.DispatchUntil([] { return false; }, 100));
  EXPECT_TRUE(window_.DispatchUntil([] { return true; }, 100));
  EXPECT_FALSE(qfutils::DispatchWindowMessagesUntil([] { return false; }, 100));
  ASSERT_TRUE(Eventually([&] { return window_.count() == 1; }));
  EXPECT_NE(window_.seen()[0].thread, std::this_thread::get_id());
}

TEST_F(WindowDispatch, TheFreeFormRunsTheWindowOfTheCallingHandler) {
  window_.record(2);
  window_.MapMessage(1, [this](std::uint32_t, std::uint32_t) {
    const bool done = qfutils::DispatchWindowMessagesUntil([this] { return window_.count() > 0; }, 1000);
    std::scoped_lock guard(lock_);
    result_ = done ? 1 : 0;
  });
  ASSERT_TRUE(window_.PostMessage(1, 0, 0));
  ASSERT_TRUE(window_.PostMessage(2, 0, 0));
  ASSERT_TRUE(Eventually([&] { return result() == 1; }));
}

TEST_F(WindowDispatch, DestroyingTheWindowEndsAWaitUnderWay) {
  mapWaitingHandler(100000);
  ASSERT_TRUE(window_.PostMessage(1, 0, 0));
  ASSERT_TRUE(clock_.awaitMoreReads(2));
  window_.DestroyWindow();
  EXPECT_EQ(result(), 0);
}

}  // namespace
