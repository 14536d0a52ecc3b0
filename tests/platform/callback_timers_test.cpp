#include "platform/callback_timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "support/counting_clock.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;

struct Call {
  std::uint32_t id;
  std::string context;
};

// What the callbacks saw, in order.
struct Journal {
  std::mutex lock;
  std::vector<Call> calls;

  void add(std::uint32_t id, std::string context) {
    std::scoped_lock guard(lock);
    calls.push_back({id, std::move(context)});
  }
  std::size_t count() {
    std::scoped_lock guard(lock);
    return calls.size();
  }
  Call last() {
    std::scoped_lock guard(lock);
    return calls.back();
  }
};

Journal g_journal;

void Record(std::uint32_t id, const std::any& context) {
  g_journal.add(id, std::any_cast<std::string>(context));
}

// Stops its own timer on its first call, as the one-shot timers do.
void OneShot(std::uint32_t id, const std::any& context) {
  g_journal.add(id, std::any_cast<std::string>(context));
  qfutils::KillCallbackTimer(OneShot, id);
}

// The context of a timer whose call a test holds up.
struct Gate {
  std::promise<void> entered;
  std::shared_future<void> release;
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
};

void Held(std::uint32_t, const std::any& context) {
  Gate* gate = std::any_cast<Gate*>(context);
  if (++gate->calls > 1) return;
  gate->entered.set_value();
  gate->release.wait();
  gate->finished = true;
}

// Timers on a clock that moves only when the test moves it. Every test
// stops its timers, so that the timer thread has ended before the clock goes.
class CallbackTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::scoped_lock guard(g_journal.lock);
    g_journal.calls.clear();
  }
  void TearDown() override {
    for (std::uint32_t id = 1; id <= 3; ++id) {
      qfutils::KillCallbackTimer(Record, id);
      qfutils::KillCallbackTimer(Record, id, &owner_);
      qfutils::KillCallbackTimer(OneShot, id);
      qfutils::KillCallbackTimer(Held, id);
    }
  }

  // Moves the clock and lets the timer thread look at the new time; only
  // while some timer runs, as the thread exists only then.
  void advance(std::int64_t ms) {
    clock_.advanceMs(ms);
    ASSERT_TRUE(clock_.awaitMoreReads(3));
  }

  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
  platform::ScopedClock use_{clock_};
  int owner_ = 0;
};

TEST_F(CallbackTimers, CallsEveryPeriodWithItsOwnCopyOfTheContext) {
  {
    const std::any context = std::string("first");
    ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 1, 100, context));
  }  // the caller's context is gone; the library's copy serves
  advance(99);
  EXPECT_EQ(g_journal.count(), 0u);
  advance(1);
  ASSERT_TRUE(Eventually([] { return g_journal.count() == 1; }));
  EXPECT_EQ(g_journal.last().id, 1u);
  EXPECT_EQ(g_journal.last().context, "first");
  advance(100);
  ASSERT_TRUE(Eventually([] { return g_journal.count() == 2; }));
  // A thread that falls behind calls once and skips the periods it missed.
  advance(350);
  ASSERT_TRUE(Eventually([] { return g_journal.count() == 3; }));
  advance(99);
  EXPECT_EQ(g_journal.count(), 3u);
  advance(1);
  EXPECT_TRUE(Eventually([] { return g_journal.count() == 4; }));
}

TEST_F(CallbackTimers, StartingARunningTimerRestartsItWithTheNewContext) {
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 1, 100, std::string("old")));
  advance(60);
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 1, 100, std::string("new")));
  advance(60);  // the old timer would have run by now
  EXPECT_EQ(g_journal.count(), 0u);
  advance(40);
  ASSERT_TRUE(Eventually([] { return g_journal.count() == 1; }));
  EXPECT_EQ(g_journal.last().context, "new");
}

TEST_F(CallbackTimers, TimersAreKnownByCallbackIdAndOwner) {
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 1, 100, std::string("plain")));
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 1, 100, std::string("owned"), &owner_));
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 2, 100, std::string("two")));
  qfutils::KillCallbackTimer(Record, 1);
  qfutils::KillCallbackTimer(Record, 3);  // not running: harmless
  advance(100);
  ASSERT_TRUE(Eventually([] { return g_journal.count() == 2; }));
  std::vector<std::string> seen;
  {
    std::scoped_lock guard(g_journal.lock);
    for (const Call& c : g_journal.calls) seen.push_back(c.context);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"owned", "two"}));
}

TEST_F(CallbackTimers, ACallbackMayStopItsOwnTimer) {
  ASSERT_TRUE(qfutils::SetCallbackTimer(OneShot, 1, 50, std::string("once")));
  clock_.advanceMs(50);  // the thread ends after the call: no more looks at the clock to wait for
  ASSERT_TRUE(Eventually([] { return g_journal.count() == 1; }));
  clock_.advanceMs(500);  // no timer runs now, so no thread looks
  EXPECT_EQ(g_journal.count(), 1u);
  // The service still works after a timer stopped itself.
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 2, 10, std::string("again")));
  advance(10);
  EXPECT_TRUE(Eventually([] { return g_journal.count() == 2; }));
}

// Beside another timer the thread stays in its loop, so only the wait for
// the call under way keeps the stop from returning early; alone, the end of
// the thread would hide a missing wait.
TEST_F(CallbackTimers, StopWaitsForACallUnderWayAndNoCallFollows) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside another timer" : "alone");
    if (beside) {
      ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 2, 100000, std::string("other")));
    }
    Gate gate;
    std::promise<void> release;
    gate.release = release.get_future().share();
    ASSERT_TRUE(qfutils::SetCallbackTimer(Held, 1, 100, &gate));
    clock_.advanceMs(100);
    ASSERT_EQ(gate.entered.get_future().wait_for(testsupport::kSoon), std::future_status::ready);

    std::atomic<bool> stopped{false};
    std::atomic<bool> finishedWhenStopped{false};
    std::thread stopper([&] {
      qfutils::KillCallbackTimer(Held, 1);
      finishedWhenStopped = gate.finished.load();
      stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(stopped.load());  // still inside the callback
    release.set_value();
    stopper.join();
    EXPECT_TRUE(finishedWhenStopped.load());
    clock_.advanceMs(500);
    EXPECT_EQ(gate.calls.load(), 1);
    if (beside) qfutils::KillCallbackTimer(Record, 2);
  }
}

TEST_F(CallbackTimers, AThrowingCallbackIsTracedAndItsTimerGoesOn) {
  testsupport::TraceCapture trace;
  // An int where the callback expects a text: any_cast throws.
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 3, 100, 42));
  advance(100);
  ASSERT_TRUE(Eventually([&] { return trace.count("callback of timer 3 threw") == 1; }));
  advance(100);
  EXPECT_TRUE(Eventually([&] { return trace.count("callback of timer 3 threw") == 2; }));
}

TEST_F(CallbackTimers, PeriodZeroStartsNothingAndStopsTheTimer) {
  ASSERT_TRUE(qfutils::SetCallbackTimer(Record, 1, 100, std::string("x")));
  EXPECT_FALSE(qfutils::SetCallbackTimer(Record, 1, 0, std::string("y")));
  EXPECT_FALSE(qfutils::SetCallbackTimer(nullptr, 1, 100, std::string("z")));
  clock_.advanceMs(200);
  EXPECT_EQ(g_journal.count(), 0u);
}

}  // namespace
