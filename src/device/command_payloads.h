#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "device/connection_records.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// Records that commands carry to the receiver driver. A command owns a heap
// copy of the caller's record, so every record here is polymorphic and a
// copy takes every field.

class AntennaRecord;
struct FlarixSensorSettings;

// A settings record that a payload holds as if by value. The settings header
// includes this one, so the record's type is complete only in the .cpp, where
// the copies are made; a copy copies the record, never shares it.
template <typename T>
class SONDREL_API HeldRecord {
 public:
  HeldRecord();
  HeldRecord(const HeldRecord& other);
  HeldRecord& operator=(const HeldRecord& other);
  ~HeldRecord();

  T& operator*() { return *record; }
  const T& operator*() const { return *record; }
  T* operator->() { return record.get(); }
  const T* operator->() const { return record.get(); }

 private:
  std::unique_ptr<T> record;
};

extern template class HeldRecord<AntennaRecord>;
extern template class HeldRecord<FlarixSensorSettings>;

// One daisy link between two receiver ports.
class SONDREL_API DaisyPortSettings {
 public:
  DaisyPortSettings() = default;
  DaisyPortSettings(const DaisyPortSettings&) = default;
  DaisyPortSettings& operator=(const DaisyPortSettings&) = default;
  virtual ~DaisyPortSettings();

  std::int32_t portIndex = 2;
  // Index of comm_convert::BaudIndexToRate; 4 is 115200.
  std::uint32_t baudIndex = 4;
  std::uint8_t flag0 = 1;
  std::uint8_t flag1 = 0;
  std::int32_t word = -1;
};

// Seed of the precise-point solution: Cartesian WGS 84, metres.
class SONDREL_API PppSeedPosition {
 public:
  PppSeedPosition() = default;
  PppSeedPosition(const PppSeedPosition&) = default;
  PppSeedPosition& operator=(const PppSeedPosition&) = default;
  virtual ~PppSeedPosition();

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  // Sent after the coordinates with two decimals.
  double fourth = 0.0;
};

// The L-band correction service; the user satellite's values count only
// for satellite 8.
class SONDREL_API LbandServiceSettings : public CRecordBase {
 public:
  LbandServiceSettings() = default;
  LbandServiceSettings(const LbandServiceSettings&) = default;
  LbandServiceSettings& operator=(const LbandServiceSettings&) = default;
  ~LbandServiceSettings() override;

  // 1 to 8 name a satellite (8 the user satellite), any other value "auto".
  std::int32_t satellite = 0;
  std::int32_t frequency = 0;
  std::int32_t symbolRate = 2438;
  std::uint32_t serviceId = 0;
  std::uint32_t scramblingVector = 0;
};

// Settings of one receiver port and the correction messages it carries.
class SONDREL_API ReceiverPortSetup : public CRecordBase {
 public:
  ReceiverPortSetup() = default;
  ReceiverPortSetup(const ReceiverPortSetup&) = default;
  ReceiverPortSetup& operator=(const ReceiverPortSetup&) = default;
  ~ReceiverPortSetup() override;

  // Index of comm_convert::BaudIndexToRate.
  std::int32_t baudIndex = 0;
  std::int32_t dataBits = 0;
  // 2 two stop bits, any other value one.
  std::int32_t stopBits = 0;
  // 0 none, 1 even, 2 odd.
  std::int32_t parity = 0;
  // 1 RTS/CTS on.
  std::int32_t handshake = 0;
  // 0 to 3 serial ports "a" to "d", -1 the current terminal.
  std::int32_t portId = 0;
  std::int32_t inputMode = 0;
  // 0 all off, 1 to 6 a correction message set, 7 leave as is.
  std::int32_t messageFormat = 0;
  // Seconds.
  double period = 0.0;
  std::int32_t echoTarget = 0;
};

// Access point and client set-up of the receiver's WLAN module.
class SONDREL_API WlanSettings {
 public:
  WlanSettings() = default;
  WlanSettings(const WlanSettings&) = default;
  WlanSettings& operator=(const WlanSettings&) = default;
  virtual ~WlanSettings();

  CVrnStringA mode;
  CVrnStringA macAddress;
  CVrnStringA accessPointAddress;
  CVrnStringA accessPointName;
  // A secret: never written to a trace.
  CVrnStringA accessPointPassword;
  CVrnStringA accessPointMask;
  bool hideNetworkName = false;
  // A secret: never written to a trace.
  CVrnStringA tcpPassword;
  // Copied, not sent.
  CVrnStringA extraText;
  CVrnStringA clientNetwork;
  // A secret: never written to a trace.
  CVrnStringA clientPassword;
};

// A laser transmitter's position, or a resection site's.
class SONDREL_API FlarixSitePosition {
 public:
  FlarixSitePosition() = default;
  FlarixSitePosition(const FlarixSitePosition&) = default;
  FlarixSitePosition& operator=(const FlarixSitePosition&) = default;
  virtual ~FlarixSitePosition();

  // Transmitter number minus 1.
  std::int32_t index = 0;
  // Degrees, north and east positive.
  double latitude = 0.0;
  double longitude = 0.0;
  // Metres; the receiver gets height + heightOffset.
  double height = 0.0;
  // Copied, not sent.
  double extra1 = 0.0;
  double heightOffset = 0.0;
  // Copied, not sent.
  double extra2 = 0.0;
  double sigma = 0.0;
  std::int32_t word = 0;
  std::int32_t site = 0;
};

// The laser sensor set-up and the transmitters in use.
class SONDREL_API FlarixTransmitterSetup {
 public:
  FlarixTransmitterSetup() = default;
  FlarixTransmitterSetup(const FlarixTransmitterSetup&) = default;
  FlarixTransmitterSetup& operator=(const FlarixTransmitterSetup&) = default;
  virtual ~FlarixTransmitterSetup();

  std::int32_t word = 0;
  HeldRecord<FlarixSensorSettings> sensor;
  // The transmitters' sites are self-resected rather than fixed.
  std::uint8_t selfResection = 0;
  // Transmitters 1 to 4.
  std::array<std::uint8_t, 4> transmitterInUse{};
};

// The receiver as an NTRIP server.
class SONDREL_API NtripServerSettings {
 public:
  NtripServerSettings() = default;
  NtripServerSettings(const NtripServerSettings&) = default;
  NtripServerSettings& operator=(const NtripServerSettings&) = default;
  virtual ~NtripServerSettings();

  CVrnStringA casterAddress;
  std::uint32_t casterPort = 0;
  CVrnStringA user;
  // A secret: never written to a trace.
  CVrnStringA password;
  CVrnStringA mountPoint;
};

// The receiver's timed recording jobs, their command texts and the active
// flag of each job.
class SONDREL_API SessionSchedule : public CRecordBase {
 public:
  static constexpr int kJobCount = 16;
  static constexpr int kCommandCount = 8;
  static constexpr int kCommandLength = 64;

  struct Job {
    std::int32_t value = 0;
    std::int32_t days = 0;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    // Only a valid job is written.
    std::uint8_t valid = 0;
  };

  struct Command {
    // NUL-terminated.
    std::array<char, kCommandLength + 1> text{};
    std::uint8_t valid = 0;
  };

  SessionSchedule() = default;
  SessionSchedule(const SessionSchedule&) = default;
  SessionSchedule& operator=(const SessionSchedule&) = default;
  ~SessionSchedule() override;

  std::int32_t word = 0;
  std::array<Job, kJobCount> jobs{};
  std::array<Command, kCommandCount> commands{};
  // Non-zero is "y".
  std::array<std::uint8_t, kJobCount> active{};
};

// Event-marker input of one timing port.
class SONDREL_API EventInputSettings : public CRecordBase {
 public:
  EventInputSettings() = default;
  EventInputSettings(const EventInputSettings&) = default;
  EventInputSettings& operator=(const EventInputSettings&) = default;
  ~EventInputSettings() override;

  // 0 port "a", 1 port "b".
  std::int32_t port = 0;
  // 0 on, 1 off.
  std::int32_t input = 0;
  // 0 rising, 1 falling.
  std::int32_t edge = 0;
  // 0 "gps", 1 "glo", 2 "utcusno", 3 "utcsu".
  std::int32_t referenceTime = 0;
};

// Pulse-per-second output of one timing port; codes as in
// EventInputSettings.
class SONDREL_API PpsOutputSettings : public CRecordBase {
 public:
  PpsOutputSettings() = default;
  PpsOutputSettings(const PpsOutputSettings&) = default;
  PpsOutputSettings& operator=(const PpsOutputSettings&) = default;
  ~PpsOutputSettings() override;

  std::int32_t port = 0;
  // 0 on, 1 off.
  std::int32_t output = 0;
  std::int32_t edge = 0;
  std::int32_t referenceTime = 0;
  std::int32_t periodMs = 0;
  std::int32_t offsetMs = 0;
  std::int32_t offsetNs = 0;
  std::int32_t markedPeriod = 0;
};

// The NMEA sentences of one receiver port. The defaults leave every
// sentence as it is.
class SONDREL_API NmeaOutputSettings : public CRecordBase {
 public:
  static constexpr int kSentenceCount = 15;
  // Holds the GP talker switch instead of a sentence.
  static constexpr int kTalkerIndex = 13;

  NmeaOutputSettings() = default;
  NmeaOutputSettings(const NmeaOutputSettings&) = default;
  NmeaOutputSettings& operator=(const NmeaOutputSettings&) = default;
  ~NmeaOutputSettings() override;

  // -1 leave as is, 0 off, 1 on.
  std::array<std::int32_t, kSentenceCount> sentenceStates = [] {
    std::array<std::int32_t, kSentenceCount> states{};
    states.fill(-1);
    return states;
  }();
  std::int32_t portId = 2;
  // Written unchanged into the rate line.
  std::int32_t rate = 4;
  std::int32_t periodMs = 1000;
  // Switch every message of the port off and set its rate first.
  std::uint8_t resetFirst = 1;
};

// Typed events for the receiver's current log. Each part is written only
// when present.
class SONDREL_API LogEventRecord : public CRecordBase {
 public:
  struct OptionalFlag {
    std::uint8_t present = 0;
    std::uint8_t value = 0;
  };
  struct OptionalText {
    std::uint8_t present = 0;
    CVrnStringW text;
  };
  struct TimePerPoint {
    std::uint8_t present = 0;
    // 1 by time, 0 plain.
    std::uint8_t mode = 0;
    std::uint8_t hasTime = 0;
    // Seconds.
    double time = 0.0;
  };

  LogEventRecord() = default;
  LogEventRecord(const LogEventRecord&) = default;
  LogEventRecord& operator=(const LogEventRecord&) = default;
  ~LogEventRecord() override;

  std::uint8_t hasAntenna = 0;
  HeldRecord<AntennaRecord> antenna;
  // 1 slant height.
  std::int32_t antennaHeightKind = 0;
  // Metres.
  double antennaHeight = 0.0;
  // Set: the antenna events take their C names.
  OptionalFlag antennaCMark;
  // Set: static.
  OptionalFlag dynamics;
  OptionalText site;
  // Set: the site event takes its C name.
  OptionalFlag siteCMark;
  OptionalText login;
  OptionalText description;
  TimePerPoint timePerPoint;
  OptionalText save;
  OptionalText cancel;
};

// A firmware image and where the receiver stores and loads it.
class SONDREL_API FirmwareUpdateRequest {
 public:
  FirmwareUpdateRequest() = default;
  FirmwareUpdateRequest(const FirmwareUpdateRequest&) = default;
  FirmwareUpdateRequest& operator=(const FirmwareUpdateRequest&) = default;
  virtual ~FirmwareUpdateRequest();

  std::int32_t word = 0;
  std::vector<std::uint8_t> image;
  // First argument of "fld".
  CVrnStringA target;
  // Under "/log/" on the receiver.
  CVrnStringA fileName;
  // Image bytes per packet.
  std::uint32_t blockSize = 0;
  // Milliseconds per packet write; also sent with "put".
  std::uint32_t timeout = 0;
  // The image's SHA-256 in hex; empty when none is known, and then the
  // image goes out unverified.
  CVrnStringA sha256;
};
