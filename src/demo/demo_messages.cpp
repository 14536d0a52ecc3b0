#include "demo/demo_messages.h"

#include <chrono>
#include <cmath>

#include "platform/byte_writer.h"
#include "platform/format.h"
#include "platform/vrn_math.h"
#include "ports/comm_convert.h"
#include "receiver/checksum.h"
#include "receiver/message_stream.h"
#include "receiver/satellite_messages.h"

namespace demo_messages {
namespace {

using Kind = CKVLMessage::ECheckSumType;

constexpr std::int32_t kRE = 2;
constexpr std::int32_t kEpochEnd = 4;
constexpr std::int32_t kTilde = 5;
constexpr std::int32_t kPG = 18;
constexpr std::int32_t kDP = 20;
constexpr std::int32_t kSP = 21;
constexpr std::int32_t kPS = 22;
constexpr std::int32_t kSG = 24;
constexpr std::int32_t kGT = 25;
constexpr std::int32_t kUO = 26;
constexpr std::int32_t kLH = 27;
constexpr std::int32_t kDL = 29;
constexpr std::int32_t kBI = 33;
constexpr std::int32_t kTX = 34;
constexpr std::int32_t kRP = 35;
constexpr std::int32_t kGS = 42;
constexpr std::int32_t kNS = 43;
constexpr std::int32_t kGA = 56;
constexpr std::int32_t kNA = 57;
constexpr std::int32_t kCT = 100;
constexpr std::int32_t kLC = 105;
constexpr std::int32_t kSA = 106;

// The little-endian payload of a binary frame.
using Payload = platform::ByteWriter;

std::unique_ptr<CKVLMessage> Binary(std::int32_t id, std::string_view idText, const Payload& payload) {
  return DecodeFrame(id, BuildKVLFrame(idText, Kind::CS_BINARY, payload.writtenText()));
}

std::unique_ptr<CKVLMessage> Text(std::int32_t id, std::string_view frame) {
  return DecodeFrame(id, std::vector<unsigned char>(frame.begin(), frame.end()));
}

// ---- Canned frames ----

constexpr std::string_view kTextFrame =
    "TX051,TEXT,1,{03/28,07:23:52,\"S:       0,C:________________,L:DEMO_BASE\",C,D,0001},@A6";
constexpr std::string_view kGpsSatelliteFrame =
    "GS160,GPSVST,13,{23,39,235,{51,39,39},00},{14,11,062,{37,18,18},00},{31,47,083,{52,42,42},00},"
    "{20,80,263,{52,46,47},00},{17,18,281,{41,25,25},00},{05,06,012,{34,17,17},16},{25,30,173,{47,33,33},00},"
    "{13,08,238,{41,19,19},16},{11,31,196,{47,33,33},00},{04,12,320,{40,23,23},00},{01,56,068,{54,44,43},00},"
    "{12,06,004,{36,18,18},16},{30,12,035,{41,21,21},00},@08";
constexpr std::string_view kGlonassSatelliteFrame =
    "NS065,GLSVST,03,{19,03,27,299,{46,47,42},00},{04,06,28,297,{48,48,41},00},{02,01,38,104,{48,49,45},00},@"
    "E9";

// ---- The epoch's fixed values ----

constexpr float kPositionAccuracy = 3.4745302f;
constexpr float kDilution[3] = {1.0182399f, 1.4570047f, 1.1841325f};
constexpr float kVelocitySigmas[2] = {0.01201356f, 0.02200475f};
// Satellites used per system flag 1, 2, 4, 8, 16, 32. The frame has room
// for the first two; the message carries all six.
constexpr std::uint8_t kSatellitesUsed[6] = {10, 6, 3, 4, 5, 1};
constexpr std::uint8_t kAllSystems = 1 | 2 | 4 | 8 | 16 | 32;
constexpr std::size_t kTimeOffsetAt = 18;
constexpr std::size_t kTimeOffsetPayload = 23;

// ---- Accuracy tables: xx, yy, zz, tt, xy, xz, xt, yz, yt, zt (m^2, ECEF) ----

constexpr float kFixedAccuracy[10] = {9.032923e-05f, 6.837829e-05f, 2.209926e-04f, 1.615488e-04f,
                                      4.958683e-05f, 6.934218e-05f, 6.353862e-05f, 7.435868e-05f,
                                      6.065577e-05f, 1.370332e-04f};
constexpr float kRtkAccuracy[10] = {0.1518012f, 0.1763381f, 0.5471705f, 0.3183847f, 0.05823536f,
                                    0.1163568f, 0.1311334f, 0.1206029f, 0.1103131f, 0.3626682f};
constexpr float kOtherAccuracy[10] = {0.3023902f, 0.3591911f, 0.9818534f, 0.5703585f, 0.1269222f,
                                      0.2381447f, 0.2667042f, 0.2295333f, 0.2336392f, 0.6704748f};
struct AccuracyClass {
  std::int32_t kinds[4];
  const float* table;
};
constexpr AccuracyClass kAccuracyClasses[] = {
    {{4, 13, 13, 13}, kFixedAccuracy},
    {{3, 14, 16, 17}, kRtkAccuracy},
};
constexpr double kReferenceLatitude = 55.706457;
constexpr double kReferenceLongitude = 37.64277;
constexpr double kRadiansPerDegree = 0.017453292519943295;

using Matrix = std::array<std::array<double, 3>, 3>;

// Columns north, east, up in ECEF.
Matrix LocalFrame(double phi, double lambda) {
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);
  const double sl = std::sin(lambda);
  const double cl = std::cos(lambda);
  return {{{-sp * cl, -sl, cp * cl}, {-sp * sl, cl, cp * sl}, {cp, 0.0, sp}}};
}

Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

Matrix Transposed(const Matrix& a) {
  Matrix t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

const float* AccuracyTable(std::int32_t solutionType) {
  const std::int32_t kind = solutionType & 31;
  for (const AccuracyClass& c : kAccuracyClasses)
    for (const std::int32_t k : c.kinds)
      if (k == kind) return c.table;
  return kOtherAccuracy;
}

// ---- Lock history ----

constexpr std::uint8_t kHistoryListA[] = {10, 51, 14, 43, 18, 32, 27, 46, 42,
                                          47, 8,  41, 11, 22, 24, 28, 49, 1};
constexpr std::uint8_t kHistoryListB[] = {5, 29, 21, 18, 16, 43, 38, 20, 42, 48, 26, 50, 41, 49, 27, 13, 15};
constexpr std::uint8_t kHistoryType = 'F';

struct HistoryRow {
  int countdown;
  std::uint16_t word;
  std::uint16_t bits;
  std::uint32_t value;
};
constexpr HistoryRow kHistoryRows[] = {
    {5, 0x737C, 6, 55000}, {4, 0x737D, 7, 55000},  {3, 0x7318, 12, 0},
    {2, 0x737F, 9, 30000}, {1, 0x7380, 10, 40000},
};

// The top n bits of a word set.
constexpr std::uint32_t TopBits(unsigned n) { return n == 0 ? 0u : ~0u << (32u - n); }

// ---- Coordinate transformations ----

constexpr std::string_view kSourceName = "WGS84 (geocentric), 4328";
constexpr std::string_view kTargetName = "DEMO_PLAV41@@coord_sys";

void Helmert(Payload& p) {
  p.put<std::uint8_t>(21)
      .put<std::uint32_t>(1)
      .put<std::uint32_t>(2)
      .put<std::uint16_t>(4328)
      .put<std::int16_t>(0);
  constexpr std::uint32_t kParameters[11] = {25, 141, 78, 0, 35, 660, 800, 120, 0, 0, 0};
  for (const std::uint32_t v : kParameters) p.put(v);
  p.put<std::uint8_t>(1).put<std::uint16_t>(0x0401).put<std::uint8_t>(0x12).put<std::uint8_t>(0x09);
  p.put(static_cast<std::uint8_t>(kSourceName.size())).text(kSourceName);
  p.put(static_cast<std::uint8_t>(kTargetName.size())).text(kTargetName);
}

// 23 (ellipsoidal grid) and 24 (plane grid) share their residual block.
void Residuals(Payload& p, std::uint8_t subType, std::int16_t step) {
  p.put(subType).put<std::uint8_t>(1).put<std::uint8_t>(3).put<std::uint32_t>(200570).put<std::uint32_t>(
      135500);
  p.put<std::uint16_t>(120).put<std::uint16_t>(240);
  if (subType == 23) {
    p.put<std::int8_t>(2).put<std::int8_t>(-3).put<std::int16_t>(15);
  } else {
    p.put<std::int16_t>(4).put<std::int16_t>(step).put<std::int16_t>(-6);
  }
  for (std::int16_t i = 0; i < 16; ++i)
    p.put<std::int16_t>(static_cast<std::int16_t>(i * step - 20)).put<std::uint16_t>(7).put<std::uint16_t>(3);
  p.put<std::uint8_t>(0x05).put<std::uint8_t>(0x1A).put<std::uint16_t>(9);
}

void Projection(Payload& p) {
  p.put<std::uint8_t>(25)
      .put<std::uint32_t>(0x2E000000)
      .put<std::uint32_t>(0x44000000)
      .put<std::uint32_t>(1000000);
  p.put<std::uint32_t>(250000000).put<std::uint32_t>(0).put<std::uint8_t>(0).put<std::uint8_t>(0);
  p.put<std::uint8_t>(0).put<std::uint8_t>(0).put<std::uint8_t>(0).put<std::uint8_t>(0);
}

// ---- Almanacs ----

constexpr std::size_t kGpsAlmanacBytes = 46;
constexpr std::size_t kGlonassAlmanacBytes = 45;

std::uint8_t GpsAlmanacSatellite(int index) {
  if (index < 26) return static_cast<std::uint8_t>(index + 1);
  if (index < 31) return static_cast<std::uint8_t>(index + 2);  // 28 to 32, 27 is missing
  return 0;
}

std::vector<unsigned char> AlmanacFrame(std::string_view head, const Payload& record) {
  std::vector<unsigned char> frame;
  platform::ByteWriter w(frame);
  w.text(head).bytes(record.written());
  w.u8(VrnCheckValue8(frame.data(), frame.size())).u8('\n');
  return frame;
}

}  // namespace

std::unique_ptr<CKVLMessage> DecodeFrame(std::int32_t numericId, const std::vector<unsigned char>& frame) {
  std::unique_ptr<CKVLMessage> message;
  if (numericId == kEpochEnd)
    message = std::make_unique<CKVLMessage_EpochEnd>();
  else
    message = CreateKVLMessage(numericId);
  if (message != nullptr && !frame.empty()) message->decodeFrame(frame.data(), frame.size());
  return message;
}

std::unique_ptr<CKVLMessage> MakeReply(std::string_view tag, std::string_view text) {
  std::string body = "%";
  body.append(tag);
  body += '%';
  body.append(text);
  return DecodeFrame(kRE, BuildKVLFrame("RE", Kind::CS_NONE, body));
}

std::unique_ptr<CKVLMessage> MakeTime(std::uint32_t msOfDay) {
  return Binary(kTilde, "~~", Payload().put(msOfDay));
}

std::unique_ptr<CKVLMessage> MakePosition(double latitudeRad, double longitudeRad, double height,
                                          std::int32_t solutionType) {
  Payload p;
  p.put(latitudeRad)
      .put(longitudeRad)
      .put(height)
      .put(kPositionAccuracy)
      .put(static_cast<std::uint8_t>(solutionType));
  return Binary(kPG, "PG", p);
}

std::unique_ptr<CKVLMessage> MakeDilution(std::int32_t solutionType) {
  Payload p;
  for (const float v : kDilution) p.put(v);
  p.put(static_cast<std::uint8_t>(solutionType));
  return Binary(kDP, "DP", p);
}

std::unique_ptr<CKVLMessage> MakeCovariance(const std::array<float, 10>& values, std::int32_t solutionType) {
  Payload p;
  for (const float v : values) p.put(v);
  p.put(static_cast<std::uint8_t>(solutionType & 0x0F));
  return Binary(kSP, "SP", p);
}

std::unique_ptr<CKVLMessage> MakeSigmas(const std::array<float, 2>& sigmas, std::int32_t solutionType) {
  Payload p;
  p.put(sigmas[0]).put(sigmas[1]).put(kVelocitySigmas[0]).put(kVelocitySigmas[1]);
  p.put(static_cast<std::uint8_t>(solutionType));
  return Binary(kSG, "SG", p);
}

std::unique_ptr<CKVLMessage> MakeGpsTime(std::uint32_t msOfWeek, std::uint16_t week) {
  return Binary(kGT, "GT", Payload().put(msOfWeek).put(week));
}

std::unique_ptr<CKVLMessage> MakeTiltCompass(const TiltCompassRecord& r) {
  Payload p;
  p.put(r.flags).put(r.tiltA).put(r.tiltB).put(r.heading).put(r.field);
  p.put(r.sigmaA).put(r.sigmaB).put(r.sigmaHeading);
  return Binary(kLC, "LC", p);
}

std::unique_ptr<CKVLMessage> MakeSatellitesUsed(std::int32_t solutionType) {
  Payload p;
  p.put(static_cast<std::uint8_t>(solutionType));
  // The two systems' counts come interleaved.
  for (int i = 0; i < 3; ++i) p.put(kSatellitesUsed[0]).put(kSatellitesUsed[1]);
  p.put<std::uint8_t>(0);
  auto message = Binary(kPS, "PS", p);
  SatelliteSystemTable systems;
  for (unsigned i = 0; i < std::size(kSatellitesUsed); ++i) {
    const std::uint8_t n = kSatellitesUsed[i];
    systems.set(1u << i, {n, n, n});
  }
  MessageAs<CKVLMessage_PS>(*message)->setSystems(systems, kAllSystems);
  return message;
}

std::unique_ptr<CKVLMessage> MakeTimeOffset(std::uint8_t seconds) {
  Payload p;
  p.zeros(kTimeOffsetAt).put(seconds).zeros(kTimeOffsetPayload - kTimeOffsetAt - 1);
  return Binary(kUO, "UO", p);
}

std::unique_ptr<CKVLMessage> MakeAttitude(const MotionRecord& r) {
  Payload p;
  p.put(r.timeMs).put(r.flag);
  for (const double v : r.position) p.put(v);
  p.put(r.positionSigma);
  for (const float v : r.velocity) p.put(v);
  p.put(r.velocitySigma);
  for (const float v : r.attitude) p.put(v);
  p.put(r.attitudeSigma).put(r.slowCounter6).put(r.slowCounter8);
  return Binary(kSA, "sA", p);
}

std::unique_ptr<CKVLMessage> MakeEpochEnd(std::uint32_t sequenceNumber) {
  auto message = Binary(kEpochEnd, "||", Payload());
  MessageAs<CKVLMessage_EpochEnd>(*message)->setSequenceNumber(sequenceNumber);
  return message;
}

std::unique_ptr<CKVLMessage> MakeLinkStatus(const DemoLinkRecord& r) {
  const std::string body = platform::Format(",LINKS,1,{%c,%c,0,%d,1,0,%.1f},@", r.id, r.kind,
                                            static_cast<int>(r.age), static_cast<double>(r.quality));
  return DecodeFrame(kDL, BuildKVLFrame("DL", Kind::CS_TEXT, body));
}

std::unique_ptr<CKVLMessage> MakeBaseInfo() {
  Payload p;
  p.zeros(3 * sizeof(double)).put<std::uint16_t>(0).put<std::uint8_t>(0);
  return Binary(kBI, "BI", p);
}

std::unique_ptr<CKVLMessage> MakeText() { return Text(kTX, kTextFrame); }

std::string ReferenceStationBody(double latitude, double longitude, double height, bool referenceText) {
  const CVrnStringA position = comm_convert::FormatW84Position(latitude, longitude, height);
  if (referenceText)
    return platform::Format(",REFPAR,1,{%s,V,1.0540,V,0.0000,0.0000,%c,%c,0000,pCORVEN,,,},",
                            position.c_str(), 'T', 'C');
  return platform::Format(",REFPAR,1,{%s,V,1.0540,V,0.0000,0.0000,%c,%c,0001,058},", position.c_str(), 'C',
                          'D');
}

std::unique_ptr<CKVLMessage> MakeReferenceStation(double latitude, double longitude, double height,
                                                  bool referenceText) {
  return Text(kRP, BuildTextFrame("RP", ReferenceStationBody(latitude, longitude, height, referenceText)));
}

std::string BuildTextFrame(std::string_view id, std::string_view body) {
  std::string frame(id);
  frame += platform::Format("%03X", static_cast<unsigned>(body.size() + 3));
  frame.append(body);
  frame += '@';
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  frame += platform::Format("%02X", static_cast<unsigned>(VrnCheckValue8(bytes, frame.size())));
  return frame;
}

std::unique_ptr<CKVLMessage> MakeTransformation(int cycle) {
  Payload p;
  switch (cycle & 3) {
    case 0:
      Helmert(p);
      break;
    case 1:
      Residuals(p, 23, 2);
      break;
    case 2:
      Projection(p);
      break;
    default:
      // The two sub-type-24 places of the cycle carry different grids.
      Residuals(p, 24, cycle < 4 ? 3 : -3);
      break;
  }
  return Binary(kCT, "CT", p);
}

std::unique_ptr<CKVLMessage> MakeLockHistory(int countdown) {
  const HistoryRow* row = nullptr;
  for (const HistoryRow& r : kHistoryRows)
    if (r.countdown == countdown) row = &r;
  Payload p;
  if (row == nullptr) {
    // Not logging: an empty history.
    p.zeros(10);
    return Binary(kLH, "LH", p);
  }
  const bool listB = countdown == 3;
  const std::uint8_t* satellites = listB ? kHistoryListB : kHistoryListA;
  const std::size_t n = listB ? std::size(kHistoryListB) : std::size(kHistoryListA);
  p.put(static_cast<std::uint8_t>(n)).put(kHistoryType).put(row->word).put(row->bits).put(row->value);
  for (std::size_t i = 0; i < n; ++i) p.put(satellites[i]);
  p.zeros((n + 3) / 4 * 4 - n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t word = TopBits(row->bits);
    if (listB) {
      if (i >= 5) word = TopBits(8);
      if (i == 13) word = TopBits(8) & ~TopBits(4);
      if (i == 16) word = TopBits(6);
    } else if (i == 4) {
      // One lost epoch: the third-last bit of the history is clear.
      word &= ~(1u << (34u - row->bits));
    }
    p.put(word);
  }
  return Binary(kLH, "LH", p);
}

std::unique_ptr<CKVLMessage> MakeGpsSatellites() { return Text(kGS, kGpsSatelliteFrame); }

std::unique_ptr<CKVLMessage> MakeGlonassSatellites() { return Text(kNS, kGlonassSatelliteFrame); }

std::vector<unsigned char> GpsAlmanacFrame(int index) {
  const std::uint8_t satellite = GpsAlmanacSatellite(index);
  const float spread = static_cast<float>(index) / 32.0f;
  Payload p;
  p.put(satellite).put<std::int16_t>(247).put<std::int32_t>(503808);
  p.put<std::uint8_t>(0).put<std::uint8_t>(0).put<std::uint8_t>(1);
  p.put(3.6e-12f).put(1.5e-5f).put(5153.6f).put(0.01f + spread * 0.005f);
  p.put(2.0f * spread - 1.0f).put(1.0f - 2.0f * spread).put(0.3f * spread - 0.15f).put(0.0031f);
  p.put(-2.6e-9f);
  static_assert(sizeof(std::uint8_t) * 4 + sizeof(std::int16_t) + sizeof(std::int32_t) + 9 * sizeof(float) ==
                kGpsAlmanacBytes);
  return AlmanacFrame("GA02F", p);
}

std::vector<unsigned char> GlonassAlmanacFrame(int index) {
  const auto slot = static_cast<std::uint8_t>(index + 1);
  const float spread = static_cast<float>(index) / 24.0f;
  Payload p;
  p.put(slot).put<std::uint8_t>(0).put<std::int16_t>(731).put(33000.0f + 3000.0f * spread);
  p.put<std::uint8_t>(1).put(-1.2e-4f).zeros(8);
  p.put(0.0009f).put(2.0f * spread - 1.0f).put(0.25f - 0.5f * spread).put(-2.6f).put(0.0f).put(-0.0012f);
  static_assert(2 * sizeof(std::uint8_t) + sizeof(std::int16_t) + sizeof(float) + sizeof(std::uint8_t) +
                    sizeof(float) + 8 + 6 * sizeof(float) ==
                kGlonassAlmanacBytes);
  return AlmanacFrame("NA02E", p);
}

std::unique_ptr<CKVLMessage> MakeGpsAlmanac(int index) {
  std::vector<unsigned char> frame = GpsAlmanacFrame(index);
  frame.pop_back();  // the line end is not part of the frame
  return DecodeFrame(kGA, frame);
}

std::unique_ptr<CKVLMessage> MakeGlonassAlmanac(int index) {
  std::vector<unsigned char> frame = GlonassAlmanacFrame(index);
  frame.pop_back();
  return DecodeFrame(kNA, frame);
}

std::string_view TextFrame() { return kTextFrame; }
std::string_view GpsSatelliteFrame() { return kGpsSatelliteFrame; }
std::string_view GlonassSatelliteFrame() { return kGlonassSatelliteFrame; }

DemoAccuracy AccuracyAt(std::int32_t solutionType, double latitudeRad, double longitudeRad) {
  const float* t = AccuracyTable(solutionType);
  // xx, yy, zz, tt, xy, xz, xt, yz, yt, zt
  const Matrix s = {{{t[0], t[4], t[5]}, {t[4], t[1], t[7]}, {t[5], t[7], t[2]}}};
  const Matrix g =
      LocalFrame(kReferenceLatitude * kRadiansPerDegree, kReferenceLongitude * kRadiansPerDegree);
  const Matrix local = Multiply(Multiply(Transposed(g), s), g);
  const Matrix m = LocalFrame(latitudeRad, longitudeRad);
  const Matrix c = Multiply(Multiply(m, local), Transposed(m));
  DemoAccuracy a;
  a.covariance = {static_cast<float>(c[0][0]),
                  static_cast<float>(c[1][1]),
                  static_cast<float>(c[2][2]),
                  t[3],
                  static_cast<float>(c[0][1]),
                  static_cast<float>(c[0][2]),
                  t[6],
                  static_cast<float>(c[1][2]),
                  t[8],
                  t[9]};
  a.sigmas = {static_cast<float>(std::sqrt(local[0][0] + local[1][1])),
              static_cast<float>(std::sqrt(local[2][2]))};
  return a;
}

void GpsTimeOf(std::int64_t utcMs, std::uint32_t periodMs, std::uint32_t& msOfWeek, std::uint16_t& week) {
  using namespace std::chrono;
  constexpr std::int64_t kMsPerWeek = 604800000;
  constexpr std::int64_t kLeapMs = 14000;
  const sys_time<milliseconds> now{milliseconds(utcMs)};
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{now - day};
  const int dayNumber =
      vrnmath::DayNumber(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                         static_cast<int>(unsigned(date.day())));
  int fullWeek = 0;
  double seconds = 0.0;
  vrnmath::GpsTime(static_cast<int>(date.year()), dayNumber, static_cast<int>(clock.hours().count()),
                   static_cast<int>(clock.minutes().count()), static_cast<double>(clock.seconds().count()),
                   fullWeek, seconds);
  std::int64_t t = static_cast<std::int64_t>(seconds * 1000.0) + clock.subseconds().count() + kLeapMs;
  // The offset may carry the time into the next week.
  if (t >= kMsPerWeek) {
    t -= kMsPerWeek;
    ++fullWeek;
  }
  if (periodMs != 0) t -= t % periodMs;
  msOfWeek = static_cast<std::uint32_t>(t);
  week = static_cast<std::uint16_t>(fullWeek);
}

}  // namespace demo_messages
