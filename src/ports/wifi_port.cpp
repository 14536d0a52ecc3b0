#include "ports/wifi_port.h"

#include <algorithm>
#include <climits>
#include <iterator>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "runtime/socket_helpers.h"

namespace vrn::comm::vrn_ports {
namespace {

constexpr int kWiFiBaudRate = 576000;
constexpr unsigned int kPurgeChunk = 65536;
constexpr unsigned int kPurgeQuietMs = 100;
constexpr unsigned int kHighestPortNumber = 65535;
constexpr std::int64_t kDropLineIntervalNs = 1000 * platform::kNsPerMs;

constexpr const char* kTcpCloseSignature = "bool __cdecl vrn::comm::vrn_ports::CWiFiPort::closeSocket(void)";
constexpr const char* kUdpCloseSignature =
    "bool __cdecl vrn::comm::vrn_ports::CUdpWiFiPort::closeSocket(void)";
constexpr const char* kConnectSignature =
    "bool __cdecl vrn::comm::vrn_ports::CWiFiPort::connectSocket(const class vrn_text::CVrnStringT<char> "
    "&,unsigned int)";
constexpr const char* kTcpSendSignature =
    "enum vrn::comm::vrn_ports::RSPort::RetCode __cdecl vrn::comm::vrn_ports::CWiFiPort::send(const unsigned "
    "char *,unsigned int,const class AsyncTimer &)";
constexpr const char* kTcpReceiveSignature =
    "int __cdecl vrn::comm::vrn_ports::CWiFiPort::receiveFast(unsigned char *,unsigned int,const class "
    "AsyncTimer &)";
constexpr const char* kLocalAddressSignature =
    "bool __cdecl vrn::comm::vrn_ports::`anonymous-namespace'::GetLocalAddressFromSocket(unsigned int,class "
    "vrn_text::CVrnStringT<char> &)";
constexpr const char* kUdpCollectSignature =
    "int __cdecl vrn::comm::vrn_ports::CUdpWiFiPort::internal_receiveFast(const class AsyncTimer &)";
constexpr const char* kUdpOpenSignature =
    "bool __cdecl vrn::comm::vrn_ports::CUdpWiFiPort::open(const class vrn_text::CVrnStringT<char> "
    "&,unsigned int)";
constexpr const char* kUdpSendSignature =
    "enum vrn::comm::vrn_ports::RSPort::RetCode __cdecl vrn::comm::vrn_ports::CUdpWiFiPort::send(const "
    "unsigned char *,unsigned int,const class AsyncTimer &)";

// The time left before the deadline as a select limit; zero once it has passed.
timeval TimeLeft(const AsyncTimer& timer) {
  const std::int64_t ms = std::max<std::int64_t>(timer.remainingMs(), 0);
  timeval limit{};
  limit.tv_sec = static_cast<decltype(limit.tv_sec)>(ms / 1000);
  limit.tv_usec = static_cast<decltype(limit.tv_usec)>((ms % 1000) * 1000);
  return limit;
}

// select on one socket for reading: >0 readable, 0 nothing before the deadline.
int WaitReadable(platform::SOCKET socket, const AsyncTimer& timer) {
  platform::fd_set readSet;
  platform::FdSet(socket, readSet);
  const timeval limit = TimeLeft(timer);
  return platform::select(static_cast<int>(socket + 1), &readSet, nullptr, nullptr, &limit);
}

// A number above the highest is refused: cut to 16 bits it would reach some
// other port.
bool PortNumberFits(unsigned int port, const char* portName) {
  if (port <= kHighestPortNumber) return true;
  vrnutils::TraceA("%s: port number %u refused, the highest is %u", portName, port, kHighestPortNumber);
  platform::WSASetLastError(platform::kWsaEinval);
  return false;
}

// port has passed PortNumberFits.
sockaddr_in IPv4Address(const CVrnStringT<char>& host, unsigned int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = platform::inet_addr(host.c_str());
  return address;
}

int ClampLength(unsigned int size) { return static_cast<int>(std::min<unsigned int>(size, INT_MAX)); }

bool GetLocalAddressFromSocket(platform::SOCKET socket, CVrnStringT<char>& out) {
  sockaddr_in address{};
  int length = sizeof address;
  if (platform::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) ==
      platform::SOCKET_ERROR) {
    SocketHelpers::logError("getsockname error", kLocalAddressSignature);
    return false;
  }
  out = CVrnStringT<char>(platform::InetToText(address.sin_addr));
  return !out.IsEmpty();
}

// select on one socket for writing: >0 it takes bytes, 0 not before the deadline.
int WaitWritable(platform::SOCKET socket, const AsyncTimer& timer) {
  platform::fd_set writeSet;
  platform::FdSet(socket, writeSet);
  const timeval limit = TimeLeft(timer);
  return platform::select(static_cast<int>(socket + 1), nullptr, &writeSet, nullptr, &limit);
}

// The write loop both ports share. Each call first waits until the socket
// takes bytes and never blocks past the deadline, so a peer that stops
// reading gives Timeout instead of a hang under the port lock. A failed call
// fails the whole send and reports nothing.
template <typename SendOnce>
IPort::RetCode SendAll(platform::SOCKET socket, const unsigned char* data, unsigned int size,
                       const AsyncTimer& timer, const char* place, SendOnce sendOnce, unsigned int& sent) {
  sent = 0;
  while (sent < size) {
    if (timer.remainingMs() < 1) break;
    const int ready = WaitWritable(socket, timer);
    if (ready == 0) break;
    const int n =
        ready < 0 ? -1 : sendOnce(reinterpret_cast<const char*>(data + sent), ClampLength(size - sent));
    if (n < 1) {
      if (n < 0 && ready > 0 && platform::WSAGetLastError() == platform::kWsaEwouldblock) continue;
      SocketHelpers::logError("Socket send error", place);
      return IPort::WriteFailed;
    }
    sent += static_cast<unsigned int>(n);
  }
  return sent == size ? IPort::Ok : IPort::Timeout;
}

// The bounds of one purge: each wait for more input lasts the quiet time, and
// the whole drain ends at the time limit or the byte budget.
class DrainLimit {
 public:
  DrainLimit() : total_(WiFiPortBase::kPurgeTimeLimitMs) {}

  bool reached() const { return drained_ >= WiFiPortBase::kPurgeByteBudget || total_.remainingMs() < 1; }
  AsyncTimer nextWait() const {
    return AsyncTimer(
        static_cast<unsigned int>(std::clamp<std::int64_t>(total_.remainingMs(), 0, kPurgeQuietMs)));
  }
  unsigned int room() const {
    return WiFiPortBase::kPurgeByteBudget - std::min(drained_, WiFiPortBase::kPurgeByteBudget);
  }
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

// ---------------------------------------------------------------------------

int WiFiPortBase::receiveImmediately(unsigned char* buffer, unsigned int size) {
  std::scoped_lock guard(ioLock_);
  return receiveFast(buffer, size, AsyncTimer(1));
}

int WiFiPortBase::getBaudRate() { return kWiFiBaudRate; }

// ---------------------------------------------------------------------------

CWiFiPort::CWiFiPort(unsigned int connectTimeoutMs) : connectTimeoutMs_(connectTimeoutMs) {}

CWiFiPort::~CWiFiPort() {
  std::scoped_lock guard(ioLock_);
  if (socket_ != platform::INVALID_SOCKET) closeSocket();
}

bool CWiFiPort::closeSocket() {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return true;
  if (SocketHelpers::closeSocket(socket_) == platform::SOCKET_ERROR) {
    SocketHelpers::logError("Socket close error", kTcpCloseSignature);
    return false;
  }
  socket_ = platform::INVALID_SOCKET;
  // Bytes read ahead belong to the connection just closed.
  readAheadCount_ = 0;
  readAheadPos_ = 0;
  return true;
}

bool CWiFiPort::open(const CVrnStringT<char>& host, unsigned int port) {
  std::scoped_lock guard(ioLock_);
  vrnutils::TraceA("Trying To Open WiFi at %s : %u", host.c_str(), port);
  // A second open replaces the connection instead of leaking it.
  if (!closeSocket()) return false;
  socket_ = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == platform::INVALID_SOCKET) return false;
  if (!connectSocket(host, port)) return false;
  setLogNames("WiFi");
  return true;
}

bool CWiFiPort::connectSocket(const CVrnStringT<char>& host, unsigned int port) {
  std::scoped_lock guard(ioLock_);
  // Non-blocking, so that an instrument that never answers cannot hold the
  // port lock for the system's connect time-out of minutes.
  const AsyncTimer timer(connectTimeoutMs_);
  bool connected = PortNumberFits(port, "WiFi") && SocketHelpers::setNonBlocking(socket_);
  if (connected) {
    const sockaddr_in address = IPv4Address(host, port);
    if (platform::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        platform::SOCKET_ERROR)
      connected = platform::WSAGetLastError() == platform::kWsaEwouldblock && waitForConnect(timer);
  }
  if (connected) connected = SocketHelpers::setBlocking(socket_);
  if (!connected) {
    SocketHelpers::logError("Socket connect error", kConnectSignature);
    closeSocket();
    return false;
  }
  return true;
}

bool CWiFiPort::waitForConnect(const AsyncTimer& timer) {
  for (;;) {
    platform::fd_set writeSet;
    platform::fd_set errorSet;
    platform::FdSet(socket_, writeSet);
    platform::FdSet(socket_, errorSet);
    const timeval limit = TimeLeft(timer);
    const int ready = platform::select(static_cast<int>(socket_ + 1), nullptr, &writeSet, &errorSet, &limit);
    if (ready == platform::SOCKET_ERROR) return false;
    if (ready > 0) break;
    if (timer.remainingMs() < 1) {
      platform::WSASetLastError(platform::kWsaEtimedout);
      return false;
    }
  }
  // A refused connect is ready too: only the pending error tells.
  int pending = 0;
  int length = sizeof pending;
  if (platform::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) ==
      platform::SOCKET_ERROR)
    return false;
  if (pending != 0) {
    platform::WSASetLastError(pending);
    return false;
  }
  return true;
}

bool CWiFiPort::getLocalAddress(CVrnStringT<char>& out) {
  std::scoped_lock guard(ioLock_);
  return GetLocalAddressFromSocket(socket_, out);
}

bool CWiFiPort::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (readAheadCount_ == 0) {
    std::fill(std::begin(readAhead_), std::end(readAhead_), 0);
    // Through the virtual read, so the bytes are reported once, here.
    const int n = receiveFast(readAhead_, kReadAheadSize, timer);
    readAheadPos_ = 0;
    if (n < 1) return false;
    readAheadCount_ = static_cast<std::uint32_t>(n);
  }
  *byte = readAhead_[readAheadPos_++];
  if (readAheadPos_ >= readAheadCount_) readAheadCount_ = readAheadPos_ = 0;
  return true;
}

int CWiFiPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return -1;
  if (size == 0) return 0;
  if (readAheadPos_ < readAheadCount_) {
    const std::uint32_t n = std::min<std::uint32_t>(readAheadCount_ - readAheadPos_, size);
    std::copy_n(readAhead_ + readAheadPos_, n, buffer);
    readAheadPos_ += n;
    if (readAheadPos_ >= readAheadCount_) readAheadCount_ = readAheadPos_ = 0;
    return static_cast<int>(n);
  }
  const int ready = WaitReadable(socket_, timer);
  if (ready == platform::SOCKET_ERROR) {
    SocketHelpers::logError("Socket select error", kTcpReceiveSignature);
    return 0;
  }
  // The last place is kept for the terminating zero, so a size of 1 reads nothing.
  if (ready == 0 || size == 1) return 0;
  const int n = platform::recv(socket_, reinterpret_cast<char*>(buffer), ClampLength(size - 1), 0);
  if (n == platform::SOCKET_ERROR) {
    const int error = platform::WSAGetLastError();
    SocketHelpers::logError("Socket recv error", kTcpReceiveSignature);
    // A reset or broken connection is over: close it, as for a peer that
    // closed, so that the link reads as down at once.
    if (error != platform::kWsaEwouldblock) closeSocket();
    return 0;
  }
  if (n == 0) {
    // The peer closed the connection: close ours, so that the link reads
    // as down and the device reconnects.
    closeSocket();
    return 0;
  }
  buffer[n] = 0;
  notifyReceived(buffer, static_cast<unsigned int>(n));
  return n;
}

IPort::RetCode CWiFiPort::send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return WriteFailed;
  unsigned int sent = 0;
  const RetCode result = SendAll(
      socket_, data, size, timer, kTcpSendSignature,
      [this](const char* bytes, int length) { return platform::send(socket_, bytes, length, MSG_DONTWAIT); },
      sent);
  if (result == WriteFailed) return WriteFailed;
  if (sent > 0) notifySent(data, sent);
  return result;
}

IPort::RetCode CWiFiPort::purge() {
  std::scoped_lock guard(ioLock_);
  setTraceEnabled(false);
  std::vector<unsigned char> scratch(kPurgeChunk);
  DrainLimit limit;
  while (!limit.reached()) {
    // One place more than the budget: receiveFast keeps the last for its zero.
    const unsigned int size = std::min(kPurgeChunk, limit.room() + 1);
    const int n = receiveFast(scratch.data(), size, limit.nextWait());
    if (n <= 0) break;
    limit.add(n);
  }
  refreshTraceEnabled();
  limit.traceIfCut("WiFi");
  return Ok;
}

void CWiFiPort::close() {
  std::scoped_lock guard(ioLock_);
  closeSocket();
}

bool CWiFiPort::isOpen() {
  std::scoped_lock guard(ioLock_);
  return socket_ != platform::INVALID_SOCKET;
}

int CWiFiPort::bytesWaiting() {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return 0;
  std::uint32_t queued = 0;
  if (platform::ioctlsocket(socket_, FIONREAD, &queued) == platform::SOCKET_ERROR) return -1;
  // A peer that closed reads as waiting input: the read that follows notices it.
  if (queued == 0 && WaitReadable(socket_, AsyncTimer(0)) > 0) queued = 1;
  const std::uint64_t held = readAheadCount_ > readAheadPos_ ? readAheadCount_ - readAheadPos_ : 0;
  const std::uint64_t total = held + queued;
  return static_cast<int>(std::min<std::uint64_t>(total, INT_MAX));
}

// ---------------------------------------------------------------------------

CUdpWiFiPort::CUdpWiFiPort() : ring_(kRingSize), datagram_(kDatagramSize) {}

CUdpWiFiPort::~CUdpWiFiPort() {
  std::scoped_lock guard(ioLock_);
  if (socket_ != platform::INVALID_SOCKET) closeSocket();
}

bool CUdpWiFiPort::closeSocket() {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return true;
  if (SocketHelpers::closeSocket(socket_) == platform::SOCKET_ERROR) {
    SocketHelpers::logError("Socket close error", kUdpCloseSignature);
    return false;
  }
  socket_ = platform::INVALID_SOCKET;
  ring_.clear();
  return true;
}

bool CUdpWiFiPort::open(const CVrnStringT<char>& host, unsigned int port) {
  std::scoped_lock guard(ioLock_);
  vrnutils::TraceA("Trying To Open UDP WiFi at %s : %u", host.c_str(), port);
  if (!closeSocket()) return false;
  if (!PortNumberFits(port, "UDP WiFi")) return false;
  socket_ = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket_ == platform::INVALID_SOCKET) return false;
  destination_ = IPv4Address(host, port);
  // Connected, the system drops everyone else's datagrams before they can
  // crowd the instrument's out of the socket's queue. A host that cannot be
  // connected to still opens; its sends fail.
  if (platform::connect(socket_, reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_) ==
      platform::SOCKET_ERROR)
    SocketHelpers::logError("Socket connect error", kUdpOpenSignature);
  setLogNames("WiFiU");
  return true;
}

int CUdpWiFiPort::receiveDatagram() {
  sockaddr_in from{};
  int fromLength = sizeof from;
  const int n = platform::recvfrom(socket_, reinterpret_cast<char*>(datagram_.data()), kDatagramSize, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n == platform::SOCKET_ERROR) {
    SocketHelpers::logError("Socket recv error", kUdpCollectSignature);
    return -1;
  }
  // Only the instrument may feed the link; anyone else on the network could
  // otherwise inject replies. The connected socket filters too; this holds
  // when the connect failed.
  if (from.sin_family != AF_INET || from.sin_addr.s_addr != destination_.sin_addr.s_addr ||
      from.sin_port != destination_.sin_port) {
    traceDrop("not the instrument", from, n);
    return kDatagramDropped;
  }
  return n;
}

void CUdpWiFiPort::traceDrop(const char* reason, const sockaddr_in& from, int size) {
  ++dropsSinceLine_;
  const std::int64_t now = platform::Clock().nowNs();
  if (dropLineWritten_ && now - lastDropLineNs_ < kDropLineIntervalNs) return;
  vrnutils::TraceA(
      "UDP WiFi: datagram of %d bytes from %s:%u dropped (%s); %u dropped since the last such line", size,
      platform::InetToText(from.sin_addr).c_str(), static_cast<unsigned>(ntohs(from.sin_port)), reason,
      dropsSinceLine_);
  dropsSinceLine_ = 0;
  lastDropLineNs_ = now;
  dropLineWritten_ = true;
}

int CUdpWiFiPort::internal_receiveFast(const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return -1;
  const std::uint32_t before = ring_.size();
  for (;;) {
    const int ready = WaitReadable(socket_, timer);
    if (ready == platform::SOCKET_ERROR) {
      SocketHelpers::logError("Socket select error", kUdpCollectSignature);
      return -1;
    }
    if (ready == 0) break;
    // Whole or not at all: a cut datagram would run its head into the next
    // one. One the ring has no room for yet waits in the socket.
    const int waiting = platform::recvfrom(socket_, reinterpret_cast<char*>(datagram_.data()), 1,
                                           MSG_PEEK | MSG_TRUNC, nullptr, nullptr);
    if (waiting > static_cast<int>(kRingSize - 1 - ring_.size())) break;
    const int n = receiveDatagram();
    if (n == -1 || n == 0) break;
    if (n != kDatagramDropped) {
      ring_.write(datagram_.data(), static_cast<std::uint32_t>(n));
      continue;
    }
    // A stream of drops must not keep the read past its deadline.
    if (timer.remainingMs() < 1) break;
  }
  return static_cast<int>(ring_.size() - before);
}

int CUdpWiFiPort::receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return -1;
  internal_receiveFast(timer);
  if (ring_.size() == 0) return 0;
  const int n = ring_.peek(buffer, ClampLength(size), 0);
  ring_.skip(n);
  if (n > 0) notifyReceived(buffer, static_cast<unsigned int>(n));
  return n;
}

bool CUdpWiFiPort::receiveByte(unsigned char* byte, const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return false;
  if (ring_.size() == 0) internal_receiveFast(timer);
  if (ring_.size() == 0) return false;
  ring_.peek(byte, 1, 0);
  ring_.skip(1);
  return true;
}

IPort::RetCode CUdpWiFiPort::send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return WriteFailed;
  unsigned int sent = 0;
  const RetCode result = SendAll(
      socket_, data, size, timer, kUdpSendSignature,
      [this](const char* bytes, int length) {
        return platform::sendto(socket_, bytes, length, MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
      },
      sent);
  if (result == WriteFailed) return WriteFailed;
  if (sent > 0) notifySent(data, sent);
  return result;
}

IPort::RetCode CUdpWiFiPort::purge() {
  std::scoped_lock guard(ioLock_);
  setTraceEnabled(false);
  ring_.clear();
  DrainLimit limit;
  while (socket_ != platform::INVALID_SOCKET && !limit.reached()) {
    if (WaitReadable(socket_, limit.nextWait()) <= 0) break;
    const int n = receiveDatagram();
    if (n == -1 || n == 0) break;
    if (n > 0) limit.add(n);
  }
  refreshTraceEnabled();
  limit.traceIfCut("UDP WiFi");
  return Ok;
}

void CUdpWiFiPort::close() {
  std::scoped_lock guard(ioLock_);
  closeSocket();
}

bool CUdpWiFiPort::isOpen() {
  std::scoped_lock guard(ioLock_);
  return socket_ != platform::INVALID_SOCKET;
}

int CUdpWiFiPort::bytesWaiting() {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return 0;
  std::uint32_t queued = 0;  // the next datagram's size; a stranger's counts until a read drops it
  if (platform::ioctlsocket(socket_, FIONREAD, &queued) == platform::SOCKET_ERROR) return -1;
  const std::uint64_t total = std::uint64_t{ring_.size()} + queued;
  return static_cast<int>(std::min<std::uint64_t>(total, INT_MAX));
}

}  // namespace vrn::comm::vrn_ports
