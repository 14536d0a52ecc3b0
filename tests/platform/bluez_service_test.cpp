#include "platform/bluez_service.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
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
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace {

using Properties = std::map<std::string, sdbus::Variant>;
using InterfaceProperties = std::map<std::string, Properties>;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
constexpr const char* kAdapterPath = "/org/bluez/hci0";

constexpr platform::BluetoothAddress kKnown = 0x000A3A000001;
constexpr platform::BluetoothAddress kAppearing = 0x000A3A000002;
constexpr platform::BluetoothAddress kReceiver = 0x000A3A123456;

std::string PathOf(platform::BluetoothAddress address) {
  std::string text;
  for (int shift = 40; shift >= 0; shift -= 8) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(address >> shift) & 0xFFu);
    if (!text.empty()) text += '_';
    text += byte;
  }
  return std::string(kAdapterPath) + "/dev_" + text;
}

std::string AddressText(platform::BluetoothAddress address) {
  std::string path = PathOf(address).substr(std::string(kAdapterPath).size() + 5);
  std::replace(path.begin(), path.end(), '_', ':');
  return path;
}

// A private bus: dbus-daemon with a config of its own in a temporary folder,
// stopped by its process id.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = dir_.file("bus.conf");
    const std::string socket = dir_.file("bus");
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:path=" << socket
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\""
           " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string configArgument = "--config-file=" + config;
    char daemon[] = "dbus-daemon";
    char nofork[] = "--nofork";
    std::vector<char> configText(configArgument.begin(), configArgument.end());
    configText.push_back('\0');
    char* argv[] = {daemon, nofork, configText.data(), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    struct stat info {};
    testsupport::Eventually([&] { return ::stat(socket.c_str(), &info) == 0; }, std::chrono::seconds(5));
    address_ = "unix:path=" + socket;
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& address() const { return address_; }
  bool running() const { return pid_ > 0; }

 private:
  testsupport::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

struct FakeDevice {
  platform::BluetoothAddress address = 0;
  std::string name;
  std::uint32_t cod = 0;
  std::string pin;
  bool paired = false;
  std::unique_ptr<sdbus::IObject> object;
};

// org.bluez as the test needs it: one adapter, devices known from the start
// or appearing during a search, pairing that asks our agent for the PIN, and
// ConnectProfile that hands one end of a socketpair to our profile.
class FakeBluez {
 public:
  explicit FakeBluez(const std::string& address) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(address);
    connection_->requestName("org.bluez");
    root_ = sdbus::createObject(*connection_, "/");
    root_->addObjectManager();

    manager_ = sdbus::createObject(*connection_, "/org/bluez");
    manager_->registerMethod("RegisterAgent")
        .onInterface("org.bluez.AgentManager1")
        .implementedAs([this](const sdbus::ObjectPath& path, const std::string&) {
          const std::scoped_lock hold(mutex_);
          agentOwner_ = manager_->getCurrentlyProcessedMessage()->getSender();
          agentPath_ = path;
        });
    manager_->registerMethod("RequestDefaultAgent")
        .onInterface("org.bluez.AgentManager1")
        .implementedAs([](const sdbus::ObjectPath&) {});
    manager_->registerMethod("UnregisterAgent")
        .onInterface("org.bluez.AgentManager1")
        .implementedAs([](const sdbus::ObjectPath&) {});
    manager_->registerMethod("RegisterProfile")
        .onInterface("org.bluez.ProfileManager1")
        .implementedAs([this](const sdbus::ObjectPath& path, const std::string& uuid, const Properties&) {
          const std::scoped_lock hold(mutex_);
          profiles_[uuid] = {manager_->getCurrentlyProcessedMessage()->getSender(), path};
        });
    manager_->finishRegistration();

    adapter_ = sdbus::createObject(*connection_, kAdapterPath);
    adapter_->registerMethod("SetDiscoveryFilter")
        .onInterface(kAdapter)
        .implementedAs([this](const Properties& f) {
          const std::scoped_lock hold(mutex_);
          const auto it = f.find("Transport");
          transport_ = it != f.end() ? it->second.get<std::string>() : "";
        });
    adapter_->registerMethod("StartDiscovery").onInterface(kAdapter).implementedAs([this] {
      ++starts;
      Note("start");
      std::vector<FakeDevice*> appear;
      {
        const std::scoped_lock hold(mutex_);
        for (auto& [address, device] : devices_)
          if (device->object == nullptr) appear.push_back(device.get());
      }
      for (FakeDevice* device : appear) Publish(*device);
    });
    adapter_->registerMethod("StopDiscovery").onInterface(kAdapter).implementedAs([this] {
      ++stopsEntered;
      if (stopDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs.load()));
      ++stops;
      Note("stop");
    });
    adapter_->registerMethod("RemoveDevice")
        .onInterface(kAdapter)
        .implementedAs([this](const sdbus::ObjectPath& p) {
          const std::scoped_lock hold(mutex_);
          for (auto& [address, device] : devices_)
            if (PathOf(address) == p) device->paired = false;
        });
    adapter_->registerProperty("Powered").onInterface(kAdapter).withGetter([this] { return powered.load(); });
    adapter_->registerProperty("Discovering").onInterface(kAdapter).withGetter([] { return false; });
    adapter_->registerProperty("Modalias").onInterface(kAdapter).withGetter([] {
      return std::string("usb:v1D6Bp0246d0537");
    });
    adapter_->finishRegistration();
    connection_->enterEventLoopAsync();
  }

  ~FakeBluez() {
    connection_->leaveEventLoop();
    devices_.clear();
  }

  // A device known from the start (published) or one that appears when a
  // search starts.
  void AddDevice(platform::BluetoothAddress address, const std::string& name, std::uint32_t cod,
                 const std::string& pin, bool known) {
    auto device = std::make_unique<FakeDevice>();
    device->address = address;
    device->name = name;
    device->cod = cod;
    device->pin = pin;
    FakeDevice& kept = *device;
    {
      const std::scoped_lock hold(mutex_);
      devices_[address] = std::move(device);
    }
    if (known) Publish(kept, false);
  }

  // The adapter's discovery ends, as bluetoothd says it.
  void SayDiscoveryEnded() { adapter_->emitPropertiesChangedSignal(kAdapter, {"Discovering"}); }

  // The device end of the latest link to the address; -1 when none.
  int DeviceEnd(platform::BluetoothAddress address) {
    const std::scoped_lock hold(mutex_);
    const auto it = ends_.find(address);
    return it != ends_.end() ? it->second : -1;
  }

  void CloseDeviceEnd(platform::BluetoothAddress address) {
    const std::scoped_lock hold(mutex_);
    const auto it = ends_.find(address);
    if (it != ends_.end()) {
      ::close(it->second);
      ends_.erase(it);
    }
  }

  std::string Transport() {
    const std::scoped_lock hold(mutex_);
    return transport_;
  }
  std::string PinRequestFor(const std::string& path) { return AskPin(path); }
  // The discovery calls in the order the daemon took them in.
  std::string Discovery() {
    const std::scoped_lock hold(mutex_);
    return discovery_;
  }

  std::atomic<bool> powered{true};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> stopsEntered{0};
  std::atomic<int> stopDelayMs{0};
  std::atomic<int> connectDelayMs{0};
  // Pairing asks our agent for this device's PIN too: it must be refused.
  std::atomic<platform::BluetoothAddress> alsoAskFor{0};
  std::atomic<bool> otherPinRefused{false};
  std::atomic<bool> connectRefused{false};

 private:
  void Note(const char* call) {
    const std::scoped_lock hold(mutex_);
    discovery_ += discovery_.empty() ? call : std::string(",") + call;
  }

  void Publish(FakeDevice& device, bool signal = true) {
    const std::string path = PathOf(device.address);
    auto object = sdbus::createObject(*connection_, path);
    FakeDevice* self = &device;
    object->registerMethod("Pair").onInterface(kDevice).implementedAs([this, self] {
      if (const platform::BluetoothAddress other = alsoAskFor.load(); other != 0) {
        try {
          AskPin(PathOf(other));
        } catch (const sdbus::Error&) {
          otherPinRefused = true;
        }
      }
      std::string pin;
      try {
        pin = AskPin(PathOf(self->address));
      } catch (const sdbus::Error&) {
        throw sdbus::Error("org.bluez.Error.AuthenticationRejected", "agent refused");
      }
      if (pin != self->pin) throw sdbus::Error("org.bluez.Error.AuthenticationFailed", "wrong PIN");
      const std::scoped_lock hold(mutex_);
      self->paired = true;
    });
    object->registerMethod("ConnectProfile")
        .onInterface(kDevice)
        .implementedAs([this, self](const std::string& uuid) {
          if (connectDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(connectDelayMs.load()));
          std::pair<std::string, sdbus::ObjectPath> profile;
          {
            const std::scoped_lock hold(mutex_);
            profile = profiles_[uuid];
          }
          int fds[2];
          if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw sdbus::Error("org.bluez.Error.Failed", "");
          try {
            auto proxy = sdbus::createProxy(*connection_, profile.first, profile.second);
            proxy->callMethod("NewConnection")
                .onInterface("org.bluez.Profile1")
                .withArguments(sdbus::ObjectPath(PathOf(self->address)),
                               sdbus::UnixFd(fds[1], sdbus::adopt_fd), Properties{});
          } catch (const sdbus::Error&) {
            connectRefused = true;
            ::close(fds[0]);
            throw sdbus::Error("org.bluez.Error.Failed", "Host is down");
          }
          const std::scoped_lock hold(mutex_);
          ends_[self->address] = fds[0];
        });
    object->registerMethod("Disconnect").onInterface(kDevice).implementedAs([] {});
    object->registerProperty("Paired").onInterface(kDevice).withGetter([this, self] {
      const std::scoped_lock hold(mutex_);
      return self->paired;
    });
    object->registerProperty("Address").onInterface(kDevice).withGetter(
        [self] { return AddressText(self->address); });
    object->registerProperty("Name").onInterface(kDevice).withGetter([self] { return self->name; });
    object->registerProperty("Class").onInterface(kDevice).withGetter([self] { return self->cod; });
    object->finishRegistration();
    if (signal) object->emitInterfacesAddedSignal({kDevice});
    const std::scoped_lock hold(mutex_);
    device.object = std::move(object);
  }

  std::string AskPin(const std::string& devicePath) {
    std::string owner;
    std::string path;
    {
      const std::scoped_lock hold(mutex_);
      owner = agentOwner_;
      path = agentPath_;
    }
    auto agent = sdbus::createProxy(*connection_, owner, path);
    std::string pin;
    agent->callMethod("RequestPinCode")
        .onInterface("org.bluez.Agent1")
        .withArguments(sdbus::ObjectPath(devicePath))
        .storeResultsTo(pin);
    return pin;
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> root_;
  std::unique_ptr<sdbus::IObject> manager_;
  std::unique_ptr<sdbus::IObject> adapter_;
  std::mutex mutex_;
  std::map<platform::BluetoothAddress, std::unique_ptr<FakeDevice>> devices_;
  std::string agentOwner_;
  std::string agentPath_;
  std::map<std::string, std::pair<std::string, sdbus::ObjectPath>> profiles_;
  std::map<platform::BluetoothAddress, int> ends_;
  std::string transport_;
  std::string discovery_;
};

class SearchJournal : public platform::IBluetoothSearchListener {
 public:
  void OnDeviceFound(const platform::BluetoothDevice& device) override {
    const std::scoped_lock hold(mutex);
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

platform::BluetoothValues AddressAndPin(platform::BluetoothAddress address, const wchar_t* pin) {
  return {{L"Address", platform::_variant_t(platform::BluetoothAddressText(address).c_str())},
          {L"PIN", platform::_variant_t(pin)}};
}

class BluezServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.running());
    fake = std::make_unique<FakeBluez>(bus.address());
    fake->AddDevice(kKnown, "Known rover", 0x001F00, "", true);
    fake->AddDevice(kAppearing, "New base", 0x000540, "", false);
    fake->AddDevice(kReceiver, "Receiver", 0x001F00, "4321", true);
  }
  void TearDown() override {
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
  fake->powered = false;
  EXPECT_FALSE(service->IsPowered());
  auto journal = std::make_shared<SearchJournal>();
  EXPECT_EQ(service->StartSearch(journal), platform::kBluetoothRadioOff);
}

TEST_F(BluezServiceTest, SearchFindsKnownAndAppearingDevicesAndEndsAtTheInquiryTime) {
  platform::ManualClock clock;
  const platform::ScopedClock installed(clock);
  qfutils::DeviceSettings settings = qfutils::GetDeviceSettings();
  settings.bluetoothInquiryTimeout = 5;
  platform::SetDeviceSettings(settings);
  MakeService();
  auto journal = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(journal), 0u);
  EXPECT_EQ(fake->Transport(), "bredr");
  ASSERT_TRUE(testsupport::Eventually([&] { return journal->Found() == 3; }));
  {
    const std::scoped_lock hold(journal->mutex);
    EXPECT_EQ(journal->found[kAppearing].name, L"New base");
    EXPECT_EQ(journal->found[kAppearing].classOfDevice, 0x000540u);
    EXPECT_EQ(journal->found[kKnown].name, L"Known rover");
  }
  clock.advanceMs(4990);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(journal->Ends().empty());
  clock.advanceMs(10);
  ASSERT_TRUE(testsupport::Eventually([&] { return journal->Ends().size() == 1; }));
  EXPECT_EQ(journal->Ends()[0], 0u);
  EXPECT_EQ(fake->stops.load(), 1);
  settings.bluetoothInquiryTimeout = 0;
  platform::SetDeviceSettings(settings);
  service.reset();
}

TEST_F(BluezServiceTest, ALateEndOfTheStoppedSearchDoesNotEndTheNextOne) {
  MakeService();
  auto first = std::make_shared<SearchJournal>();
  auto second = std::make_shared<SearchJournal>();
  ASSERT_EQ(service->StartSearch(first), 0u);
  fake->stopDelayMs = 200;
  std::thread stopper([&] { service->StopSearch(first); });
  ASSERT_TRUE(testsupport::Eventually([&] { return fake->stopsEntered.load() == 1; }));
  ASSERT_EQ(service->StartSearch(second), 0u);
  stopper.join();
  // The daemon took the stop before the next start, and says its discovery ended late.
  EXPECT_EQ(fake->Discovery(), "start,stop,start");
  fake->SayDiscoveryEnded();
  ASSERT_TRUE(testsupport::Eventually([&] { return first->Ends().size() == 1; }));
  EXPECT_EQ(first->Ends()[0], platform::kBluetoothCancelled);
  ASSERT_TRUE(testsupport::Eventually([&] { return second->Found() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(second->Ends().empty());
  service->StopSearch(second);
  ASSERT_TRUE(testsupport::Eventually([&] { return second->Ends().size() == 1; }));
  EXPECT_EQ(first->Ends().size(), 1u);
}

TEST_F(BluezServiceTest, PairingGoesThroughOurAgentWithThePinGiven) {
  MakeService();
  const struct {
    const wchar_t* pin;
    std::uint32_t code;
    bool paired;
  } rows[] = {{L"0000", platform::kBluetoothNotAuthenticated, false}, {L"4321", 0, true}};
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
  fake->alsoAskFor = kKnown;
  platform::BluetoothValues result;
  EXPECT_EQ(service->CallFunction(L"PairRequest", AddressAndPin(kReceiver, L"4321"), result), 0u);
  EXPECT_TRUE(fake->otherPinRefused.load());
  // Nothing is being paired now: every request is refused.
  EXPECT_THROW(fake->PinRequestFor(PathOf(kReceiver)), sdbus::Error);
}

TEST_F(BluezServiceTest, ALinkCarriesBytesBothWaysAndEndsCleanlyWhenTheDeviceCloses) {
  MakeService();
  std::shared_ptr<platform::IBluetoothLink> link;
  ASSERT_EQ(service->Connect(kKnown, platform::kBluetoothAnyChannel, L"", link), 0u);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->GetPeer(), kKnown);
  const int end = fake->DeviceEnd(kKnown);
  ASSERT_GE(end, 0);
  // What the device sent before the listener came waits for it.
  ASSERT_EQ(::write(end, "$GP", 3), 3);
  auto journal = std::make_shared<LinkJournal>();
  link->Attach(journal);
  ASSERT_EQ(::write(end, "GGA", 3), 3);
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
  EXPECT_EQ(journal->Ends()[0], 0u);
  EXPECT_NE(link->Send(out, sizeof out, accepted), 0u);
  EXPECT_EQ(accepted, 0u);
}

TEST_F(BluezServiceTest, ACancelledConnectEndsAtOnceAndItsLateSocketIsRefused) {
  MakeService();
  fake->connectDelayMs = 500;
  std::uint32_t error = 0;
  std::shared_ptr<platform::IBluetoothLink> link;
  std::thread connect([&] { error = service->Connect(kKnown, platform::kBluetoothAnyChannel, L"", link); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto cancelled = std::chrono::steady_clock::now();
  service->CancelConnect(kKnown);
  connect.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(400));
  EXPECT_EQ(error, platform::kBluetoothCancelled);
  EXPECT_EQ(link, nullptr);
  ASSERT_TRUE(testsupport::Eventually([&] { return fake->connectRefused.load(); }));
}

TEST_F(BluezServiceTest, APortOfThePortLibraryRunsOverTheServiceAndSeesTheDeviceClose) {
  MakeService();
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
    read += port->Read(in + read, sizeof in - read);
    return read >= 3;
  }));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(in), read), "yes");
  fake->CloseDeviceEnd(kKnown);
  ASSERT_TRUE(testsupport::Eventually([&] { return !port->IsOpen(); }));
  port->Close();
}

}  // namespace
