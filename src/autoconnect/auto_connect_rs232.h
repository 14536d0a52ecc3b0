#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "autoconnect/auto_connect.h"
#include "platform/export.h"

// Finds an instrument on the controller's serial ports: cable ports,
// Bluetooth serial ports and the internal ports, each opened anew at every
// step and probed at every rate of a list that retries the preferred rate
// between all others. A GNSS receiver found at another rate than the
// configured one is moved to it. Where the internal ports are depends on
// the controller's model code.
class SONDREL_API AutoConnectRs232 : public AutoConnect {
 public:
  // Baud indexes of the list that every receiver on cable walks.
  static constexpr std::uint32_t kReceiverBaudCount = 22;
  static constexpr std::uint32_t kStationRepeats = 8;
  static constexpr std::uint32_t kRateReplyMs = 1500;
  // The controller whose internal receiver passes an instrument through.
  static constexpr int kDaisyChainController = 7;

  explicit AutoConnectRs232(ConnectWorker& worker);
  ~AutoConnectRs232() override;

 protected:
  void SaveLastDevice() override;
  void LoadLastDevice() override;
  bool PrepareSearch() override;
  void FinishSearch(int found) override;
  int TryNext() override;

  // Moves a GNSS receiver that answered at another rate to the configured
  // one and probes it there; false when it did not follow.
  bool SetReceiverRate(RSPort* port);

  std::int32_t m_Port = 1;
  std::int32_t m_BaudIndex = 4;
  std::int32_t m_FirstBaudIndex = 0;
  std::uint32_t m_Repeats = 1;
  std::vector<std::int32_t> m_Ports;
  std::vector<std::int32_t> m_Bauds;
  std::uint32_t m_BaudCount = 0;
  std::int32_t m_CurrentBaud = 4;

 private:
  // The set-ups: receivers on a Bluetooth serial port or on cable, total
  // stations on a fixed or configured internal port, on a Bluetooth serial
  // port or on cable.
  void SetUpBluetoothReceiver();
  void SetUpCableReceiver();
  void SetUpFixedStationPort(std::int32_t port, std::int32_t baudIndex);
  void SetUpBluetoothStation();
  void SetUpCableStation();
  void SizeLists(std::uint32_t ports, std::uint32_t bauds);
  // Fills m_Bauds from m_BaudIndex (and the device settings' rate on cable).
  void ApplyBaudListRule();
  // Passes the internal receiver through to the connector; what for names the caller.
  void SetUpDaisyChain(std::int32_t port, std::int32_t baudIndex, const char* what);
  void LogSearch() const;
  void CloseAllPorts();
};
