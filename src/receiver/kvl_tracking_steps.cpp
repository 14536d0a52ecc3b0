// The receiver's positioning, tracking and corrections settings: multi-base
// use, the L-band service and the PPP seed, the position mode, SBAS state,
// RTK dynamics and engine reset, Galileo E5 signals, the tilt sensor and the
// antenna database.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

// Must match the bit of the Galileo row in kLockRows, since both are tested against
// satelliteUse.selectedSystems.
constexpr std::uint32_t kGalileoBit = 8;
// The satellite number for which SetLbandService goes on to send the frequency, symbol rate,
// service id and scrambling vector.
constexpr std::int32_t kUserSatellite = 8;
constexpr std::uint32_t kTrackingPauseMs = 1000;

// The antenna type is one node of a parameter path: besides line ends and
// the separators, "/" would add nodes and ":" or "&" options or queries.
constexpr std::string_view kPathNodeForbidden("\r\n\0,{}\";/:&", 11);

// The refusal names the field, never the value.
bool IsAllowed(std::string_view text, std::string_view forbidden, const char* operation, const char* field) {
  // The forbidden text is a set of characters, so a single hit anywhere refuses the value. NUL can
  // be in the set because kPathNodeForbidden is built with its length, 11; without it the view
  // would end at the NUL and hold just the CR and LF.
  if (text.find_first_of(forbidden) == std::string_view::npos) return true;
  vrnutils::TraceA("CKVLReceiver::%s(): %s refused: it holds a line end, NUL or separator", operation, field);
  return false;
}

// Two checks are needed because an empty text holds no forbidden character and passes the first.
// "A/B" is refused by the first check, ".." by the second, while "A..B" passes both.
bool IsPathNode(std::string_view text, const char* operation, const char* field) {
  if (!IsAllowed(text, kPathNodeForbidden, operation, field)) return false;
  // An empty node would join its neighbours, "." and ".." would name another one.
  if (text.empty() || text == "." || text == "..") {
    vrnutils::TraceA("CKVLReceiver::%s(): %s refused: not a name", operation, field);
    return false;
  }
  return true;
}

// One satellite system of the tracking reset: its bit and its lines off and on.
struct LockRow {
  // A mask with one bit set, tested with & against the selected systems; it is not an index into
  // the table.
  std::uint32_t bit;
  // A system with one line leaves the second entry null, and ResetTracking skips null entries.
  const char* off[2];
  const char* on[2];
};

// In the order they are sent. SBAS switches the QZSS augmentation signal too.
constexpr LockRow kLockRows[] = {
    {1, {"%GPS_LOCK_OFF%set,lock/gps/sat,n", nullptr}, {"%GPS_LOCK_ON%set,lock/gps/sat,y", nullptr}},
    {2, {"%GLO_LOCK_OFF%set,lock/glo/fcn,n", nullptr}, {"%GLO_LOCK_ON%set,lock/glo/fcn,y", nullptr}},
    {8, {"%GAL_LOCK_OFF%set,lock/galileo/sat,n", nullptr}, {"%GAL_LOCK_ON%set,lock/galileo/sat,y", nullptr}},
    {4,
     {"%SBAS_LOCK_OFF%set,lock/waas/sat,n", "%QSAIF_LOCK_OFF%set,lock/qzss/saif,n"},
     {"%SBAS_LOCK_ON%set,lock/waas/sat,y", "%QSAIF_LOCK_ON%set,lock/qzss/saif,y"}},
    {32, {"%QZS_LOCK_OFF%set,lock/qzss/sat,n", nullptr}, {"%QZSS_LOCK_ON%set,lock/qzss/sat,y", nullptr}},
    {16,
     {"%BEIDOU_LOCK_OFF%set,lock/beidou/sat,n", nullptr},
     {"%BEIDOU_LOCK_ON%set,lock/beidou/sat,y", nullptr}},
    {128,
     {"%IRNSS_LOCK_OFF%set,lock/irnss/sat,n", nullptr},
     {"%IRNSS_LOCK_ON%set,lock/irnss/sat,y", nullptr}},
};

// Sent by ResetTracking while the selected systems are switched off. The full reset turned on here
// stays on until the last line of that method turns it off.
constexpr const char* kEngineResetLines[] = {
    "%RRTKOn%set,pos/rtk/fullreset,on",
    "%ResetBase%set,rover/base/reset/manual,yes",
    "%RPD%set,pos/pd/reset,on",
};

// By dynamics 0, 1 and 2.
constexpr const char* kDynamicsLines[] = {
    "set,/par/pos/rtk/dynamic,static",
    "set,/par/pos/rtk/dynamic,kinematic",
    "set,/par/pos/rtk/dynamic,stopandgo",
};

// By position mode 1 and 2; any other mode is the last.
constexpr const char* kPositionModeLines[] = {
    "%SET_POS_MODE%set,pos/mode/cur,pp",
    "%SET_POS_MODE%set,pos/mode/cur,pr",
    "%SET_POS_MODE%set,pos/mode/cur,pd",
};

constexpr const char* kSbasStartLines[] = {"%WAASINFO_START%", "%WAASINFO_NOTVIS%print,lock/notvis"};
constexpr const char* kSbasNewerSatLines[] = {"%WAASINFO_SAT_G3%print,lock/waas/sat:on"};
constexpr const char* kSbasOlderSatLines[] = {"%WAASINFO_1SAT%print,waas/1/sat",
                                              "%WAASINFO_2SAT%print,waas/2/sat"};
constexpr const char* kSbasCommonLines[] = {
    "%WAASINFO_1INSTD%print,waas/1/instead0",
    "%WAASINFO_2INSTD%print,waas/2/instead0",
    "%WAASINFO_1ION%print,waas/1/ion",
    "%WAASINFO_2ION%print,waas/2/ion",
};
constexpr const char* kSbasNewerLines[] = {"%WAASINFO_RAW%print,waas/raw", "%WAASINFO_NUMB%print,waas/numb"};

}  // namespace

// ---- Multi-base ------------------------------------------------------------------

bool CKVLReceiver::QueryMultiBaseInUse() { return SendScriptLine("%MULTIBASESTUSEDID%print,pos/pd/inuse"); }

// The doubled percent signs come out as single ones: base 3 sends
// "%SETMULTIBASESTUSEDID%set,pos/pd/inuse,3".
void CKVLReceiver::SetMultiBaseInUse(int baseNumber) {
  SendScriptText(platform::Format("%%SETMULTIBASESTUSEDID%%set,pos/pd/inuse,%d", baseNumber));
}

// Asks for the frame mode, the base station id and the frame length, then sends a closing line
// that has a tag but no command. The sends are chained with &&, so the first failure stops the
// rest and the closing line goes out only after all three queries.
bool CKVLReceiver::QueryMultiBaseSettings(const GnssSettings& settings) {
  if (settings.links.empty()) {
    vrnutils::TraceA("CKVLReceiver::QueryMultiBaseSettings(): refused: the settings hold no link");
    return false;
  }
  // The first link alone decides which port is asked. front() needs a non-empty list, which the
  // check above ensures.
  const std::int32_t portId = settings.links.front().port;
  const std::string path = ReceiverPortPath(portId).str();
  // An empty path would ask the root for the frame settings.
  if (path.empty()) {
    vrnutils::TraceA("CKVLReceiver::QueryMultiBaseSettings(): unknown port id %d refused",
                     static_cast<int>(portId));
    return false;
  }
  return SendScriptText(platform::Format("%%MULTIBASEST1%%print,%s/oframe/mode", path.c_str())) &&
         SendScriptLine("%MULTIBASEST2%print,cmr/base/stid") &&
         SendScriptText(platform::Format("%%MULTIBASEST3%%print,%s/oframe/length", path.c_str())) &&
         SendScriptLine("%MULTIBASESTDONE%");
}

// ---- L-band service and the PPP seed -----------------------------------------------

bool CKVLReceiver::SetLbandService(bool on, const LbandServiceSettings& settings) {
  // Switching off takes one line and reads nothing from the settings.
  if (!on) return SendScriptLine("%LBAND_SERVICE%set,lband/service,none");
  if (!SendScriptLine("%LBAND_SERVICE%set,lband/service,terra")) return false;
  if (!SendScriptLine("%LBAND_SOURCE%set,pos/ppp/source,terra")) return false;
  if (!SendScriptText(platform::Format("%%LBAND_SAT%%set,lband/sat,\"%s\"", LbandSatelliteName(settings))))
    return false;
  // Any other satellite is complete once its name is sent; the four lines below describe the
  // user-defined one.
  if (settings.satellite != kUserSatellite) return true;
  // Frequency and symbol rate go out in decimal, the two identifiers in hexadecimal padded to four
  // digits: a service id of 171 is sent as 00AB.
  return SendScriptText(platform::Format("%%LBAND_FREQ%%set,lband/usersat/freq,%d",
                                         static_cast<int>(settings.frequency))) &&
         SendScriptText(platform::Format("%%LBAND_SR%%set,lband/usersat/srate,%d",
                                         static_cast<int>(settings.symbolRate))) &&
         SendScriptText(platform::Format("%%LBAND_SID%%set,lband/usersat/sid,%04X",
                                         static_cast<unsigned>(settings.serviceId))) &&
         SendScriptText(platform::Format("%%LBAND_SV%%set,lband/usersat/scrv,%04X",
                                         static_cast<unsigned>(settings.scramblingVector)));
}

void CKVLReceiver::SetPppUserSeed(const PppSeedPosition& seed) {
  // The coordinates are rounded to three decimals and the fourth value to two, so an x of
  // 1234.56789 is sent as 1234.568.
  const std::string line =
      platform::Format("%%PPPBUSERSEED%%set,pos/pppb/userseed/xyz,{W84,%.3f,%.3f,%.3f,%.2f}", seed.x, seed.y,
                       seed.z, seed.fourth);
  // The line itself contains percent signs, so it is traced through "%s" and not used as the
  // format.
  vrnutils::TraceA("%s", line.c_str());
  SendScriptText(line);
}

// ---- Position mode, SBAS, dynamics and the tracking reset --------------------------

bool CKVLReceiver::SetPositionMode(int mode, const CVrnStringA& mountPoint) {
  // Checked first: a refused mount point sends nothing of the step.
  if (!kvl_command::IsQuotableValue(mountPoint.str(), "SetPositionMode", "mount point")) return false;
  // Modes 1 and 2 have lines of their own; 0, 3 and negative values all select "pd".
  const char* line = mode == 1   ? kPositionModeLines[0]
                     : mode == 2 ? kPositionModeLines[1]
                                 : kPositionModeLines[2];
  // The mode goes first, and a failed send keeps the mount point back. Once the mode line is out
  // the step returns true, so the result speaks for the mode alone.
  if (!SendScriptLine(line)) return false;
  SendScriptText(platform::Format("%%SET_MP4PPP%%set,/par/ntrip/caster/mountpt,\"%s\"", mountPoint.c_str()));
  return true;
}

bool CKVLReceiver::QuerySbasInfo() {
  // Read once, so that the choice of satellite lines and the choice of the extra lines at the end
  // rest on the same answer.
  const bool newer = IsModernReceiverModel(ReceiverModelCode());
  // The parameter is generic because the line tables differ in length; taken by reference, an
  // array keeps its size and the loop can run over it.
  const auto sendAll = [this](const auto& lines) {
    for (const char* line : lines)
      if (!SendScriptLine(line)) return false;
    return true;
  };
  if (!sendAll(kSbasStartLines)) return false;
  if (!(newer ? sendAll(kSbasNewerSatLines) : sendAll(kSbasOlderSatLines))) return false;
  if (!sendAll(kSbasCommonLines)) return false;
  if (newer && !sendAll(kSbasNewerLines)) return false;
  // Reached only when all the lines before it were sent, so the end tag closes a full set of
  // queries.
  return SendScriptLine("%WAASINFO_END%");
}

bool CKVLReceiver::SetRtkDynamics(int dynamics) {
  // The value is used as an index, so it is checked at both ends: with three lines in the table, 2
  // is the last accepted and 3 sends nothing.
  if (dynamics < 0 || dynamics >= static_cast<int>(std::size(kDynamicsLines))) return false;
  return SendScriptLine(kDynamicsLines[dynamics]);
}

bool CKVLReceiver::ResetTracking() {
  // Copied once and captured by value, so the systems switched off are the same ones that are
  // switched on again.
  const std::uint32_t systems = satelliteUse.selectedSystems;
  const auto switchLocks = [this, systems](bool on) {
    // The table order decides, not the bit order: for systems 12 (8 and 4) the Galileo line is
    // sent first, then the SBAS line and its QZSS companion.
    for (const LockRow& row : kLockRows) {
      if ((systems & row.bit) == 0) continue;
      for (const char* line : on ? row.on : row.off)
        if (line != nullptr && !SendScriptLine(line)) return false;
    }
    return true;
  };
  // The order matters: locks off, engine reset, a pause, locks on, and last the end of the full
  // reset. The engine is thus reset with the selected systems switched off.
  if (!switchLocks(false)) return false;
  for (const char* line : kEngineResetLines)
    if (!SendScriptLine(line)) return false;
  // Keeps the locks off for a full second before the same systems are switched on again.
  platform::Sleep(kTrackingPauseMs);
  if (!switchLocks(true)) return false;
  return SendScriptLine("%RRTKOff%set,pos/rtk/fullreset,off");
}

// ---- Signals, tilt sensor and the antenna database ---------------------------------

void CKVLReceiver::EnableGalileoE5Signals(int signalBits) {
  if ((satelliteUse.selectedSystems & kGalileoBit) == 0) return;
  // Bits are added and never taken away here: with 1 stored, a request for 2 gives 3, while a
  // request for 1 changes nothing and returns without a new setup.
  const std::uint32_t signals = satelliteUse.galileoE5 | static_cast<std::uint32_t>(signalBits);
  if (signals == satelliteUse.galileoE5) return;
  // Stored before the call below, which is given no bits of its own.
  satelliteUse.galileoE5 = signals;
  ApplyGalileoE5Tracking();
}

void CKVLReceiver::SetTiltSensorPower(bool on) {
  // Switching off ends here, and so does a failed send; the time setting follows only a successful
  // switch-on.
  if (!SendScriptText(platform::Format("%%ELCPOWER%%set,ins/elc/mode,%s", on ? "on" : "off")) || !on) return;
  const std::uint32_t time = qfutils::GetDeviceSettings().tiltSensorTime;
  // A configured time of 0 sends no line and so leaves the receiver's own value as it is.
  if (time != 0) SendScriptText(platform::Format("set,ins/elc/atime,%u", static_cast<unsigned>(time)));
}

void CKVLReceiver::QueryAntennaHeightOffset(const CVrnStringA& antennaType) {
  const std::string_view type = antennaType.str();
  if (!IsPathNode(type, "QueryAntennaHeightOffset", "antenna type")) return;
  // The database knows the unknown antennas under the null antenna's name; the match is exact.
  const bool unknown = type == "UNKNOWN" || type == "UNKNOWN_INTERNAL";
  // A string of its own, because c_str() needs a terminated text and a view does not promise one.
  // "UNKNOWN_INTERNAL" asks for antdb/id/ADVNULLANTENNA/l1_arp/height, while "unknown" in lower
  // case is asked for as it stands.
  const std::string id = unknown ? std::string("ADVNULLANTENNA") : std::string(type);
  SendScriptText(platform::Format("%%NGSANTDBCHK%%print,antdb/id/%s/l1_arp/height", id.c_str()));
}
