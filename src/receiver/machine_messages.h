#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/export.h"
#include "platform/vrn_string.h"
#include "receiver/messages.h"

// The machine-control messages ("ME", "M1", "M2", "DN", "Dn", "RR", "MW")
// and the laser-height messages ("ND", "NB"). Fields the receiver sends
// without a known meaning are kept as sent and named after their body
// offset: value48 is the value at offset 48, values28 the run from 28.
// A frame that fails its check, or is too short, leaves the last fields.
//
// The receiver model copies the blocks whole into the exported record, so
// each block is laid out as that record's block, without a byte of padding:
// the gaps are zero fields of their own, and a decoded block is byte for byte
// the record's fresh block when its values are.

// The head that "ME" and "DN" share (body offsets 0 to 51).
struct MachineHead {
  std::uint32_t rttime = 0;
  std::uint32_t reserved4 = 0;
  std::array<double, 3> values4{};
  std::array<std::uint32_t, 5> values28{};
  std::uint32_t value48 = 0;
};
static_assert(offsetof(MachineHead, values4) == 8 && sizeof(MachineHead) == 56, "the head has no padding");

// The machine-status block of "ME", "M1" and "M2", copied whole by the
// receiver model.
struct MachineStatusBlock {
  MachineHead head;
  std::array<std::uint32_t, 11> values52{};
  std::uint32_t value96 = 0;
  std::uint32_t value100 = 0;
  std::uint8_t value104 = 0;
  std::uint8_t gnssStatus = 0;  // 1 no position, 2 no attitude
  std::uint8_t bodyImuStatus = 0;
  std::uint8_t boomImuStatus = 0;
  std::uint8_t stickImuStatus = 0;
  std::uint8_t bucketImuStatus = 0;
  std::uint8_t kfStatus = 0;
  std::uint8_t controllerStatus = 0;  // bits of MachineControllerBits
  std::array<std::uint32_t, 13> values112{};
  std::uint32_t value164 = 0;
  std::uint32_t value168 = 0;
  std::uint32_t reserved176 = 0;
  std::uint32_t received = 0;  // 1 once a frame was decoded; the block's last word
};
static_assert(offsetof(MachineStatusBlock, values52) == 56 && offsetof(MachineStatusBlock, value104) == 108 &&
                  offsetof(MachineStatusBlock, values112) == 116 &&
                  offsetof(MachineStatusBlock, received) == 180 && sizeof(MachineStatusBlock) == 184,
              "the receiver model copies 184 bytes, the received word last, with no padding");

namespace machine_bits {
inline constexpr std::uint8_t kNoPosition = 1;
inline constexpr std::uint8_t kNoAttitude = 2;
inline constexpr std::uint8_t kBadFilter = 1;
inline constexpr std::uint8_t kOutOfWorkingWindow = 2;
inline constexpr std::uint8_t kOutOfDesignArea = 4;
inline constexpr std::uint8_t kSwitchInvalid = 64;
}  // namespace machine_bits

// "ME", "M1", "M2": one layout, told apart by the id it is made with.
class SONDREL_API CKVLMessage_ME final : public CKVLMessage {
 public:
  // The statuses statusText describes, by index.
  enum EStatus : int { GNSS = 0, BODY_IMU, BOOM_IMU, STICK_IMU, BUCKET_IMU, FILTER, CONTROLLER };

  explicit CKVLMessage_ME(std::int32_t numericId);

  static bool HasId(std::int32_t id);
  std::int32_t id() const override;
  void decode(const unsigned char* frame) override;

  const MachineStatusBlock& getBlock() const { return block; }
  std::uint32_t getRttime() const { return block.head.rttime; }

  // The text of one status (EStatus); "Unknown" for another index or an
  // invalid message.
  CVrnStringW statusText(int index) const;
  // Logs every status, unless the message is invalid or reports a normal
  // running state (rttime set, no status, controller 0 or 128).
  void logStatuses() const;

 private:
  static CVrnStringW codeStatusText(std::uint8_t code);

  std::int32_t numericId;
  MachineStatusBlock block;
};

// "DN", "Dn": the machine head and two bytes.
struct MachineHeadBlock {
  MachineHead head;
  std::uint8_t value52 = 0;
  std::uint8_t value53 = 0;
  std::array<std::uint8_t, 6> reserved58{};
};
static_assert(offsetof(MachineHeadBlock, reserved58) == 58 && sizeof(MachineHeadBlock) == 64,
              "the receiver model copies 64 bytes, with no padding");

class SONDREL_API CKVLMessage_DN final : public CKVLMessage {
 public:
  explicit CKVLMessage_DN(std::int32_t numericId);

  static bool HasId(std::int32_t id);
  std::int32_t id() const override;
  void decode(const unsigned char* frame) override;

  const MachineHeadBlock& getBlock() const { return block; }

 private:
  std::int32_t numericId;
  MachineHeadBlock block;
};

struct MachineRRBlock {
  std::array<std::uint8_t, 6> values0{};
  std::uint16_t value6 = 0;
  std::uint16_t value8 = 0;
};

class SONDREL_API CKVLMessage_RR final : public CKVLMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kRR;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const MachineRRBlock& getBlock() const { return block; }

 private:
  MachineRRBlock block;
};

// Four words as the receiver model keeps them; the three bytes start at 1.
struct MachineMWBlock {
  std::uint32_t value0 = 0;
  std::uint8_t value4 = 1;
  std::uint8_t value5 = 1;
  std::uint8_t value6 = 1;
  std::uint8_t reserved7 = 0;
  std::uint32_t value8 = 0;
  std::uint32_t value12 = 0;
};
static_assert(offsetof(MachineMWBlock, value8) == 8 && sizeof(MachineMWBlock) == 16,
              "the receiver model copies four words, with no padding");

class SONDREL_API CKVLMessage_MW final : public CKVLMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kMW;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const MachineMWBlock& getBlock() const { return block; }

 private:
  MachineMWBlock block;
};

// The laser-height record as sent; lat and lon in radians.
struct LaserHeightRecord {
  double lat = 0.0;
  double lon = 0.0;
  double gpsHt = 0.0;
  double trHt = 0.0;  // height from the laser transmitter
  float sigma = 0.0F;
  std::uint8_t soln = 0;
  std::uint8_t tranBat = 0;
  std::uint8_t recBat = 0;
  std::uint8_t error = 0;
  double vAngle = 0.0;
  std::uint8_t chan = 0;
};

// What a decode makes of the record; all clear when it fails.
struct LaserHeightFlags {
  bool transmitterHeight = false;
  bool verticalAngle = false;
  bool channel = false;
  bool position = false;
  bool sigma = false;
  bool usable = false;
  bool heightDifferenceError = false;
  bool distanceError = false;
  bool cornerError = false;
  bool otherError = false;
};

// "ND": one laser-height record and the flags it earns.
class SONDREL_API CKVLMessage_ND final : public CKVLMessage {
 public:
  // Error codes of the record.
  static constexpr std::uint8_t kErrorNone = 0;
  static constexpr std::uint8_t kErrorDistance = 10;
  static constexpr std::uint8_t kErrorCorner = 13;
  static constexpr std::uint8_t kErrorHeightDifference = 100;

  // Reads the trace switch once.
  CKVLMessage_ND();

  static constexpr std::int32_t kId = message_ids::kND;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const LaserHeightRecord& getRecord() const { return record; }
  const LaserHeightFlags& getFlags() const { return flags; }

 private:
  void deriveFlags();

  bool trace;
  LaserHeightRecord record;
  LaserHeightFlags flags;
};

struct LaserHeightNBBlock {
  std::uint8_t value0 = 0;
  std::uint32_t value1 = 0;
  std::uint8_t value5 = 0;
  std::uint8_t value6 = 0;
  std::array<std::uint16_t, 4> values7{};  // offsets 7, 9, 11, 13
  std::uint8_t value15 = 0;
  std::uint8_t value16 = 0;
  std::uint8_t value17 = 0;
  std::uint8_t value18 = 0;  // the checksum when L is 19
};

class SONDREL_API CKVLMessage_NB final : public CKVLMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kNB;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const LaserHeightNBBlock& getBlock() const { return block; }

 private:
  LaserHeightNBBlock block;
};
