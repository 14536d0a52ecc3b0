/*
 * Drives a tty as a Win32-style comm port: the descriptor is non-blocking, and poll loops apply
 * the time-outs on the layer's clock. Reads, writes, waits and settings hold a Call, for which
 * close() waits; those that may block also borrow a Waker. Cancel, close, purge and mask changes
 * raise a generation counter under the lock and write to the lent eventfds, and the woken loop
 * compares the counters with its Ticket to end or go on. The lock is not recursive, so a method
 * releases it before calling another that takes it.
 */
#include "platform/serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_line.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

namespace platform {
namespace {

using serial::DeviceErrorFromErrno;

// A modem-line call the device does not have (a pseudo-terminal) is no error.
bool LineCallMissing(int err) { return err == ENOTTY || err == EINVAL; }

constexpr int kPollSliceMs = 10;  // how often a time-out is checked against the layer's clock
constexpr int kModemPollMs = 50;  // how often modem lines are read during a wait
// The largest value, so std::min picks a real deadline over it and a comparison with the clock
// never reaches it.
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Turns a length in milliseconds into a point on the layer's clock. Lengths beyond half of what
// the 64-bit range can hold count as no deadline, which keeps the multiplication from overflowing
// and leaves room to add the present time.
std::int64_t DeadlineAfter(std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(kNoDeadline / kNsPerMs / 2)) return kNoDeadline;
  return Clock().nowNs() + static_cast<std::int64_t>(ms) * kNsPerMs;
}

// Translates the kernel's modem-line bits into the Win32 status bits; CTS and carrier on together
// give 0x10 | 0x80 = 0x90.
std::uint32_t ModemBits(int lines) {
  std::uint32_t status = 0;
  if (lines & TIOCM_CTS) status |= kMsCtsOn;
  if (lines & TIOCM_DSR) status |= kMsDsrOn;
  if (lines & TIOCM_RI) status |= kMsRingOn;
  if (lines & TIOCM_CD) status |= kMsRlsdOn;
  return status;
}

// A wake-up eventfd lent to one blocking call; woken says a wake was written
// to it since it was lent.
struct WakerSlot {
  int fd;
  bool woken;
};

// The state shared by the threads that use one device. It stands outside SerialDevice so that the
// helpers here can name it, since SerialDevice::Impl is private.
struct DeviceState {
  mutable std::mutex lock;  // everything below
  int fd = -1;
  std::string path;                         // fd was opened from it
  std::shared_ptr<SerialLineBackend> line;  // taken at open
  int active = 0;                           // calls using fd now
  bool closing = false;                     // close() waits for the calls to leave
  std::condition_variable idle;
  // The settings as last applied with success; getState answers from this copy and does not ask
  // the tty.
  DCB dcb;
  COMMTIMEOUTS timeouts;
  std::uint32_t mask = 0;
  // Counters that only go up. A call ends when the one it watches differs from the value in its
  // ticket, so a cancel made before the call began to wait is not lost.
  SerialDevice::Ticket gens;
  std::vector<WakerSlot> wakers;  // lent to the calls blocked now
  std::vector<int> spareWakers;   // drained, for the next blocking call
  bool txPending = false;         // written since the last EV_TXEMPTY
  // The modem status that the next line-change events are measured against.
  std::uint32_t modemBase = 0;
  // False when the device has no error counters; clearError then reports no line errors.
  bool haveCounts = false;
  serial_icounter_struct counts{};

  DeviceState() = default;
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;
  // Closes the spare eventfds only, so the lent ones must be back by now; ~SerialDevice sees to it
  // by closing first.
  ~DeviceState() {
    for (int w : spareWakers) ::close(w);
  }

  // Wakes every blocked call so it can look at the generations again.
  void wakeAll() {
    const std::uint64_t one = 1;
    // The caller holds the lock, so no Waker can join or leave the list during the loop.
    for (WakerSlot& w : wakers) {
      (void)!::write(w.fd, &one, sizeof one);
      w.woken = true;
    }
  }
};

// A wake-up eventfd for the life of one blocking call. The device keeps its
// eventfds and lends one to each call, where one made per call cost two
// system calls a read. A woken one is drained before it goes back, so that
// an old wake never ends the next call that borrows it.
class Waker {
 public:
  explicit Waker(DeviceState& d) : d_(d) {
    {
      // The usual path: the spare was drained when it came back, so it starts with no wake
      // pending.
      std::scoped_lock guard(d_.lock);
      if (!d_.spareWakers.empty()) {
        fd_ = d_.spareWakers.back();
        d_.spareWakers.pop_back();
        d_.wakers.push_back({fd_, false});
        return;
      }
    }
    // Non-blocking matters here: the destructor may drain an eventfd that PollDevice has already
    // emptied, and a blocking read would hang there.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) return;
    std::scoped_lock guard(d_.lock);
    d_.wakers.push_back({fd_, false});
  }
  ~Waker() {
    if (fd_ < 0) return;
    std::scoped_lock guard(d_.lock);
    // Looked up by descriptor, because other calls add and erase entries and a stored position
    // would go stale.
    const auto slot =
        std::find_if(d_.wakers.begin(), d_.wakers.end(), [&](const WakerSlot& w) { return w.fd == fd_; });
    // Runs under the lock, so no new wake can arrive between the drain and the return to the
    // spares.
    if (slot->woken) drain();
    d_.wakers.erase(slot);
    d_.spareWakers.push_back(fd_);
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }
  // One read sets the eventfd's counter back to zero, so several wakes merge into one. The caller
  // must therefore look at all the generations it cares about, not count wakes.
  void drain() {
    std::uint64_t value = 0;
    (void)!::read(fd_, &value, sizeof value);
  }

 private:
  DeviceState& d_;
  int fd_ = -1;
};

// One call's use of the descriptor: close() waits until every call has left,
// so no call ever uses a closed (or reused) descriptor.
class Call {
 public:
  // Must not be built while this thread holds the lock. Calls nest: waitEvent, pendingEvents and
  // modemStatus together raise active to 3, and it falls again as each returns.
  explicit Call(DeviceState& d) : d_(d) {
    std::scoped_lock guard(d_.lock);
    // Once closing is set no new call gets in, nested ones included, so active can only fall and
    // close() comes to an end.
    ok_ = d_.fd >= 0 && !d_.closing;
    if (!ok_) return;
    ++d_.active;
    fd_ = d_.fd;
  }
  ~Call() {
    if (!ok_) return;
    std::scoped_lock guard(d_.lock);
    // In a blocking method the Waker is declared after the Call and so is destroyed first: its
    // eventfd is back among the spares before close() can see active at 0.
    if (--d_.active == 0) d_.idle.notify_all();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  explicit operator bool() const { return ok_; }
  int fd() const { return fd_; }

 private:
  DeviceState& d_;
  bool ok_ = false;
  int fd_ = -1;
};

}  // namespace

struct SerialDevice::Impl : DeviceState {};

namespace {

// TimedOut also covers the end of a slice and an interrupted poll, so a caller with a deadline
// must compare it with the clock itself. Woken means the generations may have changed.
enum class PollResult { Ready, TimedOut, Woken, WakeSet, Failed };

// Polls the device for `events` until the deadline on the layer's clock, a
// wake of the device or the caller's wake-up (WakeSet, left set). sliceMs
// bounds one poll (so a deadline on a test clock is noticed and modem lines
// can be read); -1 lets a poll without deadline block.
PollResult PollDevice(int fd, short events, Waker& waker, std::int64_t deadlineNs, int sliceMs,
                      short& revents, int& err, const WakeEvent* wakeUp = nullptr) {
  // poll skips entries with a negative descriptor, so a missing wake-up or waker needs no case of
  // its own.
  pollfd fds[3] = {
      {fd, events, 0}, {waker.fd(), POLLIN, 0}, {wakeUp != nullptr ? wakeUp->descriptor() : -1, POLLIN, 0}};
  int timeout = sliceMs;
  if (deadlineNs != kNoDeadline) {
    const std::int64_t left = deadlineNs - Clock().nowNs();
    if (left <= 0) return PollResult::TimedOut;
    // Rounded up, so that a rest of under a millisecond does not become a time-out of 0 and a busy
    // loop. With 2.3 ms left the poll gets 3; with 400 ms left it gets the slice of 10.
    const std::int64_t leftMs = (left + kNsPerMs - 1) / kNsPerMs;
    timeout = static_cast<int>(std::min<std::int64_t>(leftMs, kPollSliceMs));
    if (sliceMs >= 0) timeout = std::min(timeout, sliceMs);
  }
  const int n = ::poll(fds, 3, timeout);
  if (n < 0) {
    if (errno == EINTR) return PollResult::TimedOut;  // the caller looks at the clock again
    err = errno;
    return PollResult::Failed;
  }
  // Looked at before the device, so that a cancel is noticed even while input keeps arriving.
  if (fds[1].revents & POLLIN) {
    waker.drain();
    return PollResult::Woken;
  }
  if (fds[2].revents & POLLIN) return PollResult::WakeSet;
  // Set on this path alone; after the other results revents keeps the caller's value.
  revents = fds[0].revents;
  return revents != 0 ? PollResult::Ready : PollResult::TimedOut;
}

}  // namespace

SerialDevice::SerialDevice() : impl_(std::make_unique<Impl>()) {}

// Waits for calls still under way in other threads before the state they use is freed.
SerialDevice::~SerialDevice() { close(); }

// Stays true while close() is still waiting for calls to leave.
bool SerialDevice::isOpen() const {
  std::scoped_lock guard(impl_->lock);
  return impl_->fd >= 0;
}

std::uint32_t SerialDevice::open(const std::string& path) {
  close();
  // O_NONBLOCK keeps the open from waiting for a carrier and makes later reads and writes return
  // EAGAIN, on which their wait loops rest. O_NOCTTY keeps the port from becoming the process's
  // controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  if (!::isatty(fd)) {
    ::close(fd);
    return kErrorInvalidFunction;
  }
  // Root ignores TIOCEXCL, so exclusive use rests on an advisory lock. An
  // open port gives access denied, as the original system reports it.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because closing the descriptor may overwrite errno.
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? kErrorAccessDenied : Win32ErrorFromErrno(err);
  }
  std::shared_ptr<SerialLineBackend> line = serial::CurrentLineBackend();
  {
    // The descriptor is published before the line is set up, because setState and modemStatus
    // below reach it through a Call. The block ends first, since both take the lock themselves.
    std::scoped_lock guard(impl_->lock);
    impl_->fd = fd;
    impl_->path = path;
    impl_->line = std::move(line);
    impl_->mask = 0;
    impl_->timeouts = COMMTIMEOUTS{};
    impl_->txPending = false;
    serial_icounter_struct counts{};
    // The counts at open are the baseline, so that clearError does not report line errors from
    // before it.
    impl_->haveCounts = ::ioctl(fd, TIOCGICOUNT, &counts) == 0;
    impl_->counts = counts;
  }
  DCB dcb;
  dcb.BaudRate = 9600;
  dcb.ByteSize = 8;
  dcb.Parity = kNoParity;
  dcb.StopBits = kOneStopBit;
  dcb.fDtrControl = kDtrControlEnable;
  dcb.fRtsControl = kRtsControlEnable;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  const std::uint32_t rc = setState(dcb);
  if (rc != kErrorSuccess) {
    // A device that refuses the first settings is not left half open; closing also gives up the
    // advisory lock.
    close();
    return rc;
  }
  std::uint32_t status = 0;
  modemStatus(status);
  std::scoped_lock guard(impl_->lock);
  // The lines as they stand now are the starting point, so a line that is already on is not
  // reported as a change.
  impl_->modemBase = status;
  return kErrorSuccess;
}

void SerialDevice::close() {
  Impl& d = *impl_;
  std::unique_lock<std::mutex> lock(d.lock);
  // A second closer returns at once and does not wait for the first one to finish.
  if (d.fd < 0 || d.closing) return;
  d.closing = true;
  // Raised before the wake, and under the same lock, so a woken call is sure to find the new
  // generation.
  ++d.gens.cancel;
  d.wakeAll();
  // Every blocking call is woken and ends at once; none may use fd after this.
  d.idle.wait(lock, [&] { return d.active == 0; });
  ::close(d.fd);
  d.fd = -1;
  d.line.reset();
  d.closing = false;
}

std::uint32_t SerialDevice::openByName(const std::wstring& name) {
  std::string path;
  std::uint32_t error = kErrorSuccess;
  if (!ResolveSerialDeviceName(name, path, error)) {
    // A failed lookup without an error means the name is not a mapped port, so it is taken as a
    // path: dev\ttyS0 becomes dev/ttyS0.
    if (error != kErrorSuccess) return error;
    path = WideToUtf8(name);
    std::replace(path.begin(), path.end(), '\\', '/');
  }
  return open(path);
}

SerialDevice::Ticket SerialDevice::ticket() const {
  std::scoped_lock guard(impl_->lock);
  return impl_->gens;
}

// Touches no descriptor and so needs no Call. Calls that start later take a fresh ticket and are
// not affected.
void SerialDevice::cancel() {
  std::scoped_lock guard(impl_->lock);
  ++impl_->gens.cancel;
  impl_->wakeAll();
}

bool SerialDevice::readCompletesNow(std::uint32_t size) {
  Call call(*impl_);
  // On a closed device the read would fail at once, which also counts as ending without a wait.
  if (!call) return true;
  const int fd = call.fd();
  COMMTIMEOUTS t;
  {
    std::scoped_lock guard(impl_->lock);
    t = impl_->timeouts;
  }
  if (size == 0) return true;
  const bool anyByte = t.ReadIntervalTimeout == kMaxDword;
  const bool totalNone = t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  if (anyByte && totalNone) return true;
  pollfd p{fd, POLLIN, 0};
  // After a hang-up the read ends at once, whatever the time-outs say.
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return true;  // the read reports the error
  // With 5 bytes queued, a read of 8 would wait under ordinary time-outs, but would end at once
  // where the first bytes are enough.
  return anyByte ? queued > 0 : static_cast<std::uint32_t>(queued) >= size;
}

std::uint32_t SerialDevice::inputWaiting(std::uint32_t& count) {
  count = 0;
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  int queued = 0;
  if (::ioctl(call.fd(), FIONREAD, &queued) != 0) return DeviceErrorFromErrno(errno);
  count = static_cast<std::uint32_t>(std::max(queued, 0));
  return kErrorSuccess;
}

std::uint32_t SerialDevice::waitInput(const WakeEvent* wake, std::int64_t deadlineNs, InputWait& result) {
  result = InputWait::kInput;
  Impl& d = *impl_;
  // Taken before the Call, so a cancel that falls between the two still ends the wait.
  const Ticket from = ticket();
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  Waker waker(d);
  // The order fixes the bits of the result: 1 for the device, 2 for the caller's wake-up, 4 for
  // the waker.
  const int fds[3] = {call.fd(), wake != nullptr ? wake->descriptor() : -1, waker.fd()};
  for (;;) {
    {
      std::scoped_lock guard(d.lock);
      if (d.gens.cancel != from.cancel) return kErrorOperationAborted;
    }
    // One wait on the layer's clock, without slices: an idle line costs no wake-ups.
    const std::uint32_t ready = Clock().waitReadable(fds, deadlineNs);
    // Noted even when input is ready too and the result will be kInput, which takes precedence.
    if ((ready & 2u) && wake != nullptr) wake->noteSeen();
    if (ready & 1u) {
      result = InputWait::kInput;
    } else if (ready & 2u) {
      result = InputWait::kWoken;
    } else if (ready & 4u) {
      waker.drain();  // a cancel, close, purge or mask change: look at the generations again
      continue;
    } else {
      result = InputWait::kTimedOut;
    }
    return kErrorSuccess;
  }
}

std::uint32_t SerialDevice::read(void* buffer, std::uint32_t size, std::uint32_t& count) {
  return read(buffer, size, count, ticket());
}

std::uint32_t SerialDevice::read(void* buffer, std::uint32_t size, std::uint32_t& count, const Ticket& from) {
  return read(buffer, size, count, from, nullptr);
}

// Tries the descriptor first and waits only when it is empty, so bytes already queued are taken
// without a poll. count is kept up to date as bytes arrive, so an abort or error after some of
// them still tells how many are in the buffer.
std::uint32_t SerialDevice::read(void* buffer, std::uint32_t size, std::uint32_t& count, const Ticket& from,
                                 const WakeEvent* wake) {
  count = 0;
  Impl& d = *impl_;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  if (size == 0) return kErrorSuccess;
  COMMTIMEOUTS t;
  {
    std::scoped_lock guard(d.lock);
    // Copied once; a setTimeouts during the read applies to later calls.
    t = d.timeouts;
  }
  const bool anyByte = t.ReadIntervalTimeout == kMaxDword;
  // In this mode the multiplier is a marker, not a factor; multiplying it by size would give a
  // wait of weeks or more.
  const bool firstByteWait = anyByte && t.ReadTotalTimeoutMultiplier == kMaxDword &&
                             t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < kMaxDword;
  // Multiplier 2, constant 50 and size 100 give 250 ms. The 64-bit arithmetic holds even the
  // largest factors: (2^32 - 1) * (2^32 - 1) + (2^32 - 1) is still below 2^64.
  const std::uint64_t totalMs =
      firstByteWait ? t.ReadTotalTimeoutConstant
                    : std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
  const bool totalNone = totalMs == 0;
  const std::int64_t totalDeadline = totalNone ? kNoDeadline : DeadlineAfter(totalMs);
  const std::uint32_t intervalMs = anyByte ? 0 : t.ReadIntervalTimeout;
  // Not running yet: the interval counts between bytes, so the wait for the first one is bounded
  // by the total alone.
  std::int64_t intervalDeadline = kNoDeadline;

  auto* out = static_cast<std::uint8_t*>(buffer);
  Waker waker(d);
  for (;;) {
    {
      std::scoped_lock guard(d.lock);
      if (d.gens.cancel != from.cancel || d.gens.rxAbort != from.rxAbort) return kErrorOperationAborted;
    }
    const ssize_t n = ::read(fd, out + count, size - count);
    if (n > 0) {
      count += static_cast<std::uint32_t>(n);
      if (count == size || anyByte) return kErrorSuccess;
      // Starts anew with each piece that arrives. At an interval of 20 ms, bytes at 0 and 15 ms
      // move the deadline from 20 to 35.
      if (intervalMs != 0) intervalDeadline = DeadlineAfter(intervalMs);
      continue;
    }
    if (n == 0) return kErrorDeviceNotConnected;  // a tty reads 0 only after a hang-up
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return DeviceErrorFromErrno(errno);
    if (anyByte && totalNone) return kErrorSuccess;
    for (;;) {
      short revents = 0;
      int err = 0;
      // The nearer of the two deadlines bounds the wait; with neither set the poll blocks until
      // input or a wake.
      const PollResult r =
          PollDevice(fd, POLLIN, waker, std::min(totalDeadline, intervalDeadline), -1, revents, err, wake);
      if (r == PollResult::Failed) return Win32ErrorFromErrno(err);
      if (r == PollResult::WakeSet) return kErrorSuccess;
      // Both lead back to the outer loop: a wake to compare the generations, readiness to read
      // again, where a hang-up shows as 0 bytes or an error.
      if (r == PollResult::Woken || r == PollResult::Ready) break;
      const std::int64_t now = Clock().nowNs();
      if (now >= totalDeadline || now >= intervalDeadline) return kErrorSuccess;
    }
  }
}

// Hands over as much as the driver takes and polls for room when it is full. Success means the
// driver has accepted the bytes, not that they have left the line; drain() waits for that.
std::uint32_t SerialDevice::write(const void* buffer, std::uint32_t size, std::uint32_t& count) {
  count = 0;
  Impl& d = *impl_;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  Ticket from;
  COMMTIMEOUTS t;
  {
    std::scoped_lock guard(d.lock);
    from = d.gens;
    t = d.timeouts;
  }
  const std::uint64_t totalMs =
      std::uint64_t{t.WriteTotalTimeoutMultiplier} * size + t.WriteTotalTimeoutConstant;
  const std::int64_t deadline = totalMs == 0 ? kNoDeadline : DeadlineAfter(totalMs);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  Waker waker(d);
  while (count < size) {
    const ssize_t n = ::write(fd, in + count, size - count);
    if (n > 0) {
      count += static_cast<std::uint32_t>(n);
      std::scoped_lock guard(d.lock);
      // Arms EV_TXEMPTY; pendingEvents clears it again when it finds the output queue empty.
      d.txPending = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return DeviceErrorFromErrno(errno);
    for (;;) {
      {
        std::scoped_lock guard(d.lock);
        // Looked at before each poll, so a cancel or transmit abort ends the write while it waits
        // for room. count keeps what was already accepted.
        if (d.gens.cancel != from.cancel || d.gens.txAbort != from.txAbort) return kErrorOperationAborted;
      }
      short revents = 0;
      int err = 0;
      const PollResult r = PollDevice(fd, POLLOUT, waker, deadline, -1, revents, err);
      if (r == PollResult::Failed) return Win32ErrorFromErrno(err);
      if (r == PollResult::Ready) {
        // Without room to write, a hang-up would make poll return at once over and over, so it
        // ends the write here.
        if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) return kErrorDeviceNotConnected;
        break;
      }
      // The end of a slice is not the end of the time allowed; a wake or an early slice goes round
      // and checks the generations first.
      if (r == PollResult::TimedOut && Clock().nowNs() >= deadline) return kErrorSuccess;
    }
  }
  return kErrorSuccess;
}

std::uint32_t SerialDevice::drain() {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  Impl& d = *impl_;
  const Ticket from = ticket();
  // Not tcdrain: output held by flow control would block it beyond any cancel.
  Waker waker(d);
  for (;;) {
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return DeviceErrorFromErrno(errno);
    if (queued == 0) return kErrorSuccess;
    {
      std::scoped_lock guard(d.lock);
      if (d.gens.cancel != from.cancel || d.gens.txAbort != from.txAbort) return kErrorOperationAborted;
    }
    pollfd p{waker.fd(), POLLIN, 0};
    // The queue is looked at again after at most 10 ms, or sooner on a wake. Without an eventfd
    // the poll has no entries and is a plain sleep.
    if (::poll(&p, waker.fd() >= 0 ? 1 : 0, kPollSliceMs) > 0) waker.drain();
  }
}

std::uint32_t SerialDevice::setupComm(std::uint32_t, std::uint32_t) {
  // The driver sizes its own queues.
  Call call(*impl_);
  return call ? kErrorSuccess : kErrorInvalidHandle;
}

std::uint32_t SerialDevice::purge(std::uint32_t flags) {
  Impl& d = *impl_;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  // Unknown flags are refused before anything is discarded.
  if (flags & ~(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear)) return kErrorInvalidParameter;
  const bool rx = flags & kPurgeRxClear, tx = flags & kPurgeTxClear;
  if ((rx || tx) && ::tcflush(fd, rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH)) != 0)
    return DeviceErrorFromErrno(errno);
  std::scoped_lock guard(d.lock);
  // Counted after the flush, so a failed flush aborts nothing. The Clear flags alone raise no
  // generation, and woken calls then carry on waiting.
  if (flags & kPurgeRxAbort) ++d.gens.rxAbort;
  if (flags & kPurgeTxAbort) ++d.gens.txAbort;
  d.wakeAll();
  return kErrorSuccess;
}

std::uint32_t SerialDevice::escape(std::uint32_t function) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  int rc = 0;
  int bits = 0;
  switch (function) {
    case kSetXoff:
      // Holds back this side's output as if an XOFF had been received; it sends no character to
      // the other end.
      rc = ::tcflow(fd, TCOOFF);  // NOLINT(concurrency-mt-unsafe): acts on this descriptor only
      break;
    case kSetXon:
      rc = ::tcflow(fd, TCOON);  // NOLINT(concurrency-mt-unsafe)
      break;
    case kSetRts:
    case kClrRts:
      bits = TIOCM_RTS;
      // TIOCMBIS and TIOCMBIC change just the lines named in bits and leave the others as they
      // are.
      rc = ::ioctl(fd, function == kSetRts ? TIOCMBIS : TIOCMBIC, &bits);
      break;
    case kSetDtr:
    case kClrDtr:
      bits = TIOCM_DTR;
      rc = ::ioctl(fd, function == kSetDtr ? TIOCMBIS : TIOCMBIC, &bits);
      break;
    // Accepted without any effect on the device.
    case kResetDev:
      break;
    case kSetBreak:
      rc = ::ioctl(fd, TIOCSBRK);
      break;
    case kClrBreak:
      rc = ::ioctl(fd, TIOCCBRK);
      break;
    default:
      return kErrorInvalidParameter;
  }
  if (rc != 0 && !LineCallMissing(errno)) return DeviceErrorFromErrno(errno);
  return kErrorSuccess;
}

std::uint32_t SerialDevice::clearError(std::uint32_t& errors, COMSTAT* status) {
  Impl& d = *impl_;
  errors = 0;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  int inQueue = 0, outQueue = 0;
  if (::ioctl(fd, FIONREAD, &inQueue) != 0 || ::ioctl(fd, TIOCOUTQ, &outQueue) != 0)
    return DeviceErrorFromErrno(errno);
  {
    // Comparing and saving the counters under one lock keeps two threads from both reporting the
    // same error.
    std::scoped_lock guard(d.lock);
    serial_icounter_struct now{};
    if (d.haveCounts && ::ioctl(fd, TIOCGICOUNT, &now) == 0) {
      // A flag says that the count moved, not by how much: framing errors going from 3 to 5 give
      // one kCeFrame, and the next call gives none until the count moves again.
      if (now.frame != d.counts.frame) errors |= kCeFrame;
      if (now.overrun != d.counts.overrun) errors |= kCeOverrun;
      if (now.parity != d.counts.parity) errors |= kCeRxParity;
      if (now.brk != d.counts.brk) errors |= kCeBreak;
      if (now.buf_overrun != d.counts.buf_overrun) errors |= kCeRxOver;
      d.counts = now;
    }
  }
  if (status != nullptr) {
    *status = COMSTAT{};
    // Only the queue lengths are filled in; the hold flags stay 0.
    status->cbInQue = static_cast<std::uint32_t>(std::max(inQueue, 0));
    status->cbOutQue = static_cast<std::uint32_t>(std::max(outQueue, 0));
  }
  return kErrorSuccess;
}

std::uint32_t SerialDevice::modemStatus(std::uint32_t& status) {
  status = 0;
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  int lines = 0;
  if (::ioctl(fd, TIOCMGET, &lines) != 0) {
    // A pseudo-terminal ends here: success, with all lines shown as off.
    if (LineCallMissing(errno)) return kErrorSuccess;
    return DeviceErrorFromErrno(errno);
  }
  status = ModemBits(lines);
  return kErrorSuccess;
}

std::uint32_t SerialDevice::properties(COMMPROP& p) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  p = COMMPROP{};
  p.dwServiceMask = 0x1;  // serial communication
  p.dwMaxTxQueue = 0;     // no fixed limit
  p.dwMaxRxQueue = 0;
  p.dwMaxBaud = 0x10000000;  // user-set rates
  p.dwProvSubType = 0x1;     // RS-232
  // DTR/DSR, RTS/CTS, RLSD, parity check, XON/XOFF, settable XON/XOFF, total
  // and interval time-outs, special characters.
  p.dwProvCapabilities = 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200;
  p.dwSettableParams = 0x7F;
  p.dwSettableBaud = 0x10000000 | 0x3FFFF;
  p.wSettableData = 0x000F;        // 5 to 8 data bits
  p.wSettableStopParity = 0x1F07;  // one, one and a half, two stop bits; none, odd, even, mark, space
  return kErrorSuccess;
}

std::uint32_t SerialDevice::getState(DCB& dcb) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  std::scoped_lock guard(impl_->lock);
  dcb = impl_->dcb;
  dcb.DCBlength = sizeof(DCB);
  return kErrorSuccess;
}

std::uint32_t SerialDevice::setState(const DCB& dcb) {
  Impl& d = *impl_;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  serial::LineAccess line;
  {
    std::scoped_lock guard(d.lock);
    // Copied out, because applying the settings and the escape calls below happen without the
    // lock.
    line = {d.line, d.path, fd};
  }
  const std::uint32_t rc = serial::ApplyLineSettings(line, dcb);
  if (rc != kErrorSuccess) return rc;
  // A line under handshake control is left alone here. For RTS this holds for toggle mode too, so
  // just plain on and off are set by hand.
  if (dcb.fDtrControl != kDtrControlHandshake)
    escape(dcb.fDtrControl == kDtrControlEnable ? kSetDtr : kClrDtr);
  if (dcb.fRtsControl == kRtsControlEnable || dcb.fRtsControl == kRtsControlDisable)
    escape(dcb.fRtsControl == kRtsControlEnable ? kSetRts : kClrRts);
  std::scoped_lock guard(d.lock);
  // Stored last, so settings that were refused never show up in getState.
  d.dcb = dcb;
  d.dcb.DCBlength = sizeof(DCB);
  return kErrorSuccess;
}

std::uint32_t SerialDevice::getTimeouts(COMMTIMEOUTS& timeouts) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  std::scoped_lock guard(impl_->lock);
  timeouts = impl_->timeouts;
  return kErrorSuccess;
}

std::uint32_t SerialDevice::setTimeouts(const COMMTIMEOUTS& timeouts) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  std::scoped_lock guard(impl_->lock);
  // Reads and writes under way keep the copy they took when they began.
  impl_->timeouts = timeouts;
  return kErrorSuccess;
}

std::uint32_t SerialDevice::getMask(std::uint32_t& mask) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  std::scoped_lock guard(impl_->lock);
  mask = impl_->mask;
  return kErrorSuccess;
}

std::uint32_t SerialDevice::setMask(std::uint32_t mask) {
  Call call(*impl_);
  if (!call) return kErrorInvalidHandle;
  std::uint32_t status = 0;
  // Read before the lock is taken, since modemStatus takes it too. Line changes are then counted
  // from the moment the mask was set.
  modemStatus(status);
  std::scoped_lock guard(impl_->lock);
  impl_->mask = mask;
  impl_->modemBase = status;
  // Counts even when the new mask equals the old one, so a pending waitEvent ends with events 0 in
  // either case.
  ++impl_->gens.mask;
  impl_->wakeAll();
  return kErrorSuccess;
}

// Looks without blocking. Asking is not free of effects: it uses up EV_TXEMPTY and moves the
// baseline for modem-line changes, so those are reported once, while EV_RXCHAR stays as long as
// input is queued.
std::uint32_t SerialDevice::pendingEvents(std::uint32_t& events) {
  Impl& d = *impl_;
  events = 0;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  std::uint32_t mask = 0;
  {
    std::scoped_lock guard(d.lock);
    mask = d.mask;
  }
  // No events are asked for, because poll reports a hang-up or error regardless.
  pollfd p{fd, 0, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
    // Input that came before the hang-up is still reported.
    int queued = 0;
    if ((mask & kEvRxChar) && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
      events = kEvRxChar;
      return kErrorSuccess;
    }
    return kErrorDeviceNotConnected;
  }
  if (mask & kEvRxChar) {
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) events |= kEvRxChar;
  }
  if (mask & kEvTxEmpty) {
    int queued = 0;
    std::scoped_lock guard(d.lock);
    // An empty queue alone is no event: something must have been written since the last report, or
    // an idle port would report it each time.
    if (d.txPending && ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0) {
      d.txPending = false;
      events |= kEvTxEmpty;
    }
  }
  constexpr std::uint32_t kModemEvents = kEvCts | kEvDsr | kEvRlsd | kEvRing;
  if (mask & kModemEvents) {
    std::uint32_t status = 0;
    modemStatus(status);
    std::scoped_lock guard(d.lock);
    // The bits that differ are the lines that changed: 0x10 before and 0x30 now leave 0x20, which
    // is DSR and gives kEvDsr.
    const std::uint32_t changed = status ^ d.modemBase;
    if (changed & kMsCtsOn) events |= kEvCts;
    if (changed & kMsDsrOn) events |= kEvDsr;
    if (changed & kMsRlsdOn) events |= kEvRlsd;
    // Ring is reported when it comes on, not when it goes off; the other lines count in both
    // directions.
    if ((changed & kMsRingOn) && (status & kMsRingOn)) events |= kEvRing;
    d.modemBase = status;
  }
  // One masked modem event brings all the lines into the comparison, so changes the caller did not
  // ask for are dropped here.
  events &= mask;
  return kErrorSuccess;
}

std::uint32_t SerialDevice::waitEvent(std::uint32_t& events) { return waitEvent(events, ticket()); }

// Loops over three steps: compare the generations, ask pendingEvents, then sleep in PollDevice
// until something may have changed. What the poll found is not used, except for a failure; the
// next round looks afresh.
std::uint32_t SerialDevice::waitEvent(std::uint32_t& events, const Ticket& from) {
  Impl& d = *impl_;
  events = 0;
  Call call(d);
  if (!call) return kErrorInvalidHandle;
  const int fd = call.fd();
  Waker waker(d);
  for (;;) {
    std::uint32_t mask = 0;
    {
      std::scoped_lock guard(d.lock);
      if (d.gens.cancel != from.cancel) return kErrorOperationAborted;
      if (d.gens.mask != from.mask) return kErrorSuccess;  // the mask changed: the wait ends with 0
      // Read afresh under the same lock as the generations, so it is the mask the ticket belongs
      // to.
      mask = d.mask;
    }
    if (mask == 0) return kErrorInvalidParameter;
    const std::uint32_t rc = pendingEvents(events);
    if (rc != kErrorSuccess || events != 0) return rc;
    // The poll does not report modem lines or an emptied output queue, so for these the wait is
    // cut into slices of 50 ms. A mask with EV_RXCHAR alone sleeps until input, a hang-up or a
    // wake.
    const bool timed = (mask & (kEvCts | kEvDsr | kEvRlsd | kEvRing | kEvTxEmpty)) != 0;
    short revents = 0;
    int err = 0;
    const PollResult r = PollDevice(fd, (mask & kEvRxChar) ? POLLIN : 0, waker, kNoDeadline,
                                    timed ? kModemPollMs : -1, revents, err);
    if (r == PollResult::Failed) return Win32ErrorFromErrno(err);
  }
}

}  // namespace platform
