#pragma once

#include <cstdint>
#include <string>

#include "autoconnect/auto_connect.h"
#include "platform/export.h"

// Connects a GNSS receiver or a total station on the Wi-Fi network: one TCP
// or UDP port to the stored address, with the device's login where it asks
// for one, within the base's overall deadline. A total station no longer at
// its address is searched for by name; a receiver that does not open is
// reported as a failure of the "TCP/IP" port.
class SONDREL_API AutoConnectWiFi : public AutoConnect {
 public:
  // The port number of "TCP/IP".
  static constexpr std::int32_t kTcpIpPort = 1001;
  static constexpr std::uint32_t kSearchMs = 1500;
  static constexpr unsigned int kLoginBufferSize = 513;
  static constexpr unsigned int kLoginReadSize = 512;
  static constexpr int kProbeBaudIndex = 4;

  explicit AutoConnectWiFi(ConnectWorker& worker);
  ~AutoConnectWiFi() override;

 protected:
  void SaveLastDevice() override;
  bool PrepareSearch() override;
  void FinishSearch(int found) override;
  int TryNext() override;

  bool OpenConnection();
  // 0 connected, 1 no answer (the port is closed), 2 the port did not open.
  int ConnectDevice();
  // The device's login exchange, then the probe.
  bool DeviceLogin(RSPort* port, bool login);

  // Searches the Wi-Fi instruments for the device's name; true with the
  // address of the one found.
  virtual bool FindInstrumentByName(std::wstring& address);

  bool m_PasswordRejectedShown = false;

 private:
  // Opens the port on the address; a stop gives a TCP connect up.
  bool OpenPort(const std::wstring& address, unsigned int port);
};

// Makes AutoConnectWiFi the strategy of Wi-Fi links.
SONDREL_API void RegisterWiFiConnectStrategy();
