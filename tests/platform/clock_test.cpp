/*
 * Tests the clocks behind the platform's sleeps and waits, and the WakeEvent that ends such waits
 * early. A ScopedClock puts a ManualClock behind Clock(), Sleep and GetTickCount, so time moves
 * only by advanceMs or, with auto-advance on, by a sleep. Tests with a second thread first wait
 * until it is known to be asleep or settled and only then move the time, or else use deadlines
 * that hold in either order. WakeEvent is tested for the difference between looking, waiting and
 * taking: the first two leave it set, and takeSeen clears only what a wait has found.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include "platform/wake_event.h"
#include "support/wait.h"

namespace {

using platform::Clock;
using platform::InputWait;
using platform::kNsPerMs;
using platform::ManualClock;
using platform::ScopedClock;
using platform::UtcYear;
using platform::WakeEvent;
using testsupport::Eventually;
using testsupport::kSoon;

// A descriptor wait on its own thread.
std::future<std::uint32_t> WaitOn(platform::IClock& clock, std::vector<int> descriptors,
                                  std::int64_t deadlineNs) {
  // The task owns its list of descriptors but refers to the clock. A future from std::async waits
  // for its task when destroyed, so callers declare it after the clock and the events, which then
  // outlive the wait.
  return std::async(std::launch::async, [&clock, descriptors = std::move(descriptors), deadlineNs] {
    return clock.waitReadable(descriptors, deadlineNs);
  });
}

// A wait of zero only polls; the result stays in the future for a later get().
bool Ended(std::future<std::uint32_t>& wait) {
  return wait.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
}

TEST(ManualClock, SleepAdvancesTimeAtOnceWhenAutoAdvanceIsOn) {
  ManualClock clock(0);
  ScopedClock use(clock);
  platform::Sleep(300000);
  // Five minutes pass on the clock with no real waiting, and sleptMs() counts them.
  EXPECT_EQ(Clock().nowNs(), 300000 * kNsPerMs);
  EXPECT_EQ(platform::GetTickCount(), 300000u);
  EXPECT_EQ(clock.sleptMs(), 300000);
}

TEST(ManualClock, TickWrapsAt32Bits) {
  // Starts 5 ms before the millisecond count reaches 2^32. The tick is then 2^32 - 5, and 10 ms
  // later the low 32 bits are 5.
  ManualClock clock((std::int64_t{1} << 32) * kNsPerMs - 5 * kNsPerMs);
  ScopedClock use(clock);
  EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFFBu);
  clock.advanceMs(10);
  EXPECT_EQ(platform::GetTickCount(), 5u);
}

TEST(ManualClock, WallClockIsFixedWhenSetAndTheYearFollowsIt) {
  ManualClock clock;
  ScopedClock scoped(clock);
  // No wall time has been set yet, so the year can only be checked against a lower bound.
  const int realYear = UtcYear();
  EXPECT_GE(realYear, 2024);
  struct Row {
    std::int64_t utcMs;
    int year;
  };
  // The 2020 and 2021 rows lie one millisecond apart across the new year. One millisecond before
  // 1970 must round down to 1969; cutting toward zero would give 1970.
  const Row rows[] = {
      {0, 1970},
      {1609459199999, 2020},  // 2020-12-31 23:59:59.999
      {1609459200000, 2021},
      {-1, 1969},
      {4102444800000, 2100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.utcMs);
    clock.setUtcMs(row.utcMs);
    EXPECT_EQ(clock.utcNowMs(), row.utcMs);
    EXPECT_EQ(UtcYear(), row.year);
  }
  // 400 days is more than a year, so a wall time that followed the steady time would show 2101.
  clock.advanceMs(400LL * 24 * 3600 * 1000);  // the steady time does not move it
  EXPECT_EQ(UtcYear(), 2100);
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
  // Time moves only after the sleeper is counted. A sleep that began at 20 ms would end at 70, and
  // as the test stops at 50, the join would never return.
  clock.advanceMs(20);
  // Real time, to let a sleeper that was wrongly woken at 20 ms show itself before the check.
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
  // Starts as true, so the false checked at the end must come from the wait.
  bool result = true;
  std::thread waiter([&] {
    std::unique_lock lock(m);
    // The predicate never holds, so only the deadline can end this wait.
    result = clock.waitUntil(cv, lock, 10000 * kNsPerMs, [] { return false; });
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  // The deadline is a point in time, not a length, so the wait ends even if its thread starts only
  // after this advance.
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
  // Either thread may get the mutex first. If the setter does, the predicate already holds when
  // the wait begins; otherwise the wait releases the mutex and the notification ends it. The
  // deadline a minute away only bounds a failure.
  std::unique_lock lock(m);
  const auto deadline = Clock().nowNs() + 60000 * kNsPerMs;
  EXPECT_TRUE(Clock().waitUntil(cv, lock, deadline, [&] { return ready; }));
  lock.unlock();
  setter.join();
}

// ---- Descriptor waits ----

TEST(ManualClock, DescriptorWaitEndsWhenTheClockReachesItsDeadline) {
  ManualClock clock(0, false);
  WakeEvent never;
  auto wait = WaitOn(clock, {never.descriptor()}, 100 * kNsPerMs);
  // A settled waiter has looked at the current time and is blocked again. Without this step the
  // check after 99 ms could pass merely because the thread had not yet run.
  ASSERT_TRUE(Eventually([&] { return clock.settledWaiters() == 1; }));
  clock.advanceMs(99);
  ASSERT_TRUE(Eventually([&] { return clock.settledWaiters() == 1; })) << "it looked at the time again";
  EXPECT_FALSE(Ended(wait));
  clock.advanceMs(1);
  ASSERT_EQ(wait.wait_for(kSoon), std::future_status::ready);
  EXPECT_EQ(wait.get(), 0u);
  EXPECT_EQ(clock.settledWaiters(), 0);
}

TEST(ManualClock, DescriptorWaitEndsOnAReadyDescriptorOrASleepPastItsDeadline) {
  struct Row {
    const char* what;
    bool setFirst;  // b is set before the wait begins
    bool setMeanwhile;
    bool sleepPast;  // another thread sleeps past the deadline (auto-advance)
    std::uint32_t result;
  };
  // The result has one bit per place in the descriptor list, so place 2 gives 1 << 2 = 4, and 0
  // means that the deadline ended the wait.
  const Row rows[] = {
      {"ready before", true, false, false, 4u},
      {"ready meanwhile", false, true, false, 4u},
      {"a sleep moves the clock past the deadline", false, false, true, 0u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Auto-advance is on only for the row that sleeps. In the others time stays at 0, so a
    // descriptor alone can end the wait.
    ManualClock clock(0, row.sleepPast);
    WakeEvent a;
    WakeEvent b;
    if (row.setFirst) b.set();
    auto wait = WaitOn(clock, {a.descriptor(), -1, b.descriptor()}, 50 * kNsPerMs);
    // With b set beforehand the wait may be over before it is ever seen as settled, so there is
    // nothing to wait for here.
    if (!row.setFirst) {
      ASSERT_TRUE(Eventually([&] { return clock.settledWaiters() == 1; }));
      EXPECT_FALSE(Ended(wait));
    }
    if (row.setMeanwhile) b.set();
    if (row.sleepPast) clock.sleepMs(60);
    ASSERT_EQ(wait.wait_for(kSoon), std::future_status::ready);
    // The negative descriptor is left out but keeps its place: b is bit 2.
    EXPECT_EQ(wait.get(), row.result);
  }
}

TEST(SteadyClock, DescriptorWaitNamesTheReadyDescriptorsOrEndsAtItsDeadline) {
  WakeEvent a;
  WakeEvent b;
  a.set();
  const int both[] = {a.descriptor(), b.descriptor()};
  EXPECT_EQ(Clock().waitReadable(both, platform::kNoDeadlineNs), 1u);
  b.set();
  // The first wait did not clear a, so both bits are now set: 1 + 2 = 3.
  EXPECT_EQ(Clock().waitReadable(both, platform::kNoDeadlineNs), 3u);
  a.take();
  b.take();
  // A deadline of now makes this a single look, while the next line lets a real millisecond run
  // out.
  EXPECT_EQ(Clock().waitReadable(both, Clock().nowNs()), 0u);
  EXPECT_EQ(Clock().waitReadable(both, Clock().nowNs() + kNsPerMs), 0u);
}

TEST(WakeEvent, StaysSetUntilTaken) {
  // Time stands at 0 and nothing moves it, so a deadline of 0 has already been reached.
  ManualClock clock(0, false);
  ScopedClock use(clock);
  WakeEvent wake;
  EXPECT_FALSE(wake.isSet());
  EXPECT_FALSE(wake.waitUntil(0)) << "a wait past its deadline ends unset";
  wake.set();
  wake.set();
  EXPECT_TRUE(wake.isSet());
  EXPECT_TRUE(wake.waitUntil(platform::kNoDeadlineNs)) << "a set one ends a wait at once";
  EXPECT_TRUE(wake.isSet()) << "a wait leaves it set";
  EXPECT_TRUE(wake.take());
  EXPECT_FALSE(wake.take()) << "two sets are taken as one";
  EXPECT_FALSE(wake.isSet());
}

// A take that meets a set under way on another thread either takes it or
// leaves it set for the next take: a set is never lost half-way.
TEST(WakeEvent, ASetThatMeetsATakeIsTakenOnce) {
  WakeEvent wake;
  for (int round = 0; round < 2000; ++round) {
    std::atomic<int> started{0};
    // A starting line: each thread counts itself and spins until both are there, so that the set
    // and the take overlap as closely as possible.
    const auto together = [&] {
      started.fetch_add(1);
      while (started.load() < 2) std::this_thread::yield();
    };
    std::thread setter([&] {
      together();
      wake.set();
    });
    together();
    const bool took = wake.take();
    setter.join();
    const bool leftSet = wake.isSet();
    const bool tookLater = wake.take();
    ASSERT_EQ(leftSet, tookLater) << "round " << round << ": a set one is taken by the next take";
    // Exactly one of the two takes succeeds. If the first ran before the set, it returns false and
    // the event stays set for the second; otherwise the first gets it and the second finds
    // nothing.
    ASSERT_NE(took, tookLater) << "round " << round << ": one set is taken once";
    // The event is used again in the next round, which relies on starting unset.
    ASSERT_FALSE(wake.isSet()) << "round " << round;
  }
}

TEST(WakeEvent, WaitForInputSaysWhatEndedIt) {
  WakeEvent line;  // stands in for a descriptor with input
  WakeEvent wake;
  struct Row {
    const char* what;
    bool input;
    bool woken;
    int descriptor;  // 0: the line's
    InputWait result;
  };
  // Input wins over a wake-up when both are there, and a missing descriptor is reported even
  // though both are set.
  const Row rows[] = {
      {"input", true, false, 0, InputWait::kInput},
      {"input and the wake-up", true, true, 0, InputWait::kInput},
      {"the wake-up", false, true, 0, InputWait::kWoken},
      {"the deadline", false, false, 0, InputWait::kTimedOut},
      {"no descriptor", true, true, -1, InputWait::kNoDescriptor},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The wait takes nothing, so what an earlier row set has to be cleared here.
    line.take();
    wake.take();
    if (row.input) line.set();
    if (row.woken) wake.set();
    const int descriptor = row.descriptor == 0 ? line.descriptor() : row.descriptor;
    // The deadline is now, so the call looks once and returns. The null entry in the list of
    // wake-ups is passed over.
    EXPECT_EQ(platform::WaitForInput(descriptor, {nullptr, &wake}, Clock().nowNs()), row.result);
    EXPECT_EQ(wake.isSet(), row.woken) << "no wake-up is taken";
  }
}

// takeSeen reads the eventfd only after a wait found it set; a set that no
// wait found stays set for the next wait to find.
TEST(WakeEvent, ATakeOfWhatWasSeenClearsOnlyWhatAWaitFound) {
  struct Row {
    const char* what;
    std::function<void(WakeEvent& wake, WakeEvent& line)> before;
    bool taken;
    bool leftSet;
  };
  // What counts is whether a wait found the event set, not what ended that wait: input may end it
  // and the wake-up is still noted as seen. isSet() does not count as a wait, and a wait that
  // found the event unset gives no claim on a later set.
  const Row rows[] = {
      {"set, never looked at", [](WakeEvent& w, WakeEvent&) { w.set(); }, false, true},
      {"set, then a look",
       [](WakeEvent& w, WakeEvent&) {
         w.set();
         EXPECT_TRUE(w.isSet());
       },
       false, true},
      {"set, then a wait",
       [](WakeEvent& w, WakeEvent&) {
         w.set();
         EXPECT_TRUE(w.waitUntil(platform::kNoDeadlineNs));
       },
       true, false},
      {"set, then a wait for input it ends",
       [](WakeEvent& w, WakeEvent& l) {
         w.set();
         EXPECT_EQ(platform::WaitForInput(l.descriptor(), {&w}, platform::kNoDeadlineNs), InputWait::kWoken);
       },
       true, false},
      {"set, then a wait for input that input ends",
       [](WakeEvent& w, WakeEvent& l) {
         w.set();
         l.set();
         EXPECT_EQ(platform::WaitForInput(l.descriptor(), {nullptr, &w}, platform::kNoDeadlineNs),
                   InputWait::kInput);
       },
       true, false},
      {"set after a wait that ended at its deadline",
       [](WakeEvent& w, WakeEvent& l) {
         l.set();
         EXPECT_EQ(platform::WaitForInput(l.descriptor(), {&w}, Clock().nowNs()), InputWait::kInput);
         EXPECT_FALSE(w.waitUntil(Clock().nowNs()));
         w.set();
       },
       false, true},
      {"found by a wait, then taken",
       [](WakeEvent& w, WakeEvent&) {
         w.set();
         EXPECT_TRUE(w.waitUntil(platform::kNoDeadlineNs));
         EXPECT_TRUE(w.take());
       },
       false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WakeEvent wake;
    WakeEvent line;  // stands in for a descriptor with input
    row.before(wake, line);
    EXPECT_EQ(wake.takeSeen(), row.taken);
    EXPECT_EQ(wake.isSet(), row.leftSet);
    // This wait finds an event that was left set, which is what allows the next takeSeen to clear
    // it. For an event already taken, both return false.
    EXPECT_EQ(wake.waitUntil(Clock().nowNs()), row.leftSet);
    EXPECT_EQ(wake.takeSeen(), row.leftSet) << "the wait above found it";
    EXPECT_FALSE(wake.isSet());
  }
}

TEST(WakeEvent, ThreadWakeUpScopesNestAndBelongToTheirThread) {
  WakeEvent outer;
  EXPECT_EQ(platform::ThreadWakeUp(), nullptr);
  {
    const platform::ScopedThreadWakeUp a(&outer);
    EXPECT_EQ(platform::ThreadWakeUp(), &outer);
    {
      // A null scope hides the outer event until it ends; then the outer one is back.
      const platform::ScopedThreadWakeUp none(nullptr);
      EXPECT_EQ(platform::ThreadWakeUp(), nullptr);
    }
    EXPECT_EQ(platform::ThreadWakeUp(), &outer);
    // Starts as the outer event, so a null afterwards shows that the new thread looked and found
    // no wake-up of its own.
    const platform::WakeEvent* other = &outer;
    std::thread([&] { other = platform::ThreadWakeUp(); }).join();
    EXPECT_EQ(other, nullptr);
  }
  EXPECT_EQ(platform::ThreadWakeUp(), nullptr);
}

}  // namespace
