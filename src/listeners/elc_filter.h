#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "device/receiver_data.h"
#include "platform/export.h"

class AntennaRecord;
class CKVLMessage_LC;

// A receiver with a tilt sensor reports each epoch in four messages: the
// time, the position, the position's RMS and the tilt record. The filter
// puts them together into complete epochs and, when asked, picks the one
// with the smallest error, the tilt's share at the antenna included.

// A point as the receiver-data record keeps it: latitude and longitude in
// degrees, height in metres as the receiver sent it, and the kind word
// (`word`), 7 for every point built here.
using GeoPoint = ReceiverData::PositionBlock;

// The tilt record of message "LC", copied byte for byte; angles in radians.
struct ElcData {
  std::uint8_t status = 0;
  std::uint8_t filler1[3]{};
  float angle1 = 0.0f;
  float angle2 = 0.0f;
  float angle3 = 0.0f;
  std::uint16_t value = 0;
  std::uint8_t filler2[2]{};
  float angle4 = 0.0f;
  float angle5 = 0.0f;
  float angle6 = 0.0f;
};
static_assert(sizeof(ElcData) == 32);
static_assert(std::is_trivially_copyable_v<ElcData>);
static_assert(offsetof(ElcData, angle1) == 4 && offsetof(ElcData, value) == 16 &&
              offsetof(ElcData, angle4) == 20);

// The tilt record an "LC" message carries.
SONDREL_API ElcData ElcDataOf(const CKVLMessage_LC& lc);

// One complete epoch.
class SONDREL_API ElcEpochRecord {
 public:
  ElcEpochRecord();

  // Solution type and position (has-position when the type is not 0), the
  // tilt record with its flag, the RMS pair only when both values are not 0,
  // and the time of week.
  void toReceiverData(ReceiverData& out) const;

  // GPS time of week, ms.
  std::uint32_t time = 0xFFFFFFFF;
  ElcData tilt;
  GeoPoint position;
  std::uint32_t solutionType = 0;
  // Metres.
  double horizontalRms = 0.0;
  double verticalRms = 0.0;
};

class SONDREL_API ElcFilter {
 public:
  static constexpr std::uint32_t kNoTime = 0xFFFFFFFF;
  static constexpr std::int32_t kDefaultMaxSpan = 1000;  // ms

  ElcFilter();
  explicit ElcFilter(std::int32_t maxSpan);

  // The time opens an epoch and drops the parts that came before it; the
  // last of the other three parts to arrive closes it.
  void onEpochTime(std::uint32_t time);
  void onTilt(const ElcData& data);
  void onPosition(std::uint32_t solutionType, const GeoPoint& point);
  void onPositionRms(double horizontal, double vertical);

  // With at least two epochs, copies the one of the smallest score
  // sqrt(h² + v² + the tilt's two terms) to out, the earlier on a tie, and
  // returns true; otherwise leaves out alone and returns false. The antenna
  // may be null.
  bool getBestEpoch(ElcEpochRecord& out, const AntennaRecord* antenna);
  // Drops the epochs and the one being put together.
  void clear();
  // A new span drops the epochs collected; the same span keeps them.
  void setMaxSpan(std::int32_t ms);

  // Bits 5 to 7 clear and bit 0 or 1 set.
  static bool isTiltStatusValid(std::uint8_t status);

 private:
  void checkEpochEnd();

  // Oldest first; consecutive epochs with valid tilt that span less than maxSpan.
  std::vector<ElcEpochRecord> epochs;
  std::uint32_t currentTime = kNoTime;
  std::uint32_t tiltStamp = kNoTime;
  ElcData tilt;
  std::uint32_t positionStamp = kNoTime;
  GeoPoint position;
  std::uint32_t solutionType = 0;
  std::uint32_t rmsStamp = kNoTime;
  double horizontalRms = 0.0;
  double verticalRms = 0.0;
  std::int32_t maxSpan = kDefaultMaxSpan;
};
