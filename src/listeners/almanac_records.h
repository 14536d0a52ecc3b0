#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "device/connection_records.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// The almanac records, one type per constellation, and the converted forms
// the almanac store hands to the application. Every record but the L-band
// one is its record base followed by a packed payload: the fields of the
// receiver's almanac message in wire order, byte-aligned and little-endian.
// The first field of each record is its key in the store.
//
// Payload fields are packed, so they are read and written by value: a
// reference or a pointer to one is not aligned. Test macros take their
// arguments by reference; hand them a field as a value (`+record.toa`).
namespace vrn::comm::vrn_gnss {

// The value of pi of the GPS interface documents; its nearest double is
// not the nearest double to pi, and the converted angles depend on it.
inline constexpr double kAlmanacPi = 3.1415926535898;

// The longitude of an L-band satellite whose longitude is not known: the
// largest finite float, bit pattern 0x7F7FFFFF.
inline constexpr float kUnknownLbandLongitude = 3.4028235e38F;

#pragma pack(push, 1)

struct GPSAlmanacPayload {
  std::uint8_t prncode;
  std::int16_t gpsweek;  // as received, modulo 1024 or full
  std::int32_t toa;
  std::uint8_t healthA;
  std::uint8_t healthS;
  std::uint8_t config;
  float af1;
  float af0;
  float rootA;
  float e;
  float m0;        // semicircles
  float Omega0;    // semicircles
  float omega;     // semicircles
  float i0;        // offset from 0.3 semicircles
  float Omegadot;  // semicircles per second
};

struct QZSSAlmanacPayload {
  std::uint8_t sv;
  std::int16_t wna;
  std::int32_t toa;
  std::uint8_t healthA;
  std::uint8_t healthS;
  std::uint8_t config;
  float af1;
  float af0;
  float rootA;
  float ecc;
  float m0;
  float omega0;
  float argPer;
  float deli;
  float omegaDot;
};

// The GLONASS elements as the almanac listener converts them: GPS week and
// seconds of the GPS week, angles in radians.
struct GLONASSAlmanacPayload {
  std::int32_t prncode;  // unified numbering
  std::int32_t gpsweek;
  std::int8_t health;  // 1 or 0
  double e;
  double toa;      // seconds of the GPS week
  double i0;       // radians
  double tlambda;  // as received
  double lambda;   // radians
  double omega;    // radians
  double dtr;      // seconds
  double deltatdot;
  double tau;  // seconds
};

struct GalileoAlmanacPayload {
  std::uint8_t nSVN;
  float fDelRootA;
  float fEcc;
  float fDeltai;
  float fOmega0;
  float fOmegaDot;
  float fArgPer;
  float fM0;
  float fAf0;
  float fAf1;
  std::uint8_t nHealS;
  std::int32_t lToa;
  std::uint8_t nIODa;
  std::uint8_t nWNa;
  std::uint8_t nSignalFl;
  std::int16_t xWNaCnt;
};

struct BeiDouAlmanacPayload {
  std::uint8_t Sv;
  std::int32_t Toa;
  float RootA;
  float Ecc;
  float ArgPer;
  float M0;
  float Omega0;
  float OmegaDot;
  float Deltai;
  float A0;
  float A1;
  std::uint8_t WNa;
  std::int16_t Hea;
  std::uint8_t WNaCnt;
};

struct WAASAlmanacPayload {
  std::uint8_t WAAS_PRN;
  std::uint8_t GPS_PRN;
  std::uint8_t id;
  std::uint8_t healthS;
  std::int32_t tod;
  std::int32_t xg;
  std::int32_t yg;
  std::int32_t zg;
  float vxg;
  float vyg;
  float vzg;
  std::int32_t tow;
  std::uint16_t wn;
};

struct IrnssAlmanacPayload {
  std::uint8_t PRN;
  std::int16_t week;
  std::int32_t sow;
  float af0;
  float af1;
  float ISC;
  float omegaDot;
  float omega0;
  float m0;
  float ecc;
  float rootA;
  float argPer;
  float incl0;
};

// One GLONASS almanac as the application takes it.
struct GlonassAlmanacItem {
  std::uint16_t week;  // low 16 bits of gpsweek
  double toa;
  std::uint8_t satellite;  // low 8 bits of prncode
  std::uint8_t reserved[2];
  std::int8_t health;
  double tlambda;
  double lambda;
  double i0;
  double e;
  double omega;
  double dtr;
  double deltatdot;
  double tau;
};

// An item followed by its inclination and draconic period once more.
struct GlonassAlmanacBlock {
  GlonassAlmanacItem item;
  double i0;
  double dtr;
};

#pragma pack(pop)

static_assert(sizeof(GPSAlmanacPayload) == 46);
static_assert(sizeof(QZSSAlmanacPayload) == 46);
static_assert(sizeof(GLONASSAlmanacPayload) == 81);
static_assert(sizeof(GalileoAlmanacPayload) == 47);
static_assert(sizeof(BeiDouAlmanacPayload) == 45);
static_assert(sizeof(WAASAlmanacPayload) == 38);
static_assert(sizeof(IrnssAlmanacPayload) == 47);
static_assert(sizeof(GlonassAlmanacItem) == 78);
static_assert(sizeof(GlonassAlmanacBlock) == 94);

// A record: the base, then its payload. Created cleared; Clear zeroes
// every payload byte again.
template <class Payload>
class AlmanacRecord : public CRecordBase, public Payload {
 public:
  AlmanacRecord() : Payload{} {}
  AlmanacRecord(const AlmanacRecord&) = default;
  AlmanacRecord& operator=(const AlmanacRecord&) = default;
  ~AlmanacRecord() override = default;

  void Clear() { static_cast<Payload&>(*this) = Payload{}; }
  Payload& payload() { return *this; }
  const Payload& payload() const { return *this; }
};

class SONDREL_API GPSAlmanac final : public AlmanacRecord<GPSAlmanacPayload> {};
class SONDREL_API QZSSAlmanac final : public AlmanacRecord<QZSSAlmanacPayload> {};
class SONDREL_API GLONASSAlmanac final : public AlmanacRecord<GLONASSAlmanacPayload> {};
class SONDREL_API GalileoAlmanac final : public AlmanacRecord<GalileoAlmanacPayload> {};
class SONDREL_API BeiDouAlmanac final : public AlmanacRecord<BeiDouAlmanacPayload> {};
class SONDREL_API WAASAlmanac final : public AlmanacRecord<WAASAlmanacPayload> {};
class SONDREL_API IrnssAlmanac final : public AlmanacRecord<IrnssAlmanacPayload> {};

// No base; keyed by its name. A new record has an empty name and a
// longitude of 0; the almanac file starts one at kUnknownLbandLongitude.
// The longitude is the file's "long", a name C++ keeps for itself.
class SONDREL_API LbandAlmanac {
 public:
  void Clear() {
    SatId = CVrnStringW();
    longitude = 0;
  }

  CVrnStringW SatId;
  float longitude = 0;  // degrees
};

// The payload of a record from its wire bytes in order, little-endian.
// False, and the record untouched, unless bytes holds exactly the
// payload's size.
SONDREL_API bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, GPSAlmanac& record);
SONDREL_API bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, QZSSAlmanac& record);
SONDREL_API bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, GalileoAlmanac& record);
SONDREL_API bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, BeiDouAlmanac& record);
SONDREL_API bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, WAASAlmanac& record);
SONDREL_API bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, IrnssAlmanac& record);

// One GPS almanac as Keplerian elements in radians (natural alignment).
struct GpsAlmanacItem {
  std::int32_t satellite = 0;
  std::int32_t week = 0;  // expanded
  std::uint32_t reserved = 0;
  std::int32_t toa = 0;
  std::uint8_t health = 0;  // healthS
  double e = 0;
  double i0 = 0;
  double Omegadot = 0;
  double rootA = 0;
  double Omega0 = 0;
  double omega = 0;
  double m0 = 0;
  double af0 = 0;
  double af1 = 0;
};

// Floats widened first; the angles times kAlmanacPi, the inclination as
// (i0 + 0.3) * pi in double; the week through ExpandGpsWeekNumber.
SONDREL_API GpsAlmanacItem ToGpsAlmanacItem(const GPSAlmanac& record);
// Copies; the week and the satellite number cut to their low bits.
SONDREL_API GlonassAlmanacItem ToGlonassAlmanacItem(const GLONASSAlmanac& record);
SONDREL_API GlonassAlmanacBlock ToGlonassAlmanacBlock(const GLONASSAlmanac& record);

}  // namespace vrn::comm::vrn_gnss
