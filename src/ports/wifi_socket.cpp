/*
 * These functions give the Wi-Fi ports their waiting, sending, closing and draining on a socket,
 * with the waits, the send loop and the drain measured against an AsyncTimer deadline. Each wait
 * works out the time left afresh, so a loop of many short waits still ends at the one deadline it
 * was given. SendAll and DrainForPurge hold only the loop and its bounds; the actual send or read
 * is a callback from the port. The only state lives in a DrainLimit, which lasts for one purge.
 */
#include "ports/wifi_socket.h"

#include <algorithm>
#include <climits>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "ports/wifi_port.h"
#include "runtime/socket_helpers.h"

namespace vrn::comm::vrn_ports::wifi_socket {
namespace {

constexpr unsigned int kHighestPortNumber = 65535;
constexpr unsigned int kPurgeQuietMs = 100;

// The time left before the deadline as a select limit.
timeval TimeLeft(const AsyncTimer& timer) {
  // select wants whole seconds and a remainder in microseconds below one million: 1250 ms left
  // becomes tv_sec 1 and tv_usec 250000. A passed deadline gives 0 and 0, which makes select poll
  // and return at once.
  const std::uint64_t ms = MsLeft(timer);
  timeval limit{};
  limit.tv_sec = static_cast<decltype(limit.tv_sec)>(ms / 1000);
  limit.tv_usec = static_cast<decltype(limit.tv_usec)>((ms % 1000) * 1000);
  return limit;
}

// The bounds of one purge: each wait for more input lasts the quiet time, and
// the whole drain ends at the time limit or the byte budget.
class DrainLimit {
 public:
  DrainLimit() : total_(WiFiPortBase::kPurgeTimeLimitMs) {}

  bool reached() const { return drained_ >= WiFiPortBase::kPurgeByteBudget || total_.remainingMs() < 1; }
  // The quiet time is cut to what is left of the whole purge: with 40 ms left the next read waits
  // 40 ms, not 100, so the last wait does not overrun the limit.
  AsyncTimer nextWait() const {
    return AsyncTimer(
        static_cast<unsigned int>(std::clamp<std::int64_t>(total_.remainingMs(), 0, kPurgeQuietMs)));
  }
  // The min keeps the unsigned subtraction from wrapping to a huge room should a read report more
  // bytes than it was allowed.
  unsigned int room() const {
    return WiFiPortBase::kPurgeByteBudget - std::min(drained_, WiFiPortBase::kPurgeByteBudget);
  }
  // n must not be negative, as the cast would turn it into a huge count; DrainForPurge leaves its
  // loop before adding such a value.
  void add(int n) { drained_ += static_cast<unsigned int>(n); }

  // The drain stopped before the instrument went quiet.
  void traceIfCut(const char* portName) const {
    if (!reached()) return;
    const std::int64_t ms = (platform::Clock().nowNs() - total_.startNs()) / platform::kNsPerMs;
    vrnutils::TraceA("%s: purge cut after %u bytes and %lld ms, the instrument is still sending", portName,
                     drained_, static_cast<long long>(ms));
  }

 private:
  AsyncTimer total_;
  unsigned int drained_ = 0;
};

}  // namespace

// The clamp comes before the cast: -5 ms taken as unsigned would be an almost endless wait.
std::uint64_t MsLeft(const AsyncTimer& timer) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(timer.remainingMs(), 0));
}

int ClampLength(unsigned int size) { return static_cast<int>(std::min<unsigned int>(size, INT_MAX)); }

bool InstrumentAddress(const CVrnStringT<char>& host, unsigned int port, const char* portName,
                       sockaddr_in& address) {
  // The test must precede the cast to 16 bits, where 65616 would turn into port 80. On refusal
  // address keeps its former content.
  if (port > kHighestPortNumber) {
    vrnutils::TraceA("%s: port number %u refused, the highest is %u", portName, port, kHighestPortNumber);
    platform::WSASetLastError(platform::kWsaEinval);
    return false;
  }
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = platform::inet_addr(host.c_str());
  return true;
}

int WaitReadable(platform::SOCKET socket, const AsyncTimer& timer, const platform::WakeEvent* wake) {
  if (wake != nullptr) {
    // With a wake-up the wait runs to the absolute deadline, and every result other than input,
    // the wake-up included, is returned as 0.
    const platform::InputWait result =
        platform::WaitForInput(static_cast<int>(socket), {wake}, timer.deadlineNs());
    return result == platform::InputWait::kInput ? 1 : 0;
  }
  platform::fd_set readSet;
  platform::FdSet(socket, readSet);
  const timeval limit = TimeLeft(timer);
  // select takes the highest descriptor plus one as its first argument, here the only socket plus
  // one.
  return platform::select(static_cast<int>(socket + 1), &readSet, nullptr, nullptr, &limit);
}

int WaitWritable(platform::SOCKET socket, const AsyncTimer& timer) {
  platform::fd_set writeSet;
  platform::FdSet(socket, writeSet);
  const timeval limit = TimeLeft(timer);
  return platform::select(static_cast<int>(socket + 1), nullptr, &writeSet, nullptr, &limit);
}

// The handle is marked invalid only after a successful close, so a second call then returns true
// without closing a descriptor number that may already belong to another socket.
bool CloseSocket(platform::SOCKET& socket, const char* place) {
  if (socket == platform::INVALID_SOCKET) return true;
  if (SocketHelpers::closeSocket(socket) == platform::SOCKET_ERROR) {
    SocketHelpers::logError("Socket close error", place);
    return false;
  }
  socket = platform::INVALID_SOCKET;
  return true;
}

IPort::RetCode SendAll(platform::SOCKET socket, const unsigned char* data, unsigned int size,
                       const AsyncTimer& timer, const char* place,
                       const std::function<int(const char* bytes, int length)>& sendOnce,
                       unsigned int& sent) {
  // Size 0 skips the loop and gives Ok without touching the socket. With 1000 bytes of which the
  // first call takes 600, the next pass offers data + 600 with length 400.
  sent = 0;
  while (sent < size) {
    if (timer.remainingMs() < 1) break;
    const int ready = WaitWritable(socket, timer);
    if (ready == 0) break;
    const int n =
        ready < 0 ? -1 : sendOnce(reinterpret_cast<const char*>(data + sent), ClampLength(size - sent));
    if (n < 1) {
      // A socket reported writable can still refuse the bytes; that is no failure, and the loop
      // goes back to waiting. The ready > 0 test limits this to errors of sendOnce, since after a
      // failed select the last error belongs to that call. A result of 0 counts as a failure.
      if (n < 0 && ready > 0 && platform::WSAGetLastError() == platform::kWsaEwouldblock) continue;
      SocketHelpers::logError("Socket send error", place);
      return IPort::WriteFailed;
    }
    sent += static_cast<unsigned int>(n);
  }
  return sent == size ? IPort::Ok : IPort::Timeout;
}

void DrainForPurge(const char* portName,
                   const std::function<int(unsigned int room, const AsyncTimer& wait)>& readOnce) {
  DrainLimit limit;
  while (!limit.reached()) {
    // Both bounds are worked out anew for each read. A result of 0 keeps the loop going without
    // using up the byte budget, so then the time limit is what ends it.
    const int n = readOnce(limit.room(), limit.nextWait());
    if (n < 0) break;
    limit.add(n);
  }
  limit.traceIfCut(portName);
}

}  // namespace vrn::comm::vrn_ports::wifi_socket
