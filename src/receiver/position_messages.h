#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "receiver/messages.h"

// The position, velocity and time messages. Each decode keeps the fields of
// the last frame that passed its check; a frame that fails leaves them as
// they were. Fields known only by their place in the body are named value0,
// value1 ... in body order. "PG", "VG", "SP", "GT" and "BI" keep no frame
// copy; theirs stays empty.

// "~~": opens an epoch.
class SONDREL_API CKVLMessage_Tilde final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kTilde;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  // The receiver's time of day, ms.
  std::uint32_t getValue() const { return value; }

 private:
  std::uint32_t value = 0;
};

// "PG": the geodetic position; invalid when a coordinate or the sigma is NaN.
class SONDREL_API CKVLMessage_PG final : public CKVLFrameMessage {
 public:
  CKVLMessage_PG();
  static constexpr std::int32_t kId = message_ids::kPG;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  double getLatitude() const { return fields.latitude; }    // rad
  double getLongitude() const { return fields.longitude; }  // rad
  double getHeight() const { return fields.height; }
  float getSigma() const { return fields.sigma; }
  std::uint8_t getSolutionType() const { return fields.solutionType; }

 private:
  struct Fields {
    double latitude = 0;
    double longitude = 0;
    double height = 0;
    float sigma = 0;
    std::uint8_t solutionType = 0;
  };
  Fields fields;
  bool traceOn;  // the trace switch as it was when the prototype was made
};

// "VG": the velocity, value0 to value2 its components.
class SONDREL_API CKVLMessage_VG final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kVG;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::array<float, 4>& getValues() const { return fields.values; }
  std::uint8_t getValue4() const { return fields.value4; }

 private:
  struct Fields {
    std::array<float, 4> values{};
    std::uint8_t value4 = 0;
  };
  Fields fields;
};

// "DP": the dilution of precision.
class SONDREL_API CKVLMessage_DP final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kDP;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::array<float, 3>& getValues() const { return fields.values; }
  std::uint8_t getValue3() const { return fields.value3; }

 private:
  struct Fields {
    std::array<float, 3> values{};
    std::uint8_t value3 = 0;
  };
  Fields fields;
};

// "SP": ten values; invalid when one is NaN.
class SONDREL_API CKVLMessage_SP final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kSP;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::array<float, 10>& getValues() const { return fields.values; }
  std::uint8_t getValue10() const { return fields.value10; }

 private:
  struct Fields {
    std::array<float, 10> values{};
    std::uint8_t value10 = 0;
  };
  Fields fields;
};

// "SG": the position and velocity RMS; value0 and value1 are the horizontal
// and vertical position RMS.
class SONDREL_API CKVLMessage_SG final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kSG;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::array<float, 4>& getValues() const { return fields.values; }
  std::uint8_t getValue4() const { return fields.value4; }

 private:
  struct Fields {
    std::array<float, 4> values{};
    std::uint8_t value4 = 0;
  };
  Fields fields;
};

// "GT": the receiver time; value0 the time of week in ms, value1 the week.
class SONDREL_API CKVLMessage_GT final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kGT;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint32_t getValue0() const { return fields.value0; }
  std::uint16_t getValue1() const { return fields.value1; }

 private:
  struct Fields {
    std::uint32_t value0 = 0;
    std::uint16_t value1 = 0;
  };
  Fields fields;
};

// "UO": one byte at body offset 18; the rest of the frame is in its copy.
class SONDREL_API CKVLMessage_UO final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kUO;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint8_t getValue0() const { return value0; }

 private:
  std::uint8_t value0 = 0;
};

// "DO": one float, kept widened.
class SONDREL_API CKVLMessage_DO final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kDO;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  double getValue0() const { return value0; }

 private:
  double value0 = 0;
};

// "BI": three doubles, a 16-bit and an 8-bit value.
class SONDREL_API CKVLMessage_BI final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kBI;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  const std::array<double, 3>& getValues() const { return fields.values; }
  std::uint16_t getValue3() const { return fields.value3; }
  std::uint8_t getValue4() const { return fields.value4; }

 private:
  struct Fields {
    std::array<double, 3> values{};
    std::uint16_t value3 = 0;
    std::uint8_t value4 = 0;
  };
  Fields fields;
};

// "LC": the tilt sensor's reading; invalid when one of value5 to value7 is 0.
class SONDREL_API CKVLMessage_LC final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kLC;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint8_t getValue0() const { return fields.value0; }
  // value1 to value3
  const std::array<std::uint32_t, 3>& getWords() const { return fields.words; }
  std::uint16_t getValue4() const { return fields.value4; }
  // value5 to value7
  const std::array<float, 3>& getFloats() const { return fields.floats; }

 private:
  struct Fields {
    std::uint8_t value0 = 0;
    std::array<std::uint32_t, 3> words{};
    std::uint16_t value4 = 0;
    std::array<float, 3> floats{};
  };
  Fields fields;
};

// "sA": the 32-bit values from body offset 29 are kept as the words they
// arrive as (value5 to value13).
class SONDREL_API CKVLMessage_sA final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::ksA;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint32_t getValue0() const { return fields.value0; }
  std::uint8_t getValue1() const { return fields.value1; }
  // value2 to value4
  const std::array<double, 3>& getDoubles() const { return fields.doubles; }
  // value5 to value13
  const std::array<std::uint32_t, 9>& getWords() const { return fields.words; }
  std::uint8_t getValue14() const { return fields.value14; }
  std::uint8_t getValue15() const { return fields.value15; }

 private:
  struct Fields {
    std::uint32_t value0 = 0;
    std::uint8_t value1 = 0;
    std::array<double, 3> doubles{};
    std::array<std::uint32_t, 9> words{};
    std::uint8_t value14 = 0;
    std::uint8_t value15 = 0;
  };
  Fields fields;
};
