#pragma once

#include <cstdint>

#include "platform/export.h"

// The small simulators behind three of the demo receiver's periodic
// messages: the tilt-and-compass sensor ("LC"), the correction-link status
// ("DL") and a vehicle that sways and rolls ("sA").

// The application's simulation switches; all off unless it sets them.
struct SONDREL_API DemoSimOptions {
  bool events = false;  // the master switch
  bool tilt = false;
  bool compassField = false;
  bool statusA = false;
  bool statusB = false;
  bool statusC = false;
  bool statusD = false;
  bool statusE = false;
  bool linkQuality = false;
  bool linkAge = false;
};

// The switches as the application's settings hold them now.
SONDREL_API DemoSimOptions CurrentSimOptions();

// The decoded payload of "LC", in payload order; angles in radians.
struct SONDREL_API TiltCompassRecord {
  std::uint8_t flags = 0;
  float tiltA = 0.0f;
  float tiltB = 0.0f;
  float heading = 0.0f;
  std::uint16_t field = 50;
  float sigmaA = 0.00034906584f;      // 0.02 degree
  float sigmaB = 0.00069813168f;      // 0.04 degree
  float sigmaHeading = 0.069813170f;  // 4 degrees
};

// One step of the process-wide tilt-and-compass sensor at the tick count
// (milliseconds); the state lives as long as the process.
SONDREL_API TiltCompassRecord StepTiltCompass(std::uint32_t tickMs, const DemoSimOptions& options);

// One link record of "DL": {id, kind, 0, age, 1, 0, quality}.
struct SONDREL_API DemoLinkRecord {
  char id = 'C';
  char kind = 'R';
  std::int32_t age = 0;
  float quality = 100.0f;
};

// What the link record is made from.
struct SONDREL_API DemoLinkInputs {
  std::int32_t firstLinkPort = -1;   // the port of the first correction link; -1 none
  bool cellularCorrections = false;  // the corrections come over the 'C' kind of link
  std::int32_t modelCode = 0;
  std::int32_t modelVariant = 0;
};

// The next record of the process-wide link status; both counters advance.
SONDREL_API DemoLinkRecord NextLinkRecord(const DemoLinkInputs& inputs, const DemoSimOptions& options);

// The solution types that come with a correction link.
SONDREL_API bool SolutionTypeHasLink(std::int32_t solutionType);

// The attitude payload of "sA", in payload order.
struct SONDREL_API MotionRecord {
  std::uint32_t timeMs = 0;
  std::uint8_t flag = 0;
  double position[3] = {0.0, 0.0, 0.0};  // ECEF, metres
  float positionSigma = 0.05f;
  float velocity[3] = {0.0f, 0.0f, 0.0f};  // ECEF, m/s
  float velocitySigma = 0.08f;
  float attitude[3] = {0.0f, 0.0f, 0.0f};  // radians, the first in 0..2 pi
  float attitudeSigma = 0.00034906584f;
  std::uint8_t slowCounter6 = 0;
  std::uint8_t slowCounter8 = 0;
};

// A vehicle that sways along a sine of period 10 s around a fixed start,
// integrated in earth-centred coordinates.
class SONDREL_API DemoMotionSimulator {
 public:
  static constexpr double kShortestStep = 0.01;
  static constexpr double kLongestStep = 1.0;

  DemoMotionSimulator();

  void Reset();
  // Seconds, limited to 0.01..1.0.
  void SetStep(double seconds);
  double GetStep() const { return step; }
  void Step();
  MotionRecord ReadRecord() const;
  // Degrees, as the last step left them.
  const double* GetAttitude() const { return attitude; }

 private:
  bool enabled = true;
  double step = 0.1;
  double period = 10.0;
  double velocityAmplitude[3] = {15.0, 1.0, 1.5};
  double attitudeAmplitude[3] = {60.0, 15.0, 35.0};
  double startLatitude;
  double startLongitude;
  double startHeight = 500.0;
  std::uint32_t count = 0;
  double elapsed = 0.0;
  double bodyVelocity[3] = {0.0, 0.0, 0.0};
  double localVelocity[3] = {0.0, 0.0, 0.0};
  double ecefPosition[3] = {0.0, 0.0, 0.0};
  double ecefVelocity[3] = {0.0, 0.0, 0.0};
  double attitude[3] = {0.0, 0.0, 0.0};
  std::int32_t counter6 = 0;
  std::int32_t counter8 = 0;
};
