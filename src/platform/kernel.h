#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/export.h"
#include "platform/module.h"
#include "platform/serial_device.h"
#include "platform/win_error.h"

// The kernel objects of the original system, as far as the support runtime
// uses them: a table of handles (events, mutexes, threads, files, serial
// devices), waits on one or several of them, files over POSIX and the serial
// device calls. Every call sets the calling thread's last error; a handle
// that was closed or never existed gives 6 (ERROR_INVALID_HANDLE). Waits run
// on the layer's clock, so tests drive their time-outs with a ManualClock.
namespace platform {

// A small table index with a generation count: a closed handle stays invalid
// even after its slot is reused. 0 is no object; kInvalidHandle (all bits
// set) is the failed result of CreateFileW.
using HANDLE = void*;
inline HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// ---- Waits ----
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitAbandoned0 = 0x80;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMaximumWaitObjects = 64;

SONDREL_API bool CloseHandle(HANDLE handle);

// Events, mutexes and thread handles can be waited on; a file handle cannot
// (kWaitFailed with 6). Waiting on a mutex acquires it; a mutex whose owner
// thread ended while holding it is acquired with kWaitAbandoned0 + index.
SONDREL_API std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds);
// waitAll false: the index of the first signalled object (kWaitObject0 + i).
// waitAll true: all at once, kWaitObject0 (kWaitAbandoned0 when one was abandoned).
SONDREL_API std::uint32_t WaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool waitAll,
                                                 std::uint32_t milliseconds);

// ---- Events ----
inline constexpr std::uint32_t kEventPulse = 1;
inline constexpr std::uint32_t kEventReset = 2;
inline constexpr std::uint32_t kEventSet = 3;

// security is ignored. A name is accepted but not shared between calls.
SONDREL_API HANDLE CreateEventW(void* security, bool manualReset, bool initialState, const wchar_t* name);
// kEventSet or kEventReset; any other action (kEventPulse too) is 87.
SONDREL_API bool EventModify(HANDLE event, std::uint32_t action);
inline bool SetEvent(HANDLE event) { return EventModify(event, kEventSet); }
inline bool ResetEvent(HANDLE event) { return EventModify(event, kEventReset); }

// ---- Mutexes (recursive, owned by a thread) ----
SONDREL_API HANDLE CreateMutexW(void* security, bool initialOwner, const wchar_t* name);
SONDREL_API bool ReleaseMutex(HANDLE mutex);

// ---- Critical sections (recursive, not waitable, never fail) ----
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
SONDREL_API void InitializeCriticalSection(CRITICAL_SECTION* section);
SONDREL_API void DeleteCriticalSection(CRITICAL_SECTION* section);
SONDREL_API void EnterCriticalSection(CRITICAL_SECTION* section);
SONDREL_API bool TryEnterCriticalSection(CRITICAL_SECTION* section);
SONDREL_API void LeaveCriticalSection(CRITICAL_SECTION* section);

// ---- Threads ----
using ThreadStartRoutine = std::uint32_t (*)(void* parameter);
inline constexpr std::uint32_t kStillActive = 259;
inline constexpr std::uint32_t kCreateSuspended = 0x4;

// The handle is signalled when the procedure has returned. Stack size is left
// to the system; kCreateSuspended is not supported (ERROR_NOT_SUPPORTED).
// Closing the handle of a running thread leaves the thread running.
SONDREL_API HANDLE CreateThread(void* security, std::size_t stackSize, ThreadStartRoutine procedure,
                                void* parameter, std::uint32_t flags, std::uint32_t* threadId);
SONDREL_API bool GetExitCodeThread(HANDLE thread, std::uint32_t* exitCode);
// A number of the calling thread, never 0, unique for the life of the process.
SONDREL_API std::uint32_t GetCurrentThreadId();

// ---- Files ----
inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kCreateNew = 1;
inline constexpr std::uint32_t kCreateAlways = 2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kOpenAlways = 4;
inline constexpr std::uint32_t kTruncateExisting = 5;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileFlagOverlapped = 0x40000000u;
inline constexpr std::uint32_t kFileBegin = 0;
inline constexpr std::uint32_t kFileCurrent = 1;
inline constexpr std::uint32_t kFileEnd = 2;
inline constexpr std::uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;
inline constexpr std::uint32_t kInvalidFileSize = 0xFFFFFFFFu;

// The system's overlapped-operation record. Internal holds the operation's
// Win32 result (kStatusPending while it runs), InternalHigh the byte count.
inline constexpr std::uintptr_t kStatusPending = 0x103;
struct OVERLAPPED {
  std::uintptr_t Internal = 0;
  std::uintptr_t InternalHigh = 0;
  std::uint32_t Offset = 0;
  std::uint32_t OffsetHigh = 0;
  HANDLE hEvent = nullptr;
};

// Opens a file or a serial device. Backslashes in the name are folder
// separators; a drive letter is refused (3). "COMn:" and a tty under /dev
// open a serial device (see serial_device.h), exclusively and in raw mode.
// Creation: kCreateNew 1, kCreateAlways 2, kOpenExisting 3, kOpenAlways 4,
// kTruncateExisting 5; modes 2 and 4 leave 183 as last error when the file
// existed. Sharing, security, flags other than overlapped and the template
// are ignored. A missing file is 2, a missing folder on the way 3.
SONDREL_API HANDLE CreateFileW(const wchar_t* name, std::uint32_t access, std::uint32_t share, void* security,
                               std::uint32_t creation, std::uint32_t flags, HANDLE templateFile);

// With an overlapped record a file is read at the record's offset and the
// call completes at once (the record's event is set). A serial device read
// with a record that cannot complete at once returns false with 997; it
// completes later by the device's time-outs, setting the record's event.
// The count is written in every outcome (0 when pending or failed).
SONDREL_API bool ReadFile(HANDLE file, void* buffer, std::uint32_t size, std::uint32_t* count,
                          OVERLAPPED* overlapped);
SONDREL_API bool WriteFile(HANDLE file, const void* buffer, std::uint32_t size, std::uint32_t* count,
                           OVERLAPPED* overlapped);
// The outcome of an overlapped operation: false with 996 while it runs and
// wait is false; with wait true it blocks until it ends. A failed operation
// gives false with its error.
SONDREL_API bool GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, std::uint32_t* count, bool wait);
// Ends the handle's pending overlapped operations with 995.
SONDREL_API bool CancelIo(HANDLE file);

SONDREL_API bool FlushFileBuffers(HANDLE file);
// The new position's low part, the high part through distanceHigh. Without
// distanceHigh the distance is 32-bit signed and the position must fit in
// 32 bits. kInvalidSetFilePointer is a failure only when the last error is
// not 0: success clears it.
SONDREL_API std::uint32_t SetFilePointer(HANDLE file, std::int32_t distanceLow, std::int32_t* distanceHigh,
                                         std::uint32_t method);
// Low part of the size; success clears the last error (see SetFilePointer).
SONDREL_API std::uint32_t GetFileSize(HANDLE file, std::uint32_t* sizeHigh);
// Cuts or extends the file at the current position.
SONDREL_API bool SetEndOfFile(HANDLE file);

// ---- Modules ----
// The module's path, cut to size - 1 characters and 0-terminated. The length
// copied; size when cut (last error 122); 0 on failure.
SONDREL_API std::uint32_t GetModuleFileNameW(ModuleHandle module, wchar_t* buffer, std::uint32_t size);

// ---- Serial devices (handles from CreateFileW) ----
SONDREL_API bool SetupComm(HANDLE file, std::uint32_t inQueue, std::uint32_t outQueue);
SONDREL_API bool PurgeComm(HANDLE file, std::uint32_t flags);
SONDREL_API bool EscapeCommFunction(HANDLE file, std::uint32_t function);
SONDREL_API bool ClearCommError(HANDLE file, std::uint32_t* errors, COMSTAT* status);
SONDREL_API bool GetCommModemStatus(HANDLE file, std::uint32_t* status);
SONDREL_API bool GetCommProperties(HANDLE file, COMMPROP* properties);
SONDREL_API bool GetCommState(HANDLE file, DCB* dcb);
SONDREL_API bool SetCommState(HANDLE file, const DCB* dcb);
SONDREL_API bool GetCommMask(HANDLE file, std::uint32_t* mask);
// Also ends a pending WaitCommEvent, which then reports the mask 0.
SONDREL_API bool SetCommMask(HANDLE file, std::uint32_t mask);
SONDREL_API bool GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts);
SONDREL_API bool SetCommTimeouts(HANDLE file, const COMMTIMEOUTS* timeouts);
// Waits for one of the masked events. With an overlapped record a wait that
// cannot complete at once returns false with 997; the mask is written when
// it completes. A device that went away is 1167.
SONDREL_API bool WaitCommEvent(HANDLE file, std::uint32_t* eventMask, OVERLAPPED* overlapped);

}  // namespace platform
