/*
 * Gives each kernel object an owner that releases it on destruction. The base class holds a handle
 * and the value that means "none", and closing, waiting and validity all rest on comparing the
 * two. Events and mutexes create their handle on construction, whereas the critical section keeps
 * its own record and leaves the base handle empty. The scoped locks only release: the caller must
 * have acquired the lock before building one.
 */
#include "runtime/kernel_objects.h"

#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace aux_std {
namespace {

const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"Object.cpp");
  return source;
}

}  // namespace

// ---- CHandle ----

CHandle::CHandle(platform::HANDLE noneValue) : m_none(noneValue), m_handle(noneValue) {}

// A throw out of a destructor would end the program, so the quiet form is used in place of Close.
CHandle::~CHandle() { CloseQuietly(); }

bool CHandle::IsValid() const { return m_handle != m_none; }

void CHandle::Close() {
  if (m_handle == m_none) return;
  platform::HANDLE handle = m_handle;
  // Cleared before the call, so that if the close fails and throws, the destructor does not close
  // the same handle again.
  m_handle = m_none;
  if (!platform::CloseHandle(handle)) AUX_THROW_WIN(Source(), L"CloseHandle", platform::GetLastError());
}

void CHandle::CloseQuietly() {
  if (m_handle == m_none) return;
  platform::CloseHandle(m_handle);
  m_handle = m_none;
}

// The handle passed in must not be the one already held, which would be closed here and then kept.
void CHandle::Attach(platform::HANDLE handle) {
  CloseQuietly();
  m_handle = handle;
}

bool CHandle::Wait(std::uint32_t milliseconds) const {
  const std::uint32_t result = platform::WaitForSingleObject(m_handle, milliseconds);
  // An abandoned mutex belonged to a thread that ended without releasing it. The caller owns it
  // now and must release it as after a normal wait.
  if (result == platform::kWaitObject0 || result == platform::kWaitAbandoned0) return true;
  if (result == platform::kWaitTimeout) return false;
  AUX_THROW_WIN(Source(), L"WaitForSingleObject", platform::GetLastError());
}

// ---- CEvent ----

CEvent::CEvent(void* security, bool manualReset, bool initiallySet, const wchar_t* name) : CHandle(nullptr) {
  m_handle = platform::CreateEventW(security, manualReset, initiallySet, name);
  // When this throws, the handle is still null, so the base destructor has nothing to close.
  if (m_handle == nullptr) AUX_THROW_WIN(Source(), L"CreateEventW", platform::GetLastError());
}

void CEvent::Set() {
  if (!platform::EventModify(m_handle, platform::kEventSet))
    AUX_THROW_WIN(Source(), L"SetEvent", platform::GetLastError());
}

void CEvent::Reset() {
  if (!platform::EventModify(m_handle, platform::kEventReset))
    AUX_THROW_WIN(Source(), L"ResetEvent", platform::GetLastError());
}

// ---- CMutex ----

CMutex::CMutex(void* security, bool initiallyOwned, const wchar_t* name) : CHandle(nullptr) {
  m_handle = platform::CreateMutexW(security, initiallyOwned, name);
  if (m_handle == nullptr) AUX_THROW_WIN(Source(), L"CreateMutexW", platform::GetLastError());
}

// Only the owning thread can release, once for each successful wait; otherwise this throws.
void CMutex::Release() {
  if (!platform::ReleaseMutex(m_handle)) AUX_THROW_WIN(Source(), L"ReleaseMutex", platform::GetLastError());
}

// ---- CCriticalSection ----

CCriticalSection::CCriticalSection() : CHandle(nullptr) { platform::InitializeCriticalSection(&m_section); }

// The base destructor runs afterwards and finds a null handle, so it closes nothing.
CCriticalSection::~CCriticalSection() { platform::DeleteCriticalSection(&m_section); }

// The owning thread may enter again without blocking. Each call that returns true needs its own
// Unlock.
bool CCriticalSection::Lock(bool wait) {
  if (!wait) return platform::TryEnterCriticalSection(&m_section);
  platform::EnterCriticalSection(&m_section);
  return true;
}

void CCriticalSection::Unlock() { platform::LeaveCriticalSection(&m_section); }

// ---- COverlapped ----

COverlapped::COverlapped() : platform::OVERLAPPED{}, m_event(nullptr, false, false, nullptr) {
  // The base record starts zeroed, so the offset is 0. The handle is only lent to it: the event
  // member closes it, so this object must outlive the operation that uses it.
  hEvent = m_event.GetHandle();
}

// Only the event is reset; the offset and status fields keep their values.
void COverlapped::Reset() { m_event.Reset(); }

// ---- Scoped locks ----

CMutexLock::~CMutexLock() {
  try {
    m_mutex.Release();
  } catch (const CStdException&) {
    // A destructor must not throw; the mutex was not ours to release.
  }
}

CCriticalSectionLock::~CCriticalSectionLock() { m_section.Unlock(); }

}  // namespace aux_std
