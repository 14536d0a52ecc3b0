#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/connection_records.h"
#include "platform/export.h"
#include "ports/port.h"

// The radio units in front of remotely controlled instruments. The
// remote-control units speak framed texts: STX, the payload, two decimal
// digits of the checksum, ETX. The spread-spectrum radio speaks "@" lines
// and is programmed register by register.
namespace vrn::comm::vrn_ports {

// The checksum of a remote-unit frame: the bytes from the STX through the
// last payload byte, each as a signed 8-bit value, summed, modulo 100 and
// never negative.
SONDREL_API int RadioFrameChecksum(const std::string& payload);
// STX payload checksum ETX.
SONDREL_API std::string RadioFrame(const std::string& payload);

// A remote-control unit asked with "V1" and switched with "V0<n>"; one
// channel digit.
class SONDREL_API VQ3KConnection {
 public:
  static constexpr int kHighestChannel = 9;

  // Makes the unit on port (not owned) use the channel.
  bool SetupChannel(RSPort* port, int channel);
  bool TryToConnect(int& channel);
  bool SetChannel(int channel);

 private:
  RSPort* m_Port = nullptr;
};

// The same with "V4" and "V3<nn>"; two channel digits.
class SONDREL_API VQ4KConnection {
 public:
  static constexpr int kHighestChannel = 99;

  bool SetupChannel(RSPort* port, int channel);
  bool TryToConnect(int& channel);
  bool SetChannel(int channel);

 private:
  RSPort* m_Port = nullptr;
};

// The spread-spectrum radio on a serial port: found over a list of rates,
// reprogrammed, restarted and left at 9600 (baud index 8).
class SONDREL_API SSRadioConnection {
 public:
  static constexpr int kUsedBaudIndex = 8;
  static constexpr int kNotFound = 12;
  // Register 6 is known for channels up to this one.
  static constexpr int kHighestChannel = 20;

  SSRadioConnection();
  ~SSRadioConnection();

  // The baud index the radio now runs at (8), or 12 when none answered, the
  // port did not open or the channel is out of range.
  int Connect(const InstrumentParams& link, const PortSettings& settings);
  bool TryToConnect(int baudIndex);
  void ResetRadio(int baudIndex, int channel);
  bool Restart();
  void WriteRegister(int reg, int value);

  // For tests: the port to talk through instead of one that Connect opens.
  void UsePort(std::shared_ptr<RSPort> port) { m_Port = std::move(port); }
  int Channel() const { return m_Channel; }

 private:
  std::shared_ptr<RSPort> m_Port;
  std::int32_t m_Channel = 0;
};

}  // namespace vrn::comm::vrn_ports
