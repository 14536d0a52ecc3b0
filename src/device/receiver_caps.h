#pragma once

#include <array>
#include <cstdint>

#include "device/connection_records.h"
#include "platform/export.h"

// A firmware version: major, minor, build, compared in that order.
struct SONDREL_API FirmwareVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t build = 0;
};

SONDREL_API bool IsVersionLess(const FirmwareVersion& a, const FirmwareVersion& b);

// One group of option flags: the automatic choice and three options.
struct SONDREL_API ReceiverOptionFlags {
  std::uint8_t automatic = 1;
  std::uint8_t option1 = 0;
  std::uint8_t option2 = 0;
  std::uint8_t option3 = 0;
};

// What the connected receiver can do: filled by the GNSS session, held by
// the receiver driver and copied whole into the capabilities command.
class SONDREL_API ReceiverCaps : public CRecordBase {
 public:
  ReceiverCaps() = default;
  ReceiverCaps(const ReceiverCaps&) = default;
  ReceiverCaps& operator=(const ReceiverCaps&) = default;
  ~ReceiverCaps() override;

  FirmwareVersion firmware;
  std::int32_t modelCode = 0;
  ReceiverOptionFlags optionsA;
  ReceiverOptionFlags optionsB;
  std::uint8_t rtkFlag = 0;
  std::int32_t rtkCounter = 0;
  std::uint8_t sbas = 0;
  std::uint8_t multipathReduction = 0;
  std::uint8_t rawQll = 0;
  std::uint8_t glonassL2cInRtcm3 = 0;
  std::int32_t pppWord = 0;
  std::int32_t pppCounter1 = 0;
  std::int32_t pppCounter2 = 0;
  // Measurement updates per second, by two measures.
  std::int32_t updateRate1 = 1;
  std::int32_t updateRate2 = 1;
  // Periods may be put in the statistics message list.
  std::uint8_t periodsAllowed = 1;
  std::array<std::uint8_t, 10> capabilityFlags{1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::uint8_t furtherCapability = 0;
};

// The receiver's shortest measurement interval in ms: 1000 divided by the
// smaller update rate, or 100 when that rate is not positive.
SONDREL_API std::int32_t GetLogIntervalSeconds(const ReceiverCaps& caps);

SONDREL_API bool IsReceiverModelSetA(std::int32_t modelCode);
SONDREL_API bool IsReceiverModelSetB(std::int32_t modelCode);
