#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/connect_strategy.h"
#include "platform/export.h"
#include "ports/xandel_wifi_port.h"

class DeviceProxy;

// Connects a total station through its remote controller with the
// remote-control library, over Wi-Fi (by address, with the controller's
// password) or over Bluetooth. It tries again and again, with no overall
// deadline, until it connects or the worker is stopped; a controller no
// longer at its address is searched for by name on the Wi-Fi network.
class SONDREL_API AutoConnectXandel : public ConnectAttempt {
 public:
  static constexpr std::uint32_t kPassPauseMs = 500;
  // While the port is closed, "connecting" is reported this often, this long.
  static constexpr std::uint32_t kClosedPulseMs = 500;
  static constexpr std::uint32_t kClosedPulseLimitMs = 1000;
  static constexpr std::uint32_t kSearchMs = 1500;
  static constexpr std::size_t kTestBufferSize = 513;
  static constexpr std::int32_t kBluetoothLink = 11;

  explicit AutoConnectXandel(ConnectWorker& worker);
  ~AutoConnectXandel() override;

  bool Run() override;

  // The controller's open mode for a Wi-Fi link kind: 0 for 6 and 13, else 2.
  static int OpenModeFor(std::int32_t linkKind);

 protected:
  bool TryConnect();
  bool ConnectRemote();
  // Sends the device's connection test; no answer is awaited.
  bool ProbeRemote();

  // Searches the controllers on the network for the name; true with the
  // address of the one found.
  virtual bool FindControllerByName(std::wstring& address);

  std::shared_ptr<vrn::comm::vrn_ports::XandelWiFiPort> m_RemotePort;

 private:
  DeviceProxy* Device() const;
  void WaitBetweenPasses(DeviceProxy& device);
};

// Makes AutoConnectXandel the strategy of remote-control links.
SONDREL_API void RegisterRemoteControlConnectStrategy();
