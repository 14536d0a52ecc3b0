/*
 * Pins the text the generator writes for each sentence type: field order, padding, rounding, empty
 * fields and checksum. The fixture gives each test a new generator and an output string. FormatGSV
 * appends to its string while the other operations replace theirs, which is why some tests start
 * from leftover text. Sentences cuts a GSV group into single sentences, and HasValidTrailer works
 * out the checksum without the generator's help. SentencesOfEveryOperation builds one fixed batch
 * that serves both the checksum test and the locale test.
 */
#include "gnss/nmea_output.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gnss/nmea_output_epochs.h"
#include "support/scoped_locale.h"

namespace {

using testsupport::ScopedLocale;

using vrn::comm::NmeaGenerator;

// Splits generated text into its sentences, each with its CR LF, dropping the
// extra line feed GSV puts between them.
std::vector<std::string> Sentences(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // Text without a closing CR LF is returned as it stands, so a cut-off sentence reaches the
    // caller's checks and is not lost. "A\r\n\nB" gives "A\r\n" and "B".
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
    while (start < text.size() && text[start] == '\n') ++start;
  }
  return out;
}

// Checks the "*hh" CR LF trailer against the XOR of the characters between
// the "$" and the "*".
::testing::AssertionResult HasValidTrailer(const std::string& sentence) {
  // Seven characters are the least: "$", one of text, "*", two digits, CR and LF. Counted from the
  // end, the "*" is at n - 5 and the digits at n - 4 and n - 3. The length is tested first, which
  // keeps those indexes in range.
  const std::size_t n = sentence.size();
  if (n < 7 || sentence[0] != '$' || sentence.compare(n - 2, 2, "\r\n") != 0 || sentence[n - 5] != '*')
    return ::testing::AssertionFailure() << "not framed: " << sentence;
  unsigned sum = 0;
  for (std::size_t i = 1; i < n - 5; ++i) {
    if (sentence[i] == '*' || sentence[i] == '\r' || sentence[i] == '\n')
      return ::testing::AssertionFailure() << "stray '*' or line end inside: " << sentence;
    // The cast keeps a negative char from setting bits above the low eight. The sum stays below
    // 256, so both halves are valid indexes into kHex.
    sum ^= static_cast<unsigned char>(sentence[i]);
  }
  static const char kHex[] = "0123456789ABCDEF";
  // Capital digits are required: a sum of 0x4B has to appear as "4B".
  const std::string expected{kHex[sum >> 4], kHex[sum & 15]};
  if (sentence.compare(n - 4, 2, expected) != 0)
    return ::testing::AssertionFailure()
           << "checksum " << sentence.substr(n - 4, 2) << ", expected " << expected << " in " << sentence;
  return ::testing::AssertionSuccess();
}

// Tests that call several operations on out_ rely on each call replacing the text of the one
// before.
class NmeaGeneratorTest : public ::testing::Test {
 protected:
  std::shared_ptr<NmeaGenerator> generator_ = CreateNmeaGenerator();
  CVrnStringA out_;
};

// The 780 milliseconds become the hundredths .78. Quality 1, 05 satellites, the 1.0 after them and
// the trailing 0.0 and 0001 come from no argument.
TEST_F(NmeaGeneratorTest, LocalGgaCarriesPlaneCoordinatesWithFixedQuality) {
  out_ = "left over";
  generator_->FormatLocalGGA(out_, 12, 34, 56, 780, 1234.5, 678.25, 10.0, 'M');
  EXPECT_EQ(out_.str(), "$GPGGA,123456.78,1234.50,N,678.25,E,1,05,1.0,10.00,M,0.0,M,0.0,0001*71\r\n");
}

// With the flag true, positions are degrees and minutes with seven decimals; with false they are
// plain degrees with four. In both, the sign becomes the letter.
TEST_F(NmeaGeneratorTest, GgaPrintsQualityBeforeSatellitesAndEmptiesUnsetAgeAndStation) {
  out_ = "left over";
  // Arguments: satellites 8, then quality 4.
  EXPECT_TRUE(
      generator_->FormatGGA(out_, true, 12, 34, 56, 789, 47.5, -8.25, 412.3, 8, 4, 0.9, 47.2, -1, -1));
  // 47.5 is 47 degrees and 0.5 * 60 = 30 minutes, hence 4730. The -1 for age and for station
  // leaves both fields empty.
  EXPECT_EQ(out_.str(),
            "$GPGGA,123456.78,4730.0000000,N,00815.0000000,W,4,08,0.90,412.3000,M,47.2000,M,,*4B\r\n");

  EXPECT_TRUE(
      generator_->FormatGGA(out_, false, 1, 2, 3, 999, 47.1234567, -8.0, -5.5, 12, 2, 1.25, -0.5, 3, 17));
  // Milliseconds are cut to hundredths, 999 to .99, since rounding up would run into the next
  // second. The degrees are rounded: 47.1234567 becomes 47.1235.
  EXPECT_EQ(out_.str(), "$GPGGA,010203.99,47.1235,N,8.0000,W,2,12,1.25,-5.5000,M,-0.5000,M,3.0,17*58\r\n");
}

// The letter follows the sign of the value and not the printed digits: 1e-12 prints as zero but
// still takes N, while an exact 0 takes S and W.
TEST_F(NmeaGeneratorTest, DegreesMinutesArePaddedAndZeroTakesSouthAndWest) {
  struct Row {
    double latitude;
    double longitude;
    const char* fields;  // latitude, letter, longitude, letter
  } rows[] = {
      {47.5, 8.25, "4730.0000000,N,00815.0000000,E"},
      {0.0, 0.0, "0000.0000000,S,00000.0000000,W"},
      {-0.16, -122.5, "0009.6000000,S,12230.0000000,W"},
      {-33.875, 151.2, "3352.5000000,S,15112.0000000,E"},
      {1e-12, -1e-12, "0000.0000000,N,00000.0000000,W"},
      // Minutes that round up to 60 stay as they round.
      {47.99999999999, 8.99999999999, "4760.0000000,N,00860.0000000,E"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fields);
    generator_->FormatVPT(out_, row.latitude, row.longitude, 1.0);
    // "$GPVPT,," is 8 characters long, which is where the position fields begin.
    EXPECT_EQ(out_.str().substr(0, 8 + std::string(row.fields).size()), std::string("$GPVPT,,") + row.fields);
    generator_->FormatRMC(out_, 25, 1, 2, 3, 4, 5, row.latitude, row.longitude, 0, 0, 0);
    EXPECT_NE(out_.str().find(std::string(",A,") + row.fields + ","), std::string::npos) << out_.str();
  }
}

// The time, quality, satellite and HDOP places stay empty, and 0.0000 is written for the
// separation. The degrees are padded, so -0.16 gives 0009.6 and S.
TEST_F(NmeaGeneratorTest, VptCarriesPositionHeightAndFixedZero) {
  generator_->FormatVPT(out_, -0.16, -122.5, -3.25);
  EXPECT_EQ(out_.str(), "$GPVPT,,0009.6000000,S,12230.0000000,W,,,,-3.2500,M,0.0000,M,,*55\r\n");
}

// RMC takes no fraction of a second and writes .00. The variation is printed without its sign,
// which picks the letter: -2.5 becomes 2.5,W.
TEST_F(NmeaGeneratorTest, RmcHasFixedStatusAndFractionAndVariationByItsSign) {
  EXPECT_TRUE(generator_->FormatRMC(out_, 25, 6, 15, 12, 34, 50, 47.5, 8.25, 1.5, 45.0, -2.5));
  EXPECT_EQ(out_.str(), "$GPRMC,123450.00,A,4730.0000000,N,00815.0000000,E,1.50,45.00,150625,2.5,W*70\r\n");

  // A variation of 0 takes W, and 12.25, an exact tie, rounds to the even digit 12.2. The year is
  // padded to two digits but not cut, so 2025 makes the date longer and callers have to pass 25.
  struct Row {
    int year;
    double variation;
    const char* tail;  // date, variation, letter
  } rows[] = {
      {25, 0.0, ",150625,0.0,W*"},     {25, 3.0, ",150625,3.0,E*"}, {25, -12.25, ",150625,12.2,W*"},
      {2025, 1.0, ",15062025,1.0,E*"}, {5, 1.0, ",150605,1.0,E*"},
  };
  for (const Row& row : rows) {
    generator_->FormatRMC(out_, row.year, 6, 15, 12, 34, 50, 47.5, 8.25, 1.5, 45.0, row.variation);
    EXPECT_NE(out_.str().find(row.tail), std::string::npos) << row.tail << " in " << out_.str();
  }
}

// A zone of exactly "LOC" gives a local projection with an empty zone field. Other text is written
// after UTM,M unchanged, even "loc" in small letters.
TEST_F(NmeaGeneratorTest, GmpNamesTheProjectionByTheExactZoneLoc) {
  EXPECT_TRUE(generator_->FormatGMP(out_, 12, 34, 56, 780, 500000.1234, 5200000.5, "32", "RR", 9, 0.8, 410.5,
                                    47.25, -1.0, -1));
  EXPECT_EQ(out_.str(),
            "$GNGMP,123456.78,UTM,M32,500000.1234,5200000.5000,RR,9,0.80,410.5000,47.25,,*5D\r\n");
  generator_->FormatGMP(out_, 12, 34, 56, 780, 500000.1234, 5200000.5, "LOC", "RR", 9, 0.8, 410.5, 47.25, 2.5,
                        5);
  EXPECT_EQ(out_.str(),
            "$GNGMP,123456.78,LOC,,500000.1234,5200000.5000,RR,9,0.80,410.5000,47.25,2.5,5*01\r\n");
  generator_->FormatGMP(out_, 12, 34, 56, 780, 1, 2, "loc", "RR", 9, 0.8, 410.5, 47.25, 2.5, 5);
  EXPECT_EQ(out_.str().substr(0, 30), "$GNGMP,123456.78,UTM,Mloc,1.00");
}

TEST_F(NmeaGeneratorTest, GsaReadsTwelveEntriesAndTakesMissingOnesAsEmpty) {
  // After A,3 come twelve places, and a 0 leaves its place empty without moving the rest: {5, 0,
  // 12} is written 5,,12 and then nine empty places.
  const std::string expected = "$GPGSA,A,3,5,,12,,,,,,,,,,2.10,1.10,1.80*3E\r\n";
  struct Row {
    const char* name;
    std::vector<std::int32_t> numbers;
  } rows[] = {
      {"twelve", {5, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"short", {5, 0, 12}},
      {"longer: the rest is not read", {5, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 9}},
  };
  for (const Row& row : rows) {
    out_ = "left over";
    EXPECT_TRUE(generator_->FormatGSA(out_, row.numbers, 2.1, 1.1, 1.8));
    EXPECT_EQ(out_.str(), expected) << row.name;
  }
  generator_->FormatGSA(out_, {}, 0, 0, 0);
  EXPECT_EQ(out_.str().substr(0, 34), "$GPGSA,A,3,,,,,,,,,,,,,0.00,0.00,0");
}

TEST_F(NmeaGeneratorTest, GsvAppendsSentencesEachFollowedByAnExtraLineFeed) {
  out_ = "kept|";
  // No satellites still give one sentence, 1 of 1, with a count of 0 and four empty groups.
  EXPECT_TRUE(generator_->FormatGSV(out_, 10, {}, {}, {}, {}));
  EXPECT_EQ(out_.str(), "kept|$GPGSV,1,1,0,,,,,,,,,,,,,,,,*49\r\n\n");

  CVrnStringA five;
  // Four satellites fit in a sentence, so five need two. Values are cut towards zero: 45.9 to 45,
  // 200.5 to 200, and -0.9 to a plain 0 without a sign.
  generator_->FormatGSV(five, 100, {5, 12, 17, 20, 25}, {45.9, 30, 60, 10, 5}, {120, 200.5, 90, 300, 10},
                        {40, 35, 45, 20, -0.9});
  const std::vector<std::string> lines = Sentences(five.str());
  ASSERT_EQ(lines.size(), 2u) << five.str();
  EXPECT_EQ(lines[0].substr(0, lines[0].find('*')),
            "$GPGSV,2,1,5,5,45,120,40,12,30,200,35,17,60,90,45,20,10,300,20");
  EXPECT_EQ(lines[1].substr(0, lines[1].find('*')), "$GPGSV,2,2,5,25,5,10,0,,,,,,,,,,,,");
  EXPECT_TRUE(five.str().ends_with("\r\n\n")) << five.str();
  EXPECT_NE(five.str().find("\r\n\n$GPGSV,2,2"), std::string::npos);
}

// The limit counts satellites, not sentences: 5 of them take two sentences and 9 take three. The
// header still gives the figures of the whole list, 3 sentences and 10 satellites, even when the
// limit ends the output early. The largest limit shows that rounding up to full sentences does not
// wrap around.
TEST_F(NmeaGeneratorTest, GsvStopsAtTheLimitAndConsumesZeroNumbersAsEmptyGroups) {
  const std::vector<std::int32_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<double> values(10, 7.0);
  struct Row {
    std::uint32_t limit;
    std::size_t sentences;
  } rows[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3}, {std::numeric_limits<std::uint32_t>::max(), 3}};
  for (const Row& row : rows) {
    CVrnStringA text("x");
    generator_->FormatGSV(text, row.limit, ten, values, values, values);
    // Drops the leading "x", which is there because GSV appends.
    const std::vector<std::string> lines = Sentences(text.str().substr(1));
    ASSERT_EQ(lines.size(), row.sentences) << "limit " << row.limit;
    for (std::size_t k = 0; k < lines.size(); ++k)
      EXPECT_EQ(lines[k].substr(0, 14), "$GPGSV,3," + std::to_string(k + 1) + ",10,")
          << "limit " << row.limit;
  }

  // With a limit of 0 not even the empty sentence is written.
  CVrnStringA none("x");
  generator_->FormatGSV(none, 0, {}, {}, {}, {});
  EXPECT_EQ(none.str(), "x");

  // A 0 number is an empty group; shorter value lists count as 0; values out
  // of the integer range saturate and NaN is 0.
  CVrnStringA gaps;
  // The 0 uses up the first value of each list, so satellite 9 gets 2, 4 and 1e12, satellite 11
  // gets 0, 5 and NaN, and 13 finds no values left. The count of 4 includes the 0.
  generator_->FormatGSV(gaps, 10, {0, 9, 11, 13}, {1, 2}, {3, 4, 5},
                        {6, 1e12, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(gaps.str().substr(0, gaps.str().find('*')),
            "$GPGSV,1,1,4,,,,,9,2,4,2147483647,11,0,5,0,13,0,0,0");
}

// Every operation, over inputs near their edges, gives sentences whose
// trailer is the XOR of their text.
std::vector<std::string> SentencesOfEveryOperation(NmeaGenerator& generator) {
  // Inputs are constants, so two calls have to give equal lists; the locale test depends on that.
  // The list holds 4 * 6 sentences for the positions, one GSA and four GSV.
  std::vector<std::string> all;
  CVrnStringA out;
  const double positions[][2] = {{47.5, 8.25}, {0, 0}, {-89.999999, -179.999999}, {-0.16, 122.5}};
  for (const auto& p : positions) {
    generator.FormatGGA(out, true, 23, 59, 59, 999, p[0], p[1], -12.5, 0, 1, 99.99, 0, -1, -1);
    all.push_back(out.str());
    generator.FormatGGA(out, false, 0, 0, 0, 0, p[0], p[1], 8848.86, 32, 5, 0.5, -30.25, 12, 1023);
    all.push_back(out.str());
    generator.FormatLocalGGA(out, 1, 2, 3, 40, p[0] * 1e5, p[1] * 1e5, 2.5, 'F');
    all.push_back(out.str());
    // Dividing the longitude by 10 gives a variation of either sign and of zero across the four
    // positions.
    generator.FormatRMC(out, 99, 12, 31, 23, 59, 59, p[0], p[1], 0.04, 359.99, p[1] / 10);
    all.push_back(out.str());
    generator.FormatGMP(out, 1, 2, 3, 4, p[0] * 1e4, p[1] * 1e4, "33", "RRRN", 14, 0.7, 1.0, 2.0, 1.0, 3);
    all.push_back(out.str());
    generator.FormatVPT(out, p[0], p[1], 100.0);
    all.push_back(out.str());
  }
  generator.FormatGSA(out, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 99.99, 0.01, 1.0);
  all.push_back(out.str());
  CVrnStringA gsv;
  std::vector<std::int32_t> numbers;
  std::vector<double> values;
  // Fourteen satellites leave the last of the four GSV sentences half full.
  for (int i = 1; i <= 14; ++i) {
    numbers.push_back(i * 7);
    values.push_back(i * 11.5);
  }
  generator.FormatGSV(gsv, 100, numbers, values, values, values);
  for (const std::string& sentence : Sentences(gsv.str())) all.push_back(sentence);
  return all;
}

TEST_F(NmeaGeneratorTest, EverySentenceCarriesItsOwnChecksum) {
  const std::vector<std::string> all = SentencesOfEveryOperation(*generator_);
  ASSERT_FALSE(all.empty());
  for (const std::string& sentence : all) EXPECT_TRUE(HasValidTrailer(sentence));
  // The last text of an epoch is a whole GSV group, so each text is split before its trailers are
  // checked.
  for (const auto& epoch : nmea_output_epochs::kEpochs)
    for (const std::string& text : nmea_output_epochs::EpochSentences(*generator_, epoch))
      for (const std::string& sentence : Sentences(text)) EXPECT_TRUE(HasValidTrailer(sentence));
}

TEST_F(NmeaGeneratorTest, WritesTheSameTextUnderADecimalCommaLocale) {
  // This batch has to be made before the locale changes, as it is the reference for the second
  // one.
  const std::vector<std::string> plain = SentencesOfEveryOperation(*generator_);
  ScopedLocale comma(testsupport::kDecimalCommaLocale);
  if (!comma.active()) GTEST_SKIP() << "the test locale de_DE.UTF-8 is not available (LOCPATH)";
  // Makes sure that the comma is really in force; otherwise the comparison would prove nothing.
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  EXPECT_EQ(SentencesOfEveryOperation(*generator_), plain);
}

}  // namespace
