#include "runtime/socket_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/win_error.h"
#include "support/counting_clock.h"
#include "support/loopback.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::CountingClock;

using platform::SOCKET;

using testsupport::Loopback;
using testsupport::PortOf;

// A loopback TCP listener of the test, on an ephemeral port.
class Listener {
 public:
  explicit Listener(int backlog = 8) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = Loopback(0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    port_ = PortOf(fd_);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// A port that was bound and closed again: nobody listens there.
std::uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const std::uint16_t port = PortOf(fd);
  ::close(fd);
  return port;
}

// A non-blocking socket whose connect to the port has just returned.
class NonBlockingClient {
 public:
  explicit NonBlockingClient(std::uint16_t port) : s_(platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    EXPECT_TRUE(SocketHelpers::setNonBlocking(s_));
    const sockaddr_in address = Loopback(port);
    result_ = platform::connect(s_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~NonBlockingClient() { SocketHelpers::closeSocket(s_); }
  NonBlockingClient(const NonBlockingClient&) = delete;
  NonBlockingClient& operator=(const NonBlockingClient&) = delete;

  SOCKET socket() const { return s_; }
  int result() const { return result_; }

 private:
  SOCKET s_;
  int result_;
};

bool IsOpenDescriptor(SOCKET s) { return ::fcntl(static_cast<int>(s), F_GETFD) != -1; }

TEST(SocketHelpers, RefusedLoopbackConnectIsReportedAsRefusedNotConnected) {
  NonBlockingClient client(ClosedPort());
  ASSERT_EQ(client.result(), platform::SOCKET_ERROR);
  EXPECT_FALSE(SocketHelpers::waitConnected(client.socket(), 1));
  EXPECT_EQ(SocketHelpers::lastError(), platform::kWsaEconnrefused);
}

TEST(SocketHelpers, LoopbackConnectToListenerIsReportedAsConnected) {
  Listener listener;
  NonBlockingClient client(listener.port());
  if (client.result() == platform::SOCKET_ERROR) {
    ASSERT_EQ(SocketHelpers::lastError(), platform::kWsaEwouldblock);
    ASSERT_TRUE(SocketHelpers::waitConnected(client.socket(), 1));
  }
  ASSERT_TRUE(SocketHelpers::setBlocking(client.socket()));
  const int peer = ::accept(listener.fd(), nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(platform::send(client.socket(), "ping", 4, 0), 4);
  char got[4] = {};
  EXPECT_EQ(::recv(peer, got, sizeof got, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  ::close(peer);
}

// A listener whose full queue keeps the next connects in progress.
using FullListener = testsupport::StalledListener;

TEST(SocketHelpers, ConnectStillInProgressIsNotConnectedWhenPolledOnce) {
  FullListener listener;
  NonBlockingClient client(listener.port());
  ASSERT_EQ(client.result(), platform::SOCKET_ERROR);
  ASSERT_EQ(SocketHelpers::lastError(), platform::kWsaEwouldblock);
  EXPECT_FALSE(SocketHelpers::waitConnected(client.socket(), 0));
}

TEST(SocketHelpers, ConnectInProgressTimesOutAfterWholeSecondsOnTheLayerClock) {
  FullListener listener;
  NonBlockingClient client(listener.port());
  ASSERT_EQ(SocketHelpers::lastError(), platform::kWsaEwouldblock);
  CountingClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    platform::WSASetLastError(platform::kWsaEwouldblock);  // last error is per thread
    EXPECT_FALSE(SocketHelpers::waitConnected(client.socket(), 2));
    done = true;
  });
  ASSERT_TRUE(clock.awaitReads(0, 2));
  clock.advanceMs(1999);
  ASSERT_TRUE(clock.awaitMoreReads(3));
  EXPECT_FALSE(done.load());
  clock.advanceMs(1);
  waiter.join();
  EXPECT_TRUE(done.load());
}

// The connect gives up when the wake-up is set, long before its own limit;
// the clock stands still, so only the wake-up can end the wait.
TEST(SocketHelpers, ConnectInProgressEndsWhenItsWakeUpIsSet) {
  FullListener listener;
  ASSERT_TRUE(listener.stalls());
  NonBlockingClient client(listener.port());
  ASSERT_EQ(SocketHelpers::lastError(), platform::kWsaEwouldblock);
  platform::ManualClock clock(1000 * platform::kNsPerMs, false);
  platform::ScopedClock scoped(clock);
  platform::WakeEvent wake;
  auto call = std::async(std::launch::async, [&] {
    platform::WSASetLastError(platform::kWsaEwouldblock);
    const bool connected = SocketHelpers::completeConnect(client.socket(), 60000, &wake);
    return std::make_pair(connected, platform::WSAGetLastError());
  });
  EXPECT_NE(call.wait_for(std::chrono::milliseconds(50)), std::future_status::ready) << "it waits";
  wake.set();
  const bool ended = call.wait_for(testsupport::kSoon) == std::future_status::ready;
  if (!ended) clock.advanceMs(60000);
  ASSERT_TRUE(ended);
  const auto [connected, error] = call.get();
  EXPECT_FALSE(connected);
  EXPECT_EQ(error, platform::kWsaEintr);
}

TEST(SocketHelpers, WaitConnectedGivesUpAtOnceForNegativeTimeOrAnotherError) {
  FullListener listener;
  NonBlockingClient client(listener.port());
  platform::ManualClock clock;  // a wait would never end on this clock
  platform::ScopedClock scoped(clock);
  struct Row {
    int seconds;
    int lastError;
  };
  const Row rows[] = {
      {-1, platform::kWsaEwouldblock},
      {5, platform::kWsaEconnrefused},
      {5, platform::kWsaEinval},
  };
  for (const Row& row : rows) {
    auto call = std::async(std::launch::async, [&] {
      platform::WSASetLastError(row.lastError);
      const bool connected = SocketHelpers::waitConnected(client.socket(), row.seconds);
      return std::make_pair(connected, platform::WSAGetLastError());
    });
    const bool quick = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!quick) clock.advanceMs(10000);  // release a wait that should not have begun
    EXPECT_TRUE(quick) << row.seconds << " " << row.lastError;
    const auto [connected, after] = call.get();
    EXPECT_FALSE(connected) << row.seconds << " " << row.lastError;
    EXPECT_EQ(after, row.lastError) << "nothing else was called";
  }
}

TEST(SocketHelpers, CloseSocketOfTheInvalidSocketReturnsZeroAndCallsNothing) {
  platform::WSASetLastError(12345);
  EXPECT_EQ(SocketHelpers::closeSocket(platform::INVALID_SOCKET), 0);
  EXPECT_EQ(platform::WSAGetLastError(), 12345);
}

TEST(SocketHelpers, CloseSocketClosesAndReportsAFailedClose) {
  const SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(s, platform::INVALID_SOCKET);
  EXPECT_EQ(SocketHelpers::closeSocket(s), 0);
  EXPECT_FALSE(IsOpenDescriptor(s));
  EXPECT_EQ(SocketHelpers::closeSocket(s), platform::SOCKET_ERROR);
  EXPECT_EQ(SocketHelpers::lastError(), platform::kWsaEbadf);
}

TEST(SocketHelpers, BlockingModeSwitchesAndFailsOnANonSocket) {
  const SOCKET s = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const sockaddr_in address = Loopback(0);
  ASSERT_EQ(platform::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  char byte = 0;
  ASSERT_TRUE(SocketHelpers::setNonBlocking(s));
  EXPECT_EQ(platform::recv(s, &byte, 1, 0), platform::SOCKET_ERROR);
  EXPECT_EQ(SocketHelpers::lastError(), platform::kWsaEwouldblock);
  ASSERT_TRUE(SocketHelpers::setBlocking(s));
  EXPECT_EQ(::fcntl(static_cast<int>(s), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(SocketHelpers::closeSocket(s), 0);
  EXPECT_FALSE(SocketHelpers::setNonBlocking(s));
  EXPECT_FALSE(SocketHelpers::setBlocking(platform::INVALID_SOCKET));
  EXPECT_EQ(SocketHelpers::lastError(), platform::kWsaEnotsock);
}

TEST(SocketHelpers, ErrorTextComesFromTheMessageTableOrLeavesTheTextAlone) {
  CVrnStringT<wchar_t> text(L"kept");
  EXPECT_TRUE(SocketHelpers::errorText(platform::kWsaEconnrefused, text));
  EXPECT_EQ(text, L"The connection was refused by the remote host.\r\n");
  text = L"kept";
  EXPECT_FALSE(SocketHelpers::errorText(12345, text));
  EXPECT_EQ(text, L"kept");
}

TEST(SocketHelpers, LogErrorWritesOneLineWithBothTextsCodeAndMessage) {
  struct Row {
    int code;
    std::string expected;
  };
  const Row rows[] = {
      {platform::kWsaEtimedout,
       "Socket send error in bool CWiFiPort::Write(const char*, int)    error: 10060 "
       "The connection attempt timed out.\r\n"},
      {12345, "Socket send error in bool CWiFiPort::Write(const char*, int)    error: 12345 "},
  };
  for (const Row& row : rows) {
    testsupport::TraceCapture trace;
    platform::WSASetLastError(row.code);
    SocketHelpers::logError("Socket send error", "bool CWiFiPort::Write(const char*, int)");
    ASSERT_EQ(trace.lines().size(), 1u) << row.code;
    EXPECT_EQ(trace.lines()[0], row.expected);
    EXPECT_EQ(SocketHelpers::lastError(), row.code) << "logging keeps the error";
  }
}

TEST(SocketHelpers, UdpDatagramTravelsWithItsSenderAddress) {
  const SOCKET a = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const SOCKET b = platform::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(platform::bind(a, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(platform::bind(b, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  const sockaddr_in to = Loopback(PortOf(static_cast<int>(b)));
  ASSERT_EQ(platform::sendto(a, "hello", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 5);

  platform::fd_set readSet;
  platform::FdSet(b, readSet);
  const timeval limit{1, 0};
  ASSERT_EQ(platform::select(0, &readSet, nullptr, nullptr, &limit), 1);
  char got[16] = {};
  sockaddr_in from{};
  int fromLength = sizeof from;
  EXPECT_EQ(platform::recvfrom(b, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  EXPECT_EQ(fromLength, static_cast<int>(sizeof from));
  EXPECT_EQ(ntohs(from.sin_port), PortOf(static_cast<int>(a)));
  EXPECT_EQ(platform::InetToText(from.sin_addr), "127.0.0.1");
  SocketHelpers::closeSocket(a);
  SocketHelpers::closeSocket(b);
}

TEST(SocketHelpers, SelectWorksForDescriptorNumbersAbove1023) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr int kHigh = 1500;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(kHigh))
    GTEST_SKIP() << "descriptor limit too low";
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= static_cast<rlim_t>(kHigh)) {
    limit.rlim_cur = kHigh + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(::dup2(pair[0], kHigh), kHigh);
  ::close(pair[0]);
  const SOCKET high = kHigh;
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  platform::fd_set readSet;
  platform::FdSet(high, readSet);
  const timeval wait{1, 0};
  EXPECT_EQ(platform::select(kHigh + 1, &readSet, nullptr, nullptr, &wait), 1);
  EXPECT_TRUE(platform::FdIsSet(high, readSet));
  ::close(kHigh);
  ::close(pair[1]);
}

TEST(SocketHelpers, HostNamesAndNumericTextsResolveToIPv4) {
  in_addr address{};
  ASSERT_TRUE(platform::GetHostAddressIPv4("127.0.0.1", address));
  EXPECT_EQ(platform::InetToText(address), "127.0.0.1");
  ASSERT_TRUE(platform::GetHostAddressIPv4("localhost", address));
  EXPECT_EQ(platform::InetToText(address), "127.0.0.1");
  EXPECT_FALSE(platform::GetHostAddressIPv4("", address));
  EXPECT_EQ(platform::WSAGetLastError(), platform::kWsaHostNotFound);
  EXPECT_EQ(platform::inet_addr("192.168.0.1"), htonl(0xC0A80001u));
  EXPECT_EQ(platform::inet_addr("10..0.1"), INADDR_NONE);
}

}  // namespace
