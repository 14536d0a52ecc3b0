/*
 * Converts angles, lengths, weather values and GPS dates and solves positions on an ellipsoid,
 * with functions that share constants but keep no state between calls. NormalizeAngle does the
 * wrapping for headings, differences and azimuths. Both GPS conversions go through a day count
 * from 1970, made by DaysFromCivil or undone by CivilFromDays and shifted by the GPS epoch.
 * GeodeticInverse iterates on the ellipsoid and hands over to SphericalInverse when the iteration
 * does not settle.
 */
#include "platform/vrn_math.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace vrnmath {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kInternationalFootM = 0.3048;
// About 2 millionths longer than the international foot, so mixing the two shifts a length of 1 km
// by about 2 mm.
constexpr double kSurveyFootM = 1200.0 / 3937.0;
constexpr double kHpaPerInchHg = 33.8638866667;
constexpr double kHpaPerMmHg = 1.33322387415;
// Past this magnitude a double holds no minutes or seconds of arc worth keeping.
constexpr double kWholeDegreesOnly = 1e15;
// Vincenty converges in a handful of steps except near the antipode.
constexpr int kMostInverseSteps = 200;
constexpr std::int64_t kGpsEpochDays = 3657;  // 1980-01-06 counted from 1970-01-01
constexpr double kSecondsPerWeek = 604800.0;

double FootM(bool surveyFoot) { return surveyFoot ? kSurveyFootM : kInternationalFootM; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years start on 1 March here, which puts the leap day at the end. 1980-01-06 becomes year 1979,
  // month index 10: era 4, yearOfEra 379, dayOfYear 311, dayOfEra 138737, and so 584388 + 138737 -
  // 719468 = 3657.
  year -= month <= 2 ? 1 : 0;
  // Integer division cuts toward zero, so a negative year is moved down by 399 first: year -1
  // gives era -1 and yearOfEra 399, never a negative yearOfEra.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0, 31, 61, 92 and so
  // on.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The date of a count of days from 1970-01-01 (the inverse of DaysFromCivil).
void CivilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil. Day 311 gives (1555 + 2) / 153 = 10, hence day 311
  // - 306 + 1 = 6 and month 10 - 9 = 1, which belongs to the next calendar year.
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The great-circle answer on a sphere of the ellipsoid's mean radius.
void SphericalInverse(double a, double f, double phi1, double phi2, double lambda, double& azimuth,
                      double& azimuth2, double& distance) {
  const double radius = a * (3.0 - f) / 3.0;  // (2a + b) / 3
  // The haversine form stays accurate for short distances. Rounding can lift h just above 1 near
  // the antipode, where asin would give NaN, hence the cap below.
  const double h = std::sin((phi2 - phi1) / 2) * std::sin((phi2 - phi1) / 2) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(lambda / 2) * std::sin(lambda / 2);
  distance = 2.0 * radius * std::asin(std::sqrt(h > 1.0 ? 1.0 : h));  // NaN stays NaN
  azimuth = std::atan2(std::sin(lambda) * std::cos(phi2),
                       std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(lambda));
  // The direction in which the line continues at point 2, not the way back to point 1. Both
  // azimuths leave here in radians and may be negative; GeodeticInverse converts and wraps them.
  azimuth2 = std::atan2(std::sin(lambda) * std::cos(phi1),
                        -std::sin(phi1) * std::cos(phi2) + std::cos(phi1) * std::sin(phi2) * std::cos(lambda));
}

}  // namespace

// fmod keeps the sign of the angle: -450 becomes -90, then 270, and mode 0 brings it back to -90.
// The last comparison is strict, so -180 turns into 180 and stays there.
double NormalizeAngle(double angle, int mode) {
  double r = std::fmod(angle, 360.0);  // NaN for NaN and for an infinite angle
  if (r < 0.0) r += 360.0;
  if (r >= 360.0) r -= 360.0;  // a tiny negative r rounds up to 360 above
  if (mode != 1 && r > 180.0) r -= 360.0;
  return r;
}

double NormalizeHeading(double heading) { return NormalizeAngle(heading, 1); }

double AngleDifference(double angle1, double angle2) { return NormalizeAngle(angle1 - angle2, 0); }

double PackedDmsToDegrees(double packed) {
  if (!std::isfinite(packed)) return packed;
  const double magnitude = std::fabs(packed);
  double degrees = 0.0;
  // Below this limit the scaled value stays under 9e18, which fits in an int64_t.
  if (magnitude < 9e9) {
    // In units of 1e-9 of the packed value: DDD MM SS ddddd, cut exactly.
    const std::int64_t n = std::llround(magnitude * 1e9);
    const std::int64_t whole = n / 1000000000;
    const std::int64_t minutes = n % 1000000000 / 10000000;
    // For 12.34567, n is 12345670000: 12 degrees, 345670000 / 10000000 = 34 minutes, and 5670000
    // left over, which is 56.7 seconds.
    const std::int64_t hundredThousandths = n % 10000000;  // of a second
    degrees = static_cast<double>(whole) + static_cast<double>(minutes) / 60.0 +
              static_cast<double>(hundredThousandths) / 1e5 / 3600.0;
  } else {
    // Doubles of this size lie further apart than 1e-9, so there is no finer noise to round away
    // before cutting.
    const double whole = std::floor(magnitude);
    const double minutes = std::floor((magnitude - whole) * 100.0);
    degrees = whole + minutes / 60.0 + ((magnitude - whole) * 100.0 - minutes) * 100.0 / 3600.0;
  }
  return packed < 0.0 ? -degrees : degrees;
}

double DegreesToPackedDms(double degrees, int /*kind*/, int /*flags*/) {
  if (!std::isfinite(degrees)) return degrees;
  const double magnitude = std::fabs(degrees);
  if (magnitude >= kWholeDegreesOnly) return degrees;
  // Rounding the total before splitting it makes the carry work: 12.99999 degrees is 46799.964
  // seconds, rounds to 46800 and packs as 13.0000 rather than 12.5960.
  const double seconds = std::round(magnitude * 3600.0);
  const double whole = std::floor(seconds / 3600.0);
  const double rest = seconds - whole * 3600.0;
  const double minutes = std::floor(rest / 60.0);
  const double packed = whole + minutes / 100.0 + (rest - minutes * 60.0) / 10000.0;
  return degrees < 0.0 ? -packed : packed;
}

AngleParts SplitAngle(double degrees, int /*roundingMode*/) {
  AngleParts parts;
  if (!std::isfinite(degrees)) {
    // Only the seconds mark a bad angle; degrees and minutes stay 0 and negative stays false, so a
    // caller has to test the seconds.
    parts.seconds = kNaN;
    return parts;
  }
  parts.negative = degrees < 0.0;
  double magnitude = std::fabs(degrees);
  // Also keeps the later cast to int64_t within range.
  if (magnitude >= kWholeDegreesOnly) magnitude = std::fmod(magnitude, 360.0);
  double whole = std::floor(magnitude);
  // Seconds within the degree on a grid of a microsecond of arc.
  double seconds = std::round((magnitude - whole) * 3600.0 * 1e6) / 1e6;
  // The rounding can fill up the degree: 359.9999999999 leaves 3599.99999964 seconds, which round
  // to 3600. The result is then 360 degrees, 0 minutes, 0 seconds; it is not wrapped to 0.
  if (seconds >= 3600.0) {
    whole += 1.0;
    seconds -= 3600.0;
  }
  const double minutes = std::floor(seconds / 60.0);
  parts.degrees = static_cast<std::int64_t>(whole);
  parts.minutes = static_cast<int>(minutes);
  parts.seconds = std::fmax(0.0, seconds - minutes * 60.0);
  return parts;
}

double GonToDegrees(double gon, int /*flags*/) { return gon * 0.9; }
double MilToDegrees(double mil, int /*flags*/) { return mil * (360.0 / 6400.0); }
double DegreesToGon(double degrees, int /*flags*/) { return degrees * (400.0 / 360.0); }
double DegreesToMil(double degrees, int /*flags*/) { return degrees * (6400.0 / 360.0); }

double InternationalFeetToMetres(double feet) { return feet * kInternationalFootM; }
double SurveyFeetToMetres(double feet) { return feet * kSurveyFootM; }
double MetresToInternationalFeet(double metres) { return metres / kInternationalFootM; }
double MetresToSurveyFeet(double metres) { return metres / kSurveyFootM; }
double MetresToInches(double metres, bool surveyFoot) { return metres * 12.0 / FootM(surveyFoot); }
double InchesToMetres(double inches, bool surveyFoot) { return inches * FootM(surveyFoot) / 12.0; }

double FahrenheitToCelsius(double fahrenheit) { return (fahrenheit - 32.0) * 5.0 / 9.0; }
double InchesOfMercuryToHectopascals(double inchesHg) { return inchesHg * kHpaPerInchHg; }
double MillimetresOfMercuryToHectopascals(double millimetresHg) { return millimetresHg * kHpaPerMmHg; }

// NaN fails both comparisons and so falls through to the last return.
double Clamp(double value, double low, double high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

bool GeodeticInverse(double a, double inverseFlattening, double latitude1, double longitude1, double latitude2,
                     double longitude2, double& azimuth, double& azimuth2, double& distance) {
  // An inverse flattening of 0 means a sphere: f is 0, lambda never moves from bigL, and the loop
  // converges in its first step.
  const double f = inverseFlattening != 0.0 ? 1.0 / inverseFlattening : 0.0;
  const double b = a * (1.0 - f);
  const double phi1 = latitude1 * kDegToRad;
  const double phi2 = latitude2 * kDegToRad;
  // Wrapping takes the short way across the 180th meridian: from 179 to -179 the difference is
  // -358, which becomes 2 degrees.
  const double bigL = NormalizeAngle(longitude2 - longitude1, 0) * kDegToRad;
  const double u1 = std::atan((1.0 - f) * std::tan(phi1));
  const double u2 = std::atan((1.0 - f) * std::tan(phi2));
  const double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
  const double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

  double lambda = bigL;
  double sinLambda = 0.0, cosLambda = 0.0, sinSigma = 0.0, cosSigma = 0.0, sigma = 0.0;
  double cosSqAlpha = 0.0, cos2SigmaM = 0.0;
  bool converged = false;
  for (int step = 0; step < kMostInverseSteps; ++step) {
    sinLambda = std::sin(lambda);
    cosLambda = std::cos(lambda);
    const double p = cosU2 * sinLambda;
    const double q = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    sinSigma = std::sqrt(p * p + q * q);
    // Leaving here also avoids the division by sinSigma below.
    if (sinSigma == 0.0) {  // the same point
      azimuth = azimuth2 = distance = 0.0;
      return true;
    }
    cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    sigma = std::atan2(sinSigma, cosSigma);
    const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
    cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
    cos2SigmaM = cosSqAlpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cosSqAlpha : 0.0;  // 0 on the equator
    const double c = f / 16.0 * cosSqAlpha * (4.0 + f * (4.0 - 3.0 * cosSqAlpha));
    const double previous = lambda;
    lambda = bigL + (1.0 - c) * f * sinAlpha *
                        (sigma + c * sinSigma * (cos2SigmaM + c * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
    // 1e-12 radians is about 6 micrometres along the Earth's equator.
    if (std::fabs(lambda - previous) < 1e-12) {
      converged = true;
      break;
    }
    // The test is negated because any comparison with NaN is false; written as a plain
    // greater-than it would let NaN run through all the steps.
    if (!(std::fabs(lambda) <= std::numbers::pi)) break;  // diverging (or NaN)
  }

  if (converged) {
    // The loop's sine and cosine belong to the lambda before its last update, so they are
    // refreshed for the azimuths.
    sinLambda = std::sin(lambda);
    cosLambda = std::cos(lambda);
    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double bigA = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
    const double bigB = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
    const double deltaSigma =
        bigB * sinSigma *
        (cos2SigmaM + bigB / 4.0 *
                          (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM) -
                           bigB / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma) *
                               (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    distance = b * bigA * (sigma - deltaSigma);
    azimuth = std::atan2(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda);
    azimuth2 = std::atan2(cosU1 * sinLambda, -sinU1 * cosU2 + cosU1 * sinU2 * cosLambda);
  } else {
    // Starts again from bigL, since lambda may have run off during the failed iteration.
    SphericalInverse(a, f, phi1, phi2, bigL, azimuth, azimuth2, distance);
  }
  azimuth = NormalizeAngle(azimuth * kRadToDeg, 1);
  azimuth2 = NormalizeAngle(azimuth2 * kRadToDeg, 1);
  return converged;
}

void OffsetPosition(double north, double east, double& latitude, double& longitude) {
  const double f = 1.0 / kWgs84InverseFlattening;
  const double e2 = f * (2.0 - f);
  const double phi = latitude * kDegToRad;
  const double s = std::sin(phi);
  const double w = 1.0 - e2 * s * s;
  const double meridian = kWgs84A * (1.0 - e2) / (w * std::sqrt(w));
  const double primeVertical = kWgs84A / std::sqrt(w);
  const double cosPhi = std::cos(phi);
  // Both radii and cosPhi were taken at the starting latitude, so this update does not affect the
  // longitude step. At the equator 1000 m north adds about 0.009044 degrees. Neither result is
  // wrapped or limited, so a longitude can pass 180.
  latitude += north / meridian * kRadToDeg;
  // At a pole cosPhi is only rounding residue, and dividing by it would throw the longitude far
  // off.
  if (std::fabs(cosPhi) > 1e-12) longitude += east / (primeVertical * cosPhi) * kRadToDeg;
}

int DayNumber(int year, int month, int day) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  static constexpr int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const int leap = IsLeapYear(year) ? 1 : 0;
  const int length = kDaysIn[month - 1] + (month == 2 ? leap : 0);
  if (day < 1 || day > length) return 0;
  // The leap day counts only from March on: 1 March 2024 is 59 + 1 + 1 = 61, while 29 February
  // 2023 was already turned away by the length check.
  return kDaysBefore[month - 1] + (month > 2 ? leap : 0) + day;
}

void GpsTime(int year, int dayNumber, int hour, int minute, double seconds, int& week, double& secondsOfWeek) {
  // dayNumber starts at 1: day 6 of 1980 gives 3652 + 6 - 1 - 3657 = 0, the first day of week 0.
  // It is not range-checked, and a larger number simply runs on into later weeks.
  const std::int64_t days = DaysFromCivil(year, 1, 1) + dayNumber - 1 - kGpsEpochDays;
  const double total = static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + seconds;
  // floor rather than truncation keeps the seconds non-negative before the epoch: one second
  // earlier is week -1, second 604799.
  const double weeks = std::floor(total / kSecondsPerWeek);
  // Must come before the cast, because converting a double that does not fit in an int is
  // undefined.
  if (!std::isfinite(total) || weeks < std::numeric_limits<int>::min() || weeks > std::numeric_limits<int>::max()) {
    week = 0;
    secondsOfWeek = kNaN;
    return;
  }
  week = static_cast<int>(weeks);
  secondsOfWeek = total - weeks * kSecondsPerWeek;
}

bool GpsTimeToCalendar(int week, double secondsOfWeek, int& year, int& month, int& day, int& hour,
                       int& minute, double& second) {
  constexpr double kMostSeconds = 200000.0 * 366 * 86400;
  const double total = static_cast<double>(week) * kSecondsPerWeek + secondsOfWeek;
  // Checked before any output is written; the bound also keeps the day count and the year within
  // their integer types.
  if (!std::isfinite(total) || std::fabs(total) > kMostSeconds) return false;
  // Rounding down leaves a non-negative time of day, on which the truncating casts below rely.
  // Week 0 with -1 second gives day -1 and 86399 seconds: 5 January 1980, 23:59:59.
  const double wholeDays = std::floor(total / 86400.0);
  double ofDay = total - wholeDays * 86400.0;
  std::int64_t civilYear = 0;
  int civilMonth = 1;
  int civilDay = 1;
  CivilFromDays(static_cast<std::int64_t>(wholeDays) + kGpsEpochDays, civilYear, civilMonth, civilDay);
  year = static_cast<int>(civilYear);
  month = civilMonth;
  day = civilDay;
  hour = static_cast<int>(ofDay / 3600.0);
  ofDay -= hour * 3600.0;
  minute = static_cast<int>(ofDay / 60.0);
  second = ofDay - minute * 60.0;
  return true;
}

}  // namespace vrnmath
