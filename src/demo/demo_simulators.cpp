/*
 * Produces the changing values of the demo: tilt and compass readings, correction link records,
 * and a simulated movement over the earth. The first two advance process-wide state by one step
 * per call, under a lock of their own, and return a copy. The switches that let events into them
 * are read by CurrentSimOptions and passed in by the caller. The motion simulator keeps its state
 * in the object and takes no lock: Step moves it on by one time step, and ReadRecord converts the
 * present state without changing it.
 */
#include "demo/demo_simulators.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "platform/app_settings.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kRadiansPerDegree = kPi / 180.0;

// ---- Tilt and compass ----

constexpr std::uint32_t kScheduleSeconds = 30;
constexpr std::uint32_t kEventsFromSecond = 20;

// The first row whose switch is on and whose second has come gives the flags.
struct StatusRow {
  bool DemoSimOptions::*option;
  std::uint32_t fromSecond;
  std::uint8_t flags;
};
// Rows must run from the latest second to the earliest, because the first match wins. With all
// switches on, second 25 passes over the rows for 28 and 26 and gives 0x82; with statusC off it
// falls through to 0x42. With the row for 20 first, the later ones would not be reached.
constexpr StatusRow kStatusRows[] = {
    {&DemoSimOptions::statusE, 28, 0x00}, {&DemoSimOptions::statusD, 26, 0x01},
    {&DemoSimOptions::statusC, 24, 0x82}, {&DemoSimOptions::statusB, 22, 0x42},
    {&DemoSimOptions::statusA, 20, 0x22},
};
constexpr std::uint8_t kNormalFlags = 0x02;

constexpr double kRechooseBelowDegrees = 0.0625;
constexpr double kTurnBackAboveDegrees = 10.0;
// Tilt steps by the size of the moving angle.
struct TiltStepRow {
  double upToDegrees;
  double stepDegrees;
};
constexpr TiltStepRow kTiltSteps[] = {{1.0, 0.125}, {5.0, 0.25}};
constexpr double kLargeTiltStepDegrees = 0.5;

constexpr double kFieldStep = 0.2;
constexpr double kFieldHigh = 100.0;
constexpr double kFieldLow = 30.0;
constexpr std::uint16_t kQuietField = 50;

struct TiltState {
  std::mutex lock;
  TiltCompassRecord record;
  float headingStep = 0.031415924f;  // 1.8 degrees
  double fieldValue = 50.0;
  double fieldDirection = 1.0;
  double tiltDirection = 1.0;
  bool movingAxisIsB = false;
  double movingDegrees = 0.0;
};

// Lives as long as the process: the demo's timers may tick during exit.
TiltState& Tilt() {
  static TiltState& state = *new TiltState;
  return state;
}

std::uint8_t StatusFlags(std::uint32_t second, const DemoSimOptions& options) {
  if (!options.events) return kNormalFlags;
  for (const StatusRow& row : kStatusRows)
    if (options.*row.option && second >= row.fromSecond) return row.flags;
  return kNormalFlags;
}

double TiltStepDegrees(double magnitude) {
  for (const TiltStepRow& row : kTiltSteps)
    if (magnitude <= row.upToDegrees) return row.stepDegrees;
  return kLargeTiltStepDegrees;
}

// ---- Link status ----

constexpr std::int32_t kAges[16] = {0, 0, 1, 2, 3, 2, 1, 2, 0, 0, 10, 1, 5, 10, 70, 0};
constexpr float kQualities[10] = {100, 99, 95, 94, 70, 69, 40, 39, 1, 0};
constexpr int kLongRangeFromAgeIndex = 12;
constexpr std::int32_t kLongRangeModels[] = {1029, 1030, 1033, 1034};

struct LinkPort {
  std::int32_t port;
  char id;
};
constexpr LinkPort kLinkPorts[] = {{0, 'A'}, {1, 'B'}, {3, 'D'}};
constexpr char kOtherLinkId = 'C';

struct LinkState {
  std::mutex lock;
  int ageIndex = 0;
  int qualityIndex = 0;
};

LinkState& Link() {
  static LinkState& state = *new LinkState;
  return state;
}

constexpr std::int32_t kLinkSolutionTypes[] = {2, 3, 4, 13, 14, 16, 17};

// ---- Motion ----

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84B = 6356752.314245179;
constexpr double kE2 = 0.00669437999014132;
constexpr double kEp2 = 0.006739496742276438;
constexpr double kOneMinusE2 = 0.9933056200098587;

// The value n is the ellipsoid's radius of curvature in the east-west direction. The polar
// component scales it by 1 - e², since the ellipsoid is flattened along that axis.
void GeodeticToEcef(double latitudeDeg, double longitudeDeg, double height, double out[3]) {
  const double phi = latitudeDeg * kRadiansPerDegree;
  const double lambda = longitudeDeg * kRadiansPerDegree;
  const double sinPhi = std::sin(phi);
  const double n = kWgs84A / std::sqrt(1.0 - kE2 * sinPhi * sinPhi);
  out[0] = (n + height) * std::cos(phi) * std::cos(lambda);
  out[1] = (n + height) * std::cos(phi) * std::sin(lambda);
  out[2] = (n * kOneMinusE2 + height) * sinPhi;
}

// The closed form (Bowring); radians.
void EcefToGeodetic(const double p[3], double& phi, double& lambda) {
  const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
  const double theta = std::atan2(p[2] * kWgs84A, r * kWgs84B);
  const double st = std::sin(theta);
  const double ct = std::cos(theta);
  phi = std::atan2(p[2] + kEp2 * kWgs84B * st * st * st, r - kE2 * kWgs84A * ct * ct * ct);
  lambda = std::atan2(p[1], p[0]);
}

}  // namespace

DemoSimOptions CurrentSimOptions() {
  const qfutils::DeviceSettings s = qfutils::GetDeviceSettings();
  DemoSimOptions o;
  o.events = s.SimEvents != 0;
  o.tilt = s.SimTilt != 0;
  o.compassField = s.SimCompassField != 0;
  o.statusA = s.SimStatusA != 0;
  o.statusB = s.SimStatusB != 0;
  o.statusC = s.SimStatusC != 0;
  o.statusD = s.SimStatusD != 0;
  o.statusE = s.SimStatusE != 0;
  o.linkQuality = s.SimLinkQuality != 0;
  o.linkAge = s.SimLinkAge != 0;
  return o;
}

TiltCompassRecord StepTiltCompass(std::uint32_t tickMs, const DemoSimOptions& options) {
  TiltState& t = Tilt();
  std::scoped_lock guard(t.lock);
  TiltCompassRecord& r = t.record;
  const std::uint32_t second = (tickMs / 1000u) % kScheduleSeconds;
  r.flags = StatusFlags(second, options);

  r.heading += t.headingStep;
  if (r.heading > static_cast<float>(kTwoPi)) r.heading -= static_cast<float>(kTwoPi);
  if (r.heading < 0.0f) r.heading += static_cast<float>(kTwoPi);
  // The heading swings back and forth instead of circling: the step changes sign on ticks
  // divisible by 30, so at 300 but not at 310.
  if (tickMs % 30u == 0) t.headingStep = -t.headingStep;

  const bool late = second >= kEventsFromSecond;
  if (options.events && options.tilt && late) {
    // The angle moves in multiples of 0.125 degrees, so this holds just at zero. The moving axis
    // can therefore change only while both tilts are level, and the reading does not jump from one
    // axis to the other.
    if (std::fabs(t.movingDegrees) < kRechooseBelowDegrees) {
      t.movingAxisIsB = tickMs % 2u != 0;
      t.movingDegrees = 0.0;
    }
    // From 0 the angle climbs by 0.125 to 1.125, by 0.25 to 5.125 and by 0.5 to 10.125, where the
    // direction turns. On the way back it passes through zero and swings to the other side, as the
    // direction is not reset there.
    t.movingDegrees += t.tiltDirection * TiltStepDegrees(std::fabs(t.movingDegrees));
    if (std::fabs(t.movingDegrees) > kTurnBackAboveDegrees) t.tiltDirection = -t.tiltDirection;
    const auto moving = static_cast<float>(t.movingDegrees * kRadiansPerDegree);
    r.tiltA = t.movingAxisIsB ? 0.0f : moving;
    r.tiltB = t.movingAxisIsB ? moving : 0.0f;
  } else {
    t.movingDegrees = 0.0;
    r.tiltA = 0.0f;
    r.tiltB = 0.0f;
  }

  if (options.events && options.compassField && late) {
    // Unlike the tilt, the field value is kept between event windows and resumes where it stopped.
    // The cast drops the fraction, so with steps of 0.2 the shown number changes about every fifth
    // call.
    t.fieldValue += t.fieldDirection * kFieldStep;
    if (t.fieldValue > kFieldHigh || t.fieldValue < kFieldLow) t.fieldDirection = -t.fieldDirection;
    r.field = static_cast<std::uint16_t>(t.fieldValue);
  } else {
    r.field = kQuietField;
  }
  return r;
}

// Only the low five bits count: 35 is treated as 3 and has a link, 33 as 1 and has none.
bool SolutionTypeHasLink(std::int32_t solutionType) {
  const std::int32_t kind = solutionType & 31;
  return std::ranges::find(kLinkSolutionTypes, kind) != std::end(kLinkSolutionTypes);
}

// Both indexes advance on each call, even with their switches off, so a switch turned on later
// joins the sequence midway. The tables have 16 and 10 entries, so the pair of values repeats
// after 80 calls.
DemoLinkRecord NextLinkRecord(const DemoLinkInputs& inputs, const DemoSimOptions& options) {
  LinkState& s = Link();
  std::scoped_lock guard(s.lock);
  const int nextAgeIndex = (s.ageIndex + 1) % static_cast<int>(std::size(kAges));
  const int nextQualityIndex = (s.qualityIndex + 1) % static_cast<int>(std::size(kQualities));

  DemoLinkRecord r;
  r.id = kOtherLinkId;
  for (const LinkPort& row : kLinkPorts)
    if (row.port == inputs.firstLinkPort) r.id = row.id;
  const bool longRangeModel =
      std::ranges::find(kLongRangeModels, inputs.modelCode) != std::end(kLongRangeModels);
  // Tests the next index, not the one used for the age below, so the id 'l' goes with age entries
  // 11 to 14. It replaces the id chosen from the port.
  if (longRangeModel && inputs.modelVariant == 1 && nextAgeIndex >= kLongRangeFromAgeIndex) r.id = 'l';
  r.kind = inputs.cellularCorrections ? 'C' : 'R';
  r.age = options.events && options.linkAge ? kAges[s.ageIndex] : 0;
  r.quality = options.events && options.linkQuality ? kQualities[s.qualityIndex] : 100.0f;

  s.ageIndex = nextAgeIndex;
  s.qualityIndex = nextQualityIndex;
  return r;
}

// ---- DemoMotionSimulator -------------------------------------------------------

DemoMotionSimulator::DemoMotionSimulator()
    : startLatitude(55.0 + 43.0 / 60.0 + 21.0108 / 3600.0), startLongitude(37.652088) {
  Reset();
}

void DemoMotionSimulator::Reset() {
  count = 0;
  elapsed = 0.0;
  counter6 = 0;
  counter8 = 0;
  for (int i = 0; i < 3; ++i) {
    bodyVelocity[i] = 0.0;
    localVelocity[i] = 0.0;
    ecefVelocity[i] = 0.0;
    attitude[i] = 0.0;
  }
  GeodeticToEcef(startLatitude, startLongitude, startHeight, ecefPosition);
}

// Step divides by this value, so both limits have to stay above zero.
void DemoMotionSimulator::SetStep(double seconds) {
  step = std::max(kShortestStep, std::min(seconds, kLongestStep));
}

// One sine wave drives velocity and attitude together: both are zero at the start and reach their
// amplitudes after a quarter period. The body velocity is turned into east, north and up, then
// into earth-centred axes, and added to the position. While disabled nothing moves, the elapsed
// time included.
void DemoMotionSimulator::Step() {
  if (!enabled) return;
  const double w = std::sin(kTwoPi * elapsed / period);
  for (int i = 0; i < 3; ++i) {
    bodyVelocity[i] = w * velocityAmplitude[i];
    attitude[i] = w * attitudeAmplitude[i];
  }
  double s[3];
  double c[3];
  for (int i = 0; i < 3; ++i) {
    s[i] = std::sin(attitude[i] * kRadiansPerDegree);
    c[i] = std::cos(attitude[i] * kRadiansPerDegree);
  }
  // Turns body axes into east, north, up. With the other two angles at zero, attitude[0] = 90
  // degrees points body axis 1 due east; attitude[1] raises that axis, and attitude[2] rolls about
  // it.
  const double rotation[3][3] = {
      {s[2] * s[1] * s[0] + c[2] * c[0], c[1] * s[0], s[2] * c[0] - c[2] * s[1] * s[0]},
      {s[2] * s[1] * c[0] - c[2] * s[0], c[1] * c[0], -s[2] * s[0] - c[2] * s[1] * c[0]},
      {-s[2] * c[1], s[1], c[2] * c[1]},
  };
  for (int i = 0; i < 3; ++i)
    localVelocity[i] = rotation[i][0] * bodyVelocity[0] + rotation[i][1] * bodyVelocity[1] +
                       rotation[i][2] * bodyVelocity[2];

  double phi = 0.0;
  double lambda = 0.0;
  // The local axes depend on where the point is, so they are worked out anew from the position at
  // each step.
  EcefToGeodetic(ecefPosition, phi, lambda);
  const double sp = std::sin(phi);
  const double cp = std::cos(phi);
  const double sl = std::sin(lambda);
  const double cl = std::cos(lambda);
  // Columns east, north, up.
  const double east[3] = {-sl, cl, 0.0};
  const double north[3] = {-cl * sp, -sl * sp, cp};
  const double up[3] = {cl * cp, sl * cp, sp};
  for (int i = 0; i < 3; ++i) {
    ecefVelocity[i] = east[i] * localVelocity[0] + north[i] * localVelocity[1] + up[i] * localVelocity[2];
    ecefPosition[i] += ecefVelocity[i] * step;
  }

  // Steps in 4 and in 2 seconds: a step of 0.5 gives 8 and 4. A step longer than the interval
  // gives 0, which the checks below keep out of the modulo. Count 0 is left out because it divides
  // evenly by anything and would advance both counters at once.
  const auto k4 = static_cast<std::uint32_t>(4.0 / step);
  const auto k2 = static_cast<std::uint32_t>(2.0 / step);
  if (count != 0) {
    if (k4 != 0 && count % k4 == 0) counter6 = (counter6 + 1) % 6;
    if (k2 != 0 && count % k2 == 0) counter8 = (counter8 + 1) % 8;
  }
  ++count;
  elapsed = count * step;
}

MotionRecord DemoMotionSimulator::ReadRecord() const {
  MotionRecord r;
  r.timeMs = static_cast<std::uint32_t>(elapsed * 1000.0);
  for (int i = 0; i < 3; ++i) {
    r.position[i] = ecefPosition[i];
    r.velocity[i] = static_cast<float>(ecefVelocity[i]);
    r.attitude[i] = static_cast<float>(attitude[i] * kRadiansPerDegree);
  }
  // Only the first angle is brought into 0 to 2π; the others keep their sign. The second check is
  // needed after the first: a tiny negative angle plus 2π can round to exactly 2π in single
  // precision, and it then becomes 0.
  if (r.attitude[0] < 0.0f) r.attitude[0] += static_cast<float>(kTwoPi);
  if (r.attitude[0] >= static_cast<float>(kTwoPi)) r.attitude[0] -= static_cast<float>(kTwoPi);
  r.slowCounter6 = static_cast<std::uint8_t>(counter6);
  r.slowCounter8 = static_cast<std::uint8_t>(counter8);
  return r;
}
