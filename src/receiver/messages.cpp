#include "receiver/messages.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string_view>

#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/command_line.h"

namespace {

constexpr const char* kCheckName = "CKVLMessage::getCheckedLength";
constexpr std::size_t kUnknownLimit = std::numeric_limits<std::size_t>::max();

std::atomic<std::uint32_t> epochSequence{0};

// A table where the value of a byte as a hex digit is one look-up.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      value['A' + i] = static_cast<signed char>(10 + i);
      value['a' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHex;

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

int CKVLMessage::HexValue(unsigned char c) { return kHex.value[c]; }

int CKVLMessage::ReadLength(const unsigned char* digits) {
  const int d0 = kHex.value[digits[0]];
  const int d1 = kHex.value[digits[1]];
  const int d2 = kHex.value[digits[2]];
  if ((d0 | d1 | d2) < 0) return -1;
  return d0 * 256 + d1 * 16 + d2;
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

  if (kind < CS_BINARY || kind > CS_NONE) {
    VRN_GUARD_FAIL("unknown checksum kind");
    return fail(kWrongLength);
  }
  if (!KVLFramePassesCheck(kind, framePtr, static_cast<std::size_t>(L) + kHeadLength))
    return fail(kind == CS_BINARY ? "CheckSum is false"
                : kind == CS_TEXT ? "CheckTextSum is false"
                                  : "CheckHexSum is false");
  if (L < minLength) return fail(kWrongLength);
  return L;
}

bool KVLFramePassesCheck(CKVLMessage::ECheckSumType kind, const unsigned char* frame, std::size_t size) {
  constexpr std::size_t kHead = CKVLMessage::kHeadLength;
  if (frame == nullptr || size < kHead) return false;
  switch (kind) {
    case CKVLMessage::CS_BINARY:
      return VrnChecksum8(frame, size) == 0;
    case CKVLMessage::CS_TEXT: {
      // Two digits at the end of the body; a body too short for them fails.
      if (size < kHead + 2) return false;
      const int hi = CKVLMessage::HexValue(frame[size - 2]);
      const int lo = CKVLMessage::HexValue(frame[size - 1]);
      return hi >= 0 && lo >= 0 && VrnCheckValue8(frame, size - 2) == hi * 16 + lo;
    }
    case CKVLMessage::CS_CRC16: {
      if (size < kHead + 2) return false;
      const unsigned sent = frame[size - 2] | (static_cast<unsigned>(frame[size - 1]) << 8);
      return ReceiverCrc16(frame, size - 2, 0) == sent;
    }
    case CKVLMessage::CS_NONE:
      return true;
  }
  return false;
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

std::int32_t CKVLMessage_RE::id() const { return 2; }

std::int32_t CKVLMessage_ER::id() const { return 3; }

// ---- Epoch end ------------------------------------------------------------

CKVLMessage_EpochEnd::CKVLMessage_EpochEnd() : sequenceNumber(0) {}

std::int32_t CKVLMessage_EpochEnd::id() const { return 4; }

void CKVLMessage_EpochEnd::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  if (getCheckedLength(CS_BINARY, 1) < 0) return;
  valid = true;
}

// ---- Epoch data ----------------------------------------------------------

std::int32_t CKVLMessage_XS::id() const { return 23; }

void CKVLMessage_XS::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const int L = getCheckedLength(CS_NONE, kMinLength);
  if (L < 0) return;
  if (!KVLFramePassesCheck(CS_BINARY, framePtr, static_cast<std::size_t>(L) + kHeadLength)) {
    vrnutils::TraceA("Incorrect checksum on epoch data! %d", L);
    for (int i = 0; i < L; ++i) vrnutils::TraceA("%d %d", i, static_cast<int>(framePtr[i]));
  }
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

// ---- Descriptors and factory ---------------------------------------------

namespace {

// The receiver's own order; only the two "QE" rows make it matter.
constexpr KVLDescriptorRow kDescriptors[] = {
    {">>", 6},   {"RE", 2},   {"ER", 3},   {"~~", 5},   {"||", 4},   {"PG", 18},  {"VG", 19},  {"DP", 20},
    {"SP", 21},  {"PS", 22},  {"XS", 23},  {"BI", 33},  {"SG", 24},  {"GT", 25},  {"GS", 42},  {"LS", 40},
    {"NS", 43},  {"WS", 38},  {"QS", 39},  {"BS", 41},  {"Is", 44},  {"TX", 34},  {"UO", 26},  {"LH", 27},
    {"Lh", 28},  {"DL", 29},  {"DO", 30},  {"DC", 31},  {"SI", 32},  {"RP", 35},  {"JP", 8},   {"MF", 9},
    {"==", 7},   {"RD", 36},  {"NN", 37},  {"GA", 56},  {"GE", 49},  {"NA", 57},  {"NE", 50},  {"QA", 53},
    {"LA", 54},  {"WA", 52},  {"BA", 55},  {"IA", 58},  {"IE", 51},  {"rc", 59},  {"CC", 71},  {"C1", 72},
    {"C2", 73},  {"cc", 60},  {"1p", 61},  {"2p", 62},  {"cp", 63},  {"ND", 64},  {"NB", 65},  {"r1", 66},
    {"r2", 67},  {"PV", 68},  {"c1", 69},  {"c2", 70},  {"PM", 10},  {"XA", 74},  {"EL", 75},  {"AZ", 76},
    {"FC", 77},  {"RC", 78},  {"EC", 79},  {"TC", 80},  {"CP", 81},  {"SS", 82},  {"SE", 83},  {"ST", 84},
    {"TO", 85},  {"IO", 86},  {"XB", 87},  {"1R", 88},  {"1P", 89},  {"2R", 90},  {"2P", 91},  {"E1", 92},
    {"D2", 93},  {"E2", 94},  {"QE", 46},  {"WE", 45},  {"QE", 46},  {"rS", 96},  {"rP", 97},  {"rD", 98},
    {"rM", 99},  {"PI", 95},  {"CT", 100}, {"BE", 101}, {"BD", 102}, {"SD", 103}, {"Bs", 104}, {"S1", 108},
    {"S2", 107}, {"LB", 109}, {"PB", 110}, {"LC", 105}, {"sA", 106}, {"ME", 11},  {"DN", 12},  {"Dn", 13},
    {"RR", 14},  {"MW", 15},  {"M1", 16},  {"M2", 17},  {"", 3},
};
static_assert(std::size(kDescriptors) == 109);

enum class Family { Reply, ErrorReply, EpochEnd, EpochData, Frame };

struct ClassRow {
  Family family;
  CKVLMessage::ECheckSumType kind;
  std::int32_t minLength;
};

constexpr auto B = CKVLMessage::CS_BINARY;
constexpr auto T = CKVLMessage::CS_TEXT;
constexpr auto C = CKVLMessage::CS_CRC16;
constexpr auto N = CKVLMessage::CS_NONE;
constexpr auto F = Family::Frame;

// By numeric id from 2. The ids whose decoders are not built yet keep their
// frame; the frame-only ids are taken unchecked.
// clang-format off
constexpr ClassRow kClasses[] = {
    {Family::Reply, N, 0},       // 2 RE
    {Family::ErrorReply, N, 0},  // 3 ER
    {Family::EpochEnd, B, 1},    // 4 ||
    {F, B, 5},                   // 5 ~~
    {F, T, 3},                   // 6 >>
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                                      // 7 == 8 JP 9 MF 10 PM
    {F, B, 173}, {F, B, 56}, {F, B, 56}, {F, B, 11}, {F, B, 17}, {F, B, 173}, {F, B, 173},  // 11 ME to 17 M2
    {F, B, 30}, {F, B, 18}, {F, B, 14}, {F, B, 42}, {F, B, 9},                       // 18 PG to 22 PS
    {Family::EpochData, B, 3},                                                       // 23 XS
    {F, B, 18}, {F, B, 7}, {F, B, 24}, {F, B, 11}, {F, B, 11},                       // 24 SG to 28 Lh
    {F, T, 1}, {F, B, 5}, {F, B, 5}, {F, B, 1}, {F, B, 28}, {F, T, 10}, {F, T, 12},  // 29 DL to 35 RP
    {F, N, 1}, {F, N, 1},                                                            // 36 RD 37 NN
    {F, T, 7}, {F, T, 7}, {F, T, 7}, {F, T, 7}, {F, T, 7}, {F, T, 7}, {F, T, 7},     // 38 WS to 44 Is
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                                      // 45 WE 46 QE 47 48
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                           // 49 GE to 53 QA
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                           // 54 LA to 58 IA
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                           // 59 rc to 63 cp
    {F, B, 50}, {F, B, 19},                                                          // 64 ND 65 NB
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},  // 66 r1 to 73 C2
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},  // 74 XA to 81 CP
    {F, B, 1},                                                                       // 82 SS
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                // 83 SE to 88 1R
    {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1}, {F, N, 1},                // 89 1P to 94 E2
    {F, B, 1},                                                                       // 95 PI
    {F, N, 1}, {F, N, 1},                                                            // 96 rS 97 rP
    {F, C, 18}, {F, C, 18},                                                          // 98 rD 99 rM
    {F, B, 1}, {F, B, 12}, {F, B, 16}, {F, B, 2}, {F, B, 2},                         // 100 CT to 104 Bs
    {F, B, 28}, {F, B, 68},                                                          // 105 LC 106 sA
    {F, N, 1}, {F, N, 1},                                                            // 107 S2 108 S1
    {F, B, 26}, {F, B, 41},                                                          // 109 LB 110 PB
};
// clang-format on
static_assert(std::size(kClasses) == 109);

}  // namespace

std::span<const KVLDescriptorRow> KVLBuiltInDescriptors() { return kDescriptors; }

std::uint32_t TakeEpochSequenceNumber() { return epochSequence.fetch_add(1, std::memory_order_relaxed) + 1; }

CKVLMessage::ECheckSumType KVLCheckSumKindOf(std::int32_t numericId) {
  if (numericId < message_ids::kFirstReceiverMessage || numericId > message_ids::kLastReceiverMessage)
    return CKVLMessage::CS_NONE;
  return kClasses[numericId - message_ids::kFirstReceiverMessage].kind;
}

std::unique_ptr<CKVLMessage> CreateKVLMessage(std::int32_t numericId) {
  if (numericId < message_ids::kFirstReceiverMessage || numericId > message_ids::kLastReceiverMessage)
    return nullptr;
  const ClassRow& row = kClasses[numericId - message_ids::kFirstReceiverMessage];
  switch (row.family) {
    case Family::Reply:
      return std::make_unique<CKVLMessage_RE>();
    case Family::ErrorReply:
      return std::make_unique<CKVLMessage_ER>();
    case Family::EpochEnd: {
      auto epoch = std::make_unique<CKVLMessage_EpochEnd>();
      epoch->setSequenceNumber(TakeEpochSequenceNumber());
      return epoch;
    }
    case Family::EpochData:
      return std::make_unique<CKVLMessage_XS>();
    case Family::Frame:
      break;
  }
  return std::make_unique<CKVLGenericFrameMessage>(numericId, row.kind, row.minLength);
}
