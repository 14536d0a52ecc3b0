// Searches over real UDP sockets in a network namespace of the test's own,
// with the local-address list pointed at loopback subnets: 127.0.0.255 and
// the like are delivered locally, so requests reach the fake instruments
// here and nothing leaves the process's private network.
#include "ports/wifi_discovery.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net_interfaces.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "ports/wifi_discovery_messages.h"
#include "ports/wifi_scanner_discovery.h"
#include "support/counting_clock.h"
#include "support/private_network.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using namespace vrn::comm;
namespace wd = vrn::comm::wifi_discovery;
using platform::ScopedClock;
using testsupport::CountingClock;
using testsupport::Eventually;

// SetUp runs once, before the first test. A network namespace belongs to a thread and is inherited
// by the threads it starts, so entering it this early puts the fakes' and the engine's threads
// into it too.
class PrivateNetwork : public testing::Environment {
 public:
  void SetUp() override { testsupport::EnterPrivateNetwork(); }
};
// googletest takes ownership of the environment, so nothing here deletes it. Registration happens
// while the program's globals are initialised, ahead of the test run.
const testing::Environment* const kPrivateNetwork = testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The local addresses the strategies see.
class FixedInterfaces : public platform::NetIfEnumerator {
 public:
  explicit FixedInterfaces(std::vector<const char*> addresses) {
    for (const char* a : addresses) {
      platform::NetInterfaceAddress entry;
      entry.name = "test0";
      entry.address.s_addr = ::inet_addr(a);
      entry.netmask.s_addr = ::inet_addr("255.255.255.0");
      list_.push_back(entry);
    }
  }
  // An empty list still returns true: having no local address is a valid answer here, not a failed
  // enumeration.
  bool list(std::vector<platform::NetInterfaceAddress>& out) override {
    out = list_;
    return true;
  }

 private:
  std::vector<platform::NetInterfaceAddress> list_;
};

// One datagram as the fake saw it. The destination is kept because the tests check which broadcast
// address a request went to, which the sender's address cannot tell.
struct Received {
  std::string bytes;
  std::string destination;  // the address it was sent to
  sockaddr_in from{};
};

// A fake instrument on the far side, in plain POSIX so that it shares no code
// with the engine: it takes every datagram on its port, notes where it was
// sent, and answers with what `answer` gives, to the sender's address and
// `replyPort`.
class FakeInstrument {
 public:
  using Answer = std::function<std::vector<std::string>(const Received&)>;

  // The socket is bound before the constructor returns, so a request sent right afterwards queues
  // in the kernel even if the thread has not polled yet. A failed bind does not throw; tests ask
  // bound().
  FakeInstrument(std::uint16_t port, std::uint16_t replyPort, Answer answer)
      : replyPort_(replyPort), answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: the thread uses fd_ until it has been joined, so the descriptor is closed
  // last. The join takes little more than one 5 ms poll.
  ~FakeInstrument() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // The thread holds this object's address, so a copy could not work.
  FakeInstrument(const FakeInstrument&) = delete;
  FakeInstrument& operator=(const FakeInstrument&) = delete;

  bool bound() const { return bound_; }
  // Returns a copy made under the lock, so the caller can walk through it while the thread goes on
  // adding.
  std::vector<Received> received() const {
    std::scoped_lock guard(lock_);
    return received_;
  }
  std::size_t count() const {
    std::scoped_lock guard(lock_);
    return received_.size();
  }

 private:
  // Replies go out before the datagram is recorded. Once count() has reached n, the answers to the
  // first n requests have therefore been sent already.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short time-out lets the loop look at stop_ about every 5 ms when nothing arrives. A
      // time-out returns 0 and an error -1; both just go round again.
      if (::poll(&p, 1, 5) != 1) continue;
      char data[2048];
      char control[256];
      iovec io{data, sizeof data};
      Received one;
      msghdr message{};
      message.msg_name = &one.from;
      message.msg_namelen = sizeof one.from;
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      // Room for the IP_PKTINFO record that the socket option asks for. It is the source of the
      // destination address, which a plain recvfrom would not give.
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &message, 0);
      if (n < 0) continue;
      one.bytes.assign(data, static_cast<std::size_t>(n));
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          one.destination = ::inet_ntoa(reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr);
      // The reply goes to the sender's address but to replyPort_, because the engine listens on a
      // fixed port that need not be the one it sent from.
      sockaddr_in to = one.from;
      to.sin_port = htons(replyPort_);
      for (const std::string& reply : answer_(one))
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      // Taken only now, so that answer_ and the sends run without the lock and count() is not held
      // up by them.
      std::scoped_lock guard(lock_);
      received_.push_back(one);
    }
  }

  int fd_ = -1;
  bool bound_ = false;
  std::uint16_t replyPort_;
  Answer answer_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::vector<Received> received_;
  // Declared last and started at the end of the constructor, when the members the thread uses have
  // been set up.
  std::thread thread_;
};

// An instrument that checks the request and answers each with `reply`.
FakeInstrument::Answer Replies(std::vector<std::string> replies) {
  // Captures the replies by value, since the returned function outlives the parameter. A datagram
  // that does not begin with the request's prefix gets no answer, so a malformed request shows up
  // as a device that is not found.
  return [replies](const Received& request) {
    if (request.bytes.size() < 4 || request.bytes.compare(0, 7, "@IPBCC,") != 0)
      return std::vector<std::string>{};
    return replies;
  };
}

// The engine calls in from its own threads. found is guarded by lock, which is public so that a
// test can hold it over several checks; finished is atomic and read without it.
class RecordingSink : public IWiFiDevicesSink {
 public:
  void OnDeviceFound(const WiFiFoundDevice& device) override {
    std::scoped_lock guard(lock);
    found.push_back(device);
  }
  void OnSearchFinished() override { ++finished; }
  std::mutex lock;
  std::vector<WiFiFoundDevice> found;
  std::atomic<int> finished{0};
};

// Counts the waits that have already looked at the clock's present time. A thread that has been
// woken but has not yet checked the time is not included.
int Settled(CountingClock& clock) { return clock.settledWaiters(); }

// A blocking search on a thread of its own. On the way out it moves the
// clock until the search has ended, so that a failed check never leaves it
// waiting on a clock that stands still.
struct Pending {
  CountingClock& clock;
  std::future<bool> future;
  // get() leaves the future invalid, so this acts only when a test ends early. Tests declare the
  // Pending after the discovery object, so it is destroyed first and the search ends while that
  // object still exists.
  ~Pending() {
    if (future.valid()) testsupport::AdvanceUntilReady(clock, future, 50);
  }
};

// Moves the clock and waits until `threads` engine waits have looked at the new time.
void Advance(CountingClock& clock, std::int64_t ms, int threads) {
  clock.advanceMs(ms);
  // The count must match exactly: a thread that has ended lowers it. A failed ASSERT leaves only
  // this helper, not the test that called it.
  ASSERT_TRUE(Eventually([&] { return Settled(clock) == threads; })) << "after " << ms << " ms";
}

class WiFiDiscovery : public testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the scoped overrides are undone
  // before the clock and the interface list they refer to go away. The clock starts at 1000 ms,
  // not at zero.
  CountingClock clock_{1000 * platform::kNsPerMs, false};
  ScopedClock useClock_{clock_};
  FixedInterfaces loopback_{{"127.0.0.1"}};
  platform::ScopedNetInterfaces useInterfaces_{loopback_};
};

TEST_F(WiFiDiscovery, SearchFindsTheInstrumentAndSendsOneRequestPerPassEverySendPeriod) {
  FakeInstrument fake(wd::kInstrumentRequestPort, wd::kInstrumentReplyPort,
                      Replies({wd::BuildInstrumentReply("1", "Name1", "Name2")}));
  ASSERT_TRUE(fake.bound());
  CWiFi_Ipbc_Available discovery;
  Pending search{clock_, std::async(std::launch::async, [&] { return discovery.Search(2000); })};
  // Both threads wait: the broadcaster for its period, the listener for input.
  ASSERT_TRUE(Eventually([&] { return fake.count() == 1 && Settled(clock_) == 2; }));
  // One millisecond short of the 800 ms send period: both waits have seen the new time and neither
  // may act on it.
  Advance(clock_, 799, 2);
  EXPECT_EQ(fake.count(), 1u);
  clock_.advanceMs(1);
  ASSERT_TRUE(Eventually([&] { return fake.count() == 2 && Settled(clock_) == 2; }));
  // 2000 / 800 gives two passes: at 1600 the broadcaster ends.
  Advance(clock_, 800, 1);
  // The clock is at 799 + 1 + 800 = 1600 ms. The broadcaster has finished, but the listener must
  // go on until 2000, so the search may not have returned yet.
  EXPECT_EQ(search.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_.advanceMs(400);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(search.future.get());
  EXPECT_EQ(fake.count(), 2u);

  // Each request names the local address and went to its broadcast address.
  for (const Received& request : fake.received()) {
    // The text is spelled out here, so a change to the request's bytes fails this check even if
    // builder and parser still agree with each other.
    EXPECT_EQ(request.bytes, "@IPBCC,127.0.0.1,AE\r");
    EXPECT_EQ(request.destination, "127.0.0.255");
  }
  // Two replies from one address: one device, with the sender's address.
  const auto found = discovery.GetFoundDevices();
  // The fake answered both requests, so the engine received the same reply twice.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, L"127.0.0.1");
  EXPECT_EQ(found[0].GetDisplayName(), L"Name1 Name2");
  int index = -1;
  EXPECT_TRUE(discovery.FindByName(L"Name1 Name2", index));
  EXPECT_EQ(index, 0);
  // Search has stopped the engine: no thread of it is left.
  EXPECT_EQ(vrnutils::OpenThreadHandles("WiFiListen"), 0u);
  EXPECT_EQ(vrnutils::OpenThreadHandles("WiFiBroadcast"), 0u);
}

TEST_F(WiFiDiscovery, PassesDependOnTheTimeOutAndTheNumberOfSubnets) {
  // The expected counts fit time-out / (800 ms x subnets), rounded down but at least 1. For two
  // subnets, 3300 / 1600 gives 2 passes, while 1000 / 1600 gives 0 and still one pass is made.
  const struct {
    const char* name;
    std::vector<const char*> locals;
    unsigned timeoutMs;
    std::map<std::string, int> requestsTo;
  } rows[] = {
      {"1500 ms, one subnet", {"127.0.0.1"}, 1500, {{"127.0.0.255", 1}}},
      {"1000 ms, two subnets", {"127.0.0.1", "127.0.1.1"}, 1000, {{"127.0.0.255", 1}, {"127.0.1.255", 1}}},
      {"shorter than a period", {"127.0.0.1", "127.0.1.1"}, 300, {{"127.0.0.255", 1}, {"127.0.1.255", 1}}},
      {"3300 ms, two subnets", {"127.0.0.1", "127.0.1.1"}, 3300, {{"127.0.0.255", 2}, {"127.0.1.255", 2}}},
  };
  for (const auto& row : rows) {
    FixedInterfaces locals(row.locals);
    // Overrides the fixture's single address for this row only.
    platform::ScopedNetInterfaces use(locals);
    FakeInstrument fake(wd::kInstrumentRequestPort, wd::kInstrumentReplyPort, Replies({}));
    ASSERT_TRUE(fake.bound());
    RecordingSink sink;
    CWiFi_Ipbc_Available discovery;
    ASSERT_TRUE(discovery.Start(&sink, row.timeoutMs)) << row.name;
    // The background search runs out by itself; the broadcaster may outlast
    // the listener when its passes take longer than the time-out.
    std::size_t total = 0;
    for (const auto& [to, n] : row.requestsTo) total += static_cast<std::size_t>(n);
    // Runs until the end has been reported and the expected requests have come in, in whichever
    // order. The bound of 500 steps of 10 ms covers 5000 ms of clock time, beyond the longest row.
    for (int step = 0; step < 500 && !(sink.finished == 1 && fake.count() >= total); ++step) {
      clock_.advanceMs(10);
      // The result is ignored on purpose: once both threads have ended no wait is left to settle,
      // and the 50 ms limit keeps the loop moving.
      Eventually([&] { return Settled(clock_) > 0; }, std::chrono::milliseconds(50));
    }
    ASSERT_EQ(sink.finished, 1) << row.name;
    std::map<std::string, int> requestsTo;
    for (const Received& request : fake.received()) ++requestsTo[request.destination];
    // Comparing whole maps also catches a request to an address that is not in the row.
    EXPECT_EQ(requestsTo, row.requestsTo) << row.name;
    discovery.Stop();
  }
}

// A time-out of zero is treated as one send period: at 799 ms the search is still running and at
// 800 ms it returns true.
TEST_F(WiFiDiscovery, SearchOfZeroListensForOneSendPeriod) {
  CWiFi_Ipbc_Available discovery;
  const std::int64_t start = clock_.nowNs();
  Pending search{clock_, std::async(std::launch::async, [&] { return discovery.Search(0); })};
  ASSERT_TRUE(Eventually([&] { return Settled(clock_) == 2; }));
  Advance(clock_, 799, 2);
  EXPECT_EQ(search.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_.advanceMs(1);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(search.future.get());
  EXPECT_EQ((clock_.nowNs() - start) / platform::kNsPerMs, 800);
}

TEST_F(WiFiDiscovery, BackgroundSearchReportsEachDeviceOnceAndItsEndOnce) {
  // Both replies come from one address but carry different names. The first one received decides
  // what is stored; the one with "Again" is a duplicate.
  FakeInstrument fake(wd::kInstrumentRequestPort, wd::kInstrumentReplyPort,
                      Replies({wd::BuildInstrumentReply("1", "Name1", "Name2"),
                               wd::BuildInstrumentReply("1", "Name1", "Again")}));
  ASSERT_TRUE(fake.bound());
  RecordingSink sink;
  CWiFi_Ipbc_Available discovery;
  ASSERT_TRUE(discovery.Start(&sink, 1000));
  ASSERT_TRUE(Eventually([&] {
    std::scoped_lock guard(sink.lock);
    return !sink.found.empty() && Settled(clock_) == 2;
  }));
  clock_.advanceMs(1000);
  ASSERT_TRUE(Eventually([&] { return sink.finished == 1; }));
  {
    // The guard must end with this block. The search below reports from the engine's threads, and
    // OnDeviceFound takes the same lock.
    std::scoped_lock guard(sink.lock);
    ASSERT_EQ(sink.found.size(), 1u);
    EXPECT_EQ(sink.found[0].namePart2, L"Name2");
  }
  // A blocking search afterwards still reports to the sink Start kept.
  Pending search{clock_, std::async(std::launch::async, [&] { return discovery.Search(800); })};
  ASSERT_TRUE(Eventually([&] {
    std::scoped_lock guard(sink.lock);
    // The size grows from 1 to 2: the same device is reported again, so "once" holds for each
    // search and not for the life of the object.
    return sink.found.size() == 2 && Settled(clock_) == 2;
  }));
  clock_.advanceMs(800);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(search.future.get());
  EXPECT_EQ(sink.finished, 2);
  std::scoped_lock guard(sink.lock);
  EXPECT_EQ(sink.found.size(), 2u);
}

TEST_F(WiFiDiscovery, StopEndsBothThreadsWithoutWaitingForTheTimeOut) {
  RecordingSink sink;
  CWiFi_Ipbc_Available discovery;
  // The time-out of a minute is far beyond what the test waits for, so an end that comes soon
  // cannot be the normal one.
  ASSERT_TRUE(discovery.Start(&sink, 60000));
  ASSERT_TRUE(Eventually([&] { return Settled(clock_) == 2; }));
  // The clock stands still: only the stop event can end the waits.
  std::future<void> stopped = std::async(std::launch::async, [&] { discovery.Stop(); });
  const bool ended = stopped.wait_for(testsupport::kSoon) == std::future_status::ready;
  EXPECT_TRUE(ended) << "Stop waited for the clock";
  // Only after a failure: moving the clock lets the hanging Stop return, since the future's
  // destructor would otherwise block the test.
  if (!ended) testsupport::AdvanceUntilReady(clock_, stopped, 50);
  EXPECT_EQ(vrnutils::OpenThreadHandles("WiFiListen"), 0u);
  EXPECT_EQ(vrnutils::OpenThreadHandles("WiFiBroadcast"), 0u);
  // A search that is stopped reports its end too, and only once.
  EXPECT_EQ(sink.finished, 1);
  EXPECT_EQ(Settled(clock_), 0);
}

TEST_F(WiFiDiscovery, WithoutALocalAddressNothingIsSentAndTheListenerStillRunsOut) {
  FixedInterfaces none({});
  platform::ScopedNetInterfaces use(none);
  FakeInstrument fake(wd::kInstrumentRequestPort, wd::kInstrumentReplyPort, Replies({}));
  RecordingSink sink;
  CWiFi_Ipbc_Available discovery;
  ASSERT_TRUE(discovery.Start(&sink, 1000));
  // One waiter, not two: with no address to send from the broadcaster is no longer waiting, and
  // only the listener remains.
  ASSERT_TRUE(Eventually([&] { return Settled(clock_) == 1; }));
  EXPECT_EQ(sink.finished, 0);
  clock_.advanceMs(1000);
  ASSERT_TRUE(Eventually([&] { return sink.finished == 1; }));
  EXPECT_EQ(fake.count(), 0u);
}

TEST_F(WiFiDiscovery, OverLongAndBadRepliesAreRefusedAndAGoodOneAfterThemIsTaken) {
  const std::string full(wd::kDatagramSize + 40, 'F');  // cut to the receive buffer
  // The replies are sent in this order, so when the good one has been found the three refused ones
  // have already been through the engine. None of them may end the listener.
  FakeInstrument fake(wd::kInstrumentRequestPort, wd::kInstrumentReplyPort,
                      Replies({wd::BuildInstrumentReply("1", std::string(200, 'L'), "B"), full,
                               "@IPBCS,1,Bad,Sum,00", wd::BuildInstrumentReply("1", "Good", "One")}));
  CWiFi_Ipbc_Available discovery;
  Pending search{clock_, std::async(std::launch::async, [&] { return discovery.Search(800); })};
  ASSERT_TRUE(Eventually([&] { return !discovery.GetFoundDevices().empty(); }));
  clock_.advanceMs(800);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  const auto found = discovery.GetFoundDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].GetDisplayName(), L"Good One");
}

TEST_F(WiFiDiscovery, AReplyPortTakenByAnotherSocketFailsTheSearch) {
  // The holder does not set SO_REUSEADDR, so the engine's bind to the same port fails whatever
  // options the engine uses.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(wd::kInstrumentReplyPort);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  CWiFi_Ipbc_Available discovery;
  testsupport::TraceCapture trace;
  platform::SetTraceEnabled(true);
  // Called on the test's own thread while the clock stands still. The failure has to come before
  // any timed wait, or the call would not return.
  EXPECT_FALSE(discovery.Search(800));
  EXPECT_TRUE(trace.contains("OpenListenerSocket: WinSock bind error"));
  EXPECT_EQ(vrnutils::OpenThreadHandles("WiFiListen"), 0u);
  ::close(holder);
}

// True only when the command exits with 0. Its output is discarded, so a failure shows only
// through the result.
bool Ip(const std::string& arguments) {
  const std::string command = "ip " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;  // NOLINT(concurrency-mt-unsafe): no other thread yet
}

// The system's own adapter list and a real subnet broadcast, on a veth pair
// of the private network: the request goes to 10.77.1.255, which only a
// socket allowed to broadcast may send to, and comes back to this host.
TEST(WiFiDiscoveryOnASubnet, BroadcastsToEachAdapterOfTheSystemList) {
  // Never on the host's own interfaces.
  if (!testsupport::InPrivateNetwork()) GTEST_SKIP() << "needs a private network namespace";
  if (!Ip("link add wd0 type veth peer name wd1")) GTEST_SKIP() << "no veth interfaces here";
  // Both ends have to be up: a veth interface has no carrier while its peer is down.
  ASSERT_TRUE(Ip("addr add 10.77.1.5/24 dev wd0") && Ip("link set wd0 up") && Ip("link set wd1 up"));
  FakeInstrument fake(wd::kInstrumentRequestPort, wd::kInstrumentReplyPort,
                      Replies({wd::BuildInstrumentReply("1", "Sub", "Net")}));
  // This test is outside the fixture, so it sets up its own clock and leaves the interface list
  // alone; the engine reads the system's.
  CountingClock clock(1000 * platform::kNsPerMs, false);
  ScopedClock useClock(clock);
  CWiFi_Ipbc_Available discovery;
  Pending search{clock, std::async(std::launch::async, [&] { return discovery.Search(900); })};
  ASSERT_TRUE(Eventually([&] { return !discovery.GetFoundDevices().empty() && Settled(clock) == 2; }));
  clock.advanceMs(900);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(search.future.get());
  // Comes before the checks below because a failed ASSERT leaves the test at once and would skip
  // it.
  Ip("link del wd0");
  // 900 / 800 gives one pass, and wd1, which was given no address, adds no request.
  ASSERT_EQ(fake.count(), 1u);
  EXPECT_EQ(fake.received()[0].destination, "10.77.1.255");
  EXPECT_EQ(fake.received()[0].bytes.compare(0, 17, "@IPBCC,10.77.1.5,"), 0);
  const auto found = discovery.GetFoundDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, L"10.77.1.5");
  EXPECT_EQ(discovery.GetBroadcastAddress(0), "10.77.1.255");
}

// The remote controller and the scanner answer on the port they are asked
// on; a test strategy moves the request to another port so that a fake can
// take it beside the engine.
template <typename Strategy>
class MovedRequestPort : public Strategy {
 public:
  template <typename... Args>
  explicit MovedRequestPort(std::uint16_t requestPort, Args... args)
      : Strategy(args...), port_(requestPort) {}
  // Stops the threads while this part of the object still exists. In the base class's destructor
  // port_ would be gone and GetRequestPort would no longer resolve to the override.
  ~MovedRequestPort() override { this->Stop(); }
  unsigned short GetRequestPort() override { return port_; }

 private:
  std::uint16_t port_;
};

TEST_F(WiFiDiscovery, RemoteControllerIsFoundByItsReplyCodeAndItsOwnRequestIsPassedOver) {
  constexpr std::uint16_t kFakePort = 38300;
  const std::vector<std::uint8_t> reply = wd::BuildRemoteControllerReply(57, "Unit 7");
  // The lambda refers to reply, which is declared before the fake and so outlives the fake's
  // thread.
  FakeInstrument fake(kFakePort, wd::kRemoteControllerPort, [&](const Received& request) {
    // The explicit length of 9 keeps the closing zero byte in the comparison; without it the
    // string would end at 8 characters.
    if (request.bytes != std::string("XandelDS\0", 9)) return std::vector<std::string>{};
    // The second datagram is the request sent straight back, which puts the engine's own message
    // on its reply port.
    return std::vector<std::string>{std::string(reply.begin(), reply.end()), request.bytes};
  });
  MovedRequestPort<CWiFi_Xandel_Available> discovery(kFakePort, 13);
  testsupport::TraceCapture trace;
  platform::SetTraceEnabled(true);
  Pending search{clock_, std::async(std::launch::async, [&] { return discovery.Search(800); })};
  // Waits for both datagrams to be logged before the clock moves. Ending after the first would
  // leave it open whether the echoed request was ignored.
  ASSERT_TRUE(Eventually([&] { return trace.count("WifiDeviceLog:WIFI recv:") == 2; }));
  clock_.advanceMs(800);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  const auto found = discovery.GetFoundDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].namePart1, L"Unit 7");
  EXPECT_EQ(found[0].address, L"127.0.0.1");
}

TEST_F(WiFiDiscovery, ScannerSendsListensAndTakesTheTwoResponses) {
  constexpr std::uint16_t kFakePort = 50100;
  std::vector<std::uint8_t> second;
  ASSERT_TRUE(wd::scanner::BuildSecondResponse("Scan", "X7", "10.1.2.3", second));
  const std::vector<std::uint8_t> first = wd::scanner::BuildFirstResponse(0, 0);
  FakeInstrument fake(kFakePort, wd::kScannerPort, [&](const Received& request) {
    // The cast matters: char may be signed, and a byte above 127 would then compare as negative.
    if (request.bytes.empty() || static_cast<std::uint8_t>(request.bytes[0]) != wd::scanner::kIdentifier)
      return std::vector<std::string>{};
    return std::vector<std::string>{std::string(first.begin(), first.end()),
                                    std::string(second.begin(), second.end())};
  });
  RecordingSink sink;
  MovedRequestPort<CWiFi_QNBScanner_Available> discovery(kFakePort);
  ASSERT_TRUE(discovery.Start(&sink, 1000));
  ASSERT_TRUE(Eventually([&] {
    std::scoped_lock guard(sink.lock);
    return !sink.found.empty();
  }));
  // One pass of one request: the thread listens 100 ms after it, then ends.
  clock_.advanceMs(100);
  ASSERT_TRUE(Eventually([&] { return sink.finished == 1; }));
  EXPECT_EQ(fake.count(), 1u);
  std::scoped_lock guard(sink.lock);
  EXPECT_EQ(sink.found[0].GetDisplayName(), L"Scan X7");
  // The address is the one inside the second response, not the sender's 127.0.0.1.
  EXPECT_EQ(sink.found[0].address, L"10.1.2.3");
}

TEST_F(WiFiDiscovery, ScannerReceivesItsOwnRequestAndPassesItOver) {
  testsupport::TraceCapture trace;
  platform::SetTraceEnabled(true);
  // Without MovedRequestPort the request goes to the strategy's own port, so the broadcast comes
  // back to the socket that sent it.
  CWiFi_QNBScanner_Available discovery;
  Pending search{clock_, std::async(std::launch::async, [&] { return discovery.Search(800); })};
  ASSERT_TRUE(Eventually([&] { return trace.contains("broadcast msg!"); }));
  clock_.advanceMs(100);
  ASSERT_EQ(search.future.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(search.future.get());
  EXPECT_TRUE(discovery.GetFoundDevices().empty());
}

TEST_F(WiFiDiscovery, ScannerWithoutALocalAddressDoesNotStart) {
  FixedInterfaces none({});
  platform::ScopedNetInterfaces use(none);
  CWiFi_QNBScanner_Available discovery;
  // The search fails at once here, whereas the instrument search above starts without an address
  // and listens until its time-out.
  EXPECT_FALSE(discovery.Search(800));
  EXPECT_EQ(vrnutils::OpenThreadHandles("WiFiScanner"), 0u);
}

}  // namespace
