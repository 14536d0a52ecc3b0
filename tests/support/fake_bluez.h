#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/bluetooth_service.h"
#include "support/temp_dir.h"

namespace testsupport {

// A private bus: dbus-daemon with a config of its own in a temporary folder,
// stopped by its process id.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }
  bool running() const { return pid_ > 0; }

 private:
  TempDir dir_;
  int pid_ = -1;
  std::string address_;
};

inline constexpr const char* kBluezAdapterPath = "/org/bluez/hci0";
inline constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";

// The daemon's object path of a device on the fake's adapter.
std::string BluezPathOf(platform::BluetoothAddress address);

// org.bluez as the tests need it: one adapter, devices known from the start
// or appearing during a search, pairing that asks our agent for the PIN,
// ConnectProfile that hands one end of a socketpair to our profile, and
// incoming links handed to a server profile. A device takes one link at a
// time: a new one closes the device end of the last.
class FakeBluez {
 public:
  explicit FakeBluez(const std::string& busAddress);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  // A device known from the start (published) or one that appears when a
  // search starts.
  void AddDevice(platform::BluetoothAddress address, const std::string& name, std::uint32_t cod,
                 const std::string& pin, bool known);

  // The adapter's discovery ends, as bluetoothd says it.
  void SayDiscoveryEnded();

  // The device end of the latest link to the address; -1 when none.
  int DeviceEnd(platform::BluetoothAddress address);
  void CloseDeviceEnd(platform::BluetoothAddress address);
  // What the device end holds now, without waiting.
  std::vector<std::uint8_t> TakeSent(platform::BluetoothAddress address);
  bool Send(platform::BluetoothAddress address, const std::vector<std::uint8_t>& bytes);
  // The device opens a link to the server profile registered for the UUID;
  // false when our side refused it or none is registered.
  bool ConnectIncoming(platform::BluetoothAddress address, const std::string& uuid);

  bool IsPaired(platform::BluetoothAddress address);
  bool IsDiscovering();
  std::string Transport();
  std::string PinRequestFor(const std::string& path) { return AskPin(path); }
  // The discovery calls in the order the daemon took them in.
  std::string Discovery();

  std::atomic<bool> powered{true};
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<int> stopsEntered{0};
  std::atomic<int> stopDelayMs{0};
  std::atomic<int> connectDelayMs{0};
  std::atomic<int> connects{0};
  // Pairing asks our agent for this device's PIN too: it must be refused.
  std::atomic<platform::BluetoothAddress> alsoAskFor{0};
  std::atomic<bool> otherPinRefused{false};
  std::atomic<bool> connectRefused{false};

 private:
  struct Device {
    platform::BluetoothAddress address = 0;
    std::string name;
    std::uint32_t cod = 0;
    std::string pin;
    bool paired = false;
    std::unique_ptr<sdbus::IObject> object;
  };

  void Note(const char* call);
  void Publish(Device& device, bool signal = true);
  std::string AskPin(const std::string& devicePath);
  // Hands a socketpair end to the profile; the device's end, or -1 when refused.
  int HandLink(platform::BluetoothAddress address, const std::pair<std::string, sdbus::ObjectPath>& profile);
  void KeepEnd(platform::BluetoothAddress address, int end);

  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> root_;
  std::unique_ptr<sdbus::IObject> manager_;
  std::unique_ptr<sdbus::IObject> adapter_;
  std::mutex mutex_;
  std::map<platform::BluetoothAddress, std::unique_ptr<Device>> devices_;
  std::string agentOwner_;
  std::string agentPath_;
  std::map<std::string, std::pair<std::string, sdbus::ObjectPath>> profiles_;
  std::map<platform::BluetoothAddress, int> ends_;
  std::string transport_;
  std::string discovery_;
  bool discovering_ = false;
};

}  // namespace testsupport
