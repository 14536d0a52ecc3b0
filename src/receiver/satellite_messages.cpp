#include "receiver/satellite_messages.h"

#include <algorithm>
#include <cstddef>

#include "receiver/field_reading.h"

namespace {

using kvl_fields::ByteReader;

// By 6-bit satellite code.
constexpr std::uint8_t kCodeClasses[64] = {
    0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 2, 1, 1, 2, 2, 0, 1, 1, 1, 3, 1, 2, 1, 1, 2, 2,
    1, 0, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 4,
};

// The bytes of a checked body before the check of the id's kind.
ByteReader DataOf(std::int32_t numericId, ByteReader& body) {
  const std::size_t check = KVLCheckRuleOf(KVLMessageRowOf(numericId)->kind)->length;
  const std::size_t size = body.remaining();
  return ByteReader(body.bytes(size > check ? size - check : 0));
}

// The walk of "rD" and "rM". Entry positions count like the receiver's:
// an entry's sub-entry count sits at body offset q, its codes start at body
// offset q - 5 after the step, and the walk ends at frame byte L + 3 (the CRC).
std::uint32_t CountSatellites(ByteReader body, int L, std::int64_t q, std::int64_t step, unsigned entries,
                              std::int64_t subEntrySize) {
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

void CKVLMessage_PS::decode(const unsigned char* frame) {
  systems.clear();
  systemMask = 1 | 2;
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  ByteReader& r = *body;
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
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  ByteReader r = DataOf(numericId, *body);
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

void CKVLMessage_SI::decode(const unsigned char* frame) {
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  ByteReader r = DataOf(kId, *body);
  const auto bytes = r.bytes(r.remaining());
  satellites.assign(bytes.begin(), bytes.end());
  setFrameCopy();
  valid = true;
}

// ---- Status texts --------------------------------------------------------

CKVLMessage_WS::CKVLMessage_WS(std::int32_t numericId) : numericId(numericId) {}

std::int32_t CKVLMessage_WS::id() const { return numericId; }

void CKVLMessage_WS::decode(const unsigned char* frame) {
  valid = checkedBody(frame).has_value();
  if (valid) setFrameCopy();
}

// ---- Satellite status codes ----------------------------------------------

void CKVLMessage_SS::decode(const unsigned char* frame) {
  valid = checkedBody(frame).has_value();
  if (valid) setFrameCopy();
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

void CKVLMessage_PI::decode(const unsigned char* frame) {
  valid = decodeContents(frame, value0, kvl_fields::kValue);
  if (valid) setFrameCopy();
}

// ---- Correction satellite counts -----------------------------------------

namespace {

// The header words of "rD" and "rM" name where the entries start, their step
// and count, and the size of their sub-entries; a header cut short counts none.
std::uint32_t CountOfRd(ByteReader& r, int L) {
  if (L < 10 || !r.seek(8)) return 0;
  const std::uint32_t W = r.u32();
  const unsigned f = (W >> 27) & 7u;
  std::int64_t q = 21;
  if (f < 2) {
    if (L < 14) return 0;
    const std::uint32_t X = r.u32();
    q = ((X >> 26) & 7u) * 2 + 21;
  } else if (f != 2) {
    return 0;
  }
  const std::int64_t s = (f < 2 ? 10 : 6) + ((W >> 13) & 31u);
  const std::int64_t a = ((W >> 18) & 7u) + 6;
  const unsigned n = (W >> 21) & 63u;
  return CountSatellites(r, L, q, a, n, s);
}

std::uint32_t CountOfRm(ByteReader& r, int L) {
  if (L < 12 || !r.seek(10)) return 0;
  const std::uint16_t H = r.u16();
  const std::int64_t a = ((H >> 5) & 7u) + 6;
  const unsigned n = (H >> 8) & 31u;
  const std::int64_t s = (H & 15u) + (H >> 13 < 2 ? 10 : 6);
  return CountSatellites(r, L, 17, a, n, s);
}

}  // namespace

void CKVLMessage_rD::decode(const unsigned char* frame) {
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  setFrameCopy();
  valid = true;
  satelliteCount = CountOfRd(*body, bodyLength);
}

void CKVLMessage_rM::decode(const unsigned char* frame) {
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  setFrameCopy();
  valid = true;
  satelliteCount = CountOfRm(*body, bodyLength);
}
