#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "device/message_base.h"
#include "platform/byte_reader.h"
#include "platform/conversions.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// The receiver's message classes: the base with the frame check, the frame
// message that keeps a copy of its frame, the replies, the epoch end, and the
// factory that makes the class of an id's row (device/receiver_messages.def).

// The value of each byte as a hex digit of either case, 0x80 for a byte
// that is none: every frame's length is read with three look-ups.
inline constexpr std::uint8_t kNotHexDigit = 0x80;
inline constexpr auto kHexDigitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (unsigned c = 0; c < values.size(); ++c) {
    const int value = vrnutils::HexDigitValue(c);
    values[c] = value < 0 ? kNotHexDigit : static_cast<std::uint8_t>(value);
  }
  return values;
}();

class SONDREL_API CKVLMessage : public CMessageBase {
 public:
  enum ECheckSumType : std::int32_t { CS_BINARY = 0, CS_TEXT = 1, CS_CRC16 = 2, CS_NONE = 3 };

  static constexpr int kHeadLength = 5;  // two id bytes, three length digits
  static constexpr int kMaxBodyLength = 0xFFF;

  CKVLMessage();
  ~CKVLMessage() override;

  // Clears the valid flag and keeps the frame pointer; every concrete decode
  // starts here. Called on its own, the frame must hold all the bytes its
  // length digits name (the stream hands out only such frames).
  void decode(const unsigned char* frame) override;
  // Decodes a frame of which size bytes are at hand: a frame whose length
  // digits name more fails its check instead of being read past its end.
  void decodeFrame(const unsigned char* frame, std::size_t size);

  // L of the last checked frame; -1 when its length digits were not hex.
  std::int32_t getBodyLength() const { return bodyLength; }

  static std::uint8_t computeChecksum(const unsigned char* data, std::size_t count);
  static std::uint16_t Crc16(const unsigned char* data, std::size_t count);
  // The value of three length digits (hex, either case); -1 when one is not a digit.
  static int ReadLength(const unsigned char* digits) {
    const unsigned a = kHexDigitValues[digits[0]];
    const unsigned b = kHexDigitValues[digits[1]];
    const unsigned c = kHexDigitValues[digits[2]];
    return ((a | b | c) & kNotHexDigit) != 0 ? -1 : static_cast<int>(a << 8 | b << 4 | c);
  }
  // 0 to 15 for a hex digit of either case, -1 otherwise.
  static int HexValue(unsigned char c);

 protected:
  // The check every decode begins with: L when the frame passes its checksum
  // of the kind and holds at least minLength body bytes; otherwise -1, the
  // message invalid and one trace line.
  int getCheckedLength(ECheckSumType kind, int minLength);

  // The start of a decode: the valid flag cleared and the frame checked as
  // the row of the message's id says (or as the caller says). The L body
  // bytes, check included, of a frame that passes; none for one that fails.
  std::optional<platform::ByteReader> checkedBody(const unsigned char* frame);
  std::optional<platform::ByteReader> checkedBody(const unsigned char* frame, ECheckSumType kind,
                                                  int minLength);

  // A decode of contents taken whole or not at all: read fills fresh
  // contents from the body, and they replace into only when the frame passes
  // its check and read returns true, which is what this returns.
  template <class Contents, class Read>
  bool decodeContents(const unsigned char* frame, Contents& into, Read read) {
    std::optional<platform::ByteReader> body = checkedBody(frame);
    if (!body) return false;
    Contents next{};
    if (!read(*body, next)) return false;
    into = std::move(next);
    return true;
  }

  std::int32_t bodyLength;
  const unsigned char* framePtr;  // meaningful during a decode only

 private:
  int fail(const char* what);

  std::size_t frameLimit;
};

// A message that keeps a copy of its last accepted frame.
class SONDREL_API CKVLFrameMessage : public CKVLMessage {
 public:
  // The whole frame, id to last body byte (L + 5 bytes); empty before the first.
  const std::vector<unsigned char>& getFrameCopy() const { return frameCopy; }

 protected:
  // Copies the checked frame; the storage is reused from frame to frame.
  void setFrameCopy();

  std::vector<unsigned char> frameCopy;
};

// The replies: tag and text of a "%tag%text" body.
class SONDREL_API CKVLTextMessage : public CKVLMessage {
 public:
  static bool HasId(std::int32_t id);

  void decode(const unsigned char* frame) override;

  const CVrnStringA& getTag() const { return tag; }
  // The reply text as the receiver sent it, line end included when counted.
  const CVrnStringW& getText() const { return text; }

 protected:
  CVrnStringA tag;
  CVrnStringW text;
};

class SONDREL_API CKVLMessage_RE final : public CKVLTextMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kRE;
  std::int32_t id() const override { return kId; }
};

class SONDREL_API CKVLMessage_ER final : public CKVLTextMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kER;
  std::int32_t id() const override { return kId; }
};

// "||": ends one epoch's group of messages; numbered by the stream.
class SONDREL_API CKVLMessage_EpochEnd final : public CKVLMessage {
 public:
  CKVLMessage_EpochEnd();
  static constexpr std::int32_t kId = message_ids::kEpochEnd;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  std::uint32_t getSequenceNumber() const { return sequenceNumber; }
  void setSequenceNumber(std::uint32_t value) { sequenceNumber = value; }

 private:
  std::uint32_t sequenceNumber;
};

// ">>": another device's bytes on a channel of their own. The body is the
// channel character, the payload and two hex check digits.
class SONDREL_API CKVLMessage_Chunk final : public CKVLMessage {
 public:
  CKVLMessage_Chunk();
  static constexpr std::int32_t kId = message_ids::kChunk;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  // '\0' and no payload after a frame that failed.
  char GetChannel() const { return channel; }
  std::span<const unsigned char> GetPayload() const { return payload; }

 private:
  char channel;
  std::vector<unsigned char> payload;  // storage reused from frame to frame
};

// Three bytes per satellite-system flag (1, 2, 4, 8, 16, 32).
class SONDREL_API SatelliteSystemTable {
 public:
  using Entry = std::array<std::uint8_t, 3>;
  static constexpr std::size_t kSystems = 6;

  // The bytes of a flag; zeros for one that was not filled or is no flag.
  Entry at(unsigned flag) const;
  void set(unsigned flag, const Entry& bytes);
  void clear() { entries = {}; }
  bool operator==(const SatelliteSystemTable&) const = default;

 private:
  std::array<Entry, kSystems> entries{};
};

// "XS" epoch data: a frame that fails its binary check is logged byte by
// byte and still taken. Its header names the systems that have an entry and
// the stride between entries; entries past the body make it invalid.
class SONDREL_API CKVLMessage_XS final : public CKVLFrameMessage {
 public:
  static constexpr std::int32_t kId = message_ids::kXS;
  std::int32_t id() const override { return kId; }
  void decode(const unsigned char* frame) override;

  // Entries begin at offset getValue0() + 1.
  std::uint8_t getValue0() const { return fields.value0; }
  std::uint8_t getValue1() const { return fields.value1; }
  std::uint8_t getSystemMask() const { return fields.systemMask; }
  std::uint8_t getStride() const { return fields.stride; }
  std::uint8_t getValue4() const { return fields.value4; }
  // Cleared by every decode.
  const SatelliteSystemTable& getSystems() const { return fields.systems; }

 private:
  struct Fields {
    std::uint8_t value0 = 0;
    std::uint8_t value1 = 0;
    std::uint8_t systemMask = 0;
    std::uint8_t stride = 0;
    std::uint8_t value4 = 0;
    SatelliteSystemTable systems;
  };
  Fields fields;
};

// Every id whose contents its consumers read from the frame bytes: one class
// set up with the id, the checksum kind and the least body length.
class SONDREL_API CKVLGenericFrameMessage final : public CKVLFrameMessage {
 public:
  CKVLGenericFrameMessage(std::int32_t numericId, ECheckSumType kind, std::int32_t minLength);
  static bool HasId(std::int32_t id);

  std::int32_t id() const override;
  void decode(const unsigned char* frame) override;

  ECheckSumType getCheckSumType() const { return kind; }
  std::int32_t getMinLength() const { return minLength; }

 private:
  std::int32_t numericId;
  ECheckSumType kind;
  std::int32_t minLength;
};

// ---- Descriptors and factory (message_rows.cpp) ----

// One row of the built-in descriptor table: the id text ("" for the
// terminating row) and the numeric id.
struct KVLDescriptorRow {
  char idText[3];
  std::int32_t numericId;
};

// The built-in rows in table order, the terminating row last. Where an id
// text occurs twice the first row wins.
SONDREL_API std::span<const KVLDescriptorRow> KVLBuiltInDescriptors();

// A new object of the class of a numeric id's row; nullptr outside 2 to 110.
// Creating an epoch end takes a sequence number.
SONDREL_API std::unique_ptr<CKVLMessage> CreateKVLMessage(std::int32_t numericId);

// What a checksum kind adds to a frame and how it is verified.
struct KVLCheckRule {
  std::size_t length;   // check bytes at the end of the body
  const char* failure;  // what getCheckedLength logs when it fails; null for no check
  // True when a whole frame of size bytes (5 or more) passes.
  bool (*passes)(const unsigned char* frame, std::size_t size);
  // Appends the check of the frame written so far.
  void (*append)(std::vector<unsigned char>& frame);
};
// The rule of a kind; nullptr for a kind that is none of the four.
SONDREL_API const KVLCheckRule* KVLCheckRuleOf(CKVLMessage::ECheckSumType kind);

// True when a whole frame of size bytes (L + 5) passes the check of its kind;
// false for a kind that is none of the four.
SONDREL_API bool KVLFramePassesCheck(CKVLMessage::ECheckSumType kind, const unsigned char* frame,
                                     std::size_t size);

// How the frames of an id are taken: the class family that decodes them.
enum class KVLFamily : std::uint8_t { Reply, ErrorReply, EpochEnd, EpochData, Chunk, Frame };

// One row per numeric id, as device/receiver_messages.def gives it.
struct KVLMessageRow {
  char idText[3];  // "" for the ids no frame reaches
  std::int32_t numericId;
  KVLFamily family;
  CKVLMessage::ECheckSumType kind;
  std::int32_t minLength;  // least body length
};
// The row of a numeric id; nullptr outside 2 to 110.
SONDREL_API const KVLMessageRow* KVLMessageRowOf(std::int32_t numericId);

// The next value of the process-wide epoch sequence counter (shared by all
// streams; the first value taken is 1).
SONDREL_API std::uint32_t TakeEpochSequenceNumber();
