#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/export.h"
#include "platform/vrn_string.h"

// The constellations whose satellites the receiver can leave out of its
// position one by one.
enum class Constellation { Gps, Glonass, Beidou, Qzss, Sbas, Galileo, Irnss };

// The last accepted use of every satellite, and the systems and Galileo E5
// signals chosen for tracking. A byte is 1 for a satellite used in
// positioning, 0 for one left out; satellite n lies at n minus the
// constellation's first number.
struct SONDREL_API SatelliteUseTable {
  SatelliteUseTable() { Reset(); }
  void Reset();

  // The constellation's bytes, and its first satellite number.
  std::span<std::uint8_t> Bytes(Constellation c);
  std::span<const std::uint8_t> Bytes(Constellation c) const;
  static int FirstNumber(Constellation c);
  // The byte of satellite n; null when the table has none for it.
  std::uint8_t* Entry(Constellation c, int n);
  const std::uint8_t* Entry(Constellation c, int n) const;

  // Bits: 1 GPS, 2 GLONASS, 4 SBAS, 8 Galileo, 16 BeiDou, 32 QZSS, 128 IRNSS.
  std::uint32_t selectedSystems = 0;
  // Bits 0 to 2: the three E5 signals.
  std::uint32_t galileoE5 = 0;
  std::array<std::uint8_t, 37> gps{};      // 1..37
  std::array<std::uint8_t, 33> glonass{};  // 1..33
  std::array<std::uint8_t, 63> beidou{};   // 1..63
  std::array<std::uint8_t, 20> qzss{};     // 183..202
  std::array<std::uint8_t, 39> sbas{};     // 120..158
  std::array<std::uint8_t, 36> galileo{};  // 1..36
  std::array<std::uint8_t, 14> irnss{};    // 1..14
};

// Each placeholder {k} of the template (k from 1) becomes the k-th text; a
// placeholder without a text stays as it is, and so do other braces.
SONDREL_API CVrnStringA FormatTemplate1(const CVrnStringA& format, const CVrnStringA& text1);
SONDREL_API CVrnStringA FormatTemplate3(const CVrnStringA& format, const CVrnStringA& text1,
                                        const CVrnStringA& text2, const CVrnStringA& text3);
