// Message output and NMEA output: the binary messages the receiver sends
// (on, off or once), and the NMEA sentences of one of its ports.
#include <iterator>
#include <string>
#include <string_view>

#include "device/receiver_model.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"

namespace {

// By sentence index; 13 is the GP talker switch and has no sentence.
constexpr const char* kNmeaSentences[NmeaOutputSettings::kSentenceCount] = {
    "GSA", "GLL", "VTG", "GRS", "ZDA", "GST", "GNS", "GGA", "GSV", "HDT", "P_ATT", "RMC", "ROT", "", "GMP",
};

// By satellite index 0 to 8.
constexpr const char* kLbandSatellites[] = {"auto", "AORE",   "AORW", "IOR", "POR",
                                            "25E",  "143.5E", "98W",  "user"};

// StopRawLogging gives this to the receiver model; in milliseconds, so 10 s.
constexpr std::uint32_t kSatelliteUsageLimitMs = 10000;

// kLeave is not the same as kOff: SetNmeaOutput sends nothing for a sentence left alone, but a dm
// line for one that is off.
enum class SentenceState { kLeave, kOff, kOn };

// Callers give -1, 0 or 1; anything else leaves the sentence as it is.
SentenceState StateOf(std::int32_t value) {
  if (value == 0) return SentenceState::kOff;
  if (value == 1) return SentenceState::kOn;
  return SentenceState::kLeave;
}

// The talker switch is skipped because its line carries no period. Settings that turn on nothing
// but the talker therefore pass the period check in SetNmeaOutput even with a period of 0.
bool SwitchesASentenceOn(const NmeaOutputSettings& settings) {
  for (int i = 0; i < NmeaOutputSettings::kSentenceCount; ++i)
    if (i != NmeaOutputSettings::kTalkerIndex && StateOf(settings.sentenceStates[i]) == SentenceState::kOn)
      return true;
  return false;
}

}  // namespace

// An index outside the table gives the same empty string as index 13, so the result does not tell
// the two apart. SetNmeaOutput tests for the talker index before it asks for a name.
const char* NmeaSentenceName(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kNmeaSentences))) return "";
  return kNmeaSentences[index];
}

// An index outside the table falls back to "auto": 3 gives "IOR", while -1 and 9 both give "auto".
const char* LbandSatelliteName(const LbandServiceSettings& service) {
  const std::int32_t index = service.satellite;
  if (index < 0 || index >= static_cast<std::int32_t>(std::size(kLbandSatellites)))
    return kLbandSatellites[0];
  return kLbandSatellites[index];
}

// ---- Binary messages ------------------------------------------------------------

bool CKVLReceiver::SetPbMessageOutput(bool on) {
  // Each direction has its own tag, so the reply shows which of the two switches it answers.
  return SendScriptLine(on ? "%EM_KVLPB%em,,kvl/PB:10" : "%DM_KVLPB%dm,,kvl/PB");
}

// The message is switched off before it is switched on with its new schedule. When the dm line is
// refused, the em line is not sent; when the em line is refused, the message has already been told
// to stop.
bool CKVLReceiver::SetBiMessageOutput() {
  return SendScriptLine("dm,,kvl/{BI}") && SendScriptLine("em,,kvl/{BI:{1,,0,0x02}}");
}

bool CKVLReceiver::SetTxMessageOutput() {
  return SendScriptLine("dm,,kvl/{TX}") && SendScriptLine("em,,kvl/{TX:{1,,0,0x0002}}");
}

bool CKVLReceiver::SetRpMessageOutput() {
  return SendScriptLine("dm,,kvl/{RP}") && SendScriptLine("em,,kvl/{RP:{10.0,0,0,0}}");
}

// Unlike SetRpMessageOutput, the em line names the message without a schedule.
bool CKVLReceiver::RestartRpMessageOutput() {
  return SendScriptLine("dm,,kvl/{RP}") && SendScriptLine("em,,kvl/RP");
}

// The result speaks for the BE line: a model of set B outside the four listed gets its Bs line and
// still ends in false. A refused Bs line keeps BE from being asked for at all.
bool CKVLReceiver::EnableBluetoothStatusMessages() {
  const std::int32_t model = ReceiverModelCode();
  if (IsReceiverModelSetB(model) && !SendScriptLine("em,,kvl/{Bs:10}")) return false;
  // The 1028 has the status messages but not the event ones.
  if (model == 1026 || model == 1030 || model == 1032 || model == 1034) return SendScriptLine("em,,kvl/{BE}");
  return false;
}

bool CKVLReceiver::RequestSatelliteInfo() {
  return SendScriptLine("%RC_GET_SAT_INFO%out,,kvl/{WS,QS,LS,BS,GS,NS,Is}");
}

bool CKVLReceiver::RequestLbandInfo() {
  return SendScriptLine("%RC_GET_LBAND_INFO%out,,kvl/{S1, S2, LB, PB}");
}

bool CKVLReceiver::RequestMessagePS() { return SendScriptLine("out,,kvl/PS"); }

bool CKVLReceiver::RequestMessageDL() { return SendScriptLine("out,,kvl/DL"); }

bool CKVLReceiver::QueryLbandSatellite() { return SendScriptLine("%GET_LBAND_SAT%print,lband/sat"); }

// The order is stop, ask once, then print the list, and a refused line ends it. These strings do
// not pass through Format, so the doubled percent signs stay doubled here and stand for an empty
// tag.
bool CKVLReceiver::QueryLbandSatelliteList() {
  return SendScriptLine("%%dm,,kvl/{WA,QA,LA,BA,GA,NA,IA}") &&
         SendScriptLine("%%out,,kvl/{WA,QA,LA,BA,GA,NA,IA}") &&
         SendScriptLine("%LB_SAT_LIST%print,/par/lband/satlist");
}

// RT opens the group and EE closes it, with the periodic set between them, so the three lines must
// keep this order.
bool CKVLReceiver::RequestPeriodicMessagesOnce() {
  if (!SendScriptLine("%O1%out,,kvl/RT")) return false;
  // The set is built anew on each call because it depends on the model and mode of the moment. It
  // goes in as a value for %s, not as part of the format.
  if (!SendScriptText(platform::Format("%%O2%%out,,%s", BuildPeriodicMessageSet().c_str()))) return false;
  if (!SendScriptLine("%O3%out,,kvl/EE")) return false;
  // Cleared only after all three lines went out. StopRawLogging reads a zero here as "no port log
  // runs" and then also stops the messages that the two logs share.
  portLogInterval = 0;
  return true;
}

// Stops the raw-data messages in groups, then puts SI and SS back. The first refused line ends the
// sequence, and the groups after it stay as they were.
bool CKVLReceiver::StopRawLogging() {
  // Cleared before anything is sent, so it stays 0 even when a later line is refused.
  rawLogInterval = 0;
  // The reply to the bare tag tells the session that logging ended.
  if (!SendScriptLine("%EVENT_FILE_LOGGING_FINISHED%")) return false;
  // A running port log still needs these messages, so they are stopped only when its interval is
  // 0.
  if (portLogInterval == 0 && !SendScriptLine("dm,,kvl/{RT,EE,DP,SG,LC,UO}")) return false;
  if (!SendScriptLine("dm,,kvl/{SI,SS,WS,QS,LS,BS,GS,NS,S1,S2,LB,PB}")) return false;
  if (!SendScriptLine(
          "dm,,kvl/{EV,XA,XB,NN,RD,TO,FC,TC,CC,C1,C2,PV,IO,EL,AZ,SE,WE,QE,DE,LE,GE,NE,IE,CL,XX,rM,rD}"))
    return false;
  // Our own model: a second receiver's satellite usage is not the first one's.
  if (CReceiverModel* owner = GetModel(); owner != nullptr)
    owner->SetSatelliteUsageLimit(kSatelliteUsageLimitMs);
  // SI and SS were stopped above together with the rest; this line brings them back with the
  // schedule {1,10.00,0,0x23}.
  return SendScriptText(platform::Format("em,,kvl/{SI,SS}:{1,%.2lf,0,0x23}", 10.0));
}

// ---- NMEA output ----------------------------------------------------------------

bool CKVLReceiver::QueryNmeaOutput(char portLetter) {
  // The letter becomes part of the command text, so it is checked before even the start tag goes
  // out. The view is given length 1 because a lone char has no terminator.
  if (!kvl_command::IsSafeCommandText(std::string_view(&portLetter, 1))) return false;
  // The bare tag opens the answer that the query's reply fills.
  if (!SendScriptLine("%START_OUTPUT_NMEA%")) return false;
  // For the letter b this sends "%GET_OUTPUT_NMEA%print,out/dev/ser/b/nmea:on".
  return SendScriptText(platform::Format("%%GET_OUTPUT_NMEA%%print,out/dev/ser/%c/nmea:on", portLetter));
}

// Both refusals come before the first line is sent. After that, a refused line ends the work and
// the lines before it stay in force; the caller gets no result.
void CKVLReceiver::SetNmeaOutput(const NmeaOutputSettings& settings) {
  const std::string path = ReceiverPortPath(settings.portId).str();
  // An empty path would address "/" instead of a port.
  if (path.empty()) {
    vrnutils::TraceA("NMEA output refused: unknown port id %d", static_cast<int>(settings.portId));
    return;
  }
  // The period matters only to sentences being switched on, so a request that just switches off
  // may carry 0. Testing it before the reset keeps a refused request from clearing the port's
  // output first.
  if (settings.periodMs <= 0 && SwitchesASentenceOn(settings)) {
    vrnutils::TraceA("NMEA output refused: period %d ms", static_cast<int>(settings.periodMs));
    return;
  }
  const char* p = path.c_str();
  // The dm line without a message list clears the whole port. Sentences in state kLeave are
  // therefore not restored after a reset, since the loop below sends nothing for them.
  if (settings.resetFirst != 0) {
    if (!SendScriptText(platform::Format("%%SET_NMEA_OFF%%dm,/%s", p))) return;
    if (!SendScriptText(
            platform::Format("%%SET_NMEA_BAUD%%set,%s/rate,%d", p, static_cast<int>(settings.rate))))
      return;
  }
  // Dividing by 1000.0 keeps the fraction: 500 ms becomes 0.5, where an integer division would
  // give 0.
  const double periodSeconds = settings.periodMs / 1000.0;
  for (int i = 0; i < NmeaOutputSettings::kSentenceCount; ++i) {
    const SentenceState state = StateOf(settings.sentenceStates[i]);
    if (state == SentenceState::kLeave) continue;
    const bool on = state == SentenceState::kOn;
    CVrnStringA line;
    // The talker index is handled first, as it sets a parameter and names no sentence. Index 7
    // switched on at 1000 ms gives a line that ends in "/msg/nmea/GGA:1.000000".
    if (i == NmeaOutputSettings::kTalkerIndex && on)
      line = platform::Format("%%SET_GP_TALKER_ID%%set,nmea/gp,on");
    else if (i == NmeaOutputSettings::kTalkerIndex)
      line = platform::Format("%%SET_GP_TALKER_ID%%set,nmea/gp,off");
    else if (on)
      line =
          platform::Format("%%SET_NMEA_OUT%%em,/%s,/msg/nmea/%s:%lf", p, NmeaSentenceName(i), periodSeconds);
    else
      line = platform::Format("%%SET_NMEA_OUT%%dm,/%s,/msg/nmea/%s", p, NmeaSentenceName(i));
    if (!SendScriptText(line)) return;
  }
}

// Sends nothing: it keeps a copy and raises the pending flag. The port and reset fields must be
// overwritten after the copy, or the copy would bring the caller's values back.
void CKVLReceiver::StoreNmeaOutput(const NmeaOutputSettings& settings) {
  nmeaRestore = settings;
  nmeaRestorePending = 1;
  // Restored on the link being closed, without touching its rate.
  nmeaRestore.portId = -1;
  nmeaRestore.resetFirst = 0;
}
