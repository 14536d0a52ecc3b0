// The receiver configuration workflow: one ordered script that makes the
// receiver a base or a rover, between the start and the end marker.
#include <algorithm>
#include <string>
#include <string_view>

#include "device/connection_records.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/kvl_receiver.h"
#include "receiver/messages.h"
#include "receiver/receiver_conditions.h"

namespace {

constexpr std::int32_t kRover = 1;
constexpr std::int32_t kBase = 2;
constexpr std::uint32_t kPauseMs = 10;
constexpr std::int32_t kBluetoothClientPortId = 300201;
constexpr std::int32_t kBluetoothServicePortId = 300101;
constexpr std::uint32_t kIrnss = 0x80;
constexpr const char* kEndedTag = "CTrSETUPSTOPPED";
// Must match the tag in SendSetupSuccessMarker, or AwaitConfigurationAnswer would not recognise
// the answer and the run would end as kNoAnswer.
constexpr const char* kEndMarkerTag = "CTrSUCCESSFULL";

constexpr const char* kStepPrefix = "CTr";
constexpr std::string_view kNoErrorSuffix = "NOERROR";
// Applied before the prefix is added, so a step name has at most 43 characters.
constexpr std::size_t kLongestStepName = 40;
constexpr std::uint32_t kAnswerPollMs = 10;

const char* OnOff(bool on) { return on ? "on" : "off"; }

// The name a refused line gives its step: its tag, else its command and
// parameter (never a value, which may be a secret), with the "CTr" prefix
// the set-up listener counts and without a suffix that it would forgive.
std::string StepNameOf(std::string_view line) {
  // "%CTrMASK1%set,pos/elm,10" gives CTrMASK1 and "set,ant/inp,ext" gives CTrset,ant/inp. A line
  // with the empty tag "%%" is named by its command in the same way.
  std::string_view name;
  if (line.starts_with('%')) {
    // A leading percent sign without a partner is no tag: the line stays whole, and the sign
    // becomes a question mark below.
    const std::size_t close = line.find('%', 1);
    if (close != std::string_view::npos) {
      name = line.substr(1, close - 1);
      line.remove_prefix(close + 1);
    }
  }
  if (name.empty()) {
    const std::size_t first = line.find(',');
    name = line.substr(0, first == std::string_view::npos ? first : line.find(',', first + 1));
  }
  if (name.ends_with(kNoErrorSuffix)) name.remove_suffix(kNoErrorSuffix.size());
  name = name.substr(0, kLongestStepName);
  std::string step(name.starts_with(kStepPrefix) ? "" : kStepPrefix);
  // Only what a reply tag may hold.
  for (const char c : name) step += c == '%' || static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  // A bare prefix would name nothing, so an empty line becomes CTrLINE.
  return step == kStepPrefix ? std::string(kStepPrefix) + "LINE" : step;
}

// The links a base uses; the count has been checked against the list.
std::size_t BaseLinkCount(const GnssSettings& s) {
  // A count of 5 with 3 links gives 3. The clamp matters for a rover, whose linkCount
  // LinksAreUsable does not test.
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(s.linkCount, 0, static_cast<std::int64_t>(s.links.size())));
}

// The settings the script cannot be built from: a count or an index beyond
// the links it names. Traced; true when the script may run.
bool LinksAreUsable(const GnssSettings& s) {
  const auto links = static_cast<std::int64_t>(s.links.size());
  // A count of 0 or one equal to the list size is accepted. An index must stay below the size, so
  // a rover without links is refused. Other roles pass untested.
  if (s.role == kBase && (s.linkCount < 0 || s.linkCount > links)) {
    vrnutils::TraceA("Receiver configuration refused: the base uses %d links of %lld",
                     static_cast<int>(s.linkCount), static_cast<long long>(links));
    return false;
  }
  if (s.role == kRover && (s.roverLinkIndex < 0 || s.roverLinkIndex >= links)) {
    vrnutils::TraceA("Receiver configuration refused: rover link %d is not among %lld links",
                     static_cast<int>(s.roverLinkIndex), static_cast<long long>(links));
    return false;
  }
  return true;
}

}  // namespace

const char* CKVLReceiver::ConfigurationEndText(ConfigurationEnd why) {
  switch (why) {
    case ConfigurationEnd::kNone:
      return "completed";
    case ConfigurationEnd::kLineRefused:
      return "a line of the script was refused";
    case ConfigurationEnd::kStopped:
      return "stop requested";
    case ConfigurationEnd::kLinkLost:
      return "link lost";
    case ConfigurationEnd::kExtraLineRefused:
      return "an extra line was refused";
    case ConfigurationEnd::kSettingsRefused:
      return "settings refused";
    case ConfigurationEnd::kValueRefused:
      return "a settings value was refused";
    case ConfigurationEnd::kNoAnswer:
      return "the receiver did not answer";
  }
  return "";
}

// ---- Steps of their own ----------------------------------------------------------

bool CKVLReceiver::SendSetupStartMarker() { return SendScriptLine("%SETUPSTART%print,rcv/model"); }

bool CKVLReceiver::SendSetupSuccessMarker() { return SendScriptLine("%CTrSUCCESSFULL%print,rcv/model"); }

bool CKVLReceiver::SetChargerMode(int mode) {
  static constexpr const char* kModes[] = {"auto", "off", "a", "b"};
  // Modes 0 to 3 are auto, off, a and b; another number sends the line with an empty value.
  const char* value = mode >= 0 && mode < static_cast<int>(std::size(kModes)) ? kModes[mode] : "";
  return SendScriptText(CVrnStringA("%SETCHARGERMODE%set,pwr/charge/bat,") + value);
}

void CKVLReceiver::SetAudioVolume(int volume) {
  const std::int32_t model = ReceiverModelCode();
  if (model != 1020 && model != 1027) return;
  SendScriptText(platform::Format("set,/ext/audio/vol/1,%d", volume));
}

void CKVLReceiver::SetPositionPeriods(const GnssSettings& s) {
  if (s.role != kRover) return;
  // The position period is optional; the fix period follows for a rover unless the first line was
  // refused. Both carry two decimals, so 0.2 goes out as 0.20.
  if (s.receiver.positionPeriodOn != 0 &&
      !SendScriptText(platform::Format("set,pos/pd/period,%0.2lf", s.receiver.positionPeriod)))
    return;
  SendScriptText(platform::Format("set,pos/pd/afperiod,%0.2lf", s.receiver.fixPeriod));
}

void CKVLReceiver::DisableUnusedBluetoothClient(const GnssSettings& s) {
  // The client is left alone when a link in use has its port, when the model is not in set B, or
  // when the owner's parameters have flag4 set. Missing parameters count as flag4 clear.
  const auto first = s.links.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(BaseLinkCount(s));
  if (std::any_of(first, last,
                  [](const GnssSettings::ListEntry& e) { return e.port == kBluetoothClientPortId; }))
    return;
  if (!IsReceiverModelSetB(ReceiverModelCode())) return;
  const ConnectionParams* params = OwnerParams();
  if (params != nullptr && params->port.flag4 != 0) return;
  SendScriptLine("set,bt/client/enable,off");
}

bool CKVLReceiver::ApplyNavigationSystems(const GnssSettings& s) {
  // Records the tracked systems, while the lines below send the positioning systems; the two sets
  // may differ.
  satelliteUse.selectedSystems = static_cast<std::uint32_t>(s.tracking.trackSystems);
  auto systems = static_cast<std::uint32_t>(s.tracking.navSystems);
  // Firmware before 5.4.0 gets this system switched off: 0x81 becomes 0x01.
  if (!IsFirmwareAtLeast540(caps)) systems &= ~kIrnss;
  return SetNavigationSystems(static_cast<int>(systems));
}

void CKVLReceiver::ApplyTrackingOptions(const GnssSettings& s) {
  // The results are not looked at here; a halt noted on the way shows at the ConfigurationPause
  // that follows in RunConfiguration.
  SetMultipathReduction(s.multipathCode, s.multipathCarrier);
  SetTrackingSignals(s.tracking);
  if (IsModernModelNot1016Or1017(ReceiverModelCode()) && caps.rawQll != 0)
    SendScriptText(CVrnStringA("set,raw/clp/qll,") + OnOff(s.qllOn != 0));
}

// ---- The run -----------------------------------------------------------------------

bool CKVLReceiver::ConfigurationHalted() {
  // Asking has an effect: the first cause found is latched, and later ones do not replace it.
  // Outside a run the answer is always false.
  ConfigurationRun& run = configurationRun;
  if (!run.active) return false;
  if (!run.halted) {
    if (stopRequested.load() != 0 || shutdownRequested.load() != 0) {
      run.halted = true;
      run.haltReason = ConfigurationEnd::kStopped;
    } else if (writeFailed.load() || linkResetCount.load() != run.linkResets) {
      // The reset count is compared with the one noted at the start, so a link that was lost and
      // came back in between still counts as lost.
      run.halted = true;
      run.haltReason = ConfigurationEnd::kLinkLost;
    }
  }
  return run.halted;
}

void CKVLReceiver::NoteRefusedConfigurationLine(std::string_view line) {
  ConfigurationRun& run = configurationRun;
  if (!run.active) return;
  // The first refused step is kept, even when the reason turns out to be a stop request or a lost
  // link.
  if (run.refusedStep.empty()) run.refusedStep = StepNameOf(line);
  // A lost link or a stop request that caused the refusal is the reason.
  if (ConfigurationHalted()) return;
  run.halted = true;
  run.haltReason = ConfigurationEnd::kLineRefused;
}

// Counterpart of NoteRefusedConfigurationLine for a value turned down before sending. The step
// arrives as a ready tag with its prefix, so StepNameOf is not needed.
void CKVLReceiver::RefuseConfigurationStep(const char* step) {
  ConfigurationRun& run = configurationRun;
  if (!run.active) return;
  if (run.refusedStep.empty()) run.refusedStep = step;
  if (ConfigurationHalted()) return;
  run.halted = true;
  run.haltReason = ConfigurationEnd::kValueRefused;
}

CKVLReceiver::ConfigurationAnswer CKVLReceiver::AwaitConfigurationAnswer(std::string_view tag,
                                                                         int timeoutMs) {
  if (messageStream == nullptr) return ConfigurationAnswer::kNone;
  const std::int64_t startNs = platform::Clock().nowNs();
  while (!ConfigurationHalted()) {
    bool needMore = false;
    // Messages already read are drained before the clock is looked at, so an answer that is there
    // counts even when the time is up.
    while (CKVLMessage* message = messageStream->ParseNextMessage(needMore)) {
      const auto* reply = MessageAs<CKVLTextMessage>(message);
      const bool answer = reply != nullptr && reply->getTag().str() == tag;
      const bool refused = MessageAs<CKVLMessage_ER>(message) != nullptr;
      // Messages that arrive during the wait still get their normal handling, the awaited answer
      // included.
      OnMessage(message);
      if (answer) return refused ? ConfigurationAnswer::kRefused : ConfigurationAnswer::kAccepted;
    }
    const std::int64_t elapsedMs = (platform::Clock().nowNs() - startNs) / platform::kNsPerMs;
    // A clock that was set back gives a negative time and ends the wait, which could otherwise go
    // on far beyond timeoutMs.
    if (elapsedMs < 0 || elapsedMs >= timeoutMs) return ConfigurationAnswer::kNone;
    const std::shared_ptr<vrn::comm::vrn_ports::IPort> link = GetPort();
    if (!messageStream->ReadFromPort(*link)) platform::Sleep(kAnswerPollMs);
  }
  return ConfigurationAnswer::kNone;
}

bool CKVLReceiver::ConfigurationPause() {
  platform::Sleep(kPauseMs);
  // Many steps return nothing, so this check between them is what stops the script.
  return !ConfigurationHalted();
}

void CKVLReceiver::ConfigureReceiver(const GnssSettings& s, bool extrasOnly) {
  // A fresh record drops the refused step and halt reason of the last run. The functions that note
  // a refusal do nothing until active is set.
  configurationRun = ConfigurationRun{};
  configurationRun.active = true;
  configurationRun.linkResets = linkResetCount.load();
  // RunConfiguration returns kStopped after a step that halted, whatever the cause, so the
  // recorded reason replaces it below. A refused mask line, for example, comes back as kStopped
  // and is reported as kLineRefused.
  ConfigurationEnd end =
      LinksAreUsable(s) ? RunConfiguration(s, extrasOnly) : ConfigurationEnd::kSettingsRefused;
  // A refused line may itself have been the lost link.
  if (end != ConfigurationEnd::kNone && ConfigurationHalted()) end = configurationRun.haltReason;
  configurationRun.active = false;
  // refusedStep is still readable here. A success is not reported, as the receiver's own answer to
  // the end marker has already been handed on.
  if (end != ConfigurationEnd::kNone) ReportConfigurationEnded(end);
}

CKVLReceiver::ConfigurationEnd CKVLReceiver::RunConfiguration(const GnssSettings& s, bool extrasOnly) {
  using End = ConfigurationEnd;
  SendSetupStartMarker();
  // Turning off comes first, because the role steps further down set up modes and links again.
  TurnOffUnusedFunctions(s, s.role != kRover);
  if (!ConfigurationPause()) return End::kStopped;
  SetReferenceAntenna(s);
  if (!ConfigurationPause()) return End::kStopped;
  SetMasks(s);
  if (!ConfigurationPause()) return End::kStopped;
  SetChargerMode(s.chargerMode);
  ApplyNavigationSystems(s);
  if (!ConfigurationPause()) return End::kStopped;
  ApplyTrackingOptions(s);
  if (!ConfigurationPause()) return End::kStopped;
  if (!SendScriptText(platform::Format("%%MAXSAT_INIT%%set,pos/sp/maxsat,%d", -1))) return End::kLineRefused;

  // extrasOnly leaves out the role steps and the common steps; the turn-off, antenna, masks and
  // tracking above still run.
  if (!extrasOnly) {
    if (s.role == kBase) {
      const End base = RunBaseSteps(s);
      if (base != End::kNone) return base;
    } else if (s.role == kRover) {
      const End rover = RunRoverSteps(s);
      if (rover != End::kNone) return rover;
    }
    if (!RunCommonSteps(s)) return End::kStopped;
  }

  // Sent last before the end marker, so the extra lines come after the settings of the script.
  if (!SendExtraConfigurationLines()) return End::kExtraLineRefused;
  if (ConfigurationHalted()) return End::kStopped;
  // Without its answer the application would never hear the outcome.
  if (!SendSetupSuccessMarker()) return End::kLineRefused;
  // Without a model there is no one to tell, and nothing to wait for.
  if (statusSink.load() == nullptr) return End::kNone;
  switch (AwaitConfigurationAnswer(kEndMarkerTag, kEndMarkerReplyWaitMs)) {
    case ConfigurationAnswer::kAccepted:
      return End::kNone;
    case ConfigurationAnswer::kRefused:
      // The listener counts a refused end marker but reports nothing.
      return End::kLineRefused;
    case ConfigurationAnswer::kNone:
      break;
  }
  // A halted wait gets here too; ConfigureReceiver then puts the halt reason in place of this one.
  return End::kNoAnswer;
}

CKVLReceiver::ConfigurationEnd CKVLReceiver::RunBaseSteps(const GnssSettings& s) {
  using End = ConfigurationEnd;
  const std::int32_t f = s.base.correctionFormat;
  const BaseOutputFormat format = OutputFormatOf(s.base);
  const bool setB = IsReceiverModelSetB(ReceiverModelCode());

  SetIonosphereMode(false);
  // A false result alone does not end the run: a base without a complete position still gets its
  // links.
  SetBasePosition(s);
  if (!ConfigurationPause()) return End::kStopped;
  DisableUnusedBluetoothClient(s);

  bool serviceOutput = false;
  // The identity is sent for each link ahead of that link's set-up, so without links neither goes
  // out.
  for (std::size_t i = 0; i < BaseLinkCount(s); ++i) {
    const GnssSettings::ListEntry& e = s.links[i];
    bool identity = true;
    // Formats 0, 1 and 4 are RTCM 2, formats 2 and 3 CMR, formats 5 and 6 RTCM 3. The satellite
    // limit below uses the same groups, so a new format has to be added in both places.
    if (f == 0 || f == 1 || f == 4) {
      SetBaseRtcm2Identity(s.base);
    } else if (f == 2 || f == 3) {
      SetBaseCmrIdentity(s.base);
      if (!ConfigurationPause()) return End::kStopped;
      SetMultiBaseFrame(s.base, e.port);
    } else if (f == 5 || f == 6) {
      SetBaseRtcm3Identity(s.base);
    } else {
      identity = false;
    }
    if (identity && !ConfigurationPause()) return End::kStopped;
    // One matching link is enough: the flag stays set, and the line after the loop says "sb"
    // instead of "none".
    if (setB && e.port == kBluetoothServicePortId) serviceOutput = true;
    if (e.linkDevice == 0)
      SetupModemBase(format, e);
    else
      SetupSerialBase(format, e);
    if (!ConfigurationPause()) return End::kStopped;
  }

  if (!SendScriptText(platform::Format("set,bt/svc/a/type,%s", serviceOutput ? "sb" : "none")))
    return End::kLineRefused;
  if (!SendScriptText(platform::Format("set,rtcm3/base/glo/l2c,%s", OnOff(caps.glonassL2cInRtcm3 != 0))))
    return End::kLineRefused;

  const std::int32_t limit = s.base.maxSatellites;
  // Stays true for a format without a limit line, so that such a format does not count as refused.
  bool sent = true;
  if (f == 0 || f == 1 || f == 4) {
    sent = SendScriptText(platform::Format("%%MAXSAT%%set,rtcm/base/svm,%d", limit));
  } else if (f == 2 || f == 3) {
    sent = SendScriptText(platform::Format("%%MAXSAT%%set,cmr/base/svm,%d", limit));
  } else if (f == 5) {
    sent = SendScriptText(platform::Format("%%MAXSAT%%set,rtcm3/base/svm,%d", limit));
  } else if (f == 6) {
    sent = SendScriptLine("set,/par/rtcm3/msm/signals,all");
    // From 5.2.0 on, the limit goes to pos/sp/maxsat and the rtcm3 one is set to 0. A limit of 12
    // is sent as 12, and 0 as -1. Older firmware gets the number unchanged as its rtcm3 limit.
    if (sent && !IsVersionLess(caps.firmware, {5, 2, 0})) {
      sent = SendScriptLine("%maxsat_set%set,rtcm3/base/svm,0") &&
             SendScriptText(platform::Format("%%MAXSAT%%set,pos/sp/maxsat,%d", limit == 0 ? -1 : limit));
    } else if (sent) {
      sent = SendScriptText(platform::Format("%%MAXSAT%%set,rtcm3/base/svm,%d", limit));
    }
  }
  if (!sent) return End::kLineRefused;

  SetPositionPeriods(s);
  if (!ConfigurationPause()) return End::kStopped;
  return End::kNone;
}

CKVLReceiver::ConfigurationEnd CKVLReceiver::RunRoverSteps(const GnssSettings& s) {
  using End = ConfigurationEnd;
  const GnssSettingsReceiverPart& rover = s.receiver;
  const GnssSettings::ListEntry& e = s.links[static_cast<std::size_t>(s.roverLinkIndex)];
  const std::int32_t m = rover.mode;

  DisableUnusedBluetoothClient(s);
  // Mode 1 sets up its link in any case. Modes 2 and 4 do not when proxyKind is 1, because
  // RunCommonSteps then sets up the proxy port as the correction input.
  if (m == 1 || ((m == 2 || m == 4) && rover.proxyKind != 1)) {
    if (e.linkDevice == 0)
      SetupModemRover(e, rover);
    else
      SetupSerialRover(e, rover);
    if (!ConfigurationPause()) return End::kStopped;
  }
  SetRoverMode(rover);
  if (!ConfigurationPause()) return End::kStopped;
  SetupNetworkRtk(s, e);
  if (!ConfigurationPause()) return End::kStopped;
  if (m == 1 || m == 4) {
    SetRoverRtcm2Version(rover);
    SetRtkRoverOptions(rover);
    if (!ConfigurationPause()) return End::kStopped;
  } else if (m == 2) {
    SetRoverRtcm2Version(rover);
    SetCodeDiffRoverOptions(rover);
    if (!ConfigurationPause()) return End::kStopped;
  }
  SetPositionPeriods(s);
  SetSbasOptions(s);
  if (!ConfigurationPause()) return End::kStopped;
  SetRtkNetworkOptions(s);
  if (!ConfigurationPause()) return End::kStopped;

  // The order matters: the settings and the reference mode are applied while the mode is off, and
  // only then is it switched on. The port takes command input before this and returns to KVL input
  // at the end.
  if (rover.flarixEnabled != 0) {
    SetPortCommandInputMode();
    SetFlarixMode(false);
    ApplyFlarixSettings(rover.flarix);
    if (!SendScriptLine("%FLARIX_SLF_RESECT_RUN%set,/par/pos/pd/lumvar/clb/run,off"))
      return End::kLineRefused;
    SetFlarixReferenceMode(false);
    SetFlarixMode(true);
    SetPortKvlInputMode();
  }
  if (ConfigurationHalted()) return End::kStopped;
  return End::kNone;
}

bool CKVLReceiver::RunCommonSteps(const GnssSettings& s) {
  SetAudioVolume(s.audioVolume);
  SetKeepPosition(s);
  if (!ConfigurationPause()) return false;
  if (s.receiver.proxyKind == 1)
    SetupProxyCorrectionInput(s.receiver.proxyPort, s.receiver.correctionFormat);
  else if (s.receiver.proxyKind == 2)
    SetupProxyEcho(s.receiver.proxyPort);
  return !ConfigurationHalted();
}

bool CKVLReceiver::SendExtraConfigurationLines() {
  // The list is held by value, so its length and texts stay the same through the loop.
  const std::vector<std::string> lines = qfutils::GetDeviceSettings().extraReceiverLines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Only the position is traced: the text is the application's own.
    const std::string step = platform::Format("CTrEXTRA%zu", i + 1);
    // A line end would split the text into two commands. The view is given its length of 3 because
    // it would otherwise stop at the NUL and not search for it.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      vrnutils::TraceA("Receiver configuration: extra line %zu of %zu refused, it holds a line end or NUL",
                       i + 1, lines.size());
      configurationRun.refusedStep = step;
      return false;
    }
    if (!SendScriptText(CVrnStringA(line))) {
      vrnutils::TraceA("Receiver configuration: extra line %zu of %zu not sent", i + 1, lines.size());
      // Named by its position, not by the application's text.
      configurationRun.refusedStep = step;
      return false;
    }
  }
  return true;
}

void CKVLReceiver::ReportConfigurationEnded(ConfigurationEnd why) {
  const char* reason = ConfigurationEndText(why);
  const std::string& step = configurationRun.refusedStep;
  if (step.empty())
    vrnutils::TraceA("Receiver configuration ended early: %s", reason);
  else
    vrnutils::TraceA("Receiver configuration ended early: %s, at step %s", reason, step.c_str());
  if (statusSink.load() == nullptr) return;
  // The outcome goes the way the receiver's answers go, so that the set-up
  // listener reports a failure: the refused steps, then the end marker's answer.
  if (!step.empty()) HandOnOwnReply(true, step, reason);
  // Sent even when no step was refused, as after a lost link, so that the listener gets a failure
  // before the end marker closes the set-up.
  HandOnOwnReply(true, kEndedTag, reason);
  HandOnOwnReply(false, kEndMarkerTag, "");
}
