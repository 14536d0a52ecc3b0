// Logging, periodic messages and the button settings.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "device/gnss_settings.h"
#include "device/receiver_model.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

// Up to this period the rounding to any measurement interval stays in range.
constexpr std::int32_t kLongestPeriodMs =
    std::numeric_limits<std::int32_t>::max() - CKVLReceiver::kIntervalNotSet;
// UpdateMeasurementRate passes one of these two values to SetMeasurementRate: 50 ms where a period
// is not a multiple of 100 ms, otherwise 100 ms.
constexpr std::int32_t kFloorMs = 50;
constexpr std::int32_t kWholeTenthMs = 100;
constexpr std::uint32_t kBeforeStartMs = 50;
constexpr std::uint32_t kAfterStartMs = 400;

// 300 and 0 count as whole tenths; 250 leaves a remainder of 50 and does not.
bool IsWholeTenth(std::int32_t ms) { return ms % kWholeTenthMs == 0; }

// Zero passes; negative periods and those above kLongestPeriodMs are refused. The three start
// methods call this before the measurement rate is touched, so a refused period changes nothing on
// the receiver.
bool IsLoggablePeriod(std::int32_t periodMs, const char* operation) {
  if (periodMs >= 0 && periodMs <= kLongestPeriodMs) return true;
  vrnutils::TraceA("CKVLReceiver::%s(): period %d ms refused", operation, static_cast<int>(periodMs));
  return false;
}

const char* AutomaticModeName(std::int32_t mode) {
  switch (mode) {
    case 0:
      return "off";
    case 1:
      return "on";
    case 2:
      return "always";
    default:
      return "";
  }
}

// The message-definition lines of a set, by the message flag they follow.
struct DefinedMessage {
  // This is a Format string with two %s places, filled in this order: the verb, create or remove,
  // and then the set name. A new entry must keep both places and that order.
  const char* line;  // with the verb and the set name
  // A bit mask tested against FileLoggingSettings::messageFlags. S1 and S2 share bit 1, so they
  // are created or removed together.
  std::int32_t flag;
};
constexpr DefinedMessage kDefinedMessages[] = {
    {"%%MSG_S1%%%s,/msg/%s/kvl/S1", 1},
    {"%%MSG_S2%%%s,/msg/%s/kvl/S2", 1},
    {"%%MSG_LB%%%s,/msg/%s/kvl/LB", 2},
    {"%%MSG_PB%%%s,/msg/%s/kvl/PB", 4},
};

}  // namespace

// Sends eight queries and then a bare tag with no command behind it. The bare tag goes out after
// the eight queries were accepted, so an early return means it was not sent.
bool CKVLReceiver::QueryButtonSettings() {
  static constexpr const char* kLines[] = {
      "%MINTER1%print,log/sc/period",   "%MINTER2%print,cmd/create/prefix", "%MINTER3%print,button/file",
      "%MINTER4%print,button/action",   "%MINTER5%print,button/dyn",        "%MINTER6%print,button/rot",
      "%MINTER7%print,out/elm/cur/log", "%MINTER8%print,button/auto",       "%MINTERDONE%",
  };
  for (const char* line : kLines)
    if (!SendScriptLine(line)) return false;
  return true;
}

// The lines go out one by one and nothing is taken back: when a send returns false, the settings
// sent before it stay in force on the receiver.
bool CKVLReceiver::SetButtonSettings(const ButtonSettings& s) {
  // Both texts are checked before the first line: a refused one sends nothing.
  const std::string prefix = platform::WideToUtf8(s.filePrefix.str());
  if (!kvl_command::IsQuotableValue(prefix, "SetButtonSettings", "file prefix")) return false;
  const std::string file = platform::WideToUtf8(s.buttonFile.str());
  if (!kvl_command::IsQuotableValue(file, "SetButtonSettings", "button file")) return false;
  if (!SendScriptText(platform::Format("%%SMINTER1%%set,log/sc/period,%f", s.loggingPeriod))) return false;
  if (!SendScriptText(platform::Format("%%SMINTER2%%set,cmd/create/prefix,\"%s\"", prefix.c_str())))
    return false;
  if (!SendScriptText(platform::Format("%%SMINTER3%%set,button/file,\"%s\"", file.c_str()))) return false;
  if (!SendScriptText(CVrnStringA("%SMINTER4%set,button/action,") + (s.action != 0 ? "dyn" : "led")))
    return false;
  if (!SendScriptText(CVrnStringA("%SMINTER5%set,button/dyn,") + (s.dynamics != 0 ? "dynamic" : "static")))
    return false;
  // The log output mask goes out whatever its sign, on models that have one. The four masks below
  // are written for 0 and above, so a mask of -1 leaves those four as they are.
  const int mask = s.elevationMask;
  if (HasLogOutputMask(ReceiverModelCode()) &&
      !SendScriptText(platform::Format("%%SMINTER7%%set,out/elm/cur/log,%d", mask)))
    return false;
  if (mask >= 0) {
    static constexpr const char* kMaskLines[] = {
        "%%SMINTER7A%%set,pos/elm,%d",
        "%%SMINTER7B%%set,out/elm/cur/term,%d",
        "%%SMINTER7C%%set,lock/elm,%d",
        "%%SMINTER7D%%set,pos/rtk/elm,%d",
    };
    for (const char* line : kMaskLines)
      if (!SendScriptText(platform::Format(line, mask))) return false;
  }
  return SendScriptText(
      platform::Format("%%SMINTER8%%set,button/auto,%s", AutomaticModeName(s.automaticMode)));
}

void CKVLReceiver::SetLogElevationMask(int maskDegrees) {
  if (!HasLogOutputMask(ReceiverModelCode())) return;
  SendScriptText(platform::Format("set,out/elm/cur/log,%d", maskDegrees));
}

// Sends the period, then the stream, then the request for the header message itself. A target
// other than 2 or 3 skips the stream line, so the stream set on the receiver is not changed, and
// the header is still requested.
void CKVLReceiver::SetLogHeaderOutput(int target, int period) {
  if (ReceiverModelCode() == 1017) return;
  if (!SendScriptText(platform::Format("%%LH1%%set,out/logh/period,%d", period))) return;
  const char* stream = target == 2   ? "%LH2%set,out/logh/stream,/cur/log"
                       : target == 3 ? "%LH2%set,out/logh/stream,/cur/term"
                                     : nullptr;
  if (stream != nullptr && !SendScriptLine(stream)) return;
  SendScriptLine(logHeaderUpperCase != 0 ? "%LH4%em,,kvl/LH:{1,0,0,0}" : "%LH4%em,,kvl/Lh:{1,0,0,0}");
}

// Works in four steps: check the input, set the measurement rate, define the message set, then
// start the output. The checks come before the first line is sent. A refusal later on returns
// false with the earlier lines already in effect, but fileLogging and fileLogInterval keep their
// former values.
bool CKVLReceiver::StartFileLogging(int periodMs, const FileLoggingSettings& f) {
  // These models keep no log of their own.
  if (!HasLogOutputMask(ReceiverModelCode())) return false;
  if (!IsLoggablePeriod(periodMs, "StartFileLogging")) return false;
  // The prefix of a rotating log is checked before the first line, so that
  // a refused one leaves the receiver's logging as it was.
  const std::string& prefix = f.filePrefix.str();
  if (f.rotation != 0 && !kvl_command::IsQuotableValue(prefix, "StartFileLogging", "file prefix"))
    return false;
  // This has to come before LoggingPeriod, which rounds to the interval that the measurement rate
  // sets.
  UpdateMeasurementRate(periodMs);
  // The rate lines were refused: there is no interval to round to.
  if (measurementInterval == kIntervalNotSet) return false;
  const std::int32_t p = LoggingPeriod(periodMs);
  // The receiver takes seconds: 1000 ms goes out as 1.00 and 50 ms as 0.05.
  const double s = p * 0.001;
  const bool second = IsFirmwareAtLeast540(caps);
  // The set name is used both in the create and remove lines and in the final em line, so what is
  // started is the set that was just defined.
  const char* set = second ? "def2" : "def";

  // This array and kFirstSet must keep the same length. The loop below chooses between them with a
  // conditional expression, and arrays of different sizes would decay to pointers, which a
  // range-based for cannot walk.
  static constexpr const char* kSecondSet[] = {"%MSG_rC%create,/msg/def2/kvl/rC",
                                               "%MSG_EL%create,/msg/def2/kvl/SI",
                                               "%MSG_EL%create,/msg/def2/kvl/EL"};
  static constexpr const char* kFirstSet[] = {
      "%MSG_CC%create,/msg/def/kvl/CC", "%MSG_C1%create,/msg/def/kvl/C1", "%MSG_C2%create,/msg/def/kvl/C2"};
  for (const char* line : second ? kSecondSet : kFirstSet)
    if (!SendScriptLine(line)) return false;
  static constexpr const char* kCommonSet[] = {
      "%%MSG_XX%%create,/msg/%s/kvl/XX", "%%MSG_SG%%create,/msg/%s/kvl/SG", "%%MSG_DL%%create,/msg/%s/kvl/DL",
      "%%MSG_DL%%create,/msg/%s/kvl/LC"};
  for (const char* line : kCommonSet)
    if (!SendScriptText(platform::Format(line, set))) return false;
  for (const DefinedMessage& m : kDefinedMessages) {
    // Messages that are not wanted are removed, not just left out, since the set may still hold
    // them from an earlier start. With flags 5, S1, S2 and PB are created and LB is removed.
    const char* verb = (f.messageFlags & m.flag) != 0 ? "create" : "remove";
    if (!SendScriptText(platform::Format(m.line, verb, set))) return false;
  }
  if (!SendScriptText(platform::Format("set,out/minsvs/cur/log,%d", f.minSatellites))) return false;

  // Rotation is switched off first, then its settings are written, and the last line switches it
  // on, so a running rotation does not work with half of the new values. Without rotation a single
  // em line starts the set on /cur/log. Both ways end with a line tagged
  // EVENT_FILE_LOGGING_STARTED.
  if (f.rotation != 0) {
    if (!SendScriptLine("%AFRM_START%set,/par/log/rot/mode,off")) return false;
    if (!SendScriptLine("%AFRM6%set,/par/log/imp,{y,n}")) return false;
    if (!SendScriptText(platform::Format("%%AFRM2%%set,/par/log/rot/sc/period,%d", f.rotationPeriod)))
      return false;
    if (!SendScriptText(platform::Format("%%AFRM3%%set,/par/log/rot/sc/count,%d", f.rotationCount)))
      return false;
    if (!SendScriptText(
            platform::Format("%%AFRM4%%set,/par/log/rot/rmold,%s", f.removeOldFiles != 0 ? "on" : "off")))
      return false;
    if (!SendScriptText(platform::Format("%%AFRM5%%set,/par/cmd/create/prefix,\"%s\"", prefix.c_str())))
      return false;
    if (!SendScriptText(platform::Format("%%AFRM9_EVENT_AFRM_STARTED%%set,/par/log/sc/period,%.2f", s)))
      return false;
    if (!SendScriptLine("%EVENT_FILE_LOGGING_STARTED%set,/par/log/rot/mode,on")) return false;
  } else if (!SendScriptText(platform::Format("%%EVENT_FILE_LOGGING_STARTED%%em,/cur/log,%s:%.2f", set, s))) {
    return false;
  }
  // Both fields are set after the last line was accepted. From then on UpdateMeasurementRate keeps
  // the 50 ms rate for a file whose interval needs it.
  fileLogging = 1;
  fileLogInterval = p;
  return true;
}

void CKVLReceiver::EnablePeriodicMessages(int periodMs) {
  if (!IsLoggablePeriod(periodMs, "EnablePeriodicMessages")) return;
  UpdateMeasurementRate(periodMs);
  if (measurementInterval == kIntervalNotSet) return;
  const std::int32_t p = LoggingPeriod(periodMs);
  // The same interval as before sends nothing more, except in the alternative mode, where the
  // messages are set up again.
  if (p == portLogInterval && !IsAltMode()) return;
  DisablePeriodicMessages();
  // Assigned after DisablePeriodicMessages, so the new interval stands whatever that call does to
  // the field.
  portLogInterval = p;
  const double c = GetCommonOutputInterval() * 0.001;
  const double s = p * 0.001;
  // EE is taken off before the other messages are added and put back as the last one, so it is
  // added behind them.
  if (!SendScriptLine("dm,,kvl/EE")) return;
  if (!SendScriptText(platform::Format("%%EM_RT%%em,,kvl/RT:%.2lf", c))) return;
  if (!SendScriptText(platform::Format("%%PORT_LOG2%%em,,%s:%.2lf", BuildPeriodicMessageSet().c_str(), s)))
    return;
  SendScriptText(platform::Format("%%EM_EE%%em,,kvl/EE:%.2lf", c));
}

// Starts the output on the current port, which the empty field in "em,," stands for, and not in a
// file. The old messages are stopped first, then the periodic ones are requested, and the JP, MF
// and PM lines come last.
bool CKVLReceiver::StartRawLogging(int periodMs, int optionBits) {
  if (!IsLoggablePeriod(periodMs, "StartRawLogging")) return false;
  UpdateMeasurementRate(periodMs);
  if (measurementInterval == kIntervalNotSet) return false;
  std::int32_t p = LoggingPeriod(periodMs);
  // Stored before the first line goes out, so both fields hold the new request even when a later
  // send returns false.
  rawLogInterval = p;
  rawLogFlags = optionBits;
  const std::int32_t common = GetCommonOutputInterval();
  const double s = p * 0.001;
  const double c = common * 0.001;
  std::int32_t lower = 1000;
  std::int32_t upper = 5000;
  const double q = ClampToRange(p, lower, upper) * 0.001;

  static constexpr const char* kStopLines[] = {"dm,,kvl/{JP,PM,MF}", "dm,,kvl/EE",
                                               "dm,,kvl/{SI,SS,WS,QS,LS,BS,GS,NS,GT,PG,SG,LC,S1,S2,LB,PB}"};
  for (const char* line : kStopLines)
    if (!SendScriptLine(line)) return false;
  const std::int32_t model = ReceiverModelCode();
  if (model == 1027 || model == 1020) {
    static constexpr const char* kSignalLines[] = {"set,raw/rtm/meas/p1,on", "set,raw/rtm/meas/p2,on",
                                                   "set,raw/rtm/meas/l2c,on"};
    for (const char* line : kSignalLines)
      if (!SendScriptLine(line)) return false;
  }
  // The driver's own model: a second receiver must not set the first one's limit.
  if (CReceiverModel* owner = GetModel()) owner->SetSatelliteUsageLimit(static_cast<std::uint32_t>(common));

  // Firmware below 4.5.0 gets rM in the message list; 4.5.0 itself and later get rD.
  const char* rangeMessage = IsVersionLess(caps.firmware, {4, 5, 0}) ? "rM" : "rD";
  const std::string lines[] = {
      platform::Format("em,,kvl/{RT,DP,UO:10}:%.2lf", c),
      platform::Format("em,,kvl/{%s}:%.2lf", BuildStatisticsMessageList().c_str(), c),
      platform::Format("em,,kvl/{SI,SS}:%.2lf", q),
      platform::Format("em,,kvl/{EV,XA,XB,RD,IO,WE,QE,DE,LE,GE,NE,IE,XX,%s}:%.2lf", rangeMessage, s),
      platform::Format("em,,kvl/{PV,NN}:%.2lf", s),
      platform::Format("em,,kvl/{EE}:%.2lf", c),
  };
  for (const std::string& line : lines)
    if (!SendScriptText(line)) return false;
  // Bit 1 asks for S1 each second and S2 once in 60 seconds, bit 2 for LB and bit 4 for PB. An
  // option value of 3 therefore gives S1, S2 and LB.
  const auto bits = static_cast<std::uint32_t>(optionBits);
  if ((bits & 1u) != 0 &&
      (!SendScriptLine("%LOG_S1%em,,kvl/{S1}:1") || !SendScriptLine("%LOG_S2%em,,kvl/{S2}:60")))
    return false;
  if ((bits & 2u) != 0 && !SendScriptLine("%LOG_LB%em,,kvl/{LB}:1")) return false;
  if ((bits & 4u) != 0 && !SendScriptLine("%LOG_PB%em,,kvl/{PB}:1")) return false;

  // The pauses frame the closing lines: 50 ms after the periodic requests and 400 ms before the
  // method returns, so the caller is held for at least 450 ms.
  platform::Sleep(kBeforeStartMs);
  if (!SendScriptLine("em,,kvl/{JP,MF}")) return false;
  if (!SendScriptLine("%EVENT_FILE_LOGGING_STARTED%out,,kvl/{PM}")) return false;
  platform::Sleep(kAfterStartMs);
  vrnutils::TraceA("log start");
  return true;
}

// With an interval of 50 ms, a request for 20 ms rounds to 0 and becomes 50. A request for 0 is
// not raised and keeps the rounded value.
std::int32_t CKVLReceiver::LoggingPeriod(std::int32_t periodMs) const {
  const std::int32_t p = RoundToMeasurementInterval(periodMs);
  // A period shorter than half the interval would round to 0: it would go
  // out as 0.00 and be kept as "off". The shortest period there is instead.
  return periodMs > 0 && p == 0 ? static_cast<std::int32_t>(measurementInterval) : p;
}

// A file log that is running counts as well as the new request. While a file is logged at 250 ms,
// a request for 1000 ms still gets the 50 ms rate; with no file logging it would get 100 ms.
void CKVLReceiver::UpdateMeasurementRate(std::int32_t intervalMs) {
  const bool fileNeedsFloor = fileLogging != 0 && !IsWholeTenth(fileLogInterval);
  SetMeasurementRate(fileNeedsFloor || !IsWholeTenth(intervalMs) ? kFloorMs : kWholeTenthMs);
}
