#include "demo/demo_simulators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <vector>

#include "platform/app_settings.h"

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

DemoSimOptions With(bool DemoSimOptions::*a = nullptr, bool DemoSimOptions::*b = nullptr) {
  DemoSimOptions o;
  o.events = true;
  if (a != nullptr) o.*a = true;
  if (b != nullptr) o.*b = true;
  return o;
}

TEST(DemoTiltSimulator, StatusFlagsFollowTheThirtySecondSchedule) {
  struct Row {
    const char* name;
    DemoSimOptions options;
    std::uint32_t second;
    std::uint8_t flags;
  };
  const DemoSimOptions off;
  const Row rows[] = {
      {"events off", off, 27, 0x02},
      {"D at 25", With(&DemoSimOptions::statusD), 25, 0x02},
      {"D at 26", With(&DemoSimOptions::statusD), 26, 0x01},
      {"D at 29", With(&DemoSimOptions::statusD), 29, 0x01},
      {"D and E at 27", With(&DemoSimOptions::statusD, &DemoSimOptions::statusE), 27, 0x01},
      {"D and E at 28", With(&DemoSimOptions::statusD, &DemoSimOptions::statusE), 28, 0x00},
      {"C at 24", With(&DemoSimOptions::statusC), 24, 0x82},
      {"B at 23", With(&DemoSimOptions::statusB), 23, 0x42},
      {"A at 20", With(&DemoSimOptions::statusA), 20, 0x22},
      {"A at 19", With(&DemoSimOptions::statusA), 19, 0x02},
      {"A in the next window", With(&DemoSimOptions::statusA), 51, 0x22},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An odd tick keeps the heading step as it is.
    EXPECT_EQ(StepTiltCompass(row.second * 1000u + 1u, row.options).flags, row.flags);
  }
}

TEST(DemoTiltSimulator, WithoutEventsItOnlyTurnsTheHeading) {
  const DemoSimOptions off;
  TiltCompassRecord last = StepTiltCompass(25001, off);
  for (int i = 0; i < 5; ++i) {
    const TiltCompassRecord r = StepTiltCompass(25003, off);
    EXPECT_EQ(r.flags, 0x02);
    EXPECT_EQ(r.tiltA, 0.0f);
    EXPECT_EQ(r.tiltB, 0.0f);
    EXPECT_EQ(r.field, 50u);
    double step = std::fabs(static_cast<double>(r.heading) - last.heading);
    step = std::min(step, 2.0 * std::numbers::pi - step);
    EXPECT_NEAR(step, 1.8 * kDegree, 1e-5);
    EXPECT_GE(r.heading, 0.0f);
    EXPECT_LE(r.heading, static_cast<float>(2.0 * std::numbers::pi));
    last = r;
  }
}

TEST(DemoTiltSimulator, TiltSwingsUpToTenDegreesOnOneAxis) {
  const DemoSimOptions tilt = With(&DemoSimOptions::tilt);
  double largest = 0.0;
  for (int i = 0; i < 200; ++i) {
    const TiltCompassRecord r = StepTiltCompass(21000 + 2 * static_cast<std::uint32_t>(i) + 1, tilt);
    EXPECT_TRUE(r.tiltA == 0.0f || r.tiltB == 0.0f);
    largest =
        std::max({largest, std::fabs(static_cast<double>(r.tiltA)), std::fabs(static_cast<double>(r.tiltB))});
  }
  EXPECT_GT(largest, 10.0 * kDegree);
  EXPECT_LT(largest, 10.6 * kDegree);
}

TEST(DemoLinkStatus, QualitiesAndAgesRunThroughTheirTables) {
  DemoSimOptions options = With(&DemoSimOptions::linkQuality, &DemoSimOptions::linkAge);
  const float qualities[] = {100, 99, 95, 94, 70, 69, 40, 39, 1, 0};
  std::vector<float> seen;
  for (int i = 0; i < 10; ++i) seen.push_back(NextLinkRecord({}, options).quality);
  // The counters are the process's: the ten come as a turn of the table.
  const auto at = std::find(std::begin(qualities), std::end(qualities), seen[0]);
  ASSERT_NE(at, std::end(qualities));
  std::vector<float> turned(at, std::end(qualities));
  turned.insert(turned.end(), std::begin(qualities), at);
  EXPECT_EQ(seen, turned);

  const DemoSimOptions off;
  const DemoLinkRecord quiet = NextLinkRecord({}, off);
  EXPECT_EQ(quiet.quality, 100.0f);
  EXPECT_EQ(quiet.age, 0);
}

TEST(DemoLinkStatus, IdAndKindComeFromTheFirstLink) {
  struct Row {
    std::int32_t port;
    bool cellular;
    char id;
    char kind;
  };
  const Row rows[] = {{0, false, 'A', 'R'},
                      {1, true, 'B', 'C'},
                      {3, false, 'D', 'R'},
                      {2, false, 'C', 'R'},
                      {-1, false, 'C', 'R'}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    DemoLinkInputs inputs;
    inputs.firstLinkPort = row.port;
    inputs.cellularCorrections = row.cellular;
    const DemoLinkRecord r = NextLinkRecord(inputs, {});
    EXPECT_EQ(r.id, row.id);
    EXPECT_EQ(r.kind, row.kind);
  }
  // The long-range models' variant 1 names the link 'l' for part of the age table.
  DemoLinkInputs longRange;
  longRange.modelCode = 1030;
  longRange.modelVariant = 1;
  int named = 0;
  for (int i = 0; i < 16; ++i) named += NextLinkRecord(longRange, {}).id == 'l' ? 1 : 0;
  EXPECT_EQ(named, 4);
}

TEST(DemoLinkStatus, OnlyCorrectedSolutionsHaveALink) {
  for (const std::int32_t type : {2, 3, 4, 13, 14, 16, 17, 34})
    EXPECT_TRUE(SolutionTypeHasLink(type)) << type;
  for (const std::int32_t type : {0, 1, 5, 12, 15, 18, 33}) EXPECT_FALSE(SolutionTypeHasLink(type)) << type;
}

TEST(DemoMotion, SwaysAlongItsPeriod) {
  DemoMotionSimulator motion;
  const MotionRecord start = motion.ReadRecord();
  // 55°43'21.0108", 37.652088°, 500 m on WGS 84.
  EXPECT_NEAR(start.position[0], 2850795.991, 0.001);
  EXPECT_NEAR(start.position[1], 2199540.054, 0.001);
  EXPECT_NEAR(start.position[2], 5247516.432, 0.001);

  motion.SetStep(0.1);
  motion.Step();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(motion.GetAttitude()[i], 0.0);
  for (int i = 1; i < 25; ++i) motion.Step();
  // The 26th step is taken at 2.5 s, a quarter of the period.
  motion.Step();
  EXPECT_NEAR(motion.GetAttitude()[0], 60.0, 1e-6);
  EXPECT_NEAR(motion.GetAttitude()[1], 15.0, 1e-6);
  EXPECT_NEAR(motion.GetAttitude()[2], 35.0, 1e-6);
  const MotionRecord r = motion.ReadRecord();
  EXPECT_EQ(r.timeMs, 2600u);
  EXPECT_NEAR(r.attitude[0], 60.0 * kDegree, 1e-6);
  const double speed = std::hypot(std::hypot(r.velocity[0], r.velocity[1]), r.velocity[2]);
  EXPECT_NEAR(speed, std::hypot(std::hypot(15.0, 1.0), 1.5), 1e-3);
  // The earth-centred position moved about as far as the sway carried it.
  const double moved =
      std::hypot(std::hypot(r.position[0] - start.position[0], r.position[1] - start.position[1]),
                 r.position[2] - start.position[2]);
  EXPECT_GT(moved, 10.0);
  EXPECT_LT(moved, 40.0);
}

TEST(DemoMotion, StepFollowsTheOutputPeriodWithinLimits) {
  DemoMotionSimulator motion;
  const std::pair<double, double> rows[] = {{5.0, 1.0}, {0.005, 0.01}, {0.2, 0.2}, {std::nan(""), 0.01}};
  for (const auto& [given, expected] : rows) {
    motion.SetStep(given);
    EXPECT_EQ(motion.GetStep(), expected) << given;
  }
}

TEST(DemoSimOptionsTest, AreReadFromTheApplicationSettings) {
  const qfutils::DeviceSettings saved = qfutils::GetDeviceSettings();
  qfutils::DeviceSettings s = saved;
  s.SimEvents = 1;
  s.SimLinkAge = 1;
  platform::SetDeviceSettings(s);
  const DemoSimOptions o = CurrentSimOptions();
  platform::SetDeviceSettings(saved);
  EXPECT_TRUE(o.events);
  EXPECT_TRUE(o.linkAge);
  EXPECT_FALSE(o.linkQuality);
  EXPECT_FALSE(CurrentSimOptions().events);
}

}  // namespace
