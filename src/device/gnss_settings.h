#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <type_traits>
#include <vector>

#include "device/command_payloads.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// The settings of a GNSS receiver connection. The application fills one and
// the configuration workflow reads it whole to set a receiver up as a base or
// a rover; several sub-records also travel alone as command payloads. Copies
// take every field, with the one exception of the antenna record's first word.

// An antenna as the antenna calibration library lays it out. Its defaults
// are the zeros of a record the library has not filled in.
class SONDREL_API AntennaRecord {
 public:
  AntennaRecord() = default;
  // Both leave word0 alone: it belongs to the object, not to the antenna.
  AntennaRecord(const AntennaRecord& other);
  AntennaRecord& operator=(const AntennaRecord& other);
  virtual ~AntennaRecord();

  std::int32_t word0 = 0;
  std::int32_t word1 = 0;
  std::int32_t word2 = 0;
  std::int32_t word3 = 0;
  std::int32_t word4 = 0;
  CVrnStringW name;
  // 1 marks an antenna of the maker's second brand.
  std::int32_t kind = 0;
  // Metres above the mark.
  double height = 0.0;
  double value = 0.0;
  CVrnStringW text;
  // Add 0.0188 m to the computed height.
  std::uint8_t adjustHeight = 0;
  // Announce the phase-centre position as the antenna reference point too.
  std::uint8_t useReferenceAsArp = 0;

 private:
  void CopyFrom(const AntennaRecord& other);
};

// Laser-height sensor set-up; plain data, copied byte for byte.
struct SONDREL_API FlarixSensorSettings {
  std::int32_t port = 0;
  std::int32_t id = 4;
  double gain = 3.0;
  double tcor = 10000.0;
  double threshold = 0.3;
  std::uint8_t weighting = 0;
  std::uint8_t autoFix = 0;
  double zOffset = 0.1059;
};
static_assert(std::is_trivially_copyable_v<FlarixSensorSettings>);

class SONDREL_API FileLoggingSettings {
 public:
  FileLoggingSettings() = default;
  FileLoggingSettings(const FileLoggingSettings&) = default;
  FileLoggingSettings& operator=(const FileLoggingSettings&) = default;
  virtual ~FileLoggingSettings();

  std::int32_t minSatellites = 5;
  // The log rotates automatically.
  std::uint8_t rotation = 0;
  std::int32_t rotationPeriod = 3600;
  std::int32_t rotationCount = 1;
  std::int32_t word1 = 1;
  std::uint8_t removeOldFiles = 0;
  std::int32_t word2 = 1000;
  // Bit 0 S1 and S2, bit 1 LB, bit 2 PB.
  std::int32_t messageFlags = 0;
  CVrnStringA filePrefix = "log";
};

class SONDREL_API ButtonSettings {
 public:
  ButtonSettings() = default;
  ButtonSettings(const ButtonSettings&) = default;
  ButtonSettings& operator=(const ButtonSettings&) = default;
  virtual ~ButtonSettings();

  // Seconds.
  double loggingPeriod = 1.0;
  CVrnStringW filePrefix;
  CVrnStringW buttonFile;
  // Non-zero "dyn", zero "led".
  std::int32_t action = 0;
  // Non-zero "dynamic", zero "static".
  std::int32_t dynamics = 0;
  // Degrees; negative leaves the other masks alone.
  std::int32_t elevationMask = 0;
  // 0 off, 1 on, 2 always.
  std::int32_t automaticMode = 0;
};

// Satellite systems and signal tracking (GnssSettings::SetPart).
class SONDREL_API GnssSettingsSetPart {
 public:
  struct Satellite {
    std::uint8_t number = 0;
    std::uint8_t used = 0;

    auto operator<=>(const Satellite&) const = default;
  };

  GnssSettingsSetPart() = default;
  GnssSettingsSetPart(const GnssSettingsSetPart&) = default;
  GnssSettingsSetPart& operator=(const GnssSettingsSetPart&) = default;
  virtual ~GnssSettingsSetPart();

  // Bit 0 GPS, 1 GLONASS, 2 SBAS, 3 Galileo, 4 BeiDou, 5 QZSS, 7 IRNSS.
  std::int32_t navSystems = 27;
  std::uint8_t modernSignals = 0;
  std::set<Satellite> satellites;
  // Same bits as navSystems; -1 tracks everything.
  std::int32_t trackSystems = -1;
  std::uint8_t qzssL2c = 0;
  std::uint8_t beidouB1c = 0;
};

// The rover block (GnssSettings::ReceiverPart).
struct SONDREL_API GnssSettingsReceiverPart {
  // 1 RTK, 2 code differential, 3 SBAS differential, 4 RTK of the second kind.
  std::int32_t mode = 1;
  std::int32_t correctionFormat = 3;
  std::int32_t rtcm2Version = 3;
  std::int32_t syncMode = 0;
  std::int32_t baseReceiverClass = 0;
  std::uint8_t forestEnvironment = 0;
  std::int32_t fixLevel = 4;
  // Seconds.
  std::int32_t maxAge = 30;
  std::uint8_t multiBaseOn = 0;
  std::int32_t multiBaseKind = 0;
  std::uint8_t keepPosition = 0;
  double keepLatitude = 0.0;
  double keepLongitude = 0.0;
  double keepHeight = 0.0;
  std::int32_t proxyPort = 2;
  std::int32_t networkKind = 0;
  // 0 in a number means no satellite.
  std::int32_t sbas1Number = 0;
  std::int32_t sbas1Suffix = 0;
  std::int32_t sbas2Number = 0;
  std::int32_t sbas2Suffix = 0;
  std::int32_t sbasMessage0As = 0;
  std::int32_t sbasIono1 = 1;
  std::int32_t sbasIono2 = 1;
  std::uint8_t sbasRaw = 0;
  std::uint8_t sbasNumbering = 0;
  std::uint8_t logCorrections = 0;
  std::uint8_t flag1 = 0;
  std::uint8_t flag2 = 0;
  std::uint8_t vrsOn = 0;
  std::uint8_t ionoFactorOn = 0;
  double ionoFactor = 20000.0;
  std::uint8_t rtkPdopOn = 0;
  double rtkPdop = 3.5;
  std::uint8_t qzssL2cBiasOn = 0;
  double qzssL2cBias = -0.25;
  // Seconds.
  double fixPeriod = 1.0;
  double positionPeriod = 1.0;
  std::uint8_t positionPeriodOn = 1;
  // Take the base antenna's offsets from the catalogue.
  std::uint8_t setBaseAntennaOffsets = 0;
  AntennaRecord baseAntenna;
  std::int32_t pppService = 0;
  LbandServiceSettings lbandService;
  std::uint8_t flarixEnabled = 0;
  FlarixSensorSettings flarix;
  std::uint8_t ionosphereForced = 0;
  FileLoggingSettings fileLogging;
  // 1 corrections through the proxy channel, 2 the channel echoes a port.
  std::int32_t proxyKind = 0;
};

// The base block (GnssSettings::SecondPart).
struct SONDREL_API GnssSettingsSecondPart {
  struct Position {
    // Degrees.
    double latitude = 0.0;
    double longitude = 0.0;
    // Metres.
    double height = 0.0;
    // Bits 0 to 2: latitude, longitude and height are present.
    std::uint32_t flags = 7;
  };
  struct MultiBase {
    std::uint8_t enabled = 0;
    std::int32_t count = 1;
    // Seconds; the receiver offset for a count of 1.
    double delay = 0.03;
  };

  Position position;
  std::int32_t word = 0;
  CVrnStringW textS;
  CVrnStringW textL;
  CVrnStringW textC;
  std::int32_t stationId = 0;
  std::int32_t correctionFormat = 5;
  std::int32_t rtcm2Version = 3;
  // Seconds.
  double outputPeriod = 1.0;
  std::uint8_t outputSuffix = 0;
  MultiBase multiBase;
  // 0 means no limit.
  std::int32_t maxSatellites = 6;
  FileLoggingSettings fileLogging;
};

// The part of the settings the base of the layout holds.
class SONDREL_API GnssSettingsBase {
 public:
  GnssSettingsBase() = default;
  virtual ~GnssSettingsBase();

  // The caller owns the copy, which is null when no block is available.
  virtual GnssSettingsBase* Clone() const = 0;
  virtual GnssSettingsReceiverPart* GetReceiverPart() = 0;
  virtual GnssSettingsSecondPart* GetSecondPart() = 0;

  // 1 rover, 2 base.
  std::int32_t role = 0;
  // Degrees.
  std::int32_t elevationMask = 13;
  // No antenna identity, base position or keep-position lines are sent.
  std::uint8_t skipStationSetup = 0;
  AntennaRecord antenna;
  std::int32_t modelCode = 0;

 protected:
  GnssSettingsBase(const GnssSettingsBase&) = default;
  GnssSettingsBase& operator=(const GnssSettingsBase&) = default;
};

class SONDREL_API GnssSettings : public GnssSettingsBase {
 public:
  using ReceiverPart = GnssSettingsReceiverPart;
  using SecondPart = GnssSettingsSecondPart;
  using SetPart = GnssSettingsSetPart;

  struct EntryText {
    std::vector<CVrnStringW> texts;
    CVrnStringW text;
    // A secret: never written to a trace.
    CVrnStringW pin;
    std::uint8_t flag = 0;
    std::int32_t word = 0;
  };

  // One correction link.
  struct ListEntry {
    // 0 frequency hopping, 1 spread spectrum.
    std::int32_t modemType = 0;
    std::int32_t modemPower = 1;
    // 0 external, 1 internal.
    std::int32_t modemAntenna = 0;
    // Non-zero: an external radio on modemPort.
    std::int32_t externalRadio = 0;
    std::int32_t modemPort = 2;
    EntryText entryText;
    std::int32_t port = -1;
    std::int32_t rateIndex = 6;
    // 2 telephone modem, 3 one that also gets the RT message.
    std::int32_t phoneMode = 0;
    // 0 the internal radio modem, otherwise a port link.
    std::int32_t linkDevice = 1;
    std::uint8_t flag = 0;
  };

  // Five links, all alike.
  GnssSettings();
  GnssSettings(const GnssSettings&) = default;
  GnssSettings& operator=(const GnssSettings&) = default;
  ~GnssSettings() override;

  // Made in a block of the utility library's heap; delete releases it.
  GnssSettingsBase* Clone() const override;
  ReceiverPart* GetReceiverPart() override;
  SecondPart* GetSecondPart() override;

  ReceiverPart receiver;
  SecondPart base;
  std::vector<ListEntry> links;
  std::uint8_t flag = 0;
  // No GGA output for a virtual reference station.
  std::uint8_t noVrsGga = 0;
  // The base uses links 0 to linkCount - 1.
  std::int32_t linkCount = 1;
  std::int32_t roverLinkIndex = 0;
  std::int32_t multipathCode = 0;
  std::int32_t multipathCarrier = 0;
  std::uint8_t qllOn = 0;
  SetPart tracking;
  ButtonSettings buttonSettings;
  CVrnStringW antennaSerial;
  std::int32_t audioVolume = 5;
  std::int32_t chargerMode = 0;
};
