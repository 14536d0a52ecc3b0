#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gnss/nmea_output.h"

// A few epochs of a receiver, one a second, and the GGA, RMC, GSA and GSV
// sentences the generator makes of each: the input of the tests that decode
// the generator's output, by gpsdecode and by our own sentence parser, and
// compare it with what went in.
namespace nmea_output_epochs {

struct Satellite {
  std::int32_t number;
  double elevation;
  double azimuth;
  double snr;
  bool used;
};

struct Epoch {
  std::int32_t year;  // of the century
  std::int32_t month;
  std::int32_t day;
  std::int32_t hour;
  std::int32_t minute;
  std::int32_t second;
  double latitude;
  double longitude;
  double altitude;
  double geoidSeparation;
  double speedKnots;
  double course;
  double variation;
  std::int32_t quality;
  double pdop;
  double hdop;
  double vdop;
  std::vector<Satellite> satellites;
};

inline const std::vector<Satellite> kSky = {
    {5, 45, 120, 40, true},   {12, 30, 200, 35, true}, {17, 60, 90, 45, true},
    {20, 10, 300, 20, false}, {25, 5, 10, 15, true},
};

// North-east, south-west, and just south-west of where the equator meets the
// prime meridian.
inline const std::vector<Epoch> kEpochs = {
    {25, 6, 15, 12, 34, 50, 47.5020576, 8.2583333, 412.3, 47.2, 1.5, 45.0, -2.5, 1, 2.1, 1.1, 1.8, kSky},
    {25, 6, 15, 12, 34, 51, 47.5020612, 8.2583401, 412.4, 47.2, 1.6, 46.5, -2.5, 2, 2.1, 1.1, 1.8, kSky},
    {25, 6, 15, 12, 34, 52, -33.8675, -151.2069, 58.0, -22.5, 0.0, 0.0, 12.0, 1, 3.5, 2.0, 2.9, kSky},
    {25, 6, 15, 12, 34, 53, -33.8676, -151.2070, 58.25, -22.5, 10.25, 359.5, 12.0, 4, 3.5, 2.0, 2.9, kSky},
    {25, 6, 15, 12, 34, 54, -0.16, -0.5, 3.5, 1.0, 2.0, 180.0, 0.0, 5, 1.5, 0.8, 1.2, kSky},
};

inline std::vector<std::string> EpochSentences(vrn::comm::NmeaGenerator& generator, const Epoch& e) {
  std::vector<std::string> out;
  std::vector<std::int32_t> used;
  std::vector<std::int32_t> numbers;
  std::vector<double> elevations, azimuths, snrs;
  for (const Satellite& s : e.satellites) {
    if (s.used) used.push_back(s.number);
    numbers.push_back(s.number);
    elevations.push_back(s.elevation);
    azimuths.push_back(s.azimuth);
    snrs.push_back(s.snr);
  }
  CVrnStringA text;
  generator.FormatRMC(text, e.year, e.month, e.day, e.hour, e.minute, e.second, e.latitude, e.longitude,
                      e.speedKnots, e.course, e.variation);
  out.push_back(text.str());
  generator.FormatGGA(text, true, e.hour, e.minute, e.second, 0, e.latitude, e.longitude, e.altitude,
                      static_cast<std::int32_t>(used.size()), e.quality, e.hdop, e.geoidSeparation, -1, -1);
  out.push_back(text.str());
  generator.FormatGSA(text, used, e.pdop, e.hdop, e.vdop);
  out.push_back(text.str());
  CVrnStringA gsv;
  generator.FormatGSV(gsv, 32, numbers, elevations, azimuths, snrs);
  out.push_back(gsv.str());  // every GSV sentence of the epoch, with its extra line feeds
  return out;
}

}  // namespace nmea_output_epochs
