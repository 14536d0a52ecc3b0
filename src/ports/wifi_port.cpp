#include "ports/wifi_port.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "ports/wifi_socket.h"
#include "runtime/socket_helpers.h"

namespace vrn::comm::vrn_ports {
namespace {

using wifi_socket::ClampLength;
using wifi_socket::WaitReadable;

constexpr int kWiFiBaudRate = 576000;
constexpr unsigned int kPurgeChunk = 65536;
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

}  // namespace

// ---------------------------------------------------------------------------

int WiFiPortBase::receiveImmediately(unsigned char* buffer, unsigned int size) {
  std::scoped_lock guard(ioLock_);
  return receiveFast(buffer, size, AsyncTimer(1));
}

int WiFiPortBase::getBaudRate() { return kWiFiBaudRate; }

platform::InputWait WiFiPortBase::waitForInput(const platform::WakeEvent& wake, const AsyncTimer& deadline) {
  platform::WakeEvent closed;
  platform::SOCKET waitedOn = platform::INVALID_SOCKET;
  {
    std::scoped_lock guard(ioLock_);
    // A closed port counts as input: the reader finds out.
    if (currentSocket() == platform::INVALID_SOCKET || holdsInput()) return platform::InputWait::kInput;
    waitedOn = currentSocket();
    // Registered with the socket taken, so that a close after this, even one
    // whose descriptor number is reused at once, ends the wait.
    waits_.push_back(&closed);
  }
  const platform::InputWait result =
      platform::WaitForInput(static_cast<int>(waitedOn), {&wake, &closed}, deadline.deadlineNs());
  std::scoped_lock guard(ioLock_);
  std::erase(waits_, &closed);
  return closed.isSet() ? platform::InputWait::kInput : result;
}

void WiFiPortBase::endWaits() {
  for (platform::WakeEvent* wait : waits_) wait->set();
}

// ---------------------------------------------------------------------------

CWiFiPort::CWiFiPort(unsigned int connectTimeoutMs) : connectTimeoutMs_(connectTimeoutMs) {}

CWiFiPort::~CWiFiPort() {
  std::scoped_lock guard(ioLock_);
  if (socket_ != platform::INVALID_SOCKET) closeSocket();
}

bool CWiFiPort::closeSocket() {
  std::scoped_lock guard(ioLock_);
  endWaits();
  if (!wifi_socket::CloseSocket(socket_, kTcpCloseSignature)) return false;
  // Bytes read ahead belong to the connection just closed.
  readAheadCount_ = 0;
  readAheadPos_ = 0;
  return true;
}

bool CWiFiPort::open(const CVrnStringT<char>& host, unsigned int port) { return open(host, port, nullptr); }

bool CWiFiPort::open(const CVrnStringT<char>& host, unsigned int port, const platform::WakeEvent* cancel) {
  std::scoped_lock guard(ioLock_);
  vrnutils::TraceA("Trying To Open WiFi at %s : %u", host.c_str(), port);
  // A second open replaces the connection instead of leaking it.
  if (!closeSocket()) return false;
  socket_ = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == platform::INVALID_SOCKET) return false;
  if (!connectSocket(host, port, cancel)) return false;
  setLogNames("WiFi");
  return true;
}

bool CWiFiPort::connectSocket(const CVrnStringT<char>& host, unsigned int port,
                              const platform::WakeEvent* cancel) {
  std::scoped_lock guard(ioLock_);
  // Non-blocking, so that an instrument that never answers cannot hold the
  // port lock for the system's connect time-out of minutes, and a cancel
  // ends the wait at once.
  const AsyncTimer timer(connectTimeoutMs_);
  sockaddr_in address{};
  bool connected =
      wifi_socket::InstrumentAddress(host, port, "WiFi", address) && SocketHelpers::setNonBlocking(socket_);
  if (connected && platform::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                       platform::SOCKET_ERROR)
    connected = SocketHelpers::completeConnect(socket_, wifi_socket::MsLeft(timer), cancel);
  if (connected) connected = SocketHelpers::setBlocking(socket_);
  if (!connected) {
    SocketHelpers::logError("Socket connect error", kConnectSignature);
    closeSocket();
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
  // A wake-up would read as no byte before the deadline.
  const platform::ScopedThreadWakeUp none(nullptr);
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
  const int ready = WaitReadable(socket_, timer, platform::ThreadWakeUp());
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
  const RetCode result = wifi_socket::SendAll(
      socket_, data, size, timer, kTcpSendSignature,
      [this](const char* bytes, int length) { return platform::send(socket_, bytes, length, MSG_DONTWAIT); },
      sent);
  if (result == WriteFailed) return WriteFailed;
  if (sent > 0) notifySent(data, sent);
  return result;
}

IPort::RetCode CWiFiPort::purge() {
  std::scoped_lock guard(ioLock_);
  // Drains until the instrument is quiet; a wake-up must not look like quiet.
  const platform::ScopedThreadWakeUp none(nullptr);
  setTraceEnabled(false);
  std::vector<unsigned char> scratch(kPurgeChunk);
  wifi_socket::DrainForPurge("WiFi", [&](unsigned int room, const AsyncTimer& wait) {
    // One place more than the budget: receiveFast keeps the last for its zero.
    const int n = receiveFast(scratch.data(), std::min(kPurgeChunk, room + 1), wait);
    return n > 0 ? n : -1;
  });
  refreshTraceEnabled();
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
  endWaits();
  if (!wifi_socket::CloseSocket(socket_, kUdpCloseSignature)) return false;
  ring_.clear();
  return true;
}

bool CUdpWiFiPort::open(const CVrnStringT<char>& host, unsigned int port) {
  std::scoped_lock guard(ioLock_);
  vrnutils::TraceA("Trying To Open UDP WiFi at %s : %u", host.c_str(), port);
  if (!closeSocket()) return false;
  sockaddr_in address{};
  if (!wifi_socket::InstrumentAddress(host, port, "UDP WiFi", address)) return false;
  socket_ = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket_ == platform::INVALID_SOCKET) return false;
  destination_ = address;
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

int CUdpWiFiPort::internal_receiveFast(const AsyncTimer& timer, const platform::WakeEvent* wake) {
  std::scoped_lock guard(ioLock_);
  if (socket_ == platform::INVALID_SOCKET) return -1;
  const std::uint32_t before = ring_.size();
  for (;;) {
    const int ready = WaitReadable(socket_, timer, wake);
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
  internal_receiveFast(timer, platform::ThreadWakeUp());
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
  const RetCode result = wifi_socket::SendAll(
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
  wifi_socket::DrainForPurge("UDP WiFi", [this](unsigned int, const AsyncTimer& wait) {
    if (socket_ == platform::INVALID_SOCKET || WaitReadable(socket_, wait) <= 0) return -1;
    const int n = receiveDatagram();
    if (n == -1 || n == 0) return -1;
    return n > 0 ? n : 0;  // a stranger's datagram does not count
  });
  refreshTraceEnabled();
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
