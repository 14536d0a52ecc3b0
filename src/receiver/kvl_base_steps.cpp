// Configuration steps of the receiver driver: the base's correction
// identity, its multi-base frame, its correction output and the serial and
// modem links that carry it; and the sensitive send of a script line.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "device/line_pacing.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/comm_convert.h"
#include "receiver/command_line.h"
#include "receiver/kvl_correction_lines.h"
#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

// Serves the serial and the modem link alike. BuildBaseOutputLines puts a message name behind it,
// so correction format 0 goes out under the tag CTrSERBASE2CDF.
constexpr const char* kOutputTag = "CTrSERBASE2";
constexpr const char* kSuffix = ":{0, 0, -70, 0}";
constexpr std::int32_t kShortestIntervalLimitMs = 200;

// Version 0 gives "v2.1" and 2 gives "v2.3". Any other number gives nullptr, which the caller must
// test before it appends the text to a line.
const char* Rtcm2VersionText(std::int32_t version) {
  static constexpr const char* kVersions[] = {"v2.1", "v2.2", "v2.3"};
  if (version < 0 || version >= static_cast<std::int32_t>(std::size(kVersions))) return nullptr;
  return kVersions[version];
}

// The three description texts as they go into a line, in the order S, C, L;
// false when one of them may not stand between quotes.
struct DescriptionTexts {
  std::string s, c, l;
};
// All three texts are converted before the first check, but the checks stop at the first text that
// fails. Callers must not use out after false.
bool ReadDescriptionTexts(const GnssSettingsSecondPart& base, DescriptionTexts& out) {
  out.s = platform::WideToUtf8(base.textS.str());
  out.c = platform::WideToUtf8(base.textC.str());
  out.l = platform::WideToUtf8(base.textL.str());
  constexpr const char* kOperation = "CKVLReceiver::ReadDescriptionTexts";
  return kvl_command::IsQuotableValue(out.s, kOperation, "description text S") &&
         kvl_command::IsQuotableValue(out.c, kOperation, "description text C") &&
         kvl_command::IsQuotableValue(out.l, kOperation, "description text L");
}

// Texts "Base", "12" and "x" become "S:Base,C:12,L:x", with the quotes as part of the result. The
// texts go in unescaped, so they must have passed ReadDescriptionTexts.
std::string QuotedDescription(const DescriptionTexts& t) {
  return platform::Format("\"S:%s,C:%s,L:%s\"", t.s.c_str(), t.c.c_str(), t.l.c_str());
}

// The station-data line of MSM output: offsets from the period when it is a
// whole number of seconds, fixed ones otherwise.
CVrnStringA MsmStationDataLine(const char* tag, const char* path, double p, const char* x,
                               std::int32_t shortestIntervalMs) {
  // This case is decided first, so the period plays no part in it. A value of exactly 200 goes on
  // to the period test below.
  if (shortestIntervalMs > kShortestIntervalLimitMs)
    return platform::Format(
        "%%%sRTCM_MSM2%%em,/%s,rtcm3/{1006:{10,0.0},1008:{10,1.0},4091t:{10,2.0},1033:{10,3.0}}%s", tag, path,
        x);
  // The tolerance works upwards only: 5.005 counts as a whole period of 5, while 4.995 is floored
  // to 4, leaves 0.995 and takes the fixed line.
  const double whole = std::floor(p);
  // A period past the int range would not convert; it takes the fixed line.
  if (p >= 1.0 && p - whole < 0.01 && whole <= std::numeric_limits<int>::max()) {
    // With p = 3, n is 20 and the four offsets are 2.8, 5.8, 8.8 and 11.8: one message after each
    // of four successive epochs, 0.2 ahead of the next. n is at least four times the whole period,
    // so the last offset stays below it.
    const int n = static_cast<int>(RoundUpReferencePeriod(static_cast<int>(whole)));
    return platform::Format(
        "%%%sRTCM_MSM2%%em,/%s,rtcm3/{1006:{%d,%.1f},1008:{%d,%.1f},4091t:{%d,%.1f},1033:{%d,%.1f}}%s", tag,
        path, n, p - 0.2, n, 2 * p - 0.2, n, 3 * p - 0.2, n, 4 * p - 0.2, x);
  }
  // Reached by periods under one second, such as 0.2, and by fractional ones, such as 2.5.
  return platform::Format(
      "%%%sRTCM_MSM2%%em,/%s,rtcm3/{1006:{10,0.8},1008:{10,1.8},4091t:{10,2.8},1033:{10,3.8}}%s", tag, path,
      x);
}

}  // namespace

// Gives four times n, rounded up to a multiple of ten: 3 gives 12 and then 20, while 5 gives 20
// and stays there. The product is formed in 64 bits, as four times a large int would overflow.
double RoundUpReferencePeriod(int n) {
  const std::int64_t four = std::int64_t{4} * n;
  std::int64_t rest = four % 10;
  // The remainder takes the sign of the dividend. For n = -3, -12 % 10 is -2, which becomes 8, and
  // the result is -10, still rounded upwards.
  if (rest < 0) rest += 10;
  return static_cast<double>(rest == 0 ? four : four + (10 - rest));
}

// The values are passed by position, so their order must follow that of BaseOutputFormat.
CKVLReceiver::BaseOutputFormat CKVLReceiver::OutputFormatOf(const GnssSettingsSecondPart& base) {
  return {base.correctionFormat, base.rtcm2Version, base.outputPeriod, base.outputSuffix};
}

CVrnStringA CKVLReceiver::ReceiverPortPath(std::int32_t portId) {
  return ReceiverPortIdToName(portId, true, device_types::ReceiverIndexOf(GetDeviceType()));
}

// As SendCommandString, with the secret's bytes masked in every trace and
// traffic record.
bool CKVLReceiver::SendSecretScriptText(const CVrnStringA& line, std::size_t secretFrom,
                                        std::size_t secretLength) {
  // A halted configuration sends nothing more, and the refusal is not noted a second time here.
  if (ConfigurationHalted()) return false;
  std::string text = line.str();
  // With tagged input a line without a tag gets an empty one, "%%". The secret then lies two bytes
  // further on; without the shift the mask would start too early and leave the secret's last two
  // bytes readable.
  if (taggedInput != 0 && text.find('%') != 0) {
    text = "%%" + text;
    secretFrom += 2;
  }
  if (!WriteLine(text.c_str(), -1, true, true, SensitiveRange{secretFrom, secretLength})) {
    // What names the step: never the secret.
    NoteRefusedConfigurationLine(std::string_view(text).substr(0, std::min(secretFrom, text.size())));
    return false;
  }
  // The length includes an added "%%", so the pause matches the bytes that went out.
  PauseAfterLine(EightBitLinePauseMs(text.size(), GetPort()->getBaudRate()));
  return true;
}

// ---- Identities ------------------------------------------------------------------

void CKVLReceiver::SetBaseRtcm2Identity(const GnssSettingsSecondPart& base) {
  if (ReceiverModelCode() == 1017) return;
  DescriptionTexts texts;
  // The texts are checked before the first line goes out, so a refused text leaves the receiver's
  // identity untouched instead of half changed.
  if (!ReadDescriptionTexts(base, texts)) {
    RefuseConfigurationStep("CTrBASEBRTCM");
    return;
  }
  // A version outside the table sends no version line.
  if (const char* version = Rtcm2VersionText(base.rtcm2Version))
    if (!SendScriptText(CVrnStringA("%CTrBASEBRTCM0%set,rtcm/base/ver,") + version)) return;
  const std::string description = QuotedDescription(texts);
  if (!SendScriptText("%CTrBASEBRTCM1%set,rtcm/base/text/gps," + description)) return;
  // A receiver without the option skips this line and still gets its station id; only a failed
  // send ends the step here.
  if (IsAnyOptionSelectedA(caps) && !SendScriptText("%CTrBASEBRTCM2%set,rtcm/base/text/glo," + description))
    return;
  SendScriptText(platform::Format("%%CTrBASEBRTCM3%%set,rtcm/base/stid,%d", base.stationId));
}

// Unlike the two RTCM identities, this one is sent to model 1017 too, and the three texts go as
// separate quoted strings instead of one S, C, L string.
void CKVLReceiver::SetBaseCmrIdentity(const GnssSettingsSecondPart& base) {
  DescriptionTexts t;
  if (!ReadDescriptionTexts(base, t)) {
    RefuseConfigurationStep("CTrBASECMR");
    return;
  }
  if (!SendScriptText(platform::Format("%%CTrBASECMR2%%set,cmr/base/desc,{\"%s\",\"%s\",\"%s\"}", t.s.c_str(),
                                       t.c.c_str(), t.l.c_str())))
    return;
  // Each doubled percent sign prints as one, so station 12 goes out as "%%set,cmr/base/stid,12", a
  // line with an empty tag.
  SendScriptText(platform::Format("%%%%set,cmr/base/stid,%d", base.stationId));
}

void CKVLReceiver::SetBaseRtcm3Identity(const GnssSettingsSecondPart& base) {
  if (ReceiverModelCode() == 1017) return;
  DescriptionTexts texts;
  if (!ReadDescriptionTexts(base, texts)) {
    RefuseConfigurationStep("CTrBASERTCM3");
    return;
  }
  if (!SendScriptText(platform::Format("%%CTrBASERTCM3x1%%set,rtcm3/base/stid,%d", base.stationId))) return;
  const std::string description = QuotedDescription(texts);
  if (!SendScriptText("%CTrBASERTCM3x2%set,rtcm3/base/text," + description)) return;
  // Models of this set also take the same quoted description as a comment. It comes last, so a
  // failure here leaves the base identity already sent.
  if (IsReceiverModelSetB(ReceiverModelCode()))
    SendScriptText("%CTrCOMMENT%set,bt/svc/a/comment," + description);
}

void CKVLReceiver::SetMultiBaseFrame(const GnssSettingsSecondPart& base, std::int32_t portId) {
  const std::string path = ReceiverPortPath(portId).str();
  const char* p = path.c_str();
  // Switching off needs neither count nor delay, so bad values in them cannot block it.
  if (base.multiBase.enabled == 0) {
    SendScriptText(platform::Format("%%CTrMB3NOERROR%%set,%s/oframe/mode,off", p));
    return;
  }
  const MultiBaseSettings settings{base.multiBase.enabled, base.multiBase.count, base.multiBase.delay};
  // The timing table has a frame length for every count it knows, none other.
  if (MultiBaseFrameLength(settings) == 0.0) {
    vrnutils::TraceA("Multi-base frame refused: %d bases", static_cast<int>(base.multiBase.count));
    RefuseConfigurationStep("CTrMULTIBASE");
    return;
  }
  // Delay and length go first and the mode last: if either value fails to go out, the return keeps
  // the frame from being switched on with incomplete timing.
  if (!SendScriptText(platform::Format("%%CTrMULTIBASE1%%set,%s/oframe/delay,%f", p, base.multiBase.delay)))
    return;
  if (!SendScriptText(
          platform::Format("%%CTrMULTIBASE2%%set,%s/oframe/length,%f", p, MultiBaseFrameLength(settings))))
    return;
  SendScriptText(platform::Format("%%CTrMULTIBASE3%%set,%s/oframe/mode,on", p));
}

// ---- Output ----------------------------------------------------------------------

std::vector<CVrnStringA> CKVLReceiver::BuildBaseOutputLines(const BaseOutputFormat& format,
                                                            const char* tagPrefix,
                                                            const CVrnStringA& portPath) {
  // A null prefix becomes an empty text, since %s must not be given a null pointer.
  const char* t = tagPrefix != nullptr ? tagPrefix : "";
  const char* path = portPath.c_str();
  const double p = format.outputPeriod;
  const char* x = format.outputSuffix != 0 ? kSuffix : "";
  std::vector<CVrnStringA> lines;
  auto add = [&lines](std::string line) { lines.emplace_back(std::move(line)); };
  // Format 0 with period 1, path dev/modem/a, prefix CTrSERBASE2 and no suffix gives
  // "%CTrSERBASE2CDF%em,/dev/modem/a,rtcm{/1:1.00,/31:1.00,/3:10}". The slash before the path is
  // added here, so callers pass the path without one.
  switch (format.correctionFormat) {
    case 0:
      add(platform::Format("%%%sCDF%%em,/%s,rtcm{/1:%.2lf,/31:%.2lf,/3:10}%s", t, path, p, p, x));
      break;
    case 1:
      add(platform::Format("%%%sCDP%%em,/%s,rtcm{/9:%.2lf,/34:%.2lf,/3:10}%s", t, path, p, p, x));
      break;
    case 2:
      add(platform::Format("%%%sCMRS%%em,/%s,cmr{/10:%.2lf,/0:%.2lf,/1:10,/2:10}%s", t, path, p, p, x));
      add(platform::Format("em,/%s,cmr{/5:10}%s", path, x));
      break;
    case 3:
      add(platform::Format("%%%sCMRP%%em,/%s,cmr{/10:%.2lf,/0:%.2lf,/9:%.2lf}%s", t, path, p, p, p, x));
      break;
    case 4:
      if (format.rtcm2Version == 0 || format.rtcm2Version == 1) {
        add(platform::Format("%%%sRTCMM%%em,/%s,rtcm{/18:%.2lf,/19:%.2lf,/22:10,/3:10,/16:5}%s", t, path, p,
                             p, x));
      } else if (format.rtcm2Version == 2) {
        add(platform::Format("%%%sRTCMM%%em,/%s,rtcm{/18:%.2lf,/19:%.2lf,/23:10,/24:10,/16:5}%s", t, path, p,
                             p, x));
      } else {
        // Leaves the whole switch, so an unknown RTCM 2 version also goes without the /59t line
        // and the list stays empty.
        break;
      }
      add(platform::Format("em,/%s,rtcm{/59t:10}%s", path, x));
      break;
    case 5:
      add(platform::Format("em,/%s,rtcm3/{1033:10}%s", path, x));
      add(platform::Format(
          "%%%sRTCMv3%%em,/%s,rtcm3/{1004:%.2lf,1012:%.2lf,1006:10.0,1008:10.0,4091t:10.0}%s", t, path, p, p,
          x));
      break;
    case 6: {
      const std::int32_t model = ReceiverModelCode();
      add(platform::Format("%%%sRTCM_MSM1%%em,/%s,rtcm3/{1073:%.2lf,1083:%.2lf}%s", t, path, p, p, x));
      add(platform::Format("em,/%s,rtcm3/{1093:%.2lf}%s", path, p, x));
      // The messages are spread over several lines so that a model or firmware without one of them
      // just lacks that line. The result is four to six lines, with the station data last.
      if (model != 1026 && model != 1028) add(platform::Format("em,/%s,rtcm3/{1123:%.2lf}%s", path, p, x));
      add(platform::Format("em,/%s,rtcm3/{1103:%.2lf,1113:%.2lf}%s", path, p, p, x));
      if (IsFirmwareAtLeast540(caps)) add(platform::Format("em,/%s,rtcm3/{1133:%.2lf}%s", path, p, x));
      lines.push_back(MsmStationDataLine(t, path, p, x, GetLogIntervalSeconds(caps)));
      break;
    }
    // An unknown format yields an empty list, not an error: the callers then send no output line
    // and carry on with the rest of their setup.
    default:
      break;
  }
  return lines;
}

void CKVLReceiver::SetupSerialBase(const BaseOutputFormat& format, const GnssSettings::ListEntry& link) {
  const bool withPhone = link.phoneMode == 2;
  const std::string pin = platform::WideToUtf8(link.entryText.pin.str());
  // The PIN goes into its line without quotes, hence this check. It comes before the first send,
  // so a refused PIN leaves the port unchanged; without a phone the PIN is not looked at.
  if (withPhone && !kvl_command::IsSafeCommandText(pin)) {
    RefuseConfigurationStep("CTrSERBASE3");
    return;
  }

  const CVrnStringA path = ReceiverPortPath(link.port);
  if (!SendScriptText(platform::Format("%%CTrSERBASE0%%dm,/%s", path.c_str()))) return;
  // A port that takes no rate skips the line and goes on; one that does must accept it before any
  // output is set up.
  if (ReceiverPortTakesRate(link.port) &&
      !SendScriptText(platform::Format("%%CTrSERBASE1%%set,%s/rate,%d", path.c_str(),
                                       comm_convert::BaudIndexToRate(static_cast<unsigned>(link.rateIndex)))))
    return;
  for (const CVrnStringA& line : BuildBaseOutputLines(format, kOutputTag, path))
    if (!SendScriptText(line)) return;
  if (!withPhone) return;
  const char c = ReceiverPortIndexToLetter(link.port);
  // The length of the lead is the offset of the PIN, so the mask covers the PIN alone and the tag
  // stays readable in traces. Nothing may be put between the two without moving that offset.
  const std::string lead = platform::Format("%%CTrSERBASE3%%set,dev/phone/%c/pin,", c);
  if (!SendSecretScriptText(lead + pin, lead.size(), pin.size())) return;
  SendScriptText(platform::Format("%%CTrSERBASE4%%set,dev/phone/%c/mode,slave", c));
}

void CKVLReceiver::SetupModemBase(const BaseOutputFormat& format, const GnssSettings::ListEntry& link) {
  CVrnStringA path = ReceiverPortPath(link.modemPort);
  // An external radio is handled as a plain receiver port, with no modem settings. Any other value
  // means the modem at dev/modem/a.
  if (link.externalRadio == 1) {
    if (!SendScriptText(platform::Format("%%CTrMODEMBASE0%%dm,/%s", path.c_str()))) return;
  } else {
    static constexpr const char* kTypes[] = {"%CTrMODEMBASE0%set,dev/modem/a/type,fhout",
                                             "%CTrMODEMBASE0%set,dev/modem/a/type,ssout"};
    static constexpr const char* kAntennas[] = {"%CTrMODEMBASE1%set,dev/modem/a/ant,ext",
                                                "%CTrMODEMBASE1%set,dev/modem/a/ant,int"};
    static constexpr const char* kPowers[] = {"%CTrMODEMBASE2%set,dev/modem/a/pwr,low",
                                              "%CTrMODEMBASE2%set,dev/modem/a/pwr,high"};
    // The array reference admits tables of exactly two lines. A value other than 0 or 1 gives
    // nullptr and its line is left out, so modemType 1 sends the ssout line while 2 sends no type
    // line.
    const auto pick = [](const char* const(&lines)[2], std::int32_t value) -> const char* {
      return value == 0 || value == 1 ? lines[value] : nullptr;
    };
    for (const char* line :
         {pick(kTypes, link.modemType), pick(kAntennas, link.modemAntenna), pick(kPowers, link.modemPower)})
      if (line != nullptr && !SendScriptLine(line)) return;
    // Stays null for correction formats 5 and 6 and for unknown ones, which therefore send no
    // imode line but still reach the output lines below.
    const char* inputMode = nullptr;
    switch (format.correctionFormat) {
      case 0:
      case 1:
      case 4:
        inputMode = "%CTrMODEMBASE3a%set,dev/modem/a/imode,rtcm";
        break;
      case 2:
      case 3:
        inputMode = "%CTrMODEMBASE3b%set,dev/modem/a/imode,cmr";
        break;
      default:
        break;
    }
    if (inputMode != nullptr && !SendScriptLine(inputMode)) return;
    // Replaces the port path, so the output lines address the modem itself.
    path = "dev/modem/a";
  }
  for (const CVrnStringA& line : BuildBaseOutputLines(format, kOutputTag, path))
    if (!SendScriptText(line)) return;
}
