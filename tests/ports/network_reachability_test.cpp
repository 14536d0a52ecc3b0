/*
 * Runs the reachability functions against real loopback sockets, a fixed adapter list and a
 * replaceable name resolver, so the results do not hang on the machine's own network. The listener
 * counts accepted connections, which is how a test tells a fresh probe from a cached answer or
 * from no probe at all. The clock and the adapter list are installed by scoped objects that are
 * declared after what they refer to, and so are destroyed first. The resolver and the root host
 * name have no such scope: a test that sets them puts them back by hand before it ends.
 */
#include "ports/network_reachability.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net_interfaces.h"
#include "support/trace_capture.h"

namespace {

// A loopback listener that counts the connections made to it.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address carries port 0, so the kernel picks a free port; getsockname reads back
    // which one it was.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~LoopbackListener() { close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }
  // May be called twice: the descriptor becomes -1 after the first close, so the destructor does
  // not close a number that the process may have reused since.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Accepts what is queued; the number of connections so far.
  int connections() {
    // The listening socket is non-blocking, so accept returns -1 once the queue is empty and the
    // loop ends. A connection waits in the queue even after its client is gone, so a finished
    // probe is still counted.
    for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;) {
      ::close(client);
      ++accepted_;
    }
    return accepted_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int accepted_ = 0;
};

// Stands in for the system's adapter enumeration. Tests edit the public list between calls to
// imitate an address change.
class FixedAdapters : public platform::NetIfEnumerator {
 public:
  bool list(std::vector<platform::NetInterfaceAddress>& out) override {
    out = adapters;
    return true;
  }
  // The address must be dotted IPv4 text, since the result of inet_pton is not checked. Each entry
  // gets the same 24-bit netmask.
  void add(const char* name, const char* address) {
    platform::NetInterfaceAddress entry;
    entry.name = name;
    ::inet_pton(AF_INET, address, &entry.address);
    ::inet_pton(AF_INET, "255.255.255.0", &entry.netmask);
    adapters.push_back(entry);
  }
  std::vector<platform::NetInterfaceAddress> adapters;
};

TEST(NetworkReachability, LoopbackListenerIsReachableAndClosedPortIsNot) {
  LoopbackListener listener;
  EXPECT_TRUE(IsHostConnectionAvailable(L"127.0.0.1", listener.port(), 500));
  EXPECT_EQ(listener.connections(), 1);
  const int port = listener.port();
  listener.close();
  // Nothing listens on the port any more, so loopback refuses the connect and the probe need not
  // run into its time-out.
  EXPECT_FALSE(IsHostConnectionAvailable(L"127.0.0.1", port, 500));
}

TEST(NetworkReachability, UnansweredProbeEndsThreeSecondsAfterItsStart) {
  // A listener that accepts nothing with a full queue: further connects hang.
  LoopbackListener listener;
  ::listen(listener.fd(), 0);
  std::vector<int> fillers;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(listener.port()));
  // Four connects are more than a queue of length 0 takes in. Non-blocking sockets keep the test
  // itself from hanging on those left pending, and they stay open until the probe has returned so
  // that the queue stays full.
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  platform::ManualClock clock(1000 * platform::kNsPerMs, false);
  const platform::ScopedClock installed(clock);
  std::atomic<bool> finished{false};
  // Moves the manual clock 20 ms for each real millisecond or so, so that 3000 ms pass in 150
  // steps, well under a second of real time on an idle machine.
  std::thread ticker([&] {
    while (!finished) {
      clock.advanceMs(20);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::int64_t startNs = clock.nowNs();
  const bool reached = IsHostConnectionAvailable(L"127.0.0.1", listener.port(), 500);
  const std::int64_t tookMs = (clock.nowNs() - startNs) / platform::kNsPerMs;
  // The ticker has to run until the probe is back, because the probe's time limit is measured on
  // this clock. It is joined before the clock and the flag it refers to go out of scope.
  finished = true;
  ticker.join();
  for (const int fd : fillers) ::close(fd);
  EXPECT_FALSE(reached);
  // 2000 ms for a time-out below it, 1000 more, and the cancelled connect at once.
  EXPECT_GE(tookMs, 3000);
  EXPECT_LT(tookMs, 3500);
}

TEST(NetworkReachability, OpenNetworkReportsItsErrorCode) {
  LoopbackListener listener;
  for (const int timeout : {-1, 3}) {
    int error = 0;
    platform::SOCKET socket =
        NetworkCommunication::OpenNetwork(L"127.0.0.1", listener.port(), &error, timeout);
    EXPECT_NE(socket, platform::INVALID_SOCKET) << timeout;
    EXPECT_EQ(error, NetworkCommunication::kOpenOk) << timeout;
    // CloseNetwork also resets the caller's variable, which the next line checks.
    EXPECT_TRUE(NetworkCommunication::CloseNetwork(socket));
    EXPECT_EQ(socket, platform::INVALID_SOCKET);
  }
  const int port = listener.port();
  listener.close();
  int error = 0;
  EXPECT_EQ(NetworkCommunication::OpenNetwork(L"127.0.0.1", port, &error, 3), platform::INVALID_SOCKET);
  EXPECT_EQ(error, NetworkCommunication::kOpenFailed);
}

TEST(NetworkReachability, InternetAnswerIsCachedUntilAnAdapterAddressChanges) {
  FixedAdapters adapters;
  adapters.add("eth0", "10.0.0.12");
  const platform::ScopedNetInterfaces installed(adapters);
  LoopbackListener listener;
  testsupport::TraceCapture trace;

  EXPECT_TRUE(IsInternetConnected(L"127.0.0.1", listener.port(), false));
  // Same host, port and adapters: the answer comes from the cache, so the connection count stays
  // at 1 and the trace line appears once.
  EXPECT_TRUE(IsInternetConnected(L"127.0.0.1", listener.port(), false));
  EXPECT_EQ(listener.connections(), 1);
  EXPECT_EQ(trace.count("- YES for less then 5 min ago."), 1);

  // True as the last argument passes over the cached answer and makes a second connection.
  EXPECT_TRUE(IsInternetConnected(L"127.0.0.1", listener.port(), true));
  EXPECT_EQ(listener.connections(), 2);

  // Two digits swapped: another network, so the cached answer goes.
  adapters.adapters[0].address.s_addr = 0;
  ::inet_pton(AF_INET, "10.0.0.21", &adapters.adapters[0].address);
  EXPECT_TRUE(IsInternetConnected(L"127.0.0.1", listener.port(), false));
  // The third connection came although the call did not ask for a fresh probe; the changed address
  // alone caused it.
  EXPECT_EQ(listener.connections(), 3);
}

TEST(NetworkReachability, WithoutAnActiveAdapterNothingIsProbed) {
  FixedAdapters adapters;  // only loopback: the list has nothing
  const platform::ScopedNetInterfaces installed(adapters);
  LoopbackListener listener;
  int lookups = 0;
  // This resolver would answer yes, so a false result together with a count of 0 shows that the
  // adapter check comes before any lookup.
  NetworkCommunication::SetHostResolver([&](const std::string&) { return ++lookups, true; });
  EXPECT_FALSE(IsInternetConnected(L"127.0.0.1", listener.port(), true));
  EXPECT_FALSE(IsInternetConnected(nullptr, 0, false));
  // The resolver refers to a local variable, so it has to be removed before the test returns.
  NetworkCommunication::SetHostResolver(nullptr);
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_EQ(lookups, 0);
}

TEST(NetworkReachability, WithoutHostOnlyTheRootNameIsLookedUp) {
  FixedAdapters adapters;
  adapters.add("wlan0", "192.168.1.5");
  const platform::ScopedNetInterfaces installed(adapters);
  // The .invalid domain is reserved and does not resolve, so a positive answer can only come from
  // the resolver set below.
  NetworkCommunication::SetRootHostName("root.test.invalid");
  std::vector<std::string> asked;
  bool answer = true;
  NetworkCommunication::SetHostResolver([&](const std::string& name) {
    asked.push_back(name);
    return answer;
  });
  EXPECT_TRUE(IsInternetConnected(nullptr, 0, false));
  answer = false;
  // The earlier yes is not reused on this path: the result follows the resolver at once, and the
  // name is asked for a second time.
  EXPECT_FALSE(IsInternetConnected(nullptr, 0, false));
  NetworkCommunication::SetHostResolver(nullptr);
  NetworkCommunication::SetRootHostName("a.root-servers.net");
  EXPECT_EQ(asked, (std::vector<std::string>{"root.test.invalid", "root.test.invalid"}));
}

TEST(NetworkReachability, FingerprintTellsSwappedDigitsApart) {
  FixedAdapters adapters;
  adapters.add("eth0", "10.0.0.12");
  const platform::ScopedNetInterfaces installed(adapters);
  std::uint32_t first = 0;
  ASSERT_TRUE(HasActiveNetworkAdapters(&first));
  ::inet_pton(AF_INET, "10.0.0.21", &adapters.adapters[0].address);
  std::uint32_t second = 0;
  ASSERT_TRUE(HasActiveNetworkAdapters(&second));
  EXPECT_NE(first, second);
}

}  // namespace
