/*
 * Checks the readers that turn a base station's position text into numbers, and the helper that
 * fits a name to a fixed width. Both readers share the angle notation of hemisphere letter,
 * degrees, minutes and seconds, and both leave the caller's structure untouched when they refuse a
 * text. ReadSetupPosition takes three values and is told whether to expect a brace, while
 * ReadReferenceText looks for a longer record whose last four fields may be missing. The tests are
 * tables, run row by row against an output prefilled with marker values.
 */
#include "listeners/base_position_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scoped_locale.h"

namespace {

using base_position_text::ReadReferenceText;
using base_position_text::ReadSetupPosition;
using base_position_text::ReferenceText;
using base_position_text::SetupPosition;

// In degrees. The expected angles are written to ten decimals, which leaves a rounding error of up
// to 5e-11, well inside this tolerance.
constexpr double kAngleTolerance = 1e-9;

// ---- Set-up positions -------------------------------------------------------------------

TEST(BasePositionText, SetupPositionsReadInEveryFormOrNotAtAll) {
  // Minutes count as 1/60 and seconds as 1/3600 of a degree, so the first row gives 55 + 45/60 +
  // 12.5/3600 = 55.7534722222. Only N and E, in either case, make an angle positive. The limits
  // apply to the finished angle: 90d0m0s passes and 90d0m1s does not. The braced flag has to agree
  // with the text in both directions.
  const struct {
    const char* name;
    const wchar_t* text;
    bool braced;
    bool ok;
    double latitude, longitude, height;
  } rows[] = {
      {"degrees, minutes, seconds", L"N55d45m12.5s,E037d37m0.0s,150.25", false, true, 55.7534722222,
       37.6166666667, 150.25},
      {"braced", L"{S33d52m0s,W151d12m30s,20.0}", true, true, -33.8666666667, -151.2083333333, 20.0},
      {"decimal degrees", L"{N55.752446967d0m0s,E037.6225693401d0m0s,+152.10000}", true, true, 55.752446967,
       37.6225693401, 152.1},
      {"lower-case hemispheres", L"n1d30m0s,e2d0m36s,-5", false, true, 1.5, 2.01, -5.0},
      {"any other letter is south or west", L"X10d0m0s,Q20d0m0s,1", false, true, -10.0, -20.0, 1.0},
      {"blanks before numbers", L"N 10d 30m 0s,E 1d 0m 0s, 7", false, true, 10.5, 1.0, 7.0},
      {"the poles and the date line", L"S90d0m0s,W180d0m0s,0", false, true, -90.0, -180.0, 0.0},
      {"brace asked for", L"N1d0m0s,E1d0m0s,1", true, false, 0, 0, 0},
      {"brace not asked for", L"{N1d0m0s,E1d0m0s,1}", false, false, 0, 0, 0},
      {"height missing", L"N1d0m0s,E1d0m0s,", false, false, 0, 0, 0},
      {"seconds' mark missing", L"N1d0m0,E1d0m0s,1", false, false, 0, 0, 0},
      {"longitude missing", L"N1d0m0s,", false, false, 0, 0, 0},
      {"decimal comma", L"N1d0m0,5s,E1d0m0s,1", false, false, 0, 0, 0},
      {"empty", L"", false, false, 0, 0, 0},
      {"latitude beyond a pole", L"N90d0m1s,E1d0m0s,1", false, false, 0, 0, 0},
      {"longitude beyond the date line", L"N1d0m0s,W181d0m0s,1", false, false, 0, 0, 0},
      {"height not a number", L"N1d0m0s,E1d0m0s,nan", false, false, 0, 0, 0},
      {"infinite height", L"N1d0m0s,E1d0m0s,inf", false, false, 0, 0, 0},
      {"infinite seconds", L"N1d0m-infs,E1d0m0s,1", false, false, 0, 0, 0},
  };
  // The whole table runs under a locale that writes decimals with a comma. A reader that followed
  // the locale would stop at the point in 12.5 and take 0,5 for a number, so both kinds of row
  // would fail.
  testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Three different non-zero markers, so that a refused text which wrote even one field, or
    // swapped two, is noticed below.
    SetupPosition out{1, 2, 3};
    EXPECT_EQ(ReadSetupPosition(row.text, row.braced, out), row.ok);
    if (!row.ok) {
      EXPECT_EQ(out.latitude, 1);
      EXPECT_EQ(out.longitude, 2);
      EXPECT_EQ(out.height, 3);
      continue;
    }
    EXPECT_NEAR(out.latitude, row.latitude, kAngleTolerance);
    EXPECT_NEAR(out.longitude, row.longitude, kAngleTolerance);
    EXPECT_DOUBLE_EQ(out.height, row.height);
  }
}

// ---- Reference texts --------------------------------------------------------------------

const std::string kFull = R"({W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,17,ANT1,x,"d",3})";
// Holds 17 fields although it has only 12 parts between commas: the datum is fixed text and does
// not count, the two angles give four fields each (letter, degrees, minutes, seconds), and nine
// more follow from the height to the identifier. The antenna, a text, the quoted text and the last
// number bring kFull to 21.
const std::string kUpToIdentifier = "{W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,17";

TEST(BasePositionText, ReferenceTextGivesItsFields) {
  ReferenceText out;
  ASSERT_TRUE(ReadReferenceText(kFull, out));
  EXPECT_NEAR(out.latitude, 55.7504166667, kAngleTolerance);
  EXPECT_NEAR(out.longitude, 37.6166666667, kAngleTolerance);
  EXPECT_DOUBLE_EQ(out.height, 150.0);
  EXPECT_EQ(out.heightKind, 'V');
  EXPECT_DOUBLE_EQ(out.measuredHeight, 1.5);
  EXPECT_EQ(out.baseType, 'R');
  EXPECT_EQ(out.baseIdentifier, 17);
  EXPECT_EQ(out.antenna, "ANT1");
  EXPECT_EQ(out.lastNumber, 3);
}

TEST(BasePositionText, ReferenceTextNeedsItsFirstSeventeenFields) {
  const std::string long512(512, 'a');
  // Fields are read from left to right and reading ends at the first that does not fit. Before
  // field 17 this refuses the text; after it, the text is accepted with whatever was read. An
  // antenna of 513 characters therefore gives its first 512 and no last number. The identifier
  // 2147483648 is one more than a signed 32-bit number can hold. The row with a zero byte passes a
  // length, since std::string would otherwise stop at that byte.
  const struct {
    const char* name;
    std::string text;
    bool ok;
    double latitude, longitude;
    std::string antenna;
    std::int32_t identifier, last;
  } rows[] = {
      {"all 21 fields", kFull, true, 55.7504166667, 37.6166666667, "ANT1", 17, 3},
      {"south and west", R"({W84,S55d45m1.5s,W37d37m0s,150,V,1.5,x,0,0,R,x,17,A,x,"d",3})", true,
       -55.7504166667, -37.6166666667, "A", 17, 3},
      {"the letter X is south", R"({W84,X1d0m0s,E1d0m0s,1,V,1,x,0,0,R,x,1,A,x,"d",3})", true, -1.0, 1.0, "A",
       1, 3},
      {"after other text", "RTK:" + kFull, true, 55.7504166667, 37.6166666667, "ANT1", 17, 3},
      {"17 fields", kUpToIdentifier, true, 55.7504166667, 37.6166666667, "", 17, -1},
      {"17 fields and a comma", kUpToIdentifier + ",", true, 55.7504166667, 37.6166666667, "", 17, -1},
      {"empty antenna", kUpToIdentifier + ",,x,\"d\",3}", true, 55.7504166667, 37.6166666667, "", 17, -1},
      {"empty quoted text", kUpToIdentifier + ",ANT1,x,\"\",3}", true, 55.7504166667, 37.6166666667, "ANT1",
       17, -1},
      {"last number not a number", kUpToIdentifier + ",ANT1,x,\"d\",z}", true, 55.7504166667, 37.6166666667,
       "ANT1", 17, -1},
      {"antenna of 512", kUpToIdentifier + "," + long512 + ",x,\"d\",3}", true, 55.7504166667, 37.6166666667,
       long512, 17, 3},
      {"antenna over 512 ends the fields", kUpToIdentifier + "," + long512 + "b,x,\"d\",3}", true,
       55.7504166667, 37.6166666667, long512, 17, -1},
      {"a zero byte ends the text", kUpToIdentifier + std::string(",AN\0T1,x,\"d\",3}", 16), true,
       55.7504166667, 37.6166666667, "AN", 17, -1},
      {"negative identifier", "{W84,N1d0m0s,E1d0m0s,1,V,1,x,0,0,R,x,-4", true, 1.0, 1.0, "", -4, -1},
      {"no identifier", "{W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,", false, 0, 0, "", 0, 0},
      {"identifier beyond 32 bits", "{W84,N1d0m0s,E1d0m0s,1,V,1,x,0,0,R,x,2147483648", false, 0, 0, "", 0, 0},
      {"measured height missing", "{W84,N1d0m0s,E1d0m0s,1,V,,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"another datum", "{W85,N1d0m0s,E1d0m0s,1,V,1,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"no datum", "N1d0m0s,E1d0m0s,1,V,1,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"empty", "", false, 0, 0, "", 0, 0},
      {"latitude beyond a pole", "{W84,N91d0m0s,E1d0m0s,1,V,1,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"longitude beyond the date line", "{W84,N1d0m0s,E180d0m1s,1,V,1,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"height not a number", "{W84,N1d0m0s,E1d0m0s,nan,V,1,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"infinite measured height", "{W84,N1d0m0s,E1d0m0s,1,V,inf,x,0,0,R,x,1", false, 0, 0, "", 0, 0},
      {"unused number infinite", "{W84,N1d0m0s,E1d0m0s,1,V,1,x,-inf,0,R,x,1", false, 0, 0, "", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReferenceText out;
    // The markers serve both outcomes. A refused text must keep them, while an accepted text
    // without the optional fields must replace them with an empty antenna and a last number of -1,
    // so nothing from an earlier read survives.
    out.baseIdentifier = 99;
    out.antenna = "before";
    out.lastNumber = 99;
    ASSERT_EQ(ReadReferenceText(row.text, out), row.ok);
    if (!row.ok) {
      EXPECT_EQ(out.baseIdentifier, 99);
      EXPECT_EQ(out.antenna, "before");
      EXPECT_EQ(out.lastNumber, 99);
      continue;
    }
    EXPECT_NEAR(out.latitude, row.latitude, kAngleTolerance);
    EXPECT_NEAR(out.longitude, row.longitude, kAngleTolerance);
    EXPECT_EQ(out.antenna, row.antenna);
    EXPECT_EQ(out.baseIdentifier, row.identifier);
    EXPECT_EQ(out.lastNumber, row.last);
  }
}

// The result has exactly the asked width: 7 letters gain 13 blanks, 26 letters lose the last 6,
// and an empty name becomes blanks alone.
TEST(BasePositionText, NamesArePaddedOrCutToTheirWidth) {
  EXPECT_EQ(base_position_text::PadOrCutToWidth(L"ANTNAME", 20), L"ANTNAME             ");
  EXPECT_EQ(base_position_text::PadOrCutToWidth(L"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 20), L"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(base_position_text::PadOrCutToWidth(L"", 3), L"   ");
}

}  // namespace
