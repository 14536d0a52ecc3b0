/*
 * Converts what the receiver says about satellites into the forms the application uses: one number
 * range shared by the constellations, system letters, full GPS week numbers, status texts and
 * usage counts. The functions keep no state; they read constant tables keyed by a constellation
 * bit or a status code. Numbering runs both ways from one offset table, with BeiDou tested first
 * because it has two offsets and no row there. The counts share one sum, which takes a mask of
 * several bits, while the lookups expect a single bit.
 */
#include "listeners/satellite_numbering.h"

#include <array>

namespace {

// Each constellation is one bit, so that the counting functions can take several in one mask. The
// values match those ParseSatelliteList receives as its systemBit.
constexpr std::uint32_t kGps = 1;
constexpr std::uint32_t kGlonass = 2;
constexpr std::uint32_t kSbas = 4;
constexpr std::uint32_t kGalileo = 8;
constexpr std::uint32_t kBeidou = 16;
constexpr std::uint32_t kQzss = 32;
// Has the letter of kSbas but no offset row, so numbers under this bit pass through unchanged.
constexpr std::uint32_t kSbasSignals = 64;
constexpr std::uint32_t kIrnss = 128;

// The offset between a constellation's own numbers and the unified ones;
// BeiDou has two and is handled apart. Constellations not listed keep
// their numbers.
struct SystemOffset {
  std::uint32_t bit;
  // Added to an own number and subtracted from a unified one: GLONASS 5 becomes 42, and 42 becomes
  // 5 again.
  std::int32_t offset;
};

constexpr SystemOffset kOffsets[] = {
    {kGlonass, 37},
    {kGalileo, 70},
    {kQzss, 192},
    {kIrnss, 168},
};

// The bit must equal a row's bit; a mask of several bits finds nothing. GPS, SBAS and BeiDou have
// no row either, so null does not mean an unknown constellation. The pointer goes into the
// constant table and stays valid.
constexpr const SystemOffset* OffsetOf(std::uint32_t bit) {
  for (const SystemOffset& row : kOffsets)
    if (row.bit == bit) return &row;
  return nullptr;
}

// BeiDou's own numbers up to this one sit at own + 202, the others at own + 180.
constexpr std::uint32_t kLastBeidouLow = 58;
// The smallest unified number that SatellitePrnOf reads with the high offset: 240 - 180 = 60.
constexpr std::int32_t kFirstBeidouHighUnified = 240;
constexpr std::int32_t kBeidouLowOffset = 202;
constexpr std::int32_t kBeidouHighOffset = 180;

struct SystemLetter {
  std::uint32_t bit;
  const wchar_t* letter;
};

constexpr SystemLetter kLetters[] = {
    {kGps, L"G"},    {kGlonass, L"R"}, {kSbas, L"S"},        {kGalileo, L"E"},
    {kBeidou, L"C"}, {kQzss, L"J"},    {kSbasSignals, L"S"}, {kIrnss, L"I"},
};

constexpr std::size_t kStatusCodes = 64;

// The position is the status code, so the order must not change. Neighbouring literals join in
// C++: a comma lost between two entries would merge them and move each later text down by one
// code. The array would then end in a null pointer, which NavigationStatusText cannot turn into a
// string.
constexpr std::array<const wchar_t*, kStatusCodes> kStatusTexts = {
    L"L1 C/A code is used for absolute and DGNSS position computation",                    // 0
    L"L1 P code is used for absolute and DGNSS position computation",                      // 1
    L"L2 P code is used for absolute and DGNSS position computation",                      // 2
    L"Ionosphere-free combination is used for absolute position computation",              // 3
    L"Measurements are unavailable",                                                       // 4
    L"Ephemeris data is unavailable",                                                      // 5
    L"Unhealthy satellite as follows from operational (=ephemeris) SV health",             // 6
    L"Time-Frequency parameters from the ephemeris data set may be wrong (GLONASS only)",  // 7
    L"Initial conditions (position and velocity vectors) from the ephemeris data set may be wrong (GLONASS "
    L"only)",                                                                               // 8
    L"Almanac SV health indicator is unavailable for this satellite (GLONASS only)",        // 9
    L"Unhealthy satellite as follows from the almanac SV health indicator (GLONASS only)",  // 10
    L"Alert flag from the word \"HOW\" is set (GPS only)",                                  // 11
    L"URA indicates the absence of accuracy prediction for this SV (GPS only)",             // 12
    L"User excluded this satellite from position computation",                              // 13
    L"User excluded this satellite with this frequency channel number from position computation (GLONASS "
    L"only)",                                                                                         // 14
    L"This satellite is excluded from solution because its system number is unknown (GLONASS only)",  // 15
    L"This satellite has an elevation lower than the specified mask angle",                           // 16
    L"Unable to compute position with the given ephemeris data: For example, too many iterations have been "
    L"produced for solving Kepler's equation",                                                      // 17
    L"Ephemeris data is too old",                                                                   // 18
    L"This satellite does not belong to the constellation the user has selected",                   // 19
    L"Differential data from reference station unavailable for given satellite (DGNSS mode only)",  // 20
    L"DGNSS corrections are not available for this satellite, but its measurements are used in positioning, "
    L"along with DGNSS-corrected measurements from other satellites",                     // 21
    L"RAIM has detected wrong measurements",                                              // 22
    L"SNR is below a specified minimum level",                                            // 23
    L"This satellite is not used in RUVO local mode",                                     // 24
    L"Reserved",                                                                          // 25
    L"DLL is not settled",                                                                // 26
    L"Ionospheric corrections are not received from a reference station",                 // 27
    L"Coarse code outlier on the order of hundreds of meters or more has been detected",  // 28
    L"Ephemeris index is unavailable (no ephemeris information; similar to code 05)",     // 29
    L"This satellite is not used in RTK processing (similar to code 20 but is used specifically for RTK)",  // 30
    L"This satellite is excluded from RTK processing because a wrong combination of measurements has been "
    L"detected::",                                                                          // 31
    L"This satellite is excluded from OmniSTAR HP position computation",                    // 32
    L"",                                                                                    // 33
    L"",                                                                                    // 34
    L"",                                                                                    // 35
    L"",                                                                                    // 36
    L"",                                                                                    // 37
    L"",                                                                                    // 38
    L"",                                                                                    // 39
    L"",                                                                                    // 40
    L"L1C/A and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",       // 41
    L"L1P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",         // 42
    L"L2P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",         // 43
    L"L1P, L2P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",    // 44
    L"L1C/A, L2P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",  // 45
    L"(L5/L3/B3 measurements are used in RTK processing and DGNSS solution)",               // 46
    L"L2C and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",         // 47
    L"L1P, L2C and L5/L3/B3 measurements are in RTK processing and DGNSS solution",         // 48
    L"L1C/A, L2C and L5/L3/B3 measurements are used in RTK processing and DGNSS solution",  // 49
    L"Reserved",                                                                            // 50
    L"L1 C/A slot is used in RTK processing and DGNSS solution",                            // 51
    L"L1 P slot is used in RTK processing and DGNSS solution",                              // 52
    L"L2 P slot is used in RTK processing and DGNSS solution",                              // 53
    L"L1 P & L2 P measurements are used in RTK processing and DGNSS solution",              // 54
    L"L1 C/A & L2 P measurements are used in RTK processing and DGNSS solution",            // 55
    L"This satellite is used for OmniSTAR HP position computation",                         // 56
    L"L2C measurements are used in RTK processing and DGNSS solution",                      // 57
    L"L1 P & L2C measurements are used in RTK processing and DGNSS solution",               // 58
    L"L1 C/A & L2C measurements are used in RTK processing and DGNSS solution",             // 59
    L"SBAS data is used to augment positioning engines of the rover receiver",              // 60
    L"This satellite is used in RTK extrapolation mode when RTK data from a reference station is unavailable "
    L"for the given satellite",                   // 61
    L"Reserved",                                  // 62
    L"Satellite navigation status is undefined",  // 63
};

// Which of SatUsageCounts a sum reads.
constexpr std::size_t kListed = 0;
// These constants index a map entry directly, so they have to follow the order of its values.
constexpr std::size_t kAvailable = 1;
constexpr std::size_t kUsed = 2;

// An entry counts when its key has no bit outside the mask. With mask 3 the keys 1, 2 and 3 are
// summed, but key 5 is left out whole because of its bit 4. A key of 0 fits every mask, and an
// empty map gives 0.
std::uint32_t SumOf(const ReceiverData::SatUsageMap& counts, std::uint32_t mask, std::size_t which) {
  std::uint32_t sum = 0;
  for (const auto& [key, entry] : counts)
    if ((key | mask) == mask) sum += entry[which];
  return sum;
}

}  // namespace

// BeiDou has to be handled before the table, where it has no row. Own numbers 54 to 58 give 256 to
// 260, more than 8 bits hold, so a caller must check before narrowing the result, as
// ParseSatelliteRecord does. A bit without an offset returns the number as it came, and the own
// number is not checked against the constellation's range.
std::uint32_t UnifiedSatelliteNumber(std::uint32_t systemBit, std::uint32_t ownNumber) {
  if (systemBit == kBeidou)
    return ownNumber <= kLastBeidouLow ? ownNumber + kBeidouLowOffset : ownNumber + kBeidouHighOffset;
  if (const SystemOffset* row = OffsetOf(systemBit))
    return ownNumber + static_cast<std::uint32_t>(row->offset);
  return ownNumber;
}

// The split for BeiDou is made on the unified number: 239 gives 37 and 240 gives 60. The
// arithmetic is signed, so a number below its constellation's offset comes out negative instead of
// wrapping: 30 for GLONASS gives -7.
std::int32_t SatellitePrnOf(std::uint32_t systemBit, std::int32_t unifiedNumber) {
  if (systemBit == kBeidou)
    return unifiedNumber >= kFirstBeidouHighUnified ? unifiedNumber - kBeidouHighOffset
                                                    : unifiedNumber - kBeidouLowOffset;
  if (const SystemOffset* row = OffsetOf(systemBit)) return unifiedNumber - row->offset;
  return unifiedNumber;
}

// Looks for one exact bit. A mask of several constellations, or 0, matches no row and gives "U".
std::wstring SatelliteSystemLetter(std::uint32_t systemBit) {
  for (const SystemLetter& row : kLetters)
    if (row.bit == systemBit) return row.letter;
  return L"U";
}

// GPS broadcasts the week modulo 1024, so the missing cycles are added by a window: 51 to 1023
// become 2099 to 3071, and 0 to 50 become 3072 to 3122. Together these are 1024 consecutive weeks,
// so each short number has one meaning. From 1024 on the week is taken as full already, so a
// second call changes nothing.
std::int32_t ExpandGpsWeekNumber(std::int32_t week) {
  if (week <= 50) return week + 3072;
  if (week < 1024) return week + 2048;
  return week;
}

std::wstring NavigationStatusText(std::uint32_t code) {
  // Keeps the index inside the table. The all-ones status that InfoOfGsvEntry sets for NMEA data
  // ends here with an empty text. Codes 33 to 40 give an empty text too, so an empty result does
  // not prove the code was out of range.
  if (code >= kStatusCodes) return {};
  return kStatusTexts[code];
}

// The mask selects whole map entries by key, as SumOf describes; the three counting functions
// differ only in the value they read from each entry.
std::uint32_t CountSatellitesOfSystems(const ReceiverData::SatUsageMap& counts, std::uint32_t mask) {
  return SumOf(counts, mask, kListed);
}

std::uint32_t CountAvailableSatellitesOfSystems(const ReceiverData::SatUsageMap& counts, std::uint32_t mask) {
  return SumOf(counts, mask, kAvailable);
}

// Reads the used value as stored in the counts; it does not evaluate status codes itself.
std::uint32_t CountUsedSatellitesOfSystems(const ReceiverData::SatUsageMap& counts, std::uint32_t mask) {
  return SumOf(counts, mask, kUsed);
}
