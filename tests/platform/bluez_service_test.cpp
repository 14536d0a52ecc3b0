/*
 * Runs the BlueZ service against a fake daemon on a private D-Bus, covering discovery, pairing,
 * links and the port library on top of them. The fixture starts bus and fake daemon first; each
 * test then makes the service, calls it as a controller would, and steers the daemon through
 * delays, flags and the device's end of a socket. Callbacks arrive on other threads, so the
 * journals lock and the tests poll with Eventually. Where something must not happen, a short real
 * sleep gives it the time to show up.
 */
#include "platform/bluez_service.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "runtime/port_library.h"
#include "support/fake_bluez.h"
#include "support/wait.h"

namespace {

using testsupport::FakeBluez;
using testsupport::PrivateBus;
using Bytes = std::vector<std::uint8_t>;

constexpr platform::BluetoothAddress kKnown = 0x000A3A000001;
constexpr platform::BluetoothAddress kAppearing = 0x000A3A000002;
constexpr platform::BluetoothAddress kReceiver = 0x000A3A123456;

// Getters return copies made under the lock, so a test can compare them while callbacks go on.
class SearchJournal : public platform::IBluetoothSearchListener {
 public:
  void OnDeviceFound(const platform::BluetoothDevice& device) override {
    const std::scoped_lock hold(mutex);
    // Keyed by address, so a device reported again replaces its earlier entry and Found counts
    // different devices, not reports.
    found[device.address] = device;
  }
  void OnSearchEnded(std::uint32_t error) override {
    const std::scoped_lock hold(mutex);
    ends.push_back(error);
  }
  std::size_t Found() {
    const std::scoped_lock hold(mutex);
    return found.size();
  }
  std::vector<std::uint32_t> Ends() {
    const std::scoped_lock hold(mutex);
    return ends;
  }
  std::mutex mutex;
  std::map<platform::BluetoothAddress, platform::BluetoothDevice> found;
  std::vector<std::uint32_t> ends;
};

class LinkJournal : public platform::IBluetoothLinkListener {
 public:
  void OnReceived(const std::uint8_t* data, std::size_t size) override {
    const std::scoped_lock hold(mutex);
    received.insert(received.end(), data, data + size);
  }
  void OnLinkEnded(std::uint32_t error) override {
    const std::scoped_lock hold(mutex);
    ends.push_back(error);
  }
  void OnSendReady() override {}
  Bytes Received() {
    const std::scoped_lock hold(mutex);
    return received;
  }
  std::vector<std::uint32_t> Ends() {
    const std::scoped_lock hold(mutex);
    return ends;
  }
  std::mutex mutex;
  Bytes received;
  std::vector<std::uint32_t> ends;
};

// The address is put first on purpose: tests that need it alone take element 0 and leave the PIN
// out.
platform::BluetoothValues AddressAndPin(platform::BluetoothAddress address, const wchar_t* pin) {
  return {{L"Address", platform::_variant_t(platform::BluetoothAddressText(address).c_str())},
          {L"PIN", platform::_variant_t(pin)}};
}

class BluezServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    // The fake has to be on the bus before MakeService is called, because the service is not
    // created when no daemon answers there.
    fake = std::make_unique<FakeBluez>(bus.address());
    fake->AddDevice(kKnown, "Known rover", 0x001F00, "", true);
    fake->AddDevice(kAppearing, "New base", 0x000540, "", false);
    fake->AddDevice(kReceiver, "Receiver", 0x001F00, "4321", true);
  }
  void TearDown() override {
    // Taken down in reverse order of use: the registry's reference goes first, then the fixture's,
    // so that the service is gone before the daemon it talks to. The bus, as the first member
    // declared, is destroyed last.
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
    service.reset();
    fake.reset();
  }
  void MakeService() {
    service = platform::MakeBluezService(bus.address());
    ASSERT_NE(service, nullptr);
  }

  PrivateBus bus;
  std::unique_ptr<FakeBluez> fake;
  std::shared_ptr<platform::IBluetoothService> service;
};

TEST(BluezErrors, MapsTheDaemonsErrorsToTheServiceCodes) {
  const struct {
    const char* name;
    const char* message;
    std::uint32_t code;
  } rows[] = {
      {"org.bluez.Error.NotReady", "", 21},
      {"org.bluez.Error.AuthenticationFailed", "", 1244},
      {"org.bluez.Error.AuthenticationRejected", "", 1244},
      {"org.bluez.Error.Failed", "Host is down", 10064},
      {"org.bluez.Error.Failed", "br-connection-page-timeout", 10064},
      {"org.bluez.Error.Failed", "Input/output error", 1167},
      {"org.bluez.Error.Canceled", "", 1223},
      {"org.bluez.Error.AlreadyExists", "", 0},
      {"org.bluez.Error.InProgress", "", 1359},
      {"org.freedesktop.DBus.Error.NoReply", "", 1460},
      {"org.example.Unknown", "", 31},
  };
  // The name alone does not decide: org.bluez.Error.Failed gives 10064 for the two messages about
  // an unreachable device but 1167 for an input/output error. AlreadyExists counts as success, and
  // a name that is not known gives 31.
  for (const auto& row : rows)
    EXPECT_EQ(platform::BluezErrorCode(row.name, row.message), row.code) << row.name << " " << row.message;
}

TEST(BluezStart, ABusWithoutTheDaemonGivesNoService) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running());
  EXPECT_EQ(platform::MakeBluezService(bus.address()), nullptr);
}

TEST_F(BluezServiceTest, ReadsTheRadioAndTheVendorOfTheAdapter) {
  MakeService();
  EXPECT_TRUE(service->IsPowered());
  platform::BluetoothValues result;
  ASSERT_EQ(service->CallFunction(L"ReadBTHManufacturer", {}, result), 0u);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].name, L"VendorID");
  EXPECT_EQ(static_cast<unsigned long>(result[0].value), 0x1D6Bul);
  // Changed after the service was made, so the service has to follow the adapter's current state
  // and not the one it saw at the start.
  fake->powered = false;
  EXPECT_FALSE(service->IsPowered());
  auto journal = std::make_shared<SearchJournal>();
  EXPECT_EQ(service->StartSearch(journal), platform::kBluetoothRadioOff);
}

TEST_F(BluezServiceTest, SearchFindsKnownAndAppearingDevicesAndEndsAtTheInquiryTime) {
  // The inquiry time is measured on this clock, so it must be installed before the service is made
  // and the search begins.
  platform::ManualClock clock;
  const platform::ScopedClock installed(clock);
  qfutils::DeviceSettings settings = qfutils::GetDeviceSettings();
  // The setting is in seconds: the search has to end at 5000 ms, which the test reaches as 4990
  // and then 10.
  settings.bluetoothInquiryTimeout = 5;
  platform::SetDeviceSettings(settings);
  MakeService();
  auto journal = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(journal), 0u);
  EXPECT_EQ(fake->Transport(), "bredr");
  // Three devices are expected: the two the daemon has at once and the one that turns up during
  // discovery.
  ASSERT_TRUE(testsupport::Eventually([&] { return journal->Found() == 3; }));
  {
    // The map is read directly here, so the test takes the lock itself. Calling Found or Ends
    // inside this block would deadlock, as the mutex is not recursive.
    const std::scoped_lock hold(journal->mutex);
    EXPECT_EQ(journal->found[kAppearing].name, L"New base");
    EXPECT_EQ(journal->found[kAppearing].classOfDevice, 0x000540u);
    EXPECT_EQ(journal->found[kKnown].name, L"Known rover");
  }
  clock.advanceMs(4990);
  // Real time, not the manual clock: an end sent too early would need a moment to travel across
  // threads.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(journal->Ends().empty());
  clock.advanceMs(10);
  ASSERT_TRUE(testsupport::Eventually([&] { return journal->Ends().size() == 1; }));
  EXPECT_EQ(journal->Ends()[0], 0u);
  EXPECT_EQ(fake->stops.load(), 1);
  // This fixture does not restore the device settings, so the test does it here.
  settings.bluetoothInquiryTimeout = 0;
  platform::SetDeviceSettings(settings);
  // The service is a member of the fixture and would outlive the local clock. Dropping it here
  // ends its use of the clock before that is uninstalled and destroyed.
  service.reset();
}

TEST_F(BluezServiceTest, ALateEndOfTheStoppedSearchDoesNotEndTheNextOne) {
  MakeService();
  auto first = std::make_shared<SearchJournal>();
  auto second = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(first), 0u);
  // Keeps the daemon busy with the stop for 200 ms, long enough for the second search to be
  // requested in the meantime.
  fake->stopDelayMs = 200;
  std::thread stopper([&] { service->StopSearch(first); });
  // The second start is made only after the daemon has entered the stop; otherwise the two
  // requests could arrive in either order.
  ASSERT_TRUE(testsupport::Eventually([&] { return fake->stopsEntered.load() == 1; }));
  ASSERT_EQ(service->StartSearch(second), 0u);
  stopper.join();
  // The daemon took the stop before the next start, and says its discovery ended late.
  EXPECT_EQ(fake->Discovery(), "start,stop,start");
  // The signal does not say which discovery it belongs to, so the service must match it to the
  // first search and leave the second one running.
  fake->SayDiscoveryEnded();
  ASSERT_TRUE(testsupport::Eventually([&] { return first->Ends().size() == 1; }));
  EXPECT_EQ(first->Ends()[0], platform::kBluetoothCancelled);
  ASSERT_TRUE(testsupport::Eventually([&] { return second->Found() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(second->Ends().empty());
  service->StopSearch(second);
  ASSERT_TRUE(testsupport::Eventually([&] { return second->Ends().size() == 1; }));
  // Neither the late signal nor the second stop may end the first search again.
  EXPECT_EQ(first->Ends().size(), 1u);
}

TEST_F(BluezServiceTest, PairingGoesThroughOurAgentWithThePinGiven) {
  MakeService();
  const struct {
    const wchar_t* pin;
    std::uint32_t code;
    bool paired;
  } rows[] = {{L"0000", platform::kBluetoothNotAuthenticated, false}, {L"4321", 0, true}};
  // The wrong PIN comes first, while the device is still unpaired; the right one then leaves it
  // paired, which the revoking after the loop needs.
  for (const auto& row : rows) {
    platform::BluetoothValues result;
    EXPECT_EQ(service->CallFunction(L"PairRequest", AddressAndPin(kReceiver, row.pin), result), row.code)
        << row.pin;
    ASSERT_EQ(service->CallFunction(L"IsPaired", {AddressAndPin(kReceiver, L"")[0]}, result), 0u);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(static_cast<bool>(result[0].value), row.paired) << row.pin;
  }
  platform::BluetoothValues result;
  EXPECT_EQ(service->CallFunction(L"RevokePairing", {AddressAndPin(kReceiver, L"")[0]}, result), 0u);
  ASSERT_EQ(service->CallFunction(L"IsPaired", {AddressAndPin(kReceiver, L"")[0]}, result), 0u);
  EXPECT_FALSE(static_cast<bool>(result[0].value));
}

TEST_F(BluezServiceTest, OurAgentRefusesEveryDeviceButTheOneBeingPaired) {
  MakeService();
  // While the receiver is being paired, the fake also asks the agent for the PIN of another
  // device. Pairing must succeed all the same, with that extra request refused.
  fake->alsoAskFor = kKnown;
  platform::BluetoothValues result;
  EXPECT_EQ(service->CallFunction(L"PairRequest", AddressAndPin(kReceiver, L"4321"), result), 0u);
  EXPECT_TRUE(fake->otherPinRefused.load());
  // Nothing is being paired now: every request is refused.
  EXPECT_THROW(fake->PinRequestFor(testsupport::BluezPathOf(kReceiver)), sdbus::Error);
}

TEST_F(BluezServiceTest, ALinkCarriesBytesBothWaysAndEndsCleanlyWhenTheDeviceCloses) {
  MakeService();
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kKnown, platform::kBluetoothAnyChannel, L"", link), 0u);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetPeer(), kKnown);
  // This is a file descriptor for the device's side of the connection, so the test plays the
  // device with plain read and write calls.
  const int end = fake->DeviceEnd(kKnown);
  ASSERT_GE(end, 0);
  // What the device sent before the listener came waits for it.
  ASSERT_EQ(::write(end, "$GP", 3), 3);
  auto journal = std::make_shared<LinkJournal>();
  link->Attach(journal);
  ASSERT_EQ(::write(end, "GGA", 3), 3);
  // The two writes may arrive in any number of pieces, so the test waits for the total of 6 bytes
  // and not for a number of callbacks.
  ASSERT_TRUE(testsupport::Eventually([&] { return journal->Received().size() == 6; }));
  EXPECT_EQ(journal->Received(), (Bytes{'$', 'G', 'P', 'G', 'G', 'A'}));
  const std::uint8_t out[] = {'h', 'i'};
  std::size_t accepted = 0;
  ASSERT_EQ(link->Send(out, sizeof out, accepted), 0u);
  EXPECT_EQ(accepted, 2u);
  char got[2] = {};
  ASSERT_EQ(::read(end, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  fake->CloseDeviceEnd(kKnown);
  ASSERT_TRUE(testsupport::Eventually([&] { return journal->Ends().size() == 1; }));
  // A device that closes its side is a normal end with error 0, but sending afterwards still has
  // to fail.
  EXPECT_EQ(journal->Ends()[0], 0u);
  EXPECT_NE(link->Send(out, sizeof out, accepted), 0u);
  EXPECT_EQ(accepted, 0u);
}

TEST_F(BluezServiceTest, ACancelledConnectEndsAtOnceAndItsLateSocketIsRefused) {
  MakeService();
  // The daemon answers only after 500 ms. The cancel comes at about 100 ms, so a connect that
  // waited for that answer would need some 400 ms more and miss the limit checked below.
  fake->connectDelayMs = 500;
  std::uint32_t error = 0;
  std::shared_ptr<platform::IBluetoothLink> link;
  std::thread connect([&] { error = service->Connect(kKnown, platform::kBluetoothAnyChannel, L"", link); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto cancelled = std::chrono::steady_clock::now();
  service->CancelConnect(kKnown);
  // The other thread writes error and link, so both are read only after the join.
  connect.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(400));
  EXPECT_EQ(error, platform::kBluetoothCancelled);
  EXPECT_EQ(link, nullptr);
  // The daemon's socket still arrives after the caller has gone; it has to be turned down, or the
  // device would believe it was connected.
  ASSERT_TRUE(testsupport::Eventually([&] { return fake->connectRefused.load(); }));
}

TEST_F(BluezServiceTest, APortOfThePortLibraryRunsOverTheServiceAndSeesTheDeviceClose) {
  MakeService();
  // The port library is given only an address, that of kKnown as text, and finds the service
  // through the registry; without this line it would have none to use.
  platform::SetBluetoothService(platform::BluetoothRadio::Classic, service);
  const auto port = portlib::OpenPort(
      portlib::CreateLocator(1, 0xFFFFFFFF, L"00:0A:3A:00:00:01", L"", nullptr, nullptr, 0, 0, nullptr), 1);
  ASSERT_NE(port, nullptr);
  port->Open();
  ASSERT_TRUE(port->IsOpen());
  const int end = fake->DeviceEnd(kKnown);
  ASSERT_GE(end, 0);
  const std::uint8_t out[] = {'o', 'k'};
  EXPECT_EQ(port->Write(out, 2), 2u);
  char got[2] = {};
  ASSERT_EQ(::read(end, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "ok");
  ASSERT_EQ(::write(end, "yes", 3), 3);
  std::uint8_t in[8] = {};
  std::uint32_t read = 0;
  ASSERT_TRUE(testsupport::Eventually([&] {
    // A read may return nothing or only a part, so each try continues at the offset reached and
    // asks for no more than the space left in the buffer.
    read += port->Read(in + read, sizeof in - read);
    return read >= 3;
  }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), read), "yes");
  fake->CloseDeviceEnd(kKnown);
  // Nobody has closed the port at this point; it must notice by itself that the device is gone.
  ASSERT_TRUE(testsupport::Eventually([&] { return !port->IsOpen(); }));
  port->Close();
}

}  // namespace
