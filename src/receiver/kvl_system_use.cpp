// The satellite systems used in positioning, and the multipath mode names.
#include <iterator>
#include <span>
#include <utility>

#include "receiver/kvl_receiver.h"
#include "receiver/receiver_conditions.h"

namespace {

// One system of positioning: its lines on (then its exclusions from the
// table are sent again through the operation), or its lines off.
struct PositioningSystemRow {
  // Selects the byte array and first number from which the exclusions are read.
  Constellation constellation;
  // Up to two lines, sent in order; a null second entry means there is only one.
  const char* on[2];
  const char* off[2];
  // The operation that sends and records a single satellite; it is called with false for each
  // excluded one.
  void (CKVLReceiver::*exclude)(int, bool);
};

// In the order they are sent. GPS off leaves the tracking too, not only the
// positioning.
constexpr PositioningSystemRow kPositioningSystems[] = {
    {Constellation::Glonass,
     {"set,pos/glo/fcn,on", "set,pos/glo/sat,on"},
     {"set,pos/glo/fcn,off", nullptr},
     &CKVLReceiver::SetGlonassSatelliteUse},
    {Constellation::Gps,
     {"set,pos/gps/sat,on", nullptr},
     {"set,lock/gps/sat,off", nullptr},
     &CKVLReceiver::SetGpsSatelliteUse},
    {Constellation::Galileo,
     {"set,pos/galileo/sat,on", nullptr},
     {"set,pos/galileo/sat,off", nullptr},
     &CKVLReceiver::SetGalileoSatelliteUse},
    {Constellation::Beidou,
     {"set,pos/beidou/geo/sat,on", "set,pos/beidou/meo/sat,on"},
     {"set,pos/beidou/geo/sat,off", "set,pos/beidou/meo/sat,off"},
     &CKVLReceiver::SetBeidouSatelliteUse},
    {Constellation::Sbas,
     {"set,pos/sbas/sat,on", nullptr},
     {"set,pos/sbas/sat,off", nullptr},
     &CKVLReceiver::SetSbasSatelliteUse},
    {Constellation::Qzss,
     {"set,pos/qzss/sat,on", nullptr},
     {"set,pos/qzss/sat,off", nullptr},
     &CKVLReceiver::SetQzssSatelliteUse},
    {Constellation::Irnss,
     {"set,pos/irnss/sat,on", nullptr},
     {"set,pos/irnss/sat,off", nullptr},
     &CKVLReceiver::SetIrnssSatelliteUse},
};

}  // namespace

bool CKVLReceiver::EnableSystemsForPositioning(bool gps, bool glonass, bool beidou, bool qzss, bool sbas,
                                               bool galileo, bool irnss) {
  // Follows the order of the rows above, not that of the parameters, because both are read with
  // the same index. A new or moved row needs the same change here.
  const bool use[] = {glonass, gps, galileo, beidou, sbas, qzss, irnss};
  bool result = false;
  for (std::size_t i = 0; i < std::size(kPositioningSystems); ++i) {
    const PositioningSystemRow& row = kPositioningSystems[i];
    for (const char* line : use[i] ? row.on : row.off) {
      if (line == nullptr) continue;
      result = SendScriptLine(line);
      // The first failed line ends the call: systems already handled keep their new state, later
      // ones their old one.
      if (!result) return false;
    }
    // A system switched off needs no exclusions; its bytes stay in the table for the next time it
    // is switched on.
    if (!use[i]) continue;
    const std::span<const std::uint8_t> bytes = std::as_const(satelliteUse).Bytes(row.constellation);
    // Runs after the lines that switch the whole system on, so that these don't override single
    // exclusions. A zero at index 4 of GPS excludes satellite 5, at index 2 of QZSS satellite 185.
    // These calls return nothing, so a refusal here doesn't change the result.
    for (std::size_t k = 0; k < bytes.size(); ++k)
      if (bytes[k] == 0)
        (this->*row.exclude)(SatelliteUseTable::FirstNumber(row.constellation) + static_cast<int>(k), false);
  }
  return result;
}

const char* CKVLReceiver::GetMultipathModeName(std::int32_t modelCode, std::int32_t flag) {
  // The new mode's name needs all three conditions: a modern model, not 1017, and a flag of
  // exactly 1. Everything else is "normal".
  return IsModernReceiverModel(modelCode) && modelCode != 1017 && flag == 1 ? "mpnew" : "normal";
}
