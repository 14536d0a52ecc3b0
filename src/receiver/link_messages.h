#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/export.h"
#include "platform/vrn_string.h"
#include "receiver/messages.h"

// The long-range Bluetooth link messages and the coordinate-transformation
// message of the receiver stream. Every field is read through the bounded
// reader; a frame too short for a length or count it declares is invalid and
// leaves the fields of the last good frame ("Bs" rebuilds its list at every
// decode, so a failed one leaves it empty). Fields known only by their place
// in the body are named after their body offset (value9 is the value at 9);
// where one byte or word holds two fields, Lo is the one at bit 0 and Hi the
// one above it. None of these classes keeps a frame copy.

// A Bluetooth device address as the module sends it.
using BluetoothAddress = std::array<std::uint8_t, 6>;

// "BE": an event of the receiver's Bluetooth module. Only device events
// (kind 1) are decoded; a frame of another kind is invalid.
class SONDREL_API CKVLMessage_BE final : public CKVLMessage {
 public:
  static constexpr std::uint8_t kDeviceEvent = 1;

  struct Fields {
    std::uint8_t kind = 0;
    std::uint8_t eventCode = 0;
    BluetoothAddress address{};
    std::uint8_t value10 = 0;
  };

  static constexpr std::int32_t kId = message_ids::kBE;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const Fields& getFields() const { return fields; }

 private:
  Fields fields;
};

// "BD": one device found by an inquiry.
class SONDREL_API CKVLMessage_BD final : public CKVLMessage {
 public:
  struct Fields {
    std::uint8_t deviceCount = 0;   // devices in this inquiry ("of")
    std::uint8_t deviceNumber = 0;  // 1 for the first
    BluetoothAddress address{};
    std::uint32_t classOfDevice = 0;
    CVrnStringA name;          // 8-bit text as sent
    std::int8_t signal = 0;    // dBm
    std::uint8_t quality = 0;  // percent
  };

  static constexpr std::int32_t kId = message_ids::kBD;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const Fields& getFields() const { return fields; }

 private:
  Fields fields;
};

// "Bs": the state of the module's current links.
class SONDREL_API CKVLMessage_Bs final : public CKVLMessage {
 public:
  static constexpr std::uint8_t kRecordSize = 10;

  struct Record {
    std::uint16_t portType = 0;
    char linkState = 0;
    BluetoothAddress address{};
    std::int8_t signal = 0;    // dBm
    std::uint8_t quality = 0;  // percent
  };

  static constexpr std::int32_t kId = message_ids::kBs;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  // Cleared by every decode and refilled by a valid frame.
  const std::vector<Record>& getRecords() const { return records; }

 private:
  std::vector<Record> records;
};

// "SD": the long-range connection, with its current and marked positions.
// Kind 0 says the connection has finished; only kind 1 carries fields.
class SONDREL_API CKVLMessage_SD final : public CKVLMessage {
 public:
  static constexpr std::uint8_t kFinished = 0;
  static constexpr std::uint8_t kConnection = 1;

  // Angles in degrees (sent in radians); all 0 after a frame of another
  // kind than 1.
  struct Fields {
    std::uint8_t kind = 0;
    BluetoothAddress address{};
    double currentLatitude = 0;
    double currentLongitude = 0;
    double currentHeight = 0;
    std::uint8_t counter1 = 0;
    std::uint8_t counter2 = 0;
    double markedLatitude = 0;
    double markedLongitude = 0;
    double markedHeight = 0;
    std::uint16_t counter3 = 0;
    CVrnStringA comment;  // 8-bit text as sent
  };

  static constexpr std::int32_t kId = message_ids::kSD;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  bool hasPosition() const { return fields.kind == kConnection; }
  const Fields& getFields() const { return fields; }

 private:
  Fields fields;
};

// "CT": one coordinate-transformation record per frame. The message keeps a
// record of each sub-type 21 to 27; a frame changes only the one it carries.
// Sub-type 0 is invalid; any other sub-type is valid and carries nothing.
class SONDREL_API CKVLMessage_CT final : public CKVLMessage {
 public:
  // Three residuals of one grid point; only the first is signed.
  struct GridPoint {
    std::int16_t value0 = 0;
    std::uint16_t value2 = 0;
    std::uint16_t value4 = 0;
  };

  // 21: Helmert or abridged Molodenski transformation.
  struct Helmert {
    std::uint8_t subType = 21;
    std::uint32_t value1 = 0;
    std::uint32_t value5 = 0;
    std::uint16_t value9 = 0;
    std::int16_t value11 = 0;
    std::array<std::uint32_t, 11> values13{};
    std::uint8_t value57 = 0;
    std::uint16_t value58Lo = 0;  // bits 0 to 9
    std::uint8_t value58Hi = 0;   // bits 10 to 13
    std::uint8_t value60Lo = 0;   // bits 0 to 3
    std::uint8_t value60Hi = 0;   // bits 4 and 5
    std::uint8_t value61Lo = 0;   // bits 0 to 2
    std::uint8_t value61Hi = 0;   // bits 3 to 5
    CVrnStringA sourceName;
    CVrnStringA targetName;
  };

  // 22: Molodenski-Badekas transformation.
  struct MolodenskiBadekas {
    std::uint8_t subType = 22;
    std::uint32_t value1 = 0;
    std::uint32_t value5 = 0;
    std::uint16_t value9 = 0;
    std::int16_t value11 = 0;
    std::array<std::uint32_t, 11> values13{};
    std::uint8_t value57Lo = 0;              // bits 0 to 2
    std::uint8_t value57Hi = 0;              // bits 3 to 5
    std::uint16_t value58Lo = 0;             // bits 0 to 9
    std::uint8_t value58Hi = 0;              // bits 10 to 14
    std::uint8_t value60Lo = 0;              // bits 0 to 3
    std::uint8_t value60Hi = 0;              // bits 4 and 5
    std::array<std::int64_t, 3> values61{};  // 35-bit signed
    std::uint8_t value76 = 0;
    CVrnStringA sourceName;
    CVrnStringA targetName;
  };

  // 23: residuals on an ellipsoidal grid.
  struct EllipsoidalGrid {
    std::uint8_t subType = 23;
    std::uint8_t value1 = 0;
    bool value2Flag0 = false;
    bool value2Flag1 = false;
    std::uint32_t value3 = 0;
    std::uint32_t value7 = 0;
    std::uint16_t value11 = 0;
    std::uint16_t value13 = 0;
    std::int8_t value15 = 0;
    std::int8_t value16 = 0;
    std::int16_t value17 = 0;
    std::array<GridPoint, 16> points19{};
    std::uint8_t value115Lo = 0;  // bits 0 and 1
    std::uint8_t value115Hi = 0;  // bits 2 and 3
    std::uint8_t value116Lo = 0;  // bits 0 to 2
    std::uint8_t value116Hi = 0;  // bits 3 to 5
    std::uint16_t value117 = 0;
  };

  // 24: residuals on a plane grid.
  struct PlaneGrid {
    std::uint8_t subType = 24;
    std::uint8_t value1 = 0;
    bool value2Flag0 = false;
    bool value2Flag1 = false;
    std::uint32_t value3 = 0;
    std::uint32_t value7 = 0;
    std::uint16_t value11 = 0;
    std::uint16_t value13 = 0;
    std::array<std::int16_t, 3> values15{};
    std::array<GridPoint, 16> points21{};
    std::uint8_t value117Lo = 0;  // bits 0 and 1
    std::uint8_t value117Hi = 0;  // bits 2 and 3
    std::uint8_t value118Lo = 0;  // bits 0 to 2
    std::uint8_t value118Hi = 0;  // bits 3 to 5
    std::uint16_t value119 = 0;
  };

  // 25 to 27: projection parameters. The wide values are whole: their low
  // word and their high bits joined, signed ones sign-extended.
  struct Projection25 {
    std::uint8_t subType = 25;
    std::int64_t value1 = 0;  // 34-bit signed
    std::int64_t value5 = 0;  // 35-bit signed
    std::uint32_t value9 = 0;
    std::uint64_t value13 = 0;  // 36-bit
    std::int64_t value17 = 0;   // 35-bit signed
    std::uint8_t value21 = 0;
    std::uint8_t value22 = 0;
  };

  struct Projection26 {
    std::uint8_t subType = 26;
    std::int64_t value1 = 0;    // 34-bit signed
    std::int64_t value5 = 0;    // 35-bit signed
    std::int64_t value9 = 0;    // 34-bit signed
    std::int64_t value13 = 0;   // 34-bit signed
    std::uint64_t value17 = 0;  // 36-bit
    std::int64_t value21 = 0;   // 35-bit signed
    std::uint8_t value25 = 0;
    std::uint8_t value26 = 0;
  };

  struct Projection27 {
    std::uint8_t subType = 27;
    std::int64_t value1 = 0;   // 34-bit signed
    std::int64_t value5 = 0;   // 35-bit signed
    std::uint64_t value9 = 0;  // 40-bit
    std::uint32_t value13 = 0;
    std::uint32_t value17 = 0;
    std::uint64_t value21 = 0;  // 36-bit
    std::int64_t value25 = 0;   // 35-bit signed
    std::uint8_t value29 = 0;
    std::uint8_t value30Lo = 0;  // bits 0 to 4
    bool value30Flag = false;    // bit 5
  };

  static constexpr std::int32_t kId = message_ids::kCT;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  // The sub-type of the last valid frame; 0 before the first.
  std::uint8_t getSubType() const { return subType; }
  const Helmert& getHelmert() const { return helmert; }
  const MolodenskiBadekas& getMolodenskiBadekas() const { return molodenskiBadekas; }
  const EllipsoidalGrid& getEllipsoidalGrid() const { return ellipsoidalGrid; }
  const PlaneGrid& getPlaneGrid() const { return planeGrid; }
  const Projection25& getProjection25() const { return projection25; }
  const Projection26& getProjection26() const { return projection26; }
  const Projection27& getProjection27() const { return projection27; }

 private:
  // Reads the record of a sub-type from the body after its sub-type byte;
  // spare is what L has beyond the sub-type's fixed layout.
  bool decodeRecord(platform::ByteReader& body, std::uint8_t kind, int spare);

  std::uint8_t subType = 0;
  Helmert helmert;
  MolodenskiBadekas molodenskiBadekas;
  EllipsoidalGrid ellipsoidalGrid;
  PlaneGrid planeGrid;
  Projection25 projection25;
  Projection26 projection26;
  Projection27 projection27;
};
