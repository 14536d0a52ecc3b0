// Against a real NTRIP caster on loopback: RTKLIB's str2str, fed through a
// TCP input of its own. One caster serves every test of this program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gnss/ntrip_requests.h"
#include "gnss/ntrip_source_table.h"
#include "ntrip_test_kit.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "receiver/gga_buffer.h"
#include "support/trace_capture.h"

// The child is started with this program's environment.
extern char** environ;

namespace {

using std::chrono::milliseconds;

constexpr const wchar_t* kUser = L"rover";
constexpr const wchar_t* kPassword = L"s3cr3tPw";
constexpr const char* kMountpoint = "MNT";
// The mount point's source-table fields after its name, so its STR line has them all.
constexpr const char* kTableFields =
    "Loopback;RTCM 3.2;1004(1),1012(1);2;GPS+GLO;SNIP;DEU;52.50;13.40;1;0;sNTRIP;none;B;N;9600;misc";
// Base64 of "rover:s3cr3tPw" and of the wrong credentials used below.
constexpr const char* kSecrets[] = {"s3cr3tPw", "cm01ZMJ1nqTijoL5FJq=", "wrongPw", "cm83VCP5x4QuvitWys=="};

// str2str as a caster on free loopback ports, stopped by its process id.
class RealCaster {
 public:
  // Starts the process and waits until both ports accept a connection. A failure is kept in error_
  // instead of thrown, and each test's SetUp reports it.
  RealCaster() : input_(ntriptest::FreePort()), caster_(ntriptest::FreePort()) {
    const std::string in = "tcpsvr://:" + std::to_string(input_);
    const std::string out =
        "ntripc://rover:s3cr3tPw@:" + std::to_string(caster_) + "/" + kMountpoint + ":" + kTableFields;
    std::vector<std::string> args = {"str2str", "-in", in, "-out", out};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn call returns.
    for (std::string& a : args) argv.push_back(a.data());
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's input and output go to /dev/null, so it cannot read the terminal or mix its text
    // into the test report.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid_, "str2str", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and does not rely on errno.
    if (spawned != 0) {
      // Marks that there is no process. The destructor must then send no signal, since kill with
      // -1 addresses every process it may reach.
      pid_ = -1;
      error_ = "str2str cannot be started (scripts/setup installs rtklib): error " + std::to_string(spawned);
      return;
    }
    if (!Listens(caster_) || !Listens(input_)) error_ = "str2str does not listen on its ports";
  }
  ~RealCaster() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Gives the process about five seconds (500 waits of 10 ms) to end after SIGTERM. Then SIGKILL
    // follows with a blocking wait, so no zombie is left.
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Two copies would both try to stop the same process.
  RealCaster(const RealCaster&) = delete;
  RealCaster& operator=(const RealCaster&) = delete;

  bool running() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint16_t casterPort() const { return caster_; }
  std::uint16_t inputPort() const { return input_; }

 private:
  // Bounded: the caster listens within a few seconds or not at all.
  bool Listens(std::uint16_t port) const {
    // 200 tries with pauses of 25 ms, about five seconds in all. The loop ends early if the
    // process has already exited, as its port will then never open.
    for (int i = 0; i < 200; ++i) {
      const int fd = ntriptest::ConnectLoopback(port);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(milliseconds(25));
    }
    return false;
  }

  std::uint16_t input_;
  std::uint16_t caster_;
  pid_t pid_ = -1;
  std::string error_;
};

// A connection to the caster, closed with the object.
class Client {
 public:
  // A failed connection leaves a negative descriptor, so tests check fd() before they use the
  // client.
  explicit Client(std::uint16_t port) : fd_(ntriptest::ConnectLoopback(port)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, and by then the number could belong to another
  // connection.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  int fd() const { return fd_; }
  platform::SOCKET socket() const { return static_cast<platform::SOCKET>(fd_); }

  NtripReplyHeader readReply() const {
    // The limit is a point in time, not a duration: the current nanoseconds plus 5000 ms turned
    // into nanoseconds.
    return ReadNtripReplyHeader(socket(), platform::Clock().nowNs() + 5000 * platform::kNsPerMs);
  }

 private:
  int fd_;
};

class NtripCaster : public ::testing::Test {
 protected:
  // Runs once before the first test, so the process is started and its ports awaited only a single
  // time.
  static void SetUpTestSuite() { caster_ = new RealCaster(); }
  static void TearDownTestSuite() {
    delete caster_;
    caster_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test talks to a caster that did not
    // start.
    ASSERT_TRUE(caster_->running()) << caster_->error();
    // The buffer is shared by the whole program; a GGA sentence left by an earlier test would
    // otherwise still be there for this one's request.
    GetGgaBuffer()->Clear();
  }
  void TearDown() override {
    GetGgaBuffer()->Clear();
    // Holds for every test of this fixture: no trace line may contain a password, in plain text or
    // inside Base64 credentials.
    for (const std::string& line : trace_.lines())
      for (const char* secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  static RealCaster* caster_;
  // GoogleTest builds a new fixture for each test, so only this test's lines are captured, and
  // they are still there in TearDown.
  testsupport::TraceCapture trace_;
};

RealCaster* NtripCaster::caster_ = nullptr;

TEST_F(NtripCaster, SourceTableIsFetchedAndItsMountPointParsed) {
  const Client client(caster_->casterPort());
  ASSERT_GE(client.fd(), 0);
  ASSERT_EQ(sendNtripSourceTableRequest(client.socket(), L"127.0.0.1", caster_->casterPort(), kUser,
                                        kPassword, 2, false),
            kNtripRequestSent);
  const NtripReplyHeader reply = client.readReply();
  ASSERT_EQ(reply.end, NtripReplyHeader::End::kComplete) << reply.header;
  CVrnStringW error;
  // The caster answers a table request and an unknown mount point alike, with its source table, so
  // the two share one result.
  EXPECT_EQ(processServerStatusReply(reply.header.c_str(), error), eServerReplySourceTableOrWrongMp);
  // Reading the header may already have taken in the start of the table. Those bytes are in rest
  // and must come first.
  const std::string table = reply.rest + ntriptest::ReadFor(client.fd(), milliseconds(3000));
  const std::size_t at = table.find("STR;");
  ASSERT_NE(at, std::string::npos) << table;
  // Cuts out the STR line without its line end. If no line end follows, the count is larger than
  // what is left and substr takes the remainder.
  const std::string line = table.substr(at, table.find("\r\n", at) - at);
  NtripSourceTableEntry entry;
  ASSERT_TRUE(NtripSourceTableEntry::Parse(platform::Utf8ToWide(line), entry)) << line;
  EXPECT_EQ(entry.GetMountpoint().str(), L"MNT");
  EXPECT_EQ(entry.slot(NtripSourceTableEntry::kIdentifier).str(), L"Loopback");
  EXPECT_EQ(entry.GetFormat().str(), L"RTCM 3.2");
  EXPECT_EQ(entry.GetFormatDetails().str(), L"1004(1),1012(1)");
  EXPECT_EQ(entry.slot(NtripSourceTableEntry::kNavSystem).str(), L"GPS+GLO");
  EXPECT_EQ(entry.slot(NtripSourceTableEntry::kCountry).str(), L"DEU");
  EXPECT_EQ(entry.slot(NtripSourceTableEntry::kLatitude).str(), L"52.50");
  EXPECT_EQ(entry.slot(NtripSourceTableEntry::kMisc).str(), L"misc");
  // These two come from the 1 and the 0 that follow the coordinates in kTableFields.
  EXPECT_TRUE(entry.RequiresNmea());
  EXPECT_FALSE(entry.IsNetworkSolution());
  EXPECT_EQ(ClassifyEntryCorrectionFormat(entry, FirmwareVersion{6, 0, 0}), kCorrectionRtcm3);
  // The line written back is the caster's line.
  EXPECT_EQ(platform::WideToUtf8(NtripSourceTableEntryToLine(entry).str()), line);
}

TEST_F(NtripCaster, CheckOfTheCasterSeesItsSourceTable) {
  for (const std::int32_t kind : {1, 8})
    EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", caster_->casterPort(), kind, kUser, kPassword),
              eServerReplySourceTableOrWrongMp)
        << kind;
}

TEST_F(NtripCaster, RightCredentialsGiveTheStreamUnchanged) {
  const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  // SetUp emptied the buffer, so the position sentence has to be put in before the request is
  // sent.
  ASSERT_TRUE(GetGgaBuffer()->Write(gga.data(), static_cast<int>(gga.size()), -1));
  const Client client(caster_->casterPort());
  ASSERT_GE(client.fd(), 0);
  ASSERT_EQ(sendNtripMountPointRequest(client.socket(), L"127.0.0.1", caster_->casterPort(), kMountpoint,
                                       kUser, kPassword, 2),
            kNtripRequestSent);
  const NtripReplyHeader reply = client.readReply();
  ASSERT_EQ(reply.end, NtripReplyHeader::End::kComplete) << reply.header;
  CVrnStringW error;
  ASSERT_EQ(processServerStatusReply(reply.header.c_str(), error), eServerReplyOk) << reply.header;

  // Every byte value, as a correction stream carries them.
  std::string stream;
  // Four rounds of 256 values make 1024 bytes. They include zero, CR and LF, which would show up
  // handling that treats the stream as text.
  for (int round = 0; round < 4; ++round)
    for (int b = 0; b < 256; ++b) stream.push_back(static_cast<char>(b));
  // Opened only after the client has its OK reply, so a listener is in place when the first byte
  // goes through the caster.
  const Client feed(caster_->inputPort());
  ASSERT_GE(feed.fd(), 0);
  // MSG_NOSIGNAL turns a closed connection into an error result; otherwise SIGPIPE would end the
  // whole test program.
  ASSERT_EQ(::send(feed.fd(), stream.data(), stream.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(stream.size()));
  // Correction bytes that arrived together with the header are in rest, so they are put before
  // what is read now.
  const std::string got = reply.rest + ntriptest::ReadFor(client.fd(), milliseconds(5000), stream.size());
  EXPECT_EQ(got, stream);
}

TEST_F(NtripCaster, WrongPasswordIsUnauthorized) {
  const std::string gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  ASSERT_TRUE(GetGgaBuffer()->Write(gga.data(), static_cast<int>(gga.size()), -1));
  // Both protocol versions must lead to the same result, although their requests and replies
  // differ. Each gets a new connection.
  for (const std::int32_t version : {1, 2}) {
    const Client client(caster_->casterPort());
    ASSERT_GE(client.fd(), 0);
    ASSERT_EQ(sendNtripMountPointRequest(client.socket(), L"127.0.0.1", caster_->casterPort(), kMountpoint,
                                         kUser, L"wrongPw", version),
              kNtripRequestSent);
    const NtripReplyHeader reply = client.readReply();
    CVrnStringW error;
    EXPECT_EQ(processServerStatusReply(reply.header.c_str(), error), eServerReplyUnauthorized)
        << "version " << version << ": " << reply.header;
  }
}

TEST_F(NtripCaster, WrongMountPointGivesTheSourceTable) {
  const Client client(caster_->casterPort());
  ASSERT_GE(client.fd(), 0);
  // User and password are right here, so the mount point name is the only thing wrong with the
  // request.
  ASSERT_EQ(sendNtripMountPointRequest(client.socket(), L"127.0.0.1", caster_->casterPort(), "NOPE", kUser,
                                       kPassword, 1),
            kNtripRequestSent);
  const NtripReplyHeader reply = client.readReply();
  CVrnStringW error;
  EXPECT_EQ(processServerStatusReply(reply.header.c_str(), error), eServerReplySourceTableOrWrongMp)
      << reply.header;
}

}  // namespace
