/*
 * Checks the TCP and the UDP port against a peer made of plain sockets on loopback. A test opens a
 * Link, which pairs an open port with the peer's descriptor, then drives one end and looks at the
 * other end, at what an observer recorded or at the trace. What holds for both transports is run
 * over tables of factories; the rest is grouped by transport. Where exact times matter the test
 * moves the clock by hand, so the blocking call runs on a thread of its own with a way out should
 * it not return. On UDP the port has to send first, because the peer learns the address to answer
 * from that datagram.
 */
#include "ports/wifi_port.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/wake_event.h"
#include "support/bytes.h"
#include "support/counting_clock.h"
#include "support/loopback.h"
#include "support/trace_capture.h"
#include "support/traffic_recorder.h"
#include "support/wait.h"

namespace {

using namespace vrn::comm::vrn_ports;
using platform::InputWait;
using platform::ManualClock;
using platform::ScopedClock;
using platform::WakeEvent;
using testsupport::Bytes;
using testsupport::CountingClock;
using testsupport::Eventually;
using testsupport::Text;
using testsupport::TrafficRecorder;

// The far side is plain POSIX, so that it does not share the code under test.
class Fd {
 public:
  Fd() = default;
  // Takes ownership: the descriptor is closed with this object unless release() hands it on. A
  // failed call's -1 may be passed in and is simply held.
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // The other side is released before this one is reset, so a move onto itself keeps the
  // descriptor open.
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(-1); }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it; the caller now has to.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is held, then takes over fd. reset(-1) is therefore how tests close the peer. The
  // descriptor already held must not be passed in, as it would be closed and then kept.
  void reset(int fd) {
    // Zero is a valid descriptor, so only negative values mean none.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

using testsupport::Loopback;
using testsupport::PortOf;

// Tests read the port number back with PortOf instead of fixing one. The checks here are EXPECTs
// because ASSERT cannot be used in a function that returns a value.
Fd BoundSocket(int type) {
  Fd fd(::socket(AF_INET, type, 0));
  const sockaddr_in a = Loopback();
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// With ms at 0 this only looks and does not wait. The end of a connection and a socket error count
// as readable too, so true does not promise that bytes are there.
bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

// Gives back fewer than n bytes if the peer closes or 2 s pass without input, so callers compare
// the text they get.
std::string ReadExactly(int fd, std::size_t n) {
  std::string got;
  char buffer[4096];
  while (got.size() < n && WaitReadable(fd, 2000)) {
    // Asks for no more than what is missing, so that later bytes stay in the socket for the next
    // check.
    const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
    if (r <= 0) break;
    got.append(buffer, static_cast<std::size_t>(r));
  }
  return got;
}

// Nothing waits on the socket now; loopback delivers before the sender returns.
bool NothingPending(int fd) {
  char c;
  // Only EAGAIN counts as nothing pending: a closed connection returns 0 and gives false. If
  // something is pending, this takes it out of the socket.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// One send has to take everything, so this is for short texts. MSG_NOSIGNAL turns a write to a
// closed connection into an error instead of a signal that would end the process.
void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

void SendDatagram(int fd, const std::string& bytes, const sockaddr_in& to) {
  ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(bytes.size()));
}

// An empty result can mean no datagram within 2 s, an error or a datagram without content.
std::string ReceiveDatagram(int fd, sockaddr_in* from = nullptr) {
  if (!WaitReadable(fd, 2000)) return {};
  char buffer[2048];
  sockaddr_in a{};
  socklen_t n = sizeof a;
  const ssize_t r = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &n);
  // Not reached when the wait timed out, so the caller then keeps the address it had.
  if (from != nullptr) *from = a;
  return r > 0 ? std::string(buffer, static_cast<std::size_t>(r)) : std::string();
}

// The total includes the entries "." and ".." and the descriptor opendir itself uses, so only the
// difference between two counts means anything.
int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

// Runs call on a thread while the test clock moves on in steps, and returns
// the clock's time at the moment call returned.
std::int64_t RunWhileClockAdvances(ManualClock& clock, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> returnedAt{0};
  std::thread worker([&] {
    call();
    // Noted before done is set, and read only after the join. The clock may already have stepped
    // beyond the deadline the call was waiting for, so callers check for at least that time, not
    // for equality.
    returnedAt = clock.nowNs();
    done = true;
  });
  // 2000 steps of 250 ms are 500 s on the test clock but only a few seconds of real time.
  for (int i = 0; i < 2000 && !done; ++i) {
    clock.advanceMs(250);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done) {
    // The wait ignores the clock; the worker may never return.
    std::fprintf(stderr, "the call did not return as the clock moved on\n");
    // The worker cannot be joined without hanging, and destroying a thread that is still joinable
    // would terminate the process anyway.
    std::_Exit(1);
  }
  worker.join();
  return returnedAt;
}

// Sends without blocking, so that a peer thread always sees its stop flag.
bool SendNow(int fd, const std::string& bytes, const sockaddr_in* to) {
  const ssize_t n = to != nullptr ? ::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                             reinterpret_cast<const sockaddr*>(to), sizeof *to)
                                  : ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // False covers a full queue as well as an error. The caller simply tries again, and must not
  // count the piece as sent.
  if (n > 0) return true;
  // Waits up to a millisecond for room, so that a peer facing a full queue does not spin.
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, 1);
  return false;
}

// On the heap, where ThreadSanitizer forgets a freed mutex. Left in a stack
// slot that a later test's port takes over, its lock would pass for that
// port's and make up a lock-order cycle.
std::unique_ptr<testsupport::TraceCapture> HeapTraceCapture() {
  return std::make_unique<testsupport::TraceCapture>();
}

// The trace is matched by its exact text, signature included. The codes tests pass are Winsock's:
// 10061 for a refused connection, 10060 for one that timed out.
std::string ConnectErrorLine(int code) {
  return "Socket connect error in bool __cdecl vrn::comm::vrn_ports::CWiFiPort::connectSocket(const class "
         "vrn_text::CVrnStringT<char> &,unsigned int)    error: " +
         std::to_string(code);
}

// A port opened to a peer of the test over loopback. For TCP the peer is the
// accepted connection; for UDP it is the instrument's socket.
struct Link {
  std::unique_ptr<WiFiPortBase> port;
  // Destroyed before port, as members go in reverse order; a TCP port may thus see the connection
  // end just before it is destroyed itself.
  Fd peer;
  bool datagram = false;
  unsigned short target = 0;  // the port number the port was opened with
  sockaddr_in portAddress{};  // UDP: where the port sends from, known after its first send

  // For UDP n is not used: one whole datagram is taken, and its sender becomes the address
  // peerWrite answers to.
  std::string peerRead(std::size_t n) {
    if (!datagram) return ReadExactly(peer.get(), n);
    return ReceiveDatagram(peer.get(), &portAddress);
  }
  // A UDP link must have been through peerRead once. Before that portAddress is still zero and
  // there is nowhere to send to.
  void peerWrite(const std::string& bytes) {
    if (datagram)
      SendDatagram(peer.get(), bytes, portAddress);
    else
      WriteAll(peer.get(), bytes);
  }
};

// Open and accept can follow each other on one thread because the kernel completes the connection
// in the listener's queue. The listener is closed on return; the accepted connection does not
// depend on it.
Link OpenTcpLink() {
  Link link;
  Fd listener = BoundSocket(SOCK_STREAM);
  EXPECT_EQ(::listen(listener.get(), 4), 0);
  link.port = std::make_unique<CWiFiPort>();
  link.target = PortOf(listener.get());
  EXPECT_TRUE(link.port->open("127.0.0.1", link.target));
  if (WaitReadable(listener.get(), 2000)) link.peer.reset(::accept(listener.get(), nullptr, nullptr));
  EXPECT_GE(link.peer.get(), 0);
  return link;
}

// Opening sends nothing the peer could learn an address from, so on this link the peer can receive
// but not yet answer.
Link OpenUdpLink() {
  Link link;
  link.datagram = true;
  link.peer = BoundSocket(SOCK_DGRAM);
  link.port = std::make_unique<CUdpWiFiPort>();
  link.target = PortOf(link.peer.get());
  EXPECT_TRUE(link.port->open("127.0.0.1", link.target));
  return link;
}

// A UDP link whose port has sent once, so the peer knows where to answer.
Link OpenUdpLinkKnownToPeer() {
  Link link = OpenUdpLink();
  EXPECT_EQ(link.port->send(Bytes("hello"), 5, AsyncTimer(1000)), IPort::Ok);
  // More than a check: this read is what fills in portAddress.
  EXPECT_EQ(link.peerRead(5), "hello");
  return link;
}

// One transport as the shared tests see it: make gives a port that was never opened, openLink one
// connected to a peer.
struct PortKind {
  const char* name;
  std::function<std::unique_ptr<WiFiPortBase>()> make;
  std::function<Link()> openLink;
};

// The order counts: tests keep row tables in the same order and take index 1 to be UDP.
const PortKind kKinds[] = {
    {"tcp", [] { return std::unique_ptr<WiFiPortBase>(new CWiFiPort()); }, OpenTcpLink},
    {"udp", [] { return std::unique_ptr<WiFiPortBase>(new CUdpWiFiPort()); }, OpenUdpLink},
};

// What a closed port answers, whether never opened or closed again. Reads give -1, which sets them
// apart from 0 for an open port with nothing to deliver, and purge still succeeds as there is
// nothing to drop.
void ExpectClosedResults(WiFiPortBase& port) {
  unsigned char buffer[16];
  unsigned char byte = 0;
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.send(Bytes("abc"), 3, AsyncTimer(1000)), IPort::WriteFailed);
  EXPECT_EQ(port.receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), -1);
  EXPECT_EQ(port.receive(buffer, sizeof buffer, AsyncTimer(1000)), -1);
  EXPECT_EQ(port.receiveImmediately(buffer, sizeof buffer), -1);
  EXPECT_FALSE(port.receiveByte(&byte, AsyncTimer(1000)));
  EXPECT_EQ(port.purge(), IPort::Ok);
  EXPECT_EQ(port.getBaudRate(), 576000);
}

// ---------------------------------------------------------------------------
// Both ports

TEST(WiFiPorts, ClosedPortGivesEachPortsOwnResults) {
  for (const PortKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto fresh = kind.make();
    ExpectClosedResults(*fresh);

    Link link = kind.openLink();
    ASSERT_TRUE(link.port->isOpen());
    link.port->close();
    ExpectClosedResults(*link.port);
  }
}

TEST(WiFiPorts, ExpiredDeadlineTimesOutWithoutSendingAndEmptySendIsOk) {
  for (const PortKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Link link = kind.openLink();
    TrafficRecorder observer;
    link.port->addObserver(&observer);

    EXPECT_EQ(link.port->send(Bytes("abc"), 3, AsyncTimer(0)), IPort::Timeout);
    // Zero bytes succeed without touching the socket. The next line adds a null pointer and an
    // expired deadline, so the length has to be looked at before either of them.
    EXPECT_EQ(link.port->send(Bytes("abc"), 0, AsyncTimer(1000)), IPort::Ok);
    EXPECT_EQ(link.port->send(nullptr, 0, AsyncTimer(0)), IPort::Ok);
    EXPECT_TRUE(NothingPending(link.peer.get()));
    EXPECT_TRUE(observer.sentBlocks().empty());

    unsigned char buffer[8];
    // 0 and not -1: running out of time is no fault of the link, and the port stays open.
    EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(0)), 0);
    EXPECT_TRUE(link.port->isOpen());
    // The port holds a bare pointer, and the observer, declared after the link, is destroyed
    // first. It has to be taken off before the scope ends.
    link.port->removeObserver(&observer);
  }
}

TEST(WiFiPorts, SendReachesPeerAndObserversSeeSensitiveRangeMasked) {
  for (const PortKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    Link link = kind.openLink();
    TrafficRecorder observer;
    link.port->addObserver(&observer);

    EXPECT_EQ(link.port->send(Bytes("status"), 6, AsyncTimer(1000)), IPort::Ok);
    EXPECT_EQ(link.peerRead(6), "status");
    // The last two arguments are the offset and the length of the range to hide: 3 and 4 cover
    // "1234" in "PIN1234;". The peer must still get the real digits; only observers see stars.
    EXPECT_EQ(link.port->sendSensitive(Bytes("PIN1234;"), 8, AsyncTimer(1000), 3, 4), IPort::Ok);
    EXPECT_EQ(link.peerRead(8), "PIN1234;");

    EXPECT_EQ(observer.sentBlocks(), (std::vector<std::string>{"status", "PIN****;"}));
    link.port->removeObserver(&observer);
  }
}

TEST(WiFiPorts, OpenLogsTheAttemptAndNamesTheLogsAfterConnecting) {
  struct Row {
    const char* attempt;
    const char* sendName;
    const char* receiveName;
  };
  // In the order of kKinds, since the loop uses one index for both.
  const Row rows[] = {
      {"Trying To Open WiFi at 127.0.0.1 : ", "W_WiFiA:", "R_WiFiA:"},
      {"Trying To Open UDP WiFi at 127.0.0.1 : ", "W_WiFiUA:", "R_WiFiUA:"},
  };
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    SCOPED_TRACE(kKinds[i].name);
    testsupport::TraceCapture trace;
    RSPort::setPortCounterForTest(9);  // the tenth opening is numbered A
    Link link = kKinds[i].openLink();
    EXPECT_TRUE(trace.contains(rows[i].attempt + std::to_string(link.target)));
    EXPECT_EQ(link.port->sendLogName(), rows[i].sendName);
    EXPECT_EQ(link.port->receiveLogName(), rows[i].receiveName);
  }
}

TEST(WiFiPorts, ReopenedPortHandsOutNoBytesOfTheOldLink) {
  unsigned char byte = 0;
  unsigned char buffer[16];
  {
    SCOPED_TRACE("tcp");
    Link link = OpenTcpLink();
    link.peerWrite("old");
    ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));  // "ld" stays read ahead
    Fd listener = BoundSocket(SOCK_STREAM);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    // Opened again without a close, so open itself has to discard what was read ahead. A leftover
    // would show as 'l' where 'n' is expected.
    ASSERT_TRUE(link.port->open("127.0.0.1", PortOf(listener.get())));
    ASSERT_TRUE(WaitReadable(listener.get(), 2000));
    Fd peer(::accept(listener.get(), nullptr, nullptr));
    WriteAll(peer.get(), "new");
    ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));
    EXPECT_EQ(byte, 'n');
  }
  {
    SCOPED_TRACE("udp");
    Link link = OpenUdpLinkKnownToPeer();
    link.peerWrite("old");
    // A UDP byte read runs to its deadline even when the byte is there, so the time-out is kept to
    // 10 ms.
    ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(10)));  // "ld" stays in the ring
    ASSERT_TRUE(link.port->open("127.0.0.1", link.target));
    // The expired deadline leaves no time for anything new, so 0 shows that the ring was emptied
    // by the opening.
    EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(0)), 0);
  }
}

// An instrument that keeps sending until stopped: as fast as the link takes
// it, or one small piece per 10 ms of the test clock, so that no quiet
// moment ever comes.
class SendingInstrument {
 public:
  // kFlood leaves the clock alone, so a time limit cannot be what ends the purge. kClockSteps
  // sends little but moves the time on, so the byte budget cannot be.
  enum class Pace { kFlood, kClockSteps };

  SendingInstrument(Link& link, Pace pace, ManualClock& clock)
      : thread_([this, &link, pace, &clock] {
          // Nagle's rule would hold a small piece back for an ack while the
          // test clock moves on, and the reader would see a quiet spell.
          const int one = 1;
          if (!link.datagram) ::setsockopt(link.peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          const std::string piece(pace == Pace::kFlood ? 1024 : 8, 'p');
          // The UDP peer socket is not connected and needs the address with each send; null
          // selects the plain send for TCP.
          const sockaddr_in* to = link.datagram ? &link.portAddress : nullptr;
          while (!stop_) {
            const bool sent = SendNow(link.peer.get(), piece, to);
            // The clock moves only after a piece has really gone out, so no time passes for the
            // reader without fresh input on its way.
            if (pace == Pace::kClockSteps && sent) {
              clock.advanceMs(10);
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          }
        }) {}
  ~SendingInstrument() { stop(); }

  // May be called more than once: the guard thread or the test calls it early and the destructor
  // again, when joinable() is already false.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Must stay ahead of thread_: members are initialised in this order, and the thread reads the
  // flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WiFiPorts, PurgeOfAnInstrumentThatKeepsSendingStopsAtItsBoundAndLetsASendThrough) {
  using Pace = SendingInstrument::Pace;
  struct Row {
    const char* name;
    bool datagram;
    Pace pace;  // a flood meets the byte budget first, clock steps the time limit
  };
  const Row rows[] = {
      {"tcp flood", false, Pace::kFlood},
      {"tcp clock steps", false, Pace::kClockSteps},
      {"udp flood", true, Pace::kFlood},
      {"udp clock steps", true, Pace::kClockSteps},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManualClock clock;
    ScopedClock scoped(clock);
    Link link = row.datagram ? OpenUdpLinkKnownToPeer() : OpenTcpLink();
    TrafficRecorder observer;
    link.port->addObserver(&observer);
    auto trace = HeapTraceCapture();
    // Declared after the link and the clock, so its destructor joins the thread before either of
    // them goes away.
    SendingInstrument instrument(link, row.pace, clock);

    const std::int64_t startNs = clock.nowNs();
    std::atomic<bool> purged{false};
    std::atomic<bool> sendDone{false};
    std::atomic<std::int64_t> purgedAtNs{0};
    // Starts as a failure, so that a purge that wrote no result cannot pass for Ok.
    IPort::RetCode purgeResult = IPort::PortError;
    std::thread purger([&] {
      purgeResult = link.port->purge();
      purgedAtNs = clock.nowNs();
      // Set last: whoever sees it true can rely on the result and the time having been written.
      purged = true;
    });
    // A purge that never lets go is failed here instead of hanging the test:
    // the instrument then stops and the clock moves on until the purge returns.
    std::atomic<bool> hung{false};
    // Gives the purge and the send about 10 s of real time. Only then does it silence the
    // instrument and move the clock, which turns the hang into an ordinary failure.
    std::thread guard([&] {
      for (int i = 0; i < 10000 && !(purged && sendDone); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (purged && sendDone) return;
      hung = true;
      instrument.stop();
      for (int i = 0; i < 5000 && !(purged && sendDone); ++i) {
        clock.advanceMs(250);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (!(purged && sendDone)) {
        std::fprintf(stderr, "the purge never returned\n");
        std::_Exit(1);
      }
    });

    // From this thread, while the purge may hold the port.
    const IPort::RetCode sendResult = link.port->send(Bytes("ping"), 4, AsyncTimer(60000));
    sendDone = true;
    // Joined before any check, so that no path below leaves a running thread behind with
    // references to this iteration's variables.
    purger.join();
    guard.join();
    if (hung) {
      ADD_FAILURE() << "the purge did not return while the instrument kept sending";
      link.port->removeObserver(&observer);
      // The figures of a purge that had to be rescued mean nothing, so the row's other checks are
      // skipped.
      continue;
    }

    EXPECT_EQ(purgeResult, IPort::Ok);
    EXPECT_EQ(sendResult, IPort::Ok);
    EXPECT_TRUE(trace->contains("purge cut"));
    EXPECT_TRUE(link.port->isOpen());
    const std::size_t reported = observer.receivedText().size();
    if (row.datagram) {
      EXPECT_EQ(reported, 0u);  // purged datagrams are never reported
    }
    if (row.pace == Pace::kFlood) {
      // The flood leaves the clock standing, so the budget is what stopped the purge, and it must
      // not be overrun.
      EXPECT_LE(reported, std::size_t{WiFiPortBase::kPurgeByteBudget});
    } else {
      // Stopping below the budget means that it was the time limit that ended the purge; the next
      // line checks that it had really run out.
      EXPECT_LT(reported, std::size_t{WiFiPortBase::kPurgeByteBudget});
      EXPECT_GE(purgedAtNs - startNs, std::int64_t{WiFiPortBase::kPurgeTimeLimitMs} * platform::kNsPerMs);
    }
    // The thread has to be gone before the read: on UDP peerRead writes portAddress, which the
    // thread reads for each send.
    instrument.stop();
    EXPECT_EQ(link.peerRead(4), "ping");
    link.port->removeObserver(&observer);
  }
}

TEST(WiFiPorts, PortNumberAboveTheHighestIsRefusedNotCutOntoAnotherPort) {
  // Cut to 16 bits, the number would land on the peer's own port.
  const unsigned int wraps[] = {1, 16};
  for (std::size_t kind = 0; kind < std::size(kKinds); ++kind) {
    for (unsigned int wrap : wraps) {
      const bool datagram = kind == 1;
      SCOPED_TRACE(std::string(kKinds[kind].name) + " wrapped " + std::to_string(wrap));
      Fd peer = BoundSocket(datagram ? SOCK_DGRAM : SOCK_STREAM);
      if (!datagram) {
        // Without a listening peer a number cut to 16 bits would be refused by the system, and the
        // test would pass for the wrong reason.
        ASSERT_EQ(::listen(peer.get(), 4), 0);
      }
      const unsigned int number = PortOf(peer.get()) + 65536u * wrap;
      auto trace = HeapTraceCapture();
      auto port = kKinds[kind].make();

      EXPECT_FALSE(port->open("127.0.0.1", number));
      EXPECT_FALSE(port->isOpen());
      EXPECT_TRUE(trace->contains("port number " + std::to_string(number) + " refused"));
      EXPECT_EQ(port->send(Bytes("x"), 1, AsyncTimer(1000)), IPort::WriteFailed);
      EXPECT_FALSE(WaitReadable(peer.get(), 0));  // neither a connection nor a datagram
    }
  }
}

// ---------------------------------------------------------------------------
// TCP

// Links whose peer can write to the port at once.
const std::pair<const char*, std::function<Link()>> kLinkedKinds[] = {{"tcp", OpenTcpLink},
                                                                      {"udp", OpenUdpLinkKnownToPeer}};

// Runs call on a thread of its own. Should it never end, the clock jumps a
// day and the port closes, so that a fault fails the test instead of
// hanging it.
template <typename T>
class Call {
 public:
  // future_ is declared last, so the port and the clock are bound before the thread that makes the
  // call is started.
  Call(WiFiPortBase& port, ManualClock& clock, std::function<T()> call)
      : port_(port), clock_(clock), future_(std::async(std::launch::async, std::move(call))) {}
  // After get() the future is invalid and there is nothing to do. Otherwise the call has to be
  // released first, because the destructor of a future from std::async waits for its thread.
  ~Call() {
    if (future_.valid() && !ended()) release();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // With the default wait this only looks. It must not be asked after get(), which leaves the
  // future without a state to wait on.
  bool ended(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  T get() {
    EXPECT_TRUE(ended(testsupport::kSoon)) << "the call did not end";
    // The failure has been noted by now; releasing the call lets the next line return instead of
    // blocking.
    if (!ended()) release();
    return future_.get();
  }

 private:
  void release() {
    // The jump ends a wait that follows the clock; the close below is for one that does not.
    clock_.advanceMs(24LL * 3600 * 1000);
    port_.close();
  }

  WiFiPortBase& port_;
  ManualClock& clock_;
  std::future<T> future_;
};

TEST(WiFiPorts, AWaitForInputEndsOnInputTheWakeUpOrAClose) {
  struct Row {
    // before prepares the link ahead of the wait and during acts while it blocks; a null entry
    // skips that step. A close counts as input in the results, so that the caller goes on to read
    // and learns of it there.
    const char* what;
    std::function<void(Link&, WakeEvent&)> before;  // the wait then ends at once
    std::function<void(Link&, WakeEvent&)> during;
    InputWait result;
  };
  const Row rows[] = {
      {"input arriving", nullptr, [](Link& link, WakeEvent&) { link.peerWrite("x"); }, InputWait::kInput},
      {"input the port holds",
       [](Link& link, WakeEvent&) {
         link.peerWrite("xy");
         // Both bytes must have arrived before one is taken. If only "x" were there, nothing would
         // stay with the port and the wait would block.
         ASSERT_TRUE(Eventually([&] { return link.port->bytesWaiting() >= 2; }));
         unsigned char byte = 0;
         ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(0)));  // "y" stays with the port
       },
       nullptr, InputWait::kInput},
      {"the wake-up set meanwhile", nullptr, [](Link&, WakeEvent& wake) { wake.set(); }, InputWait::kWoken},
      {"a close from another thread", nullptr, [](Link& link, WakeEvent&) { link.port->close(); },
       InputWait::kInput},
      {"a closed port", [](Link& link, WakeEvent&) { link.port->close(); }, nullptr, InputWait::kInput},
  };
  for (const auto& [name, open] : kLinkedKinds) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(name) + ": " + row.what);
      Link link = open();  // before the test clock: connecting runs on real time
      CountingClock clock(1000 * platform::kNsPerMs, false);
      ScopedClock scoped(clock);
      WakeEvent wake;
      if (row.before) row.before(link, wake);
      // Declared after the link, the clock and the wake-up it uses, so it is destroyed first, and
      // a failed ASSERT below still ends the call while they exist.
      Call<InputWait> call(*link.port, clock, [&] { return link.port->waitForInput(wake, AsyncTimer(500)); });
      if (row.during) {
        // The action must meet a wait that is already blocked. Done earlier, it would repeat the
        // case of input that was there beforehand.
        ASSERT_TRUE(clock.awaitSettledWaiter()) << "the wait did not block";
        EXPECT_FALSE(call.ended());
        row.during(link, wake);
      }
      // The clock stands still: only what the row did can end the wait.
      EXPECT_EQ(call.get(), row.result);
    }
  }
}

TEST(WiFiPorts, AWaitForInputOnAQuietLinkEndsExactlyAtItsDeadline) {
  for (const auto& [name, open] : kLinkedKinds) {
    SCOPED_TRACE(name);
    Link link = open();
    CountingClock clock(1000 * platform::kNsPerMs, false);
    ScopedClock scoped(clock);
    WakeEvent wake;
    Call<InputWait> call(*link.port, clock, [&] { return link.port->waitForInput(wake, AsyncTimer(300)); });
    ASSERT_TRUE(clock.awaitSettledWaiter());
    clock.advanceMs(299);
    // The waiter has to look at the new time first; otherwise the call not having ended could
    // merely mean that it had not woken up yet.
    ASSERT_TRUE(clock.awaitSettledWaiter());
    EXPECT_FALSE(call.ended());
    // 299 + 1 = 300 ms, the deadline exactly: no later step is needed to end the wait.
    clock.advanceMs(1);
    EXPECT_EQ(call.get(), InputWait::kTimedOut);
    EXPECT_TRUE(link.port->isOpen());
  }
}

TEST(WiFiPorts, TheThreadsWakeUpCutsAReceiveFastShortButNotAByteRead) {
  for (const auto& [name, open] : kLinkedKinds) {
    SCOPED_TRACE(name);
    Link link = open();
    CountingClock clock(1000 * platform::kNsPerMs, false);
    ScopedClock scoped(clock);
    WakeEvent wake;
    // Set before any read and not reset in between, so each of the three reads below starts with
    // it already signalled.
    wake.set();
    unsigned char buffer[16];
    // Called from within the Call's thread: the wake-up holds for the thread that builds the
    // scope, so a scope in the test's own thread would not reach the read.
    const auto inScope = [&](const std::function<int()>& read) {
      const platform::ScopedThreadWakeUp scope(&wake);
      return read();
    };
    // The clock stands still: a read that waited for its deadline would never return.
    {
      SCOPED_TRACE("a quiet link");
      Call<int> call(*link.port, clock, [&] {
        return inScope([&] { return link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(500)); });
      });
      // Returns 0 although the 500 ms have not passed, so a caller cannot take 0 as proof that the
      // deadline was reached.
      EXPECT_EQ(call.get(), 0);
    }
    {
      SCOPED_TRACE("input waiting");
      link.peerWrite("ab");
      // With the wake-up set the read does not wait for more, so both bytes have to be there
      // before it starts.
      ASSERT_TRUE(Eventually([&] { return link.port->bytesWaiting() >= 2; }));
      Call<int> call(*link.port, clock, [&] {
        return inScope([&] { return link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(500)); });
      });
      const int n = call.get();
      EXPECT_EQ(Text(buffer, n), "ab");
    }
    {
      SCOPED_TRACE("a byte read waits out its deadline");
      unsigned char byte = 0;
      Call<int> call(*link.port, clock, [&] {
        return inScope([&] { return link.port->receiveByte(&byte, AsyncTimer(300)) ? 1 : 0; });
      });
      // Waits until the read has looked at the clock several more times, here and after the 299
      // ms. Only then does a call that has not ended show that it really goes on waiting.
      ASSERT_TRUE(clock.awaitMoreReads(6));
      clock.advanceMs(299);
      ASSERT_TRUE(clock.awaitMoreReads(6));
      EXPECT_FALSE(call.ended());
      clock.advanceMs(1);
      EXPECT_EQ(call.get(), 0);
    }
    EXPECT_TRUE(wake.isSet()) << "a read leaves the wake-up to its owner";
  }
}

TEST(WiFiTcpPort, KnowsItsLocalAddressOnlyWhileConnected) {
  Link link = OpenTcpLink();
  // The cast holds because OpenTcpLink makes a CWiFiPort; getLocalAddress is not reached through
  // the base class here.
  auto& wifi = static_cast<CWiFiPort&>(*link.port);
  CVrnStringA local;
  EXPECT_TRUE(wifi.getLocalAddress(local));
  EXPECT_EQ(local, "127.0.0.1");

  testsupport::TraceCapture trace;
  wifi.close();
  EXPECT_FALSE(wifi.getLocalAddress(local));
  EXPECT_TRUE(
      trace.contains("getsockname error in bool __cdecl vrn::comm::vrn_ports::`anonymous-namespace'::"
                     "GetLocalAddressFromSocket(unsigned int,class vrn_text::CVrnStringT<char> &)"));
}

TEST(WiFiTcpPort, ReceiveFastReadsAtMostSizeMinusOneAndTerminatesWithZero) {
  Link link = OpenTcpLink();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  link.peerWrite("0123456789ABCDEF");

  unsigned char buffer[32];
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  // One byte of room is needed for the closing zero, so a size of 1 leaves none for data. The read
  // returns 0 and does not even write the zero, as the 0xEE left in place shows.
  EXPECT_EQ(link.port->receiveFast(buffer, 1, AsyncTimer(1000)), 0);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(link.port->receiveFast(buffer, 0, AsyncTimer(1000)), 0);

  // A size of 10 gives 9 bytes and a zero at index 9. The other 7 of the 16 bytes stay in the
  // socket for the next read.
  ASSERT_EQ(link.port->receiveFast(buffer, 10, AsyncTimer(1000)), 9);
  EXPECT_EQ(Text(buffer, 9), "012345678");
  EXPECT_EQ(buffer[9], 0);
  const int rest = link.port->receive(buffer, sizeof buffer, AsyncTimer(1000));
  EXPECT_EQ(Text(buffer, rest), "9ABCDEF");

  EXPECT_EQ(observer.receivedBlocks(), (std::vector<std::string>{"012345678", "9ABCDEF"}));
  link.port->removeObserver(&observer);
}

TEST(WiFiTcpPort, ReceiveByteAndReceiveFastMixedNeitherRepeatNorSkip) {
  Link link = OpenTcpLink();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  link.peerWrite("abcdefgh");

  unsigned char byte = 0;
  unsigned char buffer[64];
  // The byte read takes all eight bytes off the socket and keeps seven. That is when the observer
  // is told, so the later reads from the store report nothing.
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));
  EXPECT_EQ(byte, 'a');
  // Served from the read-ahead: up to size bytes, not size - 1.
  ASSERT_EQ(link.port->receiveFast(buffer, 3, AsyncTimer(1000)), 3);
  EXPECT_EQ(Text(buffer, 3), "bcd");
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));
  EXPECT_EQ(byte, 'e');
  int n = link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000));
  EXPECT_EQ(Text(buffer, n), "fgh");

  link.peerWrite("ij");
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));
  EXPECT_EQ(byte, 'i');
  // Has to look at the store before the socket, or "j" would be skipped.
  n = link.port->receiveImmediately(buffer, sizeof buffer);
  EXPECT_EQ(Text(buffer, n), "j");
  EXPECT_FALSE(link.port->receiveByte(&byte, AsyncTimer(0)));

  // Each byte reported once, when it first came off the socket.
  EXPECT_EQ(observer.receivedBlocks(), (std::vector<std::string>{"abcdefgh", "ij"}));
  link.port->removeObserver(&observer);
}

TEST(WiFiTcpPort, ReceiveByteReadsAheadAtMost511BytesAtATime) {
  Link link = OpenTcpLink();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  std::string data;
  // The pattern repeats every 26 bytes, which does not divide 511, so a slip at the edge of a
  // block shows in the text.
  for (int i = 0; i < 600; ++i) data += static_cast<char>('A' + i % 26);
  link.peerWrite(data);

  std::string got;
  unsigned char byte = 0;
  while (got.size() < data.size() && link.port->receiveByte(&byte, AsyncTimer(1000)))
    got += static_cast<char>(byte);
  EXPECT_EQ(got, data);
  const auto blocks = observer.receivedBlocks();
  // 600 bytes come as 511 and 89. Since the second read happens only once the store is empty, the
  // two blocks joined give the whole text.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].size(), 511u);
  EXPECT_EQ(blocks[0] + blocks[1], data);
  link.port->removeObserver(&observer);
}

TEST(WiFiTcpPort, PeerThatClosesClosesThePortAfterItsLastBytes) {
  Link link = OpenTcpLink();
  link.peerWrite("xy");
  link.peer.reset(-1);

  unsigned char buffer[16];
  // The bytes sent before the close come first and the port stays open with them; the end of the
  // connection is left for the next read to find.
  ASSERT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), 2);
  EXPECT_EQ(Text(buffer, 2), "xy");
  EXPECT_TRUE(link.port->isOpen());

  // The read that meets the end returns 0 and closes the port. Only the reads after it give -1, so
  // a caller that gets 0 has to ask isOpen() to tell this from a time-out.
  EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), 0);
  EXPECT_FALSE(link.port->isOpen());
  EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), -1);
  EXPECT_EQ(link.port->send(Bytes("?"), 1, AsyncTimer(1000)), IPort::WriteFailed);
}

TEST(WiFiTcpPort, PeerResetClosesThePortOnTheFirstFailingRead) {
  Link link = OpenTcpLink();
  auto trace = HeapTraceCapture();
  const linger abort{1, 0};  // close sends a reset
  ASSERT_EQ(::setsockopt(link.peer.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
  link.peer.reset(-1);

  unsigned char buffer[16];
  // As with an orderly close the failing read itself returns 0; unlike there, it logs an error,
  // with Winsock's code for a reset connection.
  EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), 0);
  EXPECT_FALSE(link.port->isOpen());
  EXPECT_TRUE(trace->contains(
      "Socket recv error in int __cdecl vrn::comm::vrn_ports::CWiFiPort::receiveFast(unsigned "
      "char *,unsigned int,const class AsyncTimer &)    error: 10054"));
  EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), -1);
}

TEST(WiFiTcpPort, PeerThatStopsReadingGivesTimeoutAtTheDeadlineNotAHang) {
  Link link = OpenTcpLink();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  // Far more than the socket buffers of both ends hold.
  const std::vector<unsigned char> block(64u << 20, 'z');
  EXPECT_EQ(link.port->send(block.data(), static_cast<unsigned int>(block.size()), AsyncTimer(100)),
            IPort::Timeout);
  // What did go out is reported, and the port is still usable.
  const std::size_t reported = observer.sentText().size();
  EXPECT_GT(reported, 0u);
  EXPECT_LT(reported, block.size());
  EXPECT_TRUE(link.port->isOpen());
}

TEST(WiFiTcpPort, RefusedConnectFailsAndLogsConnectError) {
  testsupport::TraceCapture trace;
  // Bound but not listening: the connect is refused at once.
  Fd notListening = BoundSocket(SOCK_STREAM);
  CWiFiPort wifi;
  EXPECT_FALSE(wifi.open("127.0.0.1", PortOf(notListening.get())));
  EXPECT_FALSE(wifi.isOpen());
  EXPECT_TRUE(trace.contains(ConnectErrorLine(10061)));
  // The log names are given after connecting, so a failed opening leaves them empty.
  EXPECT_EQ(wifi.sendLogName(), "");
}

TEST(WiFiTcpPort, HostThatIsNotDottedFailsWithoutNameLookup) {
  // It really listens on loopback, so if "localhost" were looked up the connection would succeed
  // and the test would notice.
  Fd listener = BoundSocket(SOCK_STREAM);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  CWiFiPort wifi;
  EXPECT_FALSE(wifi.open("localhost", PortOf(listener.get())));
  EXPECT_FALSE(wifi.isOpen());
  EXPECT_FALSE(WaitReadable(listener.get(), 0));
}

TEST(WiFiTcpPort, ConnectThatNeverCompletesGivesUpAfterTheConnectTimeOut) {
  // A listener that never accepts, with its queue already full: the next
  // connect stays pending.
  Fd listener = BoundSocket(SOCK_STREAM);
  // On Linux a backlog of 0 still lets one connection into the queue; the filler below takes that
  // place.
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  const sockaddr_in target = Loopback(PortOf(listener.get()));
  Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  ::connect(filler.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
  pollfd p{filler.get(), POLLOUT, 0};
  // The filler becoming writable means its connection is complete. Until then the queue is not
  // full, and the port's connect could still get in.
  ASSERT_EQ(::poll(&p, 1, 2000), 1);

  testsupport::TraceCapture trace;
  ManualClock clock;
  ScopedClock scoped(clock);
  CWiFiPort wifi;
  // Starts as true, so that only a value written by open can satisfy the check.
  bool opened = true;
  const std::int64_t startNs = clock.nowNs();
  const std::int64_t returnedNs =
      RunWhileClockAdvances(clock, [&] { opened = wifi.open("127.0.0.1", ntohs(target.sin_port)); });
  EXPECT_FALSE(opened);
  EXPECT_FALSE(wifi.isOpen());
  // A lower bound only: the clock moves in steps of 250 ms and may have gone past the time-out
  // before the call returned.
  EXPECT_GE(returnedNs - startNs, std::int64_t{CWiFiPort::kDefaultConnectTimeoutMs} * platform::kNsPerMs);
  EXPECT_TRUE(trace.contains(ConnectErrorLine(10060)));
}

TEST(WiFiTcpPort, SecondOpenClosesTheFirstConnection) {
  Link link = OpenTcpLink();
  Fd other = BoundSocket(SOCK_STREAM);
  ASSERT_EQ(::listen(other.get(), 4), 0);
  ASSERT_TRUE(link.port->open("127.0.0.1", PortOf(other.get())));
  // The first peer sees the end of its connection.
  ASSERT_TRUE(WaitReadable(link.peer.get(), 2000));
  char c;
  // 0 is an orderly end. Had the first connection been left open the wait above would have failed,
  // and a reset would give -1 here.
  EXPECT_EQ(::recv(link.peer.get(), &c, 1, 0), 0);
}

TEST(WiFiTcpPort, PurgeDrainsWithTheTraceOffAndStillReportsToObservers) {
  platform::SetTraceEnabled(true);
  testsupport::TraceCapture trace;
  Link link = OpenTcpLink();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  ASSERT_TRUE(link.port->isTraceEnabled());
  link.peerWrite("junk");
  unsigned char byte = 0;
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));  // leaves "unk" read ahead
  // Removes the lines of the opening and of the byte read, so that what is found next was written
  // by the purge.
  trace.clear();

  EXPECT_EQ(link.port->purge(), IPort::Ok);
  // All four bytes were reported when the byte read took them off the socket. The purge drops
  // "unk" from the store and must not report it a second time.
  EXPECT_EQ(observer.receivedText(), "junk");
  EXPECT_FALSE(trace.contains("R_WiFi"));
  EXPECT_TRUE(link.port->isTraceEnabled());
  EXPECT_TRUE(link.port->isOpen());

  link.peerWrite("ok");
  unsigned char buffer[8];
  const int n = link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000));
  EXPECT_EQ(Text(buffer, n), "ok");
  // Reads are logged again, so the purge switched the trace off only for its own duration.
  EXPECT_TRUE(trace.contains("R_WiFi"));
  link.port->removeObserver(&observer);
  // The switch is global; left on, it would change what later tests see.
  platform::SetTraceEnabled(false);
}

TEST(WiFiTcpPort, TellsHowManyBytesWaitWithoutTakingThem) {
  Link link = OpenTcpLink();
  EXPECT_EQ(link.port->bytesWaiting(), 0);
  link.peerWrite("hello");
  // The result is not checked here because the next line compares the number and shows it when it
  // is wrong.
  Eventually([&] { return link.port->bytesWaiting() >= 5; });
  EXPECT_EQ(link.port->bytesWaiting(), 5);
  unsigned char byte = 0;
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(1000)));  // the rest sits in the read-ahead
  // 5 - 1 = 4: the count includes what the port has read ahead, not only what the socket holds.
  EXPECT_EQ(link.port->bytesWaiting(), 4);
  unsigned char buffer[8];
  EXPECT_EQ(link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(1000)), 4);
  EXPECT_EQ(link.port->bytesWaiting(), 0);
  link.peer.reset(-1);  // a close is input too: the next read notices it
  // After the close no byte is left to count, yet the result must not be 0, or a caller that reads
  // only when something waits would not notice the end.
  Eventually([&] { return link.port->bytesWaiting() != 0; });
  EXPECT_GT(link.port->bytesWaiting(), 0);
}

// ---------------------------------------------------------------------------
// UDP

TEST(WiFiUdpPort, ExchangesDatagramsWithTheInstrument) {
  Link link = OpenUdpLinkKnownToPeer();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  link.peerWrite("pong");
  link.peerWrite("!");

  unsigned char buffer[16];
  // Datagram boundaries are not kept.
  const int n = link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(30));
  EXPECT_EQ(Text(buffer, n), "pong!");
  EXPECT_EQ(observer.receivedBlocks(), (std::vector<std::string>{"pong!"}));
  link.port->removeObserver(&observer);
}

TEST(WiFiUdpPort, StrangersDatagramIsDroppedAndNeverTakesTheLink) {
  Link link = OpenUdpLinkKnownToPeer();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  Fd stranger = BoundSocket(SOCK_DGRAM);
  // Sent ahead of the instrument's datagram, so the port has to get past it to reach "good".
  SendDatagram(stranger.get(), "evil", link.portAddress);
  link.peerWrite("good");

  unsigned char buffer[16];
  const int n = link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(30));
  EXPECT_EQ(Text(buffer, n), "good");
  EXPECT_EQ(observer.receivedText(), "good");

  // The next send still goes to the instrument.
  EXPECT_EQ(link.port->send(Bytes("next"), 4, AsyncTimer(1000)), IPort::Ok);
  EXPECT_EQ(link.peerRead(4), "next");
  // Had the stranger's datagram changed where the port sends to, "next" would be waiting here.
  EXPECT_TRUE(NothingPending(stranger.get()));
  link.port->removeObserver(&observer);
}

TEST(WiFiUdpPort, StrangersFloodDoesNotCrowdOutTheInstrumentsDatagrams) {
  Link link = OpenUdpLinkKnownToPeer();
  Fd stranger = BoundSocket(SOCK_DGRAM);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string junk(1024, 'j');
    while (!stop) SendNow(stranger.get(), junk, &link.portAddress);
  });

  std::string expected;
  std::string got;
  unsigned char buffer[4096];
  // In batches the socket's queue holds, so that only strangers could crowd it.
  for (int batch = 0; batch < 8; ++batch) {
    for (int i = 0; i < 50; ++i) {
      char text[8];
      // Each text is five characters, so batch 2, number 7 gives "#107;". The running numbers make
      // a lost, repeated or reordered datagram visible in the joined text.
      std::snprintf(text, sizeof text, "#%03d;", batch * 50 + i);
      link.peerWrite(text);
      expected += text;
    }
    // Allows 20 empty reads of 20 ms each per batch, so that lost datagrams end the loop and fail
    // the comparison instead of hanging it.
    for (int empty = 0; got.size() < expected.size() && empty < 20;) {
      const int n = link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(20));
      if (n > 0)
        got += Text(buffer, n);
      else
        ++empty;
    }
  }
  stop = true;
  // No ASSERT stands between the start and this join: leaving the test with the thread still
  // joinable would terminate the process.
  flood.join();
  // 8 batches of 50 make 400 texts. Counting them first gives a short figure if some are missing.
  EXPECT_EQ(got.size() / 5, 400u);
  EXPECT_EQ(got, expected);
}

TEST(WiFiUdpPort, DatagramWithNoRoomInTheRingWaitsWholeInTheSocket) {
  Link link = OpenUdpLinkKnownToPeer();
  auto trace = HeapTraceCapture();
  std::vector<unsigned char> buffer(CUdpWiFiPort::kRingSize);
  std::string expected;
  std::string got;
  // Collects what arrived and hands out one byte, so that the ring stays full.
  auto collect = [&] {
    // For UDP a size of 1 does deliver a byte, unlike a TCP read straight from the socket. The
    // expired deadline keeps it to what has already arrived.
    const int n = link.port->receiveFast(buffer.data(), 1, AsyncTimer(0));
    got += Text(buffer.data(), n);
  };
  for (char c : {'a', 'b', 'c', 'd'}) {
    // Just under the largest payload a UDP datagram over IPv4 can carry, 65507 bytes, so four of
    // them fill most of the ring.
    const std::string big(65000, c);
    link.peerWrite(big);
    expected += big;
    // Moves the datagram into the ring before the next is sent, so the socket's own queue is not
    // what runs full.
    collect();
  }
  // About 2100 bytes of room are left: neither of these fits, nor may the
  // small one overtake the big one.
  for (const std::string& datagram : {std::string(3000, 'X'), std::string("tail")}) {
    link.peerWrite(datagram);
    expected += datagram;
    collect();
  }

  // Emptying the ring makes room for the datagrams left in the socket, so it reads on until a read
  // brings nothing. Together 4 x 65000 + 3000 + 4 = 263004 bytes must come out.
  for (int n = 1; n > 0;) {
    n = link.port->receiveFast(buffer.data(), static_cast<unsigned int>(buffer.size()), AsyncTimer(0));
    got += Text(buffer.data(), n);
  }
  EXPECT_EQ(got.size(), expected.size());
  // Compared inside EXPECT_TRUE, so that a failure does not print two texts of a quarter of a
  // megabyte.
  EXPECT_TRUE(got == expected) << "a datagram was cut, lost or overtaken";
  EXPECT_EQ(trace->count("dropped"), 0);
}

TEST(WiFiUdpPort, ReadsWaitUntilTheirDeadlineEvenWithDataWaiting) {
  Link link = OpenUdpLinkKnownToPeer();
  link.peerWrite("abc");
  ManualClock clock;
  ScopedClock scoped(clock);

  // Made after the test clock is in place, so its deadline lies on that clock and can be compared
  // with the time noted at the return.
  const AsyncTimer byteTimer(500);
  unsigned char byte = 0;
  bool gotByte = false;
  const std::int64_t byteReturned =
      RunWhileClockAdvances(clock, [&] { gotByte = link.port->receiveByte(&byte, byteTimer); });
  ASSERT_TRUE(gotByte);
  EXPECT_EQ(byte, 'a');
  // The byte was there from the start, yet the read must not return early: a caller of the UDP
  // port spends the whole time-out on each byte read.
  EXPECT_GE(byteReturned, byteTimer.deadlineNs());

  // "bc" already sits in the ring; the read still collects until its deadline.
  const AsyncTimer readTimer(1000);
  unsigned char buffer[16];
  int n = 0;
  const std::int64_t readReturned =
      RunWhileClockAdvances(clock, [&] { n = link.port->receiveFast(buffer, sizeof buffer, readTimer); });
  EXPECT_EQ(Text(buffer, n), "bc");
  EXPECT_GE(readReturned, readTimer.deadlineNs());
}

TEST(WiFiUdpPort, BytesTakenOneAtATimeAreNotReported) {
  Link link = OpenUdpLinkKnownToPeer();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  link.peerWrite("xy");
  unsigned char byte = 0;
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(30)));
  EXPECT_EQ(byte, 'x');
  // Comes from the ring, so the expired deadline does not stand in its way.
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(0)));
  EXPECT_EQ(byte, 'y');
  EXPECT_FALSE(link.port->receiveByte(&byte, AsyncTimer(0)));
  // On TCP these bytes would have been reported when they were read ahead. On UDP they are not
  // reported when they enter the ring, nor when they leave it singly.
  EXPECT_TRUE(observer.receivedBlocks().empty());
  link.port->removeObserver(&observer);
}

TEST(WiFiUdpPort, PurgeDropsPendingDatagramsAndReportsNothing) {
  Link link = OpenUdpLinkKnownToPeer();
  TrafficRecorder observer;
  link.port->addObserver(&observer);
  link.peerWrite("old1");
  unsigned char byte = 0;
  ASSERT_TRUE(link.port->receiveByte(&byte, AsyncTimer(10)));  // "ld1" left in the ring
  // Stays in the socket, while "ld1" is in the ring: the purge has to empty both places.
  link.peerWrite("old2");

  EXPECT_EQ(link.port->purge(), IPort::Ok);
  // The purge has to leave the port's trace as it found it, in step with the global switch,
  // whichever way that is set.
  EXPECT_TRUE(link.port->isTraceEnabled() == qfutils::IsTraceEnabled());
  link.peerWrite("new");
  unsigned char buffer[16];
  const int n = link.port->receiveFast(buffer, sizeof buffer, AsyncTimer(30));
  EXPECT_EQ(Text(buffer, n), "new");
  EXPECT_EQ(observer.receivedBlocks(), (std::vector<std::string>{"new"}));
  link.port->removeObserver(&observer);
}

TEST(WiFiUdpPort, HostThatIsNotDottedOpensButSendsFail) {
  testsupport::TraceCapture trace;
  CUdpWiFiPort udp;
  // Opening needs no answer from the far side, so an unusable host goes unnoticed until the first
  // send. On TCP the same kind of name fails the opening.
  EXPECT_TRUE(udp.open("instrument.local", 5000));
  EXPECT_TRUE(udp.isOpen());
  EXPECT_EQ(udp.send(Bytes("x"), 1, AsyncTimer(1000)), IPort::WriteFailed);
  EXPECT_TRUE(
      trace.contains("Socket send error in enum vrn::comm::vrn_ports::RSPort::RetCode __cdecl "
                     "vrn::comm::vrn_ports::CUdpWiFiPort::send(const unsigned char *,unsigned int,const "
                     "class AsyncTimer &)"));
}

TEST(WiFiUdpPort, SecondOpenReplacesTheSocketWithoutLeakingIt) {
  CUdpWiFiPort udp;
  // Nothing is sent in this test, so it does not matter whether anything receives on that port.
  ASSERT_TRUE(udp.open("127.0.0.1", 9));
  const int descriptors = OpenDescriptorCount();
  ASSERT_TRUE(udp.open("127.0.0.1", 9));
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  udp.close();
  // One fewer than with the port open: the close gives back the single socket the port held.
  EXPECT_EQ(OpenDescriptorCount(), descriptors - 1);
}

}  // namespace
