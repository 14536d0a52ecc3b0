#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/export.h"

// What the receiver model knows about the current epoch: the per-epoch
// record it hands to the application by copy, the satellite lists of one
// epoch, and the depth that is valid only while the depth sounder runs.

// The constellation flag of a satellite number: 1 GPS, 2 GLONASS, 4 SBAS,
// 8 Galileo, 16 BeiDou, 32, 64 and 128 for three further ranges; 0 for a
// number in none of them, which counting takes as "skip".
SONDREL_API std::uint32_t SatelliteSystemFlagOf(std::int32_t satelliteNumber);

// The category of a satellite status code: 0 used fully, 2 used partly, any
// other category not used; -1 for codes 64 and above, which have none.
SONDREL_API int SatelliteStatusCategory(std::uint8_t statusCode);

// The depth sounder's thread holds this set while it runs.
SONDREL_API void SetDepthSounderRunning(bool running);
SONDREL_API bool IsDepthSounderRunning();

// What the model caches of a laser-height record.
class SONDREL_API LaserHeightStatus {
 public:
  double lon = 0.0;
  double vAngle = 0.0;
  std::uint8_t chan = 0;
  std::uint8_t transmitterHeight = 0;
  std::uint8_t verticalAngle = 0;
  std::uint8_t channel = 0;
  std::uint8_t position = 0;
  std::uint8_t usable = 0;
  std::uint8_t heightDifferenceError = 0;
  std::uint8_t distanceError = 0;
  std::uint8_t cornerError = 0;
  std::uint8_t otherError = 0;
};

class SONDREL_API ReceiverData {
 public:
  class SONDREL_API PositionBlock {
   public:
    // Degrees.
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 0.0;
    // Written only by SetPositionBlock.
    std::uint32_t word = 7;
  };

  // A machine-control record as it arrives in ME, M1 and M2.
  using MachineBlock = std::array<std::uint8_t, 184>;
  // Counters per constellation: [0] listed, [1] used fully or partly,
  // [2] used fully; they wrap.
  using SatUsageCounts = std::array<std::uint8_t, 3>;
  using SatUsageMap = std::map<std::uint32_t, SatUsageCounts>;

  class SONDREL_API NdWordBlock {
   public:
    // lon, then vAngle, each as its two words in memory order.
    std::array<std::uint32_t, 4> words{};
    // The record's chan minus 1.
    std::int32_t channel = -1;

    double Lon() const;
    double VAngle() const;
  };

  // The machine-control record in its reset state: zeros, last word 1.
  static MachineBlock ClearedMachineBlock();

  ReceiverData();

  void SetPosition(std::uint32_t kind, double latitude, double longitude, double height);
  void SetPositionBlock(std::uint32_t kind, const PositionBlock& block);
  // Returns the norm of the first two values.
  double SetDop(double a, double b, double c);
  void SetSp(double a, double b, double c, double d, double e, double f);
  bool HasMachineData() const;
  // A value of exactly 0.0 on either axis means "not known": nothing changes.
  void SetAccuracy(double horizontal, double vertical);
  // Only the first map of an epoch is kept.
  void SetSatUsageOnce(const SatUsageMap& map);
  void SetSatUsageOnce(SatUsageMap&& map);
  void SetNdStatus(const LaserHeightStatus& status);
  void Reset();

  // Bit 7 marks a position confirmed by the laser-height record.
  std::uint32_t positionKind = 0;
  std::uint8_t hasPosition = 0;
  PositionBlock position;
  std::int32_t epochSequence = -1;
  std::uint8_t lcValid = 0;
  std::array<std::uint8_t, 32> lcBlock{};
  std::array<std::uint8_t, 88> reserved1{};
  std::uint8_t meValid = 0;
  MachineBlock meBlock = ClearedMachineBlock();
  std::uint8_t m1Valid = 0;
  MachineBlock m1Block = ClearedMachineBlock();
  std::uint8_t m2Valid = 0;
  MachineBlock m2Block = ClearedMachineBlock();
  std::uint8_t dnValid = 0;
  std::array<std::uint8_t, 64> dnBlock{};
  std::uint8_t mwValid = 0;
  // The second word holds the bytes 1, 1, 1, 0 in memory order.
  std::array<std::uint32_t, 4> mwWords{0, 0x00010101u, 0, 0};
  std::uint8_t velocityValid = 0;
  std::array<double, 3> velocity{};
  std::uint8_t satUsageValid = 0;
  SatUsageMap satUsage;
  std::uint8_t timeValid = 0;
  std::uint32_t week = 0;
  std::uint32_t msOfWeek = 0;
  std::uint8_t accuracyValid = 0;
  // Horizontal, vertical.
  std::array<double, 2> accuracy{};
  std::uint8_t piValid = 0;
  std::uint8_t piFlag = 0;
  std::uint8_t dopValid = 0;
  std::array<double, 3> dop{};
  double dopNorm = 0.0;
  std::uint8_t spValid = 0;
  std::array<double, 6> sp{};
  std::array<std::uint32_t, 3> reserved2{};
  std::uint8_t ndValid = 0;
  NdWordBlock ndWords;
  // transmitter height, vertical angle, channel, position, usable, then the
  // height-difference, distance, corner and other errors.
  std::array<std::uint8_t, 9> ndBytes{};
};

// The satellite lists of one epoch: the numbers from SI, a status per
// satellite from SS while the list is young enough.
class SONDREL_API SatelliteUsage {
 public:
  static constexpr std::uint32_t kWeekMs = 604800000;
  // A list older than this is not counted, whatever the limit for collecting.
  static constexpr std::uint32_t kMaxCountedAge = 30000;

  void SetAgeLimit(std::uint32_t ms);
  void StartList(std::uint32_t time);
  // time is ms of the GPS week; a time before startTime is in the next week.
  void UpdateAge(std::uint32_t time);
  void SetSatellites(std::span<const std::uint8_t> bytes);
  // Appends the first count bytes; a count beyond the bytes given, or below
  // 0, appends nothing.
  void AppendStatuses(std::span<const std::uint8_t> bytes, std::int64_t count);
  bool IsConsistent() const;
  // Adds this epoch's counts to map; false when the lists do not match.
  bool CountUsed(ReceiverData::SatUsageMap& map) const;

  std::uint32_t startTime = 0;
  std::uint32_t age = 0;
  std::uint32_t ageLimit = 10000;
  std::vector<std::uint8_t> satellites;
  std::vector<std::uint8_t> statuses;
};

class SONDREL_API DepthValue {
 public:
  bool Get(double& out) const;
  // Always true.
  bool RefreshValidity();
  // Always true; the value is stored even while it is not valid.
  bool Set(double v);

  double value = 0.0;
  std::uint8_t valid = 0;
};
