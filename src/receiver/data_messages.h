#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/vrn_string.h"
#include "receiver/messages.h"

// The data-link, text and L-band messages. A frame that fails its check, or
// is too short for what it claims, leaves the fields of the last good frame
// (except "PB", which starts each decode from its defaults). Fields known
// only by their place in the body are named value0, value1 ... in body order.

// "DL": the data-link records of a text frame.
class SONDREL_API CKVLMessage_DL final : public CKVLFrameMessage {
 public:
  struct Record {
    char kind = 0;
    char subKind = 0;
    std::int32_t a = -1;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::int32_t d = 0;
    float e = 0;
  };

  static constexpr std::int32_t kId = message_ids::kDL;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::vector<Record>& getRecords() const { return records; }

 private:
  void addRecord(const Record& record);

  std::vector<Record> records;
};

// "DC": a run of 32-bit values filling the body before its checksum.
class SONDREL_API CKVLMessage_DC final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kDC;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::vector<std::uint32_t>& getValues() const { return values; }

 private:
  std::vector<std::uint32_t> values;
};

// "TX" and "RP": a text between a fixed head and tail of the body.
class SONDREL_API CKVLMessage_TX final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kTX;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const CVrnStringA& getText() const { return text; }

 private:
  CVrnStringA text;
};

class SONDREL_API CKVLMessage_RP final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kRP;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const CVrnStringA& getText() const { return text; }

 private:
  CVrnStringA text;
};

// "LB": the L-band status.
class SONDREL_API CKVLMessage_LB final : public CKVLFrameMessage {
 public:
  struct Fields {
    std::uint32_t value0 = 0;
    std::uint16_t value1 = 0;
    std::uint16_t value2 = 0;
    std::uint16_t value3 = 0;
    std::uint32_t value4 = 0;
    std::uint16_t value5 = 0;
    std::uint16_t value6 = 0;
    std::uint16_t value7 = 0;
    std::uint16_t value8 = 0;
    std::uint8_t value9 = 0;
    std::uint8_t value10 = 0;
    std::uint8_t value11 = 0;
  };

  static constexpr std::int32_t kId = message_ids::kLB;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const Fields& getFields() const { return fields; }

 private:
  Fields fields;
};

// "PB": the L-band beam record; kinds other than 6 carry six more values,
// which push the tail fields 48 bytes further.
class SONDREL_API CKVLMessage_PB final : public CKVLFrameMessage {
 public:
  static constexpr std::uint16_t kShortKind = 6;

  struct Fields {
    std::uint32_t value0 = 0;
    std::uint8_t value1 = 0;
    std::uint16_t kind = 0;
    std::uint32_t value2 = 0;
    std::array<double, 3> values3{};  // value3 to value5
    std::array<double, 6> extra{};    // kinds other than 6 only; 0 otherwise
    std::uint8_t value6 = 0;
    std::uint16_t value7 = 0;
    std::uint16_t value8 = 0;
    std::uint8_t value9 = 0;
  };

  static constexpr std::int32_t kId = message_ids::kPB;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const Fields& getFields() const { return fields; }

 private:
  Fields fields;
};
