// Configuration steps of the receiver driver: the rover's correction links
// and network RTK; its positioning mode, RTK, code-differential, ionosphere
// and SBAS options.
#include <algorithm>
#include <iterator>
#include <string>

#include "platform/app_settings.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "ports/comm_convert.h"
#include "receiver/command_line.h"
#include "receiver/kvl_correction_lines.h"
#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

// Yields the exact words the command lines take for a switch, so its result is appended to a line
// without further change.
const char* OnOff(bool on) { return on ? "on" : "off"; }

// Each line clears what an earlier base left for the rover; their results
// are not looked at.
constexpr const char* kRoverResets[] = {"%%set,rtcm/rover/reset,y", "%%set,rover/base/reset/manual,y"};

// One correction format with its ready-made line. The line goes through Format, so a doubled
// percent sign comes out as one and the two string fields take the tag prefix, then the path.
struct InputModeRow {
  std::int32_t format;
  const char* line;  // filled with the tag prefix and the port path
};
// Looked up by format, not by position, so the order is free. Formats 1 and 4 give the same line;
// 3 and 5 share a tag but set different modes. Format 0 gives a tag with no command behind it and
// has no use for the path.
constexpr InputModeRow kInputModes[] = {
    {0, "%%%sNONE%%"},
    {1, "%%%sRTCM%%set,%s/imode,rtcm"},
    {4, "%%%sRTCM%%set,%s/imode,rtcm"},
    {2, "%%%sCMR%%set,%s/imode,cmr"},
    {3, "%%%sRTCMv3%%set,%s/imode,rtcm3"},
    {5, "%%%sRTCMv3%%set,%s/imode,cryp"},
    {101, "%%%sKVL%%set,%s/imode,kvl"},
};

// Model codes on which PPP may be used; IsPppAvailable wants a match here besides a fitting
// service.
constexpr std::int32_t kPppModels[] = {1029, 1030, 1033, 1034};

// The maker ids of the base receiver by class 1 to 12; 13 and above 14 are
// unknown, 14 depends on the firmware.
constexpr const char* kBaseReceiverIds[] = {"VRN",  "TVK",      "KVL", "TRIMBLE", "2TRIMBLE", "ASHTECH",
                                            "SEPT", "MAGELLAN", "NOV", "2NOV",    "LEICA",    "OTHER"};
// Kept out of the array because its id is chosen by firmware version, not by position.
constexpr int kLateMaker = 14;

// Class 1 gives "VRN" and class 12 "OTHER", the first and last entries. Class 14 gives "VRN" on
// firmware 5.1.9 and "TVQ" from 5.2.0 on. Class 0 is handled by SetRoverBaseReceiver before it
// calls here.
const char* BaseReceiverId(int maker, const FirmwareVersion& v) {
  if (maker == kLateMaker) return IsVersionLess(v, {5, 2, 0}) ? "VRN" : "TVQ";
  if (maker >= 1 && maker <= static_cast<int>(std::size(kBaseReceiverIds)))
    return kBaseReceiverIds[maker - 1];
  return "UNKNOWN";
}

// Strictly above: with a limit of 3.6.0, version 3.6.0 itself fails and 3.6.1 passes. IsAtLeast
// below includes the limit, so the two can't be swapped.
bool IsAbove(const FirmwareVersion& v, const FirmwareVersion& fixed) { return IsVersionLess(fixed, v); }
bool IsAtLeast(const FirmwareVersion& v, const FirmwareVersion& fixed) { return !IsVersionLess(v, fixed); }

}  // namespace

// Format 3 with prefix CTrMODEMRVR2 and path dev/modem/a gives
// "%CTrMODEMRVR2RTCMv3%set,dev/modem/a/imode,rtcm3". A format without a row gives an empty string,
// which the callers pass on to SendScriptText as it is.
CVrnStringA BuildInputModeLine(std::int32_t correctionFormat, const char* tagPrefix,
                               const CVrnStringA& portPath) {
  // A null prefix becomes empty text, since a null pointer must not reach a string field of the
  // format.
  const char* t = tagPrefix != nullptr ? tagPrefix : "";
  for (const InputModeRow& row : kInputModes)
    if (row.format == correctionFormat) return platform::Format(row.line, t, portPath.c_str());
  return {};
}

// ---- Correction links --------------------------------------------------------------

void CKVLReceiver::SetupModemRover(const GnssSettings::ListEntry& e, const GnssSettingsReceiverPart& r) {
  // The resets go out before any line for the port, so they can't undo what the steps below set
  // up.
  for (const char* line : kRoverResets) SendScriptLine(line);
  const CVrnStringA path = ReceiverPortPath(e.modemPort);
  // From here on the first line that fails ends the step; lines already sent stay in force. The
  // path carries no leading slash: the dm and em commands add one, the set commands use it bare.
  if (!SendScriptText(platform::Format("%%CTrMODEMRVR0%%dm,/%s", path.c_str()))) return;

  // With an external radio the correction mode is set on the serial port itself, and the modem's
  // type and antenna are left alone. Otherwise the settings go to dev/modem under the port's
  // letter.
  if (e.externalRadio != 0) {
    if (!SendScriptText(BuildInputModeLine(r.correctionFormat, "CTrMODEMRVR2", path))) return;
    // The RT message once a second on the radio's port; the line end is part
    // of the command, so the two go out as one block.
    SendScriptText(platform::Format("%%%%em,/%s,kvl/RT:1\n", path.c_str()));
    return;
  }
  const char c = ReceiverPortIndexToLetter(e.modemPort);
  static constexpr const char* kTypes[] = {"fhin", "ssin"};
  static constexpr const char* kAntennas[] = {"ext", "int"};
  // The test keeps the index inside the two-entry table. Type 1 on port letter a ends in
  // "dev/modem/a/type,ssin"; a value other than 0 or 1 sends no line, so the receiver keeps its
  // type.
  if (e.modemType == 0 || e.modemType == 1) {
    if (!SendScriptText(platform::Format("%%CTrMODEMRVR3%%set,dev/modem/%c/type,", c) + kTypes[e.modemType]))
      return;
  }
  // Same rule as for the type: 0 is the external antenna, 1 the internal one, and other values
  // leave the setting untouched.
  if (e.modemAntenna == 0 || e.modemAntenna == 1) {
    if (!SendScriptText(platform::Format("%%CTrMODEMRVR4%%set,dev/modem/%c/ant,", c) +
                        kAntennas[e.modemAntenna]))
      return;
  }
  // The correction mode comes last, after type and antenna have been accepted.
  SendScriptText(BuildInputModeLine(r.correctionFormat, "CTrMODEMRVR2", platform::Format("dev/modem/%c", c)));
}

void CKVLReceiver::SetupSerialRover(const GnssSettings::ListEntry& e, const GnssSettingsReceiverPart& r) {
  // The phone's PIN and master mode are set only for phone modes 2 and 3 on link device 1. The RT
  // request further down depends on mode 3 alone.
  const bool withPhone = (e.phoneMode == 2 || e.phoneMode == 3) && e.linkDevice == 1;
  const std::string pin = platform::WideToUtf8(e.entryText.pin.str());
  // The PIN becomes part of a command line, so its text is checked first. This stands ahead of the
  // resets: a refused PIN ends the step before anything has been sent, and the port keeps its
  // earlier setup.
  if (withPhone && !kvl_command::IsSafeCommandText(pin)) {
    RefuseConfigurationStep("CTrSERRVRPIN");
    return;
  }

  const CVrnStringA path = ReceiverPortPath(e.port);
  const char* p = path.c_str();
  for (const char* line : kRoverResets) SendScriptLine(line);
  if (!SendScriptText(platform::Format("%%CTrSERRVR0%%dm,/%s", p))) return;
  // Ports without a rate skip this line. The settings hold an index into the rate list, not the
  // rate, so it is converted before it is sent.
  if (ReceiverPortTakesRate(e.port) &&
      !SendScriptText(platform::Format("%%%%set,%s/rate,%d", p,
                                       comm_convert::BaudIndexToRate(static_cast<unsigned>(e.rateIndex)))))
    return;
  if (!SendScriptText(BuildInputModeLine(r.correctionFormat, "CTrSERRVR2", path))) return;
  // Both branches set the wrapping, so an earlier choice doesn't linger. With logging on, the echo
  // to the current log is sent only to models with a log output mask; with logging off, the echo
  // is pointed at /dev/null.
  if (r.logCorrections != 0) {
    if (!SendScriptText(platform::Format("set,%s/ewrap,on", p))) return;
    if (HasLogOutputMask(ReceiverModelCode()) && !SendScriptText(platform::Format("set,%s/echo,/cur/log", p)))
      return;
  } else {
    if (!SendScriptText(platform::Format("set,%s/ewrap,off", p))) return;
    if (!SendScriptText(platform::Format("set,%s/echo,/dev/null", p))) return;
  }
  // Requested whatever the link device is, so it has to stand before the return for links without
  // a phone.
  if (e.phoneMode == 3 && !SendScriptText(platform::Format("%%CTrMODEMRVR3%%em,/%s,kvl/RT:1", p))) return;
  if (!withPhone) return;
  const char c = ReceiverPortIndexToLetter(e.port);
  // The text before the PIN is built apart because its length is the PIN's offset in the line. For
  // port letter a it has 22 characters, so a four-digit PIN is passed as offset 22, length 4,
  // which tells the sender which part is secret.
  const std::string lead = platform::Format("%%%%set,dev/phone/%c/pin,", c);
  if (!SendSecretScriptText(lead + pin, lead.size(), pin.size())) return;
  // Master mode is asked for only once the PIN line has gone through.
  SendScriptText(platform::Format("%%%%set,dev/phone/%c/mode,master", c));
}

// ---- Network RTK -------------------------------------------------------------------

void CKVLReceiver::SetupNetworkRtk(const GnssSettings& s, const GnssSettings::ListEntry& e) {
  // Both services are switched off first, so at most the one chosen below is on afterwards, even
  // if another was active before.
  if (!SendScriptLine("%SETUPVRSMODE0%set,pos/pd/netrtk,off")) return;
  if (!SendScriptLine("%SETUPVRSMODE2%set,pos/pd/fkp,off")) return;
  // Kind 2 turns on FKP and ends without GGA output. Kind 3 turns on netrtk and goes on to the GGA
  // output; kind 1 goes there with both services off. Other kinds stop here with both off.
  switch (s.receiver.networkKind) {
    case 2:
      SendScriptLine("%SETUPVRSMODE3%set,pos/pd/fkp,on");
      return;
    case 3:
      if (!SendScriptLine("%SETUPVRSMODE3%set,pos/pd/netrtk,on")) return;
      break;
    case 1:
      break;
    default:
      return;
  }
  // The setting is a negative one: 0 means that GGA is wanted.
  if (s.noVrsGga == 0) SetupVrsGgaOutput(e.port, 10);
}

void CKVLReceiver::SetupVrsGgaOutput(int portId) { SetupVrsGgaOutput(portId, 10); }

void CKVLReceiver::SetupVrsGgaOutput(std::int32_t portId, std::int32_t periodSeconds) {
  // Port -1 stands for no port, so nothing is sent.
  if (portId == -1) return;
  const CVrnStringA path = ReceiverPortPath(portId);
  if (!SendScriptText(platform::Format("%%SETUPVRSGGA0%%out,%s,/msg/nmea/GGA", path.c_str()))) return;
  // The period is the number after the colon: 10 gives "/msg/nmea/GGA:10". This line goes out only
  // if the one before it succeeded.
  SendScriptText(platform::Format("%%SETUPVRSGGA1%%em,/%s,/msg/nmea/GGA:%d", path.c_str(), periodSeconds));
}

void CKVLReceiver::SetRtkNetworkOptions(const GnssSettings& s) {
  const GnssSettingsReceiverPart& r = s.receiver;
  const FirmwareVersion& v = caps.firmware;
  // Firmware 3.6.0 itself takes the older branch. The newer one follows the VRS setting and knows
  // a PDOP limit; the older one switches VRS off whatever the setting says and takes the
  // ionosphere factor under another name.
  if (IsAbove(v, {3, 6, 0})) {
    if (!SendScriptText(CVrnStringA("set,pos/pd/vrs,") + OnOff(r.vrsOn != 0))) return;
    // A value whose switch is off is not sent at all, so the receiver keeps the one it has.
    if (r.rtkPdopOn != 0 && !SendScriptText(platform::Format("set,pos/rtk/pdop,%f", r.rtkPdop))) return;
    if (r.ionoFactorOn != 0 && !SendScriptText(platform::Format("set,pos/rtk/ifr,%f", r.ionoFactor))) return;
  } else {
    if (!SendScriptLine("%SETUPVRSMODE1%set,pos/pd/vrs,off")) return;
    if (r.ionoFactorOn != 0 && !SendScriptText(platform::Format("set,pos/pd/ionr,%f", r.ionoFactor))) return;
  }
  // Reached from both branches, but the version test lets it through only from 5.2.3 on.
  if (IsAtLeast(v, {5, 2, 3}) && r.qzssL2cBiasOn != 0)
    SendScriptText(platform::Format("set,/par/rtcm3/rover/qzss_l2c_bias,%f", r.qzssL2cBias));
}

// ---- Positioning mode ----------------------------------------------------------------

bool CKVLReceiver::IsPppAvailable(const GnssSettingsReceiverPart& r) const {
  // Each service has its own condition: 1 needs a capable receiver, 2 a ready service. Other
  // values, 0 included, mean no PPP on any model.
  const bool service =
      (r.pppService == 1 && IsPppCapable(caps)) || (r.pppService == 2 && IsPppServiceReady(caps));
  const std::int32_t model = ReceiverModelCode();
  return service && std::find(std::begin(kPppModels), std::end(kPppModels), model) != std::end(kPppModels);
}

// Modes 1 and 4 are RTK, 2 and 3 code-differential. A break goes on to the base receiver lines
// shared by all modes, while a return after a failed line skips them. An unlisted mode sends only
// the shared lines.
void CKVLReceiver::SetRoverMode(const GnssSettingsReceiverPart& r) {
  const bool ppp = IsPppAvailable(r);
  switch (r.mode) {
    case 1:
    case 4:
      // Stands before the RTK check, so the ionosphere lines also go to a receiver without RTK.
      SetRtkIonosphere();
      if (!HasRtk(caps)) break;
      // With PPP the current mode is pr instead of pd, and the base is processed continuously with
      // an estimated position.
      if (ppp) {
        if (!SendScriptLine("%CTrROVERMODE0%set,pos/mode/cur,pr")) return;
        if (!SendScriptLine("%PRECISION_BASE_1%set,pos/pppb/contbaseproc,on")) return;
        if (!SendScriptLine("%PRECISION_BASE_2%set,pos/pppb/basemode,est")) return;
      } else if (!SendScriptLine("%CTrROVERMODE0%set,pos/mode/cur,pd")) {
        return;
      }
      SetPositionEnvironment(r.forestEnvironment != 0);
      break;
    case 3:
      // Sent only when PPP is available and the device settings ask for SBAS help; otherwise mode
      // 3 runs exactly like mode 2 here.
      if (ppp && qfutils::GetDeviceSettings().sbasAssistedPpp) {
        if (!SendScriptLine("%SBAS_POS_BMODE%set,/par/pos/bmode/cur,cd")) return;
        if (!SendScriptLine("%SBAS_PPP_ASSIST%set,pos/ppp/externsuppl,on")) return;
      }
      [[fallthrough]];
    case 2: {
      if (!SendScriptLine(ppp ? "%CTrROVERMODE0%set,pos/mode/cur,pp" : "%CTrROVERMODE0%set,pos/mode/cur,cd"))
        return;
      const std::int32_t f = r.correctionFormat;
      // Smoothing is requested for the formats 1, 3 and 4 or when forced. Format 2, for example,
      // switches it off unless the setting forces it.
      SetIonosphereMode(r.ionosphereForced != 0 || f == 1 || f == 3 || f == 4);
      break;
    }
    default:
      break;
  }
  const std::int32_t model = ReceiverModelCode();
  if (model != 1017 && !SendScriptLine("%CTrROVERMODE1%set,rover/base/pos/cur,got")) return;
  // The result is not looked at, so the lines below go out even if the base receiver's id was
  // refused.
  SetRoverBaseReceiver(r.baseReceiverClass);
  if (IsReceiverModelSetB(model) && !SendScriptLine("set,bt/svc/a/type,none")) return;
  // Depends on the chosen service alone, not on the mode or on whether IsPppAvailable agreed.
  if (r.pppService == 2) SendScriptLine("%SET_PPP_SOURCE%set,pos/ppp/source,orbane");
}

bool CKVLReceiver::SetRoverBaseReceiver(int maker) {
  // Class 0 takes the receiver type the base reports. For other classes the source is switched to
  // the fixed entry first, then the entry is filled: class 3 sends
  // "set,rover/base/rcv/fix/id,KVL".
  if (maker == 0) return SendScriptLine("set,rover/base/rcv/cur,got");
  if (!SendScriptLine("set,rover/base/rcv/cur,fix")) return false;
  return SendScriptText(CVrnStringA("set,rover/base/rcv/fix/id,") + BaseReceiverId(maker, caps.firmware));
}

bool CKVLReceiver::SetPositionEnvironment(bool forest) {
  return SendScriptLine(forest ? "set,pos/pd/env,forest" : "set,pos/pd/env,open");
}

void CKVLReceiver::SetRoverRtcm2Version(const GnssSettingsReceiverPart& r) {
  static constexpr const char* kVersions[] = {"v2.1", "v2.2", "v2.3"};
  // Only formats 1 and 4 use the rtcm input mode that this version belongs to, so the others send
  // nothing.
  if (ReceiverModelCode() == 1017 || (r.correctionFormat != 1 && r.correctionFormat != 4)) return;
  // The version is an index: 0 is v2.1 and 2 is v2.3. The check has to precede the table access
  // below.
  if (r.rtcm2Version < 0 || r.rtcm2Version >= static_cast<std::int32_t>(std::size(kVersions))) return;
  SendScriptText(CVrnStringA("%CTrRTKRVR0%set,rtcm/rover/ver,") + kVersions[r.rtcm2Version]);
}

// ---- RTK and code-differential options -------------------------------------------------

void CKVLReceiver::SetRtkRoverOptions(const GnssSettingsReceiverPart& r) {
  if (!HasRtk(caps)) return;
  const FirmwareVersion& v = caps.firmware;
  // Stays null for a level outside 0 to 3; then no line is sent and the receiver keeps its level.
  const char* fixLevel = nullptr;
  switch (r.fixLevel) {
    case 0:
      fixLevel = "%CTrRTKRVR1%set,pos/pd/aflevel,high";
      break;
    case 1:
      fixLevel = "%CTrRTKRVR1%set,pos/pd/aflevel,medium";
      break;
    case 2:
      fixLevel = "%CTrRTKRVR1%set,pos/pd/aflevel,low";
      break;
    case 3:
      // The extra low level needs firmware above 3.6.0; older firmware gets low, the same as level
      // 2.
      fixLevel = IsAbove(v, {3, 6, 0}) ? "%CTrRTKRVR1%set,/par/pos/pd/aflevel,extralow"
                                       : "%CTrRTKRVR1%set,pos/pd/aflevel,low";
      break;
    default:
      break;
  }
  if (fixLevel != nullptr && !SendScriptLine(fixLevel)) return;
  // Extrapolation carries a fixed limit of 10 here. SetCodeDiffRoverOptions writes the same two
  // parameters with the maximum age as the limit, so the method that runs last decides.
  if (r.syncMode == 0) {
    if (!SendScriptLine("%CTrRTKRVR2%set,pos/pd/mode,extrap")) return;
    if (!SendScriptLine("%CTrRTKRVR5%set,pos/pd/textr,10")) return;
  } else if (r.syncMode == 1 && !SendScriptLine("%CTrRTKRVR2%set,pos/pd/mode,delay")) {
    return;
  }
  // Only the L2C line depends on the version; the GLONASS L3 line is sent to older firmware as
  // well.
  if (IsAtLeast(v, {5, 4, 0}) && !SendScriptLine("set,pos/rtk/measures/gps/l2c,on")) return;
  SendScriptLine("set,pos/rtk/measures/glo/l3,on");
}

void CKVLReceiver::SetCodeDiffRoverOptions(const GnssSettingsReceiverPart& r) {
  if (!SendScriptText(platform::Format("%%CTrCDRVR0%%set,pos/cd/maxage,%d", r.maxAge))) return;
  const std::int32_t model = ReceiverModelCode();
  // Modern models and 1017 get no multi-base lines, but the sync mode below applies to them too.
  if (model != 1017 && !IsModernReceiverModel(model)) {
    const bool on = r.multiBaseOn != 0;
    if (!SendScriptText(CVrnStringA("%CTrCDRVR1%set,pos/cd/mult/mode,") + OnOff(on))) return;
    if (on) {
      // All three kinds are switched off before one is switched on, so a kind from an earlier
      // setup doesn't stay active beside the new one.
      static constexpr const char* kOff[] = {"%CTrCDRVR2%set,pos/cd/mult/nearest,off",
                                             "%CTrCDRVR3%set,pos/cd/mult/mix,off",
                                             "%CTrCDRVR4%set,pos/cd/mult/best,off"};
      for (const char* line : kOff)
        if (!SendScriptLine(line)) return;
      static constexpr const char* kKinds[] = {"nearest,on", "mix,on", "best,on"};
      const std::int32_t k = r.multiBaseKind;
      // A kind outside the table sends the line bare.
      const char* kind = k >= 0 && k < static_cast<std::int32_t>(std::size(kKinds)) ? kKinds[k] : "";
      if (!SendScriptText(CVrnStringA("%CTrCDRVR5%set,pos/cd/mult/") + kind)) return;
    }
  }
  if (r.syncMode == 0) {
    if (!SendScriptLine("%CTrCDRVR6%set,pos/pd/mode,extrap")) return;
    SendScriptText(platform::Format("%%CTrCDRVR7%%set,pos/pd/textr,%d", r.maxAge));
  } else if (r.syncMode == 1) {
    SendScriptLine("%CTrCDRVR8%set,pos/pd/mode,delay");
  }
}

// ---- Ionosphere ------------------------------------------------------------------------

void CKVLReceiver::SetIonosphereMode(bool on) {
  const FirmwareVersion& v = caps.firmware;
  // Switching off needs no version check. Switching on may send nothing, and then the mode the
  // receiver had stays.
  if (!on) {
    SendScriptLine("set,pos/ruvo/mode,off");
    return;
  }
  if (!IsAbove(v, {3, 6, 0}) || qfutils::GetDeviceSettings().noIonosphereSmoothing) return;
  if (!SendScriptLine("set,pos/ruvo/mode,smooth")) return;
  if (!SendScriptLine("set,pos/ruvo/switch,on")) return;
  // The smoothing value of 600 is set on exactly these two versions; others keep their own.
  if (VersionEquals(v, {3, 6, 1}) || VersionEquals(v, {4, 0, 0})) SendScriptLine("set,pos/ruvo/smt,600");
}

void CKVLReceiver::SetRtkIonosphere() {
  const FirmwareVersion& v = caps.firmware;
  // Below 4.8.0 smoothing is switched off; from 4.8.0 up to but not including 5.0.0 it is switched
  // on; from 5.0.0 nothing is sent. Unlike SetIonosphereMode, this ignores the device setting
  // against smoothing.
  if (IsVersionLess(v, {4, 8, 0})) {
    SendScriptLine("set,pos/ruvo/mode,off");
  } else if (IsVersionLess(v, {5, 0, 0})) {
    if (SendScriptLine("set,pos/ruvo/mode,smooth")) SendScriptLine("set,pos/ruvo/switch,on");
  }
}

// ---- SBAS ------------------------------------------------------------------------------

void CKVLReceiver::SetSbasOptions(const GnssSettings& s) {
  if (caps.sbas == 0) return;
  const GnssSettingsReceiverPart& r = s.receiver;
  const bool sbasMode = r.mode == 3;
  // Firmware below 5.4.0 gets the lock/notvis line, later firmware the message 0 line instead; no
  // receiver gets both.
  const bool old = IsVersionLess(caps.firmware, {5, 4, 0});
  if (old && !SendScriptLine(sbasMode ? "%CTrWAAS1%set,lock/notvis,on" : "%CTrWAAS0%set,lock/notvis,off"))
    return;
  if (!SendScriptLine(sbasMode ? "%CORRSBAS%set,pos/cd/src/sbas,on" : "%CORRSBAS%set,pos/cd/src/sbas,off"))
    return;
  if (!old && !SendScriptText(platform::Format("%%CTrWAAS11%%set,waas/1/msg0as,%d", r.sbasMessage0As)))
    return;

  // Modern models take a single set of SBAS options and return here, so the satellite choice below
  // is not sent to them.
  if (IsModernReceiverModel(ReceiverModelCode())) {
    if (!SendScriptText(platform::Format("%%CTrWAAS25%%set,waas/1/ion,%d", r.sbasIono1))) return;
    if (!SendScriptLine("%CTrWAAS26%set,waas/1/trop,on")) return;
    if (!SendScriptLine("%CTrWAAS27%set,waas/1/alp,0.5")) return;
    SendScriptLine("%CTrWAAS28%set,waas/1/zrate,on");
    return;
  }
  // A satellite is named only in SBAS mode and with a number other than 0; otherwise 0 is sent,
  // which clears an earlier choice. Number 120 with suffix 5 is sent as 12005, three digits and
  // then two.
  const bool first = sbasMode && r.sbas1Number != 0;
  if (!(first ? SendScriptText(
                    platform::Format("%%CTrWAAS3%%set,waas/1/sat,%03d%02d", r.sbas1Number, r.sbas1Suffix))
              : SendScriptLine("%CTrWAAS2%set,waas/1/sat,0")))
    return;
  const bool second = sbasMode && r.sbas2Number != 0;
  if (!(second ? SendScriptText(
                     platform::Format("%%CTrWAAS5%%set,waas/2/sat,%03d%02d", r.sbas2Number, r.sbas2Suffix))
               : SendScriptLine("%CTrWAAS4%set,waas/2/sat,0")))
    return;
  // Both ionosphere lines go out even when a channel was just given satellite 0.
  if (!SendScriptText(platform::Format("%%CTrWAAS8%%set,waas/1/ion,%d", r.sbasIono1))) return;
  if (!SendScriptText(platform::Format("%%CTrWAAS9%%set,waas/2/ion,%d", r.sbasIono2))) return;
  if (!SendScriptLine(r.sbasRaw != 0 ? "%CTrWAAS10%set,waas/raw,on" : "%CTrWAAS7%set,waas/raw,off")) return;
  SendScriptLine(r.sbasNumbering != 0 ? "%CTrWAAS8%set,waas/numb,on" : "%CTrWAAS8%set,waas/numb,off");
}
