#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/vrn_string.h"

// Which COM ports lead to the controller's own GPS, to the system's
// Bluetooth serial profile and to the vendor's Bluetooth driver: all known
// only to the registry (HKEY_LOCAL_MACHINE). Registry failures give 0, false
// or an empty list; nothing throws. Any thread may call these.
namespace vrn::comm::vrn_ports {

// Asks whether a GPS Intermediate Driver is configured. The default object
// answers false.
class SONDREL_API ICommRegistryService {
 public:
  virtual ~ICommRegistryService();
  virtual bool hasGpsIntermediateDriver();
};

// The registry's answer. Made, it installs itself as the process-wide
// service; destroyed, it puts back the one it replaced.
class SONDREL_API CommRegistryService : public ICommRegistryService {
 public:
  CommRegistryService();
  ~CommRegistryService() override;
  CommRegistryService(const CommRegistryService&) = delete;
  CommRegistryService& operator=(const CommRegistryService&) = delete;

  // Reads the driver's "CurrentDriver" once per process: whether it could be read.
  bool hasGpsIntermediateDriver() override;

 private:
  ICommRegistryService* previous_;
};

namespace CommRegistryInfo {

// The vendor driver's "Index" -> its key path.
using DriverIndexMap = std::map<std::uint32_t, std::wstring>;

// The key path of the vendor's first (which 0) or second (which 1) Bluetooth driver.
SONDREL_API std::wstring VendorBtDriverKey(int which);

// The port of the active driver loaded from the vendor's first / second
// driver key, 0 when none. An active driver without a text "Key" counts too.
SONDREL_API std::int32_t GetVendorBtDriverPort();
SONDREL_API std::int32_t GetVendorBtDriver1Port();
// The vendor's driver key exists and its driver has a port.
SONDREL_API bool HasVendorBtDriver();
// No vendor driver, and the system lists at least one Bluetooth serial port.
SONDREL_API bool UsesSystemBluetoothPorts();
// The system's Bluetooth serial ports / the ports of the active drivers,
// ascending; false (and ports empty) when the key cannot be listed.
SONDREL_API bool GetBluetoothSerialPorts(std::vector<std::int32_t>& ports);
SONDREL_API bool GetActiveDriverPorts(std::vector<std::int32_t>& ports);

SONDREL_API bool HasGpsIntermediateDriver();
// The controller's GPS port, 0 when none or not valid on this controller;
// read once per process. A port named in the device settings is taken as it is.
SONDREL_API std::int32_t GetInternalGpsPort();
SONDREL_API bool IsInternalGpsPort(std::int32_t port);
SONDREL_API bool IsInternalGpsPortName(const CVrnStringW& name);

// The driver-index map (built once per process) holds the index.
SONDREL_API bool HasVendorDriverIndex(std::uint32_t index);
// Binds the driver of the index to a device address for good ("Link"
// subkey: "Address" and fPermanent 1).
SONDREL_API bool SetPermanentDriverAddress(const CVrnStringW& address, std::uint32_t index);

// Installs a service object; null puts the default one back.
SONDREL_API void SetInstance(ICommRegistryService* service);
// The installed service, else the default object.
SONDREL_API ICommRegistryService* GetInstance();

}  // namespace CommRegistryInfo

// The values read once per process are read again on next use.
SONDREL_API void ForgetCommRegistryValuesForTest();
}  // namespace vrn::comm::vrn_ports
