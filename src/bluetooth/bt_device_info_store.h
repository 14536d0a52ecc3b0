#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "ports/ini_file.h"

namespace vrn::comm::btm {

// The friendly names and class-of-device values of the Bluetooth devices met
// so far, kept in "/btdeviceinfo.ini" (sections "FriendlyName" and
// "DeviceClass", keyed by the upper-cased address). A cache: changes reach
// the file at Flush, and a flush that leaves the file past 32768 bytes
// empties both the file and the store. The file is read again whenever the
// data folder has changed (what was not yet flushed goes to the old folder's
// file first). Any thread may call it.
class SONDREL_API BtDeviceInfoStore {
 public:
  static constexpr std::uint64_t kMaxFileBytes = 32768;

  // The store of the process, made and loaded on first call.
  static BtDeviceInfoStore& Instance();
  // The library's clean-up: flushes what changed. The store stays usable.
  static void Shutdown();

  // The stored name; empty when none.
  std::wstring GetString(const std::wstring& address);
  // The stored class; 0 when none or not a number.
  std::uint32_t GetInt(const std::wstring& address);
  // Marks the store changed only when the value differs from the stored one.
  void SetString(const std::wstring& address, const std::wstring& name);
  void SetInt(const std::wstring& address, std::uint32_t deviceClass);
  // Writes the file when something changed; see the class comment for the size cap.
  void Flush();

  BtDeviceInfoStore(const BtDeviceInfoStore&) = delete;
  BtDeviceInfoStore& operator=(const BtDeviceInfoStore&) = delete;

 private:
  BtDeviceInfoStore() = default;
  ~BtDeviceInfoStore() = default;

  // All with the store's lock held.
  void Refresh();
  void Load(bool createWhenUnreadable);
  void FlushLocked();

  bool dirty_ = false;
  std::wstring folder_;  // the data folder the image was read from; empty: not loaded
  std::wstring path_;
  vrn_ports::IniFile image_;
};

}  // namespace vrn::comm::btm
