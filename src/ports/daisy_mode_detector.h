#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "ports/port.h"

namespace vrn::comm::vrn_ports {

// Finds out whether a rangefinder module answers behind a GNSS receiver's
// serial port D. The receiver is put in daisy mode (its port D passed through
// to the controller's terminal), probed, and put back with the port settings
// it had. Runs on the receiver driver's thread while nothing else uses the
// port; one detector serves one detection.
class SONDREL_API CDaisyModeDeviceDetector {
 public:
  static constexpr int kEdmDevice = 11;
  static constexpr int kNoDevice = -1;
  // The connection kind that is probed: the GNSS receiver's device type.
  static constexpr int kProbedDeviceKind = 1;

  // port: the driver's current port, used for the detector's lifetime.
  // deviceKind: the kind of the driver's connection; only kProbedDeviceKind is probed.
  // isBluetooth: the port is a Bluetooth serial port; every reply wait is then three times as long.
  CDaisyModeDeviceDetector(IPort& port, int deviceKind, bool isBluetooth);
  CDaisyModeDeviceDetector(const CDaisyModeDeviceDetector&) = delete;
  CDaisyModeDeviceDetector& operator=(const CDaisyModeDeviceDetector&) = delete;

  // kEdmDevice when the rangefinder module answered on port D, else kNoDevice.
  int DetectEdm();
  // Index 0..3 of the receiver port that is the controller's terminal, or -1.
  int DetectDevice();
  // Passes the receiver port through to the terminal, ending a pass-through
  // already under way. Refuses the terminal's own port and a port whose
  // settings could not be read.
  bool StartDaisy(int portIndex, int baudRate, bool handshake);
  // Puts the passed-through port back as it was read; false when none is.
  bool EndDaisy();
  // Reads and keeps the settings of a receiver port; a port already read is not asked again.
  bool QueryPortSettings(int portIndex);

 private:
  static constexpr std::uint32_t kReceiveBufferSize = 1024;

  bool SendText(const std::string& text);
  // Collects replies from the start until the pattern is among them or the time is up.
  bool WaitFor(const char* pattern, std::uint32_t ms);
  // The rest of the line after the tag in what the last wait collected.
  std::string ExtractValue(const char* tag) const;
  static int FindPattern(const unsigned char* bytes, std::int32_t length, const char* pattern,
                         std::int32_t patternLength);

  bool m_IsBluetooth;
  int m_DeviceKind;
  IPort& m_Port;
  unsigned char m_ReceiveBuffer[kReceiveBufferSize] = {};
  std::int32_t m_Received = 0;
  std::int32_t m_CurrentTerminal = -1;
  std::int32_t m_DaisyPort = -1;
  std::int32_t m_SettingsPort = -1;
  // Settings of m_SettingsPort as the receiver printed them.
  std::string m_Rate = "115200";
  std::string m_InputMode = "cmd";
  std::string m_Echo = "/dev/null";
  std::string m_Escape = "#MOFF#";
  std::string m_Handshake;
  std::string m_Wrap;
};

}  // namespace vrn::comm::vrn_ports
