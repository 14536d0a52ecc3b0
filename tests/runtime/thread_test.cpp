/*
 * Runs RunJob through CThread and checks handle, id and exit code around the run. The job blocks
 * on an event that the test sets, so the test decides when the thread may end. The Job is shared
 * by pointer and must outlive the thread. The last test makes creation fail and checks the
 * exception and the empty state left behind.
 */
#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/kernel.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/kernel_objects.h"

namespace {

using aux_std::CThread;

struct Job {
  aux_std::CEvent go{nullptr, true, false, nullptr};
  std::atomic<std::uint32_t> ranOn{0};
};

std::uint32_t RunJob(void* parameter) {
  auto* job = static_cast<Job*>(parameter);
  job->ranOn = platform::GetCurrentThreadId();
  job->go.Wait();
  return 7;
}

TEST(CThread, RunsTheProcedureAndItsHandleSignalsTheEnd) {
  Job job;
  CThread thread;
  EXPECT_FALSE(thread.IsValid());
  EXPECT_EQ(thread.GetId(), 0u);
  const platform::HANDLE h = thread.Create(RunJob, &job);
  EXPECT_EQ(h, thread.GetHandle());
  EXPECT_NE(thread.GetId(), 0u);
  // A zero timeout only polls, and it fails because RunJob is still blocked on the event.
  EXPECT_FALSE(thread.Wait(0));
  job.go.Set();
  EXPECT_TRUE(thread.Wait(5000));
  EXPECT_EQ(job.ranOn.load(), thread.GetId());
  std::uint32_t code = 0;
  EXPECT_TRUE(platform::GetExitCodeThread(thread.GetHandle(), &code));
  EXPECT_EQ(code, 7u);
  thread.Close();
  EXPECT_EQ(thread.GetId(), 0u);
  EXPECT_FALSE(thread.IsValid());
}

TEST(CThread, CreateClosesTheThreadItHeld) {
  Job first, second;
  first.go.Set();
  second.go.Set();
  CThread thread;
  const platform::HANDLE h1 = thread.Create(nullptr, 0, RunJob, &first, 0);
  ASSERT_TRUE(thread.Wait(5000));
  const std::uint32_t id1 = thread.GetId();
  const platform::HANDLE h2 = thread.Create(RunJob, &second);
  EXPECT_NE(h1, h2);
  EXPECT_NE(thread.GetId(), id1);
  // The second Create has already closed h1, so closing it here must fail.
  EXPECT_FALSE(platform::CloseHandle(h1));
  EXPECT_TRUE(thread.Wait(5000));
}

TEST(CThread, FailedCreateThrowsCreateThreadAndOwnsNothing) {
  CThread thread;
  try {
    // The null job is not dereferenced, since creation is refused before RunJob can run.
    thread.Create(nullptr, 0, RunJob, nullptr, platform::kCreateSuspended);
    ADD_FAILURE() << "no exception";
  } catch (const aux_std::CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"CreateThread");
    EXPECT_EQ(e.GetError(), platform::kErrorNotSupported);
    EXPECT_EQ(e.GetFile(), L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\Thread.cpp\"");
  }
  EXPECT_FALSE(thread.IsValid());
  EXPECT_EQ(thread.GetId(), 0u);
}

}  // namespace
