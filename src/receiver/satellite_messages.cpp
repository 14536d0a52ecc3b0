#include "receiver/satellite_messages.h"

#include <algorithm>
#include <cstddef>

#include "platform/byte_reader.h"

namespace {

constexpr std::int32_t kPS = 22;
constexpr std::int32_t kLH = 27;
constexpr std::int32_t kLh = 28;
constexpr std::int32_t kSI = 32;
constexpr std::int32_t kWS = 38;
constexpr std::int32_t kIs = 44;
constexpr std::int32_t kSS = 82;
constexpr std::int32_t kPI = 95;
constexpr std::int32_t kRD = 98;
constexpr std::int32_t kRM = 99;

// By 6-bit satellite code.
constexpr std::uint8_t kCodeClasses[64] = {
    0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 2, 1, 1, 2, 2, 0, 1, 1, 1, 3, 1, 2, 1, 1, 2, 2,
    1, 0, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 4,
};

// The body bytes before the check of the id's kind, when L holds them.
std::size_t DataLength(std::int32_t numericId, int L) {
  const std::size_t check = KVLCheckRuleOf(KVLMessageRowOf(numericId)->kind)->length;
  const auto size = static_cast<std::size_t>(L);
  return size > check ? size - check : 0;
}

// The walk of "rD" and "rM". Entry positions count like the receiver's:
// an entry's sub-entry count sits at body offset q, its codes start at body
// offset q - 5 after the step, and the walk ends at frame byte L + 3 (the CRC).
std::uint32_t CountSatellites(platform::ByteReader body, int L, std::int64_t q, std::int64_t step,
                              unsigned entries, std::int64_t subEntrySize) {
  const std::int64_t end = std::int64_t{L} + 3;
  std::uint32_t count = 0;
  for (unsigned e = 0; e < entries; ++e) {
    if (q + 5 > end) return 0;
    body.seek(static_cast<std::size_t>(q));
    const std::int64_t k = body.u8() & 15;
    q += step;
    if (q + (k + 1) * subEntrySize > end) return 0;
    body.seek(static_cast<std::size_t>(q - 5));
    if (kCodeClasses[body.u16() & 63] == 0) ++count;
    if (!body.ok()) return 0;
    q += (k + 1) * subEntrySize;
  }
  return count;
}

}  // namespace

int SatelliteCodeClass(unsigned code) { return code < 64 ? kCodeClasses[code] : -1; }

// ---- Per-system bytes ----------------------------------------------------

std::int32_t CKVLMessage_PS::id() const { return kId; }

void CKVLMessage_PS::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  systems.clear();
  systemMask = 1 | 2;
  const KVLMessageRow* row = KVLMessageRowOf(kPS);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r(framePtr + kHeadLength, static_cast<std::size_t>(L));
  value0 = r.u8();
  // The two systems' bytes come interleaved.
  SatelliteSystemTable::Entry first{};
  SatelliteSystemTable::Entry second{};
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = r.u8();
    second[i] = r.u8();
  }
  systems.set(1, first);
  systems.set(2, second);
  value7 = r.u8();
  valid = true;
}

// ---- Bit tables ----------------------------------------------------------

CKVLMessage_LH::CKVLMessage_LH(std::int32_t numericId) : numericId(numericId) {}

std::int32_t CKVLMessage_LH::id() const { return numericId; }

void CKVLMessage_LH::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r(framePtr + kHeadLength, DataLength(numericId, L));
  const std::uint8_t n = r.u8();
  const std::uint8_t value1 = r.u8();
  const std::uint16_t value2 = r.u16();
  const std::uint16_t bits = r.u16();
  const std::uint32_t value6 = r.u32();
  if (!r.ok() || n > kMaxEntries || bits > kMaxBits) return;
  const std::size_t w = (bits + 31u) / 32u;
  const std::size_t paddedIds = (std::size_t{n} + 3u) / 4u * 4u;
  // Everything the header claims must be there before anything is kept.
  if (paddedIds + std::size_t{n} * w * 4u > r.remaining()) return;
  fields.entryCount = n;
  fields.value1 = value1;
  fields.value2 = value2;
  fields.bitsPerEntry = bits;
  fields.value6 = value6;
  const auto ids = r.bytes(n);
  std::copy(ids.begin(), ids.end(), fields.identifiers.begin());
  r.skip(paddedIds - n);
  for (std::size_t e = 0; e < n; ++e)
    for (std::size_t i = 0; i < w; ++i) fields.words[e][i] = r.u32();
  valid = true;
}

// ---- Satellite bytes -----------------------------------------------------

std::int32_t CKVLMessage_SI::id() const { return kId; }

void CKVLMessage_SI::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kSI);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r(framePtr + kHeadLength, DataLength(kSI, L));
  const auto bytes = r.bytes(r.remaining());
  satellites.assign(bytes.begin(), bytes.end());
  setFrameCopy();
  valid = true;
}

// ---- Status texts --------------------------------------------------------

CKVLMessage_WS::CKVLMessage_WS(std::int32_t numericId) : numericId(numericId) {}

std::int32_t CKVLMessage_WS::id() const { return numericId; }

void CKVLMessage_WS::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  if (getCheckedLength(row->kind, row->minLength) < 0) return;
  setFrameCopy();
  valid = true;
}

// ---- Satellite status codes ----------------------------------------------

std::int32_t CKVLMessage_SS::id() const { return kId; }

void CKVLMessage_SS::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kSS);
  if (getCheckedLength(row->kind, row->minLength) < 0) return;
  setFrameCopy();
  valid = true;
}

std::span<const std::uint8_t> CKVLMessage_SS::getPayload() const {
  if (!valid || bodyLength < 2) return {};
  return std::span(frameCopy).subspan(kHeadLength, static_cast<std::size_t>(bodyLength - 2));
}

int CKVLMessage_SS::countCodes() const {
  int count = 0;
  for (const std::uint8_t code : getPayload())
    if (SatelliteCodeClass(code) == 0) ++count;
  return count;
}

// ---- Receiver state ------------------------------------------------------

std::int32_t CKVLMessage_PI::id() const { return kId; }

void CKVLMessage_PI::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kPI);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  platform::ByteReader r(framePtr + kHeadLength, static_cast<std::size_t>(L));
  value0 = r.u8();
  setFrameCopy();
  valid = true;
}

// ---- Correction satellite counts -----------------------------------------

std::int32_t CKVLMessage_rD::id() const { return kId; }

void CKVLMessage_rD::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kRD);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  setFrameCopy();
  valid = true;
  satelliteCount = 0;
  platform::ByteReader r(framePtr + kHeadLength, static_cast<std::size_t>(L));
  if (L < 10 || !r.seek(8)) return;
  const std::uint32_t W = r.u32();
  const unsigned f = (W >> 27) & 7u;
  std::int64_t q = 21;
  if (f < 2) {
    if (L < 14) return;
    const std::uint32_t X = r.u32();
    q = ((X >> 26) & 7u) * 2 + 21;
  } else if (f != 2) {
    return;
  }
  const std::int64_t s = (f < 2 ? 10 : 6) + ((W >> 13) & 31u);
  const std::int64_t a = ((W >> 18) & 7u) + 6;
  const unsigned n = (W >> 21) & 63u;
  satelliteCount = CountSatellites(r, L, q, a, n, s);
}

std::int32_t CKVLMessage_rM::id() const { return kId; }

void CKVLMessage_rM::decode(const unsigned char* frame) {
  CKVLMessage::decode(frame);
  const KVLMessageRow* row = KVLMessageRowOf(kRM);
  const int L = getCheckedLength(row->kind, row->minLength);
  if (L < 0) return;
  setFrameCopy();
  valid = true;
  satelliteCount = 0;
  platform::ByteReader r(framePtr + kHeadLength, static_cast<std::size_t>(L));
  if (L < 12 || !r.seek(10)) return;
  const std::uint16_t H = r.u16();
  const std::int64_t a = ((H >> 5) & 7u) + 6;
  const unsigned n = (H >> 8) & 31u;
  const std::int64_t s = (H & 15u) + (H >> 13 < 2 ? 10 : 6);
  satelliteCount = CountSatellites(r, L, 17, a, n, s);
}

// ---- Factory -------------------------------------------------------------

namespace {

using Maker = std::unique_ptr<CKVLMessage> (*)(std::int32_t);

template <typename M>
std::unique_ptr<CKVLMessage> Make(std::int32_t) {
  return std::make_unique<M>();
}
template <typename M>
std::unique_ptr<CKVLMessage> MakeWithId(std::int32_t numericId) {
  return std::make_unique<M>(numericId);
}

struct MakerRow {
  std::int32_t first;  // the ids first to last share a class
  std::int32_t last;
  Maker make;
};

constexpr MakerRow kMakers[] = {
    {kPS, kPS, &Make<CKVLMessage_PS>}, {kLH, kLh, &MakeWithId<CKVLMessage_LH>},
    {kSI, kSI, &Make<CKVLMessage_SI>}, {kWS, kIs, &MakeWithId<CKVLMessage_WS>},
    {kSS, kSS, &Make<CKVLMessage_SS>}, {kPI, kPI, &Make<CKVLMessage_PI>},
    {kRD, kRD, &Make<CKVLMessage_rD>}, {kRM, kRM, &Make<CKVLMessage_rM>},
};

}  // namespace

std::unique_ptr<CKVLMessage> CreateSatelliteMessage(std::int32_t numericId) {
  for (const MakerRow& row : kMakers)
    if (numericId >= row.first && numericId <= row.last) return row.make(numericId);
  return nullptr;
}
