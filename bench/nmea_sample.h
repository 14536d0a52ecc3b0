/*
 * Builds a stream of checksummed NMEA sentences in memory, for parsers to be timed on. Generate
 * formats each sentence body into one reused buffer, and Append frames it before the next body
 * overwrites it. Time, date and position derive from a simulated second counter, never the clock,
 * and one generator with a fixed seed supplies the varying fields.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

// A mixed NMEA 0183 stream as receivers send it: per second GGA, GSA, three
// GSV, GST, RMC and GRS, each from one of several talkers, moving along a
// track. The same seed gives the same bytes.
namespace nmea_sample {

inline void Append(std::string& out, const char* body) {
  unsigned sum = 0;
  // The checksum is the XOR of the body alone, without "$" and "*": "AB" gives 41 ^ 42 = 03 in
  // hex, so "$AB*03" and CR LF go out. The cast keeps the sum within two hex digits.
  for (const char* p = body; *p != '\0'; ++p) sum ^= static_cast<unsigned char>(*p);
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "*%02X\r\n", sum);
  out += '$';
  out += body;
  out += trailer;
}

// At least minBytes of whole sentences; `sentences` is set to their count.
inline std::string Generate(std::size_t minBytes, std::size_t& sentences) {
  static const char* const kTalkers[] = {"GP", "GN", "GL", "GA", "GB"};
  std::mt19937 random(44);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string out;
  // Size is checked once per second of data, so the last second can overshoot. Eight sentences of
  // at most 159 + 6 bytes are 1320, which the 4096 spare bytes hold without a reallocation.
  out.reserve(minBytes + 4096);
  sentences = 0;
  char body[160];
  double lat = 4807.038, lon = 1131.000;
  for (std::uint32_t second = 0; out.size() < minBytes; ++second) {
    const std::uint32_t t = second % 86400;
    const int hh = static_cast<int>(t / 3600), mm = static_cast<int>(t / 60 % 60),
              ss = static_cast<int>(t % 60);
    // The day stays within 1 to 28, valid in any month; second 86400 is 00:00:00 on day 2.
    const int day = 1 + static_cast<int>(second / 86400 % 28);
    const char* talker = kTalkers[second % 5];
    lat += 0.00011;
    lon += 0.00007 * (percent(random) - 50) / 50.0;
    // Zero padding keeps the degree digits in place: longitude 1131.0 prints as 01131.0000, three
    // digits of degrees and then minutes.
    std::snprintf(body, sizeof body, "%sGGA,%02d%02d%02d.00,%09.4f,N,%010.4f,E,%d,%02d,0.%d,%.1f,M,46.9,M,,",
                  talker, hh, mm, ss, lat, lon, 1 + percent(random) % 5, 6 + percent(random) % 7,
                  5 + percent(random) % 5, 540.0 + percent(random) / 10.0);
    Append(out, body);
    std::snprintf(body, sizeof body, "%sGSA,A,3,%02d,%02d,%02d,%02d,%02d,%02d,,,,,,,2.%d,1.%d,1.%d", talker,
                  1 + percent(random) % 32, 1 + percent(random) % 32, 33 + percent(random) % 32,
                  65 + percent(random) % 24, 1 + percent(random) % 32, 1 + percent(random) % 32,
                  percent(random) % 10, percent(random) % 10, percent(random) % 10);
    Append(out, body);
    const char* gsvTalker = second % 2 == 0 ? "GP" : "GL";
    for (int n = 1; n <= 3; ++n) {
      const int base = gsvTalker[1] == 'L' ? 64 : 0;
      // Sentence n carries satellites base + 4n - 3 to base + 4n, so three sentences cover the 12
      // announced. The third satellite's signal field is left empty and takes no argument.
      std::snprintf(
          body, sizeof body,
          "%sGSV,3,%d,12,%02d,%02d,%03d,%02d,%02d,%02d,%03d,%02d,%02d,%02d,%03d,,%02d,%02d,%03d,%02d",
          gsvTalker, n, base + n * 4 - 3, percent(random) % 90, percent(random) * 3,
          30 + percent(random) % 20, base + n * 4 - 2, percent(random) % 90, percent(random) * 3,
          30 + percent(random) % 20, base + n * 4 - 1, percent(random) % 90, percent(random) * 3,
          base + n * 4, percent(random) % 90, percent(random) * 3, 30 + percent(random) % 20);
      Append(out, body);
    }
    std::snprintf(body, sizeof body, "%sGST,%02d%02d%02d.00,1.%d,0.%d,0.%d,%d.0,0.%d,0.%d,1.%d", talker, hh,
                  mm, ss, percent(random) % 10, percent(random) % 10, percent(random) % 10, percent(random),
                  percent(random) % 10, percent(random) % 10, percent(random) % 10);
    Append(out, body);
    std::snprintf(body, sizeof body,
                  "%sRMC,%02d%02d%02d.00,A,%09.4f,N,%010.4f,E,%.1f,%.1f,%02d0324,003.1,W,A", talker, hh, mm,
                  ss, lat, lon, percent(random) / 4.0, percent(random) * 3.6, day);
    Append(out, body);
    std::snprintf(body, sizeof body, "%sGRS,%02d%02d%02d.00,1,-0.%d,0.%d,0.0,1.%d,0.%d,,,,,,,", talker, hh,
                  mm, ss, percent(random) % 10, percent(random) % 10, percent(random) % 10,
                  percent(random) % 10);
    Append(out, body);
    // One GGA, GSA, GST, RMC and GRS plus three GSV; callers compare their decoded count with this
    // total, so it must follow any sentence added or removed above.
    sentences += 8;
  }
  return out;
}

}  // namespace nmea_sample
