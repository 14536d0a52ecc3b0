/*
 * Checks angle, unit, calendar, GPS time and geodesic functions against tables of known values,
 * most tests looping over local rows with a trace that names the failing one. Inverse pairs are
 * run against each other: packed angles are converted both ways, and offset positions are measured
 * again with the geodesic inverse. Besides ordinary values the tests feed in NaN, infinities and
 * huge numbers, which must end in a defined result. AngleDifference, tested by itself first, is
 * later used to compare azimuths across north.
 */
#include "platform/vrn_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using namespace vrnmath;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sign is not carried to minutes and seconds, so a negative angle is written -Dms(37, 57, 0);
// Dms(-37, 57, 0) would give -36.05.
double Dms(double d, double m, double s) { return d + m / 60.0 + s / 3600.0; }

// Packed angles are compared as printed text, since a tiny binary error could otherwise hide or
// fake a wrong last digit.
std::string Four(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", v);
  return text;
}

TEST(VrnMath, AnglesAreNormalisedIntoTheirRange) {
  struct Row {
    double angle;
    int mode;
    double expected;
  };
  // Mode 1 gives 0 up to but not including 360; mode 0 gives above -180 up to and including 180.
  // Adding 360 to -1e-20 rounds to exactly 360, outside the range, so 0 is expected. At 1e20
  // neighbouring doubles are thousands apart, so repeatedly subtracting 360 would never get
  // anywhere; the true remainder is 280.
  const Row rows[] = {
      {0.0, 1, 0.0},       {360.0, 1, 0.0},    {720.5, 1, 0.5},     {-0.5, 1, 359.5},  {355.0 + 10.0, 1, 5.0},
      {-360.0, 1, 0.0},    {-1e-20, 1, 0.0},   {1e20, 1, 280.0},    {-1e20, 1, 80.0},  {190.0, 0, -170.0},
      {180.0, 0, 180.0},   {-180.0, 0, 180.0}, {540.0, 0, 180.0},   {-190.0, 0, 170.0}, {-0.5, 0, -0.5},
      {359.5, 0, -0.5},    {1e20, 0, -80.0},   {90.0 + 270.0, 7, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.angle << " mode " << row.mode);
    EXPECT_DOUBLE_EQ(NormalizeAngle(row.angle, row.mode), row.expected);
  }
  // Huge and infinite values end at once: in range, or NaN.
  const double huge = NormalizeAngle(1e300, 1);
  EXPECT_TRUE(huge >= 0.0 && huge < 360.0) << huge;
  // NaN compares unequal even to itself, so these results need isnan instead of an equality check.
  for (const double bad : {kInf, -kInf, kNaN}) {
    EXPECT_TRUE(std::isnan(NormalizeAngle(bad, 1)));
    EXPECT_TRUE(std::isnan(NormalizeAngle(bad, 0)));
    EXPECT_TRUE(std::isnan(NormalizeHeading(bad)));
  }
  EXPECT_DOUBLE_EQ(NormalizeHeading(-15.0), 345.0);
  EXPECT_DOUBLE_EQ(NormalizeHeading(345.0 + 15.0), 0.0);
}

TEST(VrnMath, AngleDifferenceIsSignedAndWrapped) {
  // The second angle is taken from the first: 10 - 350 is -340, which wraps to 20. A half turn
  // comes out as +180, not -180.
  EXPECT_DOUBLE_EQ(AngleDifference(10.0, 350.0), 20.0);
  EXPECT_DOUBLE_EQ(AngleDifference(350.0, 10.0), -20.0);
  EXPECT_DOUBLE_EQ(AngleDifference(0.0, 180.0), 180.0);
  EXPECT_NEAR(AngleDifference(359.99, 0.02), -0.03, 1e-9);
  EXPECT_TRUE(std::isnan(AngleDifference(kNaN, 0.0)));
}

TEST(VrnMath, PackedAnglesConvertBothWays) {
  struct Row {
    double packed;
    double degrees;
  };
  // The digits are degrees, two for minutes, then seconds: 12.34567 is 12° 34' 56.7". Because
  // 123.3 is not exact in binary, cutting its minutes down to 29 would leave about 100 seconds and
  // an angle 40 seconds too large.
  const Row rows[] = {
      {12.34567, Dms(12, 34, 56.7)}, {0.3, 0.5},           {-12.3, -12.5},
      {123.3, 123.5},                {359.5959, Dms(359, 59, 59)}, {0.0001, Dms(0, 0, 1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.packed);
    EXPECT_NEAR(PackedDmsToDegrees(row.packed), row.degrees, 1e-12);
  }
  // Degrees to packed prints exactly with four decimals, and inverts the above.
  for (const char* text : {"12.3456", "0.0001", "-45.3015", "359.5959", "100.0600", "7.0059"}) {
    SCOPED_TRACE(text);
    // "100.0600" is the kind of value that goes wrong when 6 minutes come back as 5 minutes 60
    // seconds, which would print 100.0560.
    EXPECT_EQ(Four(DegreesToPackedDms(PackedDmsToDegrees(std::stod(text)), 4, 0)), text);
    EXPECT_EQ(Four(DegreesToPackedDms(PackedDmsToDegrees(std::stod(text)), 9, 0)), text);
  }
  // Rounded seconds carry here, so that the text is a valid D.MMSS.
  EXPECT_EQ(Four(DegreesToPackedDms(Dms(12, 34, 59.6), 4, 0)), "12.3500");
  // The carry runs through seconds, minutes and degrees, and the result stays 360 instead of
  // wrapping to 0.
  EXPECT_EQ(Four(DegreesToPackedDms(Dms(359, 59, 59.6), 4, 0)), "360.0000");
  EXPECT_TRUE(std::isnan(PackedDmsToDegrees(kNaN)));
  EXPECT_TRUE(std::isnan(DegreesToPackedDms(kNaN, 4, 0)));
  EXPECT_EQ(DegreesToPackedDms(kInf, 4, 0), kInf);
}

TEST(VrnMath, SplitAngleKeepsItsSecondsUnrounded) {
  struct Row {
    double angle;
    bool negative;
    std::int64_t degrees;
    int minutes;
    double seconds;
  };
  // The minutes of 10.1 come out just below 6, so plain truncation would give 5 minutes and nearly
  // 60 seconds. That tiny error has to be absorbed, while a real 59.6 seconds must stay as it is.
  // Negative zero counts as not negative.
  const Row rows[] = {
      {123.5, false, 123, 30, 0.0},
      {Dms(359, 59, 59.6), false, 359, 59, 59.6},  // no carry into the minutes
      {-10.1, true, 10, 6, 0.0},                   // 10.1 is not exact in binary
      {Dms(0, 0, 0.05), false, 0, 0, 0.05},
      {-0.0, false, 0, 0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.angle);
    // Both modes must give the same parts for these angles: -10.1 stays a negative 10° 6' and does
    // not turn into 349° 54'.
    for (const int mode : {0, 1}) {
      const AngleParts p = SplitAngle(row.angle, mode);
      EXPECT_EQ(p.negative, row.negative);
      EXPECT_EQ(p.degrees, row.degrees);
      EXPECT_EQ(p.minutes, row.minutes);
      EXPECT_NEAR(p.seconds, row.seconds, 1e-6);
    }
  }
  // 1e300 does not fit a 64-bit integer, so the angle has to be reduced to one turn before its
  // degrees are converted.
  const AngleParts huge = SplitAngle(1e300, 0);
  EXPECT_TRUE(huge.degrees >= 0 && huge.degrees < 360);
  // The integer parts cannot hold NaN, so the seconds carry the sign of a bad input.
  for (const double bad : {kInf, kNaN}) EXPECT_TRUE(std::isnan(SplitAngle(bad, 0).seconds));
}

TEST(VrnMath, UnitConversions) {
  struct Row {
    const char* name;
    double got;
    double expected;
  };
  const Row rows[] = {
      {"400 gon", GonToDegrees(400.0), 360.0},
      {"6400 mil", MilToDegrees(6400.0), 360.0},
      {"90 deg in gon", DegreesToGon(90.0), 100.0},
      {"90 deg in mil", DegreesToMil(90.0), 1600.0},
      {"gon back", GonToDegrees(DegreesToGon(123.456)), 123.456},
      {"international foot", InternationalFeetToMetres(1.0), 0.3048},
      {"survey foot", SurveyFeetToMetres(3937.0), 1200.0},
      {"metres to international feet", MetresToInternationalFeet(0.3048), 1.0},
      {"metres to survey feet", MetresToSurveyFeet(1200.0), 3937.0},
      {"metres to inches", MetresToInches(0.0254, false), 1.0},
      {"metres to survey inches", MetresToInches(1.0, true), 39.37},
      {"inches to metres", InchesToMetres(12.0, false), 0.3048},
      {"survey inches to metres", InchesToMetres(39.37, true), 1.0},
      {"boiling water", FahrenheitToCelsius(212.0), 100.0},
      {"minus forty", FahrenheitToCelsius(-40.0), -40.0},
      {"standard atmosphere, inHg", InchesOfMercuryToHectopascals(29.9212524), 1013.25},
      {"standard atmosphere, mmHg", MillimetresOfMercuryToHectopascals(760.0), 1013.25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The tolerance is relative above 1 and absolute below it: 3.6e-4 for 360, but 1e-6 for
    // 0.3048.
    EXPECT_NEAR(row.got, row.expected, 1e-6 * std::fmax(1.0, std::fabs(row.expected)));
  }
  // The two feet really differ: 2 ppm.
  EXPECT_NEAR(SurveyFeetToMetres(1e6) - InternationalFeetToMetres(1e6), 0.6096, 1e-4);
}

TEST(VrnMath, ClampLimitsAndKeepsNaN) {
  EXPECT_EQ(Clamp(5.0, 0.0, 3.0), 3.0);
  EXPECT_EQ(Clamp(-1.0, 0.0, 3.0), 0.0);
  EXPECT_EQ(Clamp(2.5, 0.0, 3.0), 2.5);
  EXPECT_EQ(Clamp(-kInf, -90.0, 90.0), -90.0);
  // Comparisons with NaN are false, so the limits must be applied in a way that does not turn NaN
  // into one of them.
  EXPECT_TRUE(std::isnan(Clamp(kNaN, 0.0, 3.0)));
}

TEST(VrnMath, DayNumberOfTheYear) {
  struct Row {
    int year, month, day, expected;
  };
  // 1 March is day 61 in 2000 (31 + 29 + 1) but 60 in 1900, which is not a leap year. Valid days
  // start at 1, so 0 can stand for a date that does not exist.
  const Row rows[] = {
      {2024, 1, 1, 1},   {2024, 2, 29, 60}, {2024, 12, 31, 366}, {2023, 12, 31, 365}, {2000, 3, 1, 61},
      {1900, 3, 1, 60},  {2023, 2, 29, 0},  {2024, 4, 31, 0},    {2024, 13, 1, 0},    {2024, 0, 1, 0},
      {2024, 6, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.year << "-" << row.month << "-" << row.day);
    EXPECT_EQ(DayNumber(row.year, row.month, row.day), row.expected);
  }
}

TEST(VrnMath, GpsTimeCountsFullWeeks) {
  struct Row {
    int year, month, day, hour, minute;
    double seconds;
    int week;
    double secondsOfWeek;
  };
  // Weeks start on Sunday, so Monday midnight is 86400, and 12:30:15.5 adds 45015.5. No leap
  // seconds are added. The day before the epoch is week -1 with 518400 seconds, so the division
  // rounds down and the seconds stay positive.
  const Row rows[] = {
      {1980, 1, 6, 0, 0, 0.0, 0, 0.0},          // the GPS epoch
      {1999, 8, 22, 0, 0, 0.0, 1024, 0.0},      // the first roll-over of the 10-bit week
      {2019, 4, 7, 0, 0, 0.0, 2048, 0.0},       // the second
      {2024, 1, 1, 0, 0, 0.0, 2295, 86400.0},   // a Monday
      {2024, 1, 1, 12, 30, 15.5, 2295, 86400.0 + 45015.5},
      {2024, 1, 6, 23, 59, 59.0, 2295, 604799.0},
      {2024, 1, 7, 0, 0, 0.0, 2296, 0.0},
      {1980, 1, 5, 0, 0, 0.0, -1, 518400.0},    // before the epoch
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.year << "-" << row.month << "-" << row.day);
    // The start value is -99 because -1 is a valid answer in the table and could hide a call that
    // wrote nothing.
    int week = -99;
    double sow = -1.0;
    GpsTime(row.year, DayNumber(row.year, row.month, row.day), row.hour, row.minute, row.seconds, week, sow);
    EXPECT_EQ(week, row.week);
    EXPECT_DOUBLE_EQ(sow, row.secondsOfWeek);
  }
  int week = -1;
  double sow = 0.0;
  GpsTime(2024, 1, 0, 0, kNaN, week, sow);
  // The week began as -1, so 0 shows that it is written even when the seconds are NaN.
  EXPECT_EQ(week, 0);
  EXPECT_TRUE(std::isnan(sow));
}

TEST(VrnMath, GpsTimeToCalendarInvertsGpsTime) {
  struct Row {
    int week;
    double secondsOfWeek;
    int year, month, day, hour, minute;
    double second;
  };
  // Seconds outside the week move the date: -1 in week 2295 is the last second of the Saturday
  // before it. The last row lies beyond 2100, a year without 29 February.
  const Row rows[] = {
      {0, 0.0, 1980, 1, 6, 0, 0, 0.0},
      {1024, 0.0, 1999, 8, 22, 0, 0, 0.0},
      {2138, 432000.0, 2021, 1, 1, 0, 0, 0.0},
      {2295, 86400.0 + 45015.5, 2024, 1, 1, 12, 30, 15.5},
      {2295, 604799.0, 2024, 1, 6, 23, 59, 59.0},
      {2086, 604800.0 + 86400.0, 2020, 1, 6, 0, 0, 0.0},  // seconds past the week run on
      {-1, 518400.0, 1980, 1, 5, 0, 0, 0.0},
      {2295, -1.0, 2023, 12, 30, 23, 59, 59.0},
      {9000, 0.0, 2152, 7, 2, 0, 0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.week << " " << row.secondsOfWeek);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = -1;
    ASSERT_TRUE(GpsTimeToCalendar(row.week, row.secondsOfWeek, year, month, day, hour, minute, second));
    EXPECT_EQ(year, row.year);
    EXPECT_EQ(month, row.month);
    EXPECT_EQ(day, row.day);
    EXPECT_EQ(hour, row.hour);
    EXPECT_EQ(minute, row.minute);
    EXPECT_DOUBLE_EQ(second, row.second);
  }
  int year = 7, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  EXPECT_FALSE(GpsTimeToCalendar(2000, kNaN, year, month, day, hour, minute, second));
  EXPECT_FALSE(GpsTimeToCalendar(2000, 1e300, year, month, day, hour, minute, second));
  // The 7 set beforehand is still there, so a failed conversion leaves the year untouched.
  EXPECT_EQ(year, 7);
}

TEST(VrnMath, GeodeticInverseMatchesPublishedLines) {
  struct Row {
    const char* name;
    double a, inverseF, lat1, lon1, lat2, lon2;
    // azimuth2 is the direction of travel on reaching the second point, not the bearing back. The
    // example gives the back bearing, so its row adds 180, which makes 307° 10' 25.07".
    double azimuth, azimuth2, distance;
  };
  const Row rows[] = {
      // Flinders Peak to Buninyong on GRS 80, the survey agency's worked example.
      {"Flinders Peak - Buninyong", 6378137.0, 298.257222101, -Dms(37, 57, 3.72030), Dms(144, 25, 29.52440),
       -Dms(37, 39, 10.15610), Dms(143, 55, 35.38390), Dms(306, 52, 5.37), Dms(127, 10, 25.07) + 180.0,
       54972.271},
      {"one degree north on the equator", kWgs84A, kWgs84InverseFlattening, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0,
       110574.389},
      {"one degree east on the equator", kWgs84A, kWgs84InverseFlattening, 0.0, 0.0, 0.0, 1.0, 90.0, 90.0,
       111319.491},
      {"one degree west across the date line", kWgs84A, kWgs84InverseFlattening, 0.0, -179.5, 0.0, 179.5, 270.0,
       270.0, 111319.491},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    double azimuth = -1, azimuth2 = -1, distance = -1;
    EXPECT_TRUE(GeodeticInverse(row.a, row.inverseF, row.lat1, row.lon1, row.lat2, row.lon2, azimuth, azimuth2,
                                distance));
    // Comparing through AngleDifference keeps a result just below 360 close to an expected 0. The
    // limit is 0.01 seconds of arc.
    EXPECT_NEAR(AngleDifference(azimuth, row.azimuth), 0.0, 0.01 / 3600.0);
    EXPECT_NEAR(AngleDifference(azimuth2, row.azimuth2), 0.0, 0.01 / 3600.0);
    EXPECT_NEAR(distance, row.distance, 0.001);
  }
}

TEST(VrnMath, GeodeticInverseEndsOnEveryInput) {
  double azimuth = -1, azimuth2 = -1, distance = -1;
  EXPECT_TRUE(GeodeticInverse(kWgs84A, kWgs84InverseFlattening, 55.75, 37.62, 55.75, 37.62, azimuth, azimuth2,
                              distance));
  // Coincident points have no direction, so a fixed azimuth of 0 is expected instead of NaN.
  EXPECT_EQ(azimuth, 0.0);
  EXPECT_EQ(distance, 0.0);
  // Nearly and exactly antipodal: an answer all the same, of about half the meridian.
  for (const double lon2 : {179.7, 180.0}) {
    SCOPED_TRACE(lon2);
    // The return value is not checked for these points; only an azimuth in range and a plausible
    // distance are required.
    GeodeticInverse(kWgs84A, kWgs84InverseFlattening, 0.0, 0.0, 0.5, lon2, azimuth, azimuth2, distance);
    EXPECT_TRUE(azimuth >= 0.0 && azimuth < 360.0) << azimuth;
    EXPECT_NEAR(distance, 20.0e6, 0.1e6);
  }
  GeodeticInverse(kWgs84A, kWgs84InverseFlattening, kNaN, 0.0, 1.0, 1.0, azimuth, azimuth2, distance);
  EXPECT_TRUE(std::isnan(azimuth));
  EXPECT_TRUE(std::isnan(distance));
}

TEST(VrnMath, OffsetPositionMovesByTheGivenMetres) {
  // Checked against the independent inverse above.
  struct Row {
    double north, east, distance, azimuth;
  };
  // Distance and azimuth follow from the offsets: 100 north and 100 east give 100 times the root
  // of 2 at 45°, and azimuths run clockwise from north, so due west is 270.
  const Row rows[] = {{0.25, 0.0, 0.25, 0.0}, {0.0, -3.75, 3.75, 270.0}, {100.0, 100.0, 141.421356, 45.0},
                      {-0.01, 0.01, 0.0141421, 135.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.north << " N " << row.east << " E");
    // OffsetPosition overwrites both coordinates, so each row starts again from the same point.
    double lat = 55.752446967, lon = 37.6225693401;
    OffsetPosition(row.north, row.east, lat, lon);
    double azimuth = 0, azimuth2 = 0, distance = 0;
    GeodeticInverse(kWgs84A, kWgs84InverseFlattening, 55.752446967, 37.6225693401, lat, lon, azimuth, azimuth2,
                    distance);
    // The limit is 0.1 mm up to one metre and one part in ten thousand beyond, about 14 mm for the
    // longest row.
    EXPECT_NEAR(distance, row.distance, 1e-4 * std::fmax(1.0, row.distance));
    EXPECT_NEAR(AngleDifference(azimuth, row.azimuth), 0.0, 0.01);
  }
  double lat = 90.0, lon = 10.0;
  // The cosine of 90° comes out near 6e-17 in doubles, not zero, so a test for exact zero would
  // miss the pole and throw the longitude far off.
  OffsetPosition(0.0, 5.0, lat, lon);
  EXPECT_EQ(lon, 10.0);  // no division by cos 90°
  EXPECT_EQ(lat, 90.0);
  lat = kNaN;
  lon = 0.0;
  OffsetPosition(1.0, 0.0, lat, lon);
  EXPECT_TRUE(std::isnan(lat));
}

}  // namespace
