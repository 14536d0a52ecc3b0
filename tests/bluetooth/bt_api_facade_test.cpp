#include "bluetooth/bt_api_facade.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_devices.h"
#include "bluetooth/bt_device_info_store.h"
#include "bluetooth/gnss_bt_facade.h"
#include "platform/bluetooth_service.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using vrn::comm::btm::BtApiFacade;
using vrn::comm::btm::BtDataCallback;
using vrn::comm::btm::BtDevices;
using vrn::comm::btm::IBtFacade;
using vrn::comm::btm::IBtWorker;
using vrn::comm::vrn_ports::LastDeviceStore;

constexpr platform::BluetoothAddress kLastUsed = 0x000A3A123456;
constexpr const wchar_t* kLastUsedText = L"00:0A:3A:12:34:56";
constexpr const wchar_t* kChosenText = L"00:17:E9:AB:CD:EF";

std::wstring StoredPin(const std::wstring& address) {
  std::optional<std::wstring> pin;
  if (!vrn::comm::vrn_ports::ReadPinCode(1, address, pin)) return L"<undecodable>";
  return pin.value_or(L"<none>");
}

// A host that runs the manager's workers to their end and answers the
// connect interaction from its script.
class ScriptedHost : public vrn::comm::btm::IBtHostInteraction, public vrn::comm::btm::IBtWorkerListener {
 public:
  struct Connect {
    IBtFacade* facade;
    std::uint32_t words[4];
    std::wstring address;
    std::wstring pin;
    bool fromSession;  // the facade lives only during the call
  };

  int connect(IBtFacade* facade, const vrn::comm::btm::BtAddressWords& words, PortAddressPart& target,
              void* /*owner*/, const BtDataCallback& /*callback*/) override {
    connects.push_back({facade,
                        {words[0], words[1], words[2], words[3]},
                        target.addressText.c_str(),
                        target.text2.c_str(),
                        dynamic_cast<GnssHelperBtFacade*>(facade) != nullptr});
    if (answer != 0 && chosenAddress != nullptr) {
      target.addressText = chosenAddress;
      target.hasText2 = 1;
      target.text2 = chosenPin;
      target.flag = chosenAuthenticates ? 1 : 0;
    }
    return answer;
  }

  void runWorker(void* /*owner*/, const std::wstring& /*text*/, IBtWorker& worker) override {
    ++workersRun;
    {
      const std::scoped_lock hold(lock_);
      done_ = false;
    }
    worker.run(this);
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, testsupport::kSoon * 5, [&] { return done_; });
  }
  void onWorkerDone(IBtWorker& /*worker*/) override {
    const std::scoped_lock hold(lock_);
    done_ = true;
    changed_.notify_all();
  }

  int answer = 1;
  const wchar_t* chosenAddress = nullptr;
  const wchar_t* chosenPin = L"";
  bool chosenAuthenticates = true;
  std::vector<Connect> connects;
  int workersRun = 0;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
};

class BtApiFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_->AddDevice({kLastUsed, L"Last used", 0});
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
    platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, bleService_);
    vrn::comm::btm::SetBtHostInteraction(&host_);
  }
  void TearDown() override {
    vrn::comm::btm::GetBtApiFacade2()->release();
    vrn::comm::btm::SelectBluetoothManager(false)->release();
    vrn::comm::btm::SetBtHostInteraction(nullptr);
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
    platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, nullptr);
  }

  static void RememberLastUsed(int type, const wchar_t* friendlyName) {
    LastDeviceStore::Instance().SetDeviceRecord(type, 1, 0, 0, kLastUsedText, true);
    vrn::comm::btm::BtDeviceInfoStore::Instance().SetString(kLastUsedText, friendlyName);
  }

  bool LinkOpenedToLastUsed() const {
    const auto end = service_->DeviceEnd(kLastUsed);
    return end != nullptr && end->IsOpen();
  }

  testsupport::ScopedDataFolder folder_;
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  std::shared_ptr<platform::SimulatedBluetoothService> bleService_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  ScriptedHost host_;
};

TEST_F(BtApiFacadeTest, TheManagerSwitchIsTracedOnlyWhenItChanges) {
  testsupport::TraceCapture trace;
  vrn::comm::btm::SetSmartBluetoothSelected(false);
  BtApiFacade* const smart = vrn::comm::btm::SelectBluetoothManager(true);
  EXPECT_EQ(vrn::comm::btm::SelectBluetoothManager(true), smart);
  EXPECT_TRUE(vrn::comm::btm::IsSmartBluetoothSelected());
  EXPECT_EQ(trace.count("XBT XBLE bluetooth type switch (1 smart bluetooth)"), 1);
  BtApiFacade* const classic = vrn::comm::btm::SelectBluetoothManager(false);
  EXPECT_NE(classic, smart);
  EXPECT_EQ(trace.count("XBT XBLE bluetooth type switch (0 smart bluetooth)"), 1);
  EXPECT_FALSE(vrn::comm::btm::IsSmartBluetoothSelected());
}

TEST_F(BtApiFacadeTest, AHostChosenNameIsConnectedThroughTheHostUnlessTheDeviceIsAStation) {
  const struct {
    const char* name;
    int type;
    const wchar_t* friendlyName;
    bool askHost;
    bool hostAsked;
  } rows[] = {
      {"receiver named KD-", 205, L"KD-2041", false, true},
      {"receiver named aQ-", 301, L"xaQ-7", false, true},
      {"station named KD-", 203, L"KD-2041", false, false},
      {"receiver with another name", 205, L"GNSS 7", false, false},
      {"the caller asks for the host", 203, L"GNSS 7", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    BtDevices::Instance()->release();  // a fresh manager: no link from the row before
    host_.connects.clear();
    host_.chosenAddress = kChosenText;
    RememberLastUsed(row.type, row.friendlyName);
    PortAddressPart record;
    EXPECT_TRUE(
        vrn::comm::btm::SelectBluetoothManager(false)->connectDevice(row.type, 1, 0, 0, record, row.askHost));
    ASSERT_EQ(host_.connects.size(), row.hostAsked ? 1U : 0U);
    EXPECT_EQ(std::wstring(record.addressText.c_str()), row.hostAsked ? kChosenText : kLastUsedText);
    EXPECT_EQ(LinkOpenedToLastUsed(), !row.hostAsked);
    if (const auto end = service_->DeviceEnd(kLastUsed)) end->End(0);
  }
}

TEST_F(BtApiFacadeTest, TheHostIsAskedWithTheStoredPinAndItsChoiceIsStoredAndRemembered) {
  const struct {
    const char* name;
    int type;
    bool saved;
  } rows[] = {{"a receiver role that is saved", 301, true}, {"a GNSS role that is not", 101, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host_.connects.clear();
    host_.chosenAddress = kChosenText;
    host_.chosenPin = L"2468";
    LastDeviceStore::Instance().SetDeviceRecord(row.type, 1, 0, 0, kLastUsedText, true);
    vrn::comm::vrn_ports::WritePinCode(1, kLastUsedText, L"1357");
    PortAddressPart record;
    EXPECT_TRUE(
        vrn::comm::btm::SelectBluetoothManager(false)->connectDevice(row.type, 1, 0, 0, record, true));
    ASSERT_EQ(host_.connects.size(), 1U);
    EXPECT_EQ(host_.connects[0].address, kLastUsedText);
    EXPECT_EQ(host_.connects[0].pin, L"1357");
    EXPECT_EQ(host_.connects[0].words[0], static_cast<std::uint32_t>(row.type));
    EXPECT_EQ(StoredPin(kChosenText), L"2468");
    // What the next run finds: the choice when it was saved, else the old device.
    std::wstring remembered;
    LastDeviceStore fromFile;
    fromFile.GetDeviceAddress(remembered, row.type, 1, 0, 0);
    EXPECT_EQ(remembered, row.saved ? kChosenText : kLastUsedText);
  }
}

TEST_F(BtApiFacadeTest, AChoiceThatDoesNotAuthenticateStoresNoPin) {
  host_.chosenAddress = kChosenText;
  host_.chosenPin = L"2468";
  host_.chosenAuthenticates = false;
  LastDeviceStore::Instance().SetDeviceRecord(301, 1, 0, 0, kLastUsedText, true);
  PortAddressPart record;
  EXPECT_TRUE(vrn::comm::btm::SelectBluetoothManager(false)->connectDevice(301, 1, 0, 0, record, true));
  ASSERT_EQ(host_.connects.size(), 1U);
  EXPECT_NE(StoredPin(kChosenText), L"2468");
}

TEST_F(BtApiFacadeTest, AHostThatDeclinesLeavesTheRecordWithoutAnAddress) {
  host_.answer = 0;
  RememberLastUsed(205, L"KD-1");
  PortAddressPart record;
  EXPECT_FALSE(vrn::comm::btm::SelectBluetoothManager(false)->connectDevice(205, 1, 0, 0, record, false));
  EXPECT_TRUE(record.addressText.IsEmpty());
  EXPECT_EQ(StoredPin(kLastUsedText), L"<none>");
}

TEST_F(BtApiFacadeTest, AccessStopsAtAnUndecodableStoredPinButNotAtAMissingOne) {
  testsupport::WriteText(folder_.file("btpincodes.ini"), "[Pin]\r\n00:0A:3A:12:34:56=ZZ\r\n");
  BtApiFacade* const facade = vrn::comm::btm::SelectBluetoothManager(false);
  PortAddressPart record;
  record.addressText = kLastUsedText;
  EXPECT_EQ(facade->access(record, 101, 0, 0, 0), 0);
  EXPECT_EQ(host_.workersRun, 0);
  record.hasText2 = 1;  // a record with its PIN does not read the store
  EXPECT_EQ(facade->access(record, 101, 0, 0, 0), 1);
  EXPECT_EQ(host_.workersRun, 1);
  record.addressText = L"00:0A:3A:00:00:01";
  record.hasText2 = 0;
  service_->AddDevice({0x000A3A000001, L"Other", 0});
  EXPECT_EQ(facade->access(record, 101, 0, 0, 0), 1);
  PortAddressPart empty;
  EXPECT_EQ(facade->access(empty, 101, 0, 0, 0), 0);
  EXPECT_EQ(host_.workersRun, 2);
}

TEST_F(BtApiFacadeTest, TheLowEnergyFacadeAlwaysAsksTheHostAndStoresThePinAsGiven) {
  host_.chosenAddress = kChosenText;
  host_.chosenPin = L"8642";
  RememberLastUsed(203, L"GNSS 7");
  PortAddressPart record;
  EXPECT_TRUE(vrn::comm::btm::GetBtApiFacade2()->connectDevice(203, 1, 0, 0, record, false));
  ASSERT_EQ(host_.connects.size(), 1U);
  EXPECT_EQ(host_.connects[0].facade, vrn::comm::btm::GetBtApiFacade2());
  EXPECT_FALSE(LinkOpenedToLastUsed());
  EXPECT_EQ(StoredPin(kChosenText), L"8642");
}

// The application reaches a Low Energy device itself, by the address the open
// recorded; the port it is handed is open and carries nothing.
TEST_F(BtApiFacadeTest, ALowEnergyOpenSucceedsAndRecordsTheAddress) {
  PortAddressPart record;
  record.addressText = kChosenText;
  EXPECT_EQ(vrn::comm::btm::GetBtApiFacade2()->access(record, 101, 0, 0, 0), 1);
  std::wstring address;
  vrn::comm::btm::GetBleDeviceAddress(vrn::comm::btm::GetBleDevicesManager(), address);
  EXPECT_EQ(address, kChosenText);
}

TEST_F(BtApiFacadeTest, ReleasingTheLowEnergyManagerLeavesTheClassicOneAndItself) {
  const std::shared_ptr<BtDevices> classic = BtDevices::Instance();
  vrn::comm::btm::BleDevicesManager* const ble = vrn::comm::btm::GetBleDevicesManager();
  PortAddressPart record;
  record.addressText = kChosenText;
  vrn::comm::btm::GetBtApiFacade2()->access(record, 101, 0, 0, 0);
  vrn::comm::btm::GetBtApiFacade2()->release();
  EXPECT_TRUE(BtDevices::IsClassicBtManagerCreated());
  EXPECT_EQ(BtDevices::Instance(), classic);
  EXPECT_EQ(vrn::comm::btm::GetBleDevicesManager(), ble);
  // Its queue thread starts again for the next open.
  record.addressText = kLastUsedText;
  vrn::comm::btm::GetBtApiFacade2()->access(record, 101, 0, 0, 0);
  std::wstring address;
  vrn::comm::btm::GetBleDeviceAddress(ble, address);
  EXPECT_EQ(address, kLastUsedText);
}

TEST(BtApiFacadeExit, ReleasingAndEndingTheProcessLeavesNothingRunning) {
  EXPECT_EXIT(
      {
        auto service = std::make_shared<platform::SimulatedBluetoothService>();
        service->AddDevice({kLastUsed, L"Last used", 0});
        platform::SetBluetoothService(platform::BluetoothRadio::Classic, service);
        platform::SetBluetoothService(platform::BluetoothRadio::LowEnergy, service);
        ScriptedHost host;
        vrn::comm::btm::SetBtHostInteraction(&host);
        PortAddressPart record;
        record.addressText = kLastUsedText;
        vrn::comm::btm::SelectBluetoothManager(false)->access(record, 101, 0, 0, 0);
        vrn::comm::btm::GetBtApiFacade2()->access(record, 101, 0, 0, 0);
        vrn::comm::btm::GetBtApiFacade2()->release();
        vrn::comm::btm::SelectBluetoothManager(false)->release();
        vrn::comm::btm::SetBtHostInteraction(nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- The serial port list ----

class SerialPortListTest : public ::testing::Test {
 protected:
  static constexpr auto kRoot = platform::RegRoot::LocalMachine;
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    for (const wchar_t* key : {L"Drivers\\Active", L"Software\\Microsoft\\BlueTooth\\Serial\\Ports"})
      platform::Registry::Instance().DeleteKey(kRoot, key);
  }
  static void Put(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    platform::RegValue value;
    value.text = text;
    platform::Registry::Instance().SetValue(kRoot, key, name, value);
  }
};

TEST_F(SerialPortListTest, HoldsTheCablePortAndTheBluetoothPortWithTheirNumbers) {
  Put(L"Drivers\\Active\\1", L"Name", L"COM1:");
  Put(L"Software\\Microsoft\\BlueTooth\\Serial\\Ports\\x", L"Port", L"COM7:");
  const std::vector<vrn::comm::btm::SerialPortEntry> list = vrn::comm::btm::GetSerialPortList();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0].name, L"COM1:");
  EXPECT_EQ(list[0].number, 1);
  EXPECT_EQ(list[1].name, L"COM7:");
  EXPECT_EQ(list[1].number, 7);
}

// An enumeration that never ends.
class SilentEnumerator : public portlib::IEnumerator {
 public:
  bool AddNotice(const std::shared_ptr<portlib::INoticeSink>& sink, std::uint32_t) override {
    sink_ = sink;
    return true;
  }
  bool RemoveNotice(const std::shared_ptr<portlib::INoticeSink>&, std::uint32_t) override {
    sink_.reset();
    return true;
  }
  std::uint32_t GetKind() const override { return 0; }
  std::uint32_t GetState() override { return 1; }
  std::shared_ptr<portlib::IPropertySet> GetSettings() override { return nullptr; }
  void ApplySettings(const std::shared_ptr<portlib::IPropertySet>&) override {}
  std::shared_ptr<portlib::IPropertySet> CallFunction(
      const wchar_t*, const std::shared_ptr<portlib::IPropertySet>&) override {
    return nullptr;
  }
  void Refresh(std::int32_t, std::uint32_t) override { refreshed = true; }
  void Stop() override {}
  std::uint32_t GetPending() const override { return 1; }
  std::atomic<bool> refreshed{false};
  std::shared_ptr<portlib::ILocator> Next() override {
    return std::make_shared<portlib::CSerialLocator>(L"COM3", L"found late");
  }
  bool holdsSink() const { return sink_ != nullptr; }

 private:
  std::shared_ptr<portlib::INoticeSink> sink_;
};

TEST(SerialPortListLimit, AnEnumerationThatNeverEndsGivesAnEmptyListAtTheLimit) {
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  const auto enumerator = std::make_shared<SilentEnumerator>();
  std::future<std::size_t> listed = std::async(std::launch::async, [&] {
    return vrn::comm::btm::ListSerialPorts(enumerator, vrn::comm::btm::kSerialListWaitMs).size();
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return enumerator->refreshed.load(); }));
  const std::int64_t waitedMs = testsupport::AdvanceUntilReady(clock, listed, 100);
  EXPECT_GE(waitedMs, vrn::comm::btm::kSerialListWaitMs);
  EXPECT_LE(waitedMs, vrn::comm::btm::kSerialListWaitMs + 200);
  EXPECT_EQ(listed.get(), 0U);
  EXPECT_FALSE(enumerator->holdsSink());
}

}  // namespace

namespace {

// A session facade whose connect answers from its script and notes the target.
class ScriptedSessionFacade : public GnssHelperBtFacade {
 public:
  int connect(PortAddressPart& target, const BtAddressWords& /*words*/, int /*a*/, int /*b*/,
              std::uint8_t /*flag*/) override {
    ++calls;
    seenPin = target.text2.c_str();
    return answer;
  }
  int answer = 0;
  int calls = 0;
  std::wstring seenPin;
};

TEST_F(BtApiFacadeTest, AStoredPinConnectTriesTheSessionFirstThenTheHost) {
  const struct {
    const char* name;
    bool known;
    int sessionAnswer;
    int result;
    bool cancelled;
    bool hostAsked;
  } rows[] = {
      {"connected by the session", true, 1, 1, false, false},
      {"cancelled in the session", true, 2, 0, true, false},
      {"session fails: the host", true, 0, 1, false, true},
      {"unknown device: the host at once", false, 1, 1, false, true},
  };
  LastDeviceStore::Instance().SetDeviceRecord(301, 1, 0, 0, kLastUsedText, true);
  vrn::comm::vrn_ports::WritePinCode(1, kLastUsedText, L"1357");
  const vrn::comm::btm::BtAddressWords device = {301, 1, 0, 0};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host_.connects.clear();
    ScriptedSessionFacade facade;
    facade.answer = row.sessionAnswer;
    bool cancelled = !row.cancelled;
    EXPECT_EQ(ConnectBluetoothWithStoredPin(facade, device, row.known, cancelled, 0), row.result);
    EXPECT_EQ(cancelled, row.cancelled);
    EXPECT_EQ(facade.calls, row.known ? 1 : 0);
    if (row.known) {
      EXPECT_EQ(facade.seenPin, L"1357");
    }
    ASSERT_EQ(host_.connects.size(), row.hostAsked ? 1U : 0U);
    if (row.hostAsked) {
      EXPECT_TRUE(host_.connects[0].fromSession);
      EXPECT_EQ(host_.connects[0].pin, row.known ? L"1357" : L"");
    }
  }
}

TEST(GnssHelperBtFacade, WithoutASessionEveryOperationAnswersAsAnAbsentSession) {
  GnssHelperBtFacadeEx facade(L"text");
  EXPECT_EQ(facade.kind(), 1);
  EXPECT_EQ(GnssHelperBtFacade().kind(), 0);
  PortAddressPart target;
  const vrn::comm::btm::BtAddressWords words = {101, 0, 0, 0};
  EXPECT_EQ(facade.connect(target, words, 0, 0, 0), 0);
  EXPECT_EQ(facade.switchClient(nullptr), 0);
  EXPECT_FALSE(facade.queryReceiverState());
  EXPECT_TRUE(GetGnssBluetoothAddress().empty());
  // An installed session gets the facade's kind, its text and the added 1.
  int one = 0;
  int kind = -1;
  std::wstring text;
  GnssBluetoothHooks hooks;
  hooks.connectBluetoothReceiver = [&](PortAddressPart&, const BtAddressWords&, int, int, int o, int k,
                                       std::uint8_t) {
    one = o;
    kind = k;
    return 1;
  };
  hooks.switchBluetoothClient = [&](const std::shared_ptr<IBtClientSink>&, int, int, const std::wstring& t) {
    text = t;
    return 3;
  };
  GnssHelper::SetBluetoothHooks(hooks);
  EXPECT_EQ(facade.connect(target, words, 0, 0, 0), 1);
  EXPECT_EQ(facade.switchClient(nullptr), 3);
  GnssHelper::SetBluetoothHooks({});
  EXPECT_EQ(one, 1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(text, L"text");
}

}  // namespace
