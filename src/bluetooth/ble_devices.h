#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bluetooth/bt_devices.h"
#include "platform/export.h"

namespace vrn::comm::btm {

// The Low Energy variant of the manager, over the service of
// MakeSerialEnumerator(4, 1). Its open records the address and hands out an
// inert port; pairing and the preparation of a link do nothing.
class SONDREL_API BleDevicesManager : public BtDevices {
 public:
  BleDevicesManager();
  ~BleDevicesManager() override;

  // Stops this manager's queue thread only: the classic manager and this
  // object stay as they are.
  void release() override;
  void openPort(std::shared_ptr<portlib::IPort>& port, const PortAddressPart& target) override;
  bool pairDevice(const PortAddressPart& target) override;
  bool prepareConnection(const std::shared_ptr<portlib::IPort>& port, const PortAddressPart& target) override;
  bool registerPortAuthentication(const std::shared_ptr<portlib::IPort>& port,
                                  const PortAddressPart& target) override;
  // Throws "no BLE detected" while there is no Low Energy service.
  std::shared_ptr<portlib::IEnumerator> service() override;

  std::wstring lastRequestedAddress() const;

 private:
  mutable std::mutex addressMutex_;
  std::wstring lastRequestedAddress_;
};

// The port a Low Energy open hands out. It reports itself open and transfers
// nothing: the application reaches the device by the address the open
// recorded.
class SONDREL_API BtDisto810Port : public portlib::IPort {
 public:
  bool AddNotice(const std::shared_ptr<portlib::INoticeSink>& sink, std::uint32_t code) override;
  bool RemoveNotice(const std::shared_ptr<portlib::INoticeSink>& sink, std::uint32_t code) override;
  bool IsOpen() const override;
  void Close() override;
  void SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) override;
  void GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const override;
  void Purge(std::uint32_t flags) override;
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t length) override;
  std::shared_ptr<portlib::IPropertySet> CallFunction(
      const wchar_t* name, const std::shared_ptr<portlib::IPropertySet>& parameters) override;
  std::shared_ptr<portlib::ILocator> GetLocator() const override;
  void Open() override;
  bool Control(std::uint32_t code, std::uint32_t& value) override;
  std::shared_ptr<portlib::IPropertySet> GetSettings() override;
  void ApplySettings(const std::shared_ptr<portlib::IPropertySet>& settings) override;
  std::shared_ptr<portlib::IPropertySet> GetLineState() override;
};

// The Low Energy manager, made on first use; it lives to the end of the
// process (its queue thread is stopped at exit).
SONDREL_API BleDevicesManager* GetBleDevicesManager();
// The same object, for holders that keep it across a release.
SONDREL_API std::shared_ptr<BleDevicesManager> SharedBleDevicesManager();
// The address the manager last opened.
SONDREL_API void GetBleDeviceAddress(const BleDevicesManager* manager, std::wstring& address);

}  // namespace vrn::comm::btm
