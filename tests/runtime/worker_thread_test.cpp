#include "runtime/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using aux_std::CSeparateThread;
using aux_std::MutexCondition;
using testsupport::Eventually;

constexpr std::uint32_t kInformMessage = 36569;
constexpr const char* kAbortLine =
    "[CSeparateThread::cleanup] Abort thread manually. ATTENTION! Please report if you see this message.";

// A manual clock that tells how many threads are in a timed wait on it, so a
// test advances time only once the waiter has fixed its deadline.
class WatchedClock : public platform::ManualClock {
 public:
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs,
                 const std::function<bool()>& pred) override {
    ++waiting_;
    const bool result = ManualClock::waitUntil(cv, lock, deadlineNs, pred);
    --waiting_;
    return result;
  }
  int waiting() const { return waiting_.load(); }

 private:
  std::atomic<int> waiting_{0};
};

struct Event {
  std::uint32_t message;
  std::uint32_t wParam;
  std::uint32_t lParam;
  std::thread::id thread;
};

class RecordingSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    std::scoped_lock guard(lock_);
    events_.push_back({message, wParam, lParam, std::this_thread::get_id()});
    return true;
  }
  std::vector<Event> events() const {
    std::scoped_lock guard(lock_);
    return events_;
  }
  bool has(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) const {
    std::scoped_lock guard(lock_);
    for (const Event& e : events_)
      if (e.message == message && e.wParam == wParam && e.lParam == lParam) return true;
    return false;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

// What a test and its job share; it outlives the job object.
struct JobScript {
  enum class Mode { Cooperative, Stubborn };
  std::atomic<Mode> mode{Mode::Cooperative};
  std::atomic<int> runs{0};
  std::atomic<int> ended{0};
  std::atomic<bool> sawStop{false};
  // Polls of a stubborn run that found no stop requested after it had seen one.
  std::atomic<int> stopLost{0};
  std::atomic<long> stubbornLoops{0};
  std::atomic<bool> release{false};
  std::atomic<long> loops{0};

  void note(const std::string& text) {
    std::scoped_lock guard(lock);
    journal.push_back(text);
  }
  std::vector<std::string> notes() {
    std::scoped_lock guard(lock);
    return journal;
  }

  std::mutex lock;
  std::vector<std::string> journal;
};

// Each run informs its owner with (1, run number, 0). A cooperative run ends
// on the stop request; a stubborn one only when the test releases it, and
// then informs again with (2, run number, 0).
class ScriptedJob : public CSeparateThread {
 public:
  explicit ScriptedJob(JobScript& script, bool stopInDestructor = true)
      : script_(script), stopInDestructor_(stopInDestructor) {}
  ~ScriptedJob() override {
    if (stopInDestructor_) stop();
  }

 protected:
  int Run() override {
    JobScript& s = script_;  // the run may outlive this class's members
    const int run = ++s.runs;
    s.note("begin " + std::to_string(run));
    Inform(1, run, 0);
    if (s.mode.load() == JobScript::Mode::Stubborn) {
      while (!s.release.load()) {
        if (stopRequested())
          s.sawStop = true;
        else if (s.sawStop.load())
          ++s.stopLost;
        ++s.loops;
        ++s.stubbornLoops;
        std::this_thread::sleep_for(1ms);
      }
      Inform(2, run, 0);
    } else {
      while (!stopRequested()) {
        ++s.loops;
        std::this_thread::sleep_for(1ms);
      }
      s.sawStop = true;
    }
    s.note("end " + std::to_string(run));
    ++s.ended;
    return run;
  }

 private:
  JobScript& script_;
  bool stopInDestructor_;
};

TEST(PostToEventSinkTest, CallsTheSinkOnTheCallersThreadAndIgnoresAnEmptySink) {
  auto sink = std::make_shared<RecordingSink>();
  aux_std::PostToEventSink(sink, 0x8001, 7, 0xFFFFFFFF);
  aux_std::PostToEventSink(nullptr, 0x8002, 1, 2);

  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, 0x8001u);
  EXPECT_EQ(events[0].wParam, 7u);
  EXPECT_EQ(events[0].lParam, 0xFFFFFFFFu);
  EXPECT_EQ(events[0].thread, std::this_thread::get_id());
  EXPECT_EQ(sink.use_count(), 1);  // the call's own reference is gone
}

TEST(SeparateThreadInformTest, PostsLowHalfOfPara1AndPara2AsLParam) {
  struct Row {
    int para0, para1, para2;
    std::uint32_t wParam, lParam;
  };
  const Row rows[] = {
      {3, 0x12345, 2, 3, 0x00022345},                     // the upper bits of para1 are lost
      {0, -1, -1, 0, 0xFFFFFFFF},                         // negative values, no sign spill
      {-1, 0x7FFF0001, 0x1FFFF, 0xFFFFFFFF, 0xFFFF0001},  // para2 above 16 bits shifts out
      {5, 0xFFFF, 0, 5, 0x0000FFFF},
  };
  JobScript script;
  ScriptedJob job(script);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "Inform(" << row.para0 << ", " << row.para1 << ", " << row.para2
                                    << ")");
    auto sink = std::make_shared<RecordingSink>();
    job.setSink(sink);
    EXPECT_TRUE(job.Inform(row.para0, row.para1, row.para2));
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, kInformMessage);
    EXPECT_EQ(events[0].wParam, row.wParam);
    EXPECT_EQ(events[0].lParam, row.lParam);
  }
}

TEST(SeparateThreadInformTest, TracesTheValuesAndReturnsFalseWithoutSink) {
  testsupport::TraceCapture trace;
  JobScript script;
  ScriptedJob job(script);
  EXPECT_FALSE(job.Inform(3, 0x12345, 2));
  EXPECT_FALSE(job.postToSink(1, 2, 3));
  EXPECT_TRUE(trace.contains("CSeparateThread::Inform] 3, para1 74565, para2 2"));

  auto sink = std::make_shared<RecordingSink>();
  job.setSink(sink);
  EXPECT_TRUE(job.postToSink(1, 2, 3));
  job.setSink(nullptr);
  EXPECT_FALSE(job.postToSink(4, 5, 6));
  EXPECT_EQ(sink->events().size(), 1u);
}

TEST(SeparateThreadTest, JobInformsItsOwnerAndStopsWithinItsLimit) {
  WatchedClock clock;
  platform::ScopedClock scoped(clock);
  testsupport::TraceCapture trace;
  JobScript script;
  auto sink = std::make_shared<RecordingSink>();
  ScriptedJob job(script);
  job.setSink(sink);

  ASSERT_TRUE(job.start());
  ASSERT_TRUE(Eventually([&] { return sink->has(kInformMessage, 1, 1); }));
  EXPECT_NE(sink->events()[0].thread, std::this_thread::get_id());

  const std::int64_t before = clock.nowNs();
  job.stop();
  EXPECT_EQ(clock.nowNs(), before);  // ended on the request, not at the limit
  EXPECT_EQ(script.ended.load(), 1);
  EXPECT_FALSE(trace.contains(kAbortLine));
}

TEST(SeparateThreadTest, StartAgainEndsTheFirstJobBeforeTheSecondBegins) {
  JobScript script;
  ScriptedJob job(script);
  ASSERT_TRUE(job.start());
  ASSERT_TRUE(job.start());
  job.stop();
  EXPECT_EQ(script.notes(), (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
}

TEST(SeparateThreadTest, JobIgnoringStopIsLoggedAtItsLimitAndNeverFreedUnderIt) {
  WatchedClock clock;
  platform::ScopedClock scoped(clock);
  testsupport::TraceCapture trace;
  JobScript script;
  script.mode = JobScript::Mode::Stubborn;
  auto sink = std::make_shared<RecordingSink>();
  auto job = std::make_unique<ScriptedJob>(script);
  job->setSink(sink);
  ASSERT_TRUE(job->start());

  std::atomic<bool> stopReturned{false};
  std::atomic<bool> returnedEarly{false};
  std::thread timeKeeper([&] {
    Eventually([&] { return clock.waiting() == 1; });  // stop() is waiting for the job
    clock.advanceMs(4999);
    std::this_thread::sleep_for(20ms);  // room for a wrong early return
    returnedEarly = stopReturned.load();
    clock.advanceMs(1);
  });
  const std::int64_t before = clock.nowNs();
  job->stop();
  stopReturned = true;
  timeKeeper.join();

  EXPECT_FALSE(returnedEarly);
  EXPECT_EQ(clock.nowNs() - before, 5000 * platform::kNsPerMs);
  EXPECT_TRUE(trace.contains(kAbortLine));
  EXPECT_TRUE(script.sawStop.load());

  // The job still runs on its object, which is idle and can start again.
  const long loops = script.loops.load();
  EXPECT_TRUE(Eventually([&] { return script.loops.load() > loops; }));
  script.mode = JobScript::Mode::Cooperative;
  ASSERT_TRUE(job->start());
  job->stop();
  EXPECT_EQ(script.ended.load(), 1);
  EXPECT_EQ(script.notes().back(), "end 2");

  // Destroying the object waits for the job left running.
  std::atomic<bool> destroyed{false};
  std::thread owner([&] {
    job.reset();
    destroyed = true;
  });
  EXPECT_TRUE(Eventually([&] { return trace.contains("waiting for 1 job(s)"); }));
  std::this_thread::sleep_for(20ms);  // room for a wrong early free
  EXPECT_FALSE(destroyed.load());
  script.release = true;
  owner.join();

  EXPECT_EQ(script.ended.load(), 2);
  // Its last post went through the object's own sink after the release.
  EXPECT_TRUE(sink->has(kInformMessage, 2, 1));
}

TEST(SeparateThreadTest, JobGivenUpAtItsLimitKeepsSeeingItsStopBesideTheNextRun) {
  WatchedClock clock;
  platform::ScopedClock scoped(clock);
  testsupport::TraceCapture trace;
  JobScript script;
  script.mode = JobScript::Mode::Stubborn;
  ScriptedJob job(script);
  // Lets the first run end before the object waits for it, however the test ends.
  struct ReleaseAtExit {
    JobScript& s;
    ~ReleaseAtExit() { s.release = true; }
  } releaseAtExit{script};
  ASSERT_TRUE(job.start());
  std::thread timeKeeper([&] {
    // The limit passes only once the job has seen its request.
    Eventually([&] { return clock.waiting() == 1 && script.sawStop.load(); });
    clock.advanceMs(5000);
  });
  job.stop();
  timeKeeper.join();
  ASSERT_TRUE(trace.contains(kAbortLine));
  ASSERT_TRUE(script.sawStop.load());

  script.mode = JobScript::Mode::Cooperative;
  ASSERT_TRUE(job.start());
  // The first run polls on while the second runs: its request must hold.
  const long polls = script.stubbornLoops.load();
  EXPECT_TRUE(Eventually([&] { return script.stubbornLoops.load() > polls + 20; }));
  EXPECT_EQ(script.stopLost.load(), 0);
  EXPECT_EQ(script.ended.load(), 0);  // nor does the new run see the old request

  job.stop();
  EXPECT_EQ(script.ended.load(), 1);
  EXPECT_EQ(script.notes().back(), "end 2");
}

TEST(SeparateThreadTest, DestroyingARunningJobWithoutStopTracesAGuardLine) {
  testsupport::TraceCapture trace;
  JobScript script;
  const std::uint64_t guardsBefore = platform::GuardFailureCount();
  {
    ScriptedJob job(script, /*stopInDestructor=*/false);
    ASSERT_TRUE(job.start());
    // Run() must have been entered: destroying the object before that is the very fault the guard reports.
    ASSERT_TRUE(Eventually([&] { return script.runs.load() == 1; }));
  }
  EXPECT_EQ(platform::GuardFailureCount(), guardsBefore + 1);
  EXPECT_TRUE(trace.contains("GUARD ERROR"));
  EXPECT_EQ(script.ended.load(), 1);  // and the base still stopped it
  EXPECT_FALSE(trace.contains(kAbortLine));
}

TEST(MutexConditionTest, PendingSetIsTakenAtOnceAndOnlyOnce) {
  MutexCondition condition;
  condition.set();
  condition.set();  // a latch, not a count
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(condition.waitFor(1000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_EQ(condition.waitFor(0), 1);

  condition.set();
  condition.wait();  // returns at once on the pending signal
  EXPECT_EQ(condition.waitFor(0), 1);
}

TEST(MutexConditionTest, WaitForTimesOutAtItsLimitOnTheClock) {
  WatchedClock clock;
  platform::ScopedClock scoped(clock);
  MutexCondition condition;
  std::atomic<bool> done{false};
  int result = -1;
  std::thread waiter([&] {
    result = condition.waitFor(250);
    done = true;
  });
  ASSERT_TRUE(Eventually([&] { return clock.waiting() == 1; }));
  clock.advanceMs(249);
  std::this_thread::sleep_for(20ms);  // room for a wrong early return
  EXPECT_FALSE(done.load());
  clock.advanceMs(1);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(condition.waitFor(0), 1);
}

TEST(MutexConditionTest, SetWakesEveryCurrentWaiterAsSignalled) {
  WatchedClock clock;
  platform::ScopedClock scoped(clock);
  MutexCondition condition;
  constexpr int kWaiters = 3;
  std::atomic<int> woken{0};
  std::atomic<int> timedOut{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&] { (condition.waitFor(60000) == 0 ? woken : timedOut)++; });
  ASSERT_TRUE(Eventually([&] { return clock.waiting() == kWaiters; }));

  condition.set();
  const bool allReturned = Eventually([&] { return woken + timedOut == kWaiters; });
  if (!allReturned) clock.advanceMs(60000);  // end the test, not hang it
  for (auto& t : waiters) t.join();
  EXPECT_TRUE(allReturned);
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_EQ(condition.waitFor(0), 1);  // the signal was taken
}

TEST(IsOneOfTest, MatchesAny32BitCandidate) {
  struct Row {
    std::uint32_t value;
    std::vector<std::uint32_t> candidates;
    bool expected;
  };
  const Row rows[] = {
      {7, {1, 2, 3, 7}, true},
      {0, {1, 2, 3, 4}, false},
      {1, {1, 2, 3, 4}, true},
      {5, {1, 2, 3, 4, 5}, true},
      {6, {1, 2, 3, 4, 5}, false},
      {0xFFFFFFFF, {0, 1, 2, 3, 4, 0xFFFFFFFF}, true},
      {0x10001, {0, 1, 2, 3, 4, 5}, false},  // all 32 bits count
      {9, {1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
      {10, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Row& row : rows) {
    const auto& c = row.candidates;
    SCOPED_TRACE(testing::Message() << "value " << row.value << " among " << c.size());
    bool actual = !row.expected;
    switch (c.size()) {
      case 4:
        actual = aux_std::IsOneOf4(row.value, c[0], c[1], c[2], c[3]);
        break;
      case 5:
        actual = aux_std::isOneOf5(row.value, c[0], c[1], c[2], c[3], c[4]);
        break;
      case 6:
        actual = aux_std::IsOneOf6(row.value, c[0], c[1], c[2], c[3], c[4], c[5]);
        break;
      case 9:
        actual = aux_std::IsOneOf9(row.value, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]);
        break;
      default:
        FAIL() << "no IsOneOf for " << c.size();
    }
    EXPECT_EQ(actual, row.expected);
  }
}

}  // namespace
