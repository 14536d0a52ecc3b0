#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "platform/win_error.h"

// Inside the kernel objects: what every kind of object answers for itself,
// the handle table, and the pieces the files, waits, threads and serial
// devices share. Not part of the layer's interface.
namespace platform::kernel {

struct OwnedMutexes;

// An object behind a handle. Calls hold it by a shared pointer, so it lives
// on after its handle is closed until the last call has left.
class Object {
 public:
  virtual ~Object() = default;
  // The handle has just been closed.
  virtual void handleClosed() {}
};

// Events, mutexes and threads. Both calls run with State().lock held.
class WaitableObject : public Object {
 public:
  // A wait of thread `me` would be satisfied now.
  virtual bool ready(std::uint32_t me) const = 0;
  // Takes what a satisfied wait takes; true when a mutex came abandoned.
  virtual bool acquire(std::uint32_t me, OwnedMutexes& owned);
};

// Files and serial devices: what ReadFile and its kin do with them. The
// calls set the last error; count is 0 already when given.
class IoObject : public Object {
 public:
  virtual bool read(void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) = 0;
  virtual bool write(const void* buffer, std::uint32_t size, std::uint32_t* count,
                     OVERLAPPED* overlapped) = 0;
  virtual bool flush() = 0;
  // Ends the pending overlapped operations with 995.
  virtual void cancel() {}
};

// The lock of every waitable state and overlapped record, and the
// condition a wait sleeps on until one of them changes.
struct State {
  std::mutex lock;
  std::condition_variable changed;
};
State& Shared();

// The handle of a new object; null when the table is full.
HANDLE Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Find(HANDLE handle);
// Takes the object out: its handle is invalid from now on.
std::shared_ptr<Object> Remove(HANDLE handle);

template <typename T>
std::shared_ptr<T> FindAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(Find(handle));
}

// The object behind the handle when it is a T; else last error 6.
template <typename T>
std::shared_ptr<T> Get(HANDLE handle) {
  std::shared_ptr<T> object = FindAs<T>(handle);
  if (!object) SetLastError(kErrorInvalidHandle);
  return object;
}

bool Fail(std::uint32_t code);
bool Succeed();
// Success for 0, else failure with the code.
bool ResultOf(std::uint32_t code);
HANDLE FailOpen(std::uint32_t code);

// ---- Overlapped records ----
// An operation starts: the record is pending and its event reset.
void BeginOverlapped(OVERLAPPED* overlapped);
// An operation ended: its result (and the events of a comm wait), then its event.
void CompleteOverlapped(OVERLAPPED* overlapped, std::uint32_t error, std::uint32_t count,
                        std::uint32_t* eventMask = nullptr, std::uint32_t events = 0);

// ---- Serial devices ----
// Opens a serial device name as CreateFileW does. False when the name is to
// be opened as a file; else handle is the result and the last error is set.
bool OpenSerialDevice(const std::wstring& name, HANDLE& handle);

}  // namespace platform::kernel
