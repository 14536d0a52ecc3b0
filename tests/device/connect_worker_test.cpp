#include "device/connect_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/connect_strategy.h"
#include "device/device_proxy.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/trace.h"
#include "support/direct_connection.h"
#include "support/journal.h"
#include "support/loopback.h"
#include "support/pty.h"
#include "support/recording_sink.h"
#include "support/scoped_com_port.h"
#include "support/scripted_port.h"
#include "support/test_driver.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::AdvanceUntilReady;
using testsupport::Eventually;
using testsupport::Journal;
using testsupport::RecordingSink;
using testsupport::ScriptedPort;
using testsupport::TestDriver;
using testsupport::TestOwner;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::AsyncTimer;

// A driver whose connection-test check accepts one text, fails another and
// keeps reading on anything else; it counts the checks.
class CheckingDevice : public TestDriver {
 public:
  // As the drivers do: the status the worker reports becomes the device's.
  bool OnConnectionStatus(int status) override {
    SetConnectionStatus(status);
    return true;
  }
  int CheckConnectionTestReply(const char* answer) override {
    ++checks;
    const std::string text = answer != nullptr ? answer : "";
    if (text == accepted) return 0;
    if (text == failed) return 2;
    return 1;
  }

  std::string accepted = "OK";
  std::string failed = "BAD";
  std::atomic<int> checks{0};
};

// A strategy that runs the test's body.
class BodyAttempt : public ConnectAttempt {
 public:
  BodyAttempt(ConnectWorker& owner, std::function<bool(ConnectWorker&)> body, std::atomic<int>& destroyed)
      : ConnectAttempt(owner), body_(std::move(body)), destroyed_(destroyed) {}
  ~BodyAttempt() override { ++destroyed_; }
  bool Run() override { return body_(worker); }

 private:
  std::function<bool(ConnectWorker&)> body_;
  std::atomic<int>& destroyed_;
};

// A worker whose strategies are the test's; it keeps the kinds it was asked for.
class TestWorker : public ConnectWorker {
 public:
  using ConnectWorker::ConnectWorker;

  std::function<bool(ConnectWorker&)> body = [](ConnectWorker&) { return true; };
  std::vector<ConnectStrategyKind> kinds;
  // How many of its strategies were deleted.
  std::atomic<int> strategiesDeleted{0};

 protected:
  std::unique_ptr<ConnectAttempt> CreateStrategy(ConnectStrategyKind kind, int) override {
    kinds.push_back(kind);
    return std::make_unique<BodyAttempt>(*this, body, strategiesDeleted);
  }
};

// A proxy whose locking switch-off waits for the test: the thread lives on
// after its attempt.
class LingeringProxy : public DeviceProxy {
 public:
  void DisableLocking() override {
    entered = true;
    released_.wait();
    DeviceProxy::DisableLocking();
  }
  void Release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }

  std::atomic<bool> entered{false};

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedOnce_{false};
};

class LingeringOwner : public TestOwner {
 public:
  LingeringOwner() { deviceProxy = std::make_unique<LingeringProxy>(); }
  LingeringProxy& Proxy() { return static_cast<LingeringProxy&>(*deviceProxy); }
};

struct ReleaseOnExit {
  LingeringProxy& proxy;
  ~ReleaseOnExit() { proxy.Release(); }
};

class ConnectWorkerTest : public ::testing::Test {
 protected:
  ConnectWorkerTest() {
    device.SetStatusSink(&sink);
    owner.GetDeviceProxy()->SetDevice(&device);
  }
  ~ConnectWorkerTest() override {
    StopAdvancing();
    owner.GetDeviceProxy()->SetDevice(nullptr);
  }

  // Stops the worker while moving a clock that does not move by itself.
  void StopAdvancing() {
    auto stopped = std::async(std::launch::async, [this] { worker.Stop(); });
    AdvanceUntilReady(clock, stopped);
    stopped.get();
  }

  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  TestOwner owner;
  CheckingDevice device;
  RecordingSink sink;
  TestWorker worker{&owner};
};

// ---- Waiting for an answer ---------------------------------------------------

TEST_F(ConnectWorkerTest, AnswerIsJudgedOnEverythingReadSoFar) {
  struct Row {
    const char* name;
    std::string input;
    const char* expected;
    int result;
  };
  const Row rows[] = {
      {"the expected text exactly", "RE005%HFC%", "RE005%HFC%", 1},
      {"one extra leading character", "XRE005%HFC%", "RE005%HFC%", 0},
      {"a leading NUL", std::string("\0RE005%HFC%", 11), "RE005%HFC%", 0},
      {"the expected text and more", "RE005%HFC%RE", "RE005%HFC%", 1},
      {"only the start of the expected text", "RE005%H", "RE005%HFC%", 0},
      {"the device's check accepts", "OK", nullptr, 1},
      {"the device's check keeps reading", "NOT YET", nullptr, 0},
      {"nothing at all", "", nullptr, 0},
  };
  for (const Row& row : rows) {
    ScriptedPort port;
    port.feed(row.input);
    EXPECT_EQ(worker.WaitForReply(port, AsyncTimer(200), row.expected), row.result) << row.name;
  }
  EXPECT_TRUE(sink.entries().empty()) << "no failure was reported";
}

TEST_F(ConnectWorkerTest, LongReplyWithoutDecisionIsRejectedAtItsLimit) {
  ScriptedPort port;
  port.feed(std::string(600, 'z'));
  const std::int64_t before = clock.nowNs();
  EXPECT_EQ(worker.WaitForReply(port, AsyncTimer(60000), nullptr), 0);
  // The limit ended it, not the deadline: the bytes came without a wait.
  EXPECT_LT((clock.nowNs() - before) / platform::kNsPerMs, 60000);
  EXPECT_EQ(device.checks.load(), static_cast<int>(ConnectWorker::kReplyLimit) - 1);
}

TEST_F(ConnectWorkerTest, CheckThatFailsGivesOneFailureReportWithThePortNumber) {
  worker.Params().port.portNumber = 7;
  ScriptedPort port;
  port.feed("BADBAD");
  EXPECT_EQ(worker.WaitForReply(port, AsyncTimer(1000), nullptr), 0);
  const auto entries = sink.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].status, ECS_CONNECTION_FAILURE);
  ASSERT_TRUE(entries[0].hasDetails);
  EXPECT_EQ(entries[0].details[0], 7);
  EXPECT_EQ(entries[0].details[1], 2);
  EXPECT_EQ(entries[0].details[2], 0);
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED) << "a report does not change the status";
}

TEST_F(ConnectWorkerTest, PassedDeadlineReadsNothing) {
  ScriptedPort port;
  port.feed("OK");
  const AsyncTimer deadline(5);
  clock.advanceMs(5);
  EXPECT_EQ(worker.WaitForReply(port, deadline, nullptr), 0);
  EXPECT_EQ(device.checks.load(), 0);
}

// ---- The thread --------------------------------------------------------------

TEST_F(ConnectWorkerTest, StopDuringWaitEndsItAtTheNextPollAndReturnsAfterTheThread) {
  clock.setAutoAdvance(false);
  TraceCapture trace;
  std::atomic<int> result{-1};
  std::atomic<std::int64_t> returnedAtNs{0};
  ScriptedPort silent;
  worker.body = [&](ConnectWorker& w) {
    result = w.WaitForReply(silent, AsyncTimer(600000), nullptr);
    returnedAtNs = clock.nowNs();
    return false;
  };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return clock.sleepers() == 1; })) << "the worker waits in its poll";
  auto stopped = std::async(std::launch::async, [this] { worker.Stop(); });
  ASSERT_TRUE(Eventually([&] { return clock.sleepers() == 2; })) << "the stop waits for the attempt";
  const std::int64_t stopAtNs = clock.nowNs();
  // One poll period later the wait has seen the stop; the clock stands still
  // until the attempt has returned, so the time it took is exact.
  clock.advanceMs(ConnectWorker::kPollMs);
  ASSERT_TRUE(Eventually([&] { return returnedAtNs.load() != 0; }));
  EXPECT_EQ((returnedAtNs.load() - stopAtNs) / platform::kNsPerMs, ConnectWorker::kPollMs);
  AdvanceUntilReady(clock, stopped);
  stopped.get();
  EXPECT_EQ(result.load(), 0);
  // The thread's last line came before Stop returned.
  EXPECT_TRUE(trace.contains("Leaving ConnectThread Thread ("));
  EXPECT_FALSE(worker.IsAttemptRunning());
  EXPECT_FALSE(worker.IsStopRequested()) << "the next attempt may run";
}

TEST_F(ConnectWorkerTest, StartingAgainEndsTheFirstThreadFirst) {
  clock.setAutoAdvance(false);
  Journal journal;
  std::atomic<int> runs{0};
  ScriptedPort silent;
  worker.body = [&](ConnectWorker& w) {
    const std::string n = std::to_string(++runs);
    journal.add("begin " + n);
    w.WaitForReply(silent, AsyncTimer(600000), nullptr);
    journal.add("end " + n);
    return false;
  };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return clock.sleepers() == 1; }));
  auto second = std::async(std::launch::async, [this] { return worker.Start(); });
  AdvanceUntilReady(clock, second);
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(Eventually([&] { return journal.entries().size() == 3; }));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"begin 1", "end 1", "begin 2"}));
  StopAdvancing();
  EXPECT_EQ(journal.entries().back(), "end 2");
}

TEST_F(ConnectWorkerTest, StopFromTheWorkerThreadIsRefusedWithAGuardLine) {
  TraceCapture trace;
  std::atomic<bool> returned{false};
  worker.body = [&](ConnectWorker& w) {
    w.Stop();
    returned = true;
    return true;
  };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return trace.contains("Leaving ConnectThread Thread ("); }));
  EXPECT_TRUE(returned.load());
  EXPECT_TRUE(trace.contains("GUARD ERROR: (\"ConnectWorker::Stop called from the connect thread itself\")"));
  EXPECT_FALSE(worker.IsStopRequested());
}

TEST_F(ConnectWorkerTest, ThreadNamesItselfOnEntryAndExit) {
  TraceCapture trace;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return trace.contains("Leaving ConnectThread Thread ("); }));
  std::string entering;
  std::string leaving;
  for (const std::string& line : trace.lines()) {
    if (line.find("Entering ConnectThread Thread (") != std::string::npos)
      entering = line.substr(line.find('('));
    if (line.find("Leaving ConnectThread Thread (") != std::string::npos)
      leaving = line.substr(line.find('('));
  }
  EXPECT_EQ(entering, leaving);
  EXPECT_NE(entering, "({Not-any-thread})");
  EXPECT_EQ(ConnectWorker::ThreadIdText(0), "{Not-any-thread}");
  EXPECT_EQ(ConnectWorker::ThreadIdText(0x2a), "2a");
}

// While an attempt runs, the driver reports connecting and starts the worker
// again as another thread stops it, over and over. However they interleave, after the last stop no
// attempt runs, the driver is not left connecting (it could never open
// again) and every thread was joined.
TEST_F(ConnectWorkerTest, StartRacingStopLeavesNothingConnectingAndEveryThreadJoined) {
  // Like the real strategies, it reports the driver disconnected when it
  // gives up.
  worker.body = [](ConnectWorker& w) {
    while (!w.IsStopRequested()) std::this_thread::yield();
    w.Model()->GetDeviceProxy()->OnConnectionStatus(ECS_DISCONNECTED);
    return false;
  };
  const std::size_t handlesBefore = vrnutils::OpenThreadHandles("ConnectThread");
  for (int round = 0; round < 50; ++round) {
    // An attempt is under way when the two meet.
    device.SetConnectionStatus(ECS_CONNECTING);
    ASSERT_TRUE(worker.Start());
    std::thread starter([&] {
      device.SetConnectionStatus(ECS_CONNECTING);
      worker.Start();
    });
    std::thread stopper([&] { worker.Stop(); });
    starter.join();
    stopper.join();
    worker.Stop();
    EXPECT_FALSE(worker.IsAttemptRunning()) << "round " << round;
    EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED) << "round " << round;
    EXPECT_EQ(vrnutils::OpenThreadHandles("ConnectThread"), handlesBefore) << "round " << round;
  }
}

TEST_F(ConnectWorkerTest, StartFromTheWorkerThreadIsRefusedWithAGuardLine) {
  TraceCapture trace;
  std::atomic<int> started{-1};
  worker.body = [&](ConnectWorker& w) {
    started = w.Start() ? 1 : 0;
    return true;
  };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return trace.contains("Leaving ConnectThread Thread ("); }));
  EXPECT_EQ(started.load(), 0);
  EXPECT_TRUE(
      trace.contains("GUARD ERROR: (\"ConnectWorker::Start called from the connect thread itself\")"));
  EXPECT_EQ(trace.count("Entering ConnectThread Thread ("), 1);
}

// A thread that has not ended when the join limit passes is waited for on,
// and that is traced.
TEST_F(ConnectWorkerTest, JoinWaitsOnPastItsLimitAndSaysSo) {
  LingeringOwner lingeringOwner;
  LingeringProxy& proxy = lingeringOwner.Proxy();
  TraceCapture trace;
  TestWorker lingering(&lingeringOwner);
  const ReleaseOnExit releaseFirst{proxy};
  ASSERT_TRUE(lingering.Start());
  ASSERT_TRUE(Eventually([&] { return proxy.entered.load(); })) << "the attempt is over, the thread is not";
  const std::int64_t before = clock.nowNs();
  auto stopped = std::async(std::launch::async, [&] { lingering.Stop(); });
  const ReleaseOnExit releaseSecond{proxy};
  ASSERT_TRUE(Eventually([&] { return trace.contains("waiting on without a limit"); }));
  EXPECT_GE((clock.nowNs() - before) / platform::kNsPerMs, ConnectWorker::kJoinLimitMs);
  EXPECT_NE(stopped.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
  proxy.Release();
  stopped.get();
  EXPECT_TRUE(trace.contains("Leaving ConnectThread Thread ("));
}

// An attempt run on a caller's thread, as a total station's connect runs it,
// has no thread to join: the stop still returns only after the attempt ended.
TEST_F(ConnectWorkerTest, StopWaitsForAnAttemptRunOnAnotherThread) {
  clock.setAutoAdvance(false);
  Journal journal;
  ScriptedPort silent;
  worker.body = [&](ConnectWorker& w) {
    const int answer = w.WaitForReply(silent, AsyncTimer(10000), nullptr);
    journal.add("attempt ended " + std::to_string(answer));
    return false;
  };
  auto attempt = std::async(std::launch::async, [this] { return worker.RunAttempt(0); });
  ASSERT_TRUE(Eventually([&] { return clock.sleepers() == 1; })) << "the attempt waits in its poll";
  auto stopped = std::async(std::launch::async, [&] {
    worker.Stop();
    journal.add("stopped");
  });
  AdvanceUntilReady(clock, stopped);
  stopped.get();
  AdvanceUntilReady(clock, attempt);
  EXPECT_FALSE(attempt.get());
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"attempt ended 0", "stopped"}));
}

// The strategy of an attempt that a stop ended is deleted with the attempt;
// one that ended by itself is kept until the next.
TEST_F(ConnectWorkerTest, StrategyIsDroppedWhenAStopEndedItsAttempt) {
  EXPECT_TRUE(worker.RunAttempt(0));
  EXPECT_EQ(worker.strategiesDeleted.load(), 0) << "kept after an attempt that ended by itself";
  worker.body = [](ConnectWorker& w) {
    while (!w.IsStopRequested()) std::this_thread::yield();
    return true;
  };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return worker.strategiesDeleted.load() == 1; })) << "the first went";
  worker.Stop();
  EXPECT_EQ(worker.strategiesDeleted.load(), 2) << "the stopped attempt's strategy is gone";
}

TEST_F(ConnectWorkerTest, ThrowingStrategyEndsTheAttemptWithFalse) {
  worker.body = [](ConnectWorker&) -> bool { throw std::runtime_error("strategy"); };
  EXPECT_FALSE(worker.RunAttempt(0));
  EXPECT_FALSE(worker.IsAttemptRunning());
}

// ---- Choosing the strategy ---------------------------------------------------

TEST(ConnectStrategySelection, FirstMatchingRuleChoosesTheStrategy) {
  struct Row {
    const char* name;
    std::int32_t deviceType;
    std::int32_t linkKind;
    std::uint8_t useWifi;
    const wchar_t* address;
    std::uint8_t bluetoothFlag;
    ConnectStrategyKind kind;
    const char* strategyName;
  };
  using K = ConnectStrategyKind;
  const Row rows[] = {
      {"total station, link 6", 0, 6, 0, L"", 0, K::kRemoteControl, "AutoConnectXandel"},
      {"total station, link 10", 0, 10, 0, L"", 0, K::kRemoteControl, "AutoConnectXandel"},
      {"total station, link 11", 0, 11, 0, L"", 0, K::kRemoteControl, "AutoConnectXandel"},
      {"total station, link 13", 0, 13, 0, L"", 0, K::kRemoteControl, "AutoConnectXandel"},
      {"remote control before Wi-Fi", 0, 6, 1, L"00:11", 1, K::kRemoteControl, "AutoConnectXandel"},
      {"receiver, link 10", 1, 10, 0, L"", 0, K::kSerial, "AutoConnectRs232"},
      {"total station, link 8", 0, 8, 0, L"", 0, K::kWiFi, "AutoConnectWiFi"},
      {"receiver, link 8", 1, 8, 0, L"", 0, K::kWiFi, "AutoConnectWiFi"},
      {"Wi-Fi flag", 1, 0, 1, L"", 0, K::kWiFi, "AutoConnectWiFi"},
      {"Wi-Fi before Bluetooth", 1, 0, 1, L"00:11", 1, K::kWiFi, "AutoConnectWiFi"},
      {"Bluetooth address", 1, 0, 0, L"00:11:22:33:44:55", 0, K::kBluetooth, "AutoConnectBt"},
      {"Bluetooth flag", 10, 0, 0, L"", 1, K::kBluetooth, "AutoConnectBt"},
      {"Bluetooth before the proxy", 1, 9, 0, L"", 1, K::kBluetooth, "AutoConnectBt"},
      {"long-range proxy", 1, 9, 0, L"", 0, K::kLongRangeProxy, "AutoConnectBtakOxaProxy"},
      {"total station, link 9", 0, 9, 0, L"", 0, K::kLongRangeProxy, "AutoConnectBtakOxaProxy"},
      {"plain receiver", 1, 0, 0, L"", 0, K::kSerial, "AutoConnectRs232"},
      {"total station, link 12", 0, 12, 0, L"", 0, K::kSerial, "AutoConnectRs232"},
  };
  for (const Row& row : rows) {
    ConnectionParams params;
    params.deviceType = row.deviceType;
    params.instrument.linkKind = row.linkKind;
    params.link.useWifi = row.useWifi;
    params.port.address.addressText = row.address;
    params.port.flag1 = row.bluetoothFlag;
    EXPECT_EQ(SelectConnectStrategy(params), row.kind) << row.name;
    EXPECT_STREQ(ConnectStrategyName(SelectConnectStrategy(params)), row.strategyName) << row.name;
  }
}

// A strategy of a later layer: it keeps the instrument kind it was made with.
class RegisteredAttempt : public ConnectAttempt {
 public:
  RegisteredAttempt(ConnectWorker& owner, int kind) : ConnectAttempt(owner), instrumentKind(kind) {}
  bool Run() override { return false; }
  const int instrumentKind;
};

std::unique_ptr<ConnectAttempt> MakeRegisteredAttempt(ConnectWorker& worker, int instrumentKind) {
  return std::make_unique<RegisteredAttempt>(worker, instrumentKind);
}

TEST(ConnectStrategyRegistry, ARegisteredStrategyIsMadeForItsKindOnlyUntilItIsRemoved) {
  testsupport::DirectConnection directOnly;  // the device core's own table
  TestOwner owner;
  ConnectWorker& worker = *owner.GetConnectWorker();
  struct Restore {
    ~Restore() { RegisterConnectStrategy(ConnectStrategyKind::kBluetooth, nullptr); }
  } restore;
  ASSERT_TRUE(RegisterConnectStrategy(ConnectStrategyKind::kBluetooth, &MakeRegisteredAttempt));
  const auto made = CreateConnectStrategy(ConnectStrategyKind::kBluetooth, worker, 7);
  const auto* registered = dynamic_cast<const RegisteredAttempt*>(made.get());
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->instrumentKind, 7);
  EXPECT_STREQ(ConnectStrategyName(ConnectStrategyKind::kBluetooth), "AutoConnectBt");
  const auto other = CreateConnectStrategy(ConnectStrategyKind::kSerial, worker, 0);
  EXPECT_NE(dynamic_cast<const DirectConnect*>(other.get()), nullptr) << "the other kinds keep theirs";

  ASSERT_TRUE(RegisterConnectStrategy(ConnectStrategyKind::kBluetooth, nullptr));
  const auto direct = CreateConnectStrategy(ConnectStrategyKind::kBluetooth, worker, 7);
  EXPECT_NE(dynamic_cast<const DirectConnect*>(direct.get()), nullptr);
  EXPECT_FALSE(RegisterConnectStrategy(static_cast<ConnectStrategyKind>(99), &MakeRegisteredAttempt));
}

TEST_F(ConnectWorkerTest, AttemptCreatesTheStrategyOfItsParameters) {
  worker.Params().deviceType = 0;
  worker.Params().instrument.linkKind = 8;
  EXPECT_TRUE(worker.RunAttempt(0));
  EXPECT_EQ(worker.kinds, std::vector<ConnectStrategyKind>{ConnectStrategyKind::kWiFi});
}

// The direct strategy that stands in for every kind: a port that does not
// open is reported with its number and the device is left disconnected.
TEST_F(ConnectWorkerTest, DirectStrategyReportsAPortThatDoesNotOpen) {
  ConnectWorker plain(&owner);
  plain.Params().port.portNumber = 73;  // no device path is set for it
  device.SetConnectionStatus(ECS_CONNECTING);
  DirectConnect direct(plain);
  EXPECT_FALSE(direct.Run());
  int reports = 0;
  RecordingSink::Entry report{};
  for (const auto& entry : sink.entries())
    if (entry.status == ECS_CONNECTION_FAILURE) {
      ++reports;
      report = entry;
    }
  ASSERT_EQ(reports, 1);
  ASSERT_TRUE(report.hasDetails);
  EXPECT_EQ(report.details[0], 73);
  EXPECT_EQ(report.details[1], DirectConnect::kOpenFailed);
  EXPECT_NE(report.details[2], 0) << "the open's error code";
}

// A device that sends a test and accepts "OK"; as it accepts, a stop is
// already under way.
class AnsweredDuringAStop : public CheckingDevice {
 public:
  explicit AnsweredDuringAStop(ConnectWorker& worker) : worker_(worker) {}
  int BuildConnectionTest(char* buffer, int& expectedLength) override {
    std::memcpy(buffer, "T\r", 3);
    expectedLength = 2;
    return 2;
  }
  int GetConnectionTestTimeout() override { return 600000; }
  int CheckConnectionTestReply(const char* answer) override {
    if (std::string(answer) != "OK") return 1;
    stopped = std::async(std::launch::async, [this] { worker_.Stop(); });
    EXPECT_TRUE(Eventually([&] { return worker_.IsStopRequested(); }));
    return 0;
  }

  std::future<void> stopped;

 private:
  ConnectWorker& worker_;
};

TEST(DirectConnectStop, AStopWinsOverAnAnswerThatCameMeanwhile) {
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(74, pty.path());
  TestOwner owner;
  TestWorker worker(&owner);
  AnsweredDuringAStop device(worker);
  RecordingSink sink;
  device.SetStatusSink(&sink);
  owner.GetDeviceProxy()->SetDevice(&device);
  worker.Params().port.portNumber = 74;
  worker.body = [](ConnectWorker& w) { return DirectConnect(w).Run(); };
  std::thread farEnd([&] {
    if (pty.receive(2) == "T\r") pty.send("OK");
  });
  device.SetConnectionStatus(ECS_CONNECTING);
  EXPECT_FALSE(worker.RunAttempt(0));
  farEnd.join();
  ASSERT_TRUE(device.stopped.valid()) << "the answer came";
  device.stopped.get();
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
  for (const auto& entry : sink.entries()) EXPECT_NE(entry.status, ECS_DEV_FOUND);
  owner.GetDeviceProxy()->SetDevice(nullptr);
}

// A device whose connection test the far end answers as the row says.
class TestedDevice : public CheckingDevice {
 public:
  int BuildConnectionTest(char* buffer, int& expectedLength) override {
    std::memcpy(buffer, "T\r", 3);
    expectedLength = 2;
    return 2;
  }
  int GetConnectionTestTimeout() override { return 300; }
};

// A connection that fails says why in the trace, naming the device path
// behind the port name.
TEST(DirectConnectTrace, AFailedConnectionTracesWhy) {
  struct Row {
    const char* name;
    bool mapped;         // the port number names a device path
    bool present;        // the path is a pseudo-terminal that exists
    const char* answer;  // what the far end sends to the test; null: nothing
    std::string expected;
  };
  testsupport::Pty pty;
  const std::string missing = pty.path() + "-missing";
  const Row rows[] = {
      {"no device path", false, false, nullptr,
       "DirectConnect: COM76: (no device) did not open: The file cannot be found. (2)"},
      {"a path that is not there", true, false, nullptr,
       "DirectConnect: COM76: (" + missing + ") did not open: The file cannot be found. (2)"},
      {"a silent device", true, true, nullptr,
       "DirectConnect: no answer to the connection test within 300 ms"},
      {"an answer of another device", true, true, "BAD",
       "DirectConnect: the answer to the connection test is not the device's"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<testsupport::ScopedComPort> com;
    if (row.mapped)
      com = std::make_unique<testsupport::ScopedComPort>(76, row.present ? pty.path() : missing);
    TestOwner owner;
    TestWorker worker(&owner);
    TestedDevice device;
    owner.GetDeviceProxy()->SetDevice(&device);
    worker.Params().port.portNumber = 76;
    worker.body = [](ConnectWorker& w) { return DirectConnect(w).Run(); };
    std::thread farEnd([&] {
      if (row.present && row.answer != nullptr && pty.receive(2) == "T\r") pty.send(row.answer);
    });
    TraceCapture trace;
    device.SetConnectionStatus(ECS_CONNECTING);
    EXPECT_FALSE(worker.RunAttempt(0));
    farEnd.join();
    EXPECT_TRUE(trace.contains(row.expected)) << row.expected;
    EXPECT_EQ(trace.contains("DirectConnect: COM76: (" + pty.path() + ") is open"), row.present);
    EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
    owner.GetDeviceProxy()->SetDevice(nullptr);
    if (row.present) pty.receive(64, 50);  // what the test sent, for the next row
  }
}

// A host that refuses: a loopback port bound but not listening.
TEST(DirectConnectTrace, ARefusedHostTracesTheSystemsText) {
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any = testsupport::Loopback(0);
  ASSERT_EQ(::bind(bound, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  const std::uint16_t port = testsupport::PortOf(bound);
  TestOwner owner;
  TestWorker worker(&owner);
  TestedDevice device;
  owner.GetDeviceProxy()->SetDevice(&device);
  worker.Params().link.address = L"127.0.0.1";
  worker.Params().link.portText = CVrnStringW(std::to_wstring(port));
  worker.body = [](ConnectWorker& w) { return DirectConnect(w).Run(); };
  TraceCapture trace;
  device.SetConnectionStatus(ECS_CONNECTING);
  EXPECT_FALSE(worker.RunAttempt(0));
  EXPECT_TRUE(trace.contains("error: 10061 ")) << "the system's code and text of the refusal";
  EXPECT_TRUE(trace.contains("DirectConnect: no connection to 127.0.0.1:" + std::to_string(port)));
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
  owner.GetDeviceProxy()->SetDevice(nullptr);
  ::close(bound);
}

// A TCP connect to an instrument that never answers is given up as soon as
// the worker is stopped (a disconnect), not at the connect's own limit of
// ten seconds. The loopback listener's full queue drops the worker's SYN, so
// its connect stays in progress. The clock is the real one: a test clock
// that the stop's polling moves would run the connect into its limit at once.
TEST(ConnectWorkerTcp, StopDuringAConnectThatHangsReturnsAtOnceAndLeavesTheDriverDisconnected) {
  testsupport::DirectConnection direct;  // the direct strategy's TCP link
  testsupport::StalledListener listener;
  ASSERT_TRUE(listener.stalls());
  TestOwner owner;
  CheckingDevice device;
  RecordingSink sink;
  device.SetStatusSink(&sink);
  owner.GetDeviceProxy()->SetDevice(&device);
  ConnectWorker worker(&owner);
  worker.Params().link.address = L"127.0.0.1";
  worker.Params().link.portText = CVrnStringW(std::to_wstring(listener.port()));
  const std::size_t handlesBefore = vrnutils::OpenThreadHandles("ConnectThread");
  TraceCapture trace;
  device.SetConnectionStatus(ECS_CONNECTING);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(Eventually([&] { return trace.contains("Trying To Open WiFi at 127.0.0.1"); }));
  const auto before = std::chrono::steady_clock::now();
  worker.Stop();
  const auto took = std::chrono::steady_clock::now() - before;
  // Some 10 ms on an idle machine; the bound leaves room for a loaded one.
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_TRUE(trace.contains("Leaving ConnectThread Thread ("));
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
  for (const auto& entry : sink.entries())
    EXPECT_NE(entry.status, ECS_CONNECTION_FAILURE) << "a stop is no connection failure";
  EXPECT_EQ(vrnutils::OpenThreadHandles("ConnectThread"), handlesBefore);
  owner.GetDeviceProxy()->SetDevice(nullptr);
}

}  // namespace
