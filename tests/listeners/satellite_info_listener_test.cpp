/*
 * Drives the satellite listener with constellation texts and NMEA GSV sentences, and checks the
 * lists it hands out, the events it posts and the guard lines it traces. Handling a message keeps
 * its data and may post; parsing waits until a getter asks for a list. Texts are built as frames
 * and decoded into messages, while sentences pass through the real parser, whose epoch state is
 * process-wide and reset around each fixture test. The last tests read while another thread
 * delivers, and send frames through a pseudo-terminal, driver and model to this listener and the
 * frequency check.
 */
#include "listeners/satellite_info_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "gnss/nmea_parser.h"
#include "listeners/frequency_check_listener.h"
#include "model/receiver_model_impl.h"
#include "platform/clock.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "support/listener_kit.h"
#include "support/pty_receiver_model.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::TraceCapture;

// Comes back as the first parameter of the satellite events, so the tests can tell that the
// listener passes on the context it was built with.
constexpr std::uint32_t kContext = 7;
// The start of a guard line from this listener, left open before the part that varies. Counting it
// counts guard lines; the tests match the rest of the line separately, from "] GUARD ERROR: " on.
constexpr const char* kDataGuard = "[RTListeners\\SatelliteInfoListener @ ";

// ---- Receiver texts --------------------------------------------------------------

// The text of a constellation: its id, the characters before the count (one
// for GPS, GLONASS and SBAS, eight for the others), the count, the records.
std::string TextFrame(std::string_view id, std::string_view count, std::string_view records) {
  // The count has no marker of its own and is found by its place, so the filler before it must
  // have the right length for the constellation; its content does not matter to these tests.
  const bool shortLead = id == "GS" || id == "NS" || id == "WS";
  const std::string body =
      std::string(shortLead ? "," : ",2300,15") + std::string(count) + "," + std::string(records) + "@";
  const auto frame = BuildKVLFrame(id, CKVLMessage::CS_TEXT, body);
  return std::string(frame.begin(), frame.end());
}

std::unique_ptr<CKVLMessage> Decoded(std::string_view id, const std::string& frame) {
  std::int32_t numericId = -1;
  // The first descriptor row with this id text wins. Without a match the number stays -1, and a
  // null message then ends in a recorded failure, not in a crash at decodeFrame.
  for (const KVLDescriptorRow& row : KVLBuiltInDescriptors())
    if (numericId < 0 && row.idText == id) numericId = row.numericId;
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(numericId);
  if (message == nullptr) {
    ADD_FAILURE() << "no message " << id;
    return message;
  }
  // The frame may be a temporary, as it is in Give, so the message gets used after these bytes are
  // gone and must not depend on them.
  message->decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  EXPECT_TRUE(message->isValid()) << frame;
  return message;
}

// Returns with the text handed over but not yet parsed: a broken text passes here too, and shows
// its faults when a getter runs.
void Give(CRTListener& listener, std::string_view id, std::string_view count, std::string_view records) {
  const auto message = Decoded(id, TextFrame(id, count, records));
  EXPECT_TRUE(listener.handle(message.get())) << id;
}

using Getter = void (CSatelliteInfoListener::*)(SatelliteInfoList&);

// Starts from an empty list, so whatever comes back was put there by the getter. The read itself
// can change the listener, because it parses a waiting text.
SatelliteInfoList Read(CSatelliteInfoListener& listener, Getter getter) {
  SatelliteInfoList out;
  (listener.*getter)(out);
  return out;
}

// Keeps the order of the list, so comparing the result checks the order of the satellites as well
// as which ones are there.
std::vector<int> Numbers(const SatelliteInfoList& list) {
  std::vector<int> numbers;
  for (const SatelliteInfo& s : list) numbers.push_back(s.number);
  return numbers;
}

std::vector<int> Signals(const SatelliteInfo& s) { return {std::begin(s.signals), std::end(s.signals)}; }

// The expected numbers are unified ones, shifted by constellation: GLONASS 5 + 37 = 42, QZSS 2 +
// 192 = 194, Galileo 11 + 70 = 81, IRNSS 3 + 168 = 171. BeiDou has two shifts: 5 + 202 = 207, but
// 62 + 180 = 242. Signal groups shorter than five are filled up with zeros.
TEST(SatelliteInfoListener, ReadsTheRecordShapeOfEachConstellation) {
  struct Row {
    const char* id;
    Getter getter;
    const char* record;
    int number;
    int channel;
    int elevation;
    int azimuth;
    std::vector<int> signals;
  };
  const Row rows[] = {
      {"GS",
       &CSatelliteInfoListener::getGpsSatellites,
       "{12,45,180,{40,38,30,20,10},41}",
       12,
       0,
       45,
       180,
       {40, 38, 30, 20, 10}},
      // The frequency channel stands between number and elevation.
      {"NS",
       &CSatelliteInfoListener::getGlonassSatellites,
       "{5,-3,30,120,{44,40},53}",
       42,
       -3,
       30,
       120,
       {44, 40, 0, 0, 0}},
      {"WS",
       &CSatelliteInfoListener::getSbasSatellites,
       "{133,21,200,{35},41}",
       133,
       0,
       21,
       200,
       {35, 0, 0, 0, 0}},
      {"QS",
       &CSatelliteInfoListener::getQzssSatellites,
       "{2,60,10,{42,41},41}",
       194,
       0,
       60,
       10,
       {42, 41, 0, 0, 0}},
      {"LS",
       &CSatelliteInfoListener::getGalileoSatellites,
       "{11,35,141,{44,41,39},41}",
       81,
       0,
       35,
       141,
       {44, 41, 39, 0, 0}},
      // BeiDou's second value is signal 4; signals 2, 3 and 5 stay 0.
      {"BS",
       &CSatelliteInfoListener::getBeidouSatellites,
       "{5,30,120,{40,38,36,34},41}",
       207,
       0,
       30,
       120,
       {40, 0, 0, 38, 0}},
      {"BS",
       &CSatelliteInfoListener::getBeidouSatellites,
       "{62,12,300,{33},41}",
       242,
       0,
       12,
       300,
       {33, 0, 0, 0, 0}},
      {"Is",
       &CSatelliteInfoListener::getIrnssSatellites,
       "{3,-2,359,{30,29},41}",
       171,
       0,
       -2,
       359,
       {30, 29, 0, 0, 0}},
      // A short group reads its missing values as 0.
      {"GS", &CSatelliteInfoListener::getGpsSatellites, "{12,{40},41}", 12, 0, 0, 0, {40, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + " " + row.record);
    CSatelliteInfoListener listener(nullptr, kContext);
    Give(listener, row.id, "01", row.record);
    const SatelliteInfoList list = Read(listener, row.getter);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].number, row.number);
    EXPECT_EQ(list[0].frequencyChannel, row.channel);
    EXPECT_EQ(list[0].elevation, row.elevation);
    EXPECT_EQ(list[0].azimuth, row.azimuth);
    EXPECT_EQ(Signals(list[0]), row.signals);
    // The status is the last value of a record. The GLONASS row ends in 53, which is 41 + 12; the
    // others end in 41. Both codes count as used and healthy.
    EXPECT_EQ(list[0].navigationStatus, 41u + (std::string_view(row.record).ends_with("53}") ? 12u : 0u));
    EXPECT_EQ(list[0].used, 1);
    EXPECT_EQ(list[0].healthy, 1);
  }
}

// The two flags are independent: 4 is healthy but not used, 6 and 10 are neither, and 0 is both.
// Codes the table does not otherwise place, such as 99 and -1, come out as not used but healthy.
TEST(SatelliteInfoListener, UsedAndHealthyFollowTheStatusCode) {
  struct Row {
    int status;
    int used;
    int healthy;
  };
  const Row rows[] = {{0, 1, 1},  {3, 1, 1},  {4, 0, 1},  {6, 0, 0},  {10, 0, 0}, {20, 0, 1}, {21, 1, 1},
                      {22, 0, 1}, {32, 0, 1}, {33, 1, 1}, {34, 0, 1}, {40, 0, 1}, {41, 1, 1}, {49, 1, 1},
                      {50, 0, 1}, {51, 1, 1}, {60, 1, 1}, {61, 0, 1}, {63, 0, 1}, {99, 0, 1}, {-1, 0, 1}};
  std::string records;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    if (i > 0) records += ",";
    records += "{" + std::to_string(i + 1) + ",10,20,{30}," + std::to_string(rows[i].status) + "}";
  }
  CSatelliteInfoListener listener(nullptr, kContext);
  // The count field needs two characters, which the 21 rows give. With fewer than ten rows this
  // would write one digit, and a count of one character leaves the list empty.
  Give(listener, "GS", std::to_string(std::size(rows)), records);
  const SatelliteInfoList list = Read(listener, &CSatelliteInfoListener::getGpsSatellites);
  ASSERT_EQ(list.size(), std::size(rows));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(rows[i].status);
    // The status is kept unsigned, so the row with -1 is compared as 0xFFFFFFFF.
    EXPECT_EQ(list[i].navigationStatus, static_cast<std::uint32_t>(rows[i].status));
    EXPECT_EQ(list[i].used, rows[i].used);
    EXPECT_EQ(list[i].healthy, rows[i].healthy);
  }
}

// The count is an upper limit: extra records are ignored without a guard line, while missing ones
// trace one. A record that cannot be read ends the list and keeps what came before it. A record
// that reads but does not fit is skipped, and the ones after it still count.
TEST(SatelliteInfoListener, CountsAndBrokenRecordsEndTheListWhereTheyMust) {
  const std::string a = "{12,45,180,{40},41}";
  const std::string b = "{13,46,181,{41},41}";
  const std::string c = "{14,47,182,{42},41}";
  const std::string wide = "{15,45,180,000000000000000000000000000000,{40},41}";  // group A of 33
  struct Row {
    const char* name;
    std::string id;
    std::string count;
    std::string records;
    std::vector<int> numbers;
    const char* guard;  // the one guard line expected, or null for none
  };
  const Row rows[] = {
      {"all there", "GS", "03", a + "," + b + "," + c, {12, 13, 14}, nullptr},
      {"count above the records",
       "GS",
       "03",
       a + "," + b,
       {12, 13},
       "(satellite_data_parsed) should be true."},
      {"count below the records", "GS", "02", a + "," + b + "," + c, {12, 13}, nullptr},
      {"count 0", "GS", "00", a, {}, nullptr},
      {"a count of one character", "GS", "3", a, {}, nullptr},
      {"a record that does not read",
       "GS",
       "03",
       a + ",{13,x,1,{41},41}," + c,
       {12},
       "(satellite_data_parsed) should be true."},
      {"a value with a sign inside",
       "GS",
       "02",
       a + ",{1-3,46,181,{41},41}",
       {12},
       "(satellite_data_parsed) should be true."},
      {"a record too wide for its fields",
       "GS",
       "03",
       a + "," + wide + "," + c,
       {12, 14},
       "(satellite_record_fits) should be true."},
      // BeiDou 54 to 58 lie beyond 255 and would wrap into another satellite.
      {"a BeiDou number beyond 8 bits",
       "BS",
       "03",
       "{53,1,2,{3},41},{55,1,2,{3},41},{60,1,2,{3},41}",
       {255, 240},
       "(satellite_number_fits) should be true."},
      {"a zero byte ends the text",
       "GS",
       "02",
       a + std::string(1, '\0') + "," + b,
       {12},
       "(satellite_data_parsed) should be true."},
  };
  // In the BeiDou row 53 + 202 = 255 just fits, 55 + 202 = 257 would become 1 in eight bits and is
  // dropped, and 60 + 180 = 240 follows as usual.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TraceCapture trace;
    CSatelliteInfoListener listener(nullptr, kContext);
    Give(listener, row.id, row.count, row.records);
    const Getter getter = row.id == "BS" ? &CSatelliteInfoListener::getBeidouSatellites
                                         : &CSatelliteInfoListener::getGpsSatellites;
    EXPECT_EQ(Numbers(Read(listener, getter)), row.numbers);
    // Exactly one line is expected, so a fault that is reported twice, or once per remaining
    // record, fails here.
    EXPECT_EQ(trace.count(kDataGuard), row.guard != nullptr ? 1 : 0);
    if (row.guard != nullptr) {
      EXPECT_TRUE(trace.contains(std::string("] GUARD ERROR: ") + row.guard));
    }
  }
}

TEST(SatelliteInfoListener, AConstellationBitNoMessageUsesIsRefusedWithItsGuardLine) {
  TraceCapture trace;
  // Starts with one entry in it, so the empty result shows that the parser clears the list even
  // when it refuses the type.
  SatelliteInfoList list{SatelliteInfo{}};
  // Calls the parser directly, since no message could carry this type. The 13 characters before
  // the count are a five-character frame head and the eight-character lead of the longer texts.
  // Both guard lines follow: one for the type, one because no list came of it.
  ParseSatelliteList(std::string("XX050,0000000") + "01,{1,2,3,{4},41}", 64, list);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (\"Satellite type is not recognized.\")"));
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (satellite_data_parsed) should be true."));
}

// A new text replaces a waiting one of the same constellation unread, so the broken first text
// leaves no guard line. The last text is broken as well and is read: the old entry is gone and one
// line appears.
TEST(SatelliteInfoListener, ParsesOnlyTheLastTextWhenTheApplicationAsks) {
  TraceCapture trace;
  CSatelliteInfoListener listener(nullptr, kContext);
  Give(listener, "GS", "02", "{1,x}");  // broken, but never read
  Give(listener, "GS", "01", "{9,10,20,{30},41}");
  EXPECT_EQ(trace.count(kDataGuard), 0);
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getGpsSatellites)), std::vector<int>{9});
  EXPECT_EQ(trace.count(kDataGuard), 0);
  // The list keeps its content until a new text comes; other lists are untouched.
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getGpsSatellites)), std::vector<int>{9});
  EXPECT_TRUE(Read(listener, &CSatelliteInfoListener::getGalileoSatellites).empty());
  // A broken text does not fall back to the previous list: satellite 9 was still there one read
  // earlier, and now the list is empty.
  Give(listener, "GS", "02", "{1,x}");
  EXPECT_TRUE(Read(listener, &CSatelliteInfoListener::getGpsSatellites).empty());
  EXPECT_EQ(trace.count(kDataGuard), 1);
}

// The texts hold no satellites and still post, because the event says that a text came and not
// what is in it. The order of the events is the order of the texts.
TEST(SatelliteInfoListener, EachTextPostsTheEventOfItsConstellation) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSatelliteInfoListener> listener(CreateSatelliteInfoListener(sink, kContext));
  ASSERT_NE(listener, nullptr);
  const std::pair<const char*, std::uint32_t> rows[] = {
      {"GS", 5033}, {"NS", 5034}, {"WS", 5035}, {"QS", 5036}, {"LS", 5037}, {"BS", 5038}, {"Is", 5039}};
  std::vector<RecordingEventSink::Event> expected;
  for (const auto& [id, event] : rows) {
    Give(*listener, id, "00", "");
    expected.push_back(Posted(AppMessage(event), kContext, 0));
  }
  EXPECT_EQ(sink->take(), expected);
  // A command reply is refused even when its tag looks like a constellation id: the kind of
  // message decides, not the text in it.
  EXPECT_FALSE(listener->handle(testsupport::Reply("GS", "x").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_FALSE(listener->getExtraFlag());
  // No list ever takes this listener, so the unique_ptr above stays its one owner. Once added to a
  // model's list, it would belong to that list.
  EXPECT_TRUE(listener->isOwnedByList());
}

// ---- NMEA GSV through the sentence parser ------------------------------------------

std::string Sentence(const std::string& body) {
  // The checksum function gets the text with its "$" and "*" still on. The buffer holds two hex
  // digits and the closing zero.
  const std::string text = "$" + body + "*";
  char check[3];
  std::snprintf(check, sizeof check, "%02X", NmeaChecksum(text.data(), text.size()));
  return text + check + "\r\n";
}

struct Sat {
  int number;
  int elevation;
  int azimuth;
  int snr;
};

// One GSV sentence of a group: "GP" or "GL", sentences, number, in view, entries.
std::string Gsv(const char* talker, int sentences, int number, int inView, const std::vector<Sat>& sats) {
  std::string body = std::string(talker) + "GSV," + std::to_string(sentences) + "," + std::to_string(number) +
                     "," + std::to_string(inView);
  for (const Sat& s : sats)
    body += "," + std::to_string(s.number) + "," + std::to_string(s.elevation) + "," +
            std::to_string(s.azimuth) + "," + std::to_string(s.snr);
  return Sentence(body);
}

// The process-wide epoch state starts afresh for each test.
class SatelliteGsvTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetState(); }
  void TearDown() override { ResetState(); }
  static void ResetState() {
    // The lock is held while the shared state is overwritten, since the accessor hands out the one
    // object itself. Resetting both before and after keeps satellites from an earlier test out of
    // this one, and this one's out of later tests.
    std::scoped_lock lock(NmeaEpochStateLock());
    GetNmeaEpochState() = NmeaEpochState();
  }

  // Hands every sentence the parser accepts to the listener.
  void Feed(CRTListener& listener, const std::string& bytes) {
    // The parser must take all the bytes at once, so long input has to come in pieces. The parser
    // belongs to the fixture and keeps an unfinished sentence, which lets a piece end in the
    // middle of one.
    ASSERT_EQ(parser.Append(bytes.data(), bytes.size()), bytes.size());
    bool needMore = false;
    int handled = 0;
    while (NmeaMessage* message = parser.NextMessage(needMore)) {
      const bool gsv = message->id() == message_ids::kNmeaGsv;
      // A sentence of another kind, such as the GSA used below, must be refused by the listener
      // although the parser has read it.
      EXPECT_EQ(listener.handle(message), gsv);
      handled += gsv ? 1 : 0;
    }
    // Fails when the parser dropped everything, for example over a bad checksum; otherwise a test
    // that expects an empty list could pass on no input.
    EXPECT_GT(handled, 0);
  }

  NmeaGpsMessageParser parser;
};

// A GP number in the SBAS range moves up by 87, so 33 becomes 120 and 40 becomes 127. A GL number
// moves down by 27, so 65, 70 and 96 become 38, 43 and 69. The lists come out sorted by number,
// not in the order of the sentence.
TEST_F(SatelliteGsvTest, NmeaNumbersGoToTheirConstellationsUnderUnifiedNumbers) {
  CSatelliteInfoListener listener(nullptr, kContext);
  Feed(listener, Gsv("GP", 1, 1, 3, {{12, 40, 100, 45}, {40, 30, 200, 38}, {33, 5, 10, 30}}) +
                     Gsv("GL", 1, 1, 3, {{70, 20, 300, 41}, {65, 50, 50, 42}, {96, 60, 60, 43}}));
  const SatelliteInfoList gps = Read(listener, &CSatelliteInfoListener::getGpsSatellites);
  EXPECT_EQ(Numbers(gps), std::vector<int>{12});
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getSbasSatellites)),
            (std::vector<int>{120, 127}));
  const SatelliteInfoList glonass = Read(listener, &CSatelliteInfoListener::getGlonassSatellites);
  EXPECT_EQ(Numbers(glonass), (std::vector<int>{38, 43, 69}));
  ASSERT_EQ(gps.size(), 1u);
  // GSV carries no status code; the field holds all ones instead, the same value as a text's
  // status of -1.
  EXPECT_EQ(gps[0].navigationStatus, 0xFFFFFFFFu);
  EXPECT_EQ(gps[0].frequencyChannel, 0);
  EXPECT_EQ(gps[0].elevation, 40);
  EXPECT_EQ(gps[0].azimuth, 100);
  EXPECT_EQ(Signals(gps[0]), (std::vector<int>{45, 0, 0, 0, 0}));
  EXPECT_EQ(glonass[1].elevation, 20);
  EXPECT_EQ(glonass[1].signals[0], 41);
}

// The first entry decides even when it is not shown: satellite 5 came first at -3 degrees, so its
// later entry at 45 does not bring it back. Satellite 7 likewise keeps 15 and not 80.
TEST_F(SatelliteGsvTest, TheFirstEntryOfANumberWinsAndNegativeElevationsAreLeftOut) {
  CSatelliteInfoListener listener(nullptr, kContext);
  Feed(listener, Gsv("GP", 2, 1, 6, {{20, 10, 1, 30}, {5, -3, 2, 31}, {7, 15, 3, 32}, {20, 50, 4, 33}}));
  // A second group before the application asks: its entries come after.
  Feed(listener, Gsv("GP", 2, 2, 6, {{7, 80, 5, 34}, {9, 25, 6, 35}, {5, 45, 7, 36}}));
  const SatelliteInfoList gps = Read(listener, &CSatelliteInfoListener::getGpsSatellites);
  ASSERT_EQ(Numbers(gps), (std::vector<int>{7, 9, 20}));  // 5 first came below the horizon
  EXPECT_EQ(gps[0].elevation, 15);
  EXPECT_EQ(gps[2].elevation, 10);
  EXPECT_EQ(gps[2].signals[0], 30);
}

// Sends 600 sentences with four entries each, 2400 in total, before the first read. Later entries
// repeat the same satellites with other elevations, so an entry that was lost or overwritten on
// the way would show in the values below.
TEST_F(SatelliteGsvTest, ManyGroupsBeforeARequestStillGiveTheFirstEntries) {
  CSatelliteInfoListener listener(nullptr, kContext);
  std::string bytes;
  // Numbers above 96 belong to no list.
  for (int i = 0; i < 600; ++i)
    bytes += Gsv("GP", 1, 1, 4,
                 {{1 + i % 32, i % 90, 1, 30},
                  {97 + i, 10, 1, 30},
                  {3, 60 - i % 5, 2, 31},
                  {1 + (i + 16) % 32, 89, 3, 32}});
  // Cuts the bytes without regard to sentence ends. Each piece is long enough to complete at least
  // one sentence, which Feed insists on.
  for (std::size_t at = 0; at < bytes.size(); at += 4096) Feed(listener, bytes.substr(at, 4096));
  const SatelliteInfoList gps = Read(listener, &CSatelliteInfoListener::getGpsSatellites);
  ASSERT_EQ(gps.size(), 32u);
  EXPECT_EQ(gps[0].elevation, 0);    // satellite 1, first at i = 0
  EXPECT_EQ(gps[2].elevation, 60);   // satellite 3, third of the first sentence
  EXPECT_EQ(gps[15].elevation, 15);  // satellite 16, first at i = 15
  EXPECT_EQ(gps[16].elevation, 89);  // satellite 17, last of the first sentence
  EXPECT_EQ(gps[31].elevation, 89);  // satellite 32, last of the sixteenth
  EXPECT_TRUE(Read(listener, &CSatelliteInfoListener::getSbasSatellites).empty());
}

// GSV itself does not say which satellites are used. That comes from the GSA sentence through the
// parser's epoch state, and takes effect once a group has its last sentence. Satellite 14 is not
// in the GSA, so it stays unused but healthy.
TEST_F(SatelliteGsvTest, UsedAndHealthyComeFromTheTableOfACompleteGroup) {
  CSatelliteInfoListener listener(nullptr, kContext);
  // Before any group completed there is no table: used 0, healthy 1.
  Feed(listener, Gsv("GP", 2, 1, 5, {{12, 40, 100, 45}, {14, 40, 100, 45}}));
  SatelliteInfoList gps = Read(listener, &CSatelliteInfoListener::getGpsSatellites);
  ASSERT_EQ(gps.size(), 2u);
  EXPECT_EQ(gps[0].used, 0);
  EXPECT_EQ(gps[0].healthy, 1);
  // The GSA marks 12 used; the group's last sentence completes it.
  Feed(listener, Sentence("GPGSA,A,3,12,,,,,,,,,,,,1.5,0.9,1.2") +
                     Gsv("GP", 2, 1, 5, {{12, 40, 100, 45}, {14, 40, 100, 45}}) +
                     Gsv("GP", 2, 2, 5, {{70, 10, 10, 30}}));
  gps = Read(listener, &CSatelliteInfoListener::getGpsSatellites);
  ASSERT_EQ(gps.size(), 2u);
  EXPECT_EQ(gps[0].used, 1);
  EXPECT_EQ(gps[0].healthy, 1);
  EXPECT_EQ(gps[1].used, 0);
  EXPECT_EQ(gps[1].healthy, 1);
}

// Events wait for the last sentence of a group, while the in-view count is already taken from the
// first. A GP group posts for GPS, SBAS and GLONASS in that order; a GL group posts for GLONASS
// alone.
TEST_F(SatelliteGsvTest, TheLastSentenceOfAGroupPostsInOrderAndTheInViewCountFollows) {
  auto sink = std::make_shared<RecordingEventSink>();
  CSatelliteInfoListener listener(sink, kContext);
  Feed(listener, Gsv("GP", 2, 1, 6, {{1, 10, 10, 30}, {2, 10, 10, 30}, {3, 10, 10, 30}, {4, 10, 10, 30}}));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(listener.getSatellitesInView(), 6u);
  Feed(listener, Gsv("GP", 2, 2, 6, {{5, 10, 10, 30}, {6, 10, 10, 30}}));
  EXPECT_EQ(sink->take(),
            (std::vector{Posted(AppMessage(5033), kContext, 0), Posted(AppMessage(5035), kContext, 0),
                         Posted(AppMessage(5034), kContext, 0)}));
  Feed(listener, Gsv("GL", 1, 1, 2, {{70, 10, 10, 30}, {71, 10, 10, 30}}));
  EXPECT_EQ(sink->take(), std::vector{Posted(AppMessage(5034), kContext, 0)});
  EXPECT_EQ(listener.getSatellitesInView(), 2u);  // the last sentence's group
}

// The first group posts at time 0 without waiting. At 1000 ms the interval has not been exceeded,
// so nothing comes; at 1001 ms it has. The silent group must not restart the interval, or the one
// a millisecond later would be held back too.
TEST_F(SatelliteGsvTest, TheApplicationsIntervalThrottlesTheGroupEvents) {
  platform::ManualClock clock{0, false};
  platform::ScopedClock scoped(clock);
  auto sink = std::make_shared<RecordingEventSink>();
  CSatelliteInfoListener listener(sink, kContext);
  listener.setThrottleInterval(1000);
  const std::string group = Gsv("GP", 1, 1, 1, {{1, 10, 10, 30}});
  Feed(listener, group);
  EXPECT_EQ(sink->take().size(), 3u);
  clock.advanceMs(1000);
  Feed(listener, group);
  EXPECT_EQ(sink->count(), 0u);
  clock.advanceMs(1);
  Feed(listener, group);
  EXPECT_EQ(sink->take().size(), 3u);
  // An interval of 0 turns the limit off: this group posts although the clock has not moved since
  // the last one.
  listener.setThrottleInterval(0);
  Feed(listener, group);
  EXPECT_EQ(sink->take().size(), 3u);
}

// Texts and sentences feed the same lists. The first GPS read takes the waiting text and gives 30.
// The GLONASS read then rebuilds from the sentences, which replaces the GPS list with 12 and
// clears QZSS, for which no sentence came.
TEST_F(SatelliteGsvTest, APendingTextWinsAndTheFirstRequestAfterGsvRebuildsTheNmeaLists) {
  CSatelliteInfoListener listener(nullptr, kContext);
  Give(listener, "QS", "01", "{2,60,10,{42},41}");
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getQzssSatellites)), std::vector<int>{194});
  Give(listener, "GS", "01", "{30,10,20,{30},41}");
  Feed(listener,
       Gsv("GP", 1, 1, 2, {{12, 40, 100, 45}, {40, 30, 200, 38}}) + Gsv("GL", 1, 1, 1, {{66, 20, 300, 41}}));
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getGpsSatellites)), std::vector<int>{30});
  // One rebuild for all: GLONASS, then SBAS with no second rebuild; QZSS emptied.
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getGlonassSatellites)), std::vector<int>{39});
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getSbasSatellites)), std::vector<int>{127});
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getGpsSatellites)), std::vector<int>{12});
  EXPECT_TRUE(Read(listener, &CSatelliteInfoListener::getQzssSatellites).empty());
  // The entries went with the rebuild: the lists stay.
  EXPECT_EQ(Numbers(Read(listener, &CSatelliteInfoListener::getGlonassSatellites)), std::vector<int>{39});
}

// ---- Threads ------------------------------------------------------------------------

// The receiver thread hands texts and sentences while the application reads.
TEST_F(SatelliteGsvTest, TheApplicationReadsWhileTheReceiverThreadWrites) {
  auto sink = std::make_shared<RecordingEventSink>();
  CSatelliteInfoListener listener(sink, kContext);
  const auto gs = Decoded("GS", TextFrame("GS", "02", "{1,10,20,{30},41},{2,11,21,{31},41}"));
  const auto ns = Decoded("NS", TextFrame("NS", "01", "{3,1,10,20,{30},41}"));
  const std::string sentences =
      Gsv("GP", 1, 1, 1, {{5, 10, 10, 30}}) + Gsv("GL", 1, 1, 1, {{70, 10, 10, 30}});
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    // The thread has its own parser, so the listener, and the sink behind it, are what the two
    // threads share.
    NmeaGpsMessageParser own;
    for (int i = 0; i < 300; ++i) {
      listener.handle(gs.get());
      listener.handle(ns.get());
      own.Append(sentences.data(), sentences.size());
      bool needMore = false;
      while (NmeaMessage* message = own.NextMessage(needMore)) listener.handle(message);
    }
    // Set after the last message, so the reading loop overlaps the whole delivery. The join below
    // must come before the sink is counted.
    done = true;
  });
  std::size_t seen = 0;
  while (!done) {
    SatelliteInfoList list;
    listener.getGpsSatellites(list);
    listener.getGlonassSatellites(list);
    // Writes a setting while the other thread uses it. The value must stay 0, because a real
    // interval would hold back group events and make the total depend on timing.
    listener.setThrottleInterval(0);
    seen += list.size() + listener.getSatellitesInView();
  }
  receiver.join();
  (void)seen;  // kept only so that the reads are not left out
  // Each round posts 2 events for the texts, 3 for the GP group and 1 for the GL group, so 300
  // rounds give 1800. Reading at the same time must neither lose nor add one.
  EXPECT_EQ(sink->count(), 300u * (2 + 3 + 1));
}

// ---- The whole road -------------------------------------------------------------------

std::string BinaryFrame(std::string_view id, const std::string& payload) {
  const auto frame = BuildKVLFrame(id, CKVLMessage::CS_BINARY, payload);
  return std::string(frame.begin(), frame.end());
}

// Copies the values as they lie in memory, in the byte order of the machine, so T must be a plain
// number type.
template <typename T>
std::string Bytes(const std::vector<T>& values) {
  std::string out;
  for (const T& v : values) out.append(reinterpret_cast<const char*>(&v), sizeof(T));
  return out;
}

// A receiver on a pseudo-terminal, its driver and the model: its satellite
// texts reach the satellite listener on the satellite-status list, and its
// Doppler messages the frequency check on the data list.
TEST(SatelliteListenersOnTheRoad, AReceiverOnAPseudoTerminalReachesBothListeners) {
  auto satelliteSink = std::make_shared<RecordingEventSink>();
  auto checkSink = std::make_shared<RecordingEventSink>();
  // The application's: it outlives the model, which leaves it alive.
  std::unique_ptr<CFrequencyCheckListener> check(CreateFrequencyCheckListener(checkSink));
  ASSERT_NE(check, nullptr);
  testsupport::PtyReceiverModel road(98);
  CReceiverModelImpl& model = road.model;
  CSatelliteInfoListener* satellites = CreateSatelliteInfoListener(satelliteSink, kContext);  // the model's
  ASSERT_TRUE(model.AddSatStatusListener(satellites));
  // The check sits on two lists: from the satellite texts it gets the GLONASS channel, and from
  // the data list the Doppler messages it judges.
  ASSERT_TRUE(model.AddSatStatusListener(check.get()));
  ASSERT_TRUE(model.AddDataListener(check.get()));
  ASSERT_TRUE(road.start());

  const float drift = 0x1p-27f;
  // The SI message names satellites 12 and 40, and the DC values belong to them in that order: 0
  // and 19565. Number 40 is GLONASS 3 in unified form (3 + 37), the satellite whose channel -7 the
  // NS text brings.
  road.send(TextFrame("NS", "01", "{3,-7,30,120,{44},53}") + TextFrame("GS", "01", "{12,45,180,{40,38},41}") +
            BinaryFrame("DO", Bytes(std::vector<float>{drift})) +
            BinaryFrame("SI", Bytes(std::vector<std::uint8_t>{12, 40})) +
            BinaryFrame("DC", Bytes(std::vector<std::int32_t>{0, 19565})));
  // Delivery runs on the receiver's thread, so the test waits for the events before it stops the
  // model; stopping at once could cut off frames still on their way.
  EXPECT_TRUE(satelliteSink->waitForCount(2));
  EXPECT_TRUE(checkSink->waitForCount(1));
  model.Stop();
  // The events keep the order of sending, GLONASS before GPS.
  EXPECT_EQ(satelliteSink->take(),
            (std::vector{Posted(AppMessage(5034), kContext, 0), Posted(AppMessage(5033), kContext, 0)}));
  EXPECT_EQ(checkSink->take(), std::vector{Posted(AppMessage(5032), 0, 0)});

  SatelliteInfoList list;
  satellites->getGpsSatellites(list);
  ASSERT_EQ(Numbers(list), std::vector<int>{12});
  EXPECT_EQ(list[0].signals[1], 38);
  satellites->getGlonassSatellites(list);
  ASSERT_EQ(Numbers(list), std::vector<int>{40});
  EXPECT_EQ(list[0].frequencyChannel, -7);

  // The verdicts are worked out here and read afterwards. For satellite 12 the drift of 2^-27
  // times 1575.42 MHz gives 11.7 Hz against a measured 0.
  check->computeResults();
  EXPECT_EQ(check->getResult(12), CFrequencyCheckListener::kAbove);  // drift alone: 11.7 Hz
  // On channel -7 the drift gives 11.906 Hz, 9.95 Hz from the measured 1.9565.
  EXPECT_EQ(check->getGlonassResult(40 - 45), CFrequencyCheckListener::kWithin);
  EXPECT_TRUE(model.RemoveDataListener(check.get()));
  EXPECT_TRUE(model.RemoveSatStatusListener(check.get()));
  EXPECT_EQ(check->getResult(12), CFrequencyCheckListener::kAbove);  // still alive
}

}  // namespace
