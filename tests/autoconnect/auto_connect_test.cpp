/*
 * Tests the search that the auto-connect strategies share: the loop with its pauses and deadline,
 * the probe of a port, the hand-over to the device, hardware flow control and the proxy for a
 * device behind the receiver. StepStrategy lets a test write the search step as a function, while
 * ProbedDevice supplies the probe texts, judges the answer and keeps the reported statuses. Most
 * tests call Run or ProbePort directly, with recording ports in place of a line. Two go through
 * ConnectWorker, for which a maker function must be registered and g_setUp filled before the
 * attempt starts. The manual clock normally advances by itself, so the long waits cost no real
 * time.
 */
#include "autoconnect/auto_connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/connect_strategy.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "ports/serial_port.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/scoped_com_port.h"
#include "support/test_driver.h"
#include "support/test_owner.h"
#include "support/wait.h"

namespace {

using testsupport::AdvanceUntilReady;
using testsupport::Eventually;
using testsupport::FakeReceiver;
using testsupport::Pty;
using testsupport::RecordingPort;
using testsupport::ScopedComPort;
using testsupport::TestDriver;
using testsupport::TestOwner;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::RSPort;

constexpr char kStopText[] = "STOP-OUTPUT\n";
constexpr char kTestText[] = "\n%CON_TEST%print,cur/term/imode\n";
constexpr char kAnswer[] = "RE00D%CON_TEST%cmd";

// A device with stop-output bytes and a connection test; it keeps every status.
class ProbedDevice : public TestDriver {
 public:
  bool OnConnectionStatus(int status) override {
    // The worker tests report statuses from another thread than the one that reads them.
    std::scoped_lock guard(lock);
    statuses.push_back(status);
    return true;
  }
  std::vector<unsigned char> BuildStopOutputText(bool) override {
    // The end is moved back by one to leave out the literal's terminating zero, which must not go
    // out on the line.
    return {std::begin(kStopText), std::end(kStopText) - 1};
  }
  // Returns the length of the test text, where 0 means that the device has no test. With expected
  // at 0 the probe is accepted once the text is written, which suits recording ports that answer
  // nothing.
  int BuildConnectionTest(char* buffer, int& expected) override {
    if (!withTest) return 0;
    std::strcpy(buffer, kTestText);
    expected = expectAnswer ? 1 : 0;
    return static_cast<int>(std::strlen(kTestText));
  }
  // The answer must be the whole text read: stray bytes in front fail it.
  int CheckConnectionTestReply(const char* answer) override {
    // Returns 0 for the full answer, 1 while the text is still a beginning of it and 2 when it can
    // no longer match. "RE00D%CON" gives 1, and so does an empty text; "xRE00D" gives 2.
    const std::string text = answer;
    if (text == kAnswer) return 0;
    return std::string(kAnswer).starts_with(text) ? 1 : 2;
  }
  int GetModelCode() override { return modelCode; }
  void SetModelCode(int code) override { modelCodeSet = code; }
  std::vector<int> Statuses() {
    std::scoped_lock guard(lock);
    return statuses;
  }

  bool withTest = true;
  bool expectAnswer = true;
  int modelCode = 0;
  // Starts at -1, so a test can tell that no code was given to the device.
  int modelCodeSet = -1;

 private:
  std::mutex lock;
  std::vector<int> statuses;
};

// A strategy whose steps the test writes.
class StepStrategy : public AutoConnect {
 public:
  using AutoConnect::AutoConnect;
  using AutoConnect::EnableHardwareFlowControl;
  using AutoConnect::m_FoundIndex;
  using AutoConnect::m_IsBluetooth;
  using AutoConnect::m_PortObjects;
  using AutoConnect::ProbePort;

  // The default gives up on the first pass, so a strategy without its own step runs exactly one.
  std::function<int(StepStrategy&)> step = [](StepStrategy&) { return kGiveUp; };
  // In the probe test 1 stands for an accepted answer, 2 for asking again and 0 for a failure.
  // When empty, the real wait reads the port.
  std::function<int()> replies;  // set: the reply waits' answers
  int steps = 0;
  std::vector<int> finished;

 protected:
  bool PrepareSearch() override { return true; }
  // Keeps each call's argument, so a test sees both the outcome and that the search was finished
  // exactly once.
  void FinishSearch(int found) override { finished.push_back(found); }
  int TryNext() override {
    // Counted before the step function runs, so a function that checks steps sees 1 on its first
    // pass.
    ++steps;
    return step(*this);
  }
  int WaitForTestReply(RSPort& port, const AsyncTimer& deadline) override {
    return replies ? replies() : AutoConnect::WaitForTestReply(port, deadline);
  }
};

class AutoConnectTest : public ::testing::Test {
 protected:
  AutoConnectTest() { owner.GetDeviceProxy()->SetDevice(&device); }
  // The device is destroyed before the owner, so the proxy must not keep pointing at it.
  ~AutoConnectTest() override { owner.GetDeviceProxy()->SetDevice(nullptr); }

  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  TestOwner owner;
  ProbedDevice device;
  ConnectWorker worker{&owner};
};

std::int64_t ElapsedMs(platform::ManualClock& clock, std::int64_t startNs) {
  return (clock.nowNs() - startNs) / platform::kNsPerMs;
}

// ---- Through the worker, on a pseudo-terminal ---------------------------------

StepStrategy* g_made = nullptr;
// The maker is a plain function without captures, so a test passes its set-up in, and gets the
// strategy back, through these globals.
std::function<void(StepStrategy&)> g_setUp;

std::unique_ptr<ConnectAttempt> MakeStepStrategy(ConnectWorker& worker, int) {
  auto strategy = std::make_unique<StepStrategy>(worker);
  // Ownership moves on to the caller; this pointer is valid only as long as the worker holds the
  // strategy.
  g_made = strategy.get();
  if (g_setUp) g_setUp(*strategy);
  return strategy;
}

struct RegisteredStrategy {
  RegisteredStrategy() { RegisterConnectStrategy(ConnectStrategyKind::kSerial, &MakeStepStrategy); }
  // Besides removing the maker, this drops g_setUp, which may hold references to a test's locals.
  // Declare the object after those locals, so that it goes first.
  ~RegisteredStrategy() {
    RegisterConnectStrategy(ConnectStrategyKind::kSerial, nullptr);
    g_setUp = nullptr;
    g_made = nullptr;
  }
};

TEST_F(AutoConnectTest, ProbeSilencesPurgesAndAcceptsTheAnswerThroughTheWorker) {
  Pty pty;
  ScopedComPort com(61, pty.path());
  FakeReceiver fake(pty);
  // Output the device was still sending when it was told to stop: the purge
  // after the pause must drop it, or the answer check fails on it.
  fake.setLineHook([&fake](const std::string& text) {
    // Without the purge the text read would begin with $GPGGA, and CheckConnectionTestReply would
    // answer 2.
    if (text == "STOP-OUTPUT") fake.post("$GPGGA,stale output\r\n");
  });
  fake.answer("CON_TEST", "cmd");
  auto port = std::make_shared<CWCE_RS232Port>();
  ASSERT_TRUE(port->open(com.name().c_str(), false, nullptr));
  pty.releaseSlave();

  // The clock moves only when the test moves it, so the pause outlasts the stale output.
  clock.setAutoAdvance(false);
  RegisteredStrategy registered;
  // The port is captured by value, so the set-up and the strategy share its ownership with the
  // test.
  g_setUp = [port](StepStrategy& s) {
    s.m_PortObjects.push_back(port);
    s.step = [](StepStrategy& self) {
      // Index 8 is 9600, the rate the port is expected to have afterwards.
      if (!self.ProbePort(self.m_PortObjects[0].get(), 8, false)) return AutoConnect::kNothingYet;
      // The index tells the base class which entry of m_PortObjects to hand over, so it has to be
      // set before the step returns kAnswered.
      self.m_FoundIndex = 0;
      return AutoConnect::kAnswered;
    };
  };
  worker.Params().deviceType = device_types::kGnssReceiver;
  worker.Params().port.activePort = 61;
  // The attempt runs on its own thread because it waits on a clock that stands still until this
  // thread moves it.
  auto attempt = std::async(std::launch::async, [this] { return worker.RunAttempt(0); });
  AdvanceUntilReady(clock, attempt, 5);
  clock.setAutoAdvance(true);
  ASSERT_TRUE(attempt.get());

  ASSERT_TRUE(fake.waitForLines(2));
  const std::vector<std::string> lines = fake.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "STOP-OUTPUT");
  EXPECT_EQ(lines[1], "%CON_TEST%print,cur/term/imode");
  EXPECT_EQ(port->getBaudRate(), 9600);
  EXPECT_EQ(device.GetPort(), port) << "the answering port is the device's";
  ASSERT_NE(g_made, nullptr);
  // A slot that still held the port would mean two owners, the strategy and the device.
  EXPECT_EQ(g_made->m_PortObjects[0], nullptr) << "the strategy let the port go";
  EXPECT_EQ(g_made->finished, std::vector<int>{1});
  EXPECT_EQ(device.Statuses(),
            (std::vector<int>{ECS_DISCONNECTED, ECS_CONNECTING, ECS_CONNECTING, ECS_DEV_FOUND}));
  std::int32_t saved = 0;
  EXPECT_TRUE(qfutils::GetAppSettingsStore().Read(L"1", saved));
  EXPECT_EQ(saved, 1) << "the last port the search began from";
}

// ---- The search loop ------------------------------------------------------------

TEST_F(AutoConnectTest, SearchWithoutAnswerEndsAtItsOverallDeadline) {
  StepStrategy strategy(worker);
  strategy.step = [](StepStrategy&) { return AutoConnect::kNothingYet; };
  const std::int64_t start = clock.nowNs();
  EXPECT_FALSE(strategy.Run());
  EXPECT_EQ(ElapsedMs(clock, start), 300000);
  // One pass at once, then one after each 500 ms pause; the pause that
  // reaches the deadline still ends in a pass.
  EXPECT_EQ(strategy.steps, 601);
  EXPECT_EQ(strategy.finished, std::vector<int>{0});
  EXPECT_EQ(device.Statuses(), (std::vector<int>{ECS_DISCONNECTED, ECS_CONNECTING}));
  // The device has a port object even when none was handed over, so the check is for a closed port
  // and not for a missing one.
  EXPECT_EQ(device.GetPort()->isOpen(), false) << "no port was handed over";
}

TEST_F(AutoConnectTest, BluetoothSearchWithoutOpenPortPulsesConnectingBetweenPasses) {
  StepStrategy strategy(worker);
  strategy.m_IsBluetooth = true;
  strategy.step = [](StepStrategy& self) {
    // Going on once and then giving up leaves exactly one gap between passes to measure.
    return self.steps == 1 ? AutoConnect::kNothingYet : AutoConnect::kGiveUp;
  };
  const std::int64_t start = clock.nowNs();
  EXPECT_FALSE(strategy.Run());
  EXPECT_EQ(ElapsedMs(clock, start), 1500);
  std::vector<int> expected{ECS_DISCONNECTED, ECS_CONNECTING};
  // The single gap of 1500 ms contains ten repeats of ECS_CONNECTING, in addition to the one at
  // the start of the search.
  expected.insert(expected.end(), 10, ECS_CONNECTING);
  EXPECT_EQ(device.Statuses(), expected);
  EXPECT_EQ(strategy.finished, std::vector<int>{0});
}

// A total station counts as found without a single step when its mode is 0 or 8 or its link kind
// is 12. The last row shows that mode 0 does not do this for a receiver.
TEST_F(AutoConnectTest, TotalStationsThatNeedNoSearchAreFoundAtOnce) {
  struct Row {
    const char* name;
    std::int32_t deviceType;
    std::int32_t connectionMode;
    std::int32_t linkKind;
    bool searches;
  };
  const Row rows[] = {
      {"station, mode 0", device_types::kTotalStation, 0, 0, false},
      {"station, mode 8", device_types::kTotalStation, 8, 3, false},
      {"station, link 12", device_types::kTotalStation, 3, 12, false},
      {"station, mode 3", device_types::kTotalStation, 3, 0, true},
      {"receiver, mode 0", device_types::kGnssReceiver, 0, 0, true},
  };
  for (const Row& row : rows) {
    // A new device for each row starts with an empty status list.
    ProbedDevice rowDevice;
    owner.GetDeviceProxy()->SetDevice(&rowDevice);
    worker.Params().deviceType = row.deviceType;
    worker.Params().instrument.family = row.connectionMode;
    worker.Params().instrument.linkKind = row.linkKind;
    StepStrategy strategy(worker);
    // Rows that do search run the default step, which gives up, so Run returns false for exactly
    // those rows.
    EXPECT_EQ(strategy.Run(), !row.searches) << row.name;
    EXPECT_EQ(strategy.steps, row.searches ? 1 : 0) << row.name;
    if (!row.searches) {
      EXPECT_EQ(rowDevice.Statuses(), std::vector<int>{ECS_DEV_FOUND}) << row.name;
    }
    // The fixture's device goes back before rowDevice leaves its scope; otherwise the proxy would
    // point at a dead object.
    owner.GetDeviceProxy()->SetDevice(&device);
  }
}

TEST_F(AutoConnectTest, StationSearchRestoresAndSavesItsModelCodeAndPort) {
  auto& store = qfutils::GetAppSettingsStore();
  // The stored code 77 and the device's own 91 differ on purpose: 77 must reach the device before
  // the search, and 91 must replace it in the store afterwards.
  store.Write(L"2002", 77, 0);
  store.Write(L"4", 5, 0);
  worker.Params().deviceType = device_types::kTotalStation;
  worker.Params().instrument.family = 3;
  device.modelCode = 91;
  StepStrategy strategy(worker);
  strategy.step = [](StepStrategy&) { return AutoConnect::kAnswered; };
  EXPECT_TRUE(strategy.Run());
  EXPECT_EQ(device.modelCodeSet, 77) << "the stored code goes to the device first";
  EXPECT_EQ(worker.Params().extra, 91) << "the found device's code";
  std::int32_t code = 0;
  std::int32_t port = 0;
  EXPECT_TRUE(store.Read(L"2002", code));
  EXPECT_TRUE(store.Read(L"4", port));
  EXPECT_EQ(code, 91);
  EXPECT_EQ(port, 5);
}

TEST_F(AutoConnectTest, StopAfterTheHandOverClosesTheHandedPortAndFails) {
  auto port = std::make_shared<RecordingPort>();
  std::promise<void> inStep;
  // Declared after port and inStep, so it clears g_setUp, which refers to them, before they are
  // destroyed.
  RegisteredStrategy registered;
  g_setUp = [&](StepStrategy& s) {
    s.m_PortObjects.push_back(port);
    s.step = [&](StepStrategy& self) {
      // A promise can be set only once; that holds because the step answers on its first pass and
      // is not called again.
      inStep.set_value();
      // The stop arrives while the step hands its answer back.
      Eventually([&] { return worker.IsStopRequested(); });
      self.m_FoundIndex = 0;
      return AutoConnect::kAnswered;
    };
  };
  auto attempt = std::async(std::launch::async, [&] { return worker.RunAttempt(0); });
  inStep.get_future().wait();
  auto stopped = std::async(std::launch::async, [&] { worker.Stop(); });
  EXPECT_FALSE(attempt.get());
  stopped.get();
  // The device keeps the closed port; the failed attempt does not put the former one back.
  EXPECT_EQ(device.GetPort(), port) << "it was handed over";
  EXPECT_FALSE(port->isOpen()) << "and closed again";
}

// ---- The probe ------------------------------------------------------------------

TEST_F(AutoConnectTest, ProbeTimeOutGrowsForBluetoothAndExtendedProbes) {
  struct Row {
    const char* name;
    bool bluetoothLink;
    bool extended;
    std::int64_t deadlineMs;
  };
  // The wait for the test starts from 1500 ms, and the Bluetooth link and the extended probe add
  // 5000 ms each: 1500 + 5000 + 5000 = 11500. The stop text keeps its 500 ms in all four rows.
  const Row rows[] = {
      {"cable", false, false, 1500},
      {"Bluetooth link", true, false, 6500},
      {"extended", false, true, 6500},
      {"both", true, true, 11500},
  };
  device.expectAnswer = false;
  for (const Row& row : rows) {
    worker.Params().port.flag1 = row.bluetoothLink ? 1 : 0;
    RecordingPort port;
    StepStrategy strategy(worker);
    EXPECT_TRUE(strategy.ProbePort(&port, 4, row.extended)) << row.name;
    const auto writes = port.writes();
    ASSERT_EQ(writes.size(), 2u) << row.name;
    EXPECT_EQ(writes[0].bytes, kStopText) << row.name;
    EXPECT_EQ(writes[0].deadlineMs, 500) << row.name;
    EXPECT_EQ(writes[1].bytes, kTestText) << row.name;
    EXPECT_EQ(writes[1].deadlineMs, row.deadlineMs) << row.name;
    EXPECT_EQ(port.purges(), 1) << row.name;
  }
}

TEST_F(AutoConnectTest, ProbeTriesTwiceAndCountsOnlyAnAcceptedAnswer) {
  struct Row {
    const char* name;
    std::vector<int> replies;
    bool accepted;
    std::size_t tests;
  };
  // At most two tests are sent: an answer of 2 earns one more try, and a second 2 ends the probe
  // unaccepted. A failure of 0 ends it at once, without the second try.
  const Row rows[] = {
      {"accepted at once", {1}, true, 1},
      {"accepted on the second try", {2, 1}, true, 2},
      {"only asked again", {2, 2}, false, 2},
      {"failed", {0}, false, 1},
  };
  for (const Row& row : rows) {
    RecordingPort port;
    StepStrategy strategy(worker);
    std::size_t next = 0;
    // at() throws if the probe waits more often than the row has replies, so an extra try cannot
    // pass unnoticed.
    strategy.replies = [&] { return row.replies.at(next++); };
    EXPECT_EQ(strategy.ProbePort(&port, 4, false), row.accepted) << row.name;
    // The one extra write is the stop text: the row {2, 1} makes 1 + 2 = 3 writes.
    EXPECT_EQ(port.writes().size(), 1 + row.tests) << row.name;
  }
}

// BuildConnectionTest returns 0 here, so the probe ends after the stop text and counts as a
// success.
TEST_F(AutoConnectTest, DeviceWithoutTestIsAcceptedOnceSilenced) {
  device.withTest = false;
  RecordingPort port;
  StepStrategy strategy(worker);
  EXPECT_TRUE(strategy.ProbePort(&port, 4, false));
  EXPECT_EQ(port.lines(), std::vector<std::string>{kStopText});
}

TEST_F(AutoConnectTest, HardwareFlowControlGoesOnlyToGnssReceiversAndNeedsTheExactReply) {
  struct Row {
    const char* name;
    std::int32_t deviceType;
    const char* reply;
    bool sent;
    bool on;
  };
  // The reply must match from its first byte, so one space in front is enough to fail it. The
  // station row has a matching reply waiting, yet nothing may be sent and the result stays false.
  const Row rows[] = {
      {"receiver, exact reply", device_types::kGnssReceiver, "RE005%HFC%", true, true},
      {"receiver, a byte in front", device_types::kGnssReceiver, " RE005%HFC%", true, false},
      {"receiver, refused", device_types::kGnssReceiver, "ER005%HFC%", true, false},
      {"total station", device_types::kTotalStation, "RE005%HFC%", false, false},
  };
  for (const Row& row : rows) {
    worker.Params().deviceType = row.deviceType;
    RecordingPort port;
    // The reply is put into the port before the call, because nothing answers while it runs.
    port.feed(row.reply);
    StepStrategy strategy(worker);
    EXPECT_EQ(strategy.EnableHardwareFlowControl(&port), row.on) << row.name;
    const auto lines = port.lines();
    if (row.sent) {
      // Both commands go out in a single write, which the recording port keeps as one entry.
      ASSERT_EQ(lines.size(), 1u) << row.name;
      EXPECT_EQ(lines[0], "set,/par/parser/timeout,1000\n%HFC%set,/par/cur/term/rtscts,on\n") << row.name;
      EXPECT_EQ(port.writes()[0].deadlineMs, 1500) << row.name;
    } else {
      EXPECT_TRUE(lines.empty()) << row.name;
    }
  }
}

// ---- A device behind the receiver -------------------------------------------------

std::shared_ptr<RSPort> g_proxyMade;
int g_proxiesAsked = 0;

// Ignores the inner port and returns what the test put into g_proxyMade; a test that sets nothing
// gets a null proxy.
std::shared_ptr<RSPort> MakeProxy(const std::shared_ptr<RSPort>&) {
  ++g_proxiesAsked;
  return g_proxyMade;
}

struct RegisteredProxy {
  RegisteredProxy() { RegisterDaisyProxyPortMaker(&MakeProxy); }
  // The counter and the stored proxy are globals, so they are reset here for the next test.
  ~RegisteredProxy() {
    RegisterDaisyProxyPortMaker(nullptr);
    g_proxyMade = nullptr;
    g_proxiesAsked = 0;
  }
};

TEST_F(AutoConnectTest, PortBehindTheReceiverIsProbedThroughTheProxyAtTheInnerRate) {
  RegisteredProxy registered;
  auto inner = std::make_shared<RecordingPort>();
  inner->reportBaudRate(57600);
  auto proxy = std::make_shared<RecordingPort>();
  g_proxyMade = proxy;
  // This flag sends an answered port through the proxy maker before it is handed over.
  worker.Params().port.flag4 = 1;
  // The recording proxy answers nothing, so the probe must not wait for a reply.
  device.expectAnswer = false;
  StepStrategy strategy(worker);
  strategy.m_PortObjects.push_back(inner);
  strategy.step = [](StepStrategy& self) {
    self.m_FoundIndex = 0;
    return AutoConnect::kAnswered;
  };
  EXPECT_TRUE(strategy.Run());
  EXPECT_EQ(device.GetPort(), proxy);
  // The strategy gives up the inner port on success, just as it does with a port handed over
  // directly.
  EXPECT_EQ(strategy.m_PortObjects[0], nullptr);
  const auto writes = proxy->writes();
  ASSERT_EQ(writes.size(), 2u);
  // 1500 + 5000 ms, as in the extended row of the time-out test.
  EXPECT_EQ(writes[1].deadlineMs, 6500) << "an extended probe";
  EXPECT_TRUE(inner->writes().empty()) << "everything went through the proxy";
}

TEST_F(AutoConnectTest, ProxyThatDoesNotOpenLeavesTheInnerPortWithTheStrategy) {
  // g_proxyMade stays null in this test, so MakeProxy has no port to give.
  RegisteredProxy registered;
  auto inner = std::make_shared<RecordingPort>();
  worker.Params().port.flag4 = 1;
  StepStrategy strategy(worker);
  strategy.m_PortObjects.push_back(inner);
  strategy.step = [](StepStrategy& self) {
    self.m_FoundIndex = 0;
    // The first answer fails at the proxy, which must not end the search; the second pass then
    // gives up, so the maker is asked only once.
    return self.steps == 1 ? AutoConnect::kAnswered : AutoConnect::kGiveUp;
  };
  EXPECT_FALSE(strategy.Run());
  EXPECT_EQ(g_proxiesAsked, 1);
  // The inner port must stay in its slot, or a later pass would have nothing left to probe.
  EXPECT_EQ(strategy.m_PortObjects[0], inner);
  EXPECT_NE(device.GetPort(), inner);
  EXPECT_EQ(strategy.steps, 2) << "the search went on";
}

}  // namespace
