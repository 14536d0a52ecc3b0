/*
 * Checks helpers that translate satellite numbers and codes, mostly by tables of input and
 * expected result walked in a loop. A unified number spans all constellations, an own number is
 * the one used inside a single constellation, and a constellation is named by one bit. Flag lookup
 * and the two conversions are checked against each other; letters, ten-bit weeks, counts by mask
 * and status texts stand alone. The tests share no state.
 */
#include "listeners/satellite_numbering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The ranges are probed at their first and last numbers, so a limit that moves by one breaks a
// row. Bit 0 marks a number without a constellation: 0 and -1, the gaps 107 to 119 and 159 to 168,
// and 245 and 255.
TEST(SatelliteNumbering, EveryRangeEdgeHasItsConstellation) {
  struct Row {
    std::int32_t unified;
    std::uint32_t bit;
  };
  const Row rows[] = {
      {0, 0},    {1, 1},    {37, 1},   {38, 2},   {70, 2},    {71, 8},    {106, 8},  {107, 0},  {119, 0},
      {120, 4},  {158, 4},  {159, 0},  {168, 0},  {169, 128}, {182, 128}, {183, 64}, {192, 64}, {193, 32},
      {202, 32}, {203, 16}, {239, 16}, {240, 16}, {244, 16},  {245, 0},   {255, 0},  {-1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.unified);
    EXPECT_EQ(SatelliteSystemFlagOf(row.unified), row.bit);
  }
}

// The rows show the offset of each constellation: 38 - 1 = 37 for bit 2, 71 - 1 = 70 for bit 8,
// 169 - 1 = 168 for bit 128 and 193 - 1 = 192 for bit 32. Bits 1, 4 and 64 keep the number. Bit 16
// has two offsets, 203 - 1 = 202 up to 239 and 240 - 60 = 180 from there.
TEST(SatelliteNumbering, OwnAndUnifiedNumbersConvertBothWays) {
  struct Row {
    std::uint32_t bit;
    std::uint32_t own;
    std::int32_t unified;
  };
  const Row rows[] = {
      {1, 1, 1},      {1, 37, 37},   {2, 1, 38},     {2, 33, 70},  {4, 120, 120},
      {4, 158, 158},  {8, 1, 71},    {8, 36, 106},   {32, 1, 193}, {32, 10, 202},
      {64, 183, 183}, {128, 1, 169}, {128, 14, 182}, {16, 1, 203}, {16, 37, 239},
      {16, 60, 240},  {16, 64, 244}, {0, 55, 55},    {3, 55, 55},  // no single known bit: unchanged
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "bit " << row.bit << " own " << row.own);
    EXPECT_EQ(UnifiedSatelliteNumber(row.bit, row.own), static_cast<std::uint32_t>(row.unified));
    EXPECT_EQ(SatellitePrnOf(row.bit, row.unified), static_cast<std::int32_t>(row.own));
    // Bits 0 and 3 name no single constellation, so the lookup cannot give them back: 55 lies in
    // the range 38 to 70 and would return 2.
    if (row.bit != 0 && row.bit != 3) {
      EXPECT_EQ(SatelliteSystemFlagOf(row.unified), row.bit);
    }
  }
}

// BeiDou's two offsets meet at different places on the way in and out.
TEST(SatelliteNumbering, BeidouSplitsWhereTheReceiverSplitsIt) {
  // On the way in the split falls between 58 and 59: 58 + 202 = 260, but 59 + 180 = 239.
  EXPECT_EQ(UnifiedSatelliteNumber(16, 58), 260u);
  EXPECT_EQ(UnifiedSatelliteNumber(16, 59), 239u);
  EXPECT_EQ(UnifiedSatelliteNumber(16, 38), 240u);
  // On the way out it falls between 239 and 240: 239 - 202 = 37 and 240 - 180 = 60. Own number 38
  // thus goes in as 240 and comes back as 60, so the two functions are not inverse for every
  // number.
  EXPECT_EQ(SatellitePrnOf(16, 239), 37);
  EXPECT_EQ(SatellitePrnOf(16, 240), 60);
  EXPECT_EQ(SatellitePrnOf(16, 260), 80);
}

// Bits 4 and 64 share the letter S, so a letter cannot be turned back into a bit. Zero, a
// combination such as 3 and a bit beyond the known ones such as 256 give U.
TEST(SatelliteNumbering, LettersOfTheConstellationBits) {
  struct Row {
    std::uint32_t bit;
    const wchar_t* letter;
  };
  const Row rows[] = {{1, L"G"},  {2, L"R"},   {4, L"S"}, {8, L"E"}, {16, L"C"}, {32, L"J"},
                      {64, L"S"}, {128, L"I"}, {0, L"U"}, {3, L"U"}, {256, L"U"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bit);
    EXPECT_EQ(SatelliteSystemLetter(row.bit), row.letter);
  }
}

// A week from 0 to 1023 is moved by a multiple of 1024 into the window 2099 to 3122. The step
// changes at 51: 50 + 3072 = 3122, but 51 + 2048 = 2099. The rows from 1024 up pass unchanged as
// full weeks. Negative weeks take the larger step: -1 + 3072 = 3071.
TEST(SatelliteNumbering, TenBitWeeksLandInTheWindow) {
  struct Row {
    std::int32_t week;
    std::int32_t full;
  };
  const Row rows[] = {{0, 3072},    {50, 3122},   {51, 2099}, {1023, 3071},
                      {1024, 1024}, {2300, 2300}, {-1, 3071}, {-3072, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.week);
    EXPECT_EQ(ExpandGpsWeekNumber(row.week), row.full);
  }
}

// An entry counts when its key has no bit outside the mask; sharing a bit is not enough. Mask 1
// leaves key 3 out and lists 1 + 10 = 11, while mask 3 takes it in and lists 1 + 10 + 20 + 100 =
// 131. Key 0 has no bits and so counts under every mask, even mask 0.
TEST(SatelliteNumbering, CountsAddTheEntriesInsideTheMask) {
  // listed, available, used
  const ReceiverData::SatUsageMap counts = {
      {0, {1, 1, 1}}, {1, {10, 8, 6}}, {2, {20, 15, 12}}, {3, {100, 90, 80}}, {4, {40, 30, 25}}};
  struct Row {
    std::uint32_t mask;
    std::uint32_t listed;
    std::uint32_t available;
    std::uint32_t used;
  };
  const Row rows[] = {
      {0, 1, 1, 1},           // only the unknown constellation
      {1, 11, 9, 7},          // 0 and 1
      {1 | 2, 131, 114, 99},  // 0, 1, 2 and 3: key 3 lies inside the mask
      {4, 41, 31, 26},        // 0 and 4
      {0xFF, 171, 144, 124},  // all
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mask);
    EXPECT_EQ(CountSatellitesOfSystems(counts, row.mask), row.listed);
    EXPECT_EQ(CountAvailableSatellitesOfSystems(counts, row.mask), row.available);
    EXPECT_EQ(CountUsedSatellitesOfSystems(counts, row.mask), row.used);
  }
  EXPECT_EQ(CountSatellitesOfSystems({}, 0xFF), 0u);
}

// The expected texts are exact, so spacing and punctuation count, such as the parentheses around
// the whole of entry 46. Codes 33 to 40 and the rows from 64 up give an empty text, whereas 25, 50
// and 62 give a real one. The largest 32-bit code checks that the lookup is bounded.
TEST(SatelliteNumbering, NavigationStatusTextsAreTheReceiversOwn) {
  struct Row {
    std::uint32_t code;
    const wchar_t* text;
  };
  const Row rows[] = {
      {0, L"L1 C/A code is used for absolute and DGNSS position computation"},
      {1, L"L1 P code is used for absolute and DGNSS position computation"},
      {2, L"L2 P code is used for absolute and DGNSS position computation"},
      {3, L"Ionosphere-free combination is used for absolute position computation"},
      {4, L"Measurements are unavailable"},
      {5, L"Ephemeris data is unavailable"},
      {6, L"Unhealthy satellite as follows from operational (=ephemeris) SV health"},
      {7, L"Time-Frequency parameters from the ephemeris data set may be wrong (GLONASS only)"},
      {8,
       L"Initial conditions (position and velocity vectors) from the ephemeris data set may be wrong "
       L"(GLONASS only)"},
      {9, L"Almanac SV health indicator is unavailable for this satellite (GLONASS only)"},
      {10, L"Unhealthy satellite as follows from the almanac SV health indicator (GLONASS only)"},
      {11, L"Alert flag from the word \"HOW\" is set (GPS only)"},
      {12, L"URA indicates the absence of accuracy prediction for this SV (GPS only)"},
      {13, L"User excluded this satellite from position computation"},
      {14,
       L"User excluded this satellite with this frequency channel number from position computation (GLONASS "
       L"only)"},
      {15, L"This satellite is excluded from solution because its system number is unknown (GLONASS only)"},
      {16, L"This satellite has an elevation lower than the specified mask angle"},
      {17,
       L"Unable to compute position with the given ephemeris data: For example, too many iterations have "
       L"been produced for solving Kepler's equation"},
      {18, L"Ephemeris data is too old"},
      {19, L"This satellite does not belong to the constellation the user has selected"},
      {20, L"Differential data from reference station unavailable for given satellite (DGNSS mode only)"},
      {21,
       L"DGNSS corrections are not available for this satellite, but its measurements are used in "
       L"positioning, along with DGNSS-corrected measurements from other satellites"},
      {22, L"RAIM has detected wrong measurements"},
      {23, L"SNR is below a specified minimum level"},
      {24, L"This satellite is not used in RUVO local mode"},
      {25, L"Reserved"},
      {26, L"DLL is not settled"},
      {27, L"Ionospheric corrections are not received from a reference station"},
      {28, L"Coarse code outlier on the order of hundreds of meters or more has been detected"},
      {29, L"Ephemeris index is unavailable (no ephemeris information; similar to code 05)"},
      {30,
       L"This satellite is not used in RTK processing (similar to code 20 but is used specifically for RTK)"},
      {31,
       L"This satellite is excluded from RTK processing because a wrong combination of measurements has been "
       L"detected::"},
      {32, L"This satellite is excluded from OmniSTAR HP position computation"},
      {33, L""},
      {34, L""},
      {35, L""},
      {36, L""},
      {37, L""},
      {38, L""},
      {39, L""},
      {40, L""},
      {41, L"L1C/A and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {42, L"L1P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {43, L"L2P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {44, L"L1P, L2P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {45, L"L1C/A, L2P and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {46, L"(L5/L3/B3 measurements are used in RTK processing and DGNSS solution)"},
      {47, L"L2C and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {48, L"L1P, L2C and L5/L3/B3 measurements are in RTK processing and DGNSS solution"},
      {49, L"L1C/A, L2C and L5/L3/B3 measurements are used in RTK processing and DGNSS solution"},
      {50, L"Reserved"},
      {51, L"L1 C/A slot is used in RTK processing and DGNSS solution"},
      {52, L"L1 P slot is used in RTK processing and DGNSS solution"},
      {53, L"L2 P slot is used in RTK processing and DGNSS solution"},
      {54, L"L1 P & L2 P measurements are used in RTK processing and DGNSS solution"},
      {55, L"L1 C/A & L2 P measurements are used in RTK processing and DGNSS solution"},
      {56, L"This satellite is used for OmniSTAR HP position computation"},
      {57, L"L2C measurements are used in RTK processing and DGNSS solution"},
      {58, L"L1 P & L2C measurements are used in RTK processing and DGNSS solution"},
      {59, L"L1 C/A & L2C measurements are used in RTK processing and DGNSS solution"},
      {60, L"SBAS data is used to augment positioning engines of the rover receiver"},
      {61,
       L"This satellite is used in RTK extrapolation mode when RTK data from a reference station is "
       L"unavailable for the given satellite"},
      {62, L"Reserved"},
      {63, L"Satellite navigation status is undefined"},
      {64, L""},
      {200, L""},
      {0xFFFFFFFF, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(NavigationStatusText(row.code), row.text);
  }
}

}  // namespace
