#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/export.h"
#include "platform/threads.h"
#include "runtime/event_sink.h"

namespace aux_std {

// Hands one event to the sink on the caller's thread; an empty sink does
// nothing. The sink is held by value, so it lives through the call.
SONDREL_API void PostToEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink, std::uint32_t message,
                                 std::uint32_t wParam, std::uint32_t lParam);

// A latched signal: a set() with nobody waiting is kept for the next wait.
// A set() wakes every current waiter, and each of them returns as signalled;
// a wake-up without a set() since the wait began does not count.
class SONDREL_API MutexCondition {
 public:
  MutexCondition() = default;
  MutexCondition(const MutexCondition&) = delete;
  MutexCondition& operator=(const MutexCondition&) = delete;

  void set();
  // Waits without limit for a set(), then clears the latch.
  void wait();
  // 0 when signalled (a pending signal is taken at once), 1 when the time ran
  // out. The latch is clear afterwards either way; 0 ms only takes a pending one.
  int waitFor(std::int64_t milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
  // Counts set() calls, so that a waiter can tell a set() from a spurious wake.
  std::uint64_t generation_ = 0;
};

// Runs one job, Run(), on a thread of its own. start(), stop() and the
// destructor belong to the owner's thread; the job polls stopRequested().
//
// stop() waits getCleanupTimeout() ms for the job. Linux cannot end a thread
// by force, so a job that outlives the limit is traced and left running on
// this object: the object is idle and may be started again, and its
// destructor waits, without limit, for every job it left running. Each run
// has a stop flag of its own, so a job left running keeps seeing its stop
// request while a later run starts with a clear one.
//
// A derived class must call stop() in its own destructor: the base
// destructor runs after the derived members are gone (it traces a guard line
// when it finds the job still running). For the same reason a job left
// running past its limit must not count on the derived members.
class SONDREL_API CSeparateThread {
 public:
  CSeparateThread();
  virtual ~CSeparateThread();
  CSeparateThread(const CSeparateThread&) = delete;
  CSeparateThread& operator=(const CSeparateThread&) = delete;

  void setSink(std::shared_ptr<vrn::msgs::IEventSink> sink);
  // True when a sink is set (and so got the event).
  bool postToSink(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  // Traces the three values and posts message 36569 (WM_APP + 3801) with
  // wParam para0 and lParam = low 16 bits of para1 | para2 << 16.
  bool Inform(int para0, int para1, int para2);

  // Stops a previous job, then starts Run() and returns once its thread runs.
  // False only when no thread could be made.
  bool start();
  void stop();
  void cleanup();

 protected:
  virtual int Run() = 0;
  // Milliseconds that stop() waits for the job.
  virtual int getCleanupTimeout();
  // On a job's thread: true once stop() asked that job's run to end. On any
  // other thread: true once stop() followed the last start().
  bool stopRequested() const;

 private:
  // What a job's thread touches once Run() has returned; shared with it.
  struct Control;
  struct Launch;

  static unsigned long ThreadProc(void* parameter);

  // The owner's view; each run's job reads the flag in its control block.
  std::atomic<std::int32_t> stopFlag_{0};
  std::mutex sinkLock_;  // setSink and a posting job may race
  std::shared_ptr<vrn::msgs::IEventSink> sink_;
  vrnutils::ThreadHandle thread_ = 0;
  std::shared_ptr<Control> control_;
  // Jobs that outlived their stop limit; the destructor waits for them.
  std::vector<std::shared_ptr<Control>> abandoned_;
  MutexCondition startSignal_;
};

// True when value equals one of the candidates (32-bit compare, in order).
SONDREL_API bool IsOneOf4(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
                          const std::uint32_t& c3, const std::uint32_t& c4);
SONDREL_API bool isOneOf5(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
                          const std::uint32_t& c3, const std::uint32_t& c4, const std::uint32_t& c5);
SONDREL_API bool IsOneOf6(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
                          const std::uint32_t& c3, const std::uint32_t& c4, const std::uint32_t& c5,
                          const std::uint32_t& c6);
SONDREL_API bool IsOneOf9(const std::uint32_t& value, const std::uint32_t& c1, const std::uint32_t& c2,
                          const std::uint32_t& c3, const std::uint32_t& c4, const std::uint32_t& c5,
                          const std::uint32_t& c6, const std::uint32_t& c7, const std::uint32_t& c8,
                          const std::uint32_t& c9);

}  // namespace aux_std
