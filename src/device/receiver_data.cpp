#include "device/receiver_data.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <utility>

namespace {

struct SystemRange {
  std::int32_t first;
  std::int32_t last;
  std::uint32_t flag;
};

constexpr SystemRange kSystemRanges[] = {
    {1, 37, 1},      {38, 70, 2},    {71, 106, 8},   {120, 158, 4},
    {169, 182, 128}, {183, 192, 64}, {193, 202, 32}, {203, 244, 16},
};

struct CategoryRange {
  std::uint8_t first;
  std::uint8_t last;
  std::uint8_t category;
};

constexpr CategoryRange kCategoryRanges[] = {
    {0, 3, 0},   {4, 12, 1},  {13, 14, 2}, {15, 15, 1}, {16, 16, 2}, {17, 18, 1}, {19, 20, 2}, {21, 21, 0},
    {22, 24, 1}, {25, 25, 3}, {26, 26, 1}, {27, 27, 2}, {28, 29, 1}, {30, 31, 2}, {32, 32, 1}, {33, 33, 0},
    {34, 40, 3}, {41, 49, 0}, {50, 50, 3}, {51, 60, 0}, {61, 61, 2}, {62, 62, 3}, {63, 63, 4},
};

constexpr std::size_t kStatusCodeCount = 64;

// One look-up per status byte instead of a walk of the ranges.
constexpr std::array<std::uint8_t, kStatusCodeCount> BuildCategoryTable() {
  std::array<std::uint8_t, kStatusCodeCount> table{};
  for (const CategoryRange& range : kCategoryRanges) {
    for (int code = range.first; code <= range.last; ++code)
      table[static_cast<std::size_t>(code)] = range.category;
  }
  return table;
}

constexpr bool RangesCoverEveryCodeOnce() {
  int next = 0;
  for (const CategoryRange& range : kCategoryRanges) {
    if (range.first != next || range.last < range.first) return false;
    next = range.last + 1;
  }
  return next == static_cast<int>(kStatusCodeCount);
}
static_assert(RangesCoverEveryCodeOnce());

constexpr std::array<std::uint8_t, kStatusCodeCount> kCategoryOfCode = BuildCategoryTable();

constexpr std::uint32_t FlagOfNumber(std::int32_t satelliteNumber) {
  for (const SystemRange& range : kSystemRanges) {
    if (satelliteNumber >= range.first && satelliteNumber <= range.last) return range.flag;
  }
  return 0;
}

constexpr bool FlagsAreSingleBitsOfTheLowByte() {
  for (const SystemRange& range : kSystemRanges) {
    if (range.flag == 0 || range.flag > 0x80 || (range.flag & (range.flag - 1)) != 0) return false;
  }
  return true;
}
static_assert(FlagsAreSingleBitsOfTheLowByte());

// The system flag of every satellite number a list byte can hold.
constexpr std::array<std::uint8_t, 256> BuildFlagTable() {
  std::array<std::uint8_t, 256> table{};
  for (int number = 0; number < 256; ++number)
    table[static_cast<std::size_t>(number)] = static_cast<std::uint8_t>(FlagOfNumber(number));
  return table;
}

constexpr std::array<std::uint8_t, 256> kFlagOfListedNumber = BuildFlagTable();

constexpr int kUsedFully = 0;
constexpr int kUsedPartly = 2;

// The solution types whose position the laser-height record can confirm.
constexpr std::uint32_t kConfirmableKinds[] = {3, 4, 13, 14, 16, 17};

bool IsConfirmableKind(std::uint32_t kind) {
  return std::ranges::find(kConfirmableKinds, kind & 0x1Fu) != std::end(kConfirmableKinds);
}

constexpr std::uint32_t kLaserConfirmedBit = 0x80;

std::atomic<bool> g_depthSounderRunning{false};

}  // namespace

std::uint32_t SatelliteSystemFlagOf(std::int32_t satelliteNumber) { return FlagOfNumber(satelliteNumber); }

int SatelliteStatusCategory(std::uint8_t statusCode) {
  if (statusCode >= kStatusCodeCount) return -1;
  return kCategoryOfCode[statusCode];
}

void SetDepthSounderRunning(bool running) { g_depthSounderRunning.store(running, std::memory_order_release); }

bool IsDepthSounderRunning() { return g_depthSounderRunning.load(std::memory_order_acquire); }

double ReceiverData::NdWordBlock::Lon() const {
  return std::bit_cast<double>(std::array<std::uint32_t, 2>{words[0], words[1]});
}

double ReceiverData::NdWordBlock::VAngle() const {
  return std::bit_cast<double>(std::array<std::uint32_t, 2>{words[2], words[3]});
}

ReceiverData::MachineBlock ReceiverData::ClearedMachineBlock() {
  MachineBlock block{};
  // The record's last word, 1 in little-endian order.
  block[block.size() - 4] = 1;
  return block;
}

ReceiverData::ReceiverData() = default;

void ReceiverData::SetPosition(std::uint32_t kind, double latitude, double longitude, double height) {
  positionKind = kind;
  position.latitude = latitude;
  position.longitude = longitude;
  position.height = height;
  hasPosition = kind != 0;
}

void ReceiverData::SetPositionBlock(std::uint32_t kind, const PositionBlock& block) {
  positionKind = kind;
  position = block;
  hasPosition = kind != 0;
}

double ReceiverData::SetDop(double a, double b, double c) {
  dop = {a, b, c};
  dopNorm = std::sqrt(a * a + b * b);
  dopValid = 1;
  return dopNorm;
}

void ReceiverData::SetSp(double a, double b, double c, double d, double e, double f) {
  sp = {a, b, c, d, e, f};
  spValid = 1;
}

bool ReceiverData::HasMachineData() const { return meValid != 0 || dnValid != 0 || mwValid != 0; }

void ReceiverData::SetAccuracy(double horizontal, double vertical) {
  if (horizontal == 0.0 || vertical == 0.0) return;
  accuracy = {horizontal, vertical};
  accuracyValid = 1;
}

void ReceiverData::SetSatUsageOnce(const SatUsageMap& map) {
  if (satUsageValid != 0) return;
  satUsage = map;
  satUsageValid = 1;
}

void ReceiverData::SetSatUsageOnce(SatUsageMap&& map) {
  if (satUsageValid != 0) return;
  satUsage = std::move(map);
  satUsageValid = 1;
}

void ReceiverData::SetNdStatus(const LaserHeightStatus& status) {
  const auto lon = std::bit_cast<std::array<std::uint32_t, 2>>(status.lon);
  const auto vAngle = std::bit_cast<std::array<std::uint32_t, 2>>(status.vAngle);
  ndWords.words = {lon[0], lon[1], vAngle[0], vAngle[1]};
  ndWords.channel = static_cast<std::int32_t>(status.chan) - 1;
  ndBytes = {status.transmitterHeight, status.verticalAngle, status.channel,
             status.position,          status.usable,        status.heightDifferenceError,
             status.distanceError,     status.cornerError,   status.otherError};
  ndValid = status.transmitterHeight != 0 || status.verticalAngle != 0 || status.channel != 0 ||
            status.position != 0 || status.usable != 0;
  if (status.position != 0 && status.usable != 0 && IsConfirmableKind(positionKind)) {
    positionKind |= kLaserConfirmedBit;
  }
}

void ReceiverData::Reset() {
  // Copied from one made once rather than built afresh each time.
  static const ReceiverData kEmpty;
  *this = kEmpty;
}

void SatelliteUsage::SetAgeLimit(std::uint32_t ms) { ageLimit = ms; }

void SatelliteUsage::StartList(std::uint32_t time) {
  startTime = time;
  age = 0;
}

void SatelliteUsage::UpdateAge(std::uint32_t time) {
  const std::uint32_t now = startTime > time ? time + kWeekMs : time;
  age = now - startTime;
}

void SatelliteUsage::SetSatellites(std::span<const std::uint8_t> bytes) {
  satellites.assign(bytes.begin(), bytes.end());
  statuses.clear();
}

void SatelliteUsage::AppendStatuses(std::span<const std::uint8_t> bytes, std::int64_t count) {
  if (age > ageLimit) return;
  if (count <= 0 || static_cast<std::uint64_t>(count) > bytes.size()) return;
  // Once the statuses outnumber the satellites the list stays inconsistent
  // until the next one starts, so more of them are not kept: a receiver that
  // sends no time message cannot grow the list without end.
  const std::size_t room = satellites.size() + 1 - std::min(statuses.size(), satellites.size() + 1);
  const std::size_t taken = std::min(static_cast<std::size_t>(count), room);
  statuses.insert(statuses.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
}

bool SatelliteUsage::IsConsistent() const {
  return satellites.size() == statuses.size() && age <= kMaxCountedAge;
}

bool SatelliteUsage::CountUsed(ReceiverData::SatUsageMap& map) const {
  if (!IsConsistent()) return false;
  // Counted per system flag (each a single bit of the low byte) first, then
  // added to the map's entries, which are made only for a system seen.
  constexpr std::size_t kFlagBits = 8;
  std::array<ReceiverData::SatUsageCounts, kFlagBits> counts{};
  std::array<bool, kFlagBits> seen{};
  for (std::size_t i = 0; i < satellites.size(); ++i) {
    std::uint32_t flag = kFlagOfListedNumber[satellites[i]];
    if (flag == 0) continue;
    if (flag == 64) flag = 4;
    const auto bit = static_cast<std::size_t>(std::countr_zero(flag));
    seen[bit] = true;
    ReceiverData::SatUsageCounts& entry = counts[bit];
    ++entry[0];
    const int category = SatelliteStatusCategory(statuses[i]);
    if (category == kUsedFully || category == kUsedPartly) ++entry[1];
    if (category == kUsedFully) ++entry[2];
  }
  for (std::size_t bit = 0; bit < kFlagBits; ++bit) {
    if (!seen[bit]) continue;
    ReceiverData::SatUsageCounts& entry = map[1u << bit];
    for (std::size_t k = 0; k < entry.size(); ++k)
      entry[k] = static_cast<std::uint8_t>(entry[k] + counts[bit][k]);
  }
  return true;
}

bool DepthValue::Get(double& out) const {
  if (valid == 0) return false;
  out = value;
  return true;
}

bool DepthValue::RefreshValidity() {
  if (valid == 0) valid = IsDepthSounderRunning();
  return true;
}

bool DepthValue::Set(double v) {
  if (valid == 0) RefreshValidity();
  value = v;
  return true;
}
