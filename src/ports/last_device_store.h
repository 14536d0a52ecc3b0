#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/export.h"
#include "ports/ini_file.h"
#include "ports/port_options.h"

namespace vrn::comm::vrn_ports {

// The key of a device within its role's section: the model code in decimal
// for roles 309 and 313, the GNSS model name for roles 101 and 102, the
// total-station model name of (brand, model) for every other role.
SONDREL_API std::wstring DeviceKeyText(std::int32_t role, std::int32_t model, std::int32_t brand);

// What the controller remembers of the devices it used last: per role and
// model the Bluetooth address ("/bthistory.ini", a section per role name,
// and [BTParam] ConnectLastDevice), and per Wi-Fi instrument model its
// network credentials ("/wifihistory.ini", the pass phrase as a stored
// secret). The switch and the credentials are written at once; device
// records stay in memory until saved. Both files are read again whenever the
// data folder has changed since they were read. Any thread may call it.
class SONDREL_API LastDeviceStore {
 public:
  // The store of the process, made on first use.
  static LastDeviceStore& Instance();

  // Reads both files of the current data folder.
  LastDeviceStore();
  LastDeviceStore(const LastDeviceStore&) = delete;
  LastDeviceStore& operator=(const LastDeviceStore&) = delete;

  // True unless the switch says no; true without a file.
  bool GetConnectLastDevice();
  void SetConnectLastDevice(bool connect);

  // The address kept for the device, empty when there is none. extra is not used.
  void GetDeviceAddress(std::wstring& address, std::int32_t role, std::int32_t model, std::int32_t brand,
                        std::int32_t extra);
  // Remembers the device under its address (replacing an earlier record);
  // save also writes it to the file.
  void SetDeviceRecord(std::int32_t role, std::int32_t model, std::int32_t brand, std::int32_t extra,
                       const std::wstring& address, bool save);
  // Writes the record of the address: its key of its role's section takes the
  // address, which no other key keeps any more (role 103 leaves the others).
  void SaveDeviceRecord(const std::wstring& address);

  // The credentials kept for the model (the record's Wi-Fi fields, see
  // PortOptionsPart). The first read also makes them the last-used ones
  // while none are set.
  void ReadWifiCredentials(PortOptionsPart& record, std::int32_t brand, std::int32_t model,
                           std::int32_t type);
  // Saves the record's credentials under its model. A pass phrase that cannot
  // be encoded saves nothing of the record (traced without the pass phrase).
  void WriteWifiCredentials(const PortOptionsPart& record);
  void SaveLastUsedWifiCredentials();
  void SetLastUsedWifiCredentials(const PortOptionsPart& record);
  void GetLastUsedWifiCredentials(PortOptionsPart& record);

 private:
  struct DeviceEntry {
    std::int32_t role = 0;
    std::int32_t model = 0;
    std::int32_t brand = 0;
    std::int32_t extra = 0;
  };
  // An image with the data folder it was read from.
  struct History {
    const wchar_t* fileName;
    std::wstring folder;
    IniFile ini;
  };

  // With the history's lock held: reads it again when the data folder has
  // changed; returns the file's path.
  static std::wstring Refresh(History& history);
  static void Save(const History& history, const std::wstring& path);

  PortOptionsPart lastUsedWifiCredentials_;
  History device_{L"/bthistory.ini", {}, {}};
  History wifi_{L"/wifihistory.ini", {}, {}};
  std::map<std::wstring, DeviceEntry> devices_;
  std::recursive_mutex deviceLock_;  // devices_ and device_
  std::recursive_mutex wifiLock_;    // lastUsedWifiCredentials_ and wifi_
};

}  // namespace vrn::comm::vrn_ports
