#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"

// What the library asks of the controller it runs on and of the application
// that hosts it. Each value has a documented default; hosts and tests set them.
namespace qfutils {

// The application's device settings.
struct DeviceSettings {
  std::uint32_t baudRate = 0;        // bits per second for NMEA receivers; 0: none given
  std::wstring internalGpsPortName;  // port of the internal GNSS receiver; empty: none given
  // An epoch that has tilt data but no position is published with neutral
  // position, dilution, spread and velocity values.
  bool neutralEpochValues = false;

  // Scanner service helper: non-zero sends its progress lines through the
  // second of the two narrow trace entries.
  std::uint8_t scannerTraceChannel = 0;

  // Wi-Fi settings pushed to a layout station when it connects. Keys are
  // secrets: they never reach a trace line.
  std::int32_t wifi1Item8 = 0;          // 0: not sent
  std::int32_t wifi1SecurityMode = -1;  // below 0: interface 1 security not sent
  std::wstring wifi1Key{};
  std::wstring wifi2NetworkName{};  // empty: nothing of interface 2 is sent
  std::uint8_t wifi2AutoAddress = 0;
  std::wstring wifi2Address{};
  std::wstring wifi2Mask{};
  std::int32_t wifi2SecurityMode = 0;
  std::wstring wifi2Key{};

  // Simulation options of the demo receiver, non-zero = on; SimEvents is
  // the master switch of the others.
  std::uint8_t SimEvents = 0;
  std::uint8_t SimTilt = 0;
  std::uint8_t SimCompassField = 0;
  std::uint8_t SimStatusA = 0;
  std::uint8_t SimStatusB = 0;
  std::uint8_t SimStatusC = 0;
  std::uint8_t SimStatusD = 0;
  std::uint8_t SimStatusE = 0;
  std::uint8_t SimLinkQuality = 0;
  std::uint8_t SimLinkAge = 0;

  // Receiver configuration: lines sent, in order, at the end of every base
  // or rover set-up (each refused if it holds CR, LF or NUL); none by default.
  std::vector<std::string> extraReceiverLines{};
  // The rover set-up leaves the ionosphere smoothing lines out.
  bool noIonosphereSmoothing = false;
  // The rover set-up may let SBAS assist precise-point positioning.
  bool sbasAssistedPpp = false;
  // Seconds a receiver's Bluetooth inquiry runs; 0: not set (15).
  std::int32_t bluetoothInquiryTimeout = 0;
  // The D-Bus bus the Bluetooth daemon is reached on ("unix:path=..."); empty:
  // the system bus.
  std::string bluetoothBusAddress{};
  // The time word a receiver's tilt sensor gets when it is switched on; 0:
  // none is sent.
  std::uint32_t tiltSensorTime = 0;
  // Non-zero traces every tilt record a receiver sends, angles in degrees.
  std::uint8_t traceTiltData = 0;
  // Receiver command files of the machine-control set-up: the first for
  // every device type but 10, the second for device type 10. Empty: the
  // built-in machine parameters are sent instead.
  std::wstring machineControlCommandFile{};
  std::wstring machineControlCommandFileType10{};
  // Receiver file transfer: how long it waits for the receiver's answer (a
  // reply to its line, a block, a block's acknowledgement) before it asks
  // again or gives up; 0: 10000.
  std::uint32_t transferAnswerTimeoutMs = 10000;
  // Receiver file transfer: resends of one block in a row (overdue, damaged
  // or refused) before the transfer ends as failed.
  std::uint32_t transferResendLimit = 5;
  // The built-in NTRIP caster: its host name, its numeric address and the
  // tag of its special mountpoints. Empty: there is none.
  std::wstring defaultCasterHost{};
  std::wstring defaultCasterAddress{};
  std::wstring defaultCasterMountpointTag{};
  // The location daemon (gpsd) that the location-provider receiver reads
  // when the host installs no provider of its own: "host", "host:port" or
  // "[address]:port", the port 2947 when none is given. Empty: none, and
  // the receiver's connect is refused.
  std::string gpsdAddress{};
  // The GNSS session: non-zero keeps a receiver's positioning mode when it
  // becomes ready (no switch to dynamic positioning).
  std::uint8_t keepPositioningMode = 0;
  // The GNSS session: the host flag it reads once when it is made.
  std::uint8_t sessionHostFlag = 0;
};

}  // namespace qfutils

namespace platform {

// The controller the library runs on.
struct ControllerProfile {
  int modelCode = 0;                                // controller model code; 0: unknown
  bool hasFixedInternalStationPort = false;         // the internal total-station port sits at a fixed place
  bool hasConfigurableInternalStationPort = false;  // the port is the one given by the two values below
  int internalStationPortNumber = 0;
  int internalStationBaudIndex = 4;
  bool usesAlternateBluetoothOffText = false;  // which of the two "Bluetooth is off" texts is shown
  bool remoteControlUiShown = true;            // nothing relies on it
  // Reported by qfutils::GetConnectionProbeCode: 9 skips the probe of the last
  // serial connection for GNSS receivers without hardware flow control.
  int connectionProbeCode = 0;
};

// Copies in and out under a lock; any thread may call them.
SONDREL_API ControllerProfile GetControllerProfile();
SONDREL_API void SetControllerProfile(const ControllerProfile& profile);

SONDREL_API void SetDeviceSettings(const qfutils::DeviceSettings& settings);
// The text shown on the remote controller; default L"sondrel".
SONDREL_API void SetApplicationTitle(const std::wstring& title);

}  // namespace platform

namespace vrnutils {

// Readers of the controller profile above.
SONDREL_API int GetControllerModelCode();
SONDREL_API bool HasFixedInternalStationPort();
SONDREL_API bool HasConfigurableInternalStationPort();
SONDREL_API int GetInternalStationPortNumber();
SONDREL_API int GetInternalStationBaudIndex();
SONDREL_API bool UsesAlternateBluetoothOffText();
SONDREL_API bool IsRemoteControlUiShown();

}  // namespace vrnutils

namespace qfutils {

SONDREL_API DeviceSettings GetDeviceSettings();
SONDREL_API int GetConnectionProbeCode();
SONDREL_API std::wstring GetApplicationTitle();

class AppSettingsStore;
// The one store of the process.
SONDREL_API AppSettingsStore& GetAppSettingsStore();

// The application's settings of 32-bit values by key, kept in section
// "Settings" of "/appsettings.ini" in the data folder. Loaded on first use;
// Write changes memory only, Save writes the file. When the data folder has
// changed since the load, the next call reloads from the new folder and
// writes not yet saved are dropped. Any thread may call it.
class SONDREL_API AppSettingsStore {
 public:
  // flags is not used.
  void Write(const std::wstring& key, std::int32_t value, int flags = 0);
  // True when the key exists and holds a decimal 32-bit value; out is left
  // as it was otherwise.
  bool Read(const std::wstring& key, std::int32_t& out);
  // False when the file cannot be written; the old file is then unchanged.
  bool Save();

  AppSettingsStore(const AppSettingsStore&) = delete;
  AppSettingsStore& operator=(const AppSettingsStore&) = delete;

 private:
  friend AppSettingsStore& GetAppSettingsStore();
  AppSettingsStore() = default;
};

}  // namespace qfutils
