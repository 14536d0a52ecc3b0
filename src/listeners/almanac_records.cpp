#include "listeners/almanac_records.h"

#include <type_traits>

#include "listeners/satellite_numbering.h"
#include "platform/byte_reader.h"

namespace vrn::comm::vrn_gnss {

namespace {

// Reads the fields into a fresh payload, so a short read changes nothing.
template <class Record, class Read>
bool DecodeWith(std::span<const std::uint8_t> bytes, Record& record, Read read) {
  using Payload = std::remove_cvref_t<decltype(record.payload())>;
  if (bytes.size() != sizeof(Payload)) return false;
  platform::ByteReader r(bytes);
  Payload p{};
  read(r, p);
  if (!r.ok() || r.remaining() != 0) return false;
  record.payload() = p;
  return true;
}

double Widened(float value) { return static_cast<double>(value); }

}  // namespace

bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, GPSAlmanac& record) {
  return DecodeWith(bytes, record, [](platform::ByteReader& r, GPSAlmanacPayload& p) {
    p.prncode = r.u8();
    p.gpsweek = r.i16();
    p.toa = r.i32();
    p.healthA = r.u8();
    p.healthS = r.u8();
    p.config = r.u8();
    p.af1 = r.f32();
    p.af0 = r.f32();
    p.rootA = r.f32();
    p.e = r.f32();
    p.m0 = r.f32();
    p.Omega0 = r.f32();
    p.omega = r.f32();
    p.i0 = r.f32();
    p.Omegadot = r.f32();
  });
}

bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, QZSSAlmanac& record) {
  return DecodeWith(bytes, record, [](platform::ByteReader& r, QZSSAlmanacPayload& p) {
    p.sv = r.u8();
    p.wna = r.i16();
    p.toa = r.i32();
    p.healthA = r.u8();
    p.healthS = r.u8();
    p.config = r.u8();
    p.af1 = r.f32();
    p.af0 = r.f32();
    p.rootA = r.f32();
    p.ecc = r.f32();
    p.m0 = r.f32();
    p.omega0 = r.f32();
    p.argPer = r.f32();
    p.deli = r.f32();
    p.omegaDot = r.f32();
  });
}

bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, GalileoAlmanac& record) {
  return DecodeWith(bytes, record, [](platform::ByteReader& r, GalileoAlmanacPayload& p) {
    p.nSVN = r.u8();
    p.fDelRootA = r.f32();
    p.fEcc = r.f32();
    p.fDeltai = r.f32();
    p.fOmega0 = r.f32();
    p.fOmegaDot = r.f32();
    p.fArgPer = r.f32();
    p.fM0 = r.f32();
    p.fAf0 = r.f32();
    p.fAf1 = r.f32();
    p.nHealS = r.u8();
    p.lToa = r.i32();
    p.nIODa = r.u8();
    p.nWNa = r.u8();
    p.nSignalFl = r.u8();
    p.xWNaCnt = r.i16();
  });
}

bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, BeiDouAlmanac& record) {
  return DecodeWith(bytes, record, [](platform::ByteReader& r, BeiDouAlmanacPayload& p) {
    p.Sv = r.u8();
    p.Toa = r.i32();
    p.RootA = r.f32();
    p.Ecc = r.f32();
    p.ArgPer = r.f32();
    p.M0 = r.f32();
    p.Omega0 = r.f32();
    p.OmegaDot = r.f32();
    p.Deltai = r.f32();
    p.A0 = r.f32();
    p.A1 = r.f32();
    p.WNa = r.u8();
    p.Hea = r.i16();
    p.WNaCnt = r.u8();
  });
}

bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, WAASAlmanac& record) {
  return DecodeWith(bytes, record, [](platform::ByteReader& r, WAASAlmanacPayload& p) {
    p.WAAS_PRN = r.u8();
    p.GPS_PRN = r.u8();
    p.id = r.u8();
    p.healthS = r.u8();
    p.tod = r.i32();
    p.xg = r.i32();
    p.yg = r.i32();
    p.zg = r.i32();
    p.vxg = r.f32();
    p.vyg = r.f32();
    p.vzg = r.f32();
    p.tow = r.i32();
    p.wn = r.u16();
  });
}

bool DecodeAlmanacPayload(std::span<const std::uint8_t> bytes, IrnssAlmanac& record) {
  return DecodeWith(bytes, record, [](platform::ByteReader& r, IrnssAlmanacPayload& p) {
    p.PRN = r.u8();
    p.week = r.i16();
    p.sow = r.i32();
    p.af0 = r.f32();
    p.af1 = r.f32();
    p.ISC = r.f32();
    p.omegaDot = r.f32();
    p.omega0 = r.f32();
    p.m0 = r.f32();
    p.ecc = r.f32();
    p.rootA = r.f32();
    p.argPer = r.f32();
    p.incl0 = r.f32();
  });
}

GpsAlmanacItem ToGpsAlmanacItem(const GPSAlmanac& record) {
  GpsAlmanacItem item;
  item.satellite = record.prncode;
  item.week = ExpandGpsWeekNumber(record.gpsweek);
  item.toa = record.toa;
  item.health = record.healthS;
  item.e = Widened(record.e);
  item.i0 = (Widened(record.i0) + 0.3) * kAlmanacPi;
  item.Omegadot = Widened(record.Omegadot) * kAlmanacPi;
  item.rootA = Widened(record.rootA);
  item.Omega0 = Widened(record.Omega0) * kAlmanacPi;
  item.omega = Widened(record.omega) * kAlmanacPi;
  item.m0 = Widened(record.m0) * kAlmanacPi;
  item.af0 = Widened(record.af0);
  item.af1 = Widened(record.af1);
  return item;
}

GlonassAlmanacItem ToGlonassAlmanacItem(const GLONASSAlmanac& record) {
  GlonassAlmanacItem item{};
  item.week = static_cast<std::uint16_t>(record.gpsweek);
  item.toa = record.toa;
  item.satellite = static_cast<std::uint8_t>(record.prncode);
  item.health = record.health;
  item.tlambda = record.tlambda;
  item.lambda = record.lambda;
  item.i0 = record.i0;
  item.e = record.e;
  item.omega = record.omega;
  item.dtr = record.dtr;
  item.deltatdot = record.deltatdot;
  item.tau = record.tau;
  return item;
}

GlonassAlmanacBlock ToGlonassAlmanacBlock(const GLONASSAlmanac& record) {
  GlonassAlmanacBlock block{};
  block.item = ToGlonassAlmanacItem(record);
  block.i0 = record.i0;
  block.dtr = record.dtr;
  return block;
}

}  // namespace vrn::comm::vrn_gnss
