#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/export.h"

// What the demo receiver answers to the application's receiver queries: one
// or more text replies, each a tag and a text, that the model's listeners
// match by tag as they match a real receiver's.
namespace demo_replies {

using Reply = std::pair<std::string, std::string>;
using Replies = std::vector<Reply>;

// The demo's own settings. The Wi-Fi password its information reply shows
// is a setting, never a text of the code's; the default is the demo's.
struct SONDREL_API DemoReplySettings {
  std::string wlanTcpPassword = "mintcrab";
};
SONDREL_API DemoReplySettings GetDemoReplySettings();
SONDREL_API void SetDemoReplySettings(const DemoReplySettings& settings);

// Command 9: the groups of the mask's bits 1, 2 and 4; the Wi-Fi group for
// a mask of exactly 16, the memory group for exactly 7.
SONDREL_API Replies AboutInfo(std::int32_t mask);
// Command 16: the free memory shown, then 2048000 less for the next.
SONDREL_API Reply MemoryCard();
// Command 17: the list replies of the files, in list order.
SONDREL_API Replies FileList(const std::vector<std::string>& files);
// Command 55: the voltage of the source, which then drops one step.
SONDREL_API Replies PowerStatus(std::int32_t modelCode);
// Command 84.
SONDREL_API Replies ModemIds();
// Command 88.
SONDREL_API Replies MasksAndAntenna(std::int32_t elevationMask, std::int32_t loggingElevationMask);
// Command 103: "/" and the receiver port the model code implies.
SONDREL_API std::string CurrentPortText(std::int32_t modelCode);
// Command 228.
SONDREL_API Replies SimStatus(bool firstSimActive);
// Commands 231, 232: the calibration of the mode running since startTick
// (ms); mode 0 is none started.
SONDREL_API Reply CalibrationMode(std::uint32_t nowTick, std::uint32_t startTick, std::int32_t mode);
SONDREL_API Reply CalibrationRemaining(std::uint32_t nowTick, std::uint32_t startTick, std::int32_t mode);
// Commands 233, 234 for a mode other than 0; the UTC time as its fields.
struct SONDREL_API UtcFields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
SONDREL_API Reply CalibrationDate(std::int32_t mode, const UtcFields& utc);
SONDREL_API Reply CalibrationNeeded(std::int32_t mode);

// The voltage range of a source (0 external supply, 1 battery) by model code.
struct SONDREL_API VoltageRange {
  float lower = 0.0f;
  float upper = 0.0f;
};
SONDREL_API VoltageRange PowerVoltageRange(std::int32_t modelCode, int source);

// The process-wide memory and power state back to its start (for tests).
SONDREL_API void ResetReplyState();

}  // namespace demo_replies
