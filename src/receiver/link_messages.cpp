#include "receiver/link_messages.h"

#include <array>
#include <numbers>
#include <optional>
#include <utility>

#include "receiver/field_reading.h"

namespace {

// The maths library's conversion of received latitudes and longitudes, taken
// as radians to degrees (the factor the "PG" trace uses): the angles "SD"
// stores are what that conversion gives.
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

using namespace kvl_fields;

// count bits of value from bit first.
template <typename T>
T Bits(unsigned value, unsigned first, unsigned count) {
  return static_cast<T>((value >> first) & ((1u << count) - 1u));
}

// A wide value: a 32-bit low word and the low highBits bits of a later byte
// above it.
std::uint64_t JoinWide(std::uint32_t low, std::uint8_t high, unsigned highBits) {
  return std::uint64_t{Bits<std::uint8_t>(high, 0, highBits)} << 32 | low;
}

// The same, sign-extended from its top bit (bit 33 for 34 bits).
std::int64_t JoinSigned(std::uint32_t low, std::uint8_t high, unsigned highBits) {
  const std::uint64_t sign = std::uint64_t{1} << (31 + highBits);
  return static_cast<std::int64_t>(JoinWide(low, high, highBits) ^ sign) - static_cast<std::int64_t>(sign);
}

constexpr unsigned kS34 = 2;
constexpr unsigned kS35 = 3;
constexpr unsigned kU36 = 4;
constexpr unsigned kU40 = 8;

}  // namespace

// ---- BE ----------------------------------------------------------------------

void CKVLMessage_BE::decode(const unsigned char* frame) {
  valid = decodeContents(frame, fields, [](ByteReader& body, Fields& f) {
    if (!ReadFields(body, f.kind) || f.kind != kDeviceEvent) return false;
    body.skip(2);  // nothing the event is known to carry
    return ReadFields(body, f.eventCode, f.address, f.value10);
  });
}

// ---- BD ----------------------------------------------------------------------

void CKVLMessage_BD::decode(const unsigned char* frame) {
  // The fixed fields, the two signal bytes and the checksum.
  constexpr int kLengthWithoutName = 16;
  valid = decodeContents(frame, fields, [this](ByteReader& body, Fields& f) {
    std::uint8_t nameLength = 0;
    if (!ReadFields(body, f.deviceCount, f.deviceNumber, f.address, f.classOfDevice, nameLength))
      return false;
    if (bodyLength < kLengthWithoutName + nameLength) return false;
    f.name.str().assign(body.text(nameLength));
    f.signal = body.i8();
    f.quality = body.u8();
    return body.ok();
  });
}

// ---- Bs ----------------------------------------------------------------------

void CKVLMessage_Bs::decode(const unsigned char* frame) {
  records.clear();
  std::optional<ByteReader> checked = checkedBody(frame);
  if (!checked) return;
  ByteReader& body = *checked;
  if (body.u8() != kRecordSize) return;
  // Counted as (L - 1) / 10, as the receiver does: when L - 1 is a multiple
  // of ten the last record ends on the checksum byte, but never past the body.
  const std::size_t count = static_cast<std::size_t>(bodyLength - 1) / kRecordSize;
  records.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Record r;
    r.portType = body.u8();
    r.linkState = static_cast<char>(body.u8());
    Read(body, r.address);
    r.signal = body.i8();
    r.quality = body.u8();
    if (!body.ok()) {
      records.clear();
      return;
    }
    records.push_back(r);
  }
  valid = true;
}

// ---- SD ----------------------------------------------------------------------

void CKVLMessage_SD::decode(const unsigned char* frame) {
  // The fixed fields of a connection record and the checksum.
  constexpr int kLengthWithoutComment = 61;
  valid = decodeContents(frame, fields, [this](ByteReader& body, Fields& f) {
    if (!ReadFields(body, f.kind)) return false;
    if (f.kind != kConnection) return true;
    std::uint8_t commentLength = 0;
    if (!ReadFields(body, f.address, f.currentLatitude, f.currentLongitude, f.currentHeight, f.counter1,
                    f.counter2, f.markedLatitude, f.markedLongitude, f.markedHeight, f.counter3,
                    commentLength))
      return false;
    if (bodyLength < kLengthWithoutComment + commentLength) return false;
    f.comment.str().assign(body.text(commentLength));
    if (!body.ok()) return false;
    for (double* angle : {&f.currentLatitude, &f.currentLongitude, &f.markedLatitude, &f.markedLongitude})
      *angle *= kDegreesPerRadian;
    return true;
  });
}

// ---- CT ----------------------------------------------------------------------

namespace {

using CT = CKVLMessage_CT;

// Two counted names at the end of the layout; together they must fit in the
// spare bytes the frame has beyond its fixed fields. Each length is checked
// before its name is taken.
bool ReadNames(ByteReader& r, int spare, CVrnStringA& source, CVrnStringA& target) {
  const int p = r.u8();
  if (!r.ok() || p > spare) return false;
  source.str().assign(r.text(static_cast<std::size_t>(p)));
  const int q = r.u8();
  if (!r.ok() || p + q > spare) return false;
  target.str().assign(r.text(static_cast<std::size_t>(q)));
  return r.ok();
}

void ReadPoints(ByteReader& r, std::array<CT::GridPoint, 16>& points) {
  for (CT::GridPoint& p : points) {
    p.value0 = r.i16();
    p.value2 = r.u16();
    p.value4 = r.u16();
  }
}

std::optional<CT::Helmert> ReadHelmert(ByteReader& r, int spare) {
  CT::Helmert h;
  ReadFields(r, h.value1, h.value5, h.value9);
  h.value11 = r.i16();
  std::uint16_t w58 = 0;
  std::uint8_t b60 = 0;
  std::uint8_t b61 = 0;
  if (!ReadFields(r, h.values13, h.value57, w58, b60, b61)) return std::nullopt;
  h.value58Lo = Bits<std::uint16_t>(w58, 0, 10);
  h.value58Hi = Bits<std::uint8_t>(w58, 10, 4);
  h.value60Lo = Bits<std::uint8_t>(b60, 0, 4);
  h.value60Hi = Bits<std::uint8_t>(b60, 4, 2);
  h.value61Lo = Bits<std::uint8_t>(b61, 0, 3);
  h.value61Hi = Bits<std::uint8_t>(b61, 3, 3);
  if (!ReadNames(r, spare, h.sourceName, h.targetName)) return std::nullopt;
  return h;
}

std::optional<CT::MolodenskiBadekas> ReadMolodenskiBadekas(ByteReader& r, int spare) {
  CT::MolodenskiBadekas m;
  ReadFields(r, m.value1, m.value5, m.value9);
  m.value11 = r.i16();
  std::uint8_t b57 = 0;
  std::uint16_t w58 = 0;
  std::uint8_t b60 = 0;
  std::array<std::uint32_t, 3> lows{};
  std::array<std::uint8_t, 3> highs{};
  if (!ReadFields(r, m.values13, b57, w58, b60, lows, highs, m.value76)) return std::nullopt;
  m.value57Lo = Bits<std::uint8_t>(b57, 0, 3);
  m.value57Hi = Bits<std::uint8_t>(b57, 3, 3);
  m.value58Lo = Bits<std::uint16_t>(w58, 0, 10);
  m.value58Hi = Bits<std::uint8_t>(w58, 10, 5);
  m.value60Lo = Bits<std::uint8_t>(b60, 0, 4);
  m.value60Hi = Bits<std::uint8_t>(b60, 4, 2);
  for (std::size_t i = 0; i < lows.size(); ++i) m.values61[i] = JoinSigned(lows[i], highs[i], kS35);
  if (!ReadNames(r, spare, m.sourceName, m.targetName)) return std::nullopt;
  return m;
}

// The head that the two grids share (offsets 1 to 14).
template <typename Grid>
void ReadGridHead(ByteReader& r, Grid& g) {
  g.value1 = r.u8();
  const std::uint8_t flags = r.u8();
  g.value2Flag0 = (flags & 1) != 0;
  g.value2Flag1 = (flags & 2) != 0;
  ReadFields(r, g.value3, g.value7, g.value11, g.value13);
}

// The three bytes after the grid points: two split bytes and a word.
struct GridTail {
  std::uint8_t lo1, hi1, lo2, hi2;
  std::uint16_t word;
};
GridTail ReadGridTail(ByteReader& r) {
  const std::uint8_t b1 = r.u8();
  const std::uint8_t b2 = r.u8();
  return {Bits<std::uint8_t>(b1, 0, 2), Bits<std::uint8_t>(b1, 2, 2), Bits<std::uint8_t>(b2, 0, 3),
          Bits<std::uint8_t>(b2, 3, 3), r.u16()};
}

std::optional<CT::EllipsoidalGrid> ReadEllipsoidalGrid(ByteReader& r, int) {
  CT::EllipsoidalGrid g;
  ReadGridHead(r, g);
  g.value15 = r.i8();
  g.value16 = r.i8();
  g.value17 = r.i16();
  ReadPoints(r, g.points19);
  const GridTail t = ReadGridTail(r);
  if (!r.ok()) return std::nullopt;
  g.value115Lo = t.lo1;
  g.value115Hi = t.hi1;
  g.value116Lo = t.lo2;
  g.value116Hi = t.hi2;
  g.value117 = t.word;
  return g;
}

std::optional<CT::PlaneGrid> ReadPlaneGrid(ByteReader& r, int) {
  CT::PlaneGrid g;
  ReadGridHead(r, g);
  for (std::int16_t& v : g.values15) v = r.i16();
  ReadPoints(r, g.points21);
  const GridTail t = ReadGridTail(r);
  if (!r.ok()) return std::nullopt;
  g.value117Lo = t.lo1;
  g.value117Hi = t.hi1;
  g.value118Lo = t.lo2;
  g.value118Hi = t.hi2;
  g.value119 = t.word;
  return g;
}

// In 25 to 27 the high bits of the wide values follow all the low words.
std::optional<CT::Projection25> ReadProjection25(ByteReader& r, int) {
  CT::Projection25 p;
  std::array<std::uint32_t, 4> lows{};  // at 1, 5, 13, 17
  std::array<std::uint8_t, 4> highs{};  // at 23 to 26
  if (!ReadFields(r, lows[0], lows[1], p.value9, lows[2], lows[3], p.value21, p.value22, highs))
    return std::nullopt;
  p.value1 = JoinSigned(lows[0], highs[0], kS34);
  p.value5 = JoinSigned(lows[1], highs[1], kS35);
  p.value13 = JoinWide(lows[2], highs[2], kU36);
  p.value17 = JoinSigned(lows[3], highs[3], kS35);
  return p;
}

std::optional<CT::Projection26> ReadProjection26(ByteReader& r, int) {
  CT::Projection26 p;
  std::array<std::uint32_t, 6> lows{};  // at 1 to 21
  std::array<std::uint8_t, 6> highs{};  // at 27 to 32
  if (!ReadFields(r, lows, p.value25, p.value26, highs)) return std::nullopt;
  p.value1 = JoinSigned(lows[0], highs[0], kS34);
  p.value5 = JoinSigned(lows[1], highs[1], kS35);
  p.value9 = JoinSigned(lows[2], highs[2], kS34);
  p.value13 = JoinSigned(lows[3], highs[3], kS34);
  p.value17 = JoinWide(lows[4], highs[4], kU36);
  p.value21 = JoinSigned(lows[5], highs[5], kS35);
  return p;
}

std::optional<CT::Projection27> ReadProjection27(ByteReader& r, int) {
  CT::Projection27 p;
  std::array<std::uint32_t, 5> lows{};  // at 1, 5, 9, 21, 25
  std::array<std::uint8_t, 5> highs{};  // at 31 to 35
  std::uint8_t b30 = 0;
  if (!ReadFields(r, lows[0], lows[1], lows[2], p.value13, p.value17, lows[3], lows[4], p.value29, b30,
                  highs))
    return std::nullopt;
  p.value1 = JoinSigned(lows[0], highs[0], kS34);
  p.value5 = JoinSigned(lows[1], highs[1], kS35);
  p.value9 = JoinWide(lows[2], highs[2], kU40);
  p.value21 = JoinWide(lows[3], highs[3], kU36);
  p.value25 = JoinSigned(lows[4], highs[4], kS35);
  p.value30Lo = Bits<std::uint8_t>(b30, 0, 5);
  p.value30Flag = (b30 & 0x20) != 0;
  return p;
}

// Each sub-type's least L: its fixed layout (name lengths included, names
// not) and the checksum byte.
struct SubTypeRow {
  std::uint8_t subType;
  int minLength;
};
constexpr SubTypeRow kSubTypes[] = {
    {21, 65}, {22, 80}, {23, 120}, {24, 122}, {25, 28}, {26, 34}, {27, 37},
};

// Null for a sub-type without fields.
const SubTypeRow* SubTypeRowOf(std::uint8_t subType) {
  for (const SubTypeRow& row : kSubTypes)
    if (row.subType == subType) return &row;
  return nullptr;
}

template <typename R>
bool Take(std::optional<R> read, R& into) {
  if (!read) return false;
  into = std::move(*read);
  return true;
}

}  // namespace

void CKVLMessage_CT::decode(const unsigned char* frame) {
  constexpr int kLeastLength = 2;
  std::optional<ByteReader> body = checkedBody(frame);
  if (!body) return;
  const int L = bodyLength;
  // Even a sub-type without fields is a byte before the checksum.
  if (L < kLeastLength) return;
  const std::uint8_t kind = body->u8();
  if (!body->ok() || kind == 0) return;
  const SubTypeRow* row = SubTypeRowOf(kind);
  if (row != nullptr && (L < row->minLength || !decodeRecord(*body, kind, L - row->minLength))) return;
  subType = kind;
  valid = true;
}

bool CKVLMessage_CT::decodeRecord(ByteReader& body, std::uint8_t kind, int spare) {
  switch (kind) {
    case 21:
      return Take(ReadHelmert(body, spare), helmert);
    case 22:
      return Take(ReadMolodenskiBadekas(body, spare), molodenskiBadekas);
    case 23:
      return Take(ReadEllipsoidalGrid(body, spare), ellipsoidalGrid);
    case 24:
      return Take(ReadPlaneGrid(body, spare), planeGrid);
    case 25:
      return Take(ReadProjection25(body, spare), projection25);
    case 26:
      return Take(ReadProjection26(body, spare), projection26);
    case 27:
      return Take(ReadProjection27(body, spare), projection27);
    default:
      return false;
  }
}
