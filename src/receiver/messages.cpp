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
#include "receiver/message_contents.h"

namespace {

constexpr const char* kCheckName = "CKVLMessage::getCheckedLength";
constexpr std::size_t kUnknownLimit = std::numeric_limits<std::size_t>::max();

std::atomic<std::uint32_t> epochSequence{0};

}  // namespace

// ---- CKVLMessage ----------------------------------------------------------

CKVLMessage::CKVLMessage() : bodyLength(0), framePtr(nullptr), frameLimit(kUnknownLimit) {}

CKVLMessage::~CKVLMessage() = default;

void CKVLMessage::decode(const unsigned char* frame) {
  valid = false;
  framePtr = frame;
}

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

int CKVLMessage::ReadLength(const unsigned char* digits) {
  platform::ByteReader reader(digits, 3);
  const std::uint32_t L = reader.hex(3);
  return reader.ok() ? static_cast<int>(L) : -1;
}

int CKVLMessage::fail(const char* what) {
  vrnutils::TraceA("%s %s Message ID: %d", kCheckName, what, static_cast<int>(id()));
  valid = false;
  return -1;
}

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

// ---- Checksum kinds ------------------------------------------------------

namespace {

constexpr std::size_t kHead = CKVLMessage::kHeadLength;

bool BinaryPasses(const unsigned char* frame, std::size_t size) { return VrnChecksum8(frame, size) == 0; }

void AppendBinary(std::vector<unsigned char>& frame) {
  frame.push_back(VrnCheckValue8(frame.data(), frame.size()));
}

// Two digits at the end of the body; a body too short for them fails.
bool TextPasses(const unsigned char* frame, std::size_t size) {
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
  if (framePtr == nullptr || bodyLength < 0) return;
  frameCopy.assign(framePtr, framePtr + bodyLength + kHeadLength);
}

// ---- Replies --------------------------------------------------------------

void CKVLTextMessage::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(CS_NONE, 0);
  if (L < 0) return;
  const std::string_view body(reinterpret_cast<const char*>(framePtr + kHeadLength),
                              static_cast<std::size_t>(L));
  std::string_view tagPart;
  std::string_view textPart;
  kvl_command::ParseReplyBody(body, tagPart, textPart);
  tag.str().assign(tagPart);
  if (std::all_of(textPart.begin(), textPart.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    text.str().assign(textPart.begin(), textPart.end());
  else
    text.str() = platform::Utf8ToWide(textPart);
  valid = true;
}

std::int32_t CKVLMessage_RE::id() const { return kId; }

std::int32_t CKVLMessage_ER::id() const { return kId; }

// ---- Epoch end ------------------------------------------------------------

CKVLMessage_EpochEnd::CKVLMessage_EpochEnd() : sequenceNumber(0) {}

std::int32_t CKVLMessage_EpochEnd::id() const { return kId; }

void CKVLMessage_EpochEnd::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  if (getCheckedLength(CS_BINARY, 1) < 0) return;
  valid = true;
}

// ---- Chunk ----------------------------------------------------------------

CKVLMessage_Chunk::CKVLMessage_Chunk() : channel('\0') {}

std::int32_t CKVLMessage_Chunk::id() const { return kId; }

void CKVLMessage_Chunk::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  channel = '\0';
  payload.clear();
  const KVLMessageRow& row = *KVLMessageRowOf(id());
  const int L = getCheckedLength(row.kind, row.minLength);
  if (L < 0) return;
  // The check passed, so the body holds L bytes: channel, payload, two digits.
  const std::span<const unsigned char> body(framePtr + kHeadLength, static_cast<std::size_t>(L));
  channel = static_cast<char>(body.front());
  const auto bytes = body.subspan(1, body.size() - 3);
  payload.assign(bytes.begin(), bytes.end());
  valid = true;
}

// ---- Epoch data ----------------------------------------------------------

namespace {

// The index of a system flag in the table; -1 for anything but one bit of the six.
int SystemIndex(unsigned flag) {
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

std::int32_t CKVLMessage_XS::id() const { return kId; }

void CKVLMessage_XS::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  fields.systems.clear();
  const int L = getCheckedLength(CS_NONE, KVLMessageRowOf(id())->minLength);
  if (L < 0) return;
  const auto size = static_cast<std::size_t>(L);
  if (!KVLFramePassesCheck(CS_BINARY, framePtr, size + kHeadLength)) {
    vrnutils::TraceA("Incorrect checksum on epoch data! %d", L);
    platform::ByteReader head(framePtr, size);
    for (int i = 0; i < L; ++i) vrnutils::TraceA("%d %d", i, static_cast<int>(head.u8()));
  }
  // The last body byte is the check; a header cut short by it names no system.
  platform::ByteReader r(framePtr + kHeadLength, size - 1);
  Fields next;
  next.value0 = r.u8();
  next.value1 = r.u8();
  next.systemMask = r.u8();
  next.stride = r.u8();
  next.value4 = r.u8();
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

void CKVLGenericFrameMessage::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  if (getCheckedLength(kind, minLength) < 0) return;
  setFrameCopy();
  valid = true;
}

// ---- The message table and the factory ----------------------------------

namespace {

using enum KVLFamily;
constexpr auto B = CKVLMessage::CS_BINARY;
constexpr auto T = CKVLMessage::CS_TEXT;
constexpr auto C = CKVLMessage::CS_CRC16;
constexpr auto N = CKVLMessage::CS_NONE;

// By numeric id from 2: id text, id, family, check kind, least body length.
// The ids whose decoders are not built yet keep their frame; the frame-only
// ids are taken unchecked. No frame reaches 47 and 48.
// clang-format off
constexpr KVLMessageRow kRows[] = {
    {"RE", 2, Reply, N, 0}, {"ER", 3, ErrorReply, N, 0}, {"||", 4, EpochEnd, B, 1}, {"~~", 5, Frame, B, 5},
    {">>", 6, Chunk, T, 3}, {"==", 7, Frame, N, 1}, {"JP", 8, Frame, N, 1}, {"MF", 9, Frame, N, 1},
    {"PM", 10, Frame, N, 1}, {"ME", 11, Frame, B, 173}, {"DN", 12, Frame, B, 56}, {"Dn", 13, Frame, B, 56},
    {"RR", 14, Frame, B, 11}, {"MW", 15, Frame, B, 17}, {"M1", 16, Frame, B, 173}, {"M2", 17, Frame, B, 173},
    {"PG", 18, Frame, B, 30}, {"VG", 19, Frame, B, 18}, {"DP", 20, Frame, B, 14}, {"SP", 21, Frame, B, 42},
    {"PS", 22, Frame, B, 9}, {"XS", 23, EpochData, B, 3}, {"SG", 24, Frame, B, 18}, {"GT", 25, Frame, B, 7},
    {"UO", 26, Frame, B, 24}, {"LH", 27, Frame, B, 11}, {"Lh", 28, Frame, B, 11}, {"DL", 29, Frame, T, 1},
    {"DO", 30, Frame, B, 5}, {"DC", 31, Frame, B, 5}, {"SI", 32, Frame, B, 1}, {"BI", 33, Frame, B, 28},
    {"TX", 34, Frame, T, 10}, {"RP", 35, Frame, T, 12}, {"RD", 36, Frame, N, 1}, {"NN", 37, Frame, N, 1},
    {"WS", 38, Frame, T, 7}, {"QS", 39, Frame, T, 7}, {"LS", 40, Frame, T, 7}, {"BS", 41, Frame, T, 7},
    {"GS", 42, Frame, T, 7}, {"NS", 43, Frame, T, 7}, {"Is", 44, Frame, T, 7}, {"WE", 45, Frame, N, 1},
    {"QE", 46, Frame, N, 1}, {"", 47, Frame, N, 1}, {"", 48, Frame, N, 1}, {"GE", 49, Frame, N, 1},
    {"NE", 50, Frame, N, 1}, {"IE", 51, Frame, N, 1}, {"WA", 52, Frame, N, 1}, {"QA", 53, Frame, N, 1},
    {"LA", 54, Frame, N, 1}, {"BA", 55, Frame, N, 1}, {"GA", 56, Frame, N, 1}, {"NA", 57, Frame, N, 1},
    {"IA", 58, Frame, N, 1}, {"rc", 59, Frame, N, 1}, {"cc", 60, Frame, N, 1}, {"1p", 61, Frame, N, 1},
    {"2p", 62, Frame, N, 1}, {"cp", 63, Frame, N, 1}, {"ND", 64, Frame, B, 50}, {"NB", 65, Frame, B, 19},
    {"r1", 66, Frame, N, 1}, {"r2", 67, Frame, N, 1}, {"PV", 68, Frame, N, 1}, {"c1", 69, Frame, N, 1},
    {"c2", 70, Frame, N, 1}, {"CC", 71, Frame, N, 1}, {"C1", 72, Frame, N, 1}, {"C2", 73, Frame, N, 1},
    {"XA", 74, Frame, N, 1}, {"EL", 75, Frame, N, 1}, {"AZ", 76, Frame, N, 1}, {"FC", 77, Frame, N, 1},
    {"RC", 78, Frame, N, 1}, {"EC", 79, Frame, N, 1}, {"TC", 80, Frame, N, 1}, {"CP", 81, Frame, N, 1},
    {"SS", 82, Frame, B, 1}, {"SE", 83, Frame, N, 1}, {"ST", 84, Frame, N, 1}, {"TO", 85, Frame, N, 1},
    {"IO", 86, Frame, N, 1}, {"XB", 87, Frame, N, 1}, {"1R", 88, Frame, N, 1}, {"1P", 89, Frame, N, 1},
    {"2R", 90, Frame, N, 1}, {"2P", 91, Frame, N, 1}, {"E1", 92, Frame, N, 1}, {"D2", 93, Frame, N, 1},
    {"E2", 94, Frame, N, 1}, {"PI", 95, Frame, B, 1}, {"rS", 96, Frame, N, 1}, {"rP", 97, Frame, N, 1},
    {"rD", 98, Frame, C, 18}, {"rM", 99, Frame, C, 18}, {"CT", 100, Frame, B, 1}, {"BE", 101, Frame, B, 12},
    {"BD", 102, Frame, B, 16}, {"SD", 103, Frame, B, 2}, {"Bs", 104, Frame, B, 2}, {"LC", 105, Frame, B, 28},
    {"sA", 106, Frame, B, 68}, {"S2", 107, Frame, N, 1}, {"S1", 108, Frame, N, 1}, {"LB", 109, Frame, B, 26},
    {"PB", 110, Frame, B, 41},
};
// clang-format on
static_assert(std::size(kRows) == message_ids::kLastReceiverMessage - message_ids::kFirstReceiverMessage + 1);

// The receiver's own order of the rows; only the two "QE" rows make it matter.
constexpr std::int32_t kOrder[] = {
    6,  2,  3,   5,   4,   18,  19,  20,  21,  22,  23,  33,  24,  25, 42, 40, 43, 38, 39, 41, 44, 34,
    26, 27, 28,  29,  30,  31,  32,  35,  8,   9,   7,   36,  37,  56, 49, 57, 50, 53, 54, 52, 55, 58,
    51, 59, 71,  72,  73,  60,  61,  62,  63,  64,  65,  66,  67,  68, 69, 70, 10, 74, 75, 76, 77, 78,
    79, 80, 81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  91,  92, 93, 94, 46, 45, 46, 96, 97, 98,
    99, 95, 100, 101, 102, 103, 104, 108, 107, 109, 110, 105, 106, 11, 12, 13, 14, 15, 16, 17,
};

// The rows in the receiver's order, then the terminating row (no id text, id 3).
constexpr auto kDescriptors = [] {
  std::array<KVLDescriptorRow, std::size(kOrder) + 1> rows{};
  for (std::size_t i = 0; i < std::size(kOrder); ++i) {
    const KVLMessageRow& row = kRows[kOrder[i] - message_ids::kFirstReceiverMessage];
    rows[i] = {{row.idText[0], row.idText[1], '\0'}, row.numericId};
  }
  rows.back() = {{'\0', '\0', '\0'}, 3};
  return rows;
}();
static_assert(kDescriptors.size() == 109);

}  // namespace

std::span<const KVLDescriptorRow> KVLBuiltInDescriptors() { return kDescriptors; }

const KVLMessageRow* KVLMessageRowOf(std::int32_t numericId) {
  if (numericId < message_ids::kFirstReceiverMessage || numericId > message_ids::kLastReceiverMessage)
    return nullptr;
  return &kRows[numericId - message_ids::kFirstReceiverMessage];
}

std::uint32_t TakeEpochSequenceNumber() { return epochSequence.fetch_add(1, std::memory_order_relaxed) + 1; }

std::unique_ptr<CKVLMessage> CreateKVLMessage(std::int32_t numericId) {
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  if (row == nullptr) return nullptr;
  if (auto decoded = CreateDecodedMessage(numericId)) return decoded;
  switch (row->family) {
    case KVLFamily::Reply:
      return std::make_unique<CKVLMessage_RE>();
    case KVLFamily::ErrorReply:
      return std::make_unique<CKVLMessage_ER>();
    case KVLFamily::EpochEnd: {
      auto epoch = std::make_unique<CKVLMessage_EpochEnd>();
      epoch->setSequenceNumber(TakeEpochSequenceNumber());
      return epoch;
    }
    case KVLFamily::EpochData:
      return std::make_unique<CKVLMessage_XS>();
    case KVLFamily::Chunk:
      return std::make_unique<CKVLMessage_Chunk>();
    case KVLFamily::Frame:
      break;
  }
  return std::make_unique<CKVLGenericFrameMessage>(numericId, row->kind, row->minLength);
}
