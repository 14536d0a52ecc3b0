/*
 * Drives XandelWiFiPort against a simulated remote-control library that records its calls by name,
 * so the tests check the port's results and also which library calls were made and in what order.
 * The fixture registers the controllers, installs a manual clock and shares one simulator with the
 * port. Faults are switched on through the simulator's flags, some before connecting and some on
 * an open port. A test that adds an observer passes a pointer to a local object and removes it
 * before that object goes away.
 */
#include "ports/xandel_wifi_port.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "ports/remote_control_library.h"
#include "support/sim_remote_control_library.h"
#include "support/trace_capture.h"

namespace {

using testsupport::SimRemoteControlLibrary;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::IPortObserver;
using vrn::comm::vrn_ports::XandelWiFiPort;
using Calls = std::vector<std::string>;

// The simulator takes narrow strings and the port wide ones, so these two must spell the same text
// as the defaults of Connect() below. If they differ, the tests that connect by default fail.
constexpr char kHost[] = "10.1.2.3";
constexpr char kPassword[] = "s3cret-word";

// Copies each reported block by pointer and size, so a zero byte inside a block doesn't cut the
// copy short, and the test can compare the blocks after the callback has returned.
class Observer : public IPortObserver {
 public:
  void onDataSent(const unsigned char* data, unsigned int size) override {
    std::scoped_lock guard(lock);
    sent.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  void onDataReceived(const unsigned char* data, unsigned int size) override {
    std::scoped_lock guard(lock);
    received.emplace_back(reinterpret_cast<const char*>(data), size);
  }
  std::mutex lock;
  std::vector<std::string> sent;
  std::vector<std::string> received;
};

class XandelWiFiPortTest : public ::testing::Test {
 protected:
  // The three controllers cover the ways a connect can go: one that wants a password, one without,
  // and one that cannot be reached. The port already holds the simulator here, because members are
  // built before this body runs; it sees the additions through the shared pointer.
  XandelWiFiPortTest() {
    sim->addController(kHost, {kPassword, true});
    sim->addController("10.1.2.4", {std::nullopt, true});
    sim->addController("10.1.2.5", {std::nullopt, false});
    platform::SetApplicationTitle(L"Field App");
  }
  // Replaces the title set by the constructor, so that "Field App" doesn't carry over into tests
  // that run later in the same process.
  ~XandelWiFiPortTest() override { platform::SetApplicationTitle(L"sondrel"); }

  bool Connect(const std::wstring& host = L"10.1.2.3", const std::wstring& password = L"s3cret-word",
               int mode = 0) {
    return port.connect(host, password, mode);
  }
  // Room is both the buffer's size and the limit given to the port. A result of zero or less comes
  // back as an empty string, so a test that must tell an error from silence calls receiveFast()
  // itself. The string is built from the count, which keeps zero bytes.
  std::string Read(unsigned int room, std::uint32_t ms = 100) {
    std::vector<unsigned char> in(room);
    const int n = port.receiveFast(in.data(), room, AsyncTimer(ms));
    return n > 0 ? std::string(in.begin(), in.begin() + n) : std::string();
  }

  // Declaration order matters here. The scoped clock refers to the clock and must be built after
  // it and destroyed before it, and the port is declared last so that it goes first, while its
  // library and the clock still exist.
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  std::shared_ptr<SimRemoteControlLibrary> sim = std::make_shared<SimRemoteControlLibrary>();
  XandelWiFiPort port{sim};
};

TEST_F(XandelWiFiPortTest, ConnectsWithThePasswordAndOpensTheChannelInTheGivenMode) {
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    // A new library for each mode keeps the recorded list down to the calls of a single connect.
    auto fresh = std::make_shared<SimRemoteControlLibrary>();
    fresh->addController(kHost, {kPassword, true});
    XandelWiFiPort p(fresh);
    ASSERT_TRUE(p.connect(L"10.1.2.3", L"s3cret-word", mode));
    EXPECT_TRUE(p.isOpen());
    // The whole list is compared, so an extra, missing or reordered call fails the test. The mode
    // shows up in the channel open alone: mode 2 gives "COMOpen 2" and leaves the other entries as
    // they are.
    EXPECT_EQ(fresh->calls(), (Calls{"Connect 10.1.2.3", "CheckPassword", "GetVersion", "SetWaitTime 6000",
                                     "COMOpen " + std::to_string(mode), "COMStopSurv", "DispMessage 1"}));
    EXPECT_EQ(fresh->lastMessage(), L"\n\nInstrument is being controlled by Field App");
    EXPECT_TRUE(std::string(p.sendLogName().c_str()).starts_with("W_QJ"));
    EXPECT_NE(p.getLinkHandle(), 0u);
  }
}

TEST_F(XandelWiFiPortTest, ControllerWithoutPasswordIsOpenedWithoutCheckingOne) {
  ASSERT_TRUE(Connect(L"10.1.2.4", L"", 2));
  EXPECT_EQ(sim->count("CheckPassword"), 0);
  EXPECT_TRUE(port.isOpen());
}

TEST_F(XandelWiFiPortTest, WrongPasswordDisconnectsAndLeavesThePortClosed) {
  TraceCapture trace;
  EXPECT_FALSE(Connect(L"10.1.2.3", L"not-the-word"));
  EXPECT_TRUE(trace.contains("REM_CheckPassword failed"));
  // The password is checked over a connection that already exists, so refusing it must also end
  // that connection, once.
  EXPECT_EQ(sim->count("Disconnect"), 1);
  EXPECT_EQ(sim->count("COMOpen 0"), 0) << "the channel step finds no connection";
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.getLinkHandle(), 0u);
  EXPECT_EQ(sim->liveConnections(), 0);
  EXPECT_FALSE(trace.contains("not-the-word"));
}

TEST_F(XandelWiFiPortTest, UnreachableControllerOrAbsentChannelFails) {
  TraceCapture trace;
  EXPECT_FALSE(Connect(L"10.1.2.5", L""));
  EXPECT_TRUE(trace.contains("WIFI: connection to 10.1.2.5 failed"));
  EXPECT_TRUE(trace.contains("REM_Connect failed"));

  // The default controller is reachable and its password is right, so from here the channel open
  // is what fails. The port has just failed another connect and is used again without being
  // rebuilt.
  sim->comOpenFails = true;
  EXPECT_FALSE(Connect());
  EXPECT_TRUE(trace.contains("REM_COMOpen failed"));
  EXPECT_EQ(sim->liveConnections(), 0) << "the connection was let go";
  EXPECT_FALSE(port.isOpen());
}

TEST_F(XandelWiFiPortTest, HostOrPasswordThatDoesNotFitOrBreaksALineIsRefusedBeforeTheLibrary) {
  // These are the longest values accepted: 31 characters for the host and 63 for the password. The
  // rows below add one character to each in turn and expect a refusal.
  const std::wstring host31(31, L'h');
  const std::wstring pass63(63, L'p');
  sim->addController(std::string(31, 'h'), {std::string(63, 'p'), true});
  struct Row {
    const char* name;
    std::wstring host;
    std::wstring password;
    bool connects;
  };
  // Each refused row has a single defect, so the other value can't be the cause. The NUL row
  // passes its length, 6 + 1 + 4 = 11, because a string built from the bare literal would end at
  // the NUL and hold only "s3cret".
  const Row rows[] = {
      {"host of 31, password of 63", host31, pass63, true},
      {"host of 32", host31 + L"h", pass63, false},
      {"password of 64", host31, pass63 + L"p", false},
      {"password with CR", L"10.1.2.3", L"s3cret\rword", false},
      {"password with LF", L"10.1.2.3", L"s3cret\nword", false},
      {"password with NUL", L"10.1.2.3", std::wstring(L"s3cret\0word", 11), false},
      {"host with LF", L"10.1.2.3\n", L"s3cret-word", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fresh = std::make_shared<SimRemoteControlLibrary>();
    fresh->addController(std::string(31, 'h'), {std::string(63, 'p'), true});
    XandelWiFiPort p(fresh);
    TraceCapture trace;
    EXPECT_EQ(p.connect(row.host, row.password, 0), row.connects);
    if (!row.connects) {
      EXPECT_TRUE(fresh->calls().empty()) << "nothing reached the library";
      EXPECT_FALSE(trace.contains("s3cret")) << "no password in the trace";
      // The refused password of 64 letters contains this run of 63, so the search catches it as
      // well.
      EXPECT_FALSE(trace.contains(std::string(63, 'p')));
    }
  }
}

TEST_F(XandelWiFiPortTest, SendRefusesWithoutTimeOrChannelAndReportsLibraryFailure) {
  const unsigned char data[] = {'A', 'B'};
  EXPECT_EQ(port.send(data, 2, AsyncTimer(100)), IPort::PortError) << "not open";
  ASSERT_TRUE(Connect());
  // A timer of 0 ms has no time left from the start. The port is open by now, so the answer is
  // NoTime and not the PortError seen before connecting.
  const AsyncTimer expired(0);
  EXPECT_EQ(port.send(data, 2, expired), IPort::NoTime);
  EXPECT_EQ(sim->count("COMSend"), 0) << "no library call without time";

  TraceCapture trace;
  sim->sendFails = true;
  EXPECT_EQ(port.send(data, 2, AsyncTimer(100)), IPort::WriteFailed);
  EXPECT_TRUE(trace.contains("REM_COMSend false: AB"));
}

TEST_F(XandelWiFiPortTest, BlockHoldingAZeroByteIsSentWholeAndObservedWhole) {
  ASSERT_TRUE(Connect());
  Observer observer;
  port.addObserver(&observer);
  // The literal is split after \x02 because a hex escape takes in every hex digit that follows,
  // and A and B are hex digits. The length is given for the sake of the zero byte: 1 + 2 + 1 + 2 +
  // 1 = 7.
  const std::string block(
      "\x02"
      "AB\0CD\x03",
      7);
  ASSERT_EQ(port.send(reinterpret_cast<const unsigned char*>(block.data()), 7, AsyncTimer(100)), IPort::Ok);
  EXPECT_EQ(sim->sent(), std::vector<std::string>{block});
  EXPECT_EQ(observer.sent, std::vector<std::string>{block});
  port.removeObserver(&observer);
}

TEST_F(XandelWiFiPortTest, ReceivesWithinTheRoomGivenAndKeepsTheRestForTheNextRead) {
  ASSERT_TRUE(Connect());
  Observer observer;
  port.addObserver(&observer);
  // Ten bytes: four digits, a zero byte and five digits. The literals are split because "\056"
  // would be read as one octal escape. Read(4) takes the first four and leaves six, which Read(16)
  // then returns whole. The observer gets the blocks as they were handed out, 4 and 6 bytes, not
  // the ten as fed.
  sim->feed(
      std::string("0123\0"
                  "56789",
                  10));
  EXPECT_EQ(Read(4), "0123");
  EXPECT_EQ(Read(16), std::string("\0"
                                  "56789",
                                  6))
      << "nothing lost, a zero byte included";
  EXPECT_EQ(observer.received, (std::vector<std::string>{"0123", std::string("\0"
                                                                             "56789",
                                                                             6)}));
  port.removeObserver(&observer);
}

TEST_F(XandelWiFiPortTest, NothingReceivedCountsZeroAndCallsNoObserver) {
  ASSERT_TRUE(Connect());
  Observer observer;
  port.addObserver(&observer);
  unsigned char in[8];
  EXPECT_EQ(port.receiveImmediately(in, 8), 0);
  EXPECT_EQ(port.receiveFast(in, 8, AsyncTimer(40)), 0);
  EXPECT_EQ(port.receiveFast(in, 8, AsyncTimer(0)), 0) << "no time: a 1 ms look";
  // One entry for each receive call above, in order. A wait of 40 ms is passed on as it is, while
  // the immediate read and the expired timer both ask for 1 ms.
  EXPECT_EQ(sim->receiveTimeouts(), (std::vector<std::uint32_t>{1, 40, 1}));
  EXPECT_TRUE(observer.received.empty());
  port.removeObserver(&observer);
  unsigned char byte = 0;
  EXPECT_FALSE(port.receiveByte(&byte, AsyncTimer(10))) << "not supported";
}

TEST_F(XandelWiFiPortTest, LinkIsAliveWhileTheLibrarySaysSo) {
  EXPECT_FALSE(port.isLinkAlive());
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(port.isLinkAlive());
  // The two questions have different sources: isLinkAlive() follows the library's answer, while
  // isOpen() goes by the handles the port holds. A dropped line therefore changes only the first.
  sim->lineDrops = true;
  EXPECT_FALSE(port.isLinkAlive());
  EXPECT_TRUE(port.isOpen()) << "the handles stay until closed";
}

TEST_F(XandelWiFiPortTest, SetUpFailuresAfterTheChannelOpenAreLoggedAndIgnored) {
  // These three steps don't decide whether a connect succeeds, unlike the password check and the
  // channel open. All three fail in the same connect, so an early return after the first would
  // lose the later trace lines.
  sim->setWaitTimeFails = true;
  sim->stopSurvFails = true;
  sim->dispMessageFails = true;
  TraceCapture trace;
  ASSERT_TRUE(Connect());
  EXPECT_TRUE(port.isOpen());
  EXPECT_TRUE(trace.contains("REM_SetWaitTime false"));
  EXPECT_TRUE(trace.contains("REM_COMStopSurv false"));
  EXPECT_TRUE(trace.contains("REM_DispMessage false"));
}

TEST_F(XandelWiFiPortTest, SerialSettingsChangeNothingAndCloseReleasesBothHandles) {
  ASSERT_TRUE(Connect());
  // The setters answer Ok and have no effect: after asking for 9, the rate still reads 115200.
  EXPECT_EQ(port.setBaudRate(9), IPort::Ok);
  EXPECT_EQ(port.setParity(2), IPort::Ok);
  EXPECT_EQ(port.setFlowControl(1), IPort::Ok);
  EXPECT_EQ(port.getBaudRate(), 115200);
  EXPECT_EQ(port.purge(), IPort::Ok);
  port.close();
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.purge(), IPort::PortError);
  // Counted while the port still exists, so it is close() that must have released the channel and
  // the connection, not the destructor.
  EXPECT_EQ(sim->count("COMClose"), 1);
  EXPECT_EQ(sim->count("Disconnect"), 1);
  EXPECT_EQ(sim->liveConnections(), 0);
}

TEST(RemoteControlLibrary, AbsentLibraryConnectsNothingAndSaysSoOnce) {
  vrn::comm::vrn_ports::SetRemoteControlLibrary(nullptr);
  TraceCapture trace;
  XandelWiFiPort a;
  XandelWiFiPort b;
  EXPECT_FALSE(a.connect(L"10.1.2.3", L"", 0));
  EXPECT_FALSE(b.connect(L"10.1.2.3", L"", 0));
  // Two connects fail, yet at most one line may appear. Zero is accepted too, so the test doesn't
  // depend on whether the line was already written earlier in the process.
  EXPECT_LE(trace.count("remote-control library not available"), 1);
}

}  // namespace
