#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "platform/bluetooth_service.h"
#include "platform/clock.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Posted;
using vrn::comm::btm::BtDevices;

constexpr platform::BluetoothAddress kReceiver = 0x000A3A123456;

PortAddressPart Target(const wchar_t* address, const wchar_t* pin) {
  PortAddressPart target;
  target.addressText = address;
  if (pin != nullptr) {
    target.hasText2 = 1;
    target.text2 = pin;
  }
  return target;
}

int CountOf(const std::vector<std::wstring>& calls, const wchar_t* name) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), std::wstring(name)));
}

class BtServiceOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_->AddDevice({kReceiver, L"GNSS 1", 0}, L"1234");
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
    manager_ = BtDevices::Instance();
    manager_->setSink(sink_);
  }
  void TearDown() override {
    manager_->release();
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
  }

  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  std::shared_ptr<testsupport::RecordingEventSink> sink_ =
      std::make_shared<testsupport::RecordingEventSink>();
  std::shared_ptr<BtDevices> manager_;
};

TEST_F(BtServiceOpsTest, PairingRetriesOnlyTheRetryErrorTwoHundredMsApart) {
  const struct {
    const char* name;
    std::uint32_t error;
    int failures;
    bool paired;
    std::int64_t sleptMs;
    int requests;
  } rows[] = {
      {"first attempt", 0, 0, true, 1000, 1},
      {"two retries", 1359, 2, true, 200 + 200 + 1000, 3},
      {"three retries", 1359, 3, false, 600, 3},
      {"another error", 1167, 1, false, 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    service_->SetPaired(kReceiver, false);
    if (row.failures > 0) service_->FailFunction(L"PairRequest", row.error, row.failures);
    const std::int64_t before = clock_.sleptMs();
    const std::size_t callsBefore = service_->Calls().size();
    EXPECT_EQ(manager_->pairDevice(Target(L"000a3a123456", L"1234")), row.paired);
    EXPECT_EQ(clock_.sleptMs() - before, row.sleptMs);
    const std::vector<std::wstring> all = service_->Calls();
    const std::vector<std::wstring> calls(all.begin() + static_cast<std::ptrdiff_t>(callsBefore), all.end());
    EXPECT_EQ(CountOf(calls, L"PairRequest"), row.requests);
    EXPECT_EQ(service_->IsPaired(kReceiver), row.paired);
  }
}

TEST_F(BtServiceOpsTest, PairingWithoutAPinRevokesAndSendsNoRequest) {
  service_->SetPaired(kReceiver, true);
  EXPECT_TRUE(manager_->pairDevice(Target(L"00:0A:3A:12:34:56", nullptr)));
  EXPECT_FALSE(service_->IsPaired(kReceiver));
  EXPECT_EQ(CountOf(service_->Calls(), L"RevokePairing"), 1);
  EXPECT_EQ(CountOf(service_->Calls(), L"PairRequest"), 0);
}

TEST_F(BtServiceOpsTest, APinNeverReachesTheTrace) {
  testsupport::TraceCapture trace;
  service_->FailFunction(L"PairRequest", 1359, 3);
  EXPECT_FALSE(manager_->pairDevice(Target(L"00:0A:3A:12:34:56", L"98765")));
  EXPECT_TRUE(trace.contains("error 1359"));
  EXPECT_FALSE(trace.contains("98765"));
}

TEST_F(BtServiceOpsTest, MissingFunctionsGiveTheirOwnResults) {
  for (const wchar_t* name :
       {L"PairRequest", L"RevokePairing", L"IsPaired", L"FilterOfDeviceListByLastTimeSeen"})
    service_->RemoveFunction(name);
  testsupport::TraceCapture trace;
  EXPECT_TRUE(manager_->pairDevice(Target(L"00:0A:3A:12:34:56", L"1234")));
  EXPECT_TRUE(trace.contains("no PairRequest"));
  EXPECT_FALSE(manager_->revokePairing(Target(L"00:0A:3A:12:34:56", nullptr)));
  bool paired = true;
  EXPECT_FALSE(manager_->isPaired(Target(L"00:0A:3A:12:34:56", nullptr), paired));
  EXPECT_TRUE(manager_->isNotPaired(Target(L"00:0A:3A:12:34:56", nullptr)));
  EXPECT_FALSE(manager_->filterDeviceListByLastTimeSeen(1));
}

TEST_F(BtServiceOpsTest, NamedFunctionsTakeEveryAddressForm) {
  bool paired = true;
  ASSERT_TRUE(manager_->isPaired(Target(L"000a3a123456", nullptr), paired));
  EXPECT_FALSE(paired);
  service_->SetPaired(kReceiver, true);
  ASSERT_TRUE(manager_->isPaired(Target(L"00:0a:3a:12:34:56", nullptr), paired));
  EXPECT_TRUE(paired);
  EXPECT_FALSE(manager_->isNotPaired(Target(L"00:0A:3A:12:34:56", nullptr)));
  EXPECT_TRUE(manager_->filterDeviceListByLastTimeSeen(1));
  EXPECT_TRUE(service_->FilterByLastTimeSeen());
}

TEST_F(BtServiceOpsTest, RadioThatStaysOffIsReported) {
  service_->SetPowered(false);
  testsupport::TraceCapture trace;
  EXPECT_FALSE(manager_->isPowered());
  EXPECT_TRUE(trace.contains("Failed to power bluetooth on"));
  EXPECT_EQ(sink_->take(), (std::vector{Posted(vrn::comm::btm::WM_BTDEVICES_NOTIFY, 3, 0)}));
}

TEST(BtServiceOpsNoService, EveryOperationFailsAndASearchReportsItOnce) {
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  const std::shared_ptr<BtDevices> manager = BtDevices::Instance();
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  manager->setSink(sink);
  const PortAddressPart target = Target(L"00:0A:3A:12:34:56", L"1234");
  EXPECT_FALSE(manager->isPowered());
  EXPECT_FALSE(manager->pairDevice(target));
  EXPECT_FALSE(manager->revokePairing(target));
  std::shared_ptr<portlib::IPort> port;
  manager->openPort(port, target);
  EXPECT_EQ(port, nullptr);
  EXPECT_FALSE(manager->setupIncomingServer(target, {}));
  ASSERT_TRUE(manager->restartSearch(sink));
  ASSERT_TRUE(sink->waitForCount(1));
  manager->release();
  EXPECT_EQ(sink->take(), (std::vector{Posted(vrn::comm::btm::WM_BTDEVICES_NOTIFY, 2, 0)}));
}

}  // namespace
