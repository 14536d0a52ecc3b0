#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "platform/export.h"
#include "ports/port_address_part.h"
#include "runtime/event_sink.h"
#include "runtime/port_library.h"

// The facades through which the application and the drivers reach the
// Bluetooth managers, the rules that make a connection (the stored PIN, the
// last-used device first, the host's choice, remembering what was chosen),
// and the small Bluetooth functions that go with them.
namespace vrn::comm::btm {

// The PIN a link to the device is authenticated with: the record's PIN when
// authenticate and has-PIN are both set and it is not empty, else empty.
SONDREL_API std::wstring GetDevicePin(const PortAddressPart& record);

// The facade's common base: the access operations, which open nothing here.
class SONDREL_API BtApiFacadeBase : public IBtFacade {
 public:
  ~BtApiFacadeBase() override;

  // Opens the record's device (no callback) or pairs it for an incoming
  // link (the callback takes the client's data): 1 success, 0 failure.
  // a2 to a4 and flag are carried, not read.
  virtual int access(const PortAddressPart& record, int type, int a2, int a3, int a4, void* owner,
                     const BtDataCallback& callback, std::uint8_t flag);
  int access(const PortAddressPart& record, int type, int a2, int a3, int a4);
  int access(const PortAddressPart& record, int type, int a2, int a3, int a4, void* owner);
  int access(const PortAddressPart& record, int type, int a2, int a3, int a4, void* owner,
             const BtDataCallback& callback);
};

// The classic facade: forwards to the classic manager.
class SONDREL_API BtApiFacade : public BtApiFacadeBase {
 public:
  using BtApiFacadeBase::access;
  int access(const PortAddressPart& record, int type, int a2, int a3, int a4, void* owner,
             const BtDataCallback& callback, std::uint8_t flag) override;

  virtual void setEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink);
  // Drops the manager's sink, whatever sink is given.
  virtual void clearEventSink(const std::shared_ptr<vrn::msgs::IEventSink>& sink);
  virtual bool restartSearch(const std::shared_ptr<vrn::msgs::IEventSink>& sink);
  virtual bool getDeviceInfo(int id, BtDeviceInfo& info);
  virtual bool isPowered();
  virtual void setFilter(int id, const std::wstring& text);
  virtual void resetFilter();
  virtual void revokePairing(const PortAddressPart& record);
  virtual bool isPaired(const PortAddressPart& record, bool& paired);
  virtual bool filterDeviceListByLastTimeSeen(int enable);

  // Connects the last-used device of the role (type), model, brand and
  // fourth word with its stored PIN, or the device the host chooses; the
  // chosen device's PIN is stored and the device remembered. The record
  // holds the device afterwards (no address when the host declined).
  virtual bool connectDevice(int type, int model, int brand, int extra, PortAddressPart& record, bool askHost,
                             void* owner, const BtDataCallback& callback);
  bool connectDevice(int type, int model, int brand, int extra, PortAddressPart& record, bool askHost);
  bool connectDevice(int type, int model, int brand, int extra, PortAddressPart& record, bool askHost,
                     void* owner);

  virtual void release();

 protected:
  virtual std::shared_ptr<BtDevices> manager();
};

// The Low Energy facade: forwards to the Low Energy manager; the host always
// chooses the device.
class SONDREL_API BtApiFacade2 : public BtApiFacade {
 public:
  using BtApiFacade::access;
  using BtApiFacade::connectDevice;

  void setFilter(int id, const std::wstring& text) override;
  void resetFilter() override;
  void revokePairing(const PortAddressPart& record) override;
  bool isPaired(const PortAddressPart& record, bool& paired) override;
  bool filterDeviceListByLastTimeSeen(int enable) override;
  bool connectDevice(int type, int model, int brand, int extra, PortAddressPart& record, bool askHost,
                     void* owner, const BtDataCallback& callback) override;
  void release() override;

 protected:
  std::shared_ptr<BtDevices> manager() override;
};

// Records the manager kind the application chose (a trace line when it
// changes) and gives one of the two classic facades: the first for smart
// Bluetooth, the second otherwise. Both forward to the classic manager.
SONDREL_API BtApiFacade* SelectBluetoothManager(bool smart);
SONDREL_API bool IsSmartBluetoothSelected();
SONDREL_API void SetSmartBluetoothSelected(bool smart);
// The Low Energy facade, made on first use.
SONDREL_API BtApiFacade2* GetBtApiFacade2();

// The classic manager's incoming server; the record is not read.
SONDREL_API bool SetupIncomingBtServer(const BtDataCallback& callback, const PortAddressPart& record);

// A port to the record's device from the classic manager; empty when none.
SONDREL_API std::shared_ptr<portlib::IPort> OpenBtPort(const PortAddressPart& record);

// The narrow template made wide, with "{1}" replaced by the argument.
SONDREL_API std::wstring FormatMessageText(const char* messageTemplate, const std::wstring& argument);

SONDREL_API bool IsOneOf11(int value, const std::array<int, 11>& values);

struct SerialPortEntry {
  std::wstring name;  // "COM3:"
  std::wstring description;
  std::int32_t number = 0;
};

// How long the serial port list waits for its enumerator to end.
inline constexpr std::uint32_t kSerialListWaitMs = 5000;

// The controller's COM and GPD ports in enumeration order.
SONDREL_API std::vector<SerialPortEntry> GetSerialPortList();
// The same over the given enumerator, waiting at most waitMs on the layer's
// clock for its end; an enumerator that never ends gives an empty list.
SONDREL_API std::vector<SerialPortEntry> ListSerialPorts(
    const std::shared_ptr<portlib::IEnumerator>& enumerator, std::uint32_t waitMs);

}  // namespace vrn::comm::btm
