#include "gnss/nmea_output.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/format.h"

namespace vrn::comm {
namespace {

constexpr std::size_t kGsaEntries = 12;
constexpr std::size_t kGsvGroups = 4;
constexpr int kLatitudeDigits = 4;
constexpr int kLongitudeDigits = 5;

// XOR of every character after the leading "$".
std::uint8_t SentenceXor(std::string_view sentence) {
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < sentence.size(); ++i) sum ^= static_cast<std::uint8_t>(sentence[i]);
  return sum;
}

// The sentence closed by "*hh" and CR LF.
std::string WithTrailer(std::string sentence) {
  sentence += platform::Format("*%02X\r\n", SentenceXor(sentence));
  return sentence;
}

char LatitudeLetter(double latitude) { return latitude > 0 ? 'N' : 'S'; }
// Also the letter of a compass variation.
char LongitudeLetter(double longitude) { return longitude > 0 ? 'E' : 'W'; }

// |d * 100 + m| with d the whole degrees and m the minutes, its integer part
// zero-padded to `digits`. The truncation stays in double, so a value out of
// the int range (or not finite) is printed rather than undefined.
std::string DegreesMinutes(double value, int digits) {
  const double d = std::trunc(value);
  const double m = (value - d) * 60.0;
  std::string text = platform::Format("%04.7lf", std::fabs(d * 100.0 + m));
  const std::size_t point = text.find('.');
  if (point != std::string::npos && point < static_cast<std::size_t>(digits))
    text.insert(0, static_cast<std::size_t>(digits) - point, '0');
  return text;
}

std::string DecimalDegrees(double value) { return platform::Format("%.4lf", std::fabs(value)); }

std::string Height(double value) { return platform::Format("%5.4lf", value); }

std::string Centiseconds(std::int32_t milliseconds) { return platform::Format("%02d", milliseconds / 10); }

// Truncated toward zero; outside the int range it saturates and NaN gives 0,
// where a plain conversion would be undefined.
int TruncatedInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

std::string OptionalStation(std::int32_t stationId) {
  return stationId == -1 ? std::string() : platform::Format("%d", stationId);
}

template <typename T>
T EntryOr0(const std::vector<T>& values, std::size_t i) {
  return i < values.size() ? values[i] : T{};
}

}  // namespace

NmeaGenerator::~NmeaGenerator() = default;

bool NmeaGenerator::FormatGGA(CVrnStringA& out, bool degreesMinutes, std::int32_t hour, std::int32_t minute,
                              std::int32_t second, std::int32_t milliseconds, double latitude,
                              double longitude, double altitude, std::int32_t satellites,
                              std::int32_t quality, double hdop, double geoidSeparation,
                              std::int32_t correctionAge, std::int32_t stationId) {
  const std::string latitudeText =
      degreesMinutes ? DegreesMinutes(latitude, kLatitudeDigits) : DecimalDegrees(latitude);
  const std::string longitudeText =
      degreesMinutes ? DegreesMinutes(longitude, kLongitudeDigits) : DecimalDegrees(longitude);
  const std::string age = correctionAge == -1 ? std::string() : platform::Format("%d.0", correctionAge);
  out = CVrnStringA(WithTrailer(platform::Format(
      "$GPGGA,%02d%02d%02d.%s,%s,%c,%s,%c,%d,%02d,%.2lf,%s,%c,%.4lf,%c,%s,%s", hour, minute, second,
      Centiseconds(milliseconds).c_str(), latitudeText.c_str(), LatitudeLetter(latitude),
      longitudeText.c_str(), LongitudeLetter(longitude), quality, satellites, hdop, Height(altitude).c_str(),
      'M', geoidSeparation, 'M', age.c_str(), OptionalStation(stationId).c_str())));
  return true;
}

void NmeaGenerator::FormatLocalGGA(CVrnStringA& out, std::int32_t hour, std::int32_t minute,
                                   std::int32_t second, std::int32_t milliseconds, double northing,
                                   double easting, double height, char heightUnit) {
  out = CVrnStringA(WithTrailer(
      platform::Format("$GPGGA,%02d%02d%02d.%s,%.2f,N,%.2f,E,1,05,1.0,%0.2f,%c,0.0,M,0.0,0001", hour, minute,
                       second, Centiseconds(milliseconds).c_str(), northing, easting, height, heightUnit)));
}

bool NmeaGenerator::FormatRMC(CVrnStringA& out, std::int32_t year, std::int32_t month, std::int32_t day,
                              std::int32_t hour, std::int32_t minute, std::int32_t second, double latitude,
                              double longitude, double speed, double course, double variation) {
  out = CVrnStringA(WithTrailer(platform::Format(
      "$GPRMC,%02d%02d%02d.00,A,%s,%c,%s,%c,%.2lf,%.2lf,%02d%02d%02d,%3.1lf,%c", hour, minute, second,
      DegreesMinutes(latitude, kLatitudeDigits).c_str(), LatitudeLetter(latitude),
      DegreesMinutes(longitude, kLongitudeDigits).c_str(), LongitudeLetter(longitude), speed, course, day,
      month, year, std::fabs(variation), LongitudeLetter(variation))));
  return true;
}

bool NmeaGenerator::FormatGMP(CVrnStringA& out, std::int32_t hour, std::int32_t minute, std::int32_t second,
                              std::int32_t milliseconds, double gridX, double gridY, const CVrnStringA& zone,
                              const CVrnStringA& mode, std::int32_t satellites, double hdop, double altitude,
                              double geoidSeparation, double correctionAge, std::int32_t stationId) {
  const bool local = zone == "LOC";
  const std::string projection = local ? "LOC" : "UTM";
  const std::string zoneField = local ? std::string() : "M" + zone.str();
  const std::string age = correctionAge == -1.0 ? std::string() : platform::Format("%.1lf", correctionAge);
  out = CVrnStringA(WithTrailer(
      platform::Format("$GNGMP,%02d%02d%02d.%s,%s,%s,%.4lf,%.4lf,%s,%d,%.2lf,%s,%.2lf,%s,%s", hour, minute,
                       second, Centiseconds(milliseconds).c_str(), projection.c_str(), zoneField.c_str(),
                       gridX, gridY, mode.c_str(), satellites, hdop, Height(altitude).c_str(),
                       geoidSeparation, age.c_str(), OptionalStation(stationId).c_str())));
  return true;
}

bool NmeaGenerator::FormatGSA(CVrnStringA& out, const std::vector<std::int32_t>& satelliteNumbers,
                              double pdop, double hdop, double vdop) {
  std::string sentence = "$GPGSA,A,3,";
  for (std::size_t i = 0; i < kGsaEntries; ++i) {
    const std::int32_t number = EntryOr0(satelliteNumbers, i);
    if (number != 0) sentence += platform::Format("%d", number);
    sentence += ',';
  }
  sentence += platform::Format("%.2lf,%.2lf,%.2lf", pdop, hdop, vdop);
  out = CVrnStringA(WithTrailer(std::move(sentence)));
  return true;
}

bool NmeaGenerator::FormatGSV(CVrnStringA& out, std::uint32_t limit,
                              const std::vector<std::int32_t>& satelliteNumbers,
                              const std::vector<double>& elevations, const std::vector<double>& azimuths,
                              const std::vector<double>& snrs) {
  const std::size_t n = satelliteNumbers.size();
  // n = 0 still gives one sentence.
  const std::size_t total = n == 0 ? 1 : (n - 1) / kGsvGroups + 1;
  std::size_t i = 0;
  for (std::size_t k = 1; k <= total; ++k) {
    if (i >= limit) break;
    std::string line = platform::Format("$GPGSV,%zu,%zu,%zu", total, k, n);
    for (std::size_t group = 0; group < kGsvGroups; ++group, ++i) {
      const std::int32_t number = EntryOr0(satelliteNumbers, i);
      if (i < n && number != 0)
        line += platform::Format(",%d,%d,%d,%d", number, TruncatedInt(EntryOr0(elevations, i)),
                                 TruncatedInt(EntryOr0(azimuths, i)), TruncatedInt(EntryOr0(snrs, i)));
      else
        line += ",,,,";
    }
    out.str() += WithTrailer(std::move(line));
    out.str() += '\n';
  }
  return true;
}

void NmeaGenerator::FormatVPT(CVrnStringA& out, double latitude, double longitude, double height) {
  out = CVrnStringA(WithTrailer(platform::Format(
      "$GPVPT,,%s,%c,%s,%c,,,,%s,%c,%.4lf,%c,,", DegreesMinutes(latitude, kLatitudeDigits).c_str(),
      LatitudeLetter(latitude), DegreesMinutes(longitude, kLongitudeDigits).c_str(),
      LongitudeLetter(longitude), Height(height).c_str(), 'M', 0.0, 'M')));
}

}  // namespace vrn::comm

std::shared_ptr<vrn::comm::NmeaGenerator> CreateNmeaGenerator() {
  return std::make_shared<vrn::comm::NmeaGenerator>();
}
