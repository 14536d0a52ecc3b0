// The strategy that reaches an instrument through the receiver's long-range
// link: its device descriptions, the release of the receiver's Bluetooth
// client on the layer's clock, and its connection attempts.
#include "listeners/long_range_proxy_connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "device/app_messages.h"
#include "device/connect_strategy.h"
#include "device/connect_worker.h"
#include "device/device_base.h"
#include "device/device_proxy.h"
#include "device/listener_list.h"
#include "platform/clock.h"
#include "support/listener_kit.h"
#include "support/test_driver.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::kSoon;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::BtakOxaProxyPort;
using vrn::comm::vrn_ports::RSPort;
using Words = std::vector<std::uint32_t>;

TEST(LongRangeDeviceModel, EachModelGivesItsCodeAndFamily) {
  const struct {
    std::int32_t deviceModel;
    std::int32_t modelCode;
    std::int32_t family;
  } rows[] = {
      {105, 64, 0}, {108, 64, 0},  {109, 66, 0}, {111, 66, 0}, {112, 71, 0},  {113, 66, 0},  {114, 72, 0},
      {117, 72, 0}, {118, 100, 0}, {119, 73, 0}, {120, 73, 0}, {121, 101, 0}, {127, 99, 0},  {130, 99, 0},
      {131, 84, 0}, {135, 97, 0},  {139, 82, 0}, {143, 98, 0}, {146, 98, 0},  {147, 102, 0}, {148, 103, 0},
      {149, 87, 0}, {198, 30, 2},  {201, 30, 2}, {202, 33, 2}, {204, 33, 2},  {205, 35, 2},  {206, 33, 2},
      {207, 36, 2}, {210, 36, 2},  {211, 37, 2}, {212, 37, 2}, {215, 50, 2},  {218, 50, 2},  {219, 43, 2},
      {223, 48, 2}, {227, 41, 2},  {231, 49, 2}, {234, 49, 2}, {235, 51, 2},  {236, 52, 2},  {237, 45, 2},
  };
  // Captures over the whole table, since a model that has a row must not write a guard line.
  testsupport::TraceCapture trace;
  for (const auto& row : rows) {
    const LongRangeDeviceModel model = LongRangeDeviceModelOf(row.deviceModel);
    EXPECT_EQ(model.modelCode, row.modelCode) << row.deviceModel;
    EXPECT_EQ(model.family, row.family) << row.deviceModel;
  }
  EXPECT_EQ(trace.count("GUARD ERROR"), 0);
}

// The models tried lie around the rows: 104 before the first, 238 after the last, 122, 213 and
// others in the gaps between them.
TEST(LongRangeDeviceModel, AModelWithoutARowWritesAGuardLineAndKeepsTheDefaults) {
  for (const std::int32_t deviceModel : {104, 122, 126, 150, 197, 213, 214, 238, 0, -1}) {
    testsupport::TraceCapture trace;
    // Zeroed for each model, so the default code 84 seen afterwards must come from the call.
    vrn::comm::btm::BtAddressWords words = {};
    DescribeLongRangeDevice(deviceModel, words);
    EXPECT_EQ(Words(std::begin(words), std::end(words)), (Words{210, 84, 0, 0})) << deviceModel;
    EXPECT_TRUE(trace.contains("GUARD ERROR: (Unexpected device model)")) << deviceModel;
  }
  vrn::comm::btm::BtAddressWords words = {};
  // Word 1 is the model code and word 2 the family of the table above: 205 gives 35 and 2.
  DescribeLongRangeDevice(205, words);
  EXPECT_EQ(Words(std::begin(words), std::end(words)), (Words{210, 35, 2, 0}));
}

// The current receiver as the strategy sees it: its status, its reply list
// and the disconnect requests it was given, each at its time on the clock.
class ReleasingReceiver : public IReceiverModel {
 public:
  int GetConnectionStatus() override { return status.load(); }
  bool AddReplyListener(CRTListener* listener) override {
    ++added;
    return replies.Add(listener);
  }
  bool RemoveReplyListener(CRTListener* listener) override { return replies.Remove(listener); }
  bool DisconnectBluetoothClient() override {
    {
      std::scoped_lock guard(lock);
      requests.push_back(platform::Clock().nowNs() / platform::kNsPerMs);
    }
    // The reply goes out after the lock is released, so listener code that runs inside reply()
    // could call back here without a deadlock.
    if (answerAtOnce) reply();
    return true;
  }
  // The receiver's answer, as its thread hands it to the lists.
  void reply() { replies.Notify(testsupport::Reply("DISCONNECT_BT", "").get()); }
  // Returns a copy, which the caller can compare while the release thread adds further requests.
  std::vector<std::int64_t> requestTimes() {
    std::scoped_lock guard(lock);
    return requests;
  }
  std::size_t requestCount() { return requestTimes().size(); }

  std::atomic<int> status{ECS_DEVICE_READY};
  std::atomic<bool> answerAtOnce{false};
  std::atomic<int> added{0};
  ListenerList replies;

 private:
  std::mutex lock;
  std::vector<std::int64_t> requests;
};

class StatusDevice : public testsupport::TestDriver {
 public:
  // Statuses are kept in order: the last one shows the outcome, and their number how often the
  // strategy polled.
  bool OnConnectionStatus(int status) override {
    std::scoped_lock guard(lock);
    statuses.push_back(status);
    return true;
  }
  int BuildConnectionTest(char* buffer, int& expected) override {
    // strcpy writes six bytes with the terminator, while the length returned counts the five
    // characters before it.
    std::strcpy(buffer, "TEST\n");
    expected = 1;
    return 5;
  }
  std::vector<int> Statuses() {
    std::scoped_lock guard(lock);
    return statuses;
  }

 private:
  std::mutex lock;
  std::vector<int> statuses;
};

// The strategy with the Bluetooth connection, the proxy's set-up and the
// probe's answer in the test's hands.
class ScriptedProxyConnect : public AutoConnectBtakOxaProxy {
 public:
  using AutoConnectBtakOxaProxy::AutoConnectBtakOxaProxy;
  using AutoConnectBtakOxaProxy::m_Attempts;

  // 0 is a failed connection, which Run() tries again; 1 lets it go on to the proxy's set-up and
  // the probe.
  int connectResult = 0;
  bool cancel = false;
  bool setupResult = true;
  // 0 makes the probe fail, 1 answers it.
  int probeAnswer = 0;
  std::vector<Words> described;
  std::vector<bool> known;

 protected:
  int ConnectLongRangeUnit(const vrn::comm::btm::BtAddressWords& device, bool isKnown,
                           bool& cancelled) override {
    // Recorded before the scripted result is returned, so described.size() counts the connection
    // attempts, failed ones included.
    described.emplace_back(std::begin(device), std::end(device));
    known.push_back(isKnown);
    cancelled = cancel;
    return connectResult;
  }
  bool SetupProxy(BtakOxaProxyPort&) override { return setupResult; }
  int WaitForTestReply(RSPort&, const AsyncTimer&) override { return probeAnswer; }
};

// The getter's lambda captures nothing and reaches the fixture's receiver through this global,
// which is null again before the receiver goes.
ReleasingReceiver* g_receiver = nullptr;

// Moves the clock past every wait when it goes, so that a failed test does
// not leave the release waiting behind its future.
struct ClockUnblock {
  platform::ManualClock& clock;
  ~ClockUnblock() { clock.advanceMs(10 * AutoConnectBtakOxaProxy::kReleaseLimitMs); }
};

class LongRangeProxyConnect : public ::testing::Test {
 protected:
  LongRangeProxyConnect() {
    g_receiver = &receiver;
    previous = SetProxyReceiverGetter([]() -> IReceiverModel* { return g_receiver; });
    owner.GetDeviceProxy()->SetDevice(&device);
    // Link kind 9 selects this strategy, and model 205 makes the device words {210, 35, 2, 0}.
    worker.Params().instrument.linkKind = 9;
    worker.Params().instrument.modelCode = 205;
  }
  ~LongRangeProxyConnect() override {
    // device is destroyed before owner, so the owner's proxy has to let go of it here.
    owner.GetDeviceProxy()->SetDevice(nullptr);
    SetProxyReceiverGetter(previous);
    g_receiver = nullptr;
  }

  // With auto-advance on, a wait moves the clock itself and 120 s pass without real delay; tests
  // that step the clock by hand turn it off.
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  ReleasingReceiver receiver;
  testsupport::TestOwner owner;
  StatusDevice device;
  ConnectWorker worker{&owner};
  ProxyReceiverGetter previous = nullptr;
};

TEST_F(LongRangeProxyConnect, DisconnectIsAskedOncePerPeriodUntilTheReplyComesAndNeverAfter) {
  clock.setAutoAdvance(false);
  ScriptedProxyConnect strategy(worker);
  const std::int64_t startMs = clock.nowNs() / platform::kNsPerMs;
  auto released = std::async(std::launch::async, [&] { return strategy.ReleaseReceiverBluetooth(); });
  // Declared after the future and so destroyed before it: the destructor of a std::async future
  // blocks until its task ends, and after a failed assertion the task ends only if the clock
  // moves.
  const ClockUnblock unblock{clock};
  // The first request goes at once: the receiver is ready.
  for (std::size_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(Eventually([&] { return receiver.requestCount() == n && clock.conditionWaiters() > 0; }))
        << n;
    // These 20 ms are real time; the manual clock stands still, so no new period begins and no
    // request may follow.
    EXPECT_EQ(released.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(receiver.requestCount(), n) << "no second request within one period";
    if (n < 4) clock.advanceMs(AutoConnectBtakOxaProxy::kReleasePollMs);
  }
  // The reply alone must end the wait: the clock does not move between the fourth request and the
  // result.
  receiver.reply();
  ASSERT_EQ(released.wait_for(kSoon), std::future_status::ready);
  EXPECT_TRUE(released.get());
  // Ten more periods after the release has returned; a request sent in them would show in the
  // times below.
  clock.advanceMs(3000);
  EXPECT_EQ(receiver.requestTimes(),
            (std::vector<std::int64_t>{startMs, startMs + 300, startMs + 600, startMs + 900}));
  // One listener serves all four requests.
  EXPECT_EQ(receiver.added.load(), 1);
  // The listener left the receiver's list: a late reply reaches nobody.
  EXPECT_FALSE(receiver.replies.Notify(testsupport::Reply("DISCONNECT_BT", "").get()));
}

TEST_F(LongRangeProxyConnect, AReceiverThatNeverAnswersIsGivenUpAfter120Seconds) {
  ScriptedProxyConnect strategy(worker);
  clock.setAutoAdvance(false);
  auto released = std::async(std::launch::async, [&] { return strategy.ReleaseReceiverBluetooth(); });
  const ClockUnblock unblock{clock};
  // The clock moves only once the worker waits for the reply: a move before
  // that would be lost and the worker would wait for one that never comes.
  const auto asked = [&](std::size_t n) {
    return Eventually([&] { return receiver.requestCount() == n && clock.conditionWaiters() > 0; });
  };
  // A request goes out at the start of each period. After 399 steps of 300 ms the clock is at
  // 119.7 s, the 400th request is out and the release still waits; one more step reaches 120 s and
  // ends it.
  for (int i = 0; i < 399; ++i) {
    ASSERT_TRUE(asked(static_cast<std::size_t>(i + 1))) << i;
    clock.advanceMs(AutoConnectBtakOxaProxy::kReleasePollMs);
  }
  ASSERT_EQ(released.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_TRUE(asked(400));
  clock.advanceMs(AutoConnectBtakOxaProxy::kReleasePollMs);
  ASSERT_EQ(released.wait_for(kSoon), std::future_status::ready);
  EXPECT_FALSE(released.get());
  EXPECT_EQ(receiver.requestCount(), 400u);
}

TEST_F(LongRangeProxyConnect, AReceiverThatIsNotReadyIsWaitedForThenGivenUp) {
  // With any status but ready no request may go out. The status is polled each 300 ms, so 120000 /
  // 300 = 400 polls tell the device ECS_CONNECTING.
  receiver.status = ECS_DEV_FOUND;
  ScriptedProxyConnect strategy(worker);
  const std::int64_t start = clock.nowNs();
  // Runs on the test's own thread, since the auto-advancing clock passes the limit without help.
  EXPECT_FALSE(strategy.ReleaseReceiverBluetooth());
  EXPECT_EQ((clock.nowNs() - start) / platform::kNsPerMs, 120000);
  EXPECT_EQ(receiver.requestCount(), 0u);
  EXPECT_EQ(receiver.added.load(), 0) << "no listener before the receiver is ready";
  const std::vector<int> statuses = device.Statuses();
  EXPECT_EQ(statuses.size(), 400u);
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == ECS_CONNECTING; }));
}

TEST_F(LongRangeProxyConnect, ThreeFailedConnectionsEndTheSearchDisconnected) {
  receiver.answerAtOnce = true;
  ScriptedProxyConnect strategy(worker);
  EXPECT_FALSE(strategy.Run());
  // A failed connection counts once, so the third one reaches the limit.
  EXPECT_EQ(strategy.described.size(), 3u);
  for (const Words& words : strategy.described) EXPECT_EQ(words, (Words{210, 35, 2, 0}));
  EXPECT_EQ(strategy.known, (std::vector<bool>{true, true, true}));
  ASSERT_FALSE(device.Statuses().empty());
  EXPECT_EQ(device.Statuses().back(), ECS_DISCONNECTED);
}

TEST_F(LongRangeProxyConnect, AFailedProbeCountsTwice) {
  receiver.answerAtOnce = true;
  worker.Params().instrument.flag = 1;  // the user chooses the device
  ScriptedProxyConnect strategy(worker);
  // The connection succeeds and the probe fails, which adds 2 per round: 2 is below the limit of
  // three and the search goes on, 4 ends it.
  strategy.connectResult = 1;
  EXPECT_FALSE(strategy.Run());
  EXPECT_EQ(strategy.described.size(), 2u);
  EXPECT_EQ(strategy.known, (std::vector<bool>{false, false}));
  EXPECT_EQ(strategy.m_Attempts, 4);
  EXPECT_EQ(device.Statuses().back(), ECS_DISCONNECTED);
}

TEST_F(LongRangeProxyConnect, AnsweredProbeHandsTheProxyToTheDevice) {
  receiver.answerAtOnce = true;
  ScriptedProxyConnect strategy(worker);
  strategy.connectResult = 1;
  strategy.probeAnswer = 1;
  // The first answered probe ends the search, so there is a single connection and the device is
  // left at ECS_DEV_FOUND.
  EXPECT_TRUE(strategy.Run());
  EXPECT_EQ(device.Statuses().back(), ECS_DEV_FOUND);
  EXPECT_EQ(strategy.described.size(), 1u);
}

TEST_F(LongRangeProxyConnect, ACancelOrAProxyThatCannotBeSetUpEndsTheSearchAtOnce) {
  receiver.answerAtOnce = true;
  {
    ScriptedProxyConnect strategy(worker);
    // A cancel is not tried again: one connection here, against three when connections fail.
    strategy.cancel = true;
    EXPECT_FALSE(strategy.Run());
    EXPECT_EQ(strategy.described.size(), 1u);
  }
  {
    ScriptedProxyConnect strategy(worker);
    strategy.connectResult = 1;
    // connectResult must be 1 to get as far as the set-up. Its failure ends the search at once,
    // where a failed probe would get a second round.
    strategy.setupResult = false;
    EXPECT_FALSE(strategy.Run());
    EXPECT_EQ(strategy.described.size(), 1u);
  }
  EXPECT_EQ(device.Statuses().back(), ECS_DISCONNECTED);
}

TEST_F(LongRangeProxyConnect, AReceiverThatKeepsItsClientEndsTheSearchBeforeAnyConnection) {
  // The release runs into its limit on the auto-advancing clock, and Run() stops before it asks
  // for a connection.
  receiver.status = ECS_DISCONNECTED;
  ScriptedProxyConnect strategy(worker);
  EXPECT_FALSE(strategy.Run());
  EXPECT_TRUE(strategy.described.empty());
  EXPECT_EQ(device.Statuses().back(), ECS_DISCONNECTED);
}

TEST_F(LongRangeProxyConnect, AnEventOfAnotherMessageIsAGuardFailure) {
  ScriptedProxyConnect strategy(worker);
  testsupport::TraceCapture trace;
  // Handed straight to the strategy, with no release running; the guard's line in the trace is the
  // effect checked.
  strategy.OnEvent(AppMessage(5046), 1, 0);
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (messageId) does not match (IM_GNSS_RECEIVER_REPLIED)."));
}

TEST(LongRangeProxyStrategy, IsTheStrategyOfTheLongRangeLink) {
  testsupport::TestOwner owner;
  ConnectWorker worker{&owner};
  ConnectionParams params;
  // The kind is selected from these parameters alone; the worker keeps its defaults and is only
  // passed to the strategy.
  params.instrument.linkKind = 9;
  ASSERT_EQ(SelectConnectStrategy(params), ConnectStrategyKind::kLongRangeProxy);
  const std::unique_ptr<ConnectAttempt> attempt =
      CreateConnectStrategy(ConnectStrategyKind::kLongRangeProxy, worker, 0);
  // The factory returns the base type, so the cast is what shows which strategy was made.
  EXPECT_NE(dynamic_cast<AutoConnectBtakOxaProxy*>(attempt.get()), nullptr);
}

}  // namespace
