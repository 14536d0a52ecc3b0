/*
 * Runs CSocket against real kernel sockets over loopback TCP, with the far end held as a plain
 * descriptor so that a test can send, drain, close or reset from the other side. The fixture
 * connects the pair before a test body runs; overlapped tests add a record with its own event and
 * check both the return value and the signal. Tests of timed waits replace the clock and run the
 * wait on a second thread. Failures are expected as CWinException, told apart by call name and
 * error code.
 */
#include "runtime/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/net.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "support/counting_clock.h"
#include "support/loopback.h"

namespace {

using testsupport::CountingClock;

using aux_std::CSocket;
using aux_std::CWinException;

// The file text that an exception thrown by the socket code must carry; compared with GetFile()
// below.
const std::wstring kSource = aux_std::SourceText(L"AuxStd", L"Socket.cpp");

using testsupport::Loopback;
using testsupport::PortOf;

// F_GETFD fails on a number that is not open and changes nothing on one that is. The answer is
// about the number only: a descriptor opened later under the same number would count as open.
bool IsOpenDescriptor(platform::SOCKET s) { return ::fcntl(static_cast<int>(s), F_GETFD) != -1; }

// Waits (bounded, real time) until the descriptor shows one of the events.
bool AwaitEvents(int fd, short events) {
  // poll reports POLLERR and POLLHUP even when not asked for, so a result of 1 does not prove the
  // wanted event. The mask on revents does.
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 1000) == 1 && (p.revents & events) != 0;
}

// An overlapped record with its own automatic-reset event.
struct Record {
  // Automatic reset and not signalled at the start, so the first successful wait proves that an
  // operation set the event.
  Record() { overlapped.hEvent = platform::CreateEventW(nullptr, false, false, nullptr); }
  ~Record() { platform::CloseHandle(overlapped.hEvent); }
  // A copy would close the same event handle twice, and a pending operation refers to the record
  // by address.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // A successful wait consumes the signal, so a second call reports false until the event is set
  // again. With 0 it only looks and does not wait.
  bool signalled(std::uint32_t ms) { return platform::WaitForSingleObject(overlapped.hEvent, ms) == 0; }

  platform::WSAOVERLAPPED overlapped;
};

// A CSocket connected to a peer of the test over loopback TCP.
class Connected : public ::testing::Test {
 protected:
  // Port 0 lets the kernel choose a free port, which PortOf then reads back. One thread is enough:
  // the kernel completes the connection from the listen backlog before accept is called.
  void SetUp() override {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    socket_.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in to = Loopback(PortOf(listener_));
    ASSERT_EQ(socket_.Connect(reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    peer_ = ::accept(listener_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
  }
  // A test that closes peer_ itself must set it to -1, or this would close a number that may
  // belong to another descriptor by then. socket_ is left to its own destructor.
  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  int fd() const { return static_cast<int>(socket_.GetHandle()); }

  int listener_ = -1;
  int peer_ = -1;
  CSocket socket_;
};

// The peer of the first socket is the witness that it was closed. Probing the old number would
// prove nothing, because the kernel may give the same number to the second socket.
TEST(Socket, CreateKeepsTheNewSocketAndClosesTheOneItHeld) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  CSocket socket;
  EXPECT_FALSE(socket.IsValid());
  EXPECT_EQ(socket.GetHandle(), platform::INVALID_SOCKET);
  const platform::SOCKET first = socket.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_TRUE(socket.IsValid());
  EXPECT_EQ(socket.GetHandle(), first);
  const sockaddr_in to = Loopback(PortOf(listener));
  socket.Connect(reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  const platform::SOCKET second = socket.Create(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_EQ(socket.GetHandle(), second);
  char byte;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "the first socket was closed";
  ::close(peer);
  ::close(listener);
}

TEST(Socket, FailuresThrowTheCallNameAndTheSocketsError) {
  CSocket socket;
  try {
    // No address family has this number, so creation fails before there is a socket to hold.
    socket.Create(12345, SOCK_STREAM, 0);
    FAIL() << "nothing thrown";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"WSASocket");
    EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(platform::kWsaEafnosupport));
    EXPECT_EQ(e.GetFile(), kSource);
  }
  EXPECT_FALSE(socket.IsValid());
}

TEST(Socket, RefusedLoopbackConnectThrowsConnectionRefused) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any = Loopback(0);
  ASSERT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  // The port was free a moment ago and the probe never listened on it, so a connect is refused at
  // once instead of timing out.
  const sockaddr_in closed = Loopback(PortOf(probe));
  ::close(probe);

  CSocket socket;
  socket.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  try {
    socket.Connect(reinterpret_cast<const sockaddr*>(&closed), sizeof closed);
    FAIL() << "connected to a closed port";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"WSAConnect");
    EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(platform::kWsaEconnrefused));
  }
}

// A null record selects the blocking form: the call returns true with the count filled in.
TEST_F(Connected, SendAndReceiveWithoutARecordBlockUntilDone) {
  std::uint32_t count = 0;
  EXPECT_TRUE(socket_.Send("ping", 4, count, 0, nullptr));
  EXPECT_EQ(count, 4u);
  char got[4] = {};
  ASSERT_EQ(::recv(peer_, got, sizeof got, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  ASSERT_EQ(::send(peer_, "pong", 4, 0), 4);
  char back[4] = {};
  std::uint32_t flags = 0;
  EXPECT_TRUE(socket_.Recv(back, sizeof back, count, flags, nullptr));
  EXPECT_GT(count, 0u);
  // TCP may deliver fewer bytes than were sent, so only the received prefix is compared. The check
  // for a count above 0 keeps an empty prefix from passing.
  EXPECT_EQ(std::string(back, count), std::string("pong", count));
}

TEST_F(Connected, PendingReceiveCompletesWhenThePeerSendsAndSetsTheEvent) {
  Record record;
  char buffer[16] = {};
  // 99 is a marker: a pending receive must overwrite it with 0.
  std::uint32_t count = 99;
  std::uint32_t flags = 0;
  // False means pending, not failed; failures are thrown.
  EXPECT_FALSE(socket_.Recv(buffer, sizeof buffer, count, flags, &record.overlapped));
  EXPECT_EQ(count, 0u);
  // Asking without waiting while the receive is unfinished also gives false, and must leave the
  // event unset.
  EXPECT_FALSE(socket_.GetOverlappedResult(&record.overlapped, count, false, flags));
  EXPECT_FALSE(record.signalled(0));

  ASSERT_EQ(::send(peer_, "abc", 3, 0), 3);
  ASSERT_TRUE(record.signalled(1000));
  EXPECT_TRUE(socket_.GetOverlappedResult(&record.overlapped, count, false, flags));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(Connected, WaitingForAPendingReceiveBlocksUntilTheBytesArrive) {
  Record record;
  char buffer[8] = {};
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
  ASSERT_FALSE(socket_.Recv(buffer, sizeof buffer, count, flags, &record.overlapped));
  // The main thread blocks in the wait below, so the bytes must come from another one. The test
  // holds in either order, whether the send runs before or after the wait begins.
  std::thread sender([this] { ::send(peer_, "late", 4, 0); });
  EXPECT_TRUE(socket_.GetOverlappedResult(&record.overlapped, count, true, flags));
  sender.join();
  EXPECT_EQ(std::string(buffer, count), std::string("late", count));
  EXPECT_GT(count, 0u);
}

TEST_F(Connected, ReceiveThatCompletesAtOnceAlsoSetsTheEvent) {
  ASSERT_EQ(::send(peer_, "now", 3, 0), 3);
  // Without this the receive could start before the bytes have arrived and come back pending.
  ASSERT_TRUE(AwaitEvents(fd(), POLLIN));
  Record record;
  char buffer[8] = {};
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
  EXPECT_TRUE(socket_.Recv(buffer, sizeof buffer, count, flags, &record.overlapped));
  EXPECT_EQ(count, 3u);
  // The event is set for an immediate completion too, so a caller can wait on it without caring
  // which way the call went.
  EXPECT_TRUE(record.signalled(0));
  EXPECT_TRUE(socket_.GetOverlappedResult(&record.overlapped, count, false, flags));
  EXPECT_EQ(count, 3u);
}

TEST_F(Connected, PendingSendCompletesWhenThePeerDrains) {
  // A small send buffer makes the socket fill after few blocks.
  const int small = 4096;
  ::setsockopt(fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::vector<char> block(1 << 16, 'x');
  Record record;
  std::uint32_t count = 0;
  bool pending = false;
  // Stops at the first send that cannot complete at once, so the record is reused only after its
  // previous send has finished. The bound is 256 blocks of 65536 bytes, 16 MiB in all.
  for (int i = 0; i < 256 && !pending; ++i)
    pending = !socket_.Send(block.data(), block.size(), count, 0, &record.overlapped);
  ASSERT_TRUE(pending) << "the socket never filled";
  EXPECT_EQ(count, 0u);

  char sink[8192];
  bool completed = false;
  // Each round empties what the peer has received without blocking, then gives the pending send up
  // to 2 ms to finish. The 500 rounds bound the waiting at about a second.
  for (int i = 0; i < 500 && !completed; ++i) {
    while (::recv(peer_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    completed = record.signalled(2);
  }
  ASSERT_TRUE(completed);
  std::uint32_t flags = 0;
  // The loop has already consumed the event, so this waiting call must see from the record that
  // the send is complete; waiting for another signal would hang.
  EXPECT_TRUE(socket_.GetOverlappedResult(&record.overlapped, count, true, flags));
  EXPECT_GT(count, 0u);
  EXPECT_LE(count, block.size());
}

// An orderly close is not an error for the reader: the receive succeeds with a count of 0. For the
// writer it is one, and it must arrive as an exception; a SIGPIPE with its default action would
// end the test process.
TEST_F(Connected, PeerThatClosesGivesAnEmptyReceiveAndASendErrorWithoutSignal) {
  ::close(peer_);
  peer_ = -1;
  ASSERT_TRUE(AwaitEvents(fd(), POLLIN));
  Record record;
  char buffer[8];
  std::uint32_t count = 99;
  std::uint32_t flags = 0;
  EXPECT_TRUE(socket_.Recv(buffer, sizeof buffer, count, flags, &record.overlapped));
  EXPECT_EQ(count, 0u);

  // The first send still leaves; the closed peer answers it with a reset.
  socket_.Send("x", 1, count, 0, nullptr);
  // The reset must have arrived before the second send, or that send could succeed as the first
  // did.
  ASSERT_TRUE(AwaitEvents(fd(), POLLERR));
  try {
    socket_.Send("y", 1, count, 0, nullptr);
    FAIL() << "sent to a closed peer";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"WSASend");
    EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(platform::kWsaEconnreset));
  }
}

TEST_F(Connected, PendingReceiveEndsWithTheErrorOfAReset) {
  Record record;
  char buffer[8];
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
  ASSERT_FALSE(socket_.Recv(buffer, sizeof buffer, count, flags, &record.overlapped));
  // Lingering on with a time of zero makes close send a reset instead of the normal end of stream,
  // so the receive ends with an error and not with a count of 0.
  const linger reset{1, 0};
  ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(peer_);
  peer_ = -1;
  try {
    socket_.GetOverlappedResult(&record.overlapped, count, true, flags);
    FAIL() << "a reset completed the receive";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"WSAGetOverlappedResult");
    EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(platform::kWsaEconnreset));
  }
  EXPECT_EQ(count, 0u);
}

TEST_F(Connected, ClosingTheSocketAbortsAPendingReceive) {
  Record record;
  char buffer[8];
  std::uint32_t count = 0;
  std::uint32_t flags = 0;
  ASSERT_FALSE(socket_.Recv(buffer, sizeof buffer, count, flags, &record.overlapped));
  socket_.Close();
  // A look without waiting: Close must have finished the pending receive by the time it returns.
  EXPECT_TRUE(record.signalled(0));
  try {
    // The outcome must still be readable through the record although the socket is gone.
    socket_.GetOverlappedResult(&record.overlapped, count, true, flags);
    FAIL() << "the receive survived the close";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetError(), platform::kErrorOperationAborted);
  }
}

// 1500 ms is one second plus 500 ms. At 1499 the wait must still run, which fails if the remainder
// is dropped, and one more millisecond must end it with 0 sockets ready.
TEST_F(Connected, SelectWaitsTheWholeSecondsAndTheRemainingMilliseconds) {
  CountingClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  int ready = -1;
  std::thread waiter([&] {
    platform::fd_set readSet;
    platform::FdSet(socket_.GetHandle(), readSet);
    ready = CSocket::Select(&readSet, nullptr, nullptr, 1500);
    done = true;
  });
  // The waiter must have read the clock before it is moved; a start time taken after the advance
  // would put the deadline out of reach.
  ASSERT_TRUE(clock.awaitReads(0, 2));
  clock.advanceMs(1499);
  // Further reads show that the waiter has looked at the new time, so the check that it is not
  // done means something.
  ASSERT_TRUE(clock.awaitMoreReads(3));
  EXPECT_FALSE(done.load());
  clock.advanceMs(1);
  waiter.join();
  EXPECT_EQ(ready, 0);
}

TEST_F(Connected, SelectWithTheInfiniteTimeOutWaitsUntilReady) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  platform::fd_set readSet;
  platform::FdSet(socket_.GetHandle(), readSet);
  int ready = -1;
  std::thread waiter([&] {
    ready = CSocket::Select(&readSet, nullptr, nullptr, 0xFFFFFFFFu);
    done = true;
  });
  // 2^33 ms is more than 0xFFFFFFFF ms, so a wait that took the value as a plain number of
  // milliseconds would run out here.
  clock.advanceMs(std::int64_t{1} << 33);
  // Real time, to let a wrongly ended wait show itself in done.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  ::send(peer_, "!", 1, 0);
  waiter.join();
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(platform::FdIsSet(socket_.GetHandle(), readSet));
}

TEST_F(Connected, SelectWithZeroPollsOnce) {
  platform::ManualClock clock;  // a wait would never end on this clock
  platform::ScopedClock scoped(clock);
  // The set is filled anew for each call because Select rewrites it to hold the ready sockets.
  auto poll = [this] {
    platform::fd_set readSet;
    platform::FdSet(socket_.GetHandle(), readSet);
    return CSocket::Select(&readSet, nullptr, nullptr, 0);
  };
  // Runs on another thread so that a call that blocks shows as a failed check instead of hanging
  // the test. The future's destructor joins that thread, which is why a stuck wait must be
  // released before the assertion can return.
  auto empty = std::async(std::launch::async, poll);
  const bool quick = empty.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  if (!quick) ::send(peer_, "!", 1, 0);  // release a wait that should not have begun
  ASSERT_TRUE(quick);
  EXPECT_EQ(empty.get(), 0);

  ASSERT_EQ(::send(peer_, "!", 1, 0), 1);
  ASSERT_TRUE(AwaitEvents(fd(), POLLIN));
  EXPECT_EQ(poll(), 1);
}

TEST(Socket, SelectOnAClosedSocketThrows) {
  const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  platform::closesocket(s);
  struct Row {
    bool withSocket;
    int code;
  };
  // Two errors with different causes: a set that holds a closed socket, and a set that holds none,
  // which Winsock's select rejects as an invalid argument.
  for (const Row row : {Row{true, platform::kWsaEnotsock}, Row{false, platform::kWsaEinval}}) {
    platform::fd_set readSet;
    if (row.withSocket) platform::FdSet(s, readSet);
    try {
      CSocket::Select(&readSet, nullptr, nullptr, 0);
      FAIL() << "no error for " << row.code;
    } catch (const CWinException& e) {
      EXPECT_EQ(e.GetFunction(), L"select");
      EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(row.code));
    }
  }
}

TEST_F(Connected, CloseClosesAndForgetsTheSocket) {
  // Taken before Close, which resets the stored handle.
  const platform::SOCKET s = socket_.GetHandle();
  socket_.Close();
  EXPECT_FALSE(socket_.IsValid());
  EXPECT_FALSE(IsOpenDescriptor(s));
  char byte;
  EXPECT_EQ(::recv(peer_, &byte, 1, 0), 0) << "the peer sees the end";
  // A second Close finds no socket and must do nothing.
  EXPECT_NO_THROW(socket_.Close());
}

TEST(Socket, CloseStillClosesWhenTheLingerOptionCannotBeSet) {
  CSocket socket;
  const platform::SOCKET s = socket.Create(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Put a pipe under the socket's number: the option then cannot be set.
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  // dup2 closes the socket and puts the pipe under the same number, so the CSocket still holds an
  // open descriptor that no longer is a socket.
  ASSERT_EQ(::dup2(pipeEnds[0], static_cast<int>(s)), static_cast<int>(s));
  ::close(pipeEnds[0]);
  try {
    socket.Close();
    FAIL() << "the option was set on a pipe";
  } catch (const CWinException& e) {
    EXPECT_EQ(e.GetFunction(), L"setsockopt");
    EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(platform::kWsaEnotsock));
  }
  // The exception must not cut the cleanup short: the handle is forgotten and the descriptor
  // closed even though setting the option failed.
  EXPECT_FALSE(socket.IsValid());
  EXPECT_FALSE(IsOpenDescriptor(s)) << "the descriptor leaked";
  ::close(pipeEnds[1]);
}

TEST(Socket, DestructorClosesTheSocket) {
  // The number is kept outside the inner scope so that it can be probed after the destructor has
  // run.
  platform::SOCKET s = platform::INVALID_SOCKET;
  {
    CSocket socket;
    s = socket.Create(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_TRUE(IsOpenDescriptor(s));
  }
  EXPECT_FALSE(IsOpenDescriptor(s));
}

TEST(Socket, DontLingerTurnsLingeringOff) {
  const platform::SOCKET s = platform::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Lingering starts switched on, with 5 seconds, so that finding it off below is a real change.
  const linger on{1, 5};
  ASSERT_EQ(::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &on, sizeof on), 0);
  // The option is inverted: a value of 1 for SO_DONTLINGER must give an l_onoff of 0. The result
  // is read with the system's own getsockopt, not through the platform layer.
  const int yes = 1;
  ASSERT_EQ(platform::setsockopt(s, SOL_SOCKET, platform::SO_DONTLINGER, reinterpret_cast<const char*>(&yes),
                                 sizeof yes),
            0);
  linger now{};
  socklen_t size = sizeof now;
  ASSERT_EQ(::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &now, &size), 0);
  EXPECT_EQ(now.l_onoff, 0);
  platform::closesocket(s);
}

// An empty part inside is accepted, and one empty part at the end is not counted: "1.2.3.4." has
// four parts, "1.2.3.4.." has five and is refused. Leading zeros pass, while a sign or a blank
// does not. The last row has a part too large for 32 bits, which must be refused as well.
TEST(Socket, IPv4AddressTextNeedsFourDecimalPartsUpTo255) {
  struct Row {
    const wchar_t* text;
    bool address;
  };
  const Row rows[] = {
      {L"192.168.0.1", true},
      {L"0.0.0.0", true},
      {L"255.255.255.255", true},
      {L"10..0.1", true},
      {L"1.2.3.4.", true},
      {L"001.2.3.4", true},
      {L"256.1.1.1", false},
      {L"192.168.0.300", false},
      {L"1.2.3", false},
      {L"1.2.3.4.5", false},
      {L"1.2.3.4..", false},
      {L"receiver.local", false},
      {L"1.2.3.-4", false},
      {L"1.2.3.4 ", false},
      {L"", false},
      {L"99999999999.1.1.1", false},
  };
  for (const Row& row : rows) EXPECT_EQ(aux_std::IsIPv4Address(row.text), row.address) << row.text;
}

}  // namespace
