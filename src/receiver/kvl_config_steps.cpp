// Configuration steps of the receiver driver: antenna, base position and
// keep-position; turn-off, masks, satellite systems, signal tracking and
// multipath.
#include "receiver/kvl_config_steps.h"

#include <array>
#include <optional>
#include <string>

#include "platform/format.h"
#include "platform/text_codec.h"
#include "ports/comm_convert.h"
#include "receiver/antenna_catalog.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

constexpr double kHeightAdjustment = 0.0188;
// SetBasePosition wants these three low flag bits all set: flags 7 and 15 pass, flags 6 does not.
constexpr std::uint32_t kAllPresent = 7;
constexpr double kPdopMask = 30.0;

const char* OnOff(bool on) { return on ? "on" : "off"; }

bool IsBaseRole(std::int32_t role) { return role == 2; }

// ---- Signal tracking ----

struct TrackingContext {
  std::uint32_t systems;
  bool modern;
  // Both references point at objects of the caller, so a context must not outlive the
  // SetTrackingSignals call that builds it.
  const GnssSettingsSetPart& tracking;
  const ReceiverCaps& caps;
  std::int32_t model;

  bool Has(std::uint32_t bit) const { return (systems & bit) != 0; }
};

// The values are bits, so they combine: 9 is GPS with Galileo. kIrnss must stay equal to the 0x80
// that kvl_configure.cpp clears for older firmware.
constexpr std::uint32_t kGps = 1, kGlonass = 2, kSbas = 4, kGalileo = 8, kBeidou = 16, kQzss = 32,
                        kIrnss = 128;

// Line rows send a text. The other two run code of their own and stand in the table so that this
// happens at a fixed place in the sequence.
enum class TrackingStep { Line, GalileoE5, Exclusions };

// "{1}" of the line becomes "on" when the row's test holds, else "off".
struct TrackingRow {
  TrackingStep step;
  const char* line;
  // Null only in rows that are not Line steps, because SetTrackingSignals uses line and test of a
  // Line row without checking them.
  bool (*on)(const TrackingContext&);
};

// The row order is the order of sending. The Exclusions row stands after the waas/sat and
// qzss/saif rows, so that the whole group is switched first and single satellites are taken out
// afterwards.
constexpr TrackingRow kTrackingRows[] = {
    {TrackingStep::Line, "%trkGps%set,lock/gps/sat,{1}",
     [](const TrackingContext& c) { return c.Has(kGps); }},
    {TrackingStep::Line, "%trkGpsPCode%set,lock/gps/pcode,{{1},{1}}",
     [](const TrackingContext& c) { return IsOptionSelectedB2(c.caps); }},
    {TrackingStep::Line, "%trkGpsL2C%set,lock/gps/l2c,{{1},{1}}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkGpsL5%set,lock/gps/l5,{off,{1}}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkGlo%set,lock/glo/fcn,{1}",
     [](const TrackingContext& c) { return c.Has(kGlonass); }},
    {TrackingStep::Line, "%trkGloP%set,lock/glo/pcode,{{1},{1}}",
     [](const TrackingContext& c) { return c.modern || !IsModernReceiverModel(c.model) || c.model == 1033; }},
    {TrackingStep::Line, "%trkGloL2C%set,lock/glo/l2c,{1}",
     [](const TrackingContext& c) { return c.Has(kGlonass); }},
    {TrackingStep::Line, "%trkGloL3C%set,lock/glo/l3,{1}", [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkBdsSats%set,lock/beidou/sat,{1}",
     [](const TrackingContext& c) { return c.Has(kBeidou); }},
    {TrackingStep::Line, "%trkBdsB2%set,lock/beidou/b1c,{1}",
     [](const TrackingContext& c) { return c.tracking.beidouB1c != 0; }},
    {TrackingStep::Line, "%trkBdsB2%set,lock/beidou/b2,{1}",
     [](const TrackingContext& c) { return c.Has(kBeidou); }},
    {TrackingStep::Line, "%trkBdsB2%set,lock/beidou/signal/b2,{on,{1},off}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkBdsB3%set,lock/beidou/b3,{1}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkGal%set,lock/galileo/sat,{1}",
     [](const TrackingContext& c) { return c.Has(kGalileo); }},
    {TrackingStep::GalileoE5, nullptr, nullptr},
    {TrackingStep::Line, "%trkGalE6%set,lock/galileo/E6,{off,{1},off}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkWaasSats%set,lock/waas/sat,{1}",
     [](const TrackingContext& c) { return c.Has(kSbas); }},
    {TrackingStep::Line, "%trkWaasL5%set,lock/waas/l5,{1}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkSaif%set,lock/qzss/saif,{1}",
     [](const TrackingContext& c) { return c.Has(kSbas); }},
    {TrackingStep::Exclusions, nullptr, nullptr},
    {TrackingStep::Line, "%trkQzss%set,lock/qzss/sat,{1}",
     [](const TrackingContext& c) { return c.Has(kQzss); }},
    {TrackingStep::Line, "%trkQzssL1C%set,lock/qzss/l1c,{off,{1}}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkQzssL2C%set,lock/qzss/l2c,{{1},{1}}",
     [](const TrackingContext& c) { return c.tracking.qzssL2c != 0 || c.Has(kQzss) || c.modern; }},
    {TrackingStep::Line, "%trkQzssL5%set,lock/qzss/l5,{off,{1}}",
     [](const TrackingContext& c) { return c.modern; }},
    {TrackingStep::Line, "%trkIrnss%set,lock/irnss/sat,{1}",
     [](const TrackingContext& c) { return c.Has(kIrnss) && IsFirmwareAtLeast540(c.caps); }},
};

// The systems of positioning after GPS and GLONASS, in the order they are sent.
struct NavigationSystemRow {
  const char* line;
  std::uint32_t bit;
};
constexpr NavigationSystemRow kNavigationSystems[] = {
    {"set,pos/navsys/beidou,", kBeidou},   {"set,pos/navsys/sbas,", kSbas},   {"set,pos/navsys/qzss,", kQzss},
    {"set,pos/navsys/galileo,", kGalileo}, {"set,pos/navsys/irnss,", kIrnss},
};

}  // namespace

CVrnStringA FormatWgs84Position(double latitude, double longitude, double height) {
  return CVrnStringA("{") + comm_convert::FormatW84Position(latitude, longitude, height) + "}";
}

CVrnStringW GetAntennaRecordName(const AntennaRecord& antenna) { return antenna.name; }

// A null catalog is allowed: the next AntennaCatalog call then creates the default file catalog.
void CKVLReceiver::SetAntennaCatalog(std::shared_ptr<const IAntennaCatalog> catalog) {
  antennaCatalog = std::move(catalog);
}

// Creates the file catalog on first use when none was set, then keeps it. Use the reference within
// one step and do not hold it across SetAntennaCatalog, which replaces the object behind it.
const IAntennaCatalog& CKVLReceiver::AntennaCatalog() {
  if (!antennaCatalog)
    antennaCatalog = std::make_shared<CFileAntennaCatalog>(CFileAntennaCatalog::DefaultPath());
  return *antennaCatalog;
}

// ---- Antenna, base position and keep-position ----------------------------------

void CKVLReceiver::SetReferenceAntenna(const GnssSettings& s) {
  // Works in three stages: build and check the texts, choose the antenna input, then send the
  // reference data. With skipStationSetup set, just the input is chosen.
  const IAntennaCatalog& catalog = AntennaCatalog();
  const bool setsStation = s.skipStationSetup == 0;
  std::optional<AntennaCatalogEntry> entry;
  std::string identifier;
  std::string serial;
  if (setsStation) {
    entry = catalog.FindAntenna(s.antenna);
    // For a base whose catalog entry is marked ownTest, the identifier is a one-character prefix
    // and the trimmed name. In the other cases, an antenna unknown to the catalog included, the
    // catalog words it.
    if (entry && entry->ownTest && IsBaseRole(s.role)) {
      CVrnStringW name = s.antenna.name;
      identifier.assign(1, catalog.IdentifierPrefix(s.antenna.kind));
      identifier.append(platform::WideToUtf8(name.Trim().str()));
    } else {
      identifier = platform::WideToUtf8(catalog.IdentifierText(s.antenna).str());
    }
    // The catalog supplies the serial number unless the antenna is unknown or its entry is marked
    // noOwnSerial; then the one from the settings is used.
    const CVrnStringW wideSerial =
        entry && !entry->noOwnSerial ? catalog.SerialNumber(s.antenna) : s.antennaSerial;
    serial = platform::WideToUtf8(wideSerial.str());
    // Checked before anything goes out: a refused text sends nothing of the step.
    if (!kvl_command::IsSafeCommandText(identifier)) {
      RefuseConfigurationStep("CTrANTENNAREFID");
      return;
    }
    if (!kvl_command::IsSafeCommandText(serial)) {
      RefuseConfigurationStep("CTrANTENNASERNUM");
      return;
    }
  }

  const bool withL2 = ReceiverModelCode() == 1019;
  switch (catalog.InputKind(s.antenna)) {
    case IAntennaCatalog::kInputExternal:
      if (!SendScriptLine("set,ant/inp,ext")) return;
      if (withL2 && !SendScriptLine("set,dev/rf/l2/,on")) return;
      break;
    case IAntennaCatalog::kInputInternal:
      if (!SendScriptLine("set,ant/inp,int")) return;
      if (withL2 && !SendScriptLine("set,dev/rf/l2/,off")) return;
      break;
    // Another input kind leaves the input as it is, and the reference data still follows.
    default:
      break;
  }
  if (!setsStation) return;

  // An unknown antenna still sends the line, with {0.0000,0.0000,0.0000}, so that offsets set for
  // an earlier antenna do not remain.
  const std::array<double, 3> offsets = entry ? entry->phaseOffsets : std::array<double, 3>{};
  if (!SendScriptText(platform::Format("%%CTrANTENNAL2L1%%set,ref/ant/l2_l1,{%.4lf,%.4lf,%.4lf}", offsets[0],
                                       offsets[1], offsets[2])))
    return;
  if (!SendScriptText(CVrnStringA("%CTrANTENNAREFID%set,ref/ant/id,") + CVrnStringA(identifier))) return;
  // An empty serial number skips its line without ending the step.
  if (!serial.empty() && !SendScriptText(CVrnStringA("set,ref/ant/sernum,") + CVrnStringA(serial))) return;

  if (s.role == 0 || s.role == 2) {
    SetBaseAntennaTypeCmr(s);
  } else if (s.role == 1) {
    SetRoverBaseAntennaOffsets(s);
  }
}

void CKVLReceiver::SetBaseAntennaTypeCmr(const GnssSettings& s) {
  if (ReceiverModelCode() == 1017 || s.skipStationSetup != 0) return;
  const std::optional<AntennaCatalogEntry> entry = AntennaCatalog().FindAntenna(s.antenna);
  // An unknown antenna is announced as type 0. The offsets follow only when the type line went
  // through.
  if (SendScriptText(
          platform::Format("%%CTrANTENNABASE4cmr%%set,cmr/base/ant/type,%d", entry ? entry->cmrType : 0)))
    SetBaseAntennaOffsets(s);
}

void CKVLReceiver::SetRoverBaseAntennaOffsets(const GnssSettings& s) {
  if (ReceiverModelCode() == 1017) return;
  const IAntennaCatalog& catalog = AntennaCatalog();
  // Zeros go out when either antenna is unknown or the setting is off, so the line replaces the
  // offsets of an earlier base.
  std::array<double, 3> offsets{};
  // The base antenna's offsets count only where the own antenna is known too.
  if (s.receiver.setBaseAntennaOffsets != 0 && catalog.FindAntenna(s.antenna)) {
    if (const std::optional<AntennaCatalogEntry> base = catalog.FindAntenna(s.receiver.baseAntenna))
      offsets = base->phaseOffsets;
  }
  if (!SendScriptText(platform::Format("%%CTrANTENNARVR3a%%set,rover/base/ant/fix/l2_l1,{%.4lf,%.4lf,%.4lf}",
                                       offsets[0], offsets[1], offsets[2])))
    return;
  const std::int32_t format = s.receiver.correctionFormat;
  SetRoverBaseAntennaSource(format >= 1 && format <= 3);
}

bool CKVLReceiver::SetBasePosition(const GnssSettings& s) {
  const GeodeticPosition& mark = s.base.position;
  // An incomplete mark position or a skipped station set-up returns false with nothing sent, which
  // by itself does not halt the run.
  if ((mark.flags & kAllPresent) != kAllPresent || s.skipStationSetup != 0) return false;
  const IAntennaCatalog& catalog = AntennaCatalog();

  GeodeticPosition reference;
  // The fallback moves only the height: a mark at 100.0 with an offset of 1.5 gives 101.5 at the
  // same latitude and longitude.
  if (!catalog.PhaseCentrePosition(s.antenna, mark, reference)) {
    reference = mark;
    reference.height = mark.height + catalog.PhaseCentreOffset(s.antenna);
  }
  // Added to the catalog's result and to the fallback alike, so 101.5 becomes 101.5188.
  if (s.antenna.adjustHeight != 0) reference.height += kHeightAdjustment;
  const CVrnStringA referenceText =
      FormatWgs84Position(reference.latitude, reference.longitude, reference.height);
  if (!SendScriptText(CVrnStringA("%CTrBASEPOS0%set,ref/pos//geo,") + referenceText)) return false;

  if (ReceiverModelCode() != 1017) {
    GeodeticPosition arp;
    // Without an answer from the catalog this point is the mark raised by the antenna height
    // alone, without phase centre offset or adjustment.
    if (!catalog.ReferencePointPosition(s.antenna, mark, arp)) {
      arp = mark;
      arp.height = s.antenna.height + mark.height;
    }
    const std::optional<AntennaCatalogEntry> entry = catalog.FindAntenna(s.antenna);
    // In these cases the receiver is told the same point twice, as ref/pos and as ref/arp,
    // adjustment included.
    const bool announceReference = (entry && entry->ownTest) || s.antenna.useReferenceAsArp != 0;
    const CVrnStringA arpText =
        announceReference ? referenceText : FormatWgs84Position(arp.latitude, arp.longitude, arp.height);
    // Not a format: it goes out with the empty tag "%%".
    if (!SendScriptText(CVrnStringA("%%set,ref/arp//geo,") + arpText)) return false;
  }

  // These models also get the mark itself, with no antenna height added, and this line then
  // decides the result of the step.
  if (IsReceiverModelSetB(ReceiverModelCode()))
    return SendScriptText(CVrnStringA("%CTrBASEMARKPOINT%set,bt/svc/a/pos/geo,") +
                          FormatWgs84Position(mark.latitude, mark.longitude, mark.height));
  return true;
}

void CKVLReceiver::SetKeepPosition(const GnssSettings& s) {
  if (s.receiver.keepPosition == 0 || s.skipStationSetup != 0) return;
  // Raised like the fallback in SetBasePosition but without the adjustment: keepHeight 50.0 with
  // an offset of 1.5 sends 51.5.
  const double h = s.receiver.keepHeight + AntennaCatalog().PhaseCentreOffset(s.antenna);
  if (!SendScriptText(CVrnStringA("%CTrKPR1%set,ref/pos//geo,") +
                      FormatWgs84Position(s.receiver.keepLatitude, s.receiver.keepLongitude, h)))
    return;
  // Switched on last, so that the position to hold is set first. TurnOffUnusedFunctions may have
  // switched it off earlier in the script.
  SendScriptLine("%CTrKPR2%set,pos/pd/fixpos,on");
}

// ---- Turn-off, masks, systems, tracking and multipath ---------------------------

void CKVLReceiver::TurnOffUnusedFunctions(const GnssSettings& /*settings*/, bool notRover) {
  // This step precedes the role steps, which then set up their modes from a state where these are
  // off. A refused line below ends the step.
  DisablePeriodicMessages();
  portLogInterval = 0;
  if (!SendScriptLine("%CTrTURNOFF0%set,cur/term/imode,cmd")) return;
  if (!SendScriptLine("%CTrTURNOFF2%set,rover/mode/,off")) return;
  if (!SendScriptLine("%CTrTURNOFF3%set,base/mode/,off")) return;
  // Cleared only after the rover and base modes went off, so the fields do not run ahead of the
  // receiver.
  taggedInput = 0;
  taggedInputSaved = 0;
  if (notRover && !SendScriptLine("%CTrTURNOFF4%set,pos/mode/cur,sp")) return;
  if (!SendScriptLine("%%set,dev/modem/a/type,off")) return;
  if (HasRtk(caps)) SendScriptLine("%CTrTURNOFF7%set,pos/pd/fixpos,off");
}

void CKVLReceiver::DisablePeriodicMessages() {
  portLogInterval = 0;
  // Left out while rawLogInterval is not zero. When this line is refused, the larger set after it
  // is not sent either.
  if (rawLogInterval == 0 && !SendScriptLine("dm,,kvl/{RT,EE}")) return;
  SendScriptText(CVrnStringA("%PORT_UNLOG%dm,,") + BuildPeriodicMessageSet());
}

void CKVLReceiver::SetMasks(const GnssSettings& s) {
  const std::int32_t e = s.elevationMask;
  const FirmwareVersion& v = caps.firmware;
  if (!SendScriptText(platform::Format("%%CTrMASK0%%set,pos/pdop,%f", kPdopMask))) return;
  if (!SendScriptText(platform::Format("%%CTrMASK1%%set,pos/elm,%d", e))) return;
  if (!SendScriptText(platform::Format("%%CTrMASK2%%set,out/elm/cur/term,%d", e))) return;
  if (!SendScriptText(platform::Format("%%CTrMASK3%%set,lock/elm,%d", e))) return;
  // The constant comes first here but second in the next test: firmware 3.6.0 itself gets the RTK
  // mask, while 5.4.0 itself no longer gets MASK5.
  if (IsVersionAtMost({3, 6, 0}, v) && !SendScriptText(platform::Format("%%CTrMASK4%%set,pos/rtk/elm,%d", e)))
    return;
  if (IsVersionLess(v, {5, 4, 0}) && !SendScriptText("%CTrMASK5%set,lock/notvis,off")) return;
  if (HasLogOutputMask(s.modelCode))
    SendScriptText(platform::Format("%%CTrMASK6%%set,out/elm/cur/log,%d", e));
}

bool CKVLReceiver::SetNavigationSystems(int systemBits) {
  // For 9 this sends pos/sys,{on,off}, then galileo on and beidou, sbas, qzss and irnss off. A
  // system that is not chosen gets its "off" line too, so it does not stay on from an earlier
  // set-up.
  const auto m = static_cast<std::uint32_t>(systemBits);
  if (!SendScriptText(
          platform::Format("set,pos/sys,{%s,%s}", OnOff((m & kGps) != 0), OnOff((m & kGlonass) != 0))))
    return false;
  for (const NavigationSystemRow& row : kNavigationSystems)
    if (!SendScriptText(CVrnStringA(row.line) + OnOff((m & row.bit) != 0))) return false;
  // The argument order is not the table order: here qzss comes before sbas. The arguments are all
  // bool, so a swap would compile unnoticed.
  return EnableSystemsForPositioning((m & kGps) != 0, (m & kGlonass) != 0, (m & kBeidou) != 0,
                                     (m & kQzss) != 0, (m & kSbas) != 0, (m & kGalileo) != 0,
                                     (m & kIrnss) != 0);
}

bool CKVLReceiver::SetTrackingSignals(const GnssSettingsSetPart& t) {
  const auto systems = static_cast<std::uint32_t>(t.trackSystems);
  const bool modern = t.modernSignals != 0;
  // Ends up as 0 without Galileo, 3 with it, and 7 with modern signals as well. It is set ahead of
  // the loop because ApplyGalileoE5Tracking takes no argument.
  satelliteUse.galileoE5 = 0;
  if ((systems & kGalileo) != 0) satelliteUse.galileoE5 = modern ? 7 : 3;

  const TrackingContext context{systems, modern, t, caps, ReceiverModelCode()};
  for (const TrackingRow& row : kTrackingRows) {
    switch (row.step) {
      case TrackingStep::Line:
        if (!SendScriptText(FormatTemplate1(row.line, OnOff(row.on(context))))) return false;
        break;
      case TrackingStep::GalileoE5:
        ApplyGalileoE5Tracking();
        break;
      case TrackingStep::Exclusions:
        for (const GnssSettingsSetPart::Satellite& satellite : t.satellites) {
          if (satellite.used != 0) continue;
          const int prn = satellite.number;
          // An unused 133 is switched off under waas/sat and an unused 185 under qzss/saif. A
          // number outside both ranges, such as 12 or 170, is passed over and is not an error.
          if (prn >= 120 && prn <= 158) {
            if (!SendScriptText(platform::Format("%%SBAS_N%%set,lock/waas/sat/%d,off", prn))) return false;
          } else if (prn >= 183 && prn <= 192) {
            if (!SendScriptText(platform::Format("%%QZSS_N%%set,lock/qzss/saif/%d,off", prn))) return false;
          }
        }
        break;
    }
  }
  return true;
}

void CKVLReceiver::SetMultipathReduction(int codeMode, int carrierMode) {
  if (caps.multipathReduction == 0) return;
  const std::int32_t model = ReceiverModelCode();
  if (!SendScriptText(CVrnStringA("%CTrMPRCODE%set,raw/corr/ca/code,") +
                      GetMultipathModeName(model, codeMode)))
    return;
  // Model 1017 gets the code mode alone. Other models get the carrier mode only once the code line
  // went through.
  if (model != 1017)
    SendScriptText(CVrnStringA("%CTrMPRCARRIER%set,raw/corr/ca/carrier,") +
                   GetMultipathModeName(model, carrierMode));
}
