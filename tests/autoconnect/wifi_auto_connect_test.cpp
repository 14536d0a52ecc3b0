// Real sockets on the layer's real clock, in a network namespace of the
// program's own (discovery uses fixed ports and broadcasts): the device's
// TCP end is a loopback peer that plays the login and the connection test.
#include "autoconnect/wifi_auto_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/net_interfaces.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "ports/wifi_discovery_messages.h"
#include "support/private_network.h"
#include "support/test_driver.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::TestDriver;
using testsupport::TestOwner;
using testsupport::TraceCapture;
namespace wd = vrn::comm::wifi_discovery;

// gtest runs SetUp of a global environment before the first test, so the process is in its own
// network before any socket here is opened.
class PrivateNetwork : public testing::Environment {
 public:
  void SetUp() override { testsupport::EnterPrivateNetwork(); }
};
// The pointer exists only so that the registration runs during static initialisation, before main
// starts the tests. gtest takes ownership of the object and deletes it.
const testing::Environment* const kPrivateNetwork = testing::AddGlobalTestEnvironment(new PrivateNetwork);

constexpr char kStop[] = "STOP\n";
constexpr char kTest[] = "TEST\n";
constexpr char kPassword[] = "pw-123";

class Device : public TestDriver {
 public:
  // The range stops after the five characters, so the terminating zero is not sent. The 5 here and
  // the one BuildConnectionTest returns have to follow the lengths of kStop and kTest.
  std::vector<unsigned char> BuildStopOutputText(bool) override { return {kStop, kStop + 5}; }
  int BuildConnectionTest(char* buffer, int& expected) override {
    std::strcpy(buffer, kTest);
    expected = 1;
    return 5;
  }
  // Returns 0 for the complete answer, 1 for a beginning of it that may still grow, and 2 for
  // anything else: "YE" gives 1, "YES" gives 0 and "YESX" gives 2.
  int CheckConnectionTestReply(const char* answer) override {
    const std::string text = answer;
    if (text == "YES") return 0;
    return std::string("YES").starts_with(text) ? 1 : 2;
  }
  int GetConnectionTestTimeout() override { return 1500; }
};

// The device's TCP end on 127.0.0.1: every connection is played by `play`
// with the connection's own byte record.
class Peer {
 public:
  using Play = std::function<void(int fd, std::string& received)>;
  // No port is set before bind, so the system picks a free one, and getsockname then reads it back
  // for port(). The thread is started last, in the body, when the socket listens and the members
  // declared after thread_ exist as well.
  explicit Peer(Play play) : play_(std::move(play)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Peer() {
    // run() looks at the flag between polls of 5 ms, but a connection being played is finished
    // first. The socket is closed only after the join, when no thread uses it any more.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // A record appears here only once its connection is over, so tests close the port or let the
  // attempt end, and then wait with Eventually for the expected count.
  std::vector<std::string> connections() {
    std::scoped_lock guard(lock_);
    return received_;
  }

  // Reads until the record ends with text or the peer hangs up; false then.
  static bool ReadUntil(int fd, std::string& received, const std::string& text) {
    // The record is checked before the first read, so one that already ends with text returns true
    // without touching the socket. Reading single bytes leaves whatever follows text for the next
    // call, and the 3000 ms limit applies to each byte, not to the whole wait.
    while (!received.ends_with(text)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) != 1) return false;
      char c = 0;
      if (::read(fd, &c, 1) != 1) return false;
      received += c;
    }
    return true;
  }
  // The negation uses the result of write, because a plain cast to void does not silence GCC's
  // unused-result warning.
  static void Say(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5) != 1) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string received;
      // Connections are played one after another on this thread; further ones wait in the listen
      // queue. The record is a local until the connection has ended, so connections() never shows
      // a partial one.
      play_(c, received);
      // Whatever else comes until the client hangs up.
      for (char ch = 0;;) {
        pollfd q{c, POLLIN, 0};
        // Ends when the client hangs up or after 200 ms without a byte, so a client that stays
        // connected but quiet cannot block the next connection.
        if (::poll(&q, 1, 200) != 1 || ::read(c, &ch, 1) != 1) break;
        received += ch;
      }
      ::close(c);
      std::scoped_lock guard(lock_);
      received_.push_back(received);
    }
  }

  int fd_;
  std::uint16_t port_ = 0;
  Play play_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> received_;
};

// A login that asks for the password, judges it, then answers the test.
Peer::Play Login(const std::string& verdict) {
  // The verdict is captured by value because the returned function is run later, on the peer's
  // thread, after the caller's string is gone.
  return [verdict](int fd, std::string& received) {
    Peer::Say(fd, "login: ");
    if (!Peer::ReadUntil(fd, received, "\r\n")) return;
    Peer::Say(fd, "Password: ");
    if (!Peer::ReadUntil(fd, received, "\r\n")) return;
    Peer::Say(fd, verdict);
    if (Peer::ReadUntil(fd, received, kTest)) Peer::Say(fd, "YES");
  };
}

class Observer : public vrn::comm::vrn_ports::IPortObserver {
 public:
  void onDataSent(const unsigned char* data, unsigned int size) override {
    std::scoped_lock guard(lock);
    sent.append(reinterpret_cast<const char*>(data), size);
  }
  // Ignored, since the password travels only in the sending direction.
  void onDataReceived(const unsigned char*, unsigned int) override {}
  std::mutex lock;
  std::string sent;
};

// The strategy with a step limit, an observer on its port and, when given,
// its own answer to a search by name.
class Limited : public AutoConnectWiFi {
 public:
  using AutoConnectWiFi::AutoConnectWiFi;
  int stepLimit = 1000;
  int steps = 0;
  Observer* observer = nullptr;

 protected:
  bool PrepareSearch() override {
    // The base call comes first because it is what fills m_PortObjects; the observer then goes on
    // the first port, before any step has sent data.
    const bool ok = AutoConnectWiFi::PrepareSearch();
    if (observer != nullptr) m_PortObjects.front()->addObserver(observer);
    return ok;
  }
  // With a limit of 3, calls 1 to 3 reach the real strategy and the fourth gives up, so steps then
  // reads 4. After a success it is the number of real steps.
  int TryNext() override { return ++steps > stepLimit ? kGiveUp : AutoConnectWiFi::TryNext(); }
};

class AutoConnectWiFiTest : public ::testing::Test {
 protected:
  AutoConnectWiFiTest() {
    owner.GetDeviceProxy()->SetDevice(&device);
    platform::UiHooks hooks;
    hooks.showUserMessage = [this](platform::UserMessageKind, const std::wstring& text) {
      std::scoped_lock guard(lock);
      shown.push_back(text);
    };
    hooks.askQuestion = [this](const std::wstring&) {
      ++asked;
      return answer;
    };
    platform::SetUiHooks(hooks);
  }
  ~AutoConnectWiFiTest() override {
    // The hooks capture this fixture and the proxy points at device, so both are detached before
    // the members go. Tracing is switched off here so that a test that turned it on and then
    // failed does not affect the next one.
    platform::ClearUiHooks();
    platform::SetTraceEnabled(false);
    owner.GetDeviceProxy()->SetDevice(nullptr);
  }
  void Receiver(std::uint16_t port, const wchar_t* password) {
    ConnectionParams& p = worker.Params();
    p.deviceType = device_types::kGnssReceiver;
    p.link.useWifi = 1;
    p.link.requireLogin = 1;  // TCP
    p.link.loginFlag = 1;     // with the device's login
    p.link.address = L"127.0.0.1";
    // The peer gets a new port for every test, so it is passed in and stored as text, the form the
    // link settings use.
    p.link.portText = std::to_wstring(port);
    p.link.password = password;
  }

  TestOwner owner;
  Device device;
  ConnectWorker worker{&owner};
  std::mutex lock;
  std::vector<std::wstring> shown;
  std::atomic<int> asked{0};
  int answer = vrnutils::kAnswerYes;
};

TEST_F(AutoConnectWiFiTest, LoginSendsAnEmptyLineThenThePasswordAndKeepsItFromTraceAndObservers) {
  Peer peer(Login("Welcome\r\n"));
  Receiver(peer.port(), L"pw-123");
  // With tracing off there would be no port traffic in the trace, and the search for the password
  // below would prove nothing.
  platform::SetTraceEnabled(true);
  TraceCapture trace;
  Observer observer;
  Limited attempt(worker);
  attempt.observer = &observer;
  ASSERT_TRUE(attempt.Run());
  auto port = device.GetPort();
  ASSERT_NE(port, nullptr);
  // Closing hangs up on the peer, which ends its record. The observer is a local of this test and
  // the port is held elsewhere too, so it has to be removed before the test returns.
  port->close();
  port->removeObserver(&observer);
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.connections().size() == 2; }));
  const auto connections = peer.connections();
  ASSERT_EQ(connections.size(), 2u) << "each step opens the port twice";
  // The first of the two connections is closed again without a byte sent; the whole login takes
  // place on the second.
  EXPECT_EQ(connections[0], "");
  // The peer's record proves that the password did go over the line, so its absence from the
  // observer and the trace is a matter of hiding it.
  EXPECT_EQ(connections[1], std::string("\r\n") + kPassword + "\r\n" + kStop + kTest);
  EXPECT_EQ(observer.sent.find(kPassword), std::string::npos);
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(AutoConnectWiFiTest, RejectedPasswordIsToldOnceOverSeveralSteps) {
  Peer peer(Login("login incorrect\r\n"));
  Receiver(peer.port(), L"pw-123");
  Limited attempt(worker);
  // The message list must hold one entry although three steps were rejected; at two connections
  // for each step the peer ends up with 3 * 2 = 6.
  attempt.stepLimit = 3;
  EXPECT_FALSE(attempt.Run());
  EXPECT_EQ(shown, std::vector<std::wstring>{L"Incorrect device password."});
  EXPECT_TRUE(testsupport::Eventually([&] { return peer.connections().size() == 6; }));
}

TEST_F(AutoConnectWiFiTest, PasswordThatWouldBreakTheLoginLineSendsNothing) {
  Peer peer(Login("Welcome\r\n"));
  // Sent as it is, this password would reach the device as two lines, "pw" and "reboot". The step
  // has to fail with no byte sent, not even the empty login line.
  Receiver(peer.port(), L"pw\r\nreboot");
  Limited attempt(worker);
  attempt.stepLimit = 1;
  EXPECT_FALSE(attempt.Run());
  for (const std::string& c : peer.connections()) EXPECT_EQ(c, "");
}

// ---- A total station whose address changed ----------------------------------

class FixedInterfaces : public platform::NetIfEnumerator {
 public:
  bool list(std::vector<platform::NetInterfaceAddress>& out) override {
    platform::NetInterfaceAddress entry;
    entry.name = "test0";
    entry.address.s_addr = ::inet_addr("127.0.0.1");
    entry.netmask.s_addr = ::inet_addr("255.255.255.0");
    out = {entry};
    return true;
  }
};

// Answers every instrument request with the station's name.
class NamedInstrument {
 public:
  NamedInstrument() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(wd::kInstrumentRequestPort);
    // The port number is fixed, so bind can fail if something else holds it. The result is kept
    // for the tests to assert, which tells a missing helper from a search that found nothing.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5) != 1) continue;
        char data[512];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        if (::recvfrom(fd_, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &n) < 0) continue;
        // The answer goes to the sender's address but to the fixed reply port, whatever port the
        // request came from. The content of the request is not looked at.
        from.sin_port = htons(wd::kInstrumentReplyPort);
        const std::string reply = wd::BuildInstrumentReply("1", "TS", "Unit 7");
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
      }
    });
  }
  ~NamedInstrument() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class StationMoved : public AutoConnectWiFiTest {
 protected:
  StationMoved() {
    ConnectionParams& p = worker.Params();
    p.deviceType = device_types::kTotalStation;
    p.instrument.family = 3;
    p.instrument.linkKind = 8;
    // The instrument replies with the type "TS" and the name "Unit 7"; the stored name is the two
    // joined by a space.
    p.instrument.networkName = L"TS Unit 7";
    p.instrument.networkAddress = L"127.0.0.2";  // nothing listens there
    // The members, peer among them, are built before this body runs. The old and the new address
    // share this port, so the address alone decides whether a connection succeeds.
    p.instrument.networkPort = peer.port();
  }
  FixedInterfaces loopback;
  platform::ScopedNetInterfaces useInterfaces{loopback};
  NamedInstrument instrument;
  // No login here: the peer waits for the connection test and answers it, whatever was sent
  // before.
  Peer peer{[](int fd, std::string& received) {
    if (Peer::ReadUntil(fd, received, kTest)) Peer::Say(fd, "YES");
  }};
};

TEST_F(StationMoved, FoundByNameInOneStepAndConnectedInTheNextWhenTheUserAgrees) {
  if (!testsupport::InPrivateNetwork()) GTEST_SKIP() << "no network namespace of our own";
  ASSERT_TRUE(instrument.bound());
  TraceCapture trace;
  Limited attempt(worker);
  ASSERT_TRUE(attempt.Run());
  // The first step fails at the stored address, finds the station by name and asks the user once;
  // the second connects to the address that was accepted.
  EXPECT_EQ(attempt.steps, 2);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(worker.Params().instrument.networkAddress, L"127.0.0.1");
  EXPECT_TRUE(trace.contains("Device address changed from 127.0.0.2 to 127.0.0.1"));
  device.GetPort()->close();
}

TEST_F(StationMoved, WithoutTheUsersYesTheStoredAddressStaysAndTheSearchGoesOn) {
  if (!testsupport::InPrivateNetwork()) GTEST_SKIP() << "no network namespace of our own";
  ASSERT_TRUE(instrument.bound());
  answer = vrnutils::kAnswerNo;
  Limited attempt(worker);
  // Refusing does not end the search, so the limit does. Each of the two steps finds the station
  // again and asks again, which makes two questions.
  attempt.stepLimit = 2;
  EXPECT_FALSE(attempt.Run());
  EXPECT_EQ(asked.load(), 2);
  EXPECT_EQ(worker.Params().instrument.networkAddress, L"127.0.0.2");
  EXPECT_TRUE(peer.connections().empty()) << "nothing was sent to the address found";
}

}  // namespace
