#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/export.h"
#include "platform/vrn_string.h"

namespace vrn::comm {

// Builds NMEA 0183 sentences from the application's own position, time and
// satellite data, each closed by "*hh" and CR LF; it sends nothing. Angles
// are signed degrees (north and east positive), heights are in the unit the
// sentence names. Numbers are written with '.' whatever the process locale.
// The generator holds no state, so calls may come from any thread as long as
// no two of them share one output string.
class SONDREL_API NmeaGenerator {
 public:
  virtual ~NmeaGenerator();

  // Replaces out with one GGA. Note the argument order: satellites come
  // before quality, but the sentence prints quality first. correctionAge and
  // stationId of -1 leave their fields empty. Always true.
  virtual bool FormatGGA(CVrnStringA& out, bool degreesMinutes, std::int32_t hour, std::int32_t minute,
                         std::int32_t second, std::int32_t milliseconds, double latitude, double longitude,
                         double altitude, std::int32_t satellites, std::int32_t quality, double hdop,
                         double geoidSeparation, std::int32_t correctionAge, std::int32_t stationId);

  // Replaces out with a GGA that carries plane coordinates behind fixed
  // letters N and E and fixed quality data.
  virtual void FormatLocalGGA(CVrnStringA& out, std::int32_t hour, std::int32_t minute, std::int32_t second,
                              std::int32_t milliseconds, double northing, double easting, double height,
                              char heightUnit);

  // Replaces out with one RMC: status always "A", time ending ".00", speed
  // and course as given, year as given (the year of the century). Always true.
  virtual bool FormatRMC(CVrnStringA& out, std::int32_t year, std::int32_t month, std::int32_t day,
                         std::int32_t hour, std::int32_t minute, std::int32_t second, double latitude,
                         double longitude, double speed, double course, double variation);

  // Replaces out with one GMP in grid coordinates: the zone "LOC" gives a
  // local projection, any other zone "UTM" and "M<zone>". Always true.
  virtual bool FormatGMP(CVrnStringA& out, std::int32_t hour, std::int32_t minute, std::int32_t second,
                         std::int32_t milliseconds, double gridX, double gridY, const CVrnStringA& zone,
                         const CVrnStringA& mode, std::int32_t satellites, double hdop, double altitude,
                         double geoidSeparation, double correctionAge, std::int32_t stationId);

  // Replaces out with one GSA listing the first 12 satellite numbers; 0 and
  // entries past the end of the list give empty fields. Always true.
  virtual bool FormatGSA(CVrnStringA& out, const std::vector<std::int32_t>& satelliteNumbers, double pdop,
                         double hdop, double vdop);

  // Appends the GSV sentences for the satellites, four to a sentence, each
  // followed by one more "\n"; no satellites still give one sentence. Stops
  // before a sentence whose first satellite index reaches limit. A number 0
  // is an empty group; values missing from the shorter sequences count as
  // 0. Always true.
  virtual bool FormatGSV(CVrnStringA& out, std::uint32_t limit,
                         const std::vector<std::int32_t>& satelliteNumbers,
                         const std::vector<double>& elevations, const std::vector<double>& azimuths,
                         const std::vector<double>& snrs);

  // Replaces out with one VPT carrying the position and the height.
  virtual void FormatVPT(CVrnStringA& out, double latitude, double longitude, double height);
};

}  // namespace vrn::comm

// A new generator on every call.
SONDREL_API std::shared_ptr<vrn::comm::NmeaGenerator> CreateNmeaGenerator();
