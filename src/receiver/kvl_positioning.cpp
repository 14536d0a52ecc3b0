// Positioning, base, rover and calibration scripts of the receiver driver.
#include <span>
#include <string>

#include "device/gnss_settings.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/antenna_catalog.h"
#include "receiver/kvl_receiver.h"

namespace {

// Added to the phase centre offset when the antenna asks for it, so it must be in the same unit as
// the catalogue's offsets.
constexpr double kHeightAdjustment = 0.0188;

// Like the other tables given to SendAll, these are finished lines and not formats, so a tag has
// single percent signs.
constexpr const char* kMaskAndAntennaQueries[] = {
    "%ANTENNA%print,ant/curinp",      "%MASK%print,pos/elm",
    "%PDOP%print,pos/pdop",           "%MEMORY%print,dev/blk/a/size",
    "%ELMASKR%print,out/elm/cur/log", "%ELMASKC%print,out/elm/cur/term",
};

constexpr const char* kMultipathQueries[] = {"%TR_MPCD%print,raw/corr/ca/code",
                                             "%TR_MPPH%print,raw/corr/ca/carrier"};

// The first and the last line carry only a tag and bracket the answers.
constexpr const char* kRoleQueries[] = {
    "%GETROLE%",
    "%RR1B%print,base/mode",
    "%RR1R%print,rover/mode",
    "%RRR%print,pos/mode/cur",
    "%RRRA%print,dev/ser/a/imode",
    "%RRRB%print,dev/ser/b/imode",
    "%RRRC%print,dev/ser/c/imode",
    "%RRRD%print,dev/ser/d/imode",
    "%RRBA%print,out/dev/ser/a",
    "%RRBB%print,out/dev/ser/b",
    "%RRBC%print,out/dev/ser/c",
    "%RRBD%print,out/dev/ser/d",
    "%GOTROLE%",
};

constexpr const char* kBaseQueries[] = {
    "%BASEPOS%print,ref/pos/geo",           "%BASERTCM%print,base/mode/rtcm",
    "%BASECMR%print,base/mode/cmr",         "%BASERTCMVER%print,rtcm/base/ver",
    "%BASECMRDESC%print,cmr/base/desc",     "%BASECMRID%print,cmr/base/stid",
    "%BASECMRL1%print,cmr/base/meas/pcode", "%BASECMRL2%print,cmr/base/meas/p2",
};

constexpr const char* kRoverQueries[] = {
    "%ROVERRTCM%print,rover/mode/rtcm", "%ROVERCMR%print,rover/mode/cmr", "%RTKR1%print,pos/pd/aflevel",
    "%RTKR2%print,pos/pd/mode",         "%RTKR3%print,pos/pd/meas/p2",    "%RTKR4%print,rtcm/rover/ver",
    "%CD1%print,pos/cd/maxage",         "%CD2%print,pos/cd/mult/mode",    "%CD3%print,pos/cd/mult/nearest",
    "%CD4%print,pos/cd/mult/mix",       "%CD5%print,pos/cd/mult/best",
};

// The second parameter is also read by kBaseQueries, there under the tag BASEPOS; the different
// tag keeps the two replies apart.
constexpr const char* kBasePositionQueries[] = {"%BASEPOSR%print,pos/pd/ref/pos/geo",
                                                "%BASEPOSB%print,ref/pos/geo"};

// Indexed by mode, with "none" at 0. Names 1 to 3 belong to rows 0 to 2 of kCalibrationQueries, so
// both tables and the range checks on the mode must change together.
constexpr const char* kCalibrationModeNames[] = {"none", "level", "compass", "compassA"};

// Calibration kinds 1 to 3: the date and the need lines. They carry no
// values but are formats all the same, so "%%" goes out as "%".
struct CalibrationQueryRow {
  const char* date;
  const char* needed;
};
constexpr CalibrationQueryRow kCalibrationQueries[] = {
    {"%%GETLEVELTIME%%print,ins/elc/calib/date/level", "%%GETLEVELFLAG%%print,ins/elc/calib/need/level"},
    {"%%GETCOMPASSTIME%%print,ins/elc/calib/date/compass",
     "%%GETCOMPASSFLAG%%print,ins/elc/calib/need/compass"},
    {"%%GETCOMPASSALIGNTIME%%print,ins/elc/calib/date/compassA",
     "%%GETCOMPASSALIGNFLAG%%print,ins/elc/calib/need/compassA"},
};

// A format without values, filled all the same.
std::string Filled(const char* format) {
  // Copies the text and turns each pair of percent signs into one: "%%GETCALIBMODE%%print" becomes
  // "%GETCALIBMODE%print". A single percent sign is copied as it is.
  std::string out;
  for (const char* c = format; *c != '\0'; ++c) {
    out += *c;
    // Steps onto the second sign, and the loop's own step then passes it. Reading c[1] stays
    // inside the string, as c[0] is not the terminator.
    if (c[0] == '%' && c[1] == '%') ++c;
  }
  return out;
}

// Sends the lines in table order and stops at the first refused one; an empty table counts as
// success. The span lets tables of different lengths share this loop.
bool SendAll(CKVLReceiver& receiver, std::span<const char* const> lines) {
  for (const char* line : lines)
    if (!receiver.SendMessageToReceiver(line, -1, true, true)) return false;
  return true;
}

// Only modes 1 to 3 have queries, as mode 0 stands for no calibration. Others give null, which
// both callers test before they read the row.
const CalibrationQueryRow* CalibrationQueries(int mode) {
  if (mode < 1 || mode > 3) {
    VRN_GUARD_FAIL(L"Unexpected calibration mode value");
    return nullptr;
  }
  // There is no row for mode 0, so the index is one lower: mode 2 takes row 1, the compass
  // queries.
  return &kCalibrationQueries[mode - 1];
}

}  // namespace

bool CKVLReceiver::QuerySatelliteSystems() { return SendScriptLine("%GETSATSYS%print,pos/sys"); }

bool CKVLReceiver::DisableFixedPositionMode() { return SendScriptLine("%DISABLEKPR0%set,pos/pd/fixpos,off"); }

bool CKVLReceiver::SetDynamicMode() { return SendScriptLine("%DYN1%set,pos/pd/dyn,1"); }

bool CKVLReceiver::SetStaticMode() { return SendScriptLine("%STA1%set,pos/pd/dyn,0"); }

bool CKVLReceiver::ResetPpp(bool soft) {
  return SendScriptLine(soft ? "%PPP_SOFT_RESET%set,pos/ppp/reset,soft"
                             : "%PPP_FULL_RESET%set,pos/ppp/reset,full");
}

// Modes other than 0 and 1 send nothing and leave the receiver's setting as it is. Both lines
// share one tag, so the reply alone does not tell which mode was asked for.
void CKVLReceiver::SetSyncMode(int mode) {
  if (mode == 0) SendScriptLine("%CTrSYNCMODE%set,pos/pd/mode,extrap");
  if (mode == 1) SendScriptLine("%CTrSYNCMODE%set,pos/pd/mode,delay");
}

// The catalogue decides between the external and the internal input. An antenna of any other kind
// sends no line, so false can mean either that or a refused line.
bool CKVLReceiver::SetAntennaInput(const AntennaRecord& antenna) {
  switch (AntennaCatalog().InputKind(antenna)) {
    case IAntennaCatalog::kInputExternal:
      return SendScriptLine("%S4A%set,ant/inp,ext");
    case IAntennaCatalog::kInputInternal:
      return SendScriptLine("%S4A%set,ant/inp,int");
    default:
      return false;
  }
}

bool CKVLReceiver::QueryElevationMask() { return SendScriptLine("%GET_ELMASK%print,pos/elm"); }

// One mask goes to four parameters. A refused line leaves the earlier ones changed and the later
// ones not, and QueryElevationMask reads back just the first, so its answer says nothing about the
// other three.
void CKVLReceiver::SetElevationMasks(int mask) {
  // Position, terminal output, tracking lock and RTK; only the first is tagged.
  if (!SendScriptText(platform::Format("%%S4AA1%%set,pos/elm,%d", mask))) return;
  if (!SendScriptText(platform::Format("set,out/elm/cur/term,%d", mask))) return;
  if (!SendScriptText(platform::Format("set,lock/elm,%d", mask))) return;
  SendScriptText(platform::Format("set,pos/rtk/elm,%d", mask));
}

bool CKVLReceiver::QueryMaskAndAntenna() { return SendAll(*this, kMaskAndAntennaQueries); }

bool CKVLReceiver::QueryMultipathReduction() { return SendAll(*this, kMultipathQueries); }

// The opening and closing tags of the table frame the replies; when a query between them is
// refused, the closing GOTROLE is not sent.
bool CKVLReceiver::QueryReceiverRole() { return SendAll(*this, kRoleQueries); }

bool CKVLReceiver::QueryRoverBaseClass() {
  return SendScriptLine("%ROVER_IGS_BASE%print,rover/base/rcv/got/class");
}

bool CKVLReceiver::QueryBaseSettings() { return SendAll(*this, kBaseQueries); }

bool CKVLReceiver::QueryRoverSettings() { return SendAll(*this, kRoverQueries); }

bool CKVLReceiver::QueryBasePosition() { return SendAll(*this, kBasePositionQueries); }

bool CKVLReceiver::ResetBaseManually() { return SendScriptLine("%RESET_BASE%set,rover/base/reset/manual,y"); }

void CKVLReceiver::SetRoverBaseAntennaSource(bool received) {
  SendScriptText(CVrnStringA("%RVRANTBASESRC%set,rover/base/ant/cur,") + (received ? "got" : "fix"));
}

// Sends two vertical offsets, first the antenna's and then that of its reference point; the
// horizontal parts are 0. With skipStationSetup set, neither is sent and the receiver keeps what
// it has.
void CKVLReceiver::SetBaseAntennaOffsets(const GnssSettings& settings) {
  if (settings.skipStationSetup != 0) return;
  const IAntennaCatalog& catalog = AntennaCatalog();
  double h = catalog.PhaseCentreOffset(settings.antenna);
  // An offset of 0.1 becomes 0.1188 and goes out as 0.118800.
  if (settings.antenna.adjustHeight != 0) h += kHeightAdjustment;
  if (!SendScriptText(platform::Format("%%CTrBASEANTOFFS1%%set,ref/ant/offs,{%lf,%lf,%lf}", 0.0, 0.0, h)))
    return;
  const std::optional<AntennaCatalogEntry> entry = catalog.FindAntenna(settings.antenna);
  // An entry marked ownTest uses h for both lines, the height adjustment included. Otherwise, or
  // when the antenna is not in the catalogue, the reference point offset is taken without the
  // adjustment.
  const double arp = entry && entry->ownTest ? h : catalog.ReferencePointOffset(settings.antenna);
  SendScriptText(platform::Format("%%CTrBASEANTOFFS2%%set,ref/ant/arpoffs,{%lf,%lf,%lf}", 0.0, 0.0, arp));
}

bool CKVLReceiver::SetCalibrationMode(int mode) {
  // The mode indexes the name table below, so it must be checked first. Unlike the date and need
  // queries, 0 is allowed here and sends "none".
  if (mode < 0 || mode > 3) {
    VRN_GUARD_FAIL(L"Unexpected mode value.");
    return false;
  }
  return SendScriptText(
      platform::Format("%%SETCALIBMODE%%set,ins/elc/calib/mode,%s", kCalibrationModeNames[mode]));
}

// The line is written with doubled percent signs but has no values, so Filled reduces them before
// it is sent as text.
bool CKVLReceiver::QueryCalibrationMode() {
  return SendScriptText(Filled("%%GETCALIBMODE%%print,ins/elc/calib/mode"));
}

bool CKVLReceiver::QueryCalibrationRemainingTime() {
  return SendScriptText(Filled("%%GETCALIBREMTIME%%print,ins/elc/calib/rtime"));
}

bool CKVLReceiver::QueryCalibrationDate(int mode) {
  const CalibrationQueryRow* row = CalibrationQueries(mode);
  // The null test comes first, so a mode without queries gives false and sends nothing.
  return row != nullptr && SendScriptText(Filled(row->date));
}

// Takes the same row as QueryCalibrationDate but its other line, so both accept the same modes, 1
// to 3.
bool CKVLReceiver::QueryCalibrationNeeded(int mode) {
  const CalibrationQueryRow* row = CalibrationQueries(mode);
  return row != nullptr && SendScriptText(Filled(row->needed));
}
