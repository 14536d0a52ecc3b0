#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/export.h"

// The simulated machine behind the demo receiver: where the rover and its
// base are, how it moves, how its antenna is mounted and tilted, and which
// receiver model the demo pretends to be. The demo receiver asks it for a
// position every epoch; the application steers it through the instance.
// Its state lives in "/gps_demo.ini" in the application folder.

// The interface base: its only virtual operation is the destructor.
class SONDREL_API IExcavatorDemo {
 public:
  virtual ~IExcavatorDemo();
};

class SONDREL_API CExcavatorDemo : public IExcavatorDemo {
 public:
  // The machine-control models: standing still, no corrections, no file.
  static constexpr std::int32_t kStandingModelA = 1037;
  static constexpr std::int32_t kStandingModelB = 1039;
  static constexpr std::int32_t kMaxSpeed = 30;
  static constexpr std::uint32_t kNoiseSeed = 12557799;
  static constexpr const char* kSettingsFileName = "/gps_demo.ini";
  static constexpr double kDefaultInitialX = 2829156.3519128216;
  static constexpr double kDefaultInitialY = 2208140.8585212315;
  static constexpr double kDefaultInitialHeight = 5255151.4676809;

  // The process-wide instance, made on the first call and saved and
  // destroyed at process exit; null from then on when it could not be made.
  static CExcavatorDemo* Instance();

  // A machine of its own (the instance is made this way): reset, then the
  // settings file read and written at once.
  CExcavatorDemo();
  // Saves the settings file.
  ~CExcavatorDemo() override;
  CExcavatorDemo(const CExcavatorDemo&) = delete;
  CExcavatorDemo& operator=(const CExcavatorDemo&) = delete;

  // The operations the application calls through the instance, in order.
  virtual void Reset();
  // Radians, radians, metres; the machine moves one step first.
  virtual void GetPositionRadians(double& latitude, double& longitude, double& height);
  virtual void GetInitialEcef(double& x, double& y, double& height);
  // The current position with the lever arm and noise applied.
  virtual void GetPosition(double& latitude, double& longitude, double& height);
  virtual void GetBasePosition(double& latitude, double& longitude, double& height);
  virtual void SetBasePosition(double latitude, double longitude, double height);
  virtual void GetStartPosition(double& latitude, double& longitude, double& height);
  virtual void SetInitialEcef(double x, double y, double height);
  virtual void SetPositionAndSave(double latitude, double longitude, double height);
  // Radians: heading, tilt A, tilt B from the tilt simulator.
  virtual void SetTilt(double angle1, double angle2, double angle3);
  // Metres: the antenna offsets.
  virtual void SetLeverArm(double a, double b, double c);
  virtual std::int32_t GetModelCode();
  virtual std::int32_t GetModelVariant();
  // Code 1 is stored as 1013.
  virtual void SetModel(std::int32_t code, std::int32_t variant);
  virtual void SetHeading(double degrees);
  virtual void HeadTowards(double latitude, double longitude);
  virtual void SpeedUp();
  virtual void SlowDown();
  virtual void TurnLeft();
  virtual void TurnRight();
  virtual void RaiseHeight();
  virtual void LowerHeight();
  // The recorded replay of a machine is not built: there is never a
  // recording, and the demo serves the simulated position.
  virtual bool LoadRecording();
  virtual void StepRecording(int count);

  // Read-outs of the steering state.
  std::int32_t GetSpeed();
  double GetHeading();
  // The settings file's path: the application folder and "/gps_demo.ini".
  static std::string SettingsPath();

 private:
  struct Position {
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 0.0;
  };

  bool IsStandingModel() const;
  void SetPosition(double latitude, double longitude, double height);
  // Moves the base to the position when it is more than 0.01 degree away.
  void FollowWithBase(const Position& p);
  void Advance();
  void ApplyLeverArm(Position& p) const;
  void AddNoise(Position& p);
  // The C library's rand() of the original: 15 bits, its own state.
  int NextRandom();
  void LoadSettings();
  void SaveSettings();

  // The application, the device thread and the timer ticks all call in.
  std::recursive_mutex lock;
  double initialX = kDefaultInitialX;
  double initialY = kDefaultInitialY;
  double initialHeight = kDefaultInitialHeight;
  Position start;
  Position current;
  Position base;
  bool moving = true;
  std::int32_t speed = 0;
  double heading = 0.0;
  double tilt[3] = {0.0, 0.0, 0.0};
  double leverArm[3] = {0.0, 0.0, 0.0};
  std::int32_t modelCode = 0;
  std::int32_t modelVariant = 0;
  // The unseeded state of the C library's generator until the seed is set.
  std::uint32_t randomState = 1;
};
