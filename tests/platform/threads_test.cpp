#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/registry.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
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

// What a thread left running past its stop limit may still use: the clock, the
// trace, the UI hooks, the registry store and the data folder.
std::atomic<bool> g_usingTheLayer{false};

unsigned long UseTheLayerForever(void*) {
  for (;;) {
    std::wstring text;
    vrnutils::RegReadString(platform::RegRoot::LocalMachine, L"Left\\Running", L"Name", text);
    platform::RaiseBluetoothAuthDialog();
    vrnutils::TraceA("left running at %u in %s", platform::GetTickCount(), platform::DataFolder().c_str());
    g_usingTheLayer = true;
  }
}

// Leaves a thread running and ends the process, so that the static
// destructors run while the thread uses the layer. Exits with 0 unless a
// sanitizer or a crash (a call through a destroyed clock) ends it first.
[[noreturn]] void ExitWhileADetachedThreadUsesTheLayer() {
  platform::SetTraceCallback([](std::string_view) {});
  platform::UiHooks hooks;
  hooks.raiseBluetoothAuthDialog = [held = std::string(64, 'h')] { (void)held.size(); };
  platform::SetUiHooks(hooks);
  platform::Registry::Instance().SetValue(platform::RegRoot::LocalMachine, L"Left\\Running", L"Name",
                                          {platform::RegType::String, std::wstring(64, L'n'), 0});
  const ThreadHandle h = CreateNamedThread(__FILE__, __LINE__, "leftrunning", UseTheLayerForever, nullptr);
  if (h == 0) std::_Exit(2);
  while (!g_usingTheLayer) std::this_thread::yield();
  if (StopThread(h, 0, L"left running on purpose")) std::_Exit(3);
  std::exit(0);
}

TEST(Threads, ThreadLeftRunningCanUseTheLayerWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts with no other thread
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EXIT(ExitWhileADetachedThreadUsesTheLayer(), ::testing::ExitedWithCode(0), "");
  }
}

TEST(Threads, NoProcedureMakesNoThread) {
  EXPECT_EQ(CreateNamedThread(__FILE__, __LINE__, "none", nullptr, nullptr), 0u);
}

}  // namespace
