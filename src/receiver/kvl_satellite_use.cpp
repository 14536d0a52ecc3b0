/*
 * Switches single satellites in or out of the position and remembers what the receiver accepted.
 * Each per-constellation operation builds its command line and hands it to one shared helper,
 * which sends it and then updates the receiver's satelliteUse table. The table finds a satellite's
 * byte from its constellation's array and first number, and a number out of range has no byte.
 * EnableSystemsForPositioning later reads the zero bytes to send the exclusions again. The
 * template functions fill numbered placeholders, and the Galileo E5 tracking line is built with
 * them.
 */
#include "receiver/kvl_satellite_use.h"

#include <string_view>

#include "platform/format.h"
#include "receiver/kvl_receiver.h"

namespace {

const char* OnOff(bool on) { return on ? "on" : "off"; }

// Where {k} starts at text[i]: the length of the placeholder and k; 0 when
// there is none.
std::size_t Placeholder(std::string_view text, std::size_t i, std::size_t& k) {
  // Reads text[i] unchecked, so the caller must pass an index inside the text.
  if (text[i] != '{') return 0;
  std::size_t j = i + 1;
  k = 0;
  // Three digits are more than any template has; longer runs stay text.
  while (j < text.size() && j - i <= 3 && text[j] >= '0' && text[j] <= '9') k = k * 10 + (text[j++] - '0');
  // Rejects braces with no digit and those not closed right after the digits. "{12}" passes with k
  // = 12 and length 4.
  if (j == i + 1 || j >= text.size() || text[j] != '}') return 0;
  return j - i + 1;
}

// One pass over the template: inserted text is not searched again, so braces inside it stay as
// they are. The span holds pointers to the caller's strings, which must outlive the call.
CVrnStringA FillTemplate(std::string_view format, std::span<const CVrnStringA* const> texts) {
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size();) {
    std::size_t k = 0;
    const std::size_t n = Placeholder(format, i, k);
    // For k = 0 or k above the number of texts only the brace is copied, and the scan goes on with
    // the next character.
    if (n != 0 && k >= 1 && k <= texts.size()) {
      out += texts[k - 1]->str();
      i += n;
    } else {
      out += format[i++];
    }
  }
  return CVrnStringA(std::move(out));
}

}  // namespace

// ---- The table ----------------------------------------------------------------

void SatelliteUseTable::Reset() {
  // Clears the tracking choices but sets every satellite byte to 1, so a fresh table excludes
  // nothing.
  selectedSystems = 0;
  galileoE5 = 0;
  for (Constellation c :
       {Constellation::Gps, Constellation::Glonass, Constellation::Beidou, Constellation::Qzss,
        Constellation::Sbas, Constellation::Galileo, Constellation::Irnss})
    for (std::uint8_t& used : Bytes(c)) used = 1;
}

// The span points into the table itself: writing through it changes the table, and it is valid
// only as long as the table lives.
std::span<std::uint8_t> SatelliteUseTable::Bytes(Constellation c) {
  switch (c) {
    case Constellation::Gps:
      return gps;
    case Constellation::Glonass:
      return glonass;
    case Constellation::Beidou:
      return beidou;
    case Constellation::Qzss:
      return qzss;
    case Constellation::Sbas:
      return sbas;
    case Constellation::Galileo:
      return galileo;
    case Constellation::Irnss:
      return irnss;
  }
  // Reached only by a value outside the enumeration; the empty span then makes Entry return null.
  return {};
}

std::span<const std::uint8_t> SatelliteUseTable::Bytes(Constellation c) const {
  // Casting const away does no harm here, because the other overload only picks an array and the
  // view is handed back as read-only.
  return const_cast<SatelliteUseTable*>(this)->Bytes(c);
}

int SatelliteUseTable::FirstNumber(Constellation c) {
  switch (c) {
    case Constellation::Qzss:
      return 183;
    case Constellation::Sbas:
      return 120;
    default:
      return 1;
  }
}

std::uint8_t* SatelliteUseTable::Entry(Constellation c, int n) {
  const std::span<std::uint8_t> bytes = Bytes(c);
  // Computed signed, so a number below the first one turns negative instead of wrapping to a huge
  // index. QZSS 185 gives index 2, while 203 gives 20, one past the end, and so null.
  const long index = static_cast<long>(n) - FirstNumber(c);
  if (index < 0 || index >= static_cast<long>(bytes.size())) return nullptr;
  return &bytes[static_cast<std::size_t>(index)];
}

const std::uint8_t* SatelliteUseTable::Entry(Constellation c, int n) const {
  return const_cast<SatelliteUseTable*>(this)->Entry(c, n);
}

CVrnStringA FormatTemplate1(const CVrnStringA& format, const CVrnStringA& text1) {
  const CVrnStringA* texts[] = {&text1};
  return FillTemplate(format.str(), texts);
}

CVrnStringA FormatTemplate3(const CVrnStringA& format, const CVrnStringA& text1, const CVrnStringA& text2,
                            const CVrnStringA& text3) {
  const CVrnStringA* texts[] = {&text1, &text2, &text3};
  return FillTemplate(format.str(), texts);
}

// ---- The driver's operations --------------------------------------------------

namespace {

// The line is sent; only an accepted one is stored, and only for a number
// the table has.
void SendSatelliteUse(CKVLReceiver& receiver, SatelliteUseTable& table, Constellation c,
                      const std::string& line, int satellite, bool use) {
  // A refused line leaves the table as it was, so the table mirrors the receiver, not the request.
  if (!receiver.SendCommandString(line, -1, true, true)) return;
  if (std::uint8_t* entry = table.Entry(c, satellite)) *entry = use ? 1 : 0;
}

}  // namespace

void CKVLReceiver::SetGpsSatelliteUse(int satellite, bool use) {
  SendSatelliteUse(*this, satelliteUse, Constellation::Gps,
                   platform::Format("%%GPS_USED_SET%%set,pos/gps/sat/%d,%s", satellite, OnOff(use)),
                   satellite, use);
}

void CKVLReceiver::SetGlonassSatelliteUse(int satellite, bool use) {
  SendSatelliteUse(*this, satelliteUse, Constellation::Glonass,
                   platform::Format("%%GLO_USED_SET%%set,pos/glo/sat/%d,%s", satellite, OnOff(use)),
                   satellite, use);
}

void CKVLReceiver::SetGalileoSatelliteUse(int satellite, bool use) {
  SendSatelliteUse(*this, satelliteUse, Constellation::Galileo,
                   platform::Format("%%GALILEO_USED_SET%%set,pos/galileo/sat/%d,%s", satellite, OnOff(use)),
                   satellite, use);
}

void CKVLReceiver::SetBeidouSatelliteUse(int satellite, bool use) {
  // Numbers from 64 to 239 are still sent, but the table has no byte for them, so their state is
  // not remembered.
  if (satellite >= 240) return;
  // Satellites 1 to 5 are addressed under geo and the others under meo: 5 goes to geo, 6 to meo.
  // Both kinds share one array in the table.
  const bool geostationary = satellite >= 1 && satellite <= 5;
  const std::string line =
      geostationary
          ? platform::Format("%%BEIDOU_USED_SET%%set,pos/beidou/geo/sat/%d,%s", satellite, OnOff(use))
          : platform::Format("%%BEIDOU_USED_SET%%set,pos/beidou/meo/sat/%d,%s", satellite, OnOff(use));
  SendSatelliteUse(*this, satelliteUse, Constellation::Beidou, line, satellite, use);
}

void CKVLReceiver::SetSbasSatelliteUse(int satellite, bool use) {
  SendSatelliteUse(*this, satelliteUse, Constellation::Sbas,
                   platform::Format("%%SBAS_USED_SET%%set,pos/sbas/sat/%d,%s", satellite, OnOff(use)),
                   satellite, use);
}

// Takes the full number, such as 183 for the first satellite; the same number goes into the line
// and selects the byte.
void CKVLReceiver::SetQzssSatelliteUse(int satellite, bool use) {
  SendSatelliteUse(*this, satelliteUse, Constellation::Qzss,
                   platform::Format("%%QZSS_USED_SET%%set,pos/qzss/sat/%d,%s", satellite, OnOff(use)),
                   satellite, use);
}

void CKVLReceiver::SetIrnssSatelliteUse(int satellite, bool use) {
  SendSatelliteUse(*this, satelliteUse, Constellation::Irnss,
                   platform::Format("%%IRNSS_USED_SET%%set,pos/irnss/sat/%d,%s", satellite, OnOff(use)),
                   satellite, use);
}

// Sends its line as a script step and doesn't touch the table, so an exclusion made here is not
// among those EnableSystemsForPositioning repeats.
bool CKVLReceiver::SetSatelliteState(int satellite, bool use) {
  // GLONASS numbers come as the number times 100, so 2400 is satellite 24.
  const bool gps = satellite < 100;
  return SendScriptText(platform::Format("%%SATSTAT%%set,pos/%s/sat/%d,%s", gps ? "gps" : "glo",
                                         gps ? satellite : satellite / 100, OnOff(use)));
}

void CKVLReceiver::ApplyGalileoE5Tracking() {
  const std::uint32_t mask = satelliteUse.galileoE5;
  // The outer braces belong to the command and stay, since no digit follows the first one. A mask
  // of 5 gives "{on,off,on}" at the end of the line.
  SendScriptText(FormatTemplate3("%trkGalE5%set,lock/galileo/E5,{{1},{2},{3}}", OnOff((mask & 1u) != 0),
                                 OnOff((mask & 2u) != 0), OnOff((mask & 4u) != 0)));
}
