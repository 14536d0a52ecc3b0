/*
 * Checks received frames and unpacks them into message objects. decodeFrame notes how many bytes
 * are at hand and runs the class's own decode; that calls checkedBody, where getCheckedLength
 * tests length and checksum, and then reads its fields from the returned reader. A message becomes
 * valid only once its decode has succeeded. The frame pointer and body length set on the way are
 * shared state that setFrameCopy depends on. One table of check rules serves decoding, the
 * stream's search and the building of frames.
 */
#include "receiver/messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <limits>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/conversions.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/command_line.h"

namespace {

constexpr const char* kCheckName = "CKVLMessage::getCheckedLength";
constexpr std::size_t kUnknownLimit = std::numeric_limits<std::size_t>::max();

std::atomic<std::uint32_t> epochSequence{0};

}  // namespace

// ---- CKVLMessage ----------------------------------------------------------

CKVLMessage::CKVLMessage() : bodyLength(0), framePtr(nullptr), frameLimit(kUnknownLimit) {}

CKVLMessage::~CKVLMessage() = default;

// Clears valid before anything is read, so a derived decode that returns early leaves the message
// invalid.
void CKVLMessage::decode(const unsigned char* frame) {
  valid = false;
  framePtr = frame;
}

// The limit holds for this one call. When decode is called directly the limit is the largest
// size_t, so it bounds no length the frame gives.
void CKVLMessage::decodeFrame(const unsigned char* frame, std::size_t size) {
  frameLimit = size;
  decode(frame);
  frameLimit = kUnknownLimit;
}

std::uint8_t CKVLMessage::computeChecksum(const unsigned char* data, std::size_t count) {
  return VrnChecksum8(data, count);
}

std::uint16_t CKVLMessage::Crc16(const unsigned char* data, std::size_t count) {
  return ReceiverCrc16(data, count, 0);
}

int CKVLMessage::HexValue(unsigned char c) { return vrnutils::HexDigitValue(c); }

int CKVLMessage::fail(const char* what) {
  vrnutils::TraceA("%s %s Message ID: %d", kCheckName, what, static_cast<int>(id()));
  valid = false;
  return -1;
}

// Gives L, the body length with its check bytes included, or -1. Length digits 00C mean L = 12 and
// a frame of 5 + 12 = 17 bytes, so a limit of 16 fails it before the checksum reads the body.
int CKVLMessage::getCheckedLength(ECheckSumType kind, int minLength) {
  static constexpr const char* kWrongLength = "wrong data length";
  bodyLength = -1;
  if (framePtr == nullptr || frameLimit < static_cast<std::size_t>(kHeadLength)) return fail(kWrongLength);
  const int L = ReadLength(framePtr + 2);
  bodyLength = L;
  // A length the bytes at hand do not hold is never read.
  if (L < 0 || static_cast<std::size_t>(L) + kHeadLength > frameLimit) return fail(kWrongLength);

  const KVLCheckRule* rule = KVLCheckRuleOf(kind);
  if (rule == nullptr) {
    VRN_GUARD_FAIL("unknown checksum kind");
    return fail(kWrongLength);
  }
  if (!rule->passes(framePtr, static_cast<std::size_t>(L) + kHeadLength)) return fail(rule->failure);
  if (L < minLength) return fail(kWrongLength);
  return L;
}

std::optional<platform::ByteReader> CKVLMessage::checkedBody(const unsigned char* frame) {
  const KVLMessageRow* row = KVLMessageRowOf(id());
  if (row == nullptr) {
    CKVLMessage::decode(frame);
    fail("has no row");
    return std::nullopt;
  }
  return checkedBody(frame, row->kind, row->minLength);
}

std::optional<platform::ByteReader> CKVLMessage::checkedBody(const unsigned char* frame, ECheckSumType kind,
                                                             int minLength) {
  // The qualified call runs the base version; a virtual one would re-enter the derived decode that
  // called here, without end.
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(kind, minLength);
  if (L < 0) return std::nullopt;
  return platform::ByteReader(framePtr + kHeadLength, static_cast<std::size_t>(L));
}

// ---- Checksum kinds ------------------------------------------------------

namespace {

constexpr std::size_t kHead = CKVLMessage::kHeadLength;

bool BinaryPasses(const unsigned char* frame, std::size_t size) { return VrnChecksum8(frame, size) == 0; }

// An append function runs last, on a frame whose length digits already count its check: a 10-byte
// payload with a text check has the digits 00C, for 12.
void AppendBinary(std::vector<unsigned char>& frame) {
  frame.push_back(VrnCheckValue8(frame.data(), frame.size()));
}

// Two digits at the end of the body; a body too short for them fails.
bool TextPasses(const unsigned char* frame, std::size_t size) {
  // With L = 1 the frame has 6 bytes, and its last two would take in a length digit.
  if (size < kHead + 2) return false;
  platform::ByteReader digits(frame + size - 2, 2);
  const std::uint32_t sent = digits.hex(2);
  return digits.ok() && VrnCheckValue8(frame, size - 2) == sent;
}

void AppendText(std::vector<unsigned char>& frame) {
  platform::ByteWriter(frame).hex(VrnCheckValue8(frame.data(), frame.size()), 2);
}

// The CRC's low byte first.
bool CrcPasses(const unsigned char* frame, std::size_t size) {
  if (size < kHead + 2) return false;
  platform::ByteReader sent(frame + size - 2, 2);
  return ReceiverCrc16(frame, size - 2, 0) == sent.u16();
}

void AppendCrc(std::vector<unsigned char>& frame) {
  platform::ByteWriter(frame).u16(ReceiverCrc16(frame.data(), frame.size(), 0));
}

bool NonePasses(const unsigned char*, std::size_t) { return true; }
void AppendNone(std::vector<unsigned char>&) {}

// By kind: CS_BINARY, CS_TEXT, CS_CRC16, CS_NONE.
constexpr KVLCheckRule kCheckRules[] = {
    {1, "CheckSum is false", BinaryPasses, AppendBinary},
    {2, "CheckTextSum is false", TextPasses, AppendText},
    {2, "CheckHexSum is false", CrcPasses, AppendCrc},
    {0, nullptr, NonePasses, AppendNone},
};

}  // namespace

// The kind is the index, so the rules must stay in the order of the enum; a value outside it gives
// null.
const KVLCheckRule* KVLCheckRuleOf(CKVLMessage::ECheckSumType kind) {
  if (kind < CKVLMessage::CS_BINARY || kind > CKVLMessage::CS_NONE) return nullptr;
  return &kCheckRules[kind];
}

bool KVLFramePassesCheck(CKVLMessage::ECheckSumType kind, const unsigned char* frame, std::size_t size) {
  const KVLCheckRule* rule = KVLCheckRuleOf(kind);
  return rule != nullptr && frame != nullptr && size >= kHead && rule->passes(frame, size);
}

// ---- CKVLFrameMessage -----------------------------------------------------

void CKVLFrameMessage::setFrameCopy() {
  // Needs the pointer and length left by a checked decode; without them the earlier copy stays.
  // The copy includes the head.
  if (framePtr == nullptr || bodyLength < 0) return;
  frameCopy.assign(framePtr, framePtr + bodyLength + kHeadLength);
}

// ---- Replies --------------------------------------------------------------

void CKVLTextMessage::decode(const unsigned char* frame) {
  // A frame that fails its check leaves tag and text as the last good one set them; only valid
  // tells the difference.
  std::optional<platform::ByteReader> reader = checkedBody(frame);
  if (!reader) return;
  const std::string_view body = reader->text(reader->remaining());
  std::string_view tagPart;
  std::string_view textPart;
  kvl_command::ParseReplyBody(body, tagPart, textPart);
  tag.str().assign(tagPart);
  // The cast matters where char is signed: a byte such as 0xC3 would be negative, pass as ASCII
  // and miss the UTF-8 conversion.
  if (std::all_of(textPart.begin(), textPart.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    text.str().assign(textPart.begin(), textPart.end());
  else
    text.str() = platform::Utf8ToWide(textPart);
  valid = true;
}

// ---- Epoch end ------------------------------------------------------------

CKVLMessage_EpochEnd::CKVLMessage_EpochEnd() : sequenceNumber(0) {}

// The sequence number is not read from the frame; the stream sets it just before this runs.
void CKVLMessage_EpochEnd::decode(const unsigned char* frame) { valid = checkedBody(frame).has_value(); }

std::uint32_t TakeEpochSequenceNumber() { return epochSequence.fetch_add(1, std::memory_order_relaxed) + 1; }

// ---- Chunk ----------------------------------------------------------------

CKVLMessage_Chunk::CKVLMessage_Chunk() : channel('\0') {}

void CKVLMessage_Chunk::decode(const unsigned char* frame) {
  channel = '\0';
  payload.clear();
  std::optional<platform::ByteReader> body = checkedBody(frame);
  if (!body) return;
  // The check passed, so the body holds L bytes: channel, payload, two digits.
  channel = static_cast<char>(body->u8());
  // The count needs at least 3 body bytes: with L = 3 the channel and the two digits use them all
  // and the payload is empty.
  const auto bytes = body->bytes(body->remaining() - 2);
  payload.assign(bytes.begin(), bytes.end());
  valid = true;
}

// ---- Epoch data ----------------------------------------------------------

namespace {

// The index of a system flag in the table; -1 for anything but one bit of the six.
int SystemIndex(unsigned flag) {
  // The last test clears the lowest set bit: 8 leaves 0 and gets index 3, while 12 leaves 8 and is
  // refused.
  if (flag == 0 || flag > 32 || (flag & (flag - 1)) != 0) return -1;
  return std::countr_zero(flag);
}

}  // namespace

SatelliteSystemTable::Entry SatelliteSystemTable::at(unsigned flag) const {
  const int i = SystemIndex(flag);
  return i < 0 ? Entry{} : entries[static_cast<std::size_t>(i)];
}

void SatelliteSystemTable::set(unsigned flag, const Entry& bytes) {
  const int i = SystemIndex(flag);
  if (i >= 0) entries[static_cast<std::size_t>(i)] = bytes;
}

void CKVLMessage_XS::decode(const unsigned char* frame) {
  fields.systems.clear();
  // The row's check is only logged: a frame that fails it is still taken.
  if (!checkedBody(frame, CS_NONE, KVLMessageRowOf(kId)->minLength)) return;
  const int L = bodyLength;
  const auto size = static_cast<std::size_t>(L);
  if (!KVLFramePassesCheck(CS_BINARY, framePtr, size + kHeadLength)) {
    vrnutils::TraceA("Incorrect checksum on epoch data! %d", L);
    platform::ByteReader head(framePtr, size);
    for (int i = 0; i < L; ++i) vrnutils::TraceA("%d %d", i, static_cast<int>(head.u8()));
  }
  // The last body byte is the check; a header cut short by it names no system.
  platform::ByteReader r(framePtr + kHeadLength, size - 1);
  // Filled apart from fields, so a frame cut short does not leave them half replaced.
  Fields next;
  next.value0 = r.u8();
  next.value1 = r.u8();
  next.systemMask = r.u8();
  next.stride = r.u8();
  next.value4 = r.u8();
  // Entries follow each other in bit order, and an absent system takes no space: with value0 = 5,
  // stride = 8 and systemMask = 5, flag 1 is read at 6 and flag 4 at 14.
  std::size_t at = std::size_t{next.value0} + 1;
  for (unsigned flag = 1; flag <= 32; flag <<= 1) {
    if ((next.systemMask & flag) == 0) continue;
    SatelliteSystemTable::Entry entry{};
    if (!r.seek(at)) return;
    for (std::uint8_t& b : entry) b = r.u8();
    if (!r.ok()) return;
    next.systems.set(flag, entry);
    at += next.stride;
  }
  fields = next;
  setFrameCopy();
  valid = true;
}

// ---- Generic frame message -----------------------------------------------

CKVLGenericFrameMessage::CKVLGenericFrameMessage(std::int32_t numericId, ECheckSumType kind,
                                                 std::int32_t minLength)
    : numericId(numericId), kind(kind), minLength(minLength) {}

std::int32_t CKVLGenericFrameMessage::id() const { return numericId; }

// Uses the check and least length given at construction rather than a row looked up by id; an
// invalid frame leaves the earlier copy in place.
void CKVLGenericFrameMessage::decode(const unsigned char* frame) {
  valid = checkedBody(frame, kind, minLength).has_value();
  if (valid) setFrameCopy();
}
