#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/connection_records.h"
#include "platform/export.h"
#include "ports/serial_port.h"

namespace vrn::comm::vrn_ports {

// The pass-through of the internal GNSS receiver of a controller whose
// serial port 6 leads to it and whose external connector is the receiver's
// port A: the receiver echoes its current terminal to port A and back, so
// that the controller reaches the instrument on the connector. Each
// operation opens a serial port object of its own on the settings' port
// number; the settings' rate is the one the receiver is moved to.
class SONDREL_API QEM2_DaisyChain_SerialPort {
 public:
  static constexpr std::uint32_t kSendMs = 2000;
  static constexpr std::uint32_t kReceiveAllMs = 1000;
  static constexpr std::uint32_t kByteWaitMs = 10;
  static constexpr std::uint32_t kLinePauseMs = 20;
  static constexpr std::uint32_t kRateRetryPauseMs = 100;
  static constexpr int kRateRetries = 3;
  static constexpr std::uint32_t kModemStopPauseMs = 7000;
  static constexpr int kReturnTries = 10;
  // Where the receiver is left when the pass-through ends.
  static constexpr int kHomeBaudIndex = 4;

  QEM2_DaisyChain_SerialPort();
  ~QEM2_DaisyChain_SerialPort();
  QEM2_DaisyChain_SerialPort(const QEM2_DaisyChain_SerialPort&) = delete;
  QEM2_DaisyChain_SerialPort& operator=(const QEM2_DaisyChain_SerialPort&) = delete;

  // The internal receiver answers on the open port at this rate.
  bool TryToConnect(int baudIndex);
  // Opens the settings' port and brings the receiver to the settings' rate.
  bool Connect(const PortSettings& settings);
  // Finds the receiver on the first of the ports that answers and switches
  // the pass-through on; the port is closed again after.
  bool SetupDaisyChain(const PortSettings& settings, const std::vector<std::int32_t>& ports);
  // Switches the pass-through off and leaves the receiver at 115200.
  bool CloseDaisyChain(const PortSettings& settings);

 private:
  // A new port object on the settings' port with their line settings.
  bool OpenPort(const PortSettings& settings);
  void SendText(std::string_view text);
  // Everything that came within kReceiveAllMs; true when a byte came.
  bool ReceiveAll(std::string& text);

  std::shared_ptr<CWCE_RS232Port> m_Port;
};

}  // namespace vrn::comm::vrn_ports
