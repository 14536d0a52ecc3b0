#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/export.h"

// One flat byte array that a producer thread fills and a consumer thread
// uses in place: lock, read, clear, unlock. Contents that would overflow are
// replaced, never queued. Waits for the lock go through the layer's clock.
class SONDREL_API CSyncReceiveBuffer {
 public:
  // Waits without limit.
  static constexpr int kNoTimeout = -1;

  CSyncReceiveBuffer(unsigned capacity, bool frozen);
  virtual ~CSyncReceiveBuffer();
  CSyncReceiveBuffer(const CSyncReceiveBuffer&) = delete;
  CSyncReceiveBuffer& operator=(const CSyncReceiveBuffer&) = delete;

  // Appends the bytes; when they would not fit behind what is held, the old
  // contents go first. False for a length below 1, for more bytes than the
  // capacity (nothing changes) and when the lock is not had within the
  // time-out in microseconds (-1: no limit). True on a frozen buffer, which
  // keeps what it holds.
  bool Write(const void* data, int length, int timeoutMicroseconds);
  // Takes the lock and keeps it until UnlockData; the data (null only for a
  // capacity of 0) and through count the number of valid bytes.
  const unsigned char* LockData(int& count);
  // Releases one level of the lock taken by LockData; a thread that holds
  // none releases nothing.
  void UnlockData();
  void Clear();
  bool IsEmpty();
  // Clearing the flag also empties the buffer; setting it keeps the contents.
  void Freeze(bool frozen);
  bool IsFrozen() const;

  unsigned Capacity() const { return static_cast<unsigned>(data_.size()); }

 private:
  // A recursive lock whose timed wait runs on the layer's clock.
  class Lock {
   public:
    // timeoutNs < 0: no limit. False when it was not had in time.
    bool acquire(std::int64_t timeoutNs);
    void release();

   private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
  };

  class Held;

  void Append(const unsigned char* bytes, unsigned length);

  Lock lock_;
  std::vector<unsigned char> data_;
  unsigned count_ = 0;
  std::atomic<bool> frozen_;
};
