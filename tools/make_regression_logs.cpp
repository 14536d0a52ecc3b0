// The regression logs of the receiver's message decoders: long byte logs as a
// receiver sends them, built from realistic values, and the text that
// decoding a log gives.
//   sondrel-regression-logs make <folder>    writes the logs into the folder
//   sondrel-regression-logs describe <log>   writes the decoded text to stdout
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "support/message_text.h"

namespace {

constexpr auto B = CKVLMessage::CS_BINARY;
constexpr auto T = CKVLMessage::CS_TEXT;
constexpr auto C = CKVLMessage::CS_CRC16;
constexpr auto N = CKVLMessage::CS_NONE;

constexpr double kEarthRadius = 6378137.0;
constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// A fixed-seed generator whose sequence is the same on every platform (the
// standard distributions are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  // Uniform in [-1, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-52 - 1.0; }
  double around(double centre, double spread) { return centre + spread * unit(); }

 private:
  std::uint64_t state;
};

// A body built field by field, little-endian.
class Body {
 public:
  Body& u8(unsigned v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Body& u16(unsigned v) { return u8(v).u8(v >> 8); }
  Body& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Body& f32(double v) { return u32(std::bit_cast<std::uint32_t>(static_cast<float>(v))); }
  Body& f64(double v) {
    const auto w = std::bit_cast<std::uint64_t>(v);
    return u32(static_cast<std::uint32_t>(w)).u32(static_cast<std::uint32_t>(w >> 32));
  }
  Body& text(std::string_view s) {
    bytes.append(s);
    return *this;
  }
  Body& fill(std::size_t n, unsigned v) {
    bytes.append(n, static_cast<char>(v));
    return *this;
  }
  // Fills up to a body offset the body has not passed.
  Body& padTo(std::size_t offset, unsigned v) {
    if (offset < bytes.size()) throw std::logic_error("body already past offset " + std::to_string(offset));
    return fill(offset - bytes.size(), v);
  }
  std::size_t size() const { return bytes.size(); }
  const std::string& str() const { return bytes; }

 private:
  std::string bytes;
};

using Bytes = std::vector<unsigned char>;

Bytes Frame(std::string_view id, CKVLMessage::ECheckSumType kind, const Body& body) {
  Bytes frame = BuildKVLFrame(id, kind, body.str());
  if (frame.empty()) throw std::logic_error("frame " + std::string(id) + " does not build");
  return frame;
}

Bytes Frame(std::string_view id, CKVLMessage::ECheckSumType kind, std::string_view text) {
  return Frame(id, kind, Body().text(text));
}

void Add(Bytes& log, const Bytes& part) { log.insert(log.end(), part.begin(), part.end()); }
void Add(Bytes& log, std::string_view part) { log.insert(log.end(), part.begin(), part.end()); }

std::string Format(const char* format, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

// ---- The rover ----

// A rover walking north-east at 10 Hz, fixed but for a float spell.
struct Rover {
  double lat = 46.503217 * kRadPerDeg;
  double lon = 7.482136 * kRadPerDeg;
  double height = 612.347;
  double vn = 0.85;
  double ve = 0.62;
  double vu = 0.01;
  std::uint32_t week = 2291;
  std::uint32_t tow = 2 * 86400000u + 9 * 3600000u + 30 * 60000u;

  void step(Random& r, double dt) {
    vn = r.around(0.85, 0.05);
    ve = r.around(0.62, 0.05);
    vu = r.around(0.0, 0.02);
    lat += vn * dt / (kEarthRadius + height);
    lon += ve * dt / ((kEarthRadius + height) * std::cos(lat));
    height += vu * dt;
    tow += static_cast<std::uint32_t>(std::lround(dt * 1000));
  }
};

// GPS satellites with elevation and azimuth, GLONASS ones with their slot.
struct Satellite {
  unsigned number;
  unsigned elevation;
  unsigned azimuth;
  unsigned slot;  // GLONASS only
};
constexpr Satellite kGps[] = {{2, 61, 48, 0},   {5, 33, 301, 0},  {12, 72, 175, 0},
                              {13, 18, 92, 0},  {15, 44, 233, 0}, {19, 27, 130, 0},
                              {24, 51, 278, 0}, {25, 9, 17, 0},   {29, 38, 205, 0}};
constexpr Satellite kGlonass[] = {{45, 55, 66, 8}, {46, 23, 121, 7}, {52, 41, 318, 1}, {55, 15, 260, 4}};

// The time, position and quality messages of one epoch.
void AddEpochHead(Bytes& log, const Rover& rv, Random& r, unsigned soln, double sigma) {
  Add(log, Frame("~~", B, Body().u32(rv.tow % 86400000u)));
  Add(log, Frame("GT", B, Body().u32(rv.tow).u16(rv.week)));
  Add(log, Frame("PG", B, Body().f64(rv.lat).f64(rv.lon).f64(rv.height).f32(sigma).u8(soln)));
  Add(log, Frame("VG", B, Body().f32(rv.vn).f32(rv.ve).f32(rv.vu).f32(r.around(0.012, 0.003)).u8(soln)));
  Add(log, Frame("DP", B, Body().f32(r.around(0.78, 0.02)).f32(r.around(1.21, 0.03)).f32(1.44).u8(13)));
  Add(log, Frame("SG", B,
                 Body().f32(sigma * 0.7).f32(sigma * 1.3).f32(r.around(0.02, 0.004)).f32(0.031).u8(soln)));
}

// The once-a-second satellite and data-link messages.
void AddSecond(Bytes& log, unsigned second, Random& r, bool fixed) {
  Body sp;
  for (int i = 0; i < 10; ++i) sp.f32(r.around(i < 3 ? 4.0e-5 : 1.0e-6, i < 3 ? 1.0e-5 : 5.0e-7));
  Add(log, Frame("SP", B, sp.u8(fixed ? 4 : 3)));

  Body si;
  Body ss;
  for (const Satellite& s : kGps) {
    si.u8(s.number);
    ss.u8(s.elevation < 10 ? 4 : (s.number == 13 ? 21 : 0));  // low ones are not used
  }
  for (const Satellite& s : kGlonass) {
    si.u8(s.number);
    ss.u8(s.elevation < 20 ? 33 : 1);
  }
  Add(log, Frame("SI", B, si));
  Add(log, Frame("SS", B, ss.u8(0x5A)));

  Add(log, Frame("PS", B, Body().u8(0x03).u8(9).u8(4).u8(8).u8(3).u8(1).u8(0).u8(0x80)));
  // Header of five bytes, then a three-byte entry per system of the mask.
  Add(log,
      Frame("XS", B,
            Body().u8(4).u8(1).u8(0x07).u8(3).u8(0).u8(9).u8(8).u8(1).u8(4).u8(3).u8(0).u8(2).u8(0).u8(0)));

  const unsigned age = 1 + second % 3;
  std::string dl = Format(",LINKS,3,{R,A,0,%u,%u,0,%s},{c,M,1,1029,%u,3,1.00},{n,B,2,%u,0,0,0.50},@",
                          120 + second, 12 - age, fixed ? "0.97" : "0.81", age, 5 + second % 4);
  // A record after one of kind "n" only takes its place, and only with a smaller b.
  if (second % 5 == 4) dl = Format(",LINKS,2,{n,B,2,5,1,0,0.50},{R,A,0,3,%u,0,0.97},@", 12 - age);
  Add(log, Frame("DL", T, dl));
  Add(log, Frame("DO", B, Body().f32(static_cast<double>(age))));
  Add(log, Frame("DC", B, Body().u32(1004).u32(1012).u32(1033 + second)));

  std::string ws = Format(",GPS,%02u,", static_cast<unsigned>(std::size(kGps)));
  for (const Satellite& s : kGps)
    ws += Format("{%02u,%02u,%03u,{%02u,%02u,%02u},00},", s.number, s.elevation, s.azimuth,
                 30 + s.elevation / 3, 28 + s.elevation / 3, 25 + s.elevation / 4);
  Add(log, Frame("WS", T, ws + "@"));
  std::string qs = Format(",GLONASS,%02u,", static_cast<unsigned>(std::size(kGlonass)));
  for (const Satellite& s : kGlonass)
    qs += Format("{%02u,%02u,%02u,%03u,{%02u,%02u,%02u},00},", s.number, s.slot, s.elevation, s.azimuth,
                 32 + s.elevation / 4, 30 + s.elevation / 4, 27 + s.elevation / 5);
  Add(log, Frame("QS", T, qs + "@"));
}

// The receiver's answers to the application's queries, a few seconds apart.
void AddReply(Bytes& log, unsigned second) {
  switch (second % 5) {
    case 0:
      Add(log, Frame("RE", N, "%GET_RATE%10"));
      Add(log, "\r\n");
      break;
    case 1:
      Add(log, Frame("RE", N, "%LOGPERIOD%1.00\r\n"));
      break;
    case 2:
      Add(log, Frame("ER", N, "%DM_KVLPB%{2,,wrong file name}"));
      Add(log, "\r\n");
      break;
    case 3:
      Add(log, Frame("RE", N, "%CON_TEST% cmd"));
      break;
    default:
      Add(log, Frame("RE", N, "%%"));
      Add(log, Frame("RE", N, "ok"));
      break;
  }
}

Bytes RoverLog() {
  Random r(0x5EED0001);
  Rover rv;
  Bytes log;
  for (unsigned epoch = 0; epoch < 150; ++epoch) {
    const unsigned second = epoch / 10;
    const bool fixed = second < 6 || second > 8;
    AddEpochHead(log, rv, r, fixed ? 4 : 3, fixed ? r.around(0.012, 0.002) : r.around(0.085, 0.01));
    if (epoch % 10 == 0) AddSecond(log, second, r, fixed);
    if (epoch % 10 == 5 && second % 2 == 1) AddReply(log, second);
    Add(log, Frame("||", B, Body()));
    rv.step(r, 0.1);
  }
  return log;
}

// ---- The machine ----

// The correction-count walks: every entry's sub-entry count at q, its code
// one step on, the next entry past its sub-entries.
Body CorrectionMsm(bool rD) {
  Body b;
  b.fill(8, 0x11);
  if (rD) {
    // f = 2: entries from 21; sub-entries of 6 + 4 bytes; step 6; 2 entries.
    b.u32((2u << 27) | (2u << 21) | (4u << 13));
    b.padTo(21, 0x22).u8(0x30).u16(21);  // k 0, code 21 (counted)
    b.padTo(37, 0x44).u8(0x10).u16(5);   // k 0, code 5 (not counted)
    b.padTo(58, 0x66);
  } else {
    // Steps of 6, sub-entries of 10 bytes, 3 entries from 17.
    b.fill(2, 0x12).u16(3u << 8);
    b.padTo(17, 0x23).u8(0x00).u16(0x40);  // k 0, code 0 (counted)
    b.padTo(33, 0x31).u8(0x01).u16(33);    // k 1, code 33 (counted)
    b.padTo(59, 0x34).u8(0x00).u16(62);    // k 0, code 62 (not counted)
    b.padTo(72, 0x35);
  }
  return b;
}

// "LH" and "Lh": an identifier per satellite, two words of 40 bits each.
Body BitTable(unsigned first, unsigned n, std::uint32_t salt) {
  Body b;
  b.u8(n).u8(1).u16(0x0102).u16(40).u32(0x00010000u + salt);
  for (unsigned i = 0; i < n; ++i) b.u8(first + i);
  b.fill((n + 3) / 4 * 4 - n, 0);
  for (unsigned e = 0; e < n; ++e) b.u32(0xFFFF0000u >> e | salt).u32(0x5Au + e);
  return b;
}

Body MachineStatus(std::uint32_t rttime, double north, double east, double up, unsigned epoch) {
  Body b;
  b.u32(rttime).f64(north).f64(east).f64(up);
  for (unsigned i = 0; i < 5; ++i) b.u32(1000 * i + epoch);
  b.u32(0xC0DE0000u + epoch);
  for (unsigned i = 0; i < 11; ++i) b.u32(i * 7 + epoch % 3);
  b.u32(36).u32(20100);
  b.u8(2);
  const bool lost = epoch >= 20 && epoch < 25;
  b.u8(lost ? 1 : (epoch == 33 ? 3 : 0));                         // GNSS status bits
  b.u8(epoch == 30 ? 3 : 0).u8(0).u8(0).u8(epoch == 31 ? 9 : 0);  // IMU codes
  b.u8(lost ? 4 : 0);                                             // filter
  b.u8(lost ? 1 : (epoch == 42 ? 70 : 128));                      // controller bits
  for (unsigned i = 0; i < 13; ++i) b.u32(0x100u * i + epoch);
  b.u32(7).u32(epoch * 200);
  return b;
}

Bytes MachineLog() {
  Random r(0x5EED0002);
  Rover rv;
  rv.lat = 47.271944 * kRadPerDeg;
  rv.lon = 11.393056 * kRadPerDeg;
  rv.height = 574.12;
  Bytes log;
  double north = 5234.518, east = 1876.204, up = 574.120;
  for (unsigned epoch = 0; epoch < 50; ++epoch) {
    const unsigned second = epoch / 5;
    const std::uint32_t rttime = 184000u + 200u * epoch;
    north += r.around(0.08, 0.01);
    east += r.around(-0.05, 0.01);
    up += r.around(0.0, 0.002);
    Add(log, Frame("~~", B, Body().u32(rv.tow % 86400000u)));
    Add(log, Frame("GT", B, Body().u32(rv.tow).u16(rv.week)));
    Add(log, Frame("PG", B, Body().f64(rv.lat).f64(rv.lon).f64(rv.height).f32(0.011).u8(4)));
    Add(log, Frame("ME", B, MachineStatus(rttime, north, east, up, epoch)));
    Body head;
    head.u32(rttime).f64(north).f64(east).f64(up);
    for (unsigned i = 0; i < 5; ++i) head.u32(100 + i);
    head.u32(0x44).u8(epoch % 2).u8(3).u8(0);
    Add(log, Frame(epoch % 2 == 0 ? "DN" : "Dn", B, head));
    Add(log, Frame("LC", B,
                   Body()
                       .u8(1)
                       .u32(rttime)
                       .u32(epoch)
                       .u32(0x0F)
                       .u16(512)
                       .f32(r.around(0.0131, 0.001))
                       .f32(r.around(-0.0042, 0.001))
                       .f32(0.99991)));

    // The laser: out of reach for two seconds, then its angle alone for one,
    // then in sight with an error now and then.
    const bool angle = epoch >= 10;
    const bool laser = epoch >= 15;
    const unsigned errors[] = {0, 0, 0, 10, 0, 13, 0, 100, 0, 7};
    const unsigned error = laser && epoch % 4 == 1 ? errors[(epoch / 4) % 10] : 0;
    Add(log, Frame("ND", B,
                   Body()
                       .f64(rv.lat)
                       .f64(rv.lon)
                       .f64(rv.height)
                       .f64(laser ? r.around(1.853, 0.002) : 0.0)
                       .f32(angle ? 0.004 : 0.011)
                       .u8(4)
                       .u8(87)
                       .u8(92 - second)
                       .u8(error)
                       .f64(angle ? r.around(0.00121, 0.0001) : std::nan(""))
                       .u8(angle ? 2 : 0)));

    if (epoch % 5 == 0) {
      Add(log, Frame("RR", B, Body().u8(1).u8(0).u8(2).u8(0).u8(1).u8(1).u16(350 + second).u16(12)));
      Add(log, Frame("MW", B, Body().u32(rttime).u8(1).u8(0).u8(1).u8(0).u32(2500).u32(0x00030001)));
      Add(log, Frame("NB", B,
                     Body()
                         .u8(2)
                         .u32(0x00A1B2C3 + second)
                         .u8(87)
                         .u8(92)
                         .u16(1853)
                         .u16(1851)
                         .u16(3)
                         .u16(0)
                         .u8(1)
                         .u8(0)
                         .u8(2)));
      Add(log, Frame("LB", B,
                     Body()
                         .u32(1539812500)
                         .u16(1200)
                         .u16(42 + second)
                         .u16(3)
                         .u32(0x000F0000)
                         .u16(98)
                         .u16(0)
                         .u16(7)
                         .u16(65)
                         .u8(1)
                         .u8(0)
                         .u8(2)));
      Body pb;
      pb.u32(rv.tow).u8(1).u8(second == 4 ? 5 : 6).u32(0x0101).f64(0.0142).f64(-0.0061).f64(0.0233);
      if (second == 4)
        for (double v : {1.5e-4, -2.25e-4, 3.0e-5, 0.0, 1.0, 0.125}) pb.f64(v);
      Add(log, Frame("PB", B, pb.u8(12).u16(143).u16(0).u8(1)));
      Body sa;
      sa.u32(rv.tow).u8(2).f64(rv.lat).f64(rv.lon).f64(rv.height);
      for (unsigned i = 0; i < 9; ++i) sa.u32(0x3F800000u + i);
      Add(log, Frame("sA", B, sa.u8(4).u8(0)));
      Add(log, Frame("BI", B, Body().f64(3.25).f64(-1.75).f64(0.125).u16(second).u8(1)));
      Add(log, Frame("UO", B, Body().fill(18, 0).u8(second % 2 ? 3 : 1).fill(4, 0)));
      Add(log, Frame("LH", B, BitTable(2, 5, second)));
      Add(log, Frame("Lh", B, BitTable(45, 3, 0x100u + second)));
      Add(log, Frame("rD", C, CorrectionMsm(true)));
      Add(log, Frame("rM", C, CorrectionMsm(false)));
      Add(log, Frame("PI", B, Body().u8(second % 3 == 0 ? 1 : 0)));
      // Correction bytes relayed through the receiver on channel "c".
      Body chunk;
      chunk.u8('c').u8(0xD3).u8(0x00).u8(0x13);
      for (int i = 0; i < 19; ++i) chunk.u8(r.below(256));
      Add(log, Frame(">>", T, chunk));
      Add(log, "\n");
      if (second % 2 == 0) Add(log, Frame("M1", B, MachineStatus(rttime, north, east, up + 1.5, epoch)));
      if (second == 7) Add(log, Frame("M2", B, MachineStatus(0, north, east, up - 0.5, epoch)));
      if (second % 5 == 0) Add(log, Frame("TX", T, ",0001,Bench mark BM17 set,@"));
      if (second == 3) Add(log, Frame("RP", T, ",RPT,01,resection done 3 of 3,@"));
      const char* status[] = {"LS", "BS", "GS", "NS", "Is"};
      const char* names[] = {"GALILEO", "BEIDOU", "SBAS", "NAVIC", "QZSS"};
      Add(log, Frame(status[second % 5], T,
                     Format(",%s,01,{%02u,%02u,%03u,{%02u,%02u,%02u},00},@", names[second % 5], 11 + second,
                            35, 140 + second, 44, 41, 39)));
      // A frame the decoders only keep, a transformation of a sub-type
      // without fields, and a link event of kind 1.
      Add(log, Frame("RD", N, Format("%u,%u", rv.tow, second)));
      Add(log, Frame("CT", B, Body().text("ETRS89/UTM32").u8(0)));
      Add(log, Frame("BE", B, Body().u8(1).u16(0).u8(3).u32(rv.tow).u16(second).u8(0)));
    }
    if (epoch == 12) {
      Add(log, Frame("RE", N, "%MC_MODE%on"));
      Add(log, "\r\n");
    }
    Add(log, Frame("||", B, Body()));
    rv.step(r, 0.2);
  }
  return log;
}

// ---- The damaged line ----

enum class Damage {
  None,
  BadChecksum,   // the last byte altered
  Truncated,     // cut short; the next frame follows at once
  LongerLength,  // the length digits name more bytes than were sent
  ShorterLength,
  NonHexLength,
  FlippedBody,  // one body byte altered
  HeadOnly,     // the head and nothing else
};

Bytes Damaged(Bytes frame, Damage d, Random& r) {
  const auto setLength = [&](int L) {
    const char* digits = "0123456789ABCDEF";
    frame[2] = static_cast<unsigned char>(digits[(L >> 8) & 15]);
    frame[3] = static_cast<unsigned char>(digits[(L >> 4) & 15]);
    frame[4] = static_cast<unsigned char>(digits[L & 15]);
  };
  const int L = static_cast<int>(frame.size()) - 5;
  switch (d) {
    case Damage::None:
      break;
    case Damage::BadChecksum:
      frame.back() ^= 0x21;
      break;
    case Damage::Truncated:
      frame.resize(5 + r.below(static_cast<unsigned>(L)));
      break;
    case Damage::LongerLength:
      setLength(L + 1 + static_cast<int>(r.below(40)));
      break;
    case Damage::ShorterLength:
      setLength(L - 1 - static_cast<int>(r.below(static_cast<unsigned>(L))));
      break;
    case Damage::NonHexLength:
      frame[3] = 'G';
      break;
    case Damage::FlippedBody:
      frame[5 + r.below(static_cast<unsigned>(L))] ^= 0x08;
      break;
    case Damage::HeadOnly:
      frame.resize(5);
      break;
  }
  return frame;
}

// Line noise: random bytes, now and then a line end or a byte that could
// start a head.
Bytes Garbage(Random& r) {
  Bytes g(1 + r.below(24));
  for (unsigned char& b : g) b = static_cast<unsigned char>(r.below(256));
  const char* heads[] = {"\r\n", "R", "RR", "P", "~", "|", "GT", "%"};
  const std::string_view head = heads[r.below(std::size(heads))];
  g.insert(g.begin() + r.below(static_cast<unsigned>(g.size())), head.begin(), head.end());
  return g;
}

Bytes DamagedLog() {
  Random r(0x5EED0003);
  Rover rv;
  rv.lat = -33.857 * kRadPerDeg;
  rv.lon = 151.215 * kRadPerDeg;
  rv.height = 24.81;
  // The capture starts in the middle of a frame.
  Bytes log;
  {
    Rover before = rv;
    Bytes lead;
    AddEpochHead(lead, before, r, 4, 0.013);
    log.assign(lead.begin() + 31, lead.end());
  }
  // About one frame in seven is damaged, the kinds in turn.
  const Damage kinds[] = {Damage::BadChecksum,   Damage::Truncated,    Damage::LongerLength,
                          Damage::ShorterLength, Damage::NonHexLength, Damage::FlippedBody,
                          Damage::HeadOnly};
  unsigned damaged = 0;
  for (unsigned epoch = 0; epoch < 60; ++epoch) {
    const unsigned second = epoch / 10;
    Bytes clean;
    AddEpochHead(clean, rv, r, 4, r.around(0.013, 0.002));
    if (epoch % 10 == 0) AddSecond(clean, second, r, true);
    if (epoch % 10 == 5) AddReply(clean, second);
    Add(clean, Frame("||", B, Body()));
    rv.step(r, 0.1);

    // Cut the epoch back into its frames, which the builder made whole.
    std::size_t at = 0;
    while (at < clean.size()) {
      if (clean[at] == '\r' || clean[at] == '\n') {
        log.push_back(clean[at++]);
        continue;
      }
      const int L = CKVLMessage::ReadLength(clean.data() + at + 2);
      Bytes frame(clean.begin() + static_cast<long>(at), clean.begin() + static_cast<long>(at + 5 + L));
      at += 5 + static_cast<std::size_t>(L);
      Damage d = Damage::None;
      if (r.below(7) == 0) d = kinds[damaged++ % std::size(kinds)];
      Add(log, Damaged(std::move(frame), d, r));
      if (r.below(6) == 0) Add(log, Garbage(r));
    }
  }
  // The quirks of epoch data and epoch ends, and a stray byte before a reply.
  Add(log,
      Damaged(Frame("XS", B, Body().u8(4).u8(1).u8(0x03).u8(3).u8(0).u8(9).u8(8).u8(1).u8(4).u8(3).u8(0)),
              Damage::BadChecksum, r));
  Add(log, Damaged(Frame("||", B, Body()), Damage::BadChecksum, r));
  Add(log, "R");
  Add(log, Frame("RE", N, "%ELM%15"));
  Add(log, Damaged(Frame("DL", T, ",LINKS,1,{R,A,0,130,9,0,0.97},@"), Damage::BadChecksum, r));
  Add(log, Frame("DL", T, ",LINKS,1,{R,A,0,131,9,0,0.97},@"));
  Add(log, Frame("||", B, Body()));
  return log;
}

// ---- Main ----

struct LogRow {
  const char* name;
  Bytes (*build)();
};
constexpr LogRow kLogs[] = {
    {"rover_10hz.log", &RoverLog},
    {"machine_5hz.log", &MachineLog},
    {"damaged.log", &DamagedLog},
};

int Make(const std::string& folder) {
  for (const LogRow& row : kLogs) {
    const Bytes log = row.build();
    const std::string path = folder + "/" + row.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), log.size());
  }
  return 0;
}

int Describe(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const Bytes log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& line : testsupport::DescribeLog(log)) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string verb = argc == 3 ? argv[1] : "";
  try {
    if (verb == "make") return Make(argv[2]);
    if (verb == "describe") return Describe(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s make <folder> | describe <log>\n", argv[0]);
  return 2;
}
