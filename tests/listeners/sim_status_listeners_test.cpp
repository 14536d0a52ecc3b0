#include "listeners/sim_status_listeners.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

// ---- SIM cards ----------------------------------------------------------------------

TEST(SimStatusListener, CardsAreOnOnlyForOnAndTheActiveCardPosts) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSimStatusListener> sim(CreateSimStatusListener(sink));
  EXPECT_TRUE(sim->getStatus().sim1On);
  EXPECT_FALSE(sim->getStatus().sim2On);
  EXPECT_EQ(sim->getStatus().activeSim, 1);

  EXPECT_TRUE(sim->handle(Reply("SIM1STATUS", "off").get()));
  EXPECT_TRUE(sim->handle(Reply("SIM2STATUS", " on\r\n").get()));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_FALSE(sim->getStatus().sim1On);
  EXPECT_TRUE(sim->getStatus().sim2On);
  EXPECT_TRUE(sim->handle(Reply("SIM2STATUS", "online").get()));
  EXPECT_FALSE(sim->getStatus().sim2On);

  const struct {
    const char* body;
    std::int32_t active;
  } rows[] = {{"2", 2}, {"", 1}, {"none", 0}, {"3 cards", 3}, {"99999999999", 3}};
  for (const auto& row : rows) {
    EXPECT_TRUE(sim->handle(Reply("ACTIVESIM", row.body).get()));
    EXPECT_EQ(sim->getStatus().activeSim, row.active) << row.body;
  }
  // The number beyond 32 bits is refused and posts nothing.
  EXPECT_EQ(sink->take(), (Events(4, Posted(AppMessage(5122), 0, 0))));
}

TEST(SimStatusListener, OnlyItsTextRepliesAreTaken) {
  auto sink = std::make_shared<RecordingEventSink>();
  CSimStatusListener sim(sink);
  testsupport::TraceCapture trace;
  EXPECT_FALSE(sim.handle(nullptr));
  EXPECT_TRUE(trace.contains("GUARD ERROR: (message) is null."));
  EXPECT_FALSE(sim.handle(Error("ACTIVESIM", "2").get()));
  EXPECT_FALSE(sim.handle(Reply("SIM1STATUSX", "off").get()));
  EXPECT_FALSE(sim.handle(Reply("SETACTIVESIM", "2").get()));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(sim.getStatus().sim1On);
  EXPECT_EQ(sim.getStatus().activeSim, 1);
}

// ---- Mobile-base address ----------------------------------------------------------------

TEST(TcpIpAddressListener, TheAddressPortAndPasswordComeFromTheBraceList) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CTcpIpAddressListener> base(CreateTcpIpAddressListener(sink));
  testsupport::TraceCapture trace;
  EXPECT_TRUE(base->handle(Reply("TCPIPADDRESS", " {192.168.7.20,8002,\"s3cr3t\"}\r\n").get()));
  const MobileBaseAddress got = base->getAddress();
  EXPECT_EQ(got.address, L"192.168.7.20");
  EXPECT_EQ(got.port, L"8002");
  EXPECT_EQ(got.password, L"s3cr3t");
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5018), 0, 0)}));
  EXPECT_TRUE(trace.contains("CTcpIpAddressListener  m_IPAddress = 192.168.7.20, m_TCPPort = 8002"));
  for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST(TcpIpAddressListener, AShortOrOddBodyLeavesWhatItDoesNotHold) {
  const struct {
    const char* body;
    const wchar_t* address;
    const wchar_t* port;
    const wchar_t* password;
  } rows[] = {
      {"{10.0.0.1,2101,\"pw\"}", L"10.0.0.1", L"2101", L"pw"},
      {"no commas at all}", L"a", L"1", L"p"},  // nothing found but the brace
      {"{10.0.0.9}", L"a", L"1", L"p"},
      {"{10.0.0.9,77}", L"10.0.0.9", L"1", L"p"},  // no second comma: port and password stay
      {"{b,c,}", L"b", L"c", L"p"},                // the password's quotes are missing
      {"{b,c,\"\"}", L"b", L"c", L""},
      {"{b,c,\"x", L"b", L"c", L"p"},   // no closing brace
      {",c,\"q\"}", L"a", L"c", L"q"},  // the comma first: no address
      {"", L"a", L"1", L"p"},
  };
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    CTcpIpAddressListener base(sink);
    ASSERT_TRUE(base.handle(Reply("TCPIPADDRESS", "{a,1,\"p\"}").get()));
    EXPECT_TRUE(base.handle(Reply("TCPIPADDRESS", row.body).get())) << row.body;
    const MobileBaseAddress got = base.getAddress();
    EXPECT_EQ(got.address, row.address) << row.body;
    EXPECT_EQ(got.port, row.port) << row.body;
    EXPECT_EQ(got.password, row.password) << row.body;
    EXPECT_EQ(sink->count(), 2u) << row.body;
  }
}

TEST(TcpIpAddressListener, OtherRepliesAreNotItsOwn) {
  auto sink = std::make_shared<RecordingEventSink>();
  CTcpIpAddressListener base(sink);
  EXPECT_FALSE(base.handle(nullptr));
  EXPECT_FALSE(base.handle(Error("TCPIPADDRESS", "{a,1,\"p\"}").get()));
  EXPECT_FALSE(base.handle(Reply("TCPIP", "{a,1,\"p\"}").get()));
  EXPECT_TRUE(base.handle(Reply("TCPIPADDRESS2", "{a,1,\"p\"}").get()));  // a prefix
  EXPECT_EQ(sink->count(), 1u);
}

// ---- Setting state ---------------------------------------------------------------------

TEST(SettingStateListener, ReadsAndWritesPostWhetherTheyWereTakenAndTheSettingNumber) {
  const struct {
    bool text;
    const char* tag;
    const char* body;
    std::uint32_t message;
    std::uint32_t taken;
    std::uint32_t number;
    const wchar_t* kept;
  } rows[] = {
      {true, "GETTING12", "abc\n", 5094, 1, 12, L"abc"},
      {false, "SETTING3", "refused", 5095, 0, 3, L"refused"},
      {true, "SETTING", " a\nb\r\n", 5095, 1, 0, L"ab"},
      {true, "GETTING-2x", "", 5094, 1, 0xFFFFFFFEu, L""},
      {false, "GETTING7_c", "line\none", 5094, 0, 7, L"lineone"},
  };
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CSettingStateListener> setting(CreateSettingStateListener(sink));
    auto reply = row.text ? Reply(row.tag, row.body) : Error(row.tag, row.body);
    EXPECT_TRUE(setting->handle(reply.get())) << row.tag;
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(row.message), row.taken, row.number)})) << row.tag;
    EXPECT_EQ(setting->getBody(), row.kept) << row.tag;
  }
}

TEST(SettingStateListener, OtherTagsAndNumbersBeyondAWordPostNothing) {
  auto sink = std::make_shared<RecordingEventSink>();
  CSettingStateListener setting(sink);
  EXPECT_FALSE(setting.handle(nullptr));
  EXPECT_FALSE(setting.handle(Reply("GETTIN", "x").get()));
  EXPECT_FALSE(setting.handle(Reply("getting1", "x").get()));
  EXPECT_EQ(setting.getBody(), L"");
  EXPECT_TRUE(setting.handle(Reply("SETTING99999999999", "kept").get()));
  EXPECT_EQ(setting.getBody(), L"kept");
  EXPECT_EQ(sink->count(), 0u);
}

}  // namespace
