#pragma once

#include <array>
#include <cstdint>

#include "device/connection_records.h"
#include "platform/export.h"

// A total station's status snapshot, as the model keeps it from the
// station's data blocks.
class SONDREL_API ReceiverStateRecord : public CRecordBase {
 public:
  ReceiverStateRecord() = default;
  ReceiverStateRecord(const ReceiverStateRecord&) = default;
  ReceiverStateRecord& operator=(const ReceiverStateRecord&) = default;
  ~ReceiverStateRecord() override;

  std::array<double, 5> values{};
  std::array<std::uint8_t, 5> valuesPresent{};
  std::uint8_t statusA = 0;
  std::uint8_t statusB = 0;
  std::uint8_t word1Present = 0;
  std::uint8_t word2Present = 0;
  std::uint8_t flagPresent = 0;
  std::uint8_t statusC = 0;
  std::uint8_t spare = 0;
  std::uint8_t statusD = 0;
  std::uint8_t statusE = 0;
  std::uint32_t word1 = 0;
  std::uint32_t word2 = 0;
  std::array<std::uint32_t, 7> reserved{};
  std::uint8_t word3Present = 0;
  std::uint32_t word3 = 0;
  std::uint8_t flag = 0;
  std::uint32_t word4 = 1;
  std::uint8_t word4Present = 0;
  std::int32_t word5 = -1;
  std::uint8_t word5Present = 0;
  // Tick count (ms) when the block came.
  std::uint32_t receivedTick = 0;
  std::uint8_t statusF = 0;
  std::uint32_t word6 = 0;
  std::int32_t word7 = -1;
  std::uint8_t statusG = 0;
  std::uint32_t word8 = 0;
  std::uint32_t word9 = 0;
  std::uint32_t word10 = 2;
  std::uint32_t word11 = 4;
  std::uint32_t word12 = 0;
  // The block's sequence number: the snapshot's key.
  std::int32_t key = -1;
};
