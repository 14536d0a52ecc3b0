#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/clock.h"
#include "support/trace_capture.h"

namespace {

using namespace vrnutils;

struct Work {
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  char name[32] = {};
};

unsigned long RunUntilStopped(void* p) {
  auto* work = static_cast<Work*>(p);
  pthread_getname_np(pthread_self(), work->name, sizeof work->name);
  work->started = true;
  while (!work->stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 7;
}

TEST(Threads, NamedThreadRunsAndStopsWithinItsLimit) {
  // The shared Work outlives the thread in every case, as a detached thread may need it.
  static Work work;
  work.stop = false;
  const ThreadHandle h =
      CreateNamedThread(__FILE__, __LINE__, "ReceiverThreadLongName", RunUntilStopped, &work);
  ASSERT_NE(h, 0u);
  RegisterThread(h);
  while (!work.started) std::this_thread::yield();
  EXPECT_STREQ(work.name, "ReceiverThreadL");  // cut to 15 characters
  EXPECT_TRUE(IsThreadRunning(h));
  unsigned long code = 0;
  EXPECT_FALSE(GetThreadExitCode(h, code));
  work.stop = true;
  testsupport::TraceCapture capture;
  EXPECT_TRUE(StopThread(h, 10000, L"receiver thread ended by force"));
  EXPECT_FALSE(capture.contains("ended by force"));
  EXPECT_FALSE(IsThreadRunning(h));  // the handle is closed
}

TEST(Threads, ThreadThatOutlivesItsLimitIsTracedAndLeftRunning) {
  static Work work;
  work.stop = false;
  platform::ManualClock clock(0, false);
  platform::ScopedClock use(clock);
  const ThreadHandle h = CreateNamedThread(__FILE__, __LINE__, "stubborn", RunUntilStopped, &work);
  ASSERT_NE(h, 0u);
  testsupport::TraceCapture capture;
  std::atomic<bool> returned{false};
  bool joined = true;
  std::thread stopper([&] {
    joined = StopThread(h, 5000, L"stubborn thread ended by force");
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clock.advanceMs(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());  // the limit runs on the layer's clock
  clock.advanceMs(1);
  stopper.join();
  EXPECT_FALSE(joined);
  EXPECT_TRUE(capture.contains("stubborn thread ended by force"));
  EXPECT_TRUE(capture.contains("left running, detached"));
  // The detached thread still runs on what it was given, and ends when told.
  work.stop = true;
}

TEST(Threads, ExitCodeIsKeptUntilTheHandleIsClosed) {
  const ThreadHandle h = CreateNamedThread(
      __FILE__, __LINE__, "quick", [](void*) -> unsigned long { return 42; }, nullptr);
  ASSERT_NE(h, 0u);
  unsigned long code = 0;
  while (!GetThreadExitCode(h, code)) std::this_thread::yield();
  EXPECT_EQ(code, 42u);
  CloseThreadHandle(h);
  EXPECT_FALSE(GetThreadExitCode(h, code));
  EXPECT_TRUE(StopThread(h, 10, L"unknown handle"));  // nothing left to stop
}

TEST(Threads, NoProcedureMakesNoThread) {
  EXPECT_EQ(CreateNamedThread(__FILE__, __LINE__, "none", nullptr, nullptr), 0u);
}

}  // namespace
