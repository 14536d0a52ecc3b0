#pragma once

#include <array>
#include <cstdint>

#include "device/message_base.h"
#include "platform/export.h"

// What a total station's data block tells the model for its status
// snapshot. The station drivers fill it from their replies.
struct StationDataBlock {
  // Three measurement values, then two further values.
  std::array<double, 5> values{};
  std::array<bool, 5> valuesPresent{};
  std::uint32_t word1 = 0;
  bool word1Present = false;
  std::uint32_t word2 = 0;
  bool word2Present = false;
  std::int32_t mode = 0;
  bool modePresent = false;
  std::uint32_t word3 = 0;
  bool word3Present = false;
  std::uint32_t word4 = 1;
  bool word4Present = false;
  std::int32_t word5 = -1;
  bool word5Present = false;
  // A to G.
  std::array<std::uint8_t, 7> status{};
  std::uint32_t word6 = 0;
  std::int32_t word7 = -1;
  std::uint32_t word8 = 0;
  std::uint32_t word9 = 0;
  std::uint32_t word10 = 2;
  std::uint32_t word11 = 4;
  std::uint32_t word12 = 0;
  std::int32_t sequenceNumber = -1;
};

// The data-block message of a total station.
class SONDREL_API CStationDataMessage final : public CMessageBase {
 public:
  CStationDataMessage();
  static constexpr std::int32_t kId = message_ids::kStationEvent;
  std::int32_t id() const override { return kId; }

  StationDataBlock block;
};
