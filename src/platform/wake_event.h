#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "platform/export.h"

// The wake-up of a waiting thread, and the wait for input on a descriptor
// that such a wake-up ends. Waits run on the layer's clock.
namespace platform {

// A latched wake-up on an eventfd: set() from any thread; it stays set until
// taken, so a wait that starts after the set returns at once. A wait that
// finds it set notes so, and takeSeen() reads the eventfd only then.
class SONDREL_API WakeEvent {
 public:
  WakeEvent();
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  void set();
  // Clears it; true when it was set.
  bool take();
  // Clears it when a wait found it set since the last take, and costs no
  // system call otherwise. A set that none found stays set: the next wait
  // ends at once and finds it, so it costs an early wake, never a lost one.
  bool takeSeen();
  // A look that notes nothing.
  bool isSet() const;
  // Waits until it is set or the clock reaches deadlineNs; true when set.
  // Leaves it set.
  bool waitUntil(std::int64_t deadlineNs) const;
  // Readable while set; -1 when the system had no eventfd to give (set()
  // then wakes no wait, and waits last until their deadline).
  int descriptor() const { return fd_; }
  // For a wait of its own on descriptor(): call when the wait found it readable.
  void noteSeen() const { seen_.store(true, std::memory_order_relaxed); }

 private:
  int fd_;
  // Written only after a poll found the eventfd readable, so a take that
  // sees it always finds the count (unless another take got there first).
  mutable std::atomic<bool> seen_{false};
};

// What ended a wait for input.
enum class InputWait {
  kInput,         // input is waiting, or the line is gone or failed
  kWoken,         // a wake-up was set
  kTimedOut,      // the deadline came
  kNoDescriptor,  // there is nothing to wait on: the caller polls
};

// Waits until the descriptor is readable (a hang-up or an error counts), one
// of the wake-ups is set, or the clock reaches deadlineNs. Null wake-ups are
// left out; none is taken, and each found set is noted (also when input
// ends the wait with it). A negative descriptor gives kNoDescriptor at once.
SONDREL_API InputWait WaitForInput(int descriptor, std::initializer_list<const WakeEvent*> wakeUps,
                                   std::int64_t deadlineNs);

// Makes `wake` the calling thread's wake-up for the life of the object:
// reads that may end early with what they have (a port's receiveFast) end
// when it is set. Scopes nest; the innermost counts, and a null one leaves
// the thread without a wake-up.
class SONDREL_API ScopedThreadWakeUp {
 public:
  explicit ScopedThreadWakeUp(const WakeEvent* wake);
  ~ScopedThreadWakeUp();
  ScopedThreadWakeUp(const ScopedThreadWakeUp&) = delete;
  ScopedThreadWakeUp& operator=(const ScopedThreadWakeUp&) = delete;

 private:
  const WakeEvent* outer_;
};

// The calling thread's wake-up; null outside every scope.
SONDREL_API const WakeEvent* ThreadWakeUp();

}  // namespace platform
