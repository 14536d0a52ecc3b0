#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/win_error.h"

namespace platform {
namespace {

// A socket value that is no descriptor (INVALID_SOCKET among them).
bool IsDescriptor(SOCKET s) { return s <= static_cast<SOCKET>(INT_MAX); }
int Fd(SOCKET s) { return static_cast<int>(s); }

int FailFromErrno() {
  WSASetLastErrorFromErrno(errno);
  return SOCKET_ERROR;
}

int Fail(int code) {
  WSASetLastError(code);
  return SOCKET_ERROR;
}

// Every call on a socket value first checks that it can be a descriptor.
#define NET_CHECK_SOCKET(s) \
  if (!IsDescriptor(s)) return Fail(kWsaEnotsock)

bool FillIov(const WSABUF* buffers, std::uint32_t count, std::vector<iovec>& iov) {
  if (buffers == nullptr || count == 0 || count > IOV_MAX) return false;
  iov.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (buffers[i].buf == nullptr && buffers[i].len != 0) return false;
    iov[i].iov_base = buffers[i].buf;
    iov[i].iov_len = buffers[i].len;
  }
  return true;
}

// One send or receive attempt; the count, or -1 with errno.
ssize_t Transfer(SOCKET s, bool isSend, std::vector<iovec>& iov, int flags) {
  msghdr message{};
  message.msg_iov = iov.data();
  message.msg_iovlen = iov.size();
  for (;;) {
    const ssize_t n =
        isSend ? ::sendmsg(Fd(s), &message, flags | MSG_NOSIGNAL) : ::recvmsg(Fd(s), &message, flags);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

std::uint32_t ByteCount(ssize_t n) { return static_cast<std::uint32_t>(std::min<ssize_t>(n, UINT32_MAX)); }

// An overlapped send or receive that could not complete at once.
struct PendingOp {
  SOCKET socket = INVALID_SOCKET;
  bool isSend = false;
  std::vector<iovec> iov;
  int flags = 0;
  WSAOVERLAPPED* record = nullptr;
  bool done = false;
  int error = 0;
  std::uint32_t count = 0;
};

// Completes pending overlapped operations: one thread polls their sockets and
// a wake-up descriptor, moves the bytes when a socket is ready, writes the
// outcome into the record and sets its event. The thread lives until the
// process ends; its owner is the one instance below.
class CompletionEngine {
 public:
  static CompletionEngine& Instance() {
    static CompletionEngine engine;
    s_started.store(true, std::memory_order_release);
    return engine;
  }
  // Null while no overlapped operation has been pending.
  static CompletionEngine* IfStarted() {
    return s_started.load(std::memory_order_acquire) ? &Instance() : nullptr;
  }

  CompletionEngine() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    fds_.reserve(kReservedOps + 1);
    polled_.reserve(kReservedOps);
  }

  ~CompletionEngine() {
    s_started.store(false, std::memory_order_release);
    {
      std::scoped_lock guard(lock_);
      stop_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }

  CompletionEngine(const CompletionEngine&) = delete;
  CompletionEngine& operator=(const CompletionEngine&) = delete;

  // False when the engine cannot run (no wake-up descriptor or thread).
  bool add(const std::shared_ptr<PendingOp>& op) {
    {
      std::scoped_lock guard(lock_);
      if (wake_ < 0) return false;
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          return false;
        }
      }
      op->record->Internal = kStatusPending;
      op->record->InternalHigh = 0;
      ops_[op->record] = op;
    }
    wake();
    return true;
  }

  // True when the record has an operation of this engine, pending or done.
  bool find(WSAOVERLAPPED* record, bool wait, int& error, std::uint32_t& count) {
    std::unique_lock guard(lock_);
    auto it = ops_.find(record);
    if (it == ops_.end()) return false;
    std::shared_ptr<PendingOp> op = it->second;
    if (!op->done) {
      if (!wait) {
        error = kErrorIoIncomplete;
        count = 0;
        return true;
      }
      done_.wait(guard, [&] { return op->done; });
    }
    error = op->error;
    count = op->count;
    auto again = ops_.find(record);
    if (again != ops_.end() && again->second == op) ops_.erase(again);
    return true;
  }

  // A record that starts a new operation forgets the outcome of its last one;
  // false while that one still runs.
  bool release(WSAOVERLAPPED* record) {
    std::scoped_lock guard(lock_);
    auto it = ops_.find(record);
    if (it == ops_.end()) return true;
    if (!it->second->done) return false;
    ops_.erase(it);
    return true;
  }

  // Ends the socket's pending operations with 995 before it is closed.
  void abort(SOCKET s) {
    {
      std::scoped_lock guard(lock_);
      for (auto& [record, op] : ops_)
        if (op->socket == s && !op->done) completeLocked(*op, kErrorOperationAborted, 0);
    }
    wake();
  }

 private:
  static inline std::atomic<bool> s_started{false};

  void wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void completeLocked(PendingOp& op, int error, std::uint32_t count) {
    op.done = true;
    op.error = error;
    op.count = count;
    op.record->Internal = static_cast<std::uintptr_t>(error);
    op.record->InternalHigh = count;
    if (op.record->hEvent != nullptr) SetEvent(op.record->hEvent);
    done_.notify_all();
  }

  void run() {
    std::vector<pollfd>& fds = fds_;
    std::vector<std::shared_ptr<PendingOp>>& polled = polled_;
    std::unique_lock guard(lock_);
    while (!stop_) {
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      polled.clear();
      for (auto& [record, op] : ops_) {
        if (op->done) continue;
        fds.push_back(pollfd{Fd(op->socket), static_cast<short>(op->isSend ? POLLOUT : POLLIN), 0});
        polled.push_back(op);
      }
      guard.unlock();
      const int ready = ::poll(fds.data(), fds.size(), -1);
      guard.lock();
      if (ready < 0) continue;  // EINTR; nothing else can fail here
      std::uint64_t drained = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_, &drained, sizeof drained);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        PendingOp& op = *polled[i - 1];
        if (fds[i].revents == 0 || op.done) continue;
        if (fds[i].revents & POLLNVAL) {
          completeLocked(op, kWsaEnotsock, 0);
          continue;
        }
        const ssize_t moved = Transfer(op.socket, op.isSend, op.iov, op.flags | MSG_DONTWAIT);
        if (moved >= 0)
          completeLocked(op, 0, ByteCount(moved));
        else if (!WouldBlock(errno))
          completeLocked(op, WsaErrorFromErrno(errno), 0);
      }
      // Done operations stay until their outcome is fetched or the record
      // starts again; they are not polled.
    }
  }

  std::mutex lock_;
  std::condition_variable done_;
  std::map<WSAOVERLAPPED*, std::shared_ptr<PendingOp>> ops_;
  std::thread thread_;
  int wake_;
  bool stop_ = false;
  // The poll lists of run(), kept here so their memory belongs to the
  // engine for its whole life and a pass allocates nothing in the common case.
  static constexpr std::size_t kReservedOps = 16;
  std::vector<pollfd> fds_;
  std::vector<std::shared_ptr<PendingOp>> polled_;
};

int StartOverlapped(SOCKET s, bool isSend, WSABUF* buffers, std::uint32_t bufferCount, std::uint32_t* count,
                    int flags, WSAOVERLAPPED* record) {
  if (count != nullptr) *count = 0;
  NET_CHECK_SOCKET(s);
  std::vector<iovec> iov;
  if (!FillIov(buffers, bufferCount, iov)) return Fail(kWsaEfault);
  if (record == nullptr) {
    const ssize_t n = Transfer(s, isSend, iov, flags);
    if (n < 0) return FailFromErrno();
    if (count != nullptr) *count = ByteCount(n);
    return 0;
  }
  if (CompletionEngine* engine = CompletionEngine::IfStarted(); engine != nullptr && !engine->release(record))
    return Fail(kWsaEinval);
  if (record->hEvent != nullptr) ResetEvent(record->hEvent);
  const ssize_t n = Transfer(s, isSend, iov, flags | MSG_DONTWAIT);
  if (n >= 0) {
    record->Internal = 0;
    record->InternalHigh = ByteCount(n);
    if (count != nullptr) *count = ByteCount(n);
    if (record->hEvent != nullptr) SetEvent(record->hEvent);
    return 0;
  }
  if (!WouldBlock(errno)) return FailFromErrno();
  auto op = std::make_shared<PendingOp>();
  op->socket = s;
  op->isSend = isSend;
  op->iov = std::move(iov);
  op->flags = flags;
  op->record = record;
  if (!CompletionEngine::Instance().add(op)) return Fail(kWsaEnobufs);
  return Fail(static_cast<int>(kErrorIoPending));
}

// poll() until a descriptor is ready or the layer's clock reaches the
// deadline (negative: no limit). The poll result, or -1 with errno.
int PollUntil(std::vector<pollfd>& fds, std::int64_t deadlineNs) {
  // A test clock moves without the kernel knowing: look at it every millisecond.
  const bool manual = Clock().isManual();
  for (;;) {
    timespec limit{};
    timespec* limitPtr = nullptr;
    bool last = false;
    if (deadlineNs >= 0) {
      std::int64_t remaining = deadlineNs - Clock().nowNs();
      if (remaining <= 0) {
        remaining = 0;
        last = true;
      }
      if (manual) remaining = std::min<std::int64_t>(remaining, kNsPerMs);
      limit.tv_sec = static_cast<time_t>(remaining / 1000000000);
      limit.tv_nsec = static_cast<long>(remaining % 1000000000);
      limitPtr = &limit;
    }
    const int n = ::ppoll(fds.data(), fds.size(), limitPtr, nullptr);
    if (n < 0 && errno == EINTR) continue;
    if (n != 0 || last) return n;
  }
}

std::size_t SetSize(const fd_set* set) {
  return set != nullptr ? std::min<std::size_t>(set->fd_count, FD_SETSIZE_SOCKETS) : 0;
}

// Keeps the sockets of the set whose poll result matches; their number.
int KeepReady(fd_set* set, const std::vector<pollfd>& fds, short mask) {
  if (set == nullptr) return 0;
  fd_set kept;
  for (std::size_t i = 0; i < SetSize(set); ++i) {
    const SOCKET s = set->fd_array[i];
    for (const pollfd& p : fds)
      if (p.fd == Fd(s) && (p.revents & mask) != 0) FdSet(s, kept);
  }
  *set = kept;
  return static_cast<int>(kept.fd_count);
}

}  // namespace

void FdZero(fd_set& set) { set.fd_count = 0; }

void FdSet(SOCKET s, fd_set& set) {
  if (FdIsSet(s, set) || set.fd_count >= FD_SETSIZE_SOCKETS) return;
  set.fd_array[set.fd_count++] = s;
}

void FdClr(SOCKET s, fd_set& set) {
  const std::size_t n = SetSize(&set);
  auto end = std::remove(set.fd_array, set.fd_array + n, s);
  set.fd_count = static_cast<unsigned int>(end - set.fd_array);
}

bool FdIsSet(SOCKET s, const fd_set& set) {
  const std::size_t n = SetSize(&set);
  return std::find(set.fd_array, set.fd_array + n, s) != set.fd_array + n;
}

int WSAStartup(std::uint16_t version, WSADATA* data) {
  if (data != nullptr) {
    data->wVersion = version;
    data->wHighVersion = 0x0202;
  }
  return 0;
}

int WSACleanup() { return 0; }

SOCKET socket(int family, int type, int protocol) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    FailFromErrno();
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

SOCKET WSASocketW(int family, int type, int protocol, WSAPROTOCOL_INFOW* info, GROUP group, std::uint32_t) {
  if (info != nullptr || group != 0) {
    Fail(kWsaEinval);
    return INVALID_SOCKET;
  }
  return socket(family, type, protocol);
}

int connect(SOCKET s, const sockaddr* address, int length) {
  NET_CHECK_SOCKET(s);
  if (length < 0) return Fail(kWsaEfault);
  if (::connect(Fd(s), address, static_cast<socklen_t>(length)) != 0) return FailFromErrno();
  return 0;
}

int WSAConnect(SOCKET s, const sockaddr* address, int length, WSABUF* callerData, WSABUF* calleeData,
               QOS* socketQos, QOS* groupQos) {
  const bool callerGiven = callerData != nullptr && callerData->len != 0;
  const bool calleeGiven = calleeData != nullptr && calleeData->len != 0;
  if (callerGiven || calleeGiven || socketQos != nullptr || groupQos != nullptr) return Fail(kWsaEopnotsupp);
  return connect(s, address, length);
}

int bind(SOCKET s, const sockaddr* address, int length) {
  NET_CHECK_SOCKET(s);
  if (length < 0) return Fail(kWsaEfault);
  if (::bind(Fd(s), address, static_cast<socklen_t>(length)) != 0) return FailFromErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  NET_CHECK_SOCKET(s);
  if (::listen(Fd(s), backlog) != 0) return FailFromErrno();
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int* length) {
  if (!IsDescriptor(s)) {
    Fail(kWsaEnotsock);
    return INVALID_SOCKET;
  }
  socklen_t size = length != nullptr && *length > 0 ? static_cast<socklen_t>(*length) : 0;
  // The accepted socket takes over the listener's blocking mode, as in the original.
  const int status = ::fcntl(Fd(s), F_GETFL);
  const int flags = SOCK_CLOEXEC | (status >= 0 && (status & O_NONBLOCK) != 0 ? SOCK_NONBLOCK : 0);
  int fd;
  do {
    fd = ::accept4(Fd(s), address, address != nullptr ? &size : nullptr, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    FailFromErrno();
    return INVALID_SOCKET;
  }
  if (length != nullptr && address != nullptr) *length = static_cast<int>(size);
  return static_cast<SOCKET>(fd);
}

int send(SOCKET s, const char* buffer, int length, int flags) {
  NET_CHECK_SOCKET(s);
  if (length < 0) return Fail(kWsaEfault);
  ssize_t n;
  do {
    n = ::send(Fd(s), buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? FailFromErrno() : static_cast<int>(n);
}

int recv(SOCKET s, char* buffer, int length, int flags) {
  NET_CHECK_SOCKET(s);
  if (length < 0) return Fail(kWsaEfault);
  ssize_t n;
  do {
    n = ::recv(Fd(s), buffer, static_cast<std::size_t>(length), flags);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? FailFromErrno() : static_cast<int>(n);
}

int sendto(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int toLength) {
  NET_CHECK_SOCKET(s);
  if (length < 0 || toLength < 0) return Fail(kWsaEfault);
  ssize_t n;
  do {
    n = ::sendto(Fd(s), buffer, static_cast<std::size_t>(length), flags | MSG_NOSIGNAL, to,
                 static_cast<socklen_t>(toLength));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? FailFromErrno() : static_cast<int>(n);
}

int recvfrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromLength) {
  NET_CHECK_SOCKET(s);
  if (length < 0) return Fail(kWsaEfault);
  socklen_t size = fromLength != nullptr && *fromLength > 0 ? static_cast<socklen_t>(*fromLength) : 0;
  ssize_t n;
  do {
    n = ::recvfrom(Fd(s), buffer, static_cast<std::size_t>(length), flags, from,
                   from != nullptr ? &size : nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailFromErrno();
  if (from != nullptr && fromLength != nullptr) *fromLength = static_cast<int>(size);
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  NET_CHECK_SOCKET(s);
  if (how != SD_RECEIVE && how != SD_SEND && how != SD_BOTH) return Fail(kWsaEinval);
  if (::shutdown(Fd(s), how) != 0) return FailFromErrno();
  return 0;
}

int closesocket(SOCKET s) {
  NET_CHECK_SOCKET(s);
  if (CompletionEngine* engine = CompletionEngine::IfStarted(); engine != nullptr) engine->abort(s);
  // Linux closes the descriptor even when close() reports EINTR: never retry.
  if (::close(Fd(s)) != 0 && errno != EINTR) return FailFromErrno();
  return 0;
}

int setsockopt(SOCKET s, int level, int name, const char* value, int length) {
  NET_CHECK_SOCKET(s);
  if (length < 0 || (value == nullptr && length != 0)) return Fail(kWsaEfault);
  if (level == SOL_SOCKET && name == SO_DONTLINGER) {
    if (length < static_cast<int>(sizeof(int))) return Fail(kWsaEfault);
    int dontLinger = 0;
    std::copy_n(value, sizeof dontLinger, reinterpret_cast<char*>(&dontLinger));
    linger option{};
    socklen_t size = sizeof option;
    if (dontLinger == 0 && ::getsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &option, &size) != 0)
      return FailFromErrno();
    option.l_onoff = dontLinger != 0 ? 0 : 1;
    if (::setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &option, sizeof option) != 0) return FailFromErrno();
    return 0;
  }
  if (::setsockopt(Fd(s), level, name, value, static_cast<socklen_t>(length)) != 0) return FailFromErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* length) {
  NET_CHECK_SOCKET(s);
  if (value == nullptr || length == nullptr || *length < 0) return Fail(kWsaEfault);
  socklen_t size = static_cast<socklen_t>(*length);
  if (::getsockopt(Fd(s), level, name, value, &size) != 0) return FailFromErrno();
  *length = static_cast<int>(size);
  // A pending error is reported as a sockets error, as in the original.
  if (level == SOL_SOCKET && name == SO_ERROR && size >= sizeof(int)) {
    int err = 0;
    std::copy_n(value, sizeof err, reinterpret_cast<char*>(&err));
    if (err != 0) err = WsaErrorFromErrno(err);
    std::copy_n(reinterpret_cast<const char*>(&err), sizeof err, value);
  }
  return 0;
}

int getsockname(SOCKET s, sockaddr* address, int* length) {
  NET_CHECK_SOCKET(s);
  if (address == nullptr || length == nullptr || *length < 0) return Fail(kWsaEfault);
  socklen_t size = static_cast<socklen_t>(*length);
  if (::getsockname(Fd(s), address, &size) != 0) return FailFromErrno();
  *length = static_cast<int>(size);
  return 0;
}

int ioctlsocket(SOCKET s, long command, std::uint32_t* argument) {
  NET_CHECK_SOCKET(s);
  if (argument == nullptr) return Fail(kWsaEfault);
  if (command == static_cast<long>(FIONBIO)) {
    const int status = ::fcntl(Fd(s), F_GETFL);
    if (status < 0) return FailFromErrno();
    const int wanted = *argument != 0 ? (status | O_NONBLOCK) : (status & ~O_NONBLOCK);
    if (wanted != status && ::fcntl(Fd(s), F_SETFL, wanted) != 0) return FailFromErrno();
    return 0;
  }
  if (command == static_cast<long>(FIONREAD)) {
    int available = 0;
    if (::ioctl(Fd(s), FIONREAD, &available) != 0) return FailFromErrno();
    *argument = static_cast<std::uint32_t>(std::max(available, 0));
    return 0;
  }
  return Fail(kWsaEinval);
}

int select(int, fd_set* readSet, fd_set* writeSet, fd_set* errorSet, const timeval* timeout) {
  constexpr short kReadReady = POLLIN | POLLHUP | POLLERR;
  constexpr short kWriteReady = POLLOUT | POLLERR;
  constexpr short kErrorReady = POLLPRI | POLLERR;
  std::vector<pollfd> fds;
  bool notSocket = false;
  auto add = [&](const fd_set* set, short events) {
    for (std::size_t i = 0; i < SetSize(set); ++i) {
      const SOCKET s = set->fd_array[i];
      if (!IsDescriptor(s)) {
        notSocket = true;
        continue;
      }
      auto it = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) { return p.fd == Fd(s); });
      if (it == fds.end()) it = fds.insert(fds.end(), pollfd{Fd(s), 0, 0});
      it->events |= events;
    }
  };
  add(readSet, POLLIN);
  add(writeSet, POLLOUT);
  add(errorSet, POLLPRI);
  if (fds.empty() && !notSocket) return Fail(kWsaEinval);
  if (notSocket) return Fail(kWsaEnotsock);
  if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(kWsaEinval);

  std::int64_t deadlineNs = -1;
  if (timeout != nullptr) {
    const std::int64_t seconds = std::min<std::int64_t>(timeout->tv_sec, INT64_MAX / 1000000000 / 4);
    deadlineNs = Clock().nowNs() + seconds * 1000000000 + static_cast<std::int64_t>(timeout->tv_usec) * 1000;
  }
  const int ready = PollUntil(fds, deadlineNs);
  if (ready < 0) return FailFromErrno();
  for (const pollfd& p : fds)
    if (p.revents & POLLNVAL) return Fail(kWsaEnotsock);
  return KeepReady(readSet, fds, kReadReady) + KeepReady(writeSet, fds, kWriteReady) +
         KeepReady(errorSet, fds, kErrorReady);
}

ConnectWait WaitForConnect(SOCKET s, const WakeEvent* wake, std::int64_t deadlineNs) {
  std::vector<pollfd> fds = {pollfd{Fd(s), POLLOUT, 0}};
  if (wake != nullptr && wake->descriptor() >= 0) fds.push_back(pollfd{wake->descriptor(), POLLIN, 0});
  const int ready = PollUntil(fds, deadlineNs);
  if (ready < 0 || fds[0].revents != 0) return ConnectWait::kOutcome;
  return ready > 0 ? ConnectWait::kWoken : ConnectWait::kTimedOut;
}

bool GetHostAddressIPv4(const char* host, in_addr& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host != nullptr ? host : "", nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    WSASetLastError(rc != 0 ? WsaErrorFromAddrInfo(rc) : kWsaHostNotFound);
    return false;
  }
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

std::uint32_t inet_addr(const char* text) { return text != nullptr ? ::inet_addr(text) : INADDR_NONE; }

std::string InetToText(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

int WSASend(SOCKET s, WSABUF* buffers, std::uint32_t bufferCount, std::uint32_t* sent, std::uint32_t flags,
            WSAOVERLAPPED* overlapped, void* completionRoutine) {
  if (completionRoutine != nullptr) return Fail(kWsaEopnotsupp);
  return StartOverlapped(s, true, buffers, bufferCount, sent, static_cast<int>(flags), overlapped);
}

int WSARecv(SOCKET s, WSABUF* buffers, std::uint32_t bufferCount, std::uint32_t* received,
            std::uint32_t* flags, WSAOVERLAPPED* overlapped, void* completionRoutine) {
  if (completionRoutine != nullptr) return Fail(kWsaEopnotsupp);
  const int inFlags = flags != nullptr ? static_cast<int>(*flags) : 0;
  if (flags != nullptr) *flags = 0;
  return StartOverlapped(s, false, buffers, bufferCount, received, inFlags, overlapped);
}

bool WSAGetOverlappedResult(SOCKET, WSAOVERLAPPED* overlapped, std::uint32_t* transferred, bool wait,
                            std::uint32_t* flags) {
  if (flags != nullptr) *flags = 0;
  if (overlapped == nullptr) {
    WSASetLastError(kWsaEfault);
    return false;
  }
  int error = 0;
  std::uint32_t count = 0;
  CompletionEngine* engine = CompletionEngine::IfStarted();
  if (engine == nullptr || !engine->find(overlapped, wait, error, count)) {
    // Completed at once (or never started): the record holds the outcome.
    error = overlapped->Internal == kStatusPending ? static_cast<int>(kErrorIoIncomplete)
                                                   : static_cast<int>(overlapped->Internal);
    count = static_cast<std::uint32_t>(overlapped->InternalHigh);
  }
  if (transferred != nullptr) *transferred = count;
  if (error != 0) {
    WSASetLastError(error);
    return false;
  }
  return true;
}

}  // namespace platform
