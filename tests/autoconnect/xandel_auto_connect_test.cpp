#include "autoconnect/xandel_auto_connect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "ports/remote_control_library.h"
#include "ports/xandel_wifi_port.h"
#include "support/sim_remote_control_library.h"
#include "support/test_driver.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::SimRemoteControlLibrary;
using testsupport::TestDriver;
using testsupport::TestOwner;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::XandelWiFiPort;

constexpr char kTest[] = "%R1Q,5008:\r\n";
constexpr char kPassword[] = "robot-pass";

// A station that sends a connection test and keeps its statuses with the time of each.
class Station : public TestDriver {
 public:
  explicit Station(platform::IClock& clock) : clock_(clock) {}
  bool OnConnectionStatus(int status) override {
    std::scoped_lock guard(lock);
    statuses.push_back(status);
    timesMs.push_back(clock_.nowNs() / platform::kNsPerMs);
    return true;
  }
  int BuildConnectionTest(char* buffer, int& expected) override {
    std::strcpy(buffer, kTest);
    expected = 0;
    return static_cast<int>(std::strlen(kTest));
  }
  std::vector<int> Statuses() {
    std::scoped_lock guard(lock);
    return statuses;
  }
  std::vector<std::int64_t> Times() {
    std::scoped_lock guard(lock);
    return timesMs;
  }

 private:
  platform::IClock& clock_;
  std::mutex lock;
  std::vector<int> statuses;
  std::vector<std::int64_t> timesMs;
};

// The strategy with the network search of its own: no controller answers by name.
class Searching : public AutoConnectXandel {
 public:
  using AutoConnectXandel::AutoConnectXandel;
  std::atomic<int>* searches = nullptr;

 protected:
  bool FindControllerByName(std::wstring&) override {
    if (searches != nullptr) ++*searches;
    return false;
  }
};

class SearchingWorker : public ConnectWorker {
 public:
  using ConnectWorker::ConnectWorker;
  std::atomic<int> searches{0};

 protected:
  std::unique_ptr<ConnectAttempt> CreateStrategy(ConnectStrategyKind, int) override {
    auto strategy = std::make_unique<Searching>(*this);
    strategy->searches = &searches;
    return strategy;
  }
};

class AutoConnectXandelTest : public ::testing::Test {
 protected:
  AutoConnectXandelTest() {
    owner.GetDeviceProxy()->SetDevice(&station);
    sim->addController("10.1.2.3", {kPassword, true});
    vrn::comm::vrn_ports::SetRemoteControlLibrary(sim);
    platform::SetApplicationTitle(L"Survey");
    ConnectionParams& p = worker.Params();
    p.deviceType = device_types::kTotalStation;
    p.instrument.family = 3;
    p.instrument.networkAddress = L"10.1.2.3";
    p.instrument.text = L"robot-pass";
  }
  ~AutoConnectXandelTest() override {
    vrn::comm::vrn_ports::SetRemoteControlLibrary(nullptr);
    platform::SetApplicationTitle(L"sondrel");
    owner.GetDeviceProxy()->SetDevice(nullptr);
  }

  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  TestOwner owner;
  Station station{clock};
  SearchingWorker worker{&owner};
  std::shared_ptr<SimRemoteControlLibrary> sim = std::make_shared<SimRemoteControlLibrary>();
};

TEST_F(AutoConnectXandelTest, ControllerWithPasswordConnectsInTheLinkKindsModeAndShowsItsMessage) {
  const struct {
    std::int32_t linkKind;
    int mode;
  } rows[] = {{13, 0}, {6, 0}, {10, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.linkKind);
    auto fresh = std::make_shared<SimRemoteControlLibrary>();
    fresh->addController("10.1.2.3", {kPassword, true});
    vrn::comm::vrn_ports::SetRemoteControlLibrary(fresh);
    worker.Params().instrument.linkKind = row.linkKind;
    Station rowStation(clock);
    owner.GetDeviceProxy()->SetDevice(&rowStation);
    TraceCapture trace;
    AutoConnectXandel attempt(worker);
    ASSERT_TRUE(attempt.Run());
    EXPECT_EQ(fresh->comOpenModes(), std::vector<int>{row.mode});
    EXPECT_EQ(fresh->count("CheckPassword"), 1);
    EXPECT_EQ(fresh->lastMessage(), L"\n\nInstrument is being controlled by Survey");
    EXPECT_EQ(fresh->sent(), std::vector<std::string>{kTest}) << "the probe only sends";
    EXPECT_EQ(rowStation.Statuses(),
              (std::vector<int>{ECS_DISCONNECTED, ECS_CONNECTING, ECS_CONNECTING, ECS_DEV_FOUND}));
    auto port = std::dynamic_pointer_cast<XandelWiFiPort>(rowStation.GetPort());
    ASSERT_NE(port, nullptr) << "the controller's port went to the station";
    EXPECT_TRUE(port->isOpen());
    EXPECT_TRUE(trace.contains("Trying connection on: Xandel Wi-Fi address {10.1.2.3} password {***}"));
    EXPECT_FALSE(trace.contains(kPassword));
    port->close();
    owner.GetDeviceProxy()->SetDevice(&station);
  }
}

// No overall deadline: the search pulses "connecting" every 500 ms of the
// layer's clock while the port is closed, until the worker is stopped.
TEST_F(AutoConnectXandelTest, WrongPasswordKeepsTryingAndPulsesUntilStopped) {
  worker.Params().instrument.linkKind = 13;
  worker.Params().instrument.text = L"wrong-pass";
  TraceCapture trace;
  // The test moves the clock: each pause of the search waits for it.
  clock.setAutoAdvance(false);
  auto attempt = std::async(std::launch::async, [this] { return worker.RunAttempt(0); });
  // Waits until the search sleeps in its next pause.
  const auto asleep = [&](std::int64_t sleptBefore) {
    return Eventually([&] { return clock.sleptMs() > sleptBefore && clock.sleepers() == 1; });
  };
  ASSERT_TRUE(Eventually([&] { return clock.sleepers() == 1; }));
  for (int pause = 0; pause < 8; ++pause) {
    const std::int64_t slept = clock.sleptMs();
    clock.advanceMs(500);
    ASSERT_TRUE(asleep(slept)) << pause;
  }
  const std::int64_t stopAtMs = clock.nowNs() / platform::kNsPerMs;
  auto stopped = std::async(std::launch::async, [this] { worker.Stop(); });
  const std::int64_t tookMs = testsupport::AdvanceUntilReady(clock, attempt, 10);
  EXPECT_FALSE(attempt.get());
  testsupport::AdvanceUntilReady(clock, stopped, 10);
  stopped.get();
  clock.setAutoAdvance(true);
  EXPECT_LE(tookMs, 1000) << "the stop ended it within one pass";

  const std::vector<int> statuses = station.Statuses();
  const std::vector<std::int64_t> times = station.Times();
  ASSERT_GE(statuses.size(), 10u);
  EXPECT_EQ(statuses.front(), ECS_DISCONNECTED);
  EXPECT_EQ(statuses.back(), ECS_DISCONNECTED);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), ECS_DEV_FOUND), 0);
  // Between the first "connecting" and the stop: only pulses, 500 ms apart.
  for (std::size_t i = 2; i + 1 < statuses.size() && times[i] <= stopAtMs; ++i) {
    EXPECT_EQ(statuses[i], ECS_CONNECTING) << i;
    EXPECT_EQ(times[i] - times[i - 1], i == 2 ? 0 : 500) << i;
  }
  EXPECT_EQ(trace.count("REM_CheckPassword failed"), 5) << "one try per second of pulses";
  EXPECT_EQ(sim->count("COMOpen 0"), 0) << "no channel without the password";
  EXPECT_EQ(sim->liveConnections(), 0);
  EXPECT_GE(worker.searches.load(), 4) << "a failed pass searches by name";
  EXPECT_FALSE(trace.contains("wrong-pass"));
}

}  // namespace
