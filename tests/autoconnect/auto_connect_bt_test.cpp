/*
 * Runs the Bluetooth auto-connect search against a simulated classic Bluetooth service that knows
 * one receiver. The fixture installs the service and a strict device, and a helper thread can play
 * the receiver's end of the link by answering connection tests. The tests then check which port
 * the device received, what went into the settings and the last-device store, and how the search
 * ends when the address does not open. A test that needs an answer has to call AnswerTheTest
 * before it runs the search.
 */
#include "autoconnect/auto_connect_bt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "autoconnect/serial_search_kit.h"
#include "bluetooth/bt_devices.h"
#include "bluetooth/vrn_btm_port.h"
#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "device/device_types.h"
#include "platform/app_settings.h"
#include "platform/bluetooth_service.h"
#include "ports/last_device_store.h"
#include "support/temp_dir.h"
#include "support/test_owner.h"
#include "support/wait.h"

namespace {

using serialsearch::StampedTrace;
using serialsearch::StrictDevice;
using vrn::comm::btm::BtDevices;
using vrn::comm::vrn_ports::LastDeviceStore;
using vrn::comm::vrn_ports::VrnBtmPort;

constexpr platform::BluetoothAddress kReceiver = 0x000A3A123456;
constexpr const wchar_t* kReceiverText = L"00:0A:3A:12:34:56";

// A search that a test can step, and that counts its steps; it ends itself
// after a second one.
class BtSearch : public AutoConnectBt {
 public:
  using AutoConnectBt::AutoConnectBt;
  using AutoConnectBt::PrepareSearch;
  // The real step runs first, so its result is what a caller sees on step one; from step two on
  // the result is replaced by kGiveUp, which keeps a retried search from running on to its
  // deadline.
  int TryNext() override {
    const int result = AutoConnectBt::TryNext();
    return ++steps >= 2 ? kGiveUp : result;
  }
  int steps = 0;
};

class AutoConnectBtTest : public ::testing::Test {
 protected:
  AutoConnectBtTest() {
    service->AddDevice({kReceiver, L"Receiver", 0});
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service);
    owner.GetDeviceProxy()->SetDevice(&device);
    worker.Params().deviceType = device_types::kGnssReceiver;
    worker.Params().port.address.addressText = kReceiverText;
  }
  // The thread uses the service and this fixture, so it is stopped and joined before anything is
  // taken away. Destroying a std::thread that is still joinable would end the process.
  ~AutoConnectBtTest() override {
    stopAnswering = true;
    if (answering.joinable()) answering.join();
    owner.GetDeviceProxy()->SetDevice(nullptr);
    BtDevices::Instance()->release();
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
  }

  // The receiver's end answers its connection test once the link is up.
  void AnswerTheTest() {
    answering = std::thread([this] {
      // Bytes are gathered across polls because the test text may arrive in pieces; clearing them
      // after the answer gives one answer per test heard.
      std::string heard;
      while (!stopAnswering) {
        if (const auto end = service->DeviceEnd(kReceiver)) {
          const auto bytes = end->TakeSent();
          heard.append(bytes.begin(), bytes.end());
          if (heard.find("%CON_TEST%") != std::string::npos) {
            const std::string answer = serialsearch::kAnswer;
            end->Send(std::vector<std::uint8_t>(answer.begin(), answer.end()));
            heard.clear();
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  testsupport::ScopedDataFolder folder;
  std::shared_ptr<platform::SimulatedBluetoothService> service =
      std::make_shared<platform::SimulatedBluetoothService>();
  StampedTrace trace;
  testsupport::TestOwner owner;
  StrictDevice device{device_types::kGnssReceiver};
  ConnectWorker worker{&owner};
  std::atomic<bool> stopAnswering{false};
  std::thread answering;
};

TEST_F(AutoConnectBtTest, AnsweringDeviceGetsTheBluetoothPortAndIsRememberedOnlyWithARecord) {
  AnswerTheTest();
  const struct {
    const char* name;
    bool withRecord;
  } rows[] = {{"no record of the address", false}, {"a record set before", true}};
  // The order of the rows matters: the record set for the second row stays in the store, so the
  // row without a record has to come first.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.withRecord) LastDeviceStore::Instance().SetDeviceRecord(101, 3, 0, 0, kReceiverText, false);
    AutoConnectBt search(worker);
    ASSERT_TRUE(search.Run());
    EXPECT_NE(std::dynamic_pointer_cast<VrnBtmPort>(device.GetPort()), nullptr);
    EXPECT_EQ(worker.Params().port.activePort, 2006);
    std::int32_t lastPort = 0;
    EXPECT_TRUE(qfutils::GetAppSettingsStore().Read(L"1", lastPort));
    EXPECT_EQ(lastPort, 2006);
    std::wstring address;
    LastDeviceStore::Instance().GetDeviceAddress(address, 101, 3, 0, 0);
    EXPECT_EQ(address, row.withRecord ? std::wstring(kReceiverText) : std::wstring());
    // Ends this row's link before the next row searches for the same address.
    device.GetPort()->close();
  }
  // The trace is shared by both rows, so one line from each makes two.
  EXPECT_EQ(trace.with("Trying to connect to BT Address 00:0A:3A:12:34:56 instrument(GNSS)").size(), 2u);
}

TEST_F(AutoConnectBtTest, AddressThatDoesNotOpenEndsABluetoothLinkAtOnceAndIsRetriedOtherwise) {
  worker.Params().port.address.addressText = L"00:0A:3A:65:43:21";  // no such device
  BtSearch retried(worker);
  ASSERT_TRUE(retried.PrepareSearch());
  EXPECT_EQ(retried.TryNext(), AutoConnect::kNothingYet);

  worker.Params().port.flag1 = 1;
  BtSearch givenUp(worker);
  EXPECT_FALSE(givenUp.Run());
  // BtSearch would stop the search at two steps, so a count of one shows that the cap was not
  // needed.
  EXPECT_EQ(givenUp.steps, 1) << "a Bluetooth link gives up at its first step";
  EXPECT_EQ(device.statuses().back(), ECS_DISCONNECTED);
}

}  // namespace
