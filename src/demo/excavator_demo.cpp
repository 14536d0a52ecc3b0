#include "demo/excavator_demo.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/settings_file.h"
#include "platform/text_codec.h"
#include "platform/vrn_math.h"

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kStepMetres = 0.25;
constexpr double kBaseFollowDegrees = 0.01;
constexpr double kSamePointDegrees = 1e-9;
constexpr double kTurnDegrees = 15.0;
constexpr double kHeightStep = 0.05;
constexpr double kHorizontalNoise = 0.02;
constexpr double kVerticalNoise = 0.0025;

// Where Reset puts the machine and its base.
constexpr double kResetLatitude = 55.030263;
constexpr double kResetLongitude = 82.92206;
constexpr double kResetHeight = 150.2;

// The settings file's defaults.
constexpr double kDefaultLatitude = 55.752446967;
constexpr double kDefaultLongitude = 37.6225693401;
constexpr double kDefaultHeight = 152.1;
constexpr double kDefaultBaseHeight = 152.11;
constexpr std::int32_t kDefaultSpeed = 1;
constexpr double kDefaultAngle = 0.0;

// Stored files rely on these spellings.
constexpr const wchar_t* kPositionSection = L"Position";
constexpr const wchar_t* kMovementSection = L"Movement";
constexpr const wchar_t* kBaseSection = L"BasePosition";
constexpr const wchar_t* kInitialXKey = L"init_exavator_x_";
constexpr const wchar_t* kInitialYKey = L"init_exavator_y_";
constexpr const wchar_t* kInitialHeightKey = L"init_exavator_height_";

const std::wstring* FindValue(const vrnutils::SettingsImage& image, const wchar_t* section,
                              const wchar_t* key) {
  const auto s = image.find(section);
  if (s == image.end()) return nullptr;
  const auto v = s->second.values.find(key);
  return v == s->second.values.end() ? nullptr : &v->second;
}

// A value that is missing, does not read as a number or is not finite gives the default.
double ReadDouble(const vrnutils::SettingsImage& image, const wchar_t* section, const wchar_t* key,
                  double fallback) {
  const std::wstring* text = FindValue(image, section, key);
  double value = 0.0;
  if (text == nullptr || !vrnutils::ParseDouble(*text, value) || !std::isfinite(value)) return fallback;
  return value;
}

std::int32_t ReadInt(const vrnutils::SettingsImage& image, const wchar_t* section, const wchar_t* key,
                     std::int32_t fallback) {
  const std::wstring* text = FindValue(image, section, key);
  std::int32_t value = 0;
  if (text == nullptr || !vrnutils::ParseInt(*text, value)) return fallback;
  return value;
}

void AppendEntry(std::wstring& text, const wchar_t* key, const std::wstring& value) {
  text += key;
  text += L'=';
  text += value;
  text += L'\n';
}

// Owns the instance; its destructor saves the settings at process exit.
struct InstanceHolder {
  InstanceHolder() : demo(new (std::nothrow) CExcavatorDemo) {}
  std::unique_ptr<CExcavatorDemo> demo;
};

}  // namespace

IExcavatorDemo::~IExcavatorDemo() = default;

CExcavatorDemo* CExcavatorDemo::Instance() {
  // Made after the folder and file services it uses at exit, so it is
  // destroyed before them.
  static InstanceHolder holder;
  return holder.demo.get();
}

CExcavatorDemo::CExcavatorDemo() {
  Reset();
  randomState = kNoiseSeed;
  LoadSettings();
}

CExcavatorDemo::~CExcavatorDemo() { SaveSettings(); }

std::string CExcavatorDemo::SettingsPath() { return platform::DataFile(kSettingsFileName); }

bool CExcavatorDemo::IsStandingModel() const {
  return modelCode == kStandingModelA || modelCode == kStandingModelB;
}

// ---- Operations ----------------------------------------------------------------

void CExcavatorDemo::Reset() {
  std::scoped_lock guard(lock);
  heading = 0.0;
  base = {kResetLatitude, kResetLongitude, kResetHeight};
  std::fill(std::begin(leverArm), std::end(leverArm), 0.0);
  std::fill(std::begin(tilt), std::end(tilt), 0.0);
  moving = true;
  speed = 1;
  SetPosition(kResetLatitude, kResetLongitude, kResetHeight);
}

void CExcavatorDemo::GetPositionRadians(double& latitude, double& longitude, double& height) {
  std::scoped_lock guard(lock);
  if (!IsStandingModel()) Advance();
  GetPosition(latitude, longitude, height);
  latitude *= kRadiansPerDegree;
  longitude *= kRadiansPerDegree;
}

void CExcavatorDemo::GetInitialEcef(double& x, double& y, double& height) {
  std::scoped_lock guard(lock);
  x = initialX;
  y = initialY;
  height = initialHeight;
}

void CExcavatorDemo::GetPosition(double& latitude, double& longitude, double& height) {
  std::scoped_lock guard(lock);
  Position p = current;
  ApplyLeverArm(p);
  AddNoise(p);
  FollowWithBase(p);
  latitude = p.latitude;
  longitude = p.longitude;
  height = p.height;
}

void CExcavatorDemo::GetBasePosition(double& latitude, double& longitude, double& height) {
  std::scoped_lock guard(lock);
  latitude = base.latitude;
  longitude = base.longitude;
  height = base.height;
}

void CExcavatorDemo::SetBasePosition(double latitude, double longitude, double height) {
  std::scoped_lock guard(lock);
  base = {latitude, longitude, height};
}

void CExcavatorDemo::GetStartPosition(double& latitude, double& longitude, double& height) {
  std::scoped_lock guard(lock);
  latitude = start.latitude;
  longitude = start.longitude;
  height = start.height;
}

void CExcavatorDemo::SetInitialEcef(double x, double y, double height) {
  std::scoped_lock guard(lock);
  initialX = x;
  initialY = y;
  initialHeight = height;
  SaveSettings();
}

void CExcavatorDemo::SetPositionAndSave(double latitude, double longitude, double height) {
  std::scoped_lock guard(lock);
  SetPosition(latitude, longitude, height);
  SaveSettings();
}

void CExcavatorDemo::SetTilt(double angle1, double angle2, double angle3) {
  std::scoped_lock guard(lock);
  tilt[0] = angle1;
  tilt[1] = angle2;
  tilt[2] = angle3;
}

void CExcavatorDemo::SetLeverArm(double a, double b, double c) {
  std::scoped_lock guard(lock);
  leverArm[0] = a;
  leverArm[1] = b;
  leverArm[2] = c;
}

std::int32_t CExcavatorDemo::GetModelCode() {
  std::scoped_lock guard(lock);
  return modelCode;
}

std::int32_t CExcavatorDemo::GetModelVariant() {
  std::scoped_lock guard(lock);
  return modelVariant;
}

void CExcavatorDemo::SetModel(std::int32_t code, std::int32_t variant) {
  std::scoped_lock guard(lock);
  modelCode = code == 1 ? 1013 : code;
  modelVariant = variant;
}

void CExcavatorDemo::SetHeading(double degrees) {
  std::scoped_lock guard(lock);
  heading = degrees;
}

void CExcavatorDemo::HeadTowards(double latitude, double longitude) {
  std::scoped_lock guard(lock);
  latitude = vrnmath::Clamp(latitude, -90.0, 90.0);
  longitude = vrnmath::Clamp(longitude, -180.0, 180.0);
  if (speed == 0) speed = 1;
  if (std::fabs(latitude - current.latitude) < kSamePointDegrees &&
      std::fabs(longitude - current.longitude) < kSamePointDegrees) {
    heading = 0.0;
    return;
  }
  double azimuth = 0.0;
  double backAzimuth = 0.0;
  double distance = 0.0;
  vrnmath::GeodeticInverse(vrnmath::kWgs84A, vrnmath::kWgs84InverseFlattening, current.latitude,
                           current.longitude, latitude, longitude, azimuth, backAzimuth, distance);
  heading = azimuth;
}

void CExcavatorDemo::SpeedUp() {
  std::scoped_lock guard(lock);
  if (speed < kMaxSpeed) ++speed;
}

void CExcavatorDemo::SlowDown() {
  std::scoped_lock guard(lock);
  if (speed > 0) --speed;
}

void CExcavatorDemo::TurnLeft() {
  std::scoped_lock guard(lock);
  heading = vrnmath::NormalizeHeading(heading - kTurnDegrees);
}

void CExcavatorDemo::TurnRight() {
  std::scoped_lock guard(lock);
  heading = vrnmath::NormalizeHeading(heading + kTurnDegrees);
}

void CExcavatorDemo::RaiseHeight() {
  std::scoped_lock guard(lock);
  current.height += kHeightStep;
}

void CExcavatorDemo::LowerHeight() {
  std::scoped_lock guard(lock);
  current.height -= kHeightStep;
}

bool CExcavatorDemo::LoadRecording() { return false; }

void CExcavatorDemo::StepRecording(int) {}

std::int32_t CExcavatorDemo::GetSpeed() {
  std::scoped_lock guard(lock);
  return speed;
}

double CExcavatorDemo::GetHeading() {
  std::scoped_lock guard(lock);
  return heading;
}

// ---- Motion --------------------------------------------------------------------

void CExcavatorDemo::SetPosition(double latitude, double longitude, double height) {
  latitude = vrnmath::Clamp(latitude, -90.0, 90.0);
  longitude = vrnmath::Clamp(longitude, -180.0, 180.0);
  speed = 0;
  start = current = {latitude, longitude, height};
  Position p = current;
  ApplyLeverArm(p);
  AddNoise(p);
  FollowWithBase(p);
}

void CExcavatorDemo::FollowWithBase(const Position& p) {
  if (std::fabs(p.latitude - base.latitude) > kBaseFollowDegrees ||
      std::fabs(p.longitude - base.longitude) > kBaseFollowDegrees)
    SetBasePosition(p.latitude, p.longitude, p.height);
}

void CExcavatorDemo::Advance() {
  // The distance doubles with each speed step; past 30 it would not fit.
  const int step = std::clamp(speed, 0, kMaxSpeed);
  const double d = static_cast<double>((std::int32_t{1} << step) - 1) * kStepMetres;
  const double h = heading * kRadiansPerDegree;
  vrnmath::OffsetPosition(std::cos(h) * d, std::sin(h) * d, current.latitude, current.longitude);
}

void CExcavatorDemo::ApplyLeverArm(Position& p) const {
  if (IsStandingModel()) return;
  const double c1 = std::cos(tilt[0]);
  const double s1 = std::sin(tilt[0]);
  const double c2 = std::cos(tilt[1]);
  const double s2 = std::sin(tilt[1]);
  const double c3 = std::cos(tilt[2]);
  const double s3 = std::sin(tilt[2]);
  const double a = leverArm[0];
  const double b = leverArm[1];
  const double c = leverArm[2];
  const double east = (c3 * c1 - s3 * s2 * s1) * a - c2 * s1 * b + (c3 * s2 * s1 + s3 * c1) * c;
  const double north = (s3 * s2 * c1 + c3 * s1) * a + c2 * c1 * b + (s3 * s1 - c3 * s2 * c1) * c;
  const double up = -s3 * c2 * a + s2 * b + c3 * c2 * c;
  vrnmath::OffsetPosition(north, east, p.latitude, p.longitude);
  p.height += up;
}

void CExcavatorDemo::AddNoise(Position& p) {
  if (IsStandingModel()) return;
  const int r1 = NextRandom();
  const int r2 = NextRandom();
  const int r3 = NextRandom();
  const double north = (16383 - r1) * kHorizontalNoise / 32767.0;
  const double east = (16383 - r2) * kHorizontalNoise / 32767.0;
  vrnmath::OffsetPosition(north, east, p.latitude, p.longitude);
  p.height += (16383 - r3) * kVerticalNoise / 32767.0;
}

int CExcavatorDemo::NextRandom() {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int>((randomState >> 16) & 0x7FFFu);
}

// ---- Settings file -------------------------------------------------------------

void CExcavatorDemo::LoadSettings() {
  std::scoped_lock guard(lock);
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, platform::Utf8ToWide(SettingsPath()), image);
  initialX = ReadDouble(image, kPositionSection, kInitialXKey, kDefaultInitialX);
  initialY = ReadDouble(image, kPositionSection, kInitialYKey, kDefaultInitialY);
  initialHeight = ReadDouble(image, kPositionSection, kInitialHeightKey, kDefaultInitialHeight);
  const double latitude = ReadDouble(image, kPositionSection, L"Lat", kDefaultLatitude);
  const double longitude = ReadDouble(image, kPositionSection, L"Lon", kDefaultLongitude);
  const double height = ReadDouble(image, kPositionSection, L"Ht", kDefaultHeight);
  const double baseLatitude = ReadDouble(image, kBaseSection, L"Lat", kDefaultLatitude);
  const double baseLongitude = ReadDouble(image, kBaseSection, L"Lon", kDefaultLongitude);
  const double baseHeight = ReadDouble(image, kBaseSection, L"Ht", kDefaultBaseHeight);
  // This write comes before speed and heading are read: a new file holds
  // speed 0 until the next save.
  SetPositionAndSave(latitude, longitude, height);
  SetBasePosition(baseLatitude, baseLongitude, baseHeight);
  // The steps of Advance stop at 30; a file may say anything.
  speed = std::clamp(ReadInt(image, kMovementSection, L"Speed", kDefaultSpeed), 0, kMaxSpeed);
  heading = vrnmath::NormalizeHeading(ReadDouble(image, kMovementSection, L"Angle", kDefaultAngle));
}

void CExcavatorDemo::SaveSettings() {
  std::scoped_lock guard(lock);
  if (IsStandingModel()) return;
  using vrnutils::DoubleToWideString;
  std::wstring text;
  text += L"[Position]\n";
  AppendEntry(text, kInitialXKey, DoubleToWideString(initialX));
  AppendEntry(text, kInitialYKey, DoubleToWideString(initialY));
  AppendEntry(text, kInitialHeightKey, DoubleToWideString(initialHeight));
  AppendEntry(text, L"Lat", DoubleToWideString(start.latitude));
  AppendEntry(text, L"Lon", DoubleToWideString(start.longitude));
  AppendEntry(text, L"Ht", DoubleToWideString(start.height));
  text += L"[Movement]\n";
  AppendEntry(text, L"Speed", vrnutils::IntToWideString(speed));
  AppendEntry(text, L"Angle", DoubleToWideString(heading));
  text += L"[BasePosition]\n";
  AppendEntry(text, L"Lat", DoubleToWideString(base.latitude));
  AppendEntry(text, L"Lon", DoubleToWideString(base.longitude));
  AppendEntry(text, L"Ht", DoubleToWideString(base.height));
  const std::string bytes = platform::WideToUtf8(text);
  platform::WriteFileAtomically(SettingsPath(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                bytes.size());
}
