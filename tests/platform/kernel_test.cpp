#include "platform/kernel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/module.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using namespace platform;

using testsupport::AdvanceUntilReady;
using testsupport::Wide;

// ---- Handles ----

TEST(KernelHandles, ClosedHandleIsInvalidEvenWhenItsSlotIsReused) {
  HANDLE first = CreateEventW(nullptr, true, true, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = CreateEventW(nullptr, true, true, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);

  SetLastError(0);
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(WaitForSingleObject(first, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  EXPECT_FALSE(SetEvent(first));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);

  EXPECT_EQ(WaitForSingleObject(second, 0), kWaitObject0);
  EXPECT_TRUE(CloseHandle(second));
}

TEST(KernelHandles, NullAndInvalidHandlesFailWithCode6) {
  for (HANDLE h : {static_cast<HANDLE>(nullptr), kInvalidHandle}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    EXPECT_EQ(WaitForSingleObject(h, 0), kWaitFailed);
  }
}

TEST(KernelHandles, FileHandleCannotBeWaitedOn) {
  testsupport::TempDir dir;
  HANDLE f = CreateFileW(Wide(dir.file("a")).c_str(), kGenericWrite, 0, nullptr, kCreateNew, 0, nullptr);
  ASSERT_NE(f, kInvalidHandle);
  EXPECT_EQ(WaitForSingleObject(f, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
  CloseHandle(f);
}

// ---- Events ----

TEST(KernelEvents, AutoResetWaitConsumesAndManualResetStays) {
  HANDLE automatic = CreateEventW(nullptr, false, true, nullptr);
  HANDLE manual = CreateEventW(nullptr, true, true, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), kWaitTimeout);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitObject0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitObject0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), kWaitTimeout);
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_EQ(WaitForSingleObject(automatic, 0), kWaitObject0);
  SetLastError(5);
  EXPECT_FALSE(EventModify(manual, kEventPulse));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  CloseHandle(automatic);
  CloseHandle(manual);
}

TEST(KernelEvents, InfiniteWaitEndsWhenAnotherThreadSets) {
  HANDLE event = CreateEventW(nullptr, false, false, nullptr);
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(event, kInfinite); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  SetEvent(event);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), kWaitObject0);
  CloseHandle(event);
}

TEST(KernelWaits, TimeOutRunsOnTheLayerClock) {
  ManualClock clock;
  ScopedClock scoped(clock);
  HANDLE event = CreateEventW(nullptr, false, false, nullptr);
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(event, 500); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  const std::int64_t took = AdvanceUntilReady(clock, waiter);
  EXPECT_GE(took, 500);
  EXPECT_LT(took, 700);
  EXPECT_EQ(waiter.get(), kWaitTimeout);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  CloseHandle(event);
}

TEST(KernelWaits, WaitForAnyGivesIndexOfFirstSignalledObject) {
  HANDLE events[3] = {CreateEventW(nullptr, true, false, nullptr),
                      CreateEventW(nullptr, true, false, nullptr),
                      CreateEventW(nullptr, true, false, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, 0), kWaitTimeout);
  SetEvent(events[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, 0), kWaitObject0 + 2);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, false, 0), kWaitObject0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, events, true, 0), kWaitTimeout);
  SetEvent(events[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, true, 0), kWaitObject0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(KernelWaits, BadCountsAndDuplicatesInWaitAllAreRefused) {
  HANDLE e = CreateEventW(nullptr, true, true, nullptr);
  HANDLE twice[2] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(0, twice, false, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(WaitForMultipleObjects(65, twice, false, 0), kWaitFailed);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, true, 0), kWaitFailed);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, false, 0), kWaitObject0);
  CloseHandle(e);
}

// ---- Mutexes ----

TEST(KernelMutexes, OwnerReentersAndOthersWaitUntilFullyReleased) {
  HANDLE m = CreateMutexW(nullptr, true, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), kWaitObject0);  // recursive
  auto other = [&] {
    return std::async(std::launch::async,
                      [&] {
                        const std::uint32_t r = WaitForSingleObject(m, 0);
                        if (r == kWaitObject0) ReleaseMutex(m);
                        return r;
                      })
        .get();
  };
  EXPECT_EQ(other(), kWaitTimeout);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(other(), kWaitTimeout);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(other(), kWaitObject0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), kErrorNotOwner);
  CloseHandle(m);
}

TEST(KernelMutexes, MutexHeldByEndedThreadIsAcquiredAbandonedOnce) {
  HANDLE m = CreateMutexW(nullptr, false, nullptr);
  std::thread([&] { ASSERT_EQ(WaitForSingleObject(m, 0), kWaitObject0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 1000), kWaitAbandoned0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), kWaitObject0);
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

// ---- Critical sections ----

TEST(KernelCriticalSections, TryEnterFailsWhileAnotherThreadHoldsIt) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // recursive for the owner
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return TryEnterCriticalSection(&cs); }).get());
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool entered = TryEnterCriticalSection(&cs);
                if (entered) LeaveCriticalSection(&cs);
                return entered;
              }).get());
  DeleteCriticalSection(&cs);
}

// ---- Threads ----

std::uint32_t WaitThenReturn(void* parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), kInfinite);
  return 42;
}

TEST(KernelThreads, HandleIsSignalledWhenProcedureReturns) {
  HANDLE go = CreateEventW(nullptr, true, false, nullptr);
  std::uint32_t id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitThenReturn, go, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  std::uint32_t code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(WaitForSingleObject(t, 0), kWaitTimeout);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, 5000), kWaitObject0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(t));
  CloseHandle(go);
}

TEST(KernelThreads, ClosingTheHandleOfARunningThreadLeavesItRunningAndTracesWhy) {
  HANDLE go = CreateEventW(nullptr, true, false, nullptr);
  HANDLE done = CreateEventW(nullptr, true, false, nullptr);
  struct Pair {
    HANDLE go, done;
  } pair{go, done};
  testsupport::TraceCapture trace;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void* p) -> std::uint32_t {
        auto* handles = static_cast<Pair*>(p);
        WaitForSingleObject(handles->go, kInfinite);
        SetEvent(handles->done);
        return 0;
      },
      &pair, 0, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  EXPECT_TRUE(trace.contains("still runs"));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, 5000), kWaitObject0);
  CloseHandle(go);
  CloseHandle(done);
}

TEST(KernelThreads, SuspendedCreationIsNotSupported) {
  EXPECT_EQ(CreateThread(nullptr, 0, WaitThenReturn, nullptr, kCreateSuspended, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), kErrorNotSupported);
}

// ---- Files ----

struct OpenRow {
  const char* what;
  bool exists;
  std::uint32_t creation;
  bool opens;
  std::uint32_t error;    // last error after the call
  std::size_t sizeAfter;  // when it opened
};

TEST(KernelFiles, CreationModesOpenCreateOrTruncateAsTheirRulesSay) {
  const OpenRow rows[] = {
      {"create new, exists", true, kCreateNew, false, kErrorFileExists, 0},
      {"create new, missing", false, kCreateNew, true, 0, 0},
      {"create always, exists", true, kCreateAlways, true, kErrorAlreadyExists, 0},
      {"create always, missing", false, kCreateAlways, true, 0, 0},
      {"open existing, exists", true, kOpenExisting, true, 0, 5},
      {"open existing, missing", false, kOpenExisting, false, kErrorFileNotFound, 0},
      {"open always, exists", true, kOpenAlways, true, kErrorAlreadyExists, 5},
      {"open always, missing", false, kOpenAlways, true, 0, 0},
      {"truncate existing, exists", true, kTruncateExisting, true, 0, 0},
      {"truncate existing, missing", false, kTruncateExisting, false, kErrorFileNotFound, 0},
      {"mode 0", true, 0, false, kErrorInvalidParameter, 0},
      {"mode 6", true, 6, false, kErrorInvalidParameter, 0},
  };
  for (const OpenRow& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TempDir dir;
    const std::string path = dir.file("f.bin");
    if (row.exists) testsupport::WriteText(path, "hello");
    SetLastError(12345);
    HANDLE f =
        CreateFileW(Wide(path).c_str(), kGenericRead | kGenericWrite, 0, nullptr, row.creation, 0, nullptr);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(f != kInvalidHandle, row.opens);
    if (f == kInvalidHandle) continue;
    EXPECT_EQ(GetFileSize(f, nullptr), row.sizeAfter);
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
  }
}

TEST(KernelFiles, PathErrorsMapToTheirCodes) {
  testsupport::TempDir dir;
  const struct {
    std::string path;
    std::uint32_t error;
  } rows[] = {
      {dir.file("missing"), kErrorFileNotFound},  {dir.file("no-folder/missing"), kErrorPathNotFound},
      {"C:\\Windows\\x.dll", kErrorPathNotFound}, {"", kErrorPathNotFound},
      {dir.path(), kErrorAccessDenied},  // a folder is no file
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(CreateFileW(Wide(row.path).c_str(), kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr),
              kInvalidHandle);
    EXPECT_EQ(GetLastError(), row.error);
  }
  EXPECT_EQ(CreateFileW(nullptr, kGenericRead, 0, nullptr, kOpenExisting, 0, nullptr), kInvalidHandle);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(KernelFiles, BackslashesAreFolderSeparators) {
  testsupport::TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("DATA").c_str(), 0700), 0);
  testsupport::WriteText(dir.file("DATA/x.txt"), "abc");
  std::string name = dir.path() + "\\DATA\\x.txt";
  HANDLE f =
      CreateFileW(Wide(name).c_str(), kGenericRead, kFileShareRead, nullptr, kOpenExisting, 0, nullptr);
  ASSERT_NE(f, kInvalidHandle);
  char buf[8] = {};
  std::uint32_t n = 0;
  EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));  // end of file: success with 0
  EXPECT_EQ(n, 0u);
  CloseHandle(f);
}

TEST(KernelFiles, WriteSeekReadSizeAndSetEndOfFile) {
  testsupport::TempDir dir;
  HANDLE f = CreateFileW(Wide(dir.file("f")).c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateNew, 0,
                         nullptr);
  ASSERT_NE(f, kInvalidHandle);
  std::uint32_t n = 0;
  ASSERT_TRUE(WriteFile(f, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, kFileCurrent), 10u);
  EXPECT_EQ(SetFilePointer(f, -4, nullptr, kFileEnd), 6u);
  char buf[4];
  ASSERT_TRUE(ReadFile(f, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "6789");
  EXPECT_EQ(SetFilePointer(f, 3, nullptr, kFileBegin), 3u);
  EXPECT_TRUE(SetEndOfFile(f));
  std::uint32_t high = 7;
  EXPECT_EQ(GetFileSize(f, &high), 3u);
  EXPECT_EQ(high, 0u);
  EXPECT_TRUE(FlushFileBuffers(f));

  SetLastError(0);
  EXPECT_EQ(SetFilePointer(f, -4, nullptr, kFileBegin), kInvalidSetFilePointer);
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, 3), kInvalidSetFilePointer);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  std::int32_t hi = 1;  // 4 GiB + 5
  EXPECT_EQ(SetFilePointer(f, 5, &hi, kFileBegin), 5u);
  EXPECT_EQ(hi, 1);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  CloseHandle(f);
}

TEST(KernelFiles, SizeOfFourGibMinusOneHasAllOnesLowPartAndClearsLastError) {
  testsupport::TempDir dir;
  const std::string path = dir.file("sparse");
  HANDLE f =
      CreateFileW(Wide(path).c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateNew, 0, nullptr);
  ASSERT_NE(f, kInvalidHandle);
  ASSERT_EQ(::truncate(path.c_str(), 0xFFFFFFFFll), 0);
  SetLastError(kErrorAccessDenied);
  std::uint32_t high = 9;
  EXPECT_EQ(GetFileSize(f, &high), 0xFFFFFFFFu);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  SetLastError(kErrorAccessDenied);
  EXPECT_EQ(SetFilePointer(f, 0, nullptr, kFileEnd), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), kErrorSuccess);
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(f, 1, nullptr, kFileEnd), kInvalidSetFilePointer);  // needs a high part
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  CloseHandle(f);
}

TEST(KernelFiles, OverlappedFileReadCompletesAtOnceAtItsOffset) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.file("f"), "abcdefgh");
  HANDLE f = CreateFileW(Wide(dir.file("f")).c_str(), kGenericRead, 0, nullptr, kOpenExisting,
                         kFileFlagOverlapped, nullptr);
  ASSERT_NE(f, kInvalidHandle);
  HANDLE event = CreateEventW(nullptr, true, false, nullptr);
  OVERLAPPED ov;
  ov.Offset = 5;
  ov.hEvent = event;
  char buf[8] = {};
  std::uint32_t n = 0;
  EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(std::string(buf, n), "fgh");
  EXPECT_EQ(WaitForSingleObject(event, 0), kWaitObject0);
  EXPECT_TRUE(GetOverlappedResult(f, &ov, &n, false));
  EXPECT_EQ(n, 3u);

  ov.Offset = 8;
  EXPECT_FALSE(ReadFile(f, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(GetLastError(), kErrorHandleEof);
  CloseHandle(event);
  CloseHandle(f);
}

// ---- Modules ----

TEST(KernelModules, ModuleFileNameIsTheLibraryPathAndIsCutToTheBuffer) {
  std::string expected;
  ASSERT_TRUE(ModuleFileName(LibraryModule(), expected));
  wchar_t buf[4096];
  const std::uint32_t n = GetModuleFileNameW(LibraryModule(), buf, 4096);
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(WideToUtf8(std::wstring(buf, n)), expected);
  EXPECT_EQ(GetLastError(), kErrorSuccess);

  wchar_t small[5];
  EXPECT_EQ(GetModuleFileNameW(LibraryModule(), small, 5), 5u);
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(std::wstring(small), Utf8ToWide(expected.substr(0, 4)));

  int notAModule = 0;
  EXPECT_EQ(GetModuleFileNameW(&notAModule, buf, 4096), 0u);
  EXPECT_NE(GetLastError(), kErrorSuccess);
}

}  // namespace
