/*
 * Feeds hand-built sentences to the parser and checks which messages come out and what they leave
 * behind. Bytes enter through Append or ReadFromPort; NextMessage then frames, checks and decodes
 * one sentence after another, returning a message, or null with a flag that tells whether it waits
 * for more input. Decoding also updates the epoch state, which parsers share and which carries the
 * day, the last GGA height and the per-epoch counts from one sentence to the next. The fixture
 * therefore clears that state around each test, and the order of sentences within a test matters.
 */
#include "gnss/nmea_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "runtime/receive_stamp.h"
#include "support/scripted_port.h"

namespace {

// Written out as numbers so that a changed message id makes the tests fail.
constexpr std::int32_t kGga = 117, kGst = 118, kGrs = 119, kGsa = 120, kGsv = 121, kRmc = 122;

// "$" body "*hh" CR LF, the checksum worked out here on its own.
std::string Sentence(const std::string& body, bool lowerCase = false) {
  // The text between "$" and "*" is summed, the same span the parser has to check. The trailer
  // with its terminating zero takes 6 of the 8 bytes below.
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, lowerCase ? "*%02x\r\n" : "*%02X\r\n", sum);
  return "$" + body + trailer;
}

// Its checksum is 47, which some rows of the stream table write out by hand. 123519 is second
// 45319 of the day.
const std::string kGgaBody = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

class NmeaParserTest : public ::testing::Test {
 protected:
  // The state outlives parsers and tests, so leftovers would alter times, counts and heights.
  // Tests that loop over rows call this again for each row.
  void SetUp() override { GetNmeaEpochState() = NmeaEpochState(); }
  void TearDown() override { GetNmeaEpochState() = NmeaEpochState(); }

  // Every message the bytes give, in order, by id; `needMore` as the last call left it.
  std::vector<std::int32_t> Drain(NmeaGpsMessageParser& parser, bool* needMore = nullptr) {
    // Ends at the first null. The flag is then true when bytes are held back for more input and
    // false when nothing is pending.
    std::vector<std::int32_t> ids;
    bool more = false;
    while (NmeaMessage* message = parser.NextMessage(more)) ids.push_back(message->id());
    if (needMore != nullptr) *needMore = more;
    return ids;
  }
  // The parser is new on each call but the epoch state is not: a caller that decodes several
  // inputs clears it in between.
  std::vector<std::int32_t> DecodeAll(const std::string& bytes, bool* needMore = nullptr) {
    NmeaGpsMessageParser parser;
    parser.Append(bytes.data(), bytes.size());
    return Drain(parser, needMore);
  }
  // This is the live object, so what a test reads is the state after the latest decoded sentence.
  NmeaEpochState& state() { return GetNmeaEpochState(); }
};

TEST_F(NmeaParserTest, ChecksumSkipsDollarsStopsAtStarAndAcceptsEitherCase) {
  const std::string examples[] = {"$GPSNQ,GGA*36", "$GPSNQ,RMC*2B",        "$GPSNQ,GSA*22",
                                  "$GPSNQ,GSV*35", "$" + kGgaBody + "*47", "$GPSNQ,RMC*2b"};
  for (const std::string& s : examples) EXPECT_TRUE(IsNmeaChecksumValid(s.data(), s.size())) << s;
  // The inner "$" is left out of the sum, so the result is the 0x36 of GPSNQ,GGA, and the "zz"
  // after the star is not reached.
  EXPECT_EQ(NmeaChecksum("$GP$SNQ,GGA*zz", 14), 0x36);
  // In order: a wrong digit, a single digit, no star, a digit that is not hexadecimal, a lone
  // star, nothing, and a byte after the two digits, which have to be the last.
  const std::string bad[] = {"$GPSNQ,GGA*37", "$GPSNQ,GGA*3", "$GPSNQ,GGA36", "$GPSNQ,GGA*3G", "*", "",
                             "$GPSNQ,GGA*36 "};
  for (const std::string& s : bad) EXPECT_FALSE(IsNmeaChecksumValid(s.data(), s.size())) << "'" << s << "'";
}

// needMore is the flag after the last call, the one that returned null.
struct StreamRow {
  const char* name;
  std::string bytes;
  std::vector<std::int32_t> ids;
  bool needMore;
};

// Which sentences a byte stream gives, whole in one read.
std::vector<StreamRow> StreamRows() {
  const std::string gga = Sentence(kGgaBody);
  // The bodies from here on have no talker, so that each can be put behind GP, GN, GL, GA or GB.
  const std::string gsa = "GSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1";
  const std::string gsv = "GSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45";
  const std::string rmc = "RMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W,A";
  const std::string grs = "GRS,123519,1,-1.1,0.2,0.0,3.5,,,,,,,,";
  const std::string gst = "GST,123519,1.2,0.5,0.4,45.0,0.6,0.7,1.1";
  std::vector<StreamRow> rows = {
      {"plain GGA", gga, {kGga}, false},
      {"garbage before GGA", "xx\r\nnoise" + gga, {kGga}, false},
      {"lower-case checksum", Sentence(kGgaBody, true), {kGga}, false},
      // A sentence that fails waits for a later "$" to pass it over.
      {"bad checksum", "$" + kGgaBody + "*48\r\n", {}, true},
      {"bad checksum then GGA", "$" + kGgaBody + "*48\r\n" + gga, {kGga}, false},
      {"no checksum", "$" + kGgaBody + "\r\n" + gga, {kGga}, false},
      {"lone LF line end", "$" + kGgaBody + "*47\n", {}, true},
      {"blank after checksum", "$" + kGgaBody + "*47 \r\n", {}, true},
      {"name is case-sensitive", Sentence("GPgga" + kGgaBody.substr(5)) + gga, {kGga}, false},
      {"unknown type then GGA", Sentence("GPZDA,123519,23,03,2024,00,00") + gga, {kGga}, false},
      {"no line end yet", "$" + kGgaBody + "*47", {}, true},
      {"CR of the line end only", "$" + kGgaBody + "*47\r", {}, true},
      {"dollar alone", "$", {}, true},
      {"dollar and one byte", "$G", {}, true},
      {"two sentences", gga + gga, {kGga, kGga}, false},
      {"the later dollar rescues", "$GPGGA,12" + gga, {kGga}, false},
      {"each type, GP",
       Sentence("GP" + gsa) + Sentence("GP" + gsv) + Sentence("GP" + rmc) + Sentence("GP" + grs) +
           Sentence("GP" + gst),
       {kGsa, kGsv, kRmc, kGrs, kGst},
       false},
  };
  for (const char* talker : {"GN", "GL", "GA", "GB"}) {
    const std::string t = talker;
    // substr(2) takes the GP off the GGA body before another talker is put in front.
    rows.push_back({talker,
                    Sentence(t + kGgaBody.substr(2)) + Sentence(t + gsa) + Sentence(t + gsv) +
                        Sentence(t + rmc) + Sentence(t + grs) + Sentence(t + gst),
                    {kGga, kGsa, kGsv, kRmc, kGrs, kGst},
                    false});
  }
  return rows;
}

TEST_F(NmeaParserTest, FramesChecksAndMatchesSentencesOfAnyTalker) {
  for (const StreamRow& row : StreamRows()) {
    SCOPED_TRACE(row.name);
    // Rows repeat the same times and would otherwise build on the epoch of the row before.
    SetUp();
    bool needMore = false;
    EXPECT_EQ(DecodeAll(row.bytes, &needMore), row.ids);
    EXPECT_EQ(needMore, row.needMore);
  }
}

TEST_F(NmeaParserTest, GarbageAndSentenceAreConsumedTogetherAndTheLineEndGoesWithTheNextPass) {
  NmeaGpsMessageParser parser;
  const std::string bytes = "junk" + Sentence(kGgaBody);
  parser.Append(bytes.data(), bytes.size());
  bool needMore = true;
  ASSERT_NE(parser.NextMessage(needMore), nullptr);
  // A sentence is consumed up to its checksum digits. The line end has to be present but stays in
  // the buffer until the next pass, which finds no "$" and drops it.
  EXPECT_EQ(parser.UnreadCount(), 2u);  // CR LF
  EXPECT_EQ(parser.NextMessage(needMore), nullptr);
  EXPECT_FALSE(needMore);
  EXPECT_EQ(parser.UnreadCount(), 0u);
}

TEST_F(NmeaParserTest, EverySplitAcrossTwoReadsGivesTheSameSentences) {
  // Broken starts stand between the good sentences, "$GP" before the first and "$$x" before the
  // third, so some cuts fall where the parser is still undecided about a "$".
  const std::string bytes = "\r\n$GP" + Sentence(kGgaBody) +
                            Sentence("GNGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1") + "$$x" +
                            Sentence("GLGSV,1,1,02,65,40,083,46,66,17,308,") +
                            Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W,A");
  const std::vector<std::int32_t> whole = DecodeAll(bytes);
  // Pins the unsplit result first; otherwise the loop could pass by comparing two equally wrong
  // lists.
  ASSERT_EQ(whole, (std::vector<std::int32_t>{kGga, kGsa, kGsv, kRmc}));
  // Both ends are included, and there one of the parts is empty.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    SetUp();
    testsupport::ScriptedPort port;
    NmeaGpsMessageParser parser;
    std::vector<std::int32_t> ids;
    for (const std::string& part : {bytes.substr(0, cut), bytes.substr(cut)}) {
      // Reading with nothing fed returns false, which the ASSERT below would take for a failure.
      if (part.empty()) continue;
      port.feed(part);
      ASSERT_TRUE(parser.ReadFromPort(port));
      for (std::int32_t id : Drain(parser)) ids.push_back(id);
    }
    EXPECT_EQ(ids, whole);
  }
}

TEST_F(NmeaParserTest, ReadFromPortTellsWhenNothingCame) {
  testsupport::ScriptedPort port;
  NmeaGpsMessageParser parser;
  EXPECT_FALSE(parser.ReadFromPort(port));
}

// Passes are counted by calls of NextMessage and not by time. The first 39 ask for more input. The
// 40th gives up the "$", and as no other "$" follows, the rest of the buffer goes with it.
TEST_F(NmeaParserTest, ADollarThatNeverCompletesIsPassedOverAfterFortyPasses) {
  NmeaGpsMessageParser parser;
  const std::string bytes = "$GPGGA,12";
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  for (int pass = 1; pass < 40; ++pass) {
    EXPECT_EQ(parser.NextMessage(needMore), nullptr);
    ASSERT_TRUE(needMore) << "pass " << pass;
  }
  EXPECT_EQ(parser.NextMessage(needMore), nullptr);
  EXPECT_FALSE(needMore);
  EXPECT_EQ(parser.UnreadCount(), 0u);
}

// A start that cannot become a sentence must neither fill the buffer for good nor use up forty
// passes, and the good sentence behind it still has to come out exactly once.
TEST_F(NmeaParserTest, FloodsOfDollarsAndOverlongSentencesAreSkippedWithoutWaiting) {
  struct Row {
    const char* name;
    std::string flood;
  };
  const Row rows[] = {
      {"dollars", std::string(200000, '$')},
      {"overlong sentence", "$GPGGA," + std::string(5000, '1')},
      {"overlong unknown", "$GPXYZ," + std::string(40000, 'a')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    testsupport::ScriptedPort port;
    port.feed(row.flood + Sentence(kGgaBody));
    NmeaGpsMessageParser parser;
    std::vector<std::int32_t> ids;
    int reads = 0;
    // Runs until the port has nothing left, draining after each read as a receive loop would.
    while (parser.ReadFromPort(port)) {
      ++reads;
      for (std::int32_t id : Drain(parser)) ids.push_back(id);
      ASSERT_LE(parser.UnreadCount(), NmeaGpsMessageParser::kCapacity);
    }
    EXPECT_EQ(ids, std::vector<std::int32_t>{kGga});
    // Each read takes the buffer's free space; nothing waits for forty passes.
    EXPECT_LE(reads, static_cast<int>(row.flood.size() / (NmeaGpsMessageParser::kCapacity / 2)) + 3);
  }
}

TEST_F(NmeaParserTest, GgaGivesDegreesEllipsoidHeightInSinglePrecisionAndTheTimeOfWeek) {
  NmeaGpsMessageParser parser;
  const std::string bytes = Sentence("GPGGA,123519.75,4807.038,S,01131.000,W,5,08,0.9,410.5,M,47.2,M,,");
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  auto* gga = dynamic_cast<NmeaGgaMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gga, nullptr);
  // 4807.038 is 48 degrees and 7.038 minutes, 48.1173 degrees; S and W make the values negative.
  EXPECT_DOUBLE_EQ(gga->latitude, -(48.0 + 7.038 / 60.0));
  EXPECT_DOUBLE_EQ(gga->longitude, -(11.0 + 31.0 / 60.0));
  // Altitude and separation are added in single precision and widened afterwards, so the sum is
  // the float nearest to 457.7 and a comparison with the double 457.7 would fail.
  EXPECT_EQ(gga->height, static_cast<double>(410.5F + 47.2F));
  EXPECT_EQ(gga->height, 457.70001220703125);
  EXPECT_EQ(gga->satellitesUsed, 8);
  EXPECT_EQ(gga->solutionType, 3);  // quality 5: float
  // The fraction goes; the day is the stored time's (day 0 here).
  EXPECT_EQ(gga->timeOfWeek, 12 * 3600 + 35 * 60 + 19);
  // The message holds seconds and the state milliseconds: 45319 against 45319000.
  EXPECT_EQ(state().timeOfWeek, gga->timeOfWeek * 1000.0);
  EXPECT_EQ(state().lastGgaHeight, gga->height);
  EXPECT_EQ(state().lastGgaTime, gga->timeOfWeek);
  EXPECT_EQ(state().ggaDecoded, 1);
  // A decoded GGA keeps the fix valid for ten seconds, here until 45329.
  EXPECT_EQ(state().fixValidUntil, gga->timeOfWeek + 10.0);
}

TEST_F(NmeaParserTest, TimesFarBeyondADayDecodeWithoutOverflow) {
  // Hours past the range of an int: the sentence still decodes, nothing overflows.
  const char* times[] = {"330000000000000.0", "1e300", "-7e73"};
  for (const char* time : times) {
    SCOPED_TRACE(time);
    SetUp();
    const std::string gga =
        Sentence(std::string("GPGGA,") + time + ",4807.038,N,01131.000,E,1,08,0.9,410.5,M,47.2,M,,");
    const std::string rmc =
        Sentence(std::string("GPRMC,") + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    NmeaGpsMessageParser parser;
    parser.Append(gga.data(), gga.size());
    parser.Append(rmc.data(), rmc.size());
    bool needMore = false;
    std::size_t decoded = 0;
    while (parser.NextMessage(needMore) != nullptr) ++decoded;
    // Whether such a sentence is accepted or rejected is left open. What counts is that the parser
    // gets past both and does not wait for more.
    EXPECT_LE(decoded, 2u);
    EXPECT_FALSE(needMore);
  }
}

TEST_F(NmeaParserTest, QualityTableAndModeTable) {
  // The index is the GGA quality. Note that 5 becomes 3 while 4 stays 4, that 3 counts as a plain
  // fix, and that a quality outside 0 to 9 gives 0.
  const std::int32_t types[] = {0, 1, 2, 1, 4, 3, 6, 7, 8, 9, 0};
  for (std::int32_t q = 0; q <= 10; ++q) EXPECT_EQ(NmeaQualityToSolutionType(q), types[q]) << q;
  EXPECT_EQ(NmeaQualityToSolutionType(-1), 0);
  struct Mode {
    const char* text;
    std::uint32_t code;
  };
  // An empty mode counts as A, and R shares code 5 with N.
  for (const Mode& m : {Mode{"", 0}, Mode{"A", 0}, Mode{"D", 1}, Mode{"E", 2}, Mode{"M", 3}, Mode{"S", 4},
                        Mode{"N", 5}, Mode{"R", 5}})
    EXPECT_EQ(NmeaModeToCode(m.text), m.code) << m.text;
}

TEST_F(NmeaParserTest, RejectedGgaAndRmcStillStoreTheirTimeAndGsaWithoutFixIsRejected) {
  // Days count from Sunday as 0, so three days of milliseconds are the start of Wednesday.
  state().timeOfWeek = 3 * 86400000.0;  // a Wednesday
  // Each of the three is rejected for its content: quality 0, fix type 1 and status V. One call of
  // NextMessage passes over them all and returns null.
  const std::string bytes = Sentence("GPGGA,010203,4807.038,N,01131.000,E,0,00,,,M,,M,,") +
                            Sentence("GPGSA,A,1,,,,,,,,,,,,,,,") +
                            Sentence("GPRMC,040506,V,,,,,,,230324,,,N");
  NmeaGpsMessageParser parser;
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  EXPECT_EQ(parser.NextMessage(needMore), nullptr);
  // The stored time is that of the RMC, 04:05:06, put on the day already stored: 259200 + 14706 =
  // 273906 seconds. The date of a rejected RMC does not move the day.
  EXPECT_EQ(state().timeOfWeek, (3 * 86400.0 + 4 * 3600 + 5 * 60 + 6) * 1000.0);
  EXPECT_EQ(state().ggaDecoded, 0);
  EXPECT_EQ(state().rmcDecoded, 0);
  EXPECT_EQ(state().gsaValidUntil, 0.0);
  EXPECT_EQ(parser.UnreadCount(), 0u);
}

// Days from 6 January 1980 to a date, worked out here by counting.
int DaysSinceGpsStart(int year, int month, int day) {
  // February has 28 days here; the leap day is added in the loop over the months.
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = 0;
  for (int y = 1980; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += kMonthDays[m - 1] + (m == 2 && year % 4 == 0 ? 1 : 0);
  // Day 1 counts as 0, and the five days before 6 January come off, so the start date itself gives
  // 0. For 23 March 2024 the result is 16148, week 2306 and day 6.
  return days + day - 1 - 5;
}

// The fractions .20 and .80 are dropped, so both sentences belong to one second and the RMC may
// take over the height of the GGA.
TEST_F(NmeaParserTest, RmcTakesTheGgaHeightOfItsSecondAndSetsTheGpsTimeFromItsDate) {
  const std::string bytes = Sentence("GPGGA,123519.20,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,,") +
                            Sentence("GPRMC,123519.80,A,4807.038,N,01131.000,E,022.4,084.4,230324,003.1,W,D");
  NmeaGpsMessageParser parser;
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  ASSERT_NE(parser.NextMessage(needMore), nullptr);
  auto* rmc = dynamic_cast<NmeaRmcMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(rmc, nullptr);
  EXPECT_EQ(rmc->heightValid, 1);
  EXPECT_EQ(rmc->height, static_cast<double>(545.4F + 46.9F));
  EXPECT_EQ(rmc->statusValid, 1u);
  // Knots times 1.852 give kilometres per hour, 22.4 becoming about 41.48. The velocities are in
  // the same unit, about 4.05 north and 41.29 east.
  EXPECT_DOUBLE_EQ(rmc->speedKmh, 22.4 * 1.852);
  // The course is in degrees: 84.4 degrees is nearly due east.
  const double course = 84.4 * 3.14159265358979323846 / 180.0;
  EXPECT_NEAR(rmc->northVelocity, std::cos(course) * 22.4 * 1.852, 1e-9);
  EXPECT_NEAR(rmc->eastVelocity, std::sin(course) * 22.4 * 1.852, 1e-9);
  EXPECT_GT(rmc->eastVelocity, 41.0);
  EXPECT_EQ(rmc->upVelocity, 0.0);
  EXPECT_EQ(rmc->day, 23);
  EXPECT_EQ(rmc->month, 3);
  EXPECT_EQ(rmc->year, 24);
  // A variation with the letter W is stored as negative.
  EXPECT_DOUBLE_EQ(rmc->variation, -3.1);
  EXPECT_EQ(rmc->modeCode, 1u);
  // Week and time of week from 23 March 2024 12:35:19, a Saturday.
  const int days = DaysSinceGpsStart(2024, 3, 23);
  EXPECT_EQ(state().gpsWeek, static_cast<std::uint32_t>(days / 7));
  // Saturday is day 6, so the date moves the stored time to 518400 + 45319 = 563719 seconds.
  EXPECT_EQ(state().timeOfWeek, ((days % 7) * 86400.0 + 12 * 3600 + 35 * 60 + 19) * 1000.0);
  // The message keeps the time as first worked out, from the day before.
  EXPECT_EQ(rmc->timeOfWeek, 12 * 3600 + 35 * 60 + 19);
  EXPECT_EQ(state().rmcDecoded, 1);
  EXPECT_EQ(state().ggaDecoded, 1);

  // The next GGA is dated by the week RMC set.
  const std::string next = Sentence("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  parser.Append(next.data(), next.size());
  auto* gga = dynamic_cast<NmeaGgaMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gga, nullptr);
  // The day now comes from the stored time, so this GGA gets 563720 while the first one got a time
  // on day 0.
  EXPECT_EQ(gga->timeOfWeek, (days % 7) * 86400.0 + 12 * 3600 + 35 * 60 + 20);
}

// The GGA is one second older, so its height is not used: heightValid stays 0 and the height is 0,
// not the old value. The empty variation reads as 0 as well.
TEST_F(NmeaParserTest, RmcOfAnotherSecondHasNoHeight) {
  const std::string bytes =
      Sentence(kGgaBody) + Sentence("GPRMC,123520,A,4807.038,N,01131.000,E,0.0,0.0,230324,,,A");
  NmeaGpsMessageParser parser;
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  parser.NextMessage(needMore);
  auto* rmc = dynamic_cast<NmeaRmcMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(rmc, nullptr);
  EXPECT_EQ(rmc->heightValid, 0);
  EXPECT_EQ(rmc->height, 0.0);
  EXPECT_EQ(rmc->variation, 0.0);
}

TEST_F(NmeaParserTest, AnotherTimeOpensANewEpochAndTheSameTimeKeepsIt) {
  NmeaGpsMessageParser parser;
  bool needMore = false;
  // GSV carries no time and counts towards the epoch the GGA opened.
  const std::string first = Sentence(kGgaBody) + Sentence("GPGSV,1,1,01,05,40,083,46");
  parser.Append(first.data(), first.size());
  EXPECT_EQ(Drain(parser), (std::vector<std::int32_t>{kGga, kGsv}));
  EXPECT_EQ(state().epochTime, 45319.0);
  const std::string same = Sentence("GPGST,123519,1.2,0.5,0.4,45.0,0.6,0.7,1.1");
  parser.Append(same.data(), same.size());
  ASSERT_NE(parser.NextMessage(needMore), nullptr);
  // The GST has the time of the open epoch, so the counts made before it stay.
  EXPECT_EQ(state().gsvDecoded, 1);
  EXPECT_EQ(state().ggaDecoded, 1);
  const std::string later = Sentence("GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
  parser.Append(later.data(), later.size());
  ASSERT_NE(parser.NextMessage(needMore), nullptr);
  EXPECT_EQ(state().epochTime, 45320.0);
  // The new time clears the counts before the sentence adds its own, so GSV is back to 0 and GGA
  // is 1, not 2.
  EXPECT_EQ(state().gsvDecoded, 0);
  EXPECT_EQ(state().ggaDecoded, 1);
}

// The satellite numbers decide the system: 4 counts as GPS, 40 as SBAS, and 70 and 97 as GLONASS,
// although the talker is GN for all of them.
TEST_F(NmeaParserTest, GsaCountsSystemsMarksUsedSlotsAndReadsTheDops) {
  NmeaGpsMessageParser parser;
  const std::string bytes = Sentence("GNGSA,M,2,04,40,,70,97,,,,,,,,2.5,1.3,2.1");
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  auto* gsa = dynamic_cast<NmeaGsaMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gsa, nullptr);
  EXPECT_EQ(gsa->manualSelection, 1u);
  EXPECT_EQ(gsa->fixType, 2u);
  EXPECT_EQ(gsa->satellitesUsed, 4u);
  EXPECT_EQ(gsa->gpsSatellites, 1u);
  EXPECT_EQ(gsa->sbasSatellites, 1u);
  EXPECT_EQ(gsa->glonassSatellites, 2u);
  EXPECT_EQ(gsa->satellites[0], 4);
  // The empty third field keeps its place, so 97 is at index 4 and not at 3.
  EXPECT_EQ(gsa->satellites[4], 97);
  EXPECT_EQ(gsa->satellites[12], 0);
  EXPECT_FLOAT_EQ(gsa->pdop, 2.5F);
  EXPECT_FLOAT_EQ(gsa->hdop, 1.3F);
  EXPECT_FLOAT_EQ(gsa->vdop, 2.1F);
  EXPECT_EQ(gsa->dopValid, 1);
  // Satellite n has slot n - 1. Slot 4 belongs to satellite 5, which is not in the sentence.
  for (std::uint32_t n : {4u, 40u, 70u}) EXPECT_EQ(state().slots[n - 1].used, 1) << n;
  EXPECT_EQ(state().slots[4].used, 0);
  // GSA has no time of its own. The stored time is 0 here, which makes its figures valid until
  // second 6.
  EXPECT_EQ(state().gsaValidUntil, 6.0);
}

TEST_F(NmeaParserTest, GsaWithASystemIdAfterVdopIsRejected) {
  // The last field is read up to "*": "2.1,1" is no number.
  EXPECT_EQ(DecodeAll(Sentence("GNGSA,A,3,04,05,,,,,,,,,,,2.5,1.3,2.1,1")), std::vector<std::int32_t>{});
}

TEST_F(NmeaParserTest, GsvFillsItsGroupTheSatellitesAndTheInViewSlots) {
  NmeaGpsMessageParser parser;
  bool needMore = false;
  const std::string gps = Sentence("GPGSV,2,1,07,01,40,083,46,02,17,308,,97,07,344,39,14,22,228,45");
  parser.Append(gps.data(), gps.size());
  auto* gsv = dynamic_cast<NmeaGsvMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gsv, nullptr);
  EXPECT_EQ(gsv->gps.sentences, 2);
  EXPECT_EQ(gsv->gps.sentenceNumber, 1);
  // The 7 is the count of the whole group: four satellites in this sentence and three in the next.
  EXPECT_EQ(gsv->gps.inView, 7);
  EXPECT_EQ(gsv->glonass.sentences, 0);
  EXPECT_EQ(gsv->satellitesInSentence, 4u);
  EXPECT_EQ(gsv->satellites[1].snr, 0);  // empty ratio
  EXPECT_EQ(gsv->satellites[2].number, 97);
  EXPECT_EQ(gsv->satellites[3].snr, 45);  // the last one, up to "*"
  EXPECT_EQ(state().slots[0].inView, 1);
  EXPECT_EQ(state().slots[13].inView, 1);
  // This is sentence 1 of 2; the flag is set when the number reaches the total.
  EXPECT_EQ(state().gsvGroupComplete, 0);
  EXPECT_EQ(state().gsvDecoded, 1);

  const std::string last = Sentence("GPGSV,2,2,07,22,40,083,46,23,17,308,41,24,07,344,39");
  parser.Append(last.data(), last.size());
  gsv = dynamic_cast<NmeaGsvMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gsv, nullptr);
  EXPECT_EQ(gsv->satellitesInSentence, 3u);
  EXPECT_EQ(gsv->satellites[2].snr, 39);
  // The sentence before had satellite 14 in this place, so the 0 shows that entries without a new
  // satellite are cleared.
  EXPECT_EQ(gsv->satellites[3].number, 0);
  EXPECT_EQ(state().gsvGroupComplete, 1);

  // GLONASS by the talker's second letter; the GPS group is zeroed.
  const std::string glonass = Sentence("GLGSV,1,1,02,65,40,083,46,66,17,308,41");
  parser.Append(glonass.data(), glonass.size());
  gsv = dynamic_cast<NmeaGsvMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gsv, nullptr);
  EXPECT_EQ(gsv->glonass.sentences, 1);
  EXPECT_EQ(gsv->glonass.inView, 2);
  EXPECT_EQ(gsv->gps.sentences, 0);
  // Satellite 65 has slot 64: GLONASS satellites share the slot table with GPS.
  EXPECT_EQ(state().slots[64].inView, 1);
  EXPECT_EQ(state().gsvGroupComplete, 1);  // only a GPS group moves it
}

TEST_F(NmeaParserTest, GsvRejectsBadSentenceNumbersAndSentencesWithoutSatellites) {
  // In order: a sentence total of two digits, a sentence number of 0, no satellite groups, an
  // empty satellite number, and an elevation that is not a number.
  const char* rejected[] = {
      "GPGSV,10,10,40,01,40,083,46", "GPGSV,1,0,01,01,40,083,46", "GPGSV,1,1,00",
      "GPGSV,1,1,01,,40,083,46",     "GPGSV,1,1,01,01,4x,083,46",
  };
  for (const char* body : rejected) {
    SetUp();
    EXPECT_EQ(DecodeAll(Sentence(body)), std::vector<std::int32_t>{}) << body;
    EXPECT_EQ(state().gsvDecoded, 0) << body;
  }
}

TEST_F(NmeaParserTest, GstAndGrsKeepTheirFigures) {
  NmeaGpsMessageParser parser;
  bool needMore = false;
  const std::string bytes = Sentence("GPGST,123519,1.2,0.5,0.4,45.0,0.6,0.7,1.1") +
                            Sentence("GPGRS,123519,1,-1.1,0.2,0.0,3.5,,,,,,,,");
  parser.Append(bytes.data(), bytes.size());
  auto* gst = dynamic_cast<NmeaGstMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(gst, nullptr);
  EXPECT_EQ(gst->timeOfWeek, 45319.0);
  EXPECT_DOUBLE_EQ(gst->semiMajorError, 0.5);
  EXPECT_DOUBLE_EQ(gst->semiMinorError, 0.4);
  EXPECT_DOUBLE_EQ(gst->latitudeError, 0.6);
  EXPECT_DOUBLE_EQ(gst->longitudeError, 0.7);
  // The altitude error passes through single precision, so it equals 1.1F widened and not the
  // double 1.1. The errors above are compared as doubles.
  EXPECT_EQ(gst->altitudeError, static_cast<double>(1.1F));
  auto* grs = dynamic_cast<NmeaGrsMessage*>(parser.NextMessage(needMore));
  ASSERT_NE(grs, nullptr);
  EXPECT_EQ(grs->recomputed, 1u);
  EXPECT_FLOAT_EQ(grs->residuals[0], -1.1F);
  EXPECT_FLOAT_EQ(grs->residuals[3], 3.5F);
  // -1.1, 0.2 and 3.5 are counted; the 0.0 and the empty fields are not.
  EXPECT_EQ(grs->nonZeroResiduals, 3u);
  EXPECT_EQ(state().epochTime, 45319.0);  // GRS takes no part in the epoch test
}

TEST_F(NmeaParserTest, EachReturnedMessageStampsTheReceiveTime) {
  // 70000 ms on a clock that moves only by hand, so the stamp can be compared exactly. It has to
  // be installed before the message is decoded.
  platform::ManualClock clock(70000 * platform::kNsPerMs);
  platform::ScopedClock installed(clock);
  // Clears a stamp an earlier test may have left, so that the value checked at the end can only
  // come from this message.
  StoreReceiveTick(0);
  NmeaGpsMessageParser parser;
  const std::string bytes = Sentence(kGgaBody);
  parser.Append(bytes.data(), bytes.size());
  bool needMore = false;
  ASSERT_NE(parser.NextMessage(needMore), nullptr);
  EXPECT_EQ(GetReceiveTick(), 70000u);
}

// The two bodies differ in talker, second and satellite count, so a message mixed up between the
// parsers would show as a wrong satellitesUsed. With different seconds the threads also keep
// opening new epochs in the shared state.
TEST_F(NmeaParserTest, TwoParsersOnTwoThreadsKeepTheirOwnMessages) {
  // Each parser has its own message objects; the shared epoch state is
  // written under its lock (a thread sanitizer run checks the rest).
  auto run = [this](const std::string& body, std::int32_t satellites, int& good) {
    NmeaGpsMessageParser parser;
    const std::string one = Sentence(body);
    for (int i = 0; i < 2000; ++i) {
      parser.Append(one.data(), one.size());
      bool needMore = false;
      auto* gga = dynamic_cast<NmeaGgaMessage*>(parser.NextMessage(needMore));
      if (gga != nullptr && gga->satellitesUsed == satellites) ++good;
      // Uses up the CR LF the first call left behind, so each round starts with an empty buffer.
      parser.NextMessage(needMore);
    }
  };
  // Each counter is written by one thread and read after the joins, so it needs no lock.
  int goodA = 0, goodB = 0;
  std::thread a(run, std::string("GPGGA,123519,4807.038,N,01131.000,E,1,05,0.9,545.4,M,46.9,M,,"), 5,
                std::ref(goodA));
  std::thread b(run, std::string("GNGGA,123520,4807.038,N,01131.000,E,1,09,0.9,545.4,M,46.9,M,,"), 9,
                std::ref(goodB));
  a.join();
  b.join();
  // All 2000 rounds have to give a message with the right count; a single lost or mixed-up one
  // fails the test.
  EXPECT_EQ(goodA, 2000);
  EXPECT_EQ(goodB, 2000);
}

}  // namespace
