/*
 * A thread waits through the clock until an eventfd or an input descriptor turns readable or a
 * deadline comes, and another thread ends the wait by writing to the eventfd. Waits leave the
 * count in place and only note that they saw it; take() and takeSeen() consume it afterwards. A
 * thread-local pointer, saved and restored by scope objects, names the current thread's wake-up.
 */
#include "platform/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/trace.h"

namespace platform {
namespace {

thread_local const WakeEvent* t_wakeUp = nullptr;

}  // namespace

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) vrnutils::TraceA("WakeEvent: no eventfd (errno %d), waits run to their deadlines", errno);
}

WakeEvent::~WakeEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::set() {
  const std::uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

bool WakeEvent::take() {
  // Cleared before the read, so that a wait which finds a later set can note it without this store
  // wiping the note.
  seen_.store(false, std::memory_order_relaxed);
  std::uint64_t count = 0;
  // The read returns the whole count and resets it to zero: after three sets one take is true and
  // the next false.
  return fd_ >= 0 && ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool WakeEvent::takeSeen() { return seen_.exchange(false, std::memory_order_relaxed) && take(); }

bool WakeEvent::isSet() const {
  pollfd p{fd_, POLLIN, 0};
  return fd_ >= 0 && ::poll(&p, 1, 0) == 1;
}

bool WakeEvent::waitUntil(std::int64_t deadlineNs) const {
  const bool set = Clock().waitReadable({&fd_, 1}, deadlineNs) != 0;
  if (set) noteSeen();
  return set;
}

InputWait WaitForInput(int descriptor, std::initializer_list<const WakeEvent*> wakeUps,
                       std::int64_t deadlineNs) {
  if (descriptor < 0) return InputWait::kNoDescriptor;
  constexpr std::size_t kMost = 8;
  int fds[kMost + 1] = {descriptor};
  const WakeEvent* waited[kMost + 1] = {};
  std::size_t n = 1;
  for (const WakeEvent* wake : wakeUps)
    if (wake != nullptr && n <= kMost) {
      waited[n] = wake;
      fds[n++] = wake->descriptor();
    }
  const std::uint32_t ready = Clock().waitReadable({fds, n}, deadlineNs);
  for (std::size_t i = 1; i < n; ++i)
    if (ready & (1u << i)) waited[i]->noteSeen();
  // Bit 0 is the input descriptor and outranks the wake-ups: ready 0b11 gives kInput, with wake-up
  // 1 already noted.
  if (ready & 1u) return InputWait::kInput;
  return ready != 0 ? InputWait::kWoken : InputWait::kTimedOut;
}

ScopedThreadWakeUp::ScopedThreadWakeUp(const WakeEvent* wake) : outer_(t_wakeUp) { t_wakeUp = wake; }

ScopedThreadWakeUp::~ScopedThreadWakeUp() { t_wakeUp = outer_; }

const WakeEvent* ThreadWakeUp() { return t_wakeUp; }

}  // namespace platform
