// The laser-height transmitters, self-resection and queries.
#include <cmath>
#include <string>

#include "device/gnss_settings.h"
#include "platform/format.h"
#include "receiver/kvl_receiver.h"

namespace {

constexpr int kHighestSite = 9;
constexpr int kLeastSiteCount = 3;
constexpr int kTransmitterCount = 4;
constexpr double kPenaltyVertical = 200.0;
constexpr double kPenaltyPlain = 0.2;

// The receiver's geodetic position text: hemisphere letters, whole degrees
// with their fraction and zero minutes and seconds, the height signed.
std::string PositionText(const FlarixSitePosition& position) {
  const double lat = position.latitude;
  const double lon = position.longitude;
  return platform::Format("{W84,%c%14.11fd0m0s,%c%015.11fd0m0s,%+.5f}", lat < 0.0 ? 'S' : 'N', std::fabs(lat),
                          lon < 0.0 ? 'W' : 'E', std::fabs(lon), position.height + position.heightOffset);
}

}  // namespace

void CKVLReceiver::SetFlarixPenalty(bool verticalResection) {
  if (!SendScriptText(CVrnStringA("%FLARIX_VERT_RESECT%set,/par/pos/pd/lumvar/clb/vert,") +
                      (verticalResection ? "on" : "off")))
    return;
  SendScriptText(platform::Format("%%FLARIX_PENALTY%%set,/par/pos/pd/lumvar/pen,%.4f",
                                  verticalResection ? kPenaltyVertical : kPenaltyPlain));
}

bool CKVLReceiver::StartFlarixSelfResection(int site) {
  if (site < 0 || site > kHighestSite) site = 0;
  if (!SendScriptLine("%FLARIX_SLF_SET_NMEAS%set,/par/pos/pd/lumvar/clb/num,36000")) return false;
  const int sites = site < kLeastSiteCount ? kLeastSiteCount : site + 1;
  if (!SendScriptText(platform::Format("%%FLARIX_SLF_SET_NSITE%%set,/par/pos/pd/lumvar/clb/nsite,%d", sites)))
    return false;
  if (!SendScriptText(
          platform::Format("%%FLARIX_SLF_START_SITE%%set,/par/pos/pd/lumvar/clb/start/%d,on", site)))
    return false;
  return SendScriptLine("%FLARIX_SLF_RESECT_RUN%set,/par/pos/pd/lumvar/clb/run,on");
}

bool CKVLReceiver::StopFlarixSelfResection() {
  return SendScriptLine("%FLARIX_SLF_SET_NMEAS%set,/par/pos/pd/lumvar/clb/num,1");
}

void CKVLReceiver::SetFlarixTransmitterPosition(const FlarixSitePosition& position) {
  SendScriptText(
      platform::Format("%%FLARIX_EXT_SET_POS%%set,/par/ref/lumvar/%d/geo/fix,", position.index + 1) +
      PositionText(position));
}

void CKVLReceiver::SetFlarixSitePosition(const FlarixSitePosition& position) {
  if (!SendScriptText(platform::Format("%%FLARIX_SLF_SET_POS%%set,/par/ref/lumvar/site/%d/%d/geo,",
                                       position.index + 1, position.site) +
                      PositionText(position)))
    return;
  SendScriptText(platform::Format("%%FLARIX_SLF_SET_RMS%%set,/par/pos/pd/lumvar/clb/sigma/%d,%.4f",
                                  position.site, position.sigma));
}

void CKVLReceiver::QueryFlarixPosition(bool selfResected) {
  SendScriptLine(selfResected ? "%FLARIX_GET_POS%print,/par/ref/lumvar//geo/slf"
                              : "%FLARIX_GET_POS%print,/par/ref/lumvar//geo/fix");
}

bool CKVLReceiver::QueryFlarixMode() {
  return SendScriptLine("%FLARIX_GET_ONOFF%print,/par/pos/pd/lumvar/mode");
}

bool CKVLReceiver::QueryFlarixRms() {
  if (!SendScriptLine("%FLARIX_GET_HRMS%print,/par/ref/lumvar/hrms")) return false;
  return SendScriptLine("%FLARIX_GET_VRMS%print,/par/ref/lumvar/vrms");
}

void CKVLReceiver::QueryFlarixMeasurementCount(int site) {
  SendScriptText(platform::Format("%%FLARIX_GET_NUMMEAS%%print,/par/pos/pd/lumvar/clb/numc/%d", site));
}

void CKVLReceiver::SetFlarixTransmitterList(const FlarixTransmitterSetup& setup) {
  const bool selfResection = setup.selfResection != 0;
  // FLARIX is off while the list changes; a refused list leaves it off.
  SetFlarixMode(false);
  if (selfResection) SetFlarixReferenceMode(false);
  ApplyFlarixSettings(*setup.sensor);
  for (int n = 1; n <= kTransmitterCount; ++n) {
    const bool inUse = setup.transmitterInUse[static_cast<std::size_t>(n - 1)] != 0;
    if (!SendScriptText(platform::Format("%%FLARIX_EXT_LIST%%set,/par/pos/pd/lumvar/list/%d,%s", n,
                                         inUse ? "on" : "off")))
      return;
  }
  if (selfResection) {
    SendScriptLine("%FLARIX_SLF_RESET%set,/par/pos/pd/lumvar/clb/reset,on");
  } else if (!SendScriptLine("%FLARIX_SLF_RESECT_RUN%set,/par/pos/pd/lumvar/clb/run,off")) {
    return;
  }
  SetFlarixReferenceMode(selfResection);
  SetFlarixMode(true);
}
