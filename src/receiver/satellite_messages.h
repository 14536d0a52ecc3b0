#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/export.h"
#include "receiver/messages.h"

// The satellite and receiver-state messages. A frame that fails its check
// leaves the fields of the last accepted frame, except where a decode clears
// them first. Fields known only by their place in the body are named after
// their body offset (value7 is the byte at offset 7).

// "PS": a header byte, three bytes for each of the systems 1 and 2, a trailer byte.
class SONDREL_API CKVLMessage_PS final : public CKVLMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kPS;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint8_t getValue0() const { return value0; }
  std::uint8_t getValue7() const { return value7; }
  // Cleared by every decode, even one that fails.
  const SatelliteSystemTable& getSystems() const { return systems; }
  // The systems the table carries: 1 and 2 for a decoded frame.
  std::uint8_t getSystemMask() const { return systemMask; }
  // For a message built with its contents rather than decoded (the demo
  // receiver's), which may carry every system.
  void setSystems(const SatelliteSystemTable& table, std::uint8_t mask) {
    systems = table;
    systemMask = mask;
  }

 private:
  std::uint8_t value0 = 0;
  std::uint8_t value7 = 0;
  std::uint8_t systemMask = 1 | 2;
  SatelliteSystemTable systems;
};

// "LH" and "Lh": one layout, told apart by the id it is made with. A header,
// one identifier per entry, then the bits of each entry in 32-bit words.
// A frame with more entries or bits than fit here, or than its body holds,
// is invalid and changes nothing.
class SONDREL_API CKVLMessage_LH final : public CKVLMessage {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kMaxBits = 160;
  static constexpr std::size_t kMaxWords = (kMaxBits + 31) / 32;

  explicit CKVLMessage_LH(std::int32_t numericId);
  static bool HasId(std::int32_t id);
  std::int32_t id() const override;
  void decode(const unsigned char* frame) override;

  std::uint8_t getEntryCount() const { return fields.entryCount; }
  std::uint8_t getValue1() const { return fields.value1; }
  std::uint16_t getValue2() const { return fields.value2; }
  std::uint16_t getBitsPerEntry() const { return fields.bitsPerEntry; }
  std::uint32_t getValue6() const { return fields.value6; }
  std::span<const std::uint8_t> getIdentifiers() const {
    return std::span(fields.identifiers).first(fields.entryCount);
  }
  std::size_t getWordsPerEntry() const { return (fields.bitsPerEntry + 31u) / 32u; }
  // The words of entry i (below the entry count), lowest bits first.
  std::span<const std::uint32_t> getWords(std::size_t i) const {
    return std::span(fields.words[i]).first(getWordsPerEntry());
  }

 private:
  struct Fields {
    std::uint8_t entryCount = 0;
    std::uint8_t value1 = 0;
    std::uint16_t value2 = 0;
    std::uint16_t bitsPerEntry = 0;
    std::uint32_t value6 = 0;
    std::array<std::uint8_t, kMaxEntries> identifiers{};
    std::array<std::array<std::uint32_t, kMaxWords>, kMaxEntries> words{};
  };
  std::int32_t numericId;
  Fields fields;
};

// "SI": one byte per satellite.
class SONDREL_API CKVLMessage_SI final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kSI;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::span<const std::uint8_t> getSatellites() const { return satellites; }

 private:
  std::vector<std::uint8_t> satellites;
};

// The satellite status texts "WS", "QS", "LS", "BS", "GS", "NS" and "Is",
// told apart by the id they are made with; consumers parse the frame copy.
class SONDREL_API CKVLMessage_WS final : public CKVLFrameMessage {
 public:
  explicit CKVLMessage_WS(std::int32_t numericId);
  static bool HasId(std::int32_t id);
  std::int32_t id() const override;
  void decode(const unsigned char* frame) override;

 private:
  std::int32_t numericId;
};

// "SS": one status code per satellite, then one further byte and the check.
class SONDREL_API CKVLMessage_SS final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kSS;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  // The status bytes (L - 2 of them) of the last accepted frame; empty while invalid.
  std::span<const std::uint8_t> getPayload() const;
  // Status bytes below 64 whose class in the code table is 0.
  int countCodes() const;
};

// "PI": one state byte.
class SONDREL_API CKVLMessage_PI final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kPI;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint8_t getValue0() const { return value0; }
  bool flagBit() const { return (value0 & 1u) != 0; }

 private:
  std::uint8_t value0 = 0;
};

// "rD" and "rM": valid once the CRC matches; the satellites their entries
// name are counted, and a walk that runs off the frame counts none.
class SONDREL_API CKVLMessage_rD final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::krD;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint32_t getSatelliteCount() const { return satelliteCount; }

 private:
  std::uint32_t satelliteCount = 0;
};

class SONDREL_API CKVLMessage_rM final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::krM;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint32_t getSatelliteCount() const { return satelliteCount; }

 private:
  std::uint32_t satelliteCount = 0;
};

// The class of a 6-bit satellite code (0 to 4); the walks of "SS", "rD" and
// "rM" count the codes of class 0. Codes of 64 and more have none (-1).
SONDREL_API int SatelliteCodeClass(unsigned code);
