/*
 * Builds the demo receiver's text answers as pairs of a tag and a text. Most come from fixed
 * tables or from the arguments, and the calibration answers are worked out from tick counts the
 * caller passes in. The memory card and power answers instead read and then advance one
 * process-wide state, so their values move from query to query. That state shares a mutex with the
 * settings, and each function that touches either takes the lock itself.
 */
#include "demo/demo_replies.h"

#include <algorithm>
#include <mutex>

#include "platform/format.h"
#include "ports/comm_convert.h"

namespace demo_replies {
namespace {

// ---- Receiver information ----

struct AboutRow {
  const char* tag;
  const char* text;
};
constexpr AboutRow kModelGroup[] = {{"ABOUT_MODEL", "NORVO"}};
constexpr AboutRow kIdGroup[] = {{"ABOUT_RCVID", " DEMO_VRNRCV"}};
constexpr AboutRow kVersionGroup[] = {{"ABOUT_SERNUM", " DEMOSERIAL"},
                                      {"ABOUT_HW", " 71"},
                                      {"ABOUT_RV", " WPNKD_7"},
                                      {"ABOUT_FW", " 4.6 Jan,01,2000 p99"}};
constexpr AboutRow kMemoryGroup[] = {
    {"ABOUT_MEM", " 4096"},  {"ABOUT_MSIZE", " 134078472"}, {"ABOUT_FREE", " 127132080"},
    {"ABOUT_FREQ", " 48"},   {"ABOUT_TEMP", " 43.3"},       {"ABOUT_RBOOT", " 5d20h10m16s"},
    {"ABOUT_POWER", " 8.0"}, {"ABOUT_POWER2", " 11.8"},     {"ABOUT_ALL", ""},
};
// The password of this group comes from the settings.
constexpr const char* kWlanAddress = "192.168.77.1";
constexpr const char* kNetMac = "00-1c-7e-d3-0a-52";
constexpr const char* kWlanMode = "demo";

constexpr std::int32_t kWiFiMask = 16;
constexpr std::int32_t kMemoryMask = 7;

template <std::size_t N>
void Append(Replies& out, const AboutRow (&rows)[N]) {
  for (const AboutRow& row : rows) out.emplace_back(row.tag, row.text);
}

// ---- Memory card ----

constexpr long long kCardTotal = 134078472;
constexpr long long kCardStep = 2048000;

// ---- Modems, masks, ports ----

constexpr AboutRow kModemIds[] = {
    {"MODEM_ID_STARTED", ""},
    {"MODEM_ID_A", "dev/ser/a;Satel|EASy-35W_SURV@115200;"},
    {"MODEM_ID_C", "dev/ser/c;Halvex|Rdm-A@115200;Motorola|G24@38400"},
    {"MODEM_ID_FINISHED", ""},
};

// Unused model slots hold 0, so the lookup has to turn away model code 0 or it would match the
// padding.
struct PortRow {
  std::int32_t models[7];
  std::int32_t portId;
};
constexpr PortRow kPortRows[] = {
    {{1016, 1020, 1021, 1022, 1027, 0, 0}, 3},
    {{1013, 1019, 1031, 1033, 0, 0, 0}, 1},
    {{1018, 1029, 1035, 1036, 1037, 1038, 1039}, 400001},
};
constexpr std::int32_t kOtherModelsPort = 300000;

// ---- Calibration ----

constexpr std::uint32_t kCalibrationMs = 5555;
constexpr const char* kCalibrationModeNames[] = {"none", "level", "compass", "compassA"};

struct PerModeTags {
  const char* level;    // mode 1
  const char* compass;  // mode 2
  const char* other;
};
constexpr PerModeTags kDateTags = {"GETLEVELTIME", "GETCOMPASSTIME", "GETCOMPASSALIGNTIME"};
constexpr PerModeTags kNeededTags = {"GETLEVELFLAG", "GETCOMPASSFLAG", "GETCOMPASSALIGNFLAG"};

const char* TagOfMode(const PerModeTags& tags, std::int32_t mode) {
  if (mode == 1) return tags.level;
  if (mode == 2) return tags.compass;
  return tags.other;
}

// ---- Process-wide state ----

struct ReplyState {
  // Guards all the fields below. It is not recursive, so a function that holds it must not call
  // another one that locks, such as GetDemoReplySettings.
  std::mutex lock;
  long long freeMemory = kCardTotal;
  int powerSource = 0;  // 0 external supply, 1 battery A
  bool voltageSet = false;
  float voltage = 0.0f;
  DemoReplySettings settings;
};

ReplyState& State() {
  static ReplyState& state = *new ReplyState;
  return state;
}

}  // namespace

DemoReplySettings GetDemoReplySettings() {
  ReplyState& s = State();
  std::scoped_lock guard(s.lock);
  return s.settings;
}

void SetDemoReplySettings(const DemoReplySettings& settings) {
  ReplyState& s = State();
  std::scoped_lock guard(s.lock);
  s.settings = settings;
}

Replies AboutInfo(std::int32_t mask) {
  Replies out;
  if ((mask & 1) != 0) Append(out, kModelGroup);
  if ((mask & 2) != 0) Append(out, kIdGroup);
  if ((mask & 4) != 0) Append(out, kVersionGroup);
  // The masks 16 and 7 are compared as whole values, not tested as bits. Mask 7 gives the three
  // bit groups and then the memory group, 16 gives the Wi-Fi group alone, and 23 gives the three
  // bit groups with neither extra.
  if (mask == kWiFiMask) {
    out.emplace_back("ABOUT_EXT_WLAN_ADDR", kWlanAddress);
    out.emplace_back("ABOUT_EXT_NET_MAC", kNetMac);
    out.emplace_back("ABOUT_EXT_WLAN_TCPPWD", GetDemoReplySettings().wlanTcpPassword);
    out.emplace_back("ABOUT_EXT_WLAN_MODE", kWlanMode);
  }
  if (mask == kMemoryMask) Append(out, kMemoryGroup);
  return out;
}

// The step comes off after the text is built, so the first answer shows the full 134078472. After
// 65 steps 958472 is left; the next step would go below zero, so the total is shown again.
Reply MemoryCard() {
  ReplyState& s = State();
  std::scoped_lock guard(s.lock);
  Reply reply{"FILEINFO", platform::Format("{%lld,%lld,50,0,1023,131064,512,fast,off,3000103,64}", kCardTotal,
                                           s.freeMemory)};
  s.freeMemory -= kCardStep;
  if (s.freeMemory < 0) s.freeMemory = kCardTotal;
  return reply;
}

// Each file is a reply of its own, but the texts joined form one nested list: files a and b give
// "{{a,0,1009843200}," and "{b,0,1009843200}}". A single file carries both outer braces, and an
// empty list sends just the two marker replies.
Replies FileList(const std::vector<std::string>& files) {
  Replies out;
  out.emplace_back("RESETLIST", "");
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string text = i == 0 ? "{" : "";
    text += "{" + files[i] + ",0,1009843200}";
    text += i + 1 == files.size() ? "}" : ",";
    out.emplace_back("FILELIST", std::move(text));
  }
  out.emplace_back("LISTUPTODATE", "");
  return out;
}

VoltageRange PowerVoltageRange(std::int32_t modelCode, int source) {
  if (source == 0) return {9.8f, 11.8f};
  if (modelCode == 1028 || modelCode == 1032) return {3.3f, 4.05f};
  return {6.5f, 8.1f};
}

// Shows the stored voltage, then lowers it by a twentieth of the source's range. On external
// supply that is 0.1 V a call, starting from 11.8. Once the value is below 9.8 the battery takes
// over at its upper end, and when the battery runs below its own lower end the external supply
// returns. The tag is written before the step, so it matches the voltage beside it even when this
// call switches sources.
Replies PowerStatus(std::int32_t modelCode) {
  ReplyState& s = State();
  std::scoped_lock guard(s.lock);
  VoltageRange range = PowerVoltageRange(modelCode, s.powerSource);
  if (!s.voltageSet) {
    s.voltage = PowerVoltageRange(modelCode, 0).upper;
    s.voltageSet = true;
  }
  Replies out;
  out.emplace_back(s.powerSource == 0 ? "V_EXT" : "V_BATTA",
                   platform::Format(" %.1f", static_cast<double>(s.voltage)));
  // Single precision throughout: the display's steps depend on it.
  s.voltage -= 0.05f * (range.upper - range.lower);
  if (s.voltage < range.lower) {
    s.powerSource = s.powerSource == 0 ? 1 : 0;
    range = PowerVoltageRange(modelCode, s.powerSource);
    s.voltage = range.upper;
  }
  out.emplace_back("V_BATTB", " 0.00");
  out.emplace_back("V_SOURCE", " mix");
  return out;
}

Replies ModemIds() {
  Replies out;
  Append(out, kModemIds);
  return out;
}

Replies MasksAndAntenna(std::int32_t elevationMask, std::int32_t loggingElevationMask) {
  return {
      {"ANTENNA", " ext"},
      {"MASK", platform::Format("%d", static_cast<int>(elevationMask))},
      {"PDOP", " 30.0"},
      {"MEMORY", " 134078472"},
      {"ELMASKR", platform::Format("%d", static_cast<int>(loggingElevationMask))},
      {"ELMASKC", platform::Format("%d", static_cast<int>(elevationMask))},
  };
}

// Model codes in no row, and code 0, get port id 300000; 1019, for example, gives 1. No code
// stands in two rows, so row order does not matter.
std::string CurrentPortText(std::int32_t modelCode) {
  std::int32_t portId = kOtherModelsPort;
  for (const PortRow& row : kPortRows)
    if (modelCode != 0 && std::ranges::find(row.models, modelCode) != std::end(row.models))
      portId = row.portId;
  std::string text = "/";
  text.append(ReceiverPortIdToName(portId, true, 0).c_str());
  return text;
}

Replies SimStatus(bool firstSimActive) {
  return {{"SIM1STATUS", "on"}, {"SIM2STATUS", "on"}, {"ACTIVESIM", firstSimActive ? "1" : "2"}};
}

// The unsigned subtraction stays right when the tick count wraps: a start 96 ms before the wrap
// and a now of 100 give 196. From 5555 ms on the mode reads as "none", and a mode outside the name
// table gives an empty text.
Reply CalibrationMode(std::uint32_t nowTick, std::uint32_t startTick, std::int32_t mode) {
  const std::uint32_t elapsed = nowTick - startTick;
  const std::int32_t shown = elapsed < kCalibrationMs ? mode : 0;
  const bool named = shown >= 0 && shown < static_cast<std::int32_t>(std::size(kCalibrationModeNames));
  return {"GETCALIBMODE", named ? kCalibrationModeNames[shown] : ""};
}

// Whole seconds, rounded down: 1000 ms after the start 4555 ms remain, shown as 4. During the last
// second it shows 0 while CalibrationMode still names the mode.
Reply CalibrationRemaining(std::uint32_t nowTick, std::uint32_t startTick, std::int32_t mode) {
  const std::uint32_t elapsed = nowTick - startTick;
  // Without a calibration a tick count still below 5555 ms must not look like one.
  const bool running = mode != 0 && elapsed < kCalibrationMs;
  const std::uint32_t seconds = running ? (kCalibrationMs - elapsed) / 1000u : 0u;
  return {"GETCALIBREMTIME", platform::Format("%u", seconds)};
}

Reply CalibrationDate(std::int32_t mode, const UtcFields& utc) {
  return {TagOfMode(kDateTags, mode), platform::Format("%dY%02dM%02dD%02dh%02dm%02ds", utc.year, utc.month,
                                                       utc.day, utc.hour, utc.minute, utc.second)};
}

Reply CalibrationNeeded(std::int32_t mode) { return {TagOfMode(kNeededTags, mode), "n"}; }

// The settings are left as they are; only the memory and power values go back.
void ResetReplyState() {
  ReplyState& s = State();
  std::scoped_lock guard(s.lock);
  s.freeMemory = kCardTotal;
  s.powerSource = 0;
  s.voltageSet = false;
  s.voltage = 0.0f;
}

}  // namespace demo_replies
