/*
 * Checks the owners of kernel handles (events, mutexes, overlapped records), the critical section,
 * and the locks that release on leaving a scope. A call on a closed handle throws a CWinException
 * with the system call's name, while destruction keeps quiet. Mutexes and critical sections let
 * the thread that holds them in again, so questions of ownership are put from a second thread
 * through std::async.
 */
#include "runtime/kernel_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "platform/clock.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace {

using testsupport::Thrown;

using aux_std::CWinException;

const std::wstring kObjectSource = L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\Object.cpp\"";

TEST(CHandle, ClosingNothingOrTwiceDoesNothing) {
  aux_std::CHandle none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_NO_THROW(none.Close());
  aux_std::CEvent event;
  EXPECT_TRUE(event.IsValid());
  EXPECT_NO_THROW(event.Close());
  EXPECT_FALSE(event.IsValid());
  // Empty means null here, unlike CFile, whose empty value is kInvalidHandle.
  EXPECT_EQ(event.GetHandle(), nullptr);
  EXPECT_NO_THROW(event.Close());
}

TEST(CHandle, ExplicitCloseOfAHandleClosedElsewhereThrowsAndForgetsIt) {
  aux_std::CEvent event;
  // Closes the handle behind the wrapper's back, so its own Close fails.
  ASSERT_TRUE(platform::CloseHandle(event.GetHandle()));
  const CWinException e = Thrown([&] { event.Close(); });
  EXPECT_EQ(e.GetFunction(), L"CloseHandle");
  EXPECT_EQ(e.GetError(), platform::kErrorInvalidHandle);
  EXPECT_EQ(e.GetFile(), kObjectSource);
  // The handle is dropped although closing failed, so the destructor does not try the same value
  // again.
  EXPECT_FALSE(event.IsValid());
}

TEST(CHandle, DestructionIgnoresACloseFailure) {
  // On the heap so that the delete can stand inside the check. A destructor that throws would
  // normally end the program.
  auto* event = new aux_std::CEvent;
  platform::CloseHandle(event->GetHandle());
  EXPECT_NO_THROW(delete event);
}

TEST(CHandle, ZeroWaitIsTrueWhenSetFalseWhenResetAndThrowsWhenClosed) {
  aux_std::CEvent event(nullptr, true, true, nullptr);
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  event.Close();
  const CWinException e = Thrown([&] { event.Wait(0); });
  EXPECT_EQ(e.GetFunction(), L"WaitForSingleObject");
  EXPECT_EQ(e.GetError(), platform::kErrorInvalidHandle);
  EXPECT_EQ(e.GetFile(), kObjectSource);
}

TEST(CEvent, SetAndResetOfAClosedEventThrowTheirNames) {
  aux_std::CEvent event;
  platform::CloseHandle(event.GetHandle());
  EXPECT_EQ(Thrown([&] { event.Set(); }).GetFunction(), L"SetEvent");
  EXPECT_EQ(Thrown([&] { event.Reset(); }).GetFunction(), L"ResetEvent");
}

TEST(CEvent, WaitWithTimeOutRunsOnTheLayerClock) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  aux_std::CEvent event;
  auto waiter = std::async(std::launch::async, [&] { return event.Wait(250); });
  // Nobody moves the manual clock yet, so the wait of 250 ms has to be still pending. Time passes
  // for it in AdvanceUntilReady.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  testsupport::AdvanceUntilReady(clock, waiter);
  EXPECT_FALSE(waiter.get());
}

TEST(CMutex, WaitAcquiresAndReleaseByAnotherThreadThrows) {
  aux_std::CMutex mutex;
  EXPECT_TRUE(mutex.Wait(0));
  // The other thread does not own the mutex, so its release is refused. The test's thread still
  // owns it afterwards, as the last check shows.
  const CWinException e =
      std::async(std::launch::async, [&] { return Thrown([&] { mutex.Release(); }); }).get();
  EXPECT_EQ(e.GetFunction(), L"ReleaseMutex");
  EXPECT_EQ(e.GetError(), platform::kErrorNotOwner);
  EXPECT_NO_THROW(mutex.Release());
}

TEST(CMutexLock, ReleasesTheMutexWhenAnExceptionLeavesTheScope) {
  aux_std::CMutex mutex(nullptr, true, nullptr);
  try {
    aux_std::CMutexLock lock(mutex);
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  // A mutex counts how often its owner took it, so the other thread gets it only if no hold is
  // left. It releases what it got, since a thread that ends as owner would leave the mutex
  // abandoned.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                const bool got = mutex.Wait(0);
                if (got) mutex.Release();
                return got;
              }).get());
}

TEST(CCriticalSection, LockWithoutWaitFailsWhileHeldElsewhereAndScopedLockLeaves) {
  aux_std::CCriticalSection section;
  EXPECT_FALSE(section.IsValid());  // owns no handle
  auto tryLock = [&] {
    return std::async(std::launch::async,
                      [&] {
                        const bool got = section.Lock(false);
                        if (got) section.Unlock();
                        return got;
                      })
        .get();
  };
  ASSERT_TRUE(section.Lock());
  {
    // Takes over the hold from the Lock above and does not enter again: a second entry would leave
    // one level held after the block, and the last tryLock would fail.
    aux_std::CCriticalSectionLock lock(section);
    EXPECT_FALSE(tryLock());
  }
  EXPECT_TRUE(tryLock());
}

TEST(COverlapped, StartsZeroedWithItsOwnUnsignalledAutoResetEvent) {
  aux_std::COverlapped ov;
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 0u);
  EXPECT_EQ(ov.Offset, 0u);
  EXPECT_EQ(ov.OffsetHigh, 0u);
  EXPECT_EQ(ov.hEvent, ov.GetEvent().GetHandle());
  EXPECT_FALSE(ov.GetEvent().Wait(0));
  ov.GetEvent().Set();
  EXPECT_TRUE(ov.GetEvent().Wait(0));
  EXPECT_FALSE(ov.GetEvent().Wait(0));  // automatic reset
  ov.GetEvent().Set();
  // Follows a Set, so the failed wait below shows that Reset clears the event too.
  ov.Reset();
  EXPECT_FALSE(ov.GetEvent().Wait(0));
  // The system's record must lie at the very start of the object, so a pointer to one can serve as
  // a pointer to the other.
  platform::OVERLAPPED* system = &ov;
  EXPECT_EQ(static_cast<void*>(system), static_cast<void*>(&ov));
}

}  // namespace
