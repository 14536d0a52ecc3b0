#include "demo/excavator_demo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <memory>
#include <string>

#include "platform/vrn_math.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReadText;
using testsupport::WriteText;

constexpr double kStartLatitude = 55.752446967;
constexpr double kStartLongitude = 37.6225693401;
constexpr double kStartHeight = 152.1;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Metres between two positions (degrees), north and east.
void Offset(double lat1, double lon1, double lat2, double lon2, double& north, double& east) {
  double azimuth = 0.0;
  double back = 0.0;
  double distance = 0.0;
  vrnmath::GeodeticInverse(vrnmath::kWgs84A, vrnmath::kWgs84InverseFlattening, lat1, lon1, lat2, lon2,
                           azimuth, back, distance);
  north = distance * std::cos(azimuth * kRadiansPerDegree);
  east = distance * std::sin(azimuth * kRadiansPerDegree);
}

class ExcavatorDemoTest : public ::testing::Test {
 protected:
  std::string settings() const { return ReadText(folder.file("gps_demo.ini")); }
  void writeSettings(const std::string& text) const { WriteText(folder.file("gps_demo.ini"), text); }

  testsupport::ScopedDataFolder folder;
};

TEST_F(ExcavatorDemoTest, WritesTheDefaultsAtOnceWhenTheFileIsMissing) {
  CExcavatorDemo machine;
  double lat = 0.0;
  double lon = 0.0;
  double height = 0.0;
  machine.GetStartPosition(lat, lon, height);
  EXPECT_EQ(lat, kStartLatitude);
  EXPECT_EQ(lon, kStartLongitude);
  EXPECT_EQ(height, kStartHeight);
  machine.GetBasePosition(lat, lon, height);
  EXPECT_EQ(lat, kStartLatitude);
  EXPECT_EQ(height, 152.11);
  EXPECT_EQ(machine.GetSpeed(), 1);
  // Written before speed and heading were read: the speed is still 0 there.
  const std::string text = settings();
  EXPECT_EQ(
      text.rfind("[Position]\ninit_exavator_x_=2829156.3519128216\ninit_exavator_y_=2208140.8585212315\n"
                 "init_exavator_height_=5255151.4676809\nLat=55.752446967\nLon=37.6225693401\nHt=152.1\n"
                 "[Movement]\nSpeed=0\nAngle=0\n[BasePosition]\n",
                 0),
      0u)
      << text;
}

TEST_F(ExcavatorDemoTest, SavedValuesReadBackExactly) {
  {
    CExcavatorDemo machine;
    machine.SetInitialEcef(1.0 / 3.0, -2829156.351912821, 6.02214076e23);
    machine.SetPositionAndSave(48.858370123456789, 2.2944813012345678, 0.1 + 0.2);
    machine.SetBasePosition(-33.8567844, 151.2152967, 58.123456789012345);
    machine.SpeedUp();
    machine.SpeedUp();
    machine.SetHeading(123.456789012345);
  }
  const std::string text = settings();
  EXPECT_NE(text.find("Speed=2\n"), std::string::npos) << text;
  CExcavatorDemo again;
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  again.GetInitialEcef(a, b, c);
  EXPECT_EQ(a, 1.0 / 3.0);
  EXPECT_EQ(b, -2829156.351912821);
  EXPECT_EQ(c, 6.02214076e23);
  again.GetStartPosition(a, b, c);
  EXPECT_EQ(a, 48.858370123456789);
  EXPECT_EQ(b, 2.2944813012345678);
  EXPECT_EQ(c, 0.1 + 0.2);
  again.GetBasePosition(a, b, c);
  EXPECT_EQ(a, -33.8567844);
  EXPECT_EQ(b, 151.2152967);
  EXPECT_EQ(c, 58.123456789012345);
  EXPECT_EQ(again.GetSpeed(), 2);
  EXPECT_EQ(again.GetHeading(), 123.456789012345);
}

TEST_F(ExcavatorDemoTest, BadValuesFallBackToTheirDefaults) {
  struct Row {
    const char* name;
    const char* position;  // the lines after [Position]
    const char* movement;  // the lines after [Movement]
    double latitude;
    double longitude;
    std::int32_t speed;
    double heading;
  };
  const Row rows[] = {
      {"not numbers", "Lat=north\nLon=\n", "Speed=fast\nAngle=x\n", kStartLatitude, kStartLongitude, 1, 0.0},
      {"not finite", "Lat=nan\nLon=inf\n", "Speed=1\nAngle=-inf\n", kStartLatitude, kStartLongitude, 1, 0.0},
      {"out of range", "Lat=1e999\nLon=-1e999\n", "Speed=99\nAngle=1e300\n", kStartLatitude, kStartLongitude,
       30, std::fmod(1e300, 360.0)},
      {"decimal comma", "Lat=55,5\nLon=37,5\n", "Speed=-4\nAngle=-90\n", kStartLatitude, kStartLongitude, 0,
       270.0},
      {"clamped", "Lat=95\nLon=-200\n", "Speed=30\nAngle=720.5\n", 90.0, -180.0, 30, 0.5},
      {"the misspelling is the key", "init_excavator_x_=1\nLat=10\nLon=20\n", "", 10.0, 20.0, 1, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeSettings(std::string("[Position]\n") + row.position + "[Movement]\n" + row.movement);
    CExcavatorDemo machine;
    double lat = 0.0;
    double lon = 0.0;
    double height = 0.0;
    machine.GetStartPosition(lat, lon, height);
    EXPECT_EQ(lat, row.latitude);
    EXPECT_EQ(lon, row.longitude);
    EXPECT_EQ(height, kStartHeight);
    EXPECT_EQ(machine.GetSpeed(), row.speed);
    EXPECT_NEAR(machine.GetHeading(), row.heading, 1e-9);
    double x = 0.0;
    machine.GetInitialEcef(x, lat, lon);
    EXPECT_EQ(x, 2829156.3519128216);
  }
}

TEST_F(ExcavatorDemoTest, NumbersDoNotDependOnTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  writeSettings("[Position]\nLat=12.25\nLon=-7.5\nHt=3.125\n");
  {
    CExcavatorDemo machine;
    double lat = 0.0;
    double lon = 0.0;
    double height = 0.0;
    machine.GetStartPosition(lat, lon, height);
    EXPECT_EQ(lat, 12.25);
    EXPECT_EQ(lon, -7.5);
    EXPECT_EQ(height, 3.125);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(settings().find("Lat=12.25\nLon=-7.5\nHt=3.125\n"), std::string::npos) << settings();
}

TEST_F(ExcavatorDemoTest, MovesAQuarterMetreNorthEachEpoch) {
  CExcavatorDemo machine;
  double lat = 0.0;
  double lon = 0.0;
  double height = 0.0;
  for (int epoch = 1; epoch <= 5; ++epoch) {
    SCOPED_TRACE(epoch);
    machine.GetPositionRadians(lat, lon, height);
    double north = 0.0;
    double east = 0.0;
    Offset(kStartLatitude, kStartLongitude, lat / kRadiansPerDegree, lon / kRadiansPerDegree, north, east);
    // The noise stays within a centimetre, not kilometres.
    EXPECT_NEAR(north, 0.25 * epoch, 0.0142);
    EXPECT_NEAR(east, 0.0, 0.0142);
    EXPECT_NEAR(height, kStartHeight, 0.00125);
  }
  machine.TurnRight();
  machine.TurnRight();
  machine.TurnRight();
  machine.TurnRight();
  machine.TurnRight();
  machine.TurnRight();
  EXPECT_DOUBLE_EQ(machine.GetHeading(), 90.0);
  machine.TurnLeft();
  machine.TurnLeft();
  machine.TurnLeft();
  machine.TurnLeft();
  machine.TurnLeft();
  machine.TurnLeft();
  machine.TurnLeft();
  EXPECT_DOUBLE_EQ(machine.GetHeading(), 345.0);
}

TEST_F(ExcavatorDemoTest, SpeedStaysWithinItsSteps) {
  CExcavatorDemo machine;
  machine.SlowDown();
  machine.SlowDown();
  EXPECT_EQ(machine.GetSpeed(), 0);
  for (int i = 0; i < 31; ++i) machine.SpeedUp();
  EXPECT_EQ(machine.GetSpeed(), 30);
  // Speed 4 moves 3.75 m.
  for (int i = 0; i < 26; ++i) machine.SlowDown();
  double before[3];
  double after[3];
  machine.GetPosition(before[0], before[1], before[2]);
  machine.GetPositionRadians(after[0], after[1], after[2]);
  double north = 0.0;
  double east = 0.0;
  Offset(before[0], before[1], after[0] / kRadiansPerDegree, after[1] / kRadiansPerDegree, north, east);
  EXPECT_NEAR(north, 3.75, 0.03);
}

TEST_F(ExcavatorDemoTest, HeadsTowardsATarget) {
  CExcavatorDemo machine;
  machine.SlowDown();
  ASSERT_EQ(machine.GetSpeed(), 0);
  machine.HeadTowards(kStartLatitude, kStartLongitude + 0.01);
  EXPECT_NEAR(machine.GetHeading(), 90.0, 0.01);
  EXPECT_EQ(machine.GetSpeed(), 1);
  machine.HeadTowards(kStartLatitude, kStartLongitude);
  EXPECT_EQ(machine.GetHeading(), 0.0);
}

TEST_F(ExcavatorDemoTest, TheBaseFollowsAMachineThatDrivesAway) {
  CExcavatorDemo machine;
  double lat = 0.0;
  double lon = 0.0;
  double height = 0.0;
  machine.SetPositionAndSave(kStartLatitude + 0.005, kStartLongitude, kStartHeight);
  machine.GetBasePosition(lat, lon, height);
  EXPECT_EQ(lat, kStartLatitude);
  machine.SetPositionAndSave(kStartLatitude + 0.02, kStartLongitude, kStartHeight);
  machine.GetBasePosition(lat, lon, height);
  EXPECT_NEAR(lat, kStartLatitude + 0.02, 1e-6);
  EXPECT_NEAR(height, kStartHeight, 0.00125);
}

TEST_F(ExcavatorDemoTest, MachineControlModelsStandStillAndWriteNothing) {
  CExcavatorDemo machine;
  machine.SetModel(1, 0);
  EXPECT_EQ(machine.GetModelCode(), 1013);
  machine.SetModel(1037, 2);
  EXPECT_EQ(machine.GetModelVariant(), 2);
  double first[3];
  double next[3];
  machine.GetPositionRadians(first[0], first[1], first[2]);
  machine.GetPositionRadians(next[0], next[1], next[2]);
  EXPECT_EQ(first[0], next[0]);
  EXPECT_EQ(first[1], next[1]);
  EXPECT_EQ(first[2], kStartHeight);
  const std::string before = settings();
  machine.SetInitialEcef(1.0, 2.0, 3.0);
  machine.SetPositionAndSave(1.0, 2.0, 3.0);
  EXPECT_EQ(settings(), before);
}

TEST_F(ExcavatorDemoTest, TheLeverArmAndTiltMoveThePosition) {
  CExcavatorDemo machine;
  machine.SlowDown();
  double plain[3];
  machine.GetPosition(plain[0], plain[1], plain[2]);
  // Untilted, the arm is (east, north, up).
  machine.SetLeverArm(0.0, 2.0, 1.5);
  double moved[3];
  machine.GetPosition(moved[0], moved[1], moved[2]);
  double north = 0.0;
  double east = 0.0;
  Offset(plain[0], plain[1], moved[0], moved[1], north, east);
  EXPECT_NEAR(north, 2.0, 0.03);
  EXPECT_NEAR(east, 0.0, 0.03);
  EXPECT_NEAR(moved[2] - plain[2], 1.5, 0.003);
  // A quarter turn of the first angle swings the north arm to the west.
  machine.SetTilt(std::acos(-1.0) / 2.0, 0.0, 0.0);
  machine.GetPosition(moved[0], moved[1], moved[2]);
  Offset(plain[0], plain[1], moved[0], moved[1], north, east);
  EXPECT_NEAR(north, 0.0, 0.03);
  EXPECT_NEAR(east, -2.0, 0.03);
}

}  // namespace
