#include "gnss/ntrip_requests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "ntrip_test_kit.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "receiver/gga_buffer.h"
#include "support/counting_clock.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using ntriptest::Piece;
using ntriptest::ScriptedCaster;
using std::chrono::milliseconds;

constexpr const wchar_t* kUser = L"rover";
constexpr const wchar_t* kPassword = L"s3cr3tPw";
// Base64 of "rover:s3cr3tPw".
constexpr const char* kCredentials = "cm92ZXI6czNjcjN0UHc=";
constexpr const char* kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

// The request lines before and after the optional ones.
std::string Head(const std::string& path, const std::string& version,
                 const std::string& host = "caster.example:2101") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nNtrip-Version: Ntrip/" + version +
         "\r\nUser-Agent: NTRIP HalvexNtrip/1.0.4\r\n";
}
const std::string kTail = "Accept: */*\r\nConnection: close\r\n\r\n";

std::string AuthLine(const std::string& base64) {
  return base64.empty() ? std::string() : "Authorization: Basic " + base64 + "\r\n";
}

// A connected pair: the request goes into one end and is read at the other.
class Wire {
 public:
  Wire() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near_ = fds[0];
    far_ = fds[1];
    ::fcntl(far_, F_SETFL, O_NONBLOCK);
  }
  ~Wire() {
    ::close(near_);
    ::close(far_);
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  platform::SOCKET socket() const { return static_cast<platform::SOCKET>(near_); }
  // Everything sent so far.
  std::string sent() const {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(far_, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int near_ = -1;
  int far_ = -1;
};

// The GGA buffer holds exactly the text for the life of the object.
class ScopedGga {
 public:
  explicit ScopedGga(const std::string& text) {
    GetGgaBuffer()->Clear();
    if (!text.empty()) {
      EXPECT_TRUE(GetGgaBuffer()->Write(text.data(), static_cast<int>(text.size()), -1));
    }
  }
  ~ScopedGga() { GetGgaBuffer()->Clear(); }
  ScopedGga(const ScopedGga&) = delete;
  ScopedGga& operator=(const ScopedGga&) = delete;
};

// Requests run on a manual clock, so the GGA wait costs no real time.
class NtripRequests : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  testsupport::TraceCapture trace_;

  // The credentials are nowhere in the trace, in clear or encoded.
  void ExpectNoCredentialsTraced() const {
    for (const std::string& line : trace_.lines()) {
      EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
      EXPECT_EQ(line.find(kCredentials), std::string::npos) << line;
      EXPECT_EQ(line.find("s3cr3tPw"), std::string::npos) << line;
    }
  }
};

TEST_F(NtripRequests, SourceTableRequestIsTheGoldenText) {
  Wire wire;
  ASSERT_EQ(sendNtripSourceTableRequest(wire.socket(), L"caster.example", 2101, kUser, kPassword, 2, false),
            kNtripRequestSent);
  EXPECT_EQ(wire.sent(),
            "GET /?auth=1 HTTP/1.1\r\n"
            "Host: caster.example:2101\r\n"
            "Ntrip-Version: Ntrip/2.0\r\n"
            "User-Agent: NTRIP HalvexNtrip/1.0.4\r\n"
            "Authorization: Basic cm92ZXI6czNjcjN0UHc=\r\n"
            "Accept: */*\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_TRUE(
      trace_.contains("[sendNtripSourceTableRequest] Requesting source table on caster.example:2101."));
  ExpectNoCredentialsTraced();
}

TEST_F(NtripRequests, SourceTableRequestByVersionFlagAndCredentials) {
  const struct {
    std::int32_t version;
    bool noAuthQuery;
    const wchar_t* user;
    const wchar_t* password;
    std::string path;
    std::string versionText;
    std::string base64;
  } rows[] = {
      {2, false, kUser, kPassword, "/?auth=1", "2.0", kCredentials},
      {2, true, kUser, kPassword, "/", "2.0", kCredentials},
      // Version 1 never sends credentials, so a ':' in the user does not matter.
      {1, false, kUser, kPassword, "/", "1.0", ""},
      {1, true, L"a:b", kPassword, "/", "1.0", ""},
      {0, false, L"", kPassword, "/?auth=1", "2.0", ""},
      {3, false, L"user", L"", "/?auth=1", "2.0", "dXNlcjo="},
      {2, false, L"us", L"x", "/?auth=1", "2.0", "dXM6eA=="},
  };
  for (const auto& row : rows) {
    Wire wire;
    trace_.clear();
    EXPECT_EQ(sendNtripSourceTableRequest(wire.socket(), L"caster.example", 2101, row.user, row.password,
                                          row.version, row.noAuthQuery),
              kNtripRequestSent);
    const std::string plain = Head(row.path, row.versionText) + kTail;
    EXPECT_EQ(wire.sent(), Head(row.path, row.versionText) + AuthLine(row.base64) + kTail)
        << "version " << row.version << " flag " << row.noAuthQuery;
    // The traced copy is the request without its Authorization line.
    EXPECT_TRUE(trace_.contains("\n" + plain)) << "version " << row.version;
    ExpectNoCredentialsTraced();
  }
}

TEST_F(NtripRequests, MountPointRequestByVersionCredentialsAndPosition) {
  const std::string gga = std::string(kGga) + "\r\n";
  const struct {
    std::int32_t version;
    const wchar_t* user;
    std::string buffer;
    std::string base64;
    std::string position;
  } rows[] = {
      {1, kUser, gga, kCredentials, ""},
      {2, kUser, gga, kCredentials, "Ntrip-GGA: " + gga},
      // A sentence without its line end gets exactly one CR LF.
      {0, L"", kGga, "", "Ntrip-GGA: " + gga},
      {0, kUser, std::string(kGga) + "\n", kCredentials, "Ntrip-GGA: " + gga},
      {3, kUser, gga, kCredentials, ""},
  };
  for (const auto& row : rows) {
    const ScopedGga buffer(row.buffer);
    Wire wire;
    trace_.clear();
    EXPECT_EQ(sendNtripMountPointRequest(wire.socket(), L"caster.example", 2101, "MNT", row.user, kPassword,
                                         row.version),
              kNtripRequestSent);
    const std::string versionText = row.version == 1 ? "1.0" : "2.0";
    EXPECT_EQ(wire.sent(), Head("/MNT", versionText) + AuthLine(row.base64) + row.position + kTail)
        << "version " << row.version;
    EXPECT_TRUE(trace_.contains("\n" + Head("/MNT", versionText) + row.position + kTail))
        << "version " << row.version;
    EXPECT_TRUE(
        trace_.contains("[sendNtripMountPointRequest] Connecting mount point 'MNT' on caster.example:2101."));
    ExpectNoCredentialsTraced();
  }
}

TEST_F(NtripRequests, MountPointRequestWaitsFiveSecondsForAnEmptyGgaBuffer) {
  const ScopedGga empty("");
  Wire wire;
  ASSERT_EQ(sendNtripMountPointRequest(wire.socket(), L"caster.example", 2101, "MNT", L"", L"", 2),
            kNtripRequestSent);
  EXPECT_EQ(clock_.sleptMs(), 5000);
  EXPECT_EQ(wire.sent(), Head("/MNT", "2.0") + kTail);
}

TEST_F(NtripRequests, GgaTextThatIsNotOneSentenceLeavesThePositionOut) {
  const std::string rows[] = {
      std::string(kGga) + "\r\nX-Injected: 1\r\n",
      std::string(kGga) + "\r\n" + kGga + "\r\n",
      std::string("$GPGGA,1\r,2*47"),
      std::string("$GPGGA,1") + '\0' + ",2*47",
      std::string("GPGGA,123519*47"),
      std::string("$GPGGA,123519*4"),
      std::string("$GPGGA,123519*4G"),
      std::string("$GPGGA,\t123519*47"),
  };
  for (const std::string& text : rows) {
    const ScopedGga buffer(text);
    Wire wire;
    trace_.clear();
    EXPECT_EQ(sendNtripMountPointRequest(wire.socket(), L"caster.example", 2101, "MNT", L"", L"", 2),
              kNtripRequestSent);
    EXPECT_EQ(wire.sent(), Head("/MNT", "2.0") + kTail) << text;
    EXPECT_TRUE(trace_.contains("the position is left out")) << text;
  }
}

TEST_F(NtripRequests, FieldsThatWouldBreakTheRequestSendNothing) {
  const ScopedGga buffer(kGga);
  const struct {
    const wchar_t* host;
    std::string mountpoint;
    const wchar_t* user;
  } rows[] = {
      {L"caster.example\r\nX-Injected: 1", "MNT", kUser},
      {L"caster example", "MNT", kUser},
      {L"caster.example\n", "MNT", kUser},
      {L"caster.example", "MNT\r\nX-Injected: 1", kUser},
      {L"caster.example", "MNT HTTP/1.0", kUser},
      {L"caster.example", std::string("MNT\0x", 5), kUser},
      {L"caster.example", "MNT", L"ro:ver"},
  };
  for (const auto& row : rows) {
    Wire wire;
    if (row.mountpoint == "MNT") {
      EXPECT_EQ(sendNtripSourceTableRequest(wire.socket(), row.host, 2101, row.user, kPassword, 2, false),
                kNtripSourceTableRequestFailed);
    }
    EXPECT_EQ(sendNtripMountPointRequest(wire.socket(), row.host, 2101, CVrnStringA(row.mountpoint), row.user,
                                         kPassword, 1),
              kNtripMountPointRequestFailed)
        << row.mountpoint;
    EXPECT_EQ(wire.sent(), "") << row.mountpoint;
  }
  EXPECT_TRUE(trace_.contains("Refused"));
}

TEST_F(NtripRequests, NonAsciiHostGoesOutAsUtf8) {
  Wire wire;
  ASSERT_EQ(sendNtripSourceTableRequest(wire.socket(), L"c\u00e4ster.example", 80, L"", L"", 1, false),
            kNtripRequestSent);
  EXPECT_EQ(wire.sent(), Head("/", "1.0", "c\xc3\xa4ster.example:80") + kTail);
  EXPECT_TRUE(trace_.contains("on c\xc3\xa4ster.example:80."));
}

TEST_F(NtripRequests, FailedSendGivesTheRequestsFailureCode) {
  const ScopedGga buffer("");
  const platform::SOCKET closed = platform::INVALID_SOCKET;
  EXPECT_EQ(sendNtripSourceTableRequest(closed, L"caster.example", 2101, kUser, kPassword, 2, false),
            kNtripSourceTableRequestFailed);
  EXPECT_EQ(sendNtripMountPointRequest(closed, L"caster.example", 2101, "MNT", kUser, kPassword, 1),
            kNtripMountPointRequestFailed);
  ExpectNoCredentialsTraced();
}

TEST(NtripAuthorization, BasicHeaderEncodesTheWholeCredentials) {
  EXPECT_EQ(MakeBasicAuthorizationHeader(L"user", L"pass").str(), "Authorization: Basic dXNlcjpwYXNz\r\n");
  EXPECT_EQ(MakeBasicAuthorizationHeader(L"user", L"").str(), "Authorization: Basic dXNlcjo=\r\n");
  EXPECT_EQ(MakeBasicAuthorizationHeader(L"j\u00fcrg", L"p\u00e4ss").str(),
            "Authorization: Basic asO8cmc6cMOkc3M=\r\n");
  // Far past any fixed buffer: 303 bytes give 404 characters, none cut.
  const std::string header = MakeBasicAuthorizationHeader(L"u", std::wstring(301, L'a')).str();
  EXPECT_EQ(header.size(), std::string("Authorization: Basic \r\n").size() + 404);
  EXPECT_TRUE(header.ends_with("YWFhYWFh\r\n"));
  EXPECT_EQ(MakeBasicAuthorizationHeader(L"a:b", L"c").str(), "");
}

TEST(NtripReplies, FirstReplyIsClassifiedByTheFirstRuleThatHolds) {
  const struct {
    const char* reply;
    eServerReply kind;
    const wchar_t* error;
  } rows[] = {
      {"SOURCETABLE 200 OK\r\nServer: x\r\n\r\nSTR;ICY 200 OK;\r\n", eServerReplySourceTableOrWrongMp, L""},
      {"ICY 200 OK\r\n", eServerReplyOk, L""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", eServerVer2ReplyOkChunked, L""},
      {"HTTP/1.0 200 OK\r\nContent-Type: gnss/data\r\n\r\n", eServerVer2ReplyOk, L""},
      {"HTTP/1.1 200 OK\r\nX-ntrip-error-code: NAV07\r\n\r\n", eServerVer2ReplyOk, L""},
      {"HTTP/1.1 401 Unauthorized\r\nX-ntrip-error-code: NAV07\r\n\r\n", eServerReplyCustomError,
       L"Out of zone."},
      {"HTTP/1.1 403 Forbidden\r\nX-ntrip-error-code:  NAV00 \r\n\r\n", eServerReplyCustomError,
       L"Unknown error."},
      {"HTTP/1.1 403 Forbidden\r\nX-ntrip-error-code: NAV99\r\nX-ntrip-error-text: Come back later\r\n\r\n",
       eServerReplyCustomError, L"Come back later"},
      {"HTTP/1.0 401 Unauthorized\r\n", eServerReplyUnauthorized, L""},
      {"HTTP/1.1 401 Unauthorized\r\nx-ntrip-error-code: NAV07\r\n\r\n", eServerReplyUnauthorized, L""},
      {"HTTP/1.1 404 Not Found\r\n\r\n", eServerReplyBadAnswer, L""},
      {"", eServerReplyBadAnswer, L""},
      {nullptr, eServerReplyBadAnswer, L""},
  };
  for (const auto& row : rows) {
    CVrnStringW error(L"left from before");
    EXPECT_EQ(processServerStatusReply(row.reply, error), row.kind) << (row.reply ? row.reply : "(null)");
    EXPECT_EQ(error.str(), row.error) << (row.reply ? row.reply : "(null)");
  }
}

TEST(NtripReplies, UnknownErrorCodeWithoutTextIsTracedOnce) {
  const testsupport::TraceCapture trace;
  CVrnStringW error;
  EXPECT_EQ(processServerStatusReply("HTTP/1.1 403 Forbidden\r\nX-ntrip-error-code: NAV99\r\n\r\n", error),
            eServerReplyCustomError);
  EXPECT_EQ(error.str(), L"Unknown caster error.");
  EXPECT_EQ(trace.count("[processServerStatusReply] Unknown error code: NAV99."), 1);
}

TEST(NtripReplies, HeaderWithoutLineEndIsAGuardFailure) {
  const testsupport::TraceCapture trace;
  const std::uint64_t guards = platform::GuardFailureCount();
  CVrnStringA value("old");
  EXPECT_FALSE(GetNtripHeaderValue("X-ntrip-error-code: NAV01", "X-ntrip-error-code", value));
  EXPECT_EQ(value.str(), "");
  EXPECT_EQ(platform::GuardFailureCount(), guards + 1);
  EXPECT_TRUE(trace.contains("GUARD ERROR: (text_finish) is null."));
  EXPECT_FALSE(GetNtripHeaderValue("Other: x\r\n", "X-ntrip-error-code", value));
  EXPECT_TRUE(GetNtripHeaderValue("A\r\nX-ntrip-error-text: : two words \r\n", "X-ntrip-error-text", value));
  EXPECT_EQ(value.str(), "two words");
}

TEST(NtripReplies, ErrorTableKnowsTheCasterCodesExactly) {
  const struct {
    const char* code;
    bool known;
    const wchar_t* text;
  } rows[] = {{"NAV01", true, L"Invalid NTRIP mountpoint."},
              {"NAV09", true, L"Connection limit reached."},
              {"nav01", false, L"untouched"},
              {"NAV10", false, L"untouched"},
              {"", false, L"untouched"}};
  for (const auto& row : rows) {
    CVrnStringW text(L"untouched");
    EXPECT_EQ(GetNtripErrorText(row.code, text), row.known) << row.code;
    EXPECT_EQ(text.str(), row.text) << row.code;
  }
}

TEST(NtripReplies, ReplyNamesAndTheGuardForOtherValues) {
  const struct {
    std::int32_t value;
    const wchar_t* name;
  } rows[] = {{-1, L"eServerReplyUnknown"},
              {0, L"eServerReplyOk"},
              {1, L"eServerReplySourceTableOrWrongMp"},
              {2, L"eServerReplyUnauthorized"},
              {3, L"eServerReplyCustomError"},
              {4, L"eServerReplyBadAnswer"},
              {5, L"eServerVer2ReplyOk"},
              {8, L"eServerVer2ReplyOkChunked"}};
  for (const auto& row : rows) EXPECT_EQ(eServerReplyToString(row.value).str(), row.name) << row.value;
  const testsupport::TraceCapture trace;
  for (const std::int32_t value : {6, 7, 9, -2}) {
    const std::uint64_t guards = platform::GuardFailureCount();
    EXPECT_EQ(eServerReplyToString(value).str(), L"eServerReply??") << value;
    EXPECT_EQ(platform::GuardFailureCount(), guards + 1) << value;
  }
  EXPECT_EQ(trace.count("GUARD ERROR: (L\"Unknown server reply\""), 4);
}

// ---- The check against a caster of the tests' own ---------------------------

TEST(NtripServerCheck, KindChoosesTheProtocolVersion) {
  const struct {
    std::int32_t kind;
    std::string head;
    bool credentials;
  } rows[] = {
      {1, "GET /?auth=1 HTTP/1.1\r\n", true},
      {8, "GET / HTTP/1.1\r\n", false},
      {9, "GET / HTTP/1.1\r\n", false},
  };
  for (const auto& row : rows) {
    const ScriptedCaster caster({{0, "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;M;\r\n"}});
    EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", caster.port(), row.kind, kUser, kPassword),
              eServerReplySourceTableOrWrongMp)
        << row.kind;
    const std::string request = caster.request();
    EXPECT_TRUE(request.starts_with(row.head)) << request;
    EXPECT_EQ(request.find(row.kind == 1 ? "Ntrip/2.0" : "Ntrip/1.0") != std::string::npos, true) << request;
    EXPECT_EQ(request.find(kCredentials) != std::string::npos, row.credentials) << request;
  }
}

TEST(NtripServerCheck, RepliesTheRealCasterNeverSends) {
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    bool holdOpen;
    std::int32_t kind;
  } rows[] = {
      {"version 2",
       {{0, "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\n\r\nSTR;"}},
       false,
       eServerVer2ReplyOk},
      {"version 2 chunked",
       {{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nSTR;M\r\n"}},
       false,
       eServerVer2ReplyOkChunked},
      {"custom error",
       {{0, "HTTP/1.1 401 Unauthorized\r\nX-ntrip-error-code: NAV03\r\n\r\n"}},
       false,
       eServerReplyCustomError},
      // Classified from its first piece alone, the reply would be 5.
      {"split over two writes",
       {{0, "HTTP/1.1 200 OK\r\n"}, {300, "Transfer-Encoding: chunked\r\n\r\n"}},
       false,
       eServerVer2ReplyOkChunked},
      // The stream follows the status line at once; the caster keeps the line open.
      {"version 1 stream", {{0, std::string("ICY 200 OK\r\n\xd3\x00\x13", 15)}}, true, eServerReplyOk},
      {"closed after the status line",
       {{0, "HTTP/1.0 401 Unauthorized\r\n"}},
       false,
       eServerReplyUnauthorized},
      {"header past the bound",
       {{0, "HTTP/1.1 200 OK\r\n" + std::string(kNtripMaxReplyHeaderBytes, 'x')}},
       true,
       eServerReplyUnknown},
      {"closed without a word", {}, false, eServerReplyUnknown},
  };
  for (const auto& row : rows) {
    const ScriptedCaster caster(row.pieces, row.holdOpen);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", caster.port(), 1, L"", L""), row.kind) << row.name;
    // None of them waits for the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000)) << row.name;
  }
}

TEST(NtripServerCheck, SilentCasterIsUnknownExactlyAtTheBound) {
  testsupport::CountingClock clock;
  const platform::ScopedClock useClock(clock);
  const ScriptedCaster caster({}, true);
  auto check = std::async(std::launch::async,
                          [&] { return checkNtripServerSync(L"127.0.0.1", caster.port(), 1, L"", L""); });
  // Should the check outlive a failed expectation, time runs on so that it ends.
  struct LetItEnd {
    platform::ManualClock& clock;
    ~LetItEnd() { clock.advanceMs(3600 * 1000); }
  } letItEnd{clock};
  ASSERT_TRUE(testsupport::Eventually([&] { return caster.requested(); }));
  ASSERT_TRUE(clock.awaitSettledWaiter());
  clock.advanceMs(kNtripCheckTimeoutMs - 1);
  ASSERT_TRUE(clock.awaitSettledWaiter());
  EXPECT_EQ(check.wait_for(milliseconds(50)), std::future_status::timeout);
  clock.advanceMs(1);
  ASSERT_EQ(check.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_EQ(check.get(), eServerReplyUnknown);
}

TEST(NtripServerCheck, RefusedConnectIsUnknown) {
  const std::uint16_t closedPort = ntriptest::FreePort();
  EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", closedPort, 1, L"", L""), eServerReplyUnknown);
  EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", 0, 1, L"", L""), eServerReplyUnknown);
  EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", 70000, 1, L"", L""), eServerReplyUnknown);
}

TEST(NtripServerCheck, KindZeroOnlyConnectsAndOtherKindsAreAGuardFailure) {
  {
    const ScriptedCaster caster({});
    EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", caster.port(), 0, kUser, kPassword), eServerReplyOk);
    ASSERT_TRUE(testsupport::Eventually([&] { return caster.readDone(); }));
    EXPECT_TRUE(caster.accepted());
    EXPECT_EQ(caster.request(), "");
  }
  const testsupport::TraceCapture trace;
  const ScriptedCaster caster({});
  const std::uint64_t guards = platform::GuardFailureCount();
  EXPECT_EQ(checkNtripServerSync(L"127.0.0.1", caster.port(), 3, kUser, kPassword), eServerReplyUnknown);
  EXPECT_EQ(platform::GuardFailureCount(), guards + 1);
  EXPECT_EQ(trace.count("GUARD ERROR: (this_is_ntrip_server) should be true."), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return caster.readDone(); }));
  EXPECT_EQ(caster.request(), "");
}

}  // namespace
