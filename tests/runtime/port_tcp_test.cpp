#include "runtime/port_tcp.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "support/counting_clock.h"
#include "support/loopback.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

const std::string kPassword = "s3cr3t-PW";

// A listening loopback socket whose one accepted connection runs a script on
// the peer's thread.
class Peer {
 public:
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = testsupport::Loopback();
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
  }
  ~Peer() {
    release();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::wstring port() const { return std::to_wstring(testsupport::PortOf(listener_)); }

  void run(std::function<void(Peer&)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
      fd_ = ::accept(listener_, nullptr, nullptr);
      accepted_ = true;
      if (fd_ >= 0) script(*this);
    });
  }

  void send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads until the bytes received from now on end with `end`, the
  // connection ends or (real time) a few seconds pass.
  bool receiveUntil(const std::string& end) {
    const std::size_t from = received_.size();
    for (int i = 0; i < 5000; ++i) {
      if (received_.size() >= from + end.size() &&
          received_.compare(received_.size() - end.size(), end.size(), end) == 0)
        return true;
      if (!receiveSome(1)) return false;
    }
    return false;
  }
  // One receive waiting at most `ms` real milliseconds; false on time-out or end.
  bool receiveSome(int ms) {
    pollfd one{fd_, POLLIN, 0};
    if (::poll(&one, 1, ms) <= 0) return true;
    char area[4096];
    const ssize_t n = ::recv(fd_, area, sizeof area, 0);
    if (n <= 0) return false;
    received_.append(area, static_cast<std::size_t>(n));
    return true;
  }
  // Echoes until the connection ends.
  void echo() const {
    char area[8192];
    for (;;) {
      const ssize_t n = ::recv(fd_, area, sizeof area, 0);
      if (n <= 0) return;
      send(std::string(area, static_cast<std::size_t>(n)));
    }
  }
  void closeConnection() { ::shutdown(fd_, SHUT_RDWR); }
  // Blocks the script until the test lets it go on.
  void hold() {
    std::unique_lock guard(lock_);
    cv_.wait(guard, [this] { return released_; });
  }
  void release() {
    std::scoped_lock guard(lock_);
    released_ = true;
    cv_.notify_all();
  }
  void join() { thread_.join(); }

  std::string received_;
  std::atomic<bool> accepted_{false};

 private:
  int listener_ = -1;
  int fd_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool released_ = false;
};

// A peer that greets and asks for the login and the password.
void LoginScript(Peer& peer) {
  peer.send("Welcome to the receiver}}\r\nLogin:");
  peer.receiveUntil("\r\n");
  peer.send("Password:");
  peer.receiveUntil("\r\n");
}

std::shared_ptr<portlib::CTcpPort> MakePort(const std::wstring& host, const std::wstring& port,
                                            const std::wstring& password = L"s3cr3t-PW") {
  return std::make_shared<portlib::CTcpPort>(
      std::make_shared<portlib::CTcpLocator>(host, port, L"base", password));
}

// Every notice a port's buffers raise.
class NoticeLog final : public portlib::INoticeSink {
 public:
  ~NoticeLog() override { LeaveSources(); }
  void Notify(std::uint32_t number) override {
    std::scoped_lock guard(lock_);
    numbers_.push_back(number);
  }
  bool has(std::uint32_t number) {
    std::scoped_lock guard(lock_);
    return std::find(numbers_.begin(), numbers_.end(), number) != numbers_.end();
  }

 private:
  std::mutex lock_;
  std::vector<std::uint32_t> numbers_;
};

std::string ReadAll(portlib::IPort& port) {
  std::string out;
  std::uint8_t area[4096];
  for (;;) {
    const std::uint32_t n = port.Read(area, sizeof area);
    if (n == 0) return out;
    out.append(reinterpret_cast<const char*>(area), n);
  }
}

TEST(TcpPort, LogsInByteForByteAndKeepsBytesAfterTheReply) {
  platform::SetTraceEnabled(true);
  testsupport::TraceCapture trace;
  Peer peer;
  std::string sentBeforeReply;
  peer.run([&](Peer& p) {
    // The banner's end and the login prompt come in one segment.
    p.send("Welcome to the receiver}}\r\nLogin:");
    p.receiveUntil("\r\n");
    p.send("Password:");
    p.receiveUntil("\r\n");
    sentBeforeReply = p.received_;
    p.send("RE000\r\nfirst");
    p.echo();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  const auto log = std::make_shared<NoticeLog>();
  ASSERT_TRUE(port->AddNotice(log, portlib::kNoticeReceived));
  port->Open();
  EXPECT_TRUE(port->IsOpen());

  std::string got;
  EXPECT_TRUE(testsupport::Eventually([&] { return (got += ReadAll(*port)) == "first"; })) << got;
  EXPECT_TRUE(log->has(portlib::kNoticeReceived));
  const std::string ping = "ping";
  EXPECT_EQ(port->Write(reinterpret_cast<const std::uint8_t*>(ping.data()), 4), 4u);
  got.clear();
  EXPECT_TRUE(testsupport::Eventually([&] { return (got += ReadAll(*port)) == "ping"; })) << got;
  port->Close();
  peer.join();

  EXPECT_EQ(sentBeforeReply, "\r\n" + kPassword + "\r\n");
  EXPECT_FALSE(trace.contains(kPassword));
  platform::SetTraceEnabled(false);
}

struct LoginRow {
  const char* name;
  const char* banner;
  const char* passwordPrompt;
  std::wstring password;
  const char* reply;
  const wchar_t* refusal;  // null: the login succeeds
  const char* expectedLines;
};

TEST(TcpPort, AnswersEachLoginReplyAsThePeerMeantIt) {
  const LoginRow rows[] = {
      {"prompts in any case", "}}\r\nLOGIN:", "password:", L"pw", "REmote ok\r", nullptr, "\r\npw\r\n"},
      {"empty password", "}}\r\nLogin:", "Password:", L"", "RE\r", nullptr, "\r\n\r\n"},
      {"login incorrect", "}}\r\nLogin:", "Password:", L"pw", "login incorrect\r\n", L"Invalid password.",
       "\r\npw\r\n"},
      {"mixed case", "}}\r\nLogin:", "Password:", L"pw", "Login InCorrect\r", L"Invalid password.",
       "\r\npw\r\n"},
      {"other reply", "}}\r\nLogin:", "Password:", L"pw", "ER busy\r\n", L"ER busy", "\r\npw\r\n"},
      {"a reply that begins with R alone", "}}\r\nLogin:", "Password:", L"pw", "Refused\r\n", L"Refused",
       "\r\npw\r\n"},
  };
  for (const LoginRow& row : rows) {
    SCOPED_TRACE(row.name);
    Peer peer;
    std::string lines;
    peer.run([&](Peer& p) {
      p.send(row.banner);
      p.receiveUntil("\r\n");
      p.send(row.passwordPrompt);
      p.receiveUntil("\r\n");
      lines = p.received_;
      p.send(row.reply);
      p.hold();
    });
    const auto port = MakePort(L"127.0.0.1", peer.port(), row.password);
    if (row.refusal == nullptr) {
      EXPECT_NO_THROW(port->Open());
    } else {
      try {
        port->Open();
        ADD_FAILURE() << "the login was not refused";
      } catch (const aux_std::CCommException& e) {
        EXPECT_EQ(e.GetSource(), L"Receiver");
        EXPECT_EQ(e.GetText(), row.refusal);
      }
    }
    // A refused login leaves the connection for the caller to close.
    EXPECT_TRUE(port->IsOpen());
    peer.release();
    port->Close();
    EXPECT_FALSE(port->IsOpen());
    peer.join();
    EXPECT_EQ(lines, row.expectedLines);
  }
}

class TcpPortClock : public ::testing::Test {
 protected:
  TcpPortClock() { platform::SetClock(&clock_); }
  ~TcpPortClock() override { platform::SetClock(nullptr); }
  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
};

TEST_F(TcpPortClock, SilentPeerIsUsedWithoutLoginAfterFiveSeconds) {
  Peer peer;
  peer.run([](Peer& p) {
    p.hold();
    while (p.receiveSome(100)) {
    }
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  auto opened = std::async(std::launch::async, [&] { port->Open(); });
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.accepted_.load(); }));
  // The wait has noted its start and looked at the time again.
  ASSERT_TRUE(clock_.awaitReads(0, 3));
  const std::int64_t waited = testsupport::AdvanceUntilReady(clock_, opened);
  ASSERT_EQ(opened.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_NO_THROW(opened.get());
  EXPECT_GE(waited, 5000);
  EXPECT_LT(waited, 6000);
  EXPECT_TRUE(port->IsOpen());
  peer.release();
  port->Close();
  peer.join();
  EXPECT_EQ(peer.received_, "");
}

TEST_F(TcpPortClock, PromptThatNeverComesFailsOpenWithTimeOut) {
  Peer peer;
  peer.run([](Peer& p) {
    p.send("}}\r\n");
    p.hold();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  auto opened = std::async(std::launch::async, [&] { port->Open(); });
  ASSERT_TRUE(testsupport::Eventually([&] { return peer.accepted_.load(); }));
  const std::int64_t waited = testsupport::AdvanceUntilReady(clock_, opened);
  ASSERT_EQ(opened.wait_for(testsupport::kSoon), std::future_status::ready);
  try {
    opened.get();
    ADD_FAILURE() << "Open did not fail";
  } catch (const aux_std::CWinException& e) {
    EXPECT_EQ(e.GetError(), platform::kErrorTimeout);
  }
  EXPECT_GE(waited, 5000);
  EXPECT_FALSE(port->IsOpen());
  peer.release();
}

// A peer that floods the login past what it keeps is still logged in on
// the prompts that follow the flood.
TEST(TcpPort, ALoginFloodPastItsCapStillLogsIn) {
  Peer peer;
  std::string lines;
  peer.run([&](Peer& p) {
    p.send(std::string(0x30000, 'x') + "}}\r\n");
    // The prompt comes split, well after the flood that fills what is kept:
    // the newest text must be what is kept.
    p.send(std::string(0x30000, 'y') + "Log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    p.send("in:");
    p.receiveUntil("\r\n");
    p.send("Password:");
    p.receiveUntil("\r\n");
    lines = p.received_;
    p.send("RE000\r\nfirst");
    p.hold();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port(), L"pw");
  EXPECT_NO_THROW(port->Open());
  std::string got;
  EXPECT_TRUE(testsupport::Eventually([&] { return (got += ReadAll(*port)) == "first"; })) << got;
  peer.release();
  port->Close();
  peer.join();
  EXPECT_EQ(lines, "\r\npw\r\n");
}

TEST(TcpPort, PeerClosingAfterLoginFailsTheNextRead) {
  Peer peer;
  peer.run([](Peer& p) {
    LoginScript(p);
    p.send("RE000\r");
    p.closeConnection();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  const auto log = std::make_shared<NoticeLog>();
  ASSERT_TRUE(port->AddNotice(log, portlib::kNoticeWorkerEnded));
  ASSERT_TRUE(port->AddNotice(log, portlib::kNoticeError));
  port->Open();
  EXPECT_TRUE(testsupport::Eventually([&] { return log->has(portlib::kNoticeWorkerEnded); }));
  EXPECT_TRUE(log->has(portlib::kNoticeError));
  std::uint8_t area[16];
  try {
    port->Read(area, sizeof area);
    ADD_FAILURE() << "Read did not fail";
  } catch (const aux_std::CWinException& e) {
    EXPECT_EQ(e.GetError(), platform::kErrorConnectionInvalid);
  }
  port->Close();
  peer.join();
}

TEST(TcpPort, PeerClosingDuringLoginFailsOpen) {
  Peer peer;
  peer.run([](Peer& p) {
    p.send("}}\r\n");
    p.closeConnection();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  try {
    port->Open();
    ADD_FAILURE() << "Open did not fail";
  } catch (const aux_std::CWinException& e) {
    EXPECT_EQ(e.GetError(), static_cast<std::uint32_t>(platform::kWsaEconnrefused));
  }
  EXPECT_FALSE(port->IsOpen());
  peer.join();
}

TEST(TcpPort, LargeEchoComesBackIntact) {
  Peer peer;
  peer.run([](Peer& p) {
    LoginScript(p);
    p.send("RE000\r");
    p.echo();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  port->Open();
  std::vector<std::uint8_t> data(1 << 20);
  std::mt19937 random(7);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> back;
  std::size_t written = 0;
  std::uint8_t area[8192];
  const bool done = testsupport::Eventually(
      [&] {
        if (written < data.size())
          written += port->Write(data.data() + written, static_cast<std::uint32_t>(data.size() - written));
        for (std::uint32_t n; (n = port->Read(area, sizeof area)) != 0;)
          back.insert(back.end(), area, area + n);
        return back.size() >= data.size();
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(done) << back.size();
  EXPECT_TRUE(back == data);
  port->Close();
  peer.join();
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  std::mt19937 random(seed);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// An open port whose peer sends `data` behind its login, once the port's
// receive buffer is full.
std::shared_ptr<portlib::IPort> FloodedPort(Peer& peer, const std::string& data,
                                            const std::shared_ptr<NoticeLog>& log) {
  peer.run([&data](Peer& p) {
    LoginScript(p);
    p.send("RE000\r");
    p.send(data);
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  port->AddNotice(log, portlib::kNoticeReceiveOverflow);
  port->AddNotice(log, portlib::kNoticeWorkerEnded);
  port->Open();
  EXPECT_TRUE(testsupport::Eventually([&] { return log->has(portlib::kNoticeReceiveOverflow); }));
  return port;
}

// While the user reads nothing the receiver stops reading the socket: the
// peer is held back by TCP, and every byte arrives once the user reads.
TEST(TcpPort, APeerIsHeldBackWhileTheReceiveBufferIsFullAndNoByteIsLost) {
  const std::string data = RandomBytes(1 << 20, 11);
  Peer peer;
  const auto log = std::make_shared<NoticeLog>();
  const auto port = FloodedPort(peer, data, log);
  EXPECT_EQ(port->Read(nullptr, 0), 0x10000u);

  std::string back;
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        back += ReadAll(*port);
        return back.size() >= data.size();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
  port->Close();
  peer.join();
}

TEST(TcpPort, CloseEndsTheReceiverWhileItWaitsForRoom) {
  const std::string data = RandomBytes(1 << 20, 12);
  Peer peer;
  const auto log = std::make_shared<NoticeLog>();
  const auto port = FloodedPort(peer, data, log);
  auto closed = std::async(std::launch::async, [&] { port->Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  closed.get();
  EXPECT_TRUE(log->has(portlib::kNoticeWorkerEnded));
  EXPECT_FALSE(port->IsOpen());
  peer.join();
}

// Stream bytes behind the login reply that do not fit a small receive
// buffer wait for room instead of being cut off.
TEST(TcpPort, BytesBehindTheLoginReplyAreKeptBeyondASmallBuffer) {
  const std::string stream = RandomBytes(600, 13);
  Peer peer;
  peer.run([&](Peer& p) {
    LoginScript(p);
    p.send("RE000\r\n" + stream);
    p.hold();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  port->SetBufferSizes(64, 0);
  port->Open();
  std::string back;
  ASSERT_TRUE(testsupport::Eventually([&] {
    back += ReadAll(*port);
    return back.size() >= stream.size();
  }));
  EXPECT_TRUE(back == stream);
  peer.release();
  port->Close();
  peer.join();
}

TEST(TcpPort, CloseEndsTheWorkersWhileThePeerReadsNothing) {
  Peer peer;
  peer.run([](Peer& p) {
    LoginScript(p);
    p.send("RE000\r");
    p.hold();
  });
  const auto port = MakePort(L"127.0.0.1", peer.port());
  port->Open();
  // Fill the socket and the send buffer while the peer does not read.
  std::vector<std::uint8_t> block(0x10000, 0x55);
  for (int i = 0; i < 200; ++i) {
    port->Write(block.data(), static_cast<std::uint32_t>(block.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto closed = std::async(std::launch::async, [&] { port->Close(); });
  EXPECT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(port->IsOpen());
  peer.release();
  closed.get();
  peer.join();
}

struct RefusedRow {
  const char* name;
  std::wstring host;
  std::wstring port;
  std::wstring password;
  std::uint32_t code;
};

TEST(TcpPort, RefusesBadTargetsWithoutConnecting) {
  Peer peer;  // never accepts a connection here
  const RefusedRow rows[] = {
      {"port above 65535", L"127.0.0.1", std::to_wstring(65536 + std::stoi(peer.port())), L"", 87},
      {"negative port", L"127.0.0.1", L"-1", L"", 87},
      {"dotted text with an empty part", L"127..0.1", peer.port(), L"", 11001},
      {"line break in the password", L"127.0.0.1", peer.port(), L"pw\r\nRESET", 87},
      {"carriage return in the password", L"127.0.0.1", peer.port(), L"pw\rRESET", 87},
      {"line feed in the password", L"127.0.0.1", peer.port(), L"pw\nRESET", 87},
      {"NUL in the password", L"127.0.0.1", peer.port(), std::wstring(L"pw\0RESET", 8), 87},
  };
  for (const RefusedRow& row : rows) {
    SCOPED_TRACE(row.name);
    const auto port = MakePort(row.host, row.port, row.password);
    try {
      port->Open();
      ADD_FAILURE() << "Open did not fail";
    } catch (const aux_std::CWinException& e) {
      EXPECT_EQ(e.GetError(), row.code);
    }
    EXPECT_FALSE(port->IsOpen());
  }
  EXPECT_FALSE(peer.accepted_.load());
}

TEST(TcpPort, ClosedPortRefusesReadAndWrite) {
  const auto port = MakePort(L"127.0.0.1", L"1");
  std::uint8_t byte = 0;
  for (bool write : {false, true}) {
    try {
      write ? port->Write(&byte, 1) : port->Read(&byte, 1);
      ADD_FAILURE() << "no error";
    } catch (const aux_std::CWinException& e) {
      EXPECT_EQ(e.GetError(), platform::kErrorInvalidHandle);
    }
  }
  std::uint32_t value = 1;
  EXPECT_FALSE(port->Control(1, value));
}

}  // namespace
