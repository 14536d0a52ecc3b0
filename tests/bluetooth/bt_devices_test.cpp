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
#include "platform/bluez_service.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "runtime/port_library.h"
#include "support/bytes.h"
#include "support/device_settings_scope.h"
#include "support/fake_bluez.h"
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

// The services the manager runs over: the simulated one, calling back on the
// caller's thread or on a thread of its own, and the Bluetooth daemon's over
// a fake daemon on a private bus.
enum class Service { Synchronous, Asynchronous, Bluez };

class BtDevicesTest : public ::testing::TestWithParam<Service> {
 protected:
  // Long enough that the manager's own pauses never end a daemon search.
  static constexpr int kInquirySeconds = 60;

  void SetUp() override {
    if (GetParam() == Service::Bluez) {
      ASSERT_TRUE(bus_.running());
      fake_ = std::make_unique<testsupport::FakeBluez>(bus_.address());
      installed_ = platform::MakeBluezService(bus_.address());
      ASSERT_NE(installed_, nullptr);
    } else {
      service_->SetAsynchronous(Asynchronous());
      installed_ = service_;
    }
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, installed_);
    vrn::comm::btm::SetBtHostInteraction(&host_);
    manager_ = BtDevices::Instance();
    manager_->setSink(sink_);
  }
  void TearDown() override {
    if (manager_ != nullptr) manager_->release();
    vrn::comm::btm::SetBtHostInteraction(nullptr);
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
    installed_.reset();
    fake_.reset();
  }

  bool Asynchronous() const { return GetParam() == Service::Asynchronous; }
  bool OverBluez() const { return GetParam() == Service::Bluez; }

  void AddDevice(const platform::BluetoothDevice& device, const char* pin = "") {
    if (OverBluez()) {
      fake_->AddDevice(device.address, platform::WideToUtf8(device.name), device.classOfDevice, pin, true);
    } else {
      service_->AddDevice(device, testsupport::Wide(pin));
    }
  }
  void AddThreeDevices() {
    AddDevice({kReceiver, L"GNSS 1", kPositioningUncategorized}, "1234");
    AddDevice({kPhone, L"Phone X", 0x500200});
    AddDevice({kStation, L"Station 7", 0});
  }

  // Searches run until FinishSearch: the daemon's until its inquiry time.
  void HoldSearches() {
    if (!OverBluez()) service_->HoldSearches(true);
  }
  void FinishSearch() {
    if (OverBluez()) {
      clock_.advanceMs(kInquirySeconds * 1000);
    } else {
      service_->FinishSearch();
    }
  }
  // An unheld simulated search ends by itself; the daemon's at its time.
  void LetSearchEnd() {
    if (OverBluez()) FinishSearch();
  }
  void WaitForCallbacks() {
    if (!OverBluez()) service_->WaitForCallbacks();
  }
  int SearchesStarted() const { return OverBluez() ? fake_->starts.load() : service_->SearchesStarted(); }
  bool IsSearching() const { return OverBluez() ? fake_->IsDiscovering() : service_->IsSearching(); }
  bool IsPaired(platform::BluetoothAddress address) const {
    return OverBluez() ? fake_->IsPaired(address) : service_->IsPaired(address);
  }
  // The device's side of its latest link.
  bool HasLink(platform::BluetoothAddress address) const {
    return OverBluez() ? fake_->DeviceEnd(address) >= 0 : service_->DeviceEnd(address) != nullptr;
  }
  Bytes TakeSent(platform::BluetoothAddress address) const {
    return OverBluez() ? fake_->TakeSent(address) : service_->DeviceEnd(address)->TakeSent();
  }
  bool SendFromDevice(platform::BluetoothAddress address, const Bytes& bytes) const {
    return OverBluez() ? fake_->Send(address, bytes) : service_->DeviceEnd(address)->Send(bytes);
  }

  testsupport::ScopedDeviceSettings inquiry_{
      [](qfutils::DeviceSettings& settings) { settings.bluetoothInquiryTimeout = kInquirySeconds; }};
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  testsupport::PrivateBus bus_;
  std::unique_ptr<testsupport::FakeBluez> fake_;
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  std::shared_ptr<platform::IBluetoothService> installed_;
  std::shared_ptr<testsupport::RecordingEventSink> sink_ =
      std::make_shared<testsupport::RecordingEventSink>();
  TestHost host_;
  std::shared_ptr<BtDevices> manager_;
};

std::string ServiceName(const ::testing::TestParamInfo<Service>& info) {
  switch (info.param) {
    case Service::Synchronous:
      return "Synchronous";
    case Service::Asynchronous:
      return "Asynchronous";
    case Service::Bluez:
      return "Bluez";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(ServiceModes, BtDevicesTest,
                         ::testing::Values(Service::Synchronous, Service::Asynchronous, Service::Bluez),
                         ServiceName);

// Tests that steer the simulated service by hooks the daemon has no
// counterpart of: a held search that reports nothing until it finishes, a
// failed search, a connect delay on the test clock, the server's registered
// PIN.
class BtDevicesSimulatedTest : public BtDevicesTest {};
INSTANTIATE_TEST_SUITE_P(ServiceModes, BtDevicesSimulatedTest,
                         ::testing::Values(Service::Synchronous, Service::Asynchronous), ServiceName);

TEST_P(BtDevicesTest, FilteredSearchAnnouncesAcceptedDevicesThenItsEnd) {
  AddThreeDevices();
  manager_->setFilter(0, L"GNSS;Station");
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return sink_->count() >= 2; }));
  LetSearchEnd();
  ASSERT_TRUE(sink_->waitForCount(3));
  WaitForCallbacks();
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
  EXPECT_EQ(SearchesStarted(), 0);
}

TEST_P(BtDevicesSimulatedTest, StoppedSearchsLateEndDoesNotEndTheRestartedSearch) {
  AddThreeDevices();
  HoldSearches();
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return SearchesStarted() == 1; }));
  if (Asynchronous()) service_->HoldCallbacks(true);  // the stopped search's end comes late
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return SearchesStarted() == 2; }));
  if (Asynchronous()) {
    ASSERT_TRUE(testsupport::Eventually([&] { return service_->IsCallbackHeld(); }));
    service_->HoldCallbacks(false);
  }
  WaitForCallbacks();
  EXPECT_EQ(clock_.sleptMs(), 1000);  // after stopping the running search
  EXPECT_EQ(sink_->count(), 0U);
  FinishSearch();
  ASSERT_TRUE(sink_->waitForCount(4));
  WaitForCallbacks();
  EXPECT_EQ(sink_->take(),
            (std::vector{Posted(WM_BTDEVICES_NOTIFY, 0, 0), Posted(WM_BTDEVICES_NOTIFY, 0, 1),
                         Posted(WM_BTDEVICES_NOTIFY, 0, 2), Posted(WM_BTDEVICES_NOTIFY, 1, 3)}));
}

TEST_P(BtDevicesSimulatedTest, FailedSearchIsReportedOnce) {
  AddThreeDevices();
  HoldSearches();
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return SearchesStarted() == 1; }));
  service_->FailSearch(1167);
  ASSERT_TRUE(sink_->waitForCount(1));
  WaitForCallbacks();
  EXPECT_EQ(sink_->take(), (std::vector{Posted(WM_BTDEVICES_NOTIFY, 2, 0)}));
}

TEST_P(BtDevicesTest, OpensAPortToAnEchoDeviceAndExchangesBytes) {
  AddThreeDevices();
  const PortAddressPart target = Target(L"000a3a123456", L"1234");
  EXPECT_EQ(manager_->access(target, 101, nullptr), 1);
  EXPECT_EQ(host_.waitText, L"Accessing Rover Receiver");
  EXPECT_EQ(host_.completions, 1);
  EXPECT_TRUE(IsPaired(kReceiver));

  // The port of the open is reused, whatever form the address is written in.
  std::shared_ptr<portlib::IPort> port;
  manager_->openPort(port, Target(L"00:0A:3A:12:34:56", L"1234"));
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->IsOpen());
  ASSERT_TRUE(HasLink(kReceiver));
  std::shared_ptr<portlib::IPort> again;
  manager_->openPort(again, target);
  EXPECT_EQ(again, port);

  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(port->Write(hello.data(), static_cast<std::uint32_t>(hello.size())), hello.size());
  Bytes sent;
  ASSERT_TRUE(testsupport::Eventually([&] {
    const Bytes more = TakeSent(kReceiver);
    sent.insert(sent.end(), more.begin(), more.end());
    return sent.size() >= hello.size();
  }));
  EXPECT_EQ(sent, hello);
  ASSERT_TRUE(SendFromDevice(kReceiver, sent));  // the echo
  ASSERT_TRUE(testsupport::Eventually([&] { return port->Read(nullptr, 0) == hello.size(); }));
  Bytes read(hello.size());
  EXPECT_EQ(port->Read(read.data(), static_cast<std::uint32_t>(read.size())), hello.size());
  EXPECT_EQ(read, hello);
}

TEST_P(BtDevicesTest, OpeningWhileSearchingStopsTheSearchFirst) {
  AddThreeDevices();
  HoldSearches();
  ASSERT_TRUE(manager_->restartSearch(sink_));
  ASSERT_TRUE(testsupport::Eventually([&] { return IsSearching(); }));
  std::shared_ptr<portlib::IPort> port;
  manager_->openPort(port, Target(L"00:17:E9:AB:CD:EF"));
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->IsOpen());
  EXPECT_FALSE(IsSearching());
  EXPECT_EQ(clock_.sleptMs(), 1000 + 200);  // after the stop and after the open; no PIN, no pairing
}

TEST_P(BtDevicesTest, OpenOfAnUnknownDeviceFails) {
  EXPECT_EQ(manager_->access(Target(L"00:0A:3A:12:34:56"), 101, nullptr), 0);
  EXPECT_EQ(host_.completions, 1);
}

TEST_P(BtDevicesSimulatedTest, CancelWhoseCloseDoesNotCompleteInTimeLogsTheLostSession) {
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

TEST_P(BtDevicesSimulatedTest, IncomingServerTakesOnlyTheTargetDevice) {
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

// The daemon refuses a link our service does not accept: the manager never
// sees the stranger.
class BtDevicesOverBluezTest : public BtDevicesTest {};
INSTANTIATE_TEST_SUITE_P(ServiceModes, BtDevicesOverBluezTest, ::testing::Values(Service::Bluez),
                         ServiceName);

TEST_P(BtDevicesOverBluezTest, IncomingServerTakesOnlyTheTargetDevice) {
  AddThreeDevices();
  std::mutex lock;
  Bytes received;
  const auto onData = [&](const Bytes& bytes) {
    const std::scoped_lock hold(lock);
    received.insert(received.end(), bytes.begin(), bytes.end());
  };
  EXPECT_EQ(manager_->access(Target(L"000A3A123456", L"1234"), 101, nullptr, onData), 1);
  EXPECT_TRUE(IsPaired(kReceiver));
  EXPECT_FALSE(fake_->ConnectIncoming(kPhone, testsupport::kSerialPortUuid));
  ASSERT_TRUE(fake_->ConnectIncoming(kReceiver, testsupport::kSerialPortUuid));
  ASSERT_TRUE(SendFromDevice(kReceiver, {'$', 'G', 'P'}));
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::scoped_lock hold(lock);
    return received.size() == 3;
  }));
  EXPECT_EQ(received, (Bytes{'$', 'G', 'P'}));
}

// ---- The work queue, with no queue thread to take the commands ----

class BtWorkQueueTest : public BtDevicesTest {};
INSTANTIATE_TEST_SUITE_P(Queue, BtWorkQueueTest, ::testing::Values(Service::Synchronous));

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
