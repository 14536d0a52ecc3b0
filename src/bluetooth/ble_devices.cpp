#include "bluetooth/ble_devices.h"

#include <utility>

#include "platform/threads.h"

namespace vrn::comm::btm {

namespace {

constexpr std::uint32_t kLowEnergyService = 4;

std::shared_ptr<BleDevicesManager>& Singleton() {
  static auto* const instance = new std::shared_ptr<BleDevicesManager>();  // outlives every static user
  return *instance;
}

std::mutex& SingletonMutex() {
  static auto* const mutex = new std::mutex();
  return *mutex;
}

void StopAtExit() {
  std::shared_ptr<BleDevicesManager> manager;
  {
    const std::scoped_lock hold(SingletonMutex());
    manager = Singleton();
  }
  if (manager != nullptr) manager->release();
}

}  // namespace

BleDevicesManager::BleDevicesManager() = default;
BleDevicesManager::~BleDevicesManager() = default;

void BleDevicesManager::release() { stopWorker(); }

void BleDevicesManager::openPort(std::shared_ptr<portlib::IPort>& port, const PortAddressPart& target) {
  {
    const std::scoped_lock hold(addressMutex_);
    lastRequestedAddress_ = target.addressText.c_str();
  }
  port = std::make_shared<BtDisto810Port>();
}

bool BleDevicesManager::pairDevice(const PortAddressPart& /*target*/) { return true; }

bool BleDevicesManager::prepareConnection(const std::shared_ptr<portlib::IPort>& /*port*/,
                                          const PortAddressPart& /*target*/) {
  return true;
}

bool BleDevicesManager::registerPortAuthentication(const std::shared_ptr<portlib::IPort>& /*port*/,
                                                   const PortAddressPart& /*target*/) {
  return true;
}

std::shared_ptr<portlib::IEnumerator> BleDevicesManager::service() {
  return serviceOf(kLowEnergyService, "no BLE detected");
}

std::wstring BleDevicesManager::lastRequestedAddress() const {
  const std::scoped_lock hold(addressMutex_);
  return lastRequestedAddress_;
}

// ---- The inert port ----

bool BtDisto810Port::AddNotice(const std::shared_ptr<portlib::INoticeSink>& /*sink*/,
                               std::uint32_t /*code*/) {
  return false;
}
bool BtDisto810Port::RemoveNotice(const std::shared_ptr<portlib::INoticeSink>& /*sink*/,
                                  std::uint32_t /*code*/) {
  return false;
}
bool BtDisto810Port::IsOpen() const { return true; }
void BtDisto810Port::Close() {}
void BtDisto810Port::SetBufferSizes(std::uint32_t /*receiveSize*/, std::uint32_t /*sendSize*/) {}
void BtDisto810Port::GetBufferSizes(std::uint32_t& /*receiveSize*/, std::uint32_t& /*sendSize*/) const {}
void BtDisto810Port::Purge(std::uint32_t /*flags*/) {}
std::uint32_t BtDisto810Port::Write(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return 0; }
std::uint32_t BtDisto810Port::Read(std::uint8_t* /*buffer*/, std::uint32_t /*length*/) { return 0; }
std::shared_ptr<portlib::IPropertySet> BtDisto810Port::CallFunction(
    const wchar_t* /*name*/, const std::shared_ptr<portlib::IPropertySet>& /*parameters*/) {
  return nullptr;
}
std::shared_ptr<portlib::ILocator> BtDisto810Port::GetLocator() const { return nullptr; }
void BtDisto810Port::Open() {}
bool BtDisto810Port::Control(std::uint32_t /*code*/, std::uint32_t& /*value*/) { return false; }
std::shared_ptr<portlib::IPropertySet> BtDisto810Port::GetSettings() { return nullptr; }
void BtDisto810Port::ApplySettings(const std::shared_ptr<portlib::IPropertySet>& /*settings*/) {}
std::shared_ptr<portlib::IPropertySet> BtDisto810Port::GetLineState() { return nullptr; }

// ---- The process's manager ----

std::shared_ptr<BleDevicesManager> SharedBleDevicesManager() {
  const std::scoped_lock hold(SingletonMutex());
  std::shared_ptr<BleDevicesManager>& instance = Singleton();
  if (instance == nullptr) {
    instance = std::make_shared<BleDevicesManager>();
    vrnutils::StopThreadsAtExit(&StopAtExit);
  }
  return instance;
}

BleDevicesManager* GetBleDevicesManager() { return SharedBleDevicesManager().get(); }

void GetBleDeviceAddress(const BleDevicesManager* manager, std::wstring& address) {
  address = manager != nullptr ? manager->lastRequestedAddress() : std::wstring();
}

}  // namespace vrn::comm::btm
