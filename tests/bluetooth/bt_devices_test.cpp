#include "bluetooth/bt_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth_service.h"
#include "platform/clock.h"
#include "runtime/port_library.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Posted;
using vrn::comm::btm::AsyncWorkItem;
using vrn::comm::btm::BtDeviceInfo;
using vrn::comm::btm::BtDevices;
using vrn::comm::btm::BtDevicesBase;
using vrn::comm::btm::IBtWorker;
using vrn::comm::btm::WM_BTDEVICES_NOTIFY;
using Bytes = std::vector<std::uint8_t>;

constexpr platform::BluetoothAddress kReceiver = 0x000A3A123456;
constexpr platform::BluetoothAddress kStation = 0x0017E9ABCDEF;
constexpr platform::BluetoothAddress kPhone = 0x001122334455;
constexpr std::uint32_t kPositioningUncategorized = 0x010000 | 0x001F00;

PortAddressPart Target(const wchar_t* address, const wchar_t* pin = nullptr) {
  PortAddressPart target;
  target.addressText = address;
  if (pin != nullptr) {
    target.hasText2 = 1;
    target.text2 = pin;
  }
  return target;
}

// A host that runs the worker and waits for its completion call, or
// cancels it at once.
class TestHost : public vrn::comm::btm::IBtHostInteraction, public vrn::comm::btm::IBtWorkerListener {
 public:
  void runWorker(void* /*owner*/, const std::wstring& text, IBtWorker& worker) override {
    {
      const std::scoped_lock hold(lock_);
      waitText = text;
      done_ = false;
    }
    worker.run(this);
    if (beforeCancel && beforeCancel()) worker.cancel(0);
    std::unique_lock hold(lock_);
    ran = changed_.wait_for(hold, testsupport::kSoon * 5, [&] { return done_; });
  }
  void onWorkerDone(IBtWorker& /*worker*/) override {
    const std::scoped_lock hold(lock_);
    ++completions;
    done_ = true;
    changed_.notify_all();
  }

  // Set: cancels the worker once this returns true.
  std::function<bool()> beforeCancel;
  bool ran = false;
  int completions = 0;
  std::wstring waitText;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
};

class BtDevicesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    service_->SetAsynchronous(GetParam());
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
    vrn::comm::btm::SetBtHostInteraction(&host_);
    manager_ = BtDevices::Instance();
    manager_->setSink(sink_);
  }
  void TearDown() override {
    manager_->release();
    vrn::comm::btm::SetBtHostInteraction(nullptr);
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
  }

  void AddThreeDevices() {
    service_->AddDevice({kReceiver, L"GNSS 1", kPositioningUncategorized}, L"1234");
    service_->AddDevice({kPhone, L"Phone X", 0x500200});
    service_->AddDevice({kStation, L"Station 7", 0});
  }

  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  std::shared_ptr<testsupport::RecordingEventSink> sink_ =
      std::make_shared<testsupport::RecordingEventSink>();
  TestHost host_;
  std::shared_ptr<BtDevices> manager_;
};

INSTANTIATE_TEST_SUITE_P(ServiceModes, BtDevicesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Asynchronous" : "Synchronous"; });

TEST_P(BtDevicesTest, FilteredSearchAnnouncesAcceptedDevicesThenItsEnd) {
  AddThreeDevices();
  manager_->setFilter(0, L"GNSS;Station");
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(sink_->waitForCount(3));
  service_->WaitForCallbacks();
  EXPECT_EQ(sink_->take(), (std::vector{Posted(WM_BTDEVICES_NOTIFY, 0, 0), Posted(WM_BTDEVICES_NOTIFY, 0, 1),
                                        Posted(WM_BTDEVICES_NOTIFY, 1, 2)}));
  BtDeviceInfo info;
  ASSERT_TRUE(manager_->getDeviceInfo(0, info));
  EXPECT_EQ(info.address, L"00:0A:3A:12:34:56");
  EXPECT_EQ(info.name, L"GNSS 1");
  EXPECT_EQ(info.description, L"Positioning");
  EXPECT_EQ(info.category, 0);
  ASSERT_TRUE(manager_->getDeviceInfo(1, info));
  EXPECT_EQ(info.name, L"Station 7");
  EXPECT_FALSE(manager_->getDeviceInfo(2, info));
}

TEST_P(BtDevicesTest, SearchWithAnotherSinkChangesNothing) {
  AddThreeDevices();
  EXPECT_FALSE(manager_->restartSearch(std::make_shared<testsupport::RecordingEventSink>()));
  EXPECT_EQ(service_->SearchesStarted(), 0);
}

TEST_P(BtDevicesTest, StoppedSearchsLateEndDoesNotEndTheRestartedSearch) {
  AddThreeDevices();
  service_->HoldSearches(true);
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return service_->SearchesStarted() == 1; }));
  if (GetParam()) service_->HoldCallbacks(true);  // the stopped search's end comes late
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return service_->SearchesStarted() == 2; }));
  if (GetParam()) {
    ASSERT_TRUE(testsupport::Eventually([&] { return service_->IsCallbackHeld(); }));
    service_->HoldCallbacks(false);
  }
  service_->WaitForCallbacks();
  EXPECT_EQ(clock_.sleptMs(), 1000);  // after stopping the running search
  EXPECT_EQ(sink_->count(), 0U);
  service_->FinishSearch();
  ASSERT_TRUE(sink_->waitForCount(4));
  service_->WaitForCallbacks();
  EXPECT_EQ(sink_->take(),
            (std::vector{Posted(WM_BTDEVICES_NOTIFY, 0, 0), Posted(WM_BTDEVICES_NOTIFY, 0, 1),
                         Posted(WM_BTDEVICES_NOTIFY, 0, 2), Posted(WM_BTDEVICES_NOTIFY, 1, 3)}));
}

TEST_P(BtDevicesTest, FailedSearchIsReportedOnce) {
  AddThreeDevices();
  service_->HoldSearches(true);
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return service_->SearchesStarted() == 1; }));
  service_->FailSearch(1167);
  ASSERT_TRUE(sink_->waitForCount(1));
  service_->WaitForCallbacks();
  EXPECT_EQ(sink_->take(), (std::vector{Posted(WM_BTDEVICES_NOTIFY, 2, 0)}));
}

TEST_P(BtDevicesTest, OpensAPortToAnEchoDeviceAndExchangesBytes) {
  AddThreeDevices();
  const PortAddressPart target = Target(L"000a3a123456", L"1234");
  EXPECT_EQ(manager_->access(target, 101, nullptr), 1);
  EXPECT_EQ(host_.waitText, L"Accessing Rover Receiver");
  EXPECT_EQ(host_.completions, 1);
  EXPECT_TRUE(service_->IsPaired(kReceiver));

  // The port of the open is reused, whatever form the address is written in.
  std::shared_ptr<portlib::IPort> port;
  manager_->openPort(port, Target(L"00:0A:3A:12:34:56", L"1234"));
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->IsOpen());
  std::shared_ptr<platform::SimulatedLinkEnd> device = service_->DeviceEnd(kReceiver);
  ASSERT_NE(device, nullptr);
  std::shared_ptr<portlib::IPort> again;
  manager_->openPort(again, target);
  EXPECT_EQ(again, port);

  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(port->Write(hello.data(), static_cast<std::uint32_t>(hello.size())), hello.size());
  Bytes sent;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const Bytes more = device->TakeSent();
    sent.insert(sent.end(), more.begin(), more.end());
    return sent.size() >= hello.size();
  }));
  EXPECT_EQ(sent, hello);
  ASSERT_TRUE(device->Send(sent));  // the echo
  ASSERT_TRUE(testsupport::Eventually([&] { return port->Read(nullptr, 0) == hello.size(); }));
  Bytes read(hello.size());
  EXPECT_EQ(port->Read(read.data(), static_cast<std::uint32_t>(read.size())), hello.size());
  EXPECT_EQ(read, hello);
}

TEST_P(BtDevicesTest, OpeningWhileSearchingStopsTheSearchFirst) {
  AddThreeDevices();
  service_->HoldSearches(true);
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return service_->IsSearching(); }));
  std::shared_ptr<portlib::IPort> port;
  manager_->openPort(port, Target(L"00:17:E9:AB:CD:EF"));
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_FALSE(service_->IsSearching());
  EXPECT_EQ(clock_.sleptMs(), 1000 + 200);  // after the stop and after the open; no PIN, no pairing
}

TEST_P(BtDevicesTest, OpenOfAnUnknownDeviceFails) {
  EXPECT_EQ(manager_->access(Target(L"00:0A:3A:12:34:56"), 101, nullptr), 0);
  EXPECT_EQ(host_.completions, 1);
}

TEST_P(BtDevicesTest, CancelWhoseCloseDoesNotCompleteInTimeLogsTheLostSession) {
  AddThreeDevices();
  service_->SetConnectDelay(6000);
  clock_.setAutoAdvance(false);
  host_.beforeCancel = [&] { return testsupport::Eventually([&] { return clock_.sleepers() > 0; }); };
  testsupport::TraceCapture trace;
  auto result = std::async(std::launch::async, [&] {
    return manager_->access(Target(L"00:0A:3A:12:34:56", L"1234"), 101, nullptr);
  });
  testsupport::AdvanceUntilReady(clock_, result);
  EXPECT_EQ(result.get(), 0);
  EXPECT_EQ(host_.completions, 1);
  EXPECT_EQ(trace.count("The Bluetooth session was lost. The connection will be closed."), 1);
  clock_.setAutoAdvance(true);
  clock_.advanceMs(10000);
}

TEST_P(BtDevicesTest, IncomingServerTakesOnlyTheTargetDevice) {
  AddThreeDevices();
  std::mutex lock;
  Bytes received;
  testsupport::TraceCapture trace;
  const auto onData = [&](const Bytes& bytes) {
    const std::scoped_lock hold(lock);
    received.insert(received.end(), bytes.begin(), bytes.end());
  };
  EXPECT_EQ(manager_->access(Target(L"000A3A123456", L"1234"), 101, nullptr, onData), 1);
  ASSERT_TRUE(service_->IsServerListening());
  std::wstring pin;
  ASSERT_TRUE(service_->ServerPin(kReceiver, pin));
  EXPECT_EQ(pin, L"1234");

  const std::shared_ptr<platform::SimulatedLinkEnd> stranger = service_->ConnectIncoming(kPhone);
  ASSERT_NE(stranger, nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return !stranger->IsOpen(); }));
  EXPECT_TRUE(trace.contains("00:11:22:33:44:55 refused"));

  const std::shared_ptr<platform::SimulatedLinkEnd> device = service_->ConnectIncoming(kReceiver);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return device->IsOpen(); }));
  ASSERT_TRUE(device->Send({'$', 'G', 'P'}));
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::scoped_lock hold(lock);
    return received.size() == 3;
  }));
  EXPECT_EQ(received, (Bytes{'$', 'G', 'P'}));
}

// ---- The work queue, with no queue thread to take the commands ----

class BtWorkQueueTest : public BtDevicesTest {};
INSTANTIATE_TEST_SUITE_P(Queue, BtWorkQueueTest, ::testing::Values(false));

TEST_P(BtWorkQueueTest, TerminateLeavesOnlyTheCloseAndFailsTheOpens) {
  const std::shared_ptr<AsyncWorkItem> open1 = manager_->postCommand(BtDevicesBase::eawCommandOpenPort);
  const std::shared_ptr<AsyncWorkItem> open2 = manager_->postCommand(BtDevicesBase::eawCommandOpenPort);
  const std::shared_ptr<AsyncWorkItem> close = manager_->postCommand(BtDevicesBase::eawCommandClosePort);
  manager_->postCommand(BtDevicesBase::eawCommandTerminate);
  EXPECT_EQ(manager_->queuedCommands(),
            (std::vector<int>{BtDevicesBase::eawCommandClosePort, BtDevicesBase::eawCommandTerminate}));
  for (const auto& open : {open1, open2}) {
    EXPECT_EQ(open->completion.waitFor(0), 0);
    EXPECT_FALSE(open->result);
  }
  EXPECT_EQ(close->completion.waitFor(0), 1);
}

TEST_P(BtWorkQueueTest, ASearchCommandReplacesTheSearchesQueued) {
  manager_->postCommand(BtDevicesBase::eawCommandStartSearch);
  manager_->postCommand(BtDevicesBase::eawCommandOpenPort);
  manager_->postCommand(BtDevicesBase::eawCommandStartSearch);
  manager_->postCommand(BtDevicesBase::eawCommandRestartSearch);
  EXPECT_EQ(manager_->queuedCommands(),
            (std::vector<int>{BtDevicesBase::eawCommandOpenPort, BtDevicesBase::eawCommandRestartSearch}));
}

TEST_P(BtWorkQueueTest, AfterAStopARestartRunsTheQueueButStartsNoSearch) {
  AddThreeDevices();
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(sink_->waitForCount(4));
  manager_->stopWorker();
  sink_->take();
  ASSERT_TRUE(manager_->restartSearch(sink_));
  // The open still runs on the new queue thread.
  EXPECT_EQ(manager_->access(Target(L"00:17:E9:AB:CD:EF"), 101, nullptr), 1);
  EXPECT_EQ(service_->SearchesStarted(), 1);
  EXPECT_EQ(sink_->count(), 0U);
}

TEST(BtDevicesHost, WithoutAHostObjectAccessRunsNothing) {
  const std::shared_ptr<BtDevices> manager = BtDevices::Instance();
  EXPECT_EQ(manager->access(Target(L"00:0A:3A:12:34:56"), 101, nullptr), 0);
  manager->release();
  EXPECT_FALSE(BtDevices::IsClassicBtManagerCreated());
}

TEST(BtDevicesHost, ReleaseDuringAnAccessKeepsTheManagerUntilItReturns) {
  auto service = std::make_shared<platform::SimulatedBluetoothService>();
  service->AddDevice({kStation, L"Station 7", 0});
  platform::SetBluetoothService(platform::BluetoothRadio::Classic, service);
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  // The host lets the manager go from within its hook, as another thread might.
  struct ReleasingHost : TestHost {
    void runWorker(void* owner, const std::wstring& text, IBtWorker& worker) override {
      TestHost::runWorker(owner, text, worker);
      BtDevices::Instance()->release();
    }
  } host;
  vrn::comm::btm::SetBtHostInteraction(&host);
  std::weak_ptr<BtDevicesBase> watched;
  int result = 0;
  {
    BtDevicesBase* manager = BtDevices::Instance().get();  // as a caller that holds no reference
    watched = manager->weak_from_this();
    result = manager->access(Target(L"00:17:E9:AB:CD:EF"), 101, nullptr);
  }
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(BtDevices::IsClassicBtManagerCreated());
  EXPECT_TRUE(testsupport::Eventually([&] { return watched.expired(); }));
  vrn::comm::btm::SetBtHostInteraction(nullptr);
  platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
}

}  // namespace
