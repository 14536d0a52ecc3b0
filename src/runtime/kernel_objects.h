#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/kernel.h"

// Owners of kernel objects. A failing system call throws CWinException with
// the call's name and the last error; a time-out or a lock that is taken is
// a normal outcome and returns false.
namespace aux_std {

class SONDREL_API CHandle {
 public:
  // noneValue is the handle value that means "no object".
  explicit CHandle(platform::HANDLE noneValue = nullptr);
  // Closes quietly: a failure here is ignored.
  virtual ~CHandle();
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  virtual bool IsValid() const;
  // Nothing when no handle is owned; else closes, forgetting the handle
  // before the result is checked. Throws "CloseHandle".
  virtual void Close();

  // True when signalled (or abandoned), false on time-out. Throws
  // "WaitForSingleObject" on any other result, e.g. when nothing is owned.
  bool Wait(std::uint32_t milliseconds = platform::kInfinite) const;

  platform::HANDLE GetHandle() const { return m_handle; }
  platform::HANDLE GetNoneValue() const { return m_none; }

 protected:
  // Takes ownership of handle (closing what was held, quietly).
  void Attach(platform::HANDLE handle);
  void CloseQuietly();

  platform::HANDLE m_none;
  platform::HANDLE m_handle;
};

class SONDREL_API CEvent : public CHandle {
 public:
  // Throws "CreateEventW".
  explicit CEvent(void* security = nullptr, bool manualReset = false, bool initiallySet = false,
                  const wchar_t* name = nullptr);
  void Set();    // throws "SetEvent"
  void Reset();  // throws "ResetEvent"
};

class SONDREL_API CMutex : public CHandle {
 public:
  // Throws "CreateMutexW". Wait() acquires; the mutex is recursive.
  explicit CMutex(void* security = nullptr, bool initiallyOwned = false, const wchar_t* name = nullptr);
  void Release();  // throws "ReleaseMutex"
};

// A system critical section; owns no handle.
class SONDREL_API CCriticalSection : public CHandle {
 public:
  CCriticalSection();
  // Deletes the section without checking that it is free.
  ~CCriticalSection() override;

  // wait: enters, blocking, and returns true; else true only when entered at once.
  bool Lock(bool wait = true);
  void Unlock();

 private:
  platform::CRITICAL_SECTION m_section;
};

// The system's overlapped record followed by its own automatic-reset event,
// whose handle is in hEvent.
class SONDREL_API COverlapped : public platform::OVERLAPPED {
 public:
  COverlapped();
  COverlapped(const COverlapped&) = delete;
  COverlapped& operator=(const COverlapped&) = delete;

  void Reset();  // resets the event; throws "ResetEvent"
  CEvent& GetEvent() { return m_event; }

 private:
  CEvent m_event;
};

// Releases a mutex the holder has already acquired, on every way out of a scope.
class SONDREL_API CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex) : m_mutex(mutex) {}
  virtual ~CMutexLock();
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

 private:
  CMutex& m_mutex;
};

// Leaves a critical section the holder has already entered, on every way out of a scope.
class SONDREL_API CCriticalSectionLock {
 public:
  explicit CCriticalSectionLock(CCriticalSection& section) : m_section(section) {}
  virtual ~CCriticalSectionLock();
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

 private:
  CCriticalSection& m_section;
};

}  // namespace aux_std
