#pragma once

#include <cstdint>

#include "platform/export.h"

// The maths library of the instrument drivers and demo devices: angle units,
// lengths, weather values, the WGS 84 ellipsoid and the GPS calendar. Angles
// are decimal degrees unless a name says otherwise. Every function is total:
// no loop depends on the size of a value, NaN in gives NaN out, and an
// infinite angle gives NaN rather than a hang. The number after each name is
// the library's ordinal.
namespace vrnmath {

// WGS 84.
inline constexpr double kWgs84A = 6378137.0;
inline constexpr double kWgs84InverseFlattening = 298.257223563;

// 1939. Mode 1 (absolute directions): [0, 360). Any other mode (signed
// increments, turned zenith angles): (-180, 180].
SONDREL_API double NormalizeAngle(double angle, int mode);
// 3881. [0, 360).
SONDREL_API double NormalizeHeading(double heading);
// 1616. angle1 - angle2, wrapped to (-180, 180].
SONDREL_API double AngleDifference(double angle1, double angle2);

// 1696. A packed D.MMSS value (12.34567 is 12°34'56.7") to degrees; the
// sign applies to the whole value. Float noise below 1e-9 of the packed
// value is rounded away before the minutes and seconds are cut off.
SONDREL_API double PackedDmsToDegrees(double packed);
// 1702. Degrees to packed D.MMSS with the seconds rounded to whole ones (a
// rounded 60 carries), so that printing with four decimals shows the value
// exactly; the exact inverse of PackedDmsToDegrees at that resolution. Every
// kind (4 and 9 are used) gives this form; flags is not used.
SONDREL_API double DegreesToPackedDms(double degrees, int kind, int flags = 0);

// What SplitAngle gives: the magnitude's whole degrees, whole minutes and
// the seconds left, and the sign apart.
struct AngleParts {
  bool negative = false;
  std::int64_t degrees = 0;
  int minutes = 0;
  double seconds = 0.0;  // [0, 60); NaN for an angle that is not finite
};
// 1703. The seconds are not rounded to any resolution, so 359°59'59.6"
// keeps its 59.6 (the caller rounds without carrying); only float noise
// below a microsecond of arc is removed. roundingMode is not used. A
// magnitude of 1e15 degrees or more is first taken modulo 360.
SONDREL_API AngleParts SplitAngle(double degrees, int roundingMode);

// 1851, 1936, 1705, 1706. 400 gon and 6400 mil to the circle; flags is not used.
SONDREL_API double GonToDegrees(double gon, int flags = 0);
SONDREL_API double MilToDegrees(double mil, int flags = 0);
SONDREL_API double DegreesToGon(double degrees, int flags = 0);
SONDREL_API double DegreesToMil(double degrees, int flags = 0);

// 1870, 2046, 1932, 1934. The international foot (0.3048 m) serves a
// station whose feet-kind flag is clear, the survey foot (1200/3937 m) one
// whose flag is set.
SONDREL_API double InternationalFeetToMetres(double feet);
SONDREL_API double SurveyFeetToMetres(double feet);
SONDREL_API double MetresToInternationalFeet(double metres);
SONDREL_API double MetresToSurveyFeet(double metres);
// 1931, 1729. A twelfth of the foot that the feet-kind flag selects.
SONDREL_API double MetresToInches(double metres, bool surveyFoot);
SONDREL_API double InchesToMetres(double inches, bool surveyFoot);

// 1730.
SONDREL_API double FahrenheitToCelsius(double fahrenheit);
// 3664 (unit letter 'i'), 3841 ('m'): a station's pressure reading to hPa.
SONDREL_API double InchesOfMercuryToHectopascals(double inchesHg);
SONDREL_API double MillimetresOfMercuryToHectopascals(double millimetresHg);

// 4351. value limited to [low, high]; NaN stays NaN.
SONDREL_API double Clamp(double value, double low, double high);

// 3692. Vincenty's inverse on the ellipsoid (a, 1/f): the forward azimuth at
// point 1 ([0, 360)), the azimuth of the line at point 2 ([0, 360)) and the
// distance in metres. Equal points give 0, 0, 0. When the iteration does not
// converge within its cap (nearly antipodal points), a great-circle answer
// on a sphere of the mean radius is given instead and false is returned.
SONDREL_API bool GeodeticInverse(double a, double inverseFlattening, double latitude1, double longitude1,
                                 double latitude2, double longitude2, double& azimuth, double& azimuth2,
                                 double& distance);

// 4197. Moves a WGS 84 position (degrees) by metres north and east, with
// the meridian and prime-vertical radii at its latitude. At a pole the
// longitude is left as it is.
SONDREL_API void OffsetPosition(double north, double east, double& latitude, double& longitude);

// 3837. Day of the year, 1 to 366; 0 for a month or day that does not exist.
SONDREL_API int DayNumber(int year, int month, int day);
// 4388. GPS week (the full count since 6 January 1980, not modulo 1024)
// and seconds of the week for a time on the GPS scale. A time that is not
// finite, or whose week does not fit, gives week 0 and NaN seconds.
SONDREL_API void GpsTime(int year, int dayNumber, int hour, int minute, double seconds, int& week,
                         double& secondsOfWeek);
// The inverse: the date and time of day on the GPS scale of a full week and
// seconds of the week (which may run past the week). The GPS scale keeps no
// leap seconds, so it runs some seconds ahead of UTC: its year differs from
// UTC's only in the first seconds of 1 January. False, and the outputs
// untouched, for seconds that are not finite or a date past year 200000.
SONDREL_API bool GpsTimeToCalendar(int week, double secondsOfWeek, int& year, int& month, int& day, int& hour,
                                   int& minute, double& second);

// The names the station drivers call some of them by.
inline double ordinal1696(double packed) { return PackedDmsToDegrees(packed); }
inline double ordinal1702(double degrees, int kind, int flags) { return DegreesToPackedDms(degrees, kind, flags); }
inline double ConvertUnit1851(double gon, int flags) { return GonToDegrees(gon, flags); }
inline double ConvertUnit1936(double mil, int flags) { return MilToDegrees(mil, flags); }
inline double AngleFromUnit1705(double degrees, int flags) { return DegreesToGon(degrees, flags); }
inline double AngleToUnit1706(double degrees, int flags) { return DegreesToMil(degrees, flags); }
inline double ConvertUnit1870(double feet) { return InternationalFeetToMetres(feet); }
inline double ConvertUnit2046(double feet) { return SurveyFeetToMetres(feet); }
inline double ConvertUnit1932(double metres) { return MetresToInternationalFeet(metres); }
inline double ConvertUnit1934(double metres) { return MetresToSurveyFeet(metres); }
inline double ConvertUnit1729(double inches, bool surveyFoot) { return InchesToMetres(inches, surveyFoot); }

}  // namespace vrnmath
