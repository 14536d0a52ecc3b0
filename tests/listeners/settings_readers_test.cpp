/*
 * Checks the listeners that read back button, multi-base, 1PPS and LH settings and report through
 * posted events. A test builds accepted or refused replies, passes them to handle, then compares
 * the settings read out and the events in the sink. Replies fill one record per listener, and a
 * closing reply or a full set of values triggers the event. The LH listener also takes binary
 * messages, for which the test builds the payload itself. Reply order matters where a listener
 * counts steps or keeps earlier values.
 */
#include "listeners/settings_readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/app_messages.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

// Lets a table choose per row between a refused and an accepted reply with the same tag and body.
std::unique_ptr<CKVLTextMessage> Answer(bool error, const char* tag, const char* body) {
  return error ? Error(tag, body) : Reply(tag, body);
}

// ---- Button and logging settings -------------------------------------------------------

TEST(MinterListener, TheSetSequenceCountsOnlyTakenLinesSinceItsFirst) {
  // SMINTER1 starts the count at 0 and is itself refused here, so it adds nothing. The accepted
  // SMINTER2 and SMINTER4 make 2, which SMINTER7 posts without counting itself. SMINTER7A and
  // SMINTER8 raise the count to 4, the refused SMINTER7B does not, and the last SMINTER7 posts 4
  // although it is refused.
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CMinterListener> minter(CreateMinterListener(sink));
  const struct {
    bool error;
    const char* tag;
  } steps[] = {{false, "SMINTER2"}, {true, "SMINTER1"},  {false, "SMINTER2"},  {true, "SMINTER3"},
               {false, "SMINTER4"}, {false, "SMINTER7"}, {false, "SMINTER7A"}, {true, "SMINTER7B"},
               {false, "SMINTER8"}, {true, "SMINTER7"}};
  for (const auto& step : steps)
    EXPECT_TRUE(minter->handle(Answer(step.error, step.tag, "").get())) << step.tag;
  // The first SMINTER2 came before the sequence's start and is forgotten.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5109), 2, 0), Posted(AppMessage(5109), 4, 0)}));
  // Posting does not reset the count; it went on from 2 to 4 and can still be read afterwards.
  EXPECT_EQ(minter->getStepCount(), 4);
}

TEST(MinterListener, TheReadRepliesFillTheButtonRecord) {
  auto sink = std::make_shared<RecordingEventSink>();
  CMinterListener minter(sink);
  const struct {
    const char* tag;
    const char* body;
  } replies[] = {{"MINTER1", " 2.5\r\n"}, {"MINTER2", "site\n7"}, {"MINTER3", "button.txt"},
                 {"MINTER4", "dyn"},      {"MINTER5", "static"},  {"MINTER6", "on"},
                 {"MINTER7", "15"},       {"MINTER8", "on"},      {"MINTERDONE", ""}};
  // Only the closing MINTERDONE posts; the value replies before it just fill the record. Blanks
  // and line ends around a body, as in the first reply, do not disturb the number.
  for (const auto& r : replies) EXPECT_TRUE(minter.handle(Reply(r.tag, r.body).get())) << r.tag;
  ButtonSettings got;
  minter.getSettings(got);
  EXPECT_DOUBLE_EQ(got.loggingPeriod, 2.5);
  EXPECT_EQ(got.filePrefix, L"site7");  // every line feed goes
  EXPECT_EQ(got.buttonFile, L"button.txt");
  EXPECT_EQ(got.action, 1);
  EXPECT_EQ(got.dynamics, 0);
  EXPECT_EQ(got.elevationMask, 15);
  EXPECT_EQ(got.automaticMode, 1);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5093), 0, 0)}));
}

// The rows run in order on one listener, so a value stored by one row is what a later refused row
// must leave in place. Matching is case-sensitive: "led" gives action 0 but "LED" gives 1, and
// "On" gives mode 2, the value for any word other than "on" and "off" in these rows.
TEST(MinterListener, WordsAreMatchedExactlyAndRefusalsStoreNothing) {
  auto sink = std::make_shared<RecordingEventSink>();
  CMinterListener minter(sink);
  const struct {
    const char* tag;
    const char* body;
    // A pointer to member, so that one loop can check a different field in each row.
    std::int32_t ButtonSettings::*field;
    std::int32_t expected;
  } rows[] = {
      {"MINTER8", "On", &ButtonSettings::automaticMode, 2},
      {"MINTER8", "off", &ButtonSettings::automaticMode, 0},
      {"MINTER8", "always", &ButtonSettings::automaticMode, 2},
      {"MINTER4", "led", &ButtonSettings::action, 0},
      {"MINTER4", "LED", &ButtonSettings::action, 1},
      {"MINTER5", "dynamic", &ButtonSettings::dynamics, 1},
      {"MINTER7", "x", &ButtonSettings::elevationMask, 0},
      {"MINTER7", "-5", &ButtonSettings::elevationMask, -5},
      // Beyond 32 bits: refused, the last mask stays.
      {"MINTER7", "4294967301", &ButtonSettings::elevationMask, -5},
  };
  // The last row sends 4294967301, which is 2 to the power 32 plus 5. Cut to 32 bits it would
  // store 5; the expected -5 comes from the row before.
  for (const auto& row : rows) {
    EXPECT_TRUE(minter.handle(Reply(row.tag, row.body).get()));
    ButtonSettings got;
    minter.getSettings(got);
    EXPECT_EQ(got.*row.field, row.expected) << row.tag << " '" << row.body << "'";
  }

  EXPECT_TRUE(minter.handle(Reply("MINTER1", "").get()));
  EXPECT_TRUE(minter.handle(Reply("MINTER2", "before").get()));
  // The refused replies carry usable bodies, so the kept "before" and the kept mode 2 show that a
  // refusal is taken without its body being stored.
  EXPECT_TRUE(minter.handle(Error("MINTER2", "after").get()));
  EXPECT_TRUE(minter.handle(Error("MINTER8", "on").get()));
  ButtonSettings got;
  minter.getSettings(got);
  EXPECT_DOUBLE_EQ(got.loggingPeriod, 0.0);
  EXPECT_EQ(got.filePrefix, L"before");
  EXPECT_EQ(got.automaticMode, 2);

  // A refused closing line posts the same event as an accepted one, so the event means that the
  // read has ended, not that it succeeded.
  EXPECT_TRUE(minter.handle(Error("MINTERDONE", "").get()));
  EXPECT_FALSE(minter.handle(Reply("XMINTER1", "3").get()));
  EXPECT_FALSE(minter.handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5093), 0, 0)}));
}

// ---- Multi-base settings ----------------------------------------------------------------

TEST(MultiBaseListener, RepliesAreMatchedByTheWordTheirTagHolds) {
  // The tag SETMULTIBASESTUSEDID contains the whole of MULTIBASESTUSEDID, so a match by content
  // has to tell them apart. The read posts 1 with the number from its body, here 3, and the set
  // posts 1 with 0. The frame mode, length and base number are only stored; MULTIBASESTDONE then
  // posts the other message.
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CMultiBaseListener> multi(CreateMultiBaseListener(sink));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASEST1", "on").get()));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASEST2", "1021").get()));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASEST3", "0.25\n").get()));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASESTUSEDID", "3").get()));
  EXPECT_TRUE(multi->handle(Reply("SETMULTIBASESTUSEDID", "").get()));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASESTDONE", "").get()));
  MultiBaseSettings got = multi->getSettings();
  EXPECT_TRUE(got.outputFrameMode);
  EXPECT_EQ(got.baseStationId, 1021);
  EXPECT_DOUBLE_EQ(got.outputFrameLength, 0.25);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5108), 1, 3), Posted(AppMessage(5108), 1, 0),
                                  Posted(AppMessage(5105), 0, 0)}));

  // An unknown mode word and an empty length; a base number beyond 32 bits.
  EXPECT_TRUE(multi->handle(Reply("MULTIBASEST1", "yes").get()));
  // An empty length replaces 0.25 with 0.0, whereas the oversized base number leaves 1021 in
  // place. The oversized used number posts no event at all, as the count of 0 below shows.
  EXPECT_TRUE(multi->handle(Reply("MULTIBASEST3", "").get()));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASEST2", "99999999999").get()));
  EXPECT_TRUE(multi->handle(Reply("MULTIBASESTUSEDID", "-99999999999").get()));
  got = multi->getSettings();
  EXPECT_TRUE(got.outputFrameMode);
  EXPECT_DOUBLE_EQ(got.outputFrameLength, 0.0);
  EXPECT_EQ(got.baseStationId, 1021);
  EXPECT_EQ(sink->count(), 0u);

  // An accepted reply needs the ending that names its value; without it the tag is left for
  // others.
  EXPECT_FALSE(multi->handle(Reply("MULTIBASEST", "on").get()));
  EXPECT_FALSE(multi->handle(Reply("MULTIBASE", "on").get()));
}

TEST(MultiBaseListener, RefusalsPostTheirFailureEvents) {
  auto sink = std::make_shared<RecordingEventSink>();
  CMultiBaseListener multi(sink);
  // The two USEDID tags fail with 5108 and zeros; the other tags fail with 5105 and 0xFFFFFFFF.
  // The bare MULTIBASEST is taken here, although an accepted reply with the same tag is not.
  for (const char* tag : {"MULTIBASEST1", "MULTIBASEST3", "MULTIBASESTDONE", "MULTIBASESTUSEDID",
                          "SETMULTIBASESTUSEDID", "MULTIBASEST"})
    EXPECT_TRUE(multi.handle(Error(tag, "unknown").get())) << tag;
  const Events failed = {Posted(AppMessage(5105), 0, 0xFFFFFFFFu), Posted(AppMessage(5105), 0, 0xFFFFFFFFu),
                         Posted(AppMessage(5105), 0, 0xFFFFFFFFu), Posted(AppMessage(5108), 0, 0),
                         Posted(AppMessage(5108), 0, 0),           Posted(AppMessage(5105), 0, 0xFFFFFFFFu)};
  EXPECT_EQ(sink->take(), failed);
  // The refused mode reply has left the flag unset.
  EXPECT_FALSE(multi.getSettings().outputFrameMode);
}

// ---- 1PPS settings ------------------------------------------------------------------------

struct PpsRead {
  // Owns its text because the tag is put together from a word and the port letter; the body can
  // point to a literal.
  std::string tag;
  const char* body;
};

// The port's seven reads in the driver's order: output, edge, period, the
// two offsets, reference time, marked period.
std::vector<PpsRead> PortReads(char port) {
  // This list and the one below are parallel: entry i of one belongs to entry i of the other, and
  // the loop's 7 must match their length. Tests address the reads by these positions, so a
  // reordering changes what they send.
  const char* words[] = {"GET_PPS_OUT_",       "GET_PPS_EDGE_",    "GET_PPS_PERIOD_", "GET_PPS_OFFSET_MS_",
                         "GET_PPS_OFFSET_NS_", "GET_PPS_REFTIME_", "GET_PPS_MARKED_"};
  const char* bodies[] = {"off", "fall", "200", "-12", "34000", "utcsu", "5"};
  std::vector<PpsRead> reads;
  for (std::size_t i = 0; i < 7; ++i) reads.push_back({std::string(words[i]) + port, bodies[i]});
  return reads;
}

TEST(PpsListener, AReadOfAPortPostsOnceWhenItsSixValuesHaveArrived) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPpsListener> pps(CreatePpsListener(sink));
  // The period starts at 1000 before any reply has arrived.
  EXPECT_EQ(pps->getSettings().periodMs, 1000);
  EXPECT_TRUE(pps->handle(Reply("GET_PPS_START", "").get()));
  const std::vector<PpsRead> reads = PortReads('B');
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_TRUE(pps->handle(Reply(reads[i].tag, reads[i].body).get())) << reads[i].tag;
    // The two offsets set one flag: the marked period is the sixth value.
    EXPECT_EQ(sink->count(), i == 6 ? 1u : 0u) << reads[i].tag;
  }
  // The event carries the port, 1 for B, and then 1 for a complete read.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5101), 1, 1)}));
  const PpsOutputSettings got = pps->getSettings();
  EXPECT_EQ(got.port, 1);
  EXPECT_EQ(got.output, 1);
  EXPECT_EQ(got.edge, 1);
  EXPECT_EQ(got.periodMs, 200);
  EXPECT_EQ(got.offsetMs, -12);
  EXPECT_EQ(got.offsetNs, 34000);
  EXPECT_EQ(got.referenceTime, 3);
  EXPECT_EQ(got.markedPeriod, 5);

  // The flags were cleared: five values of port A do not complete a read,
  // the sixth does.
  const std::vector<PpsRead> a = PortReads('a');
  // Position 4, the second offset, is left out. The first offset alone sets their shared flag, so
  // these are five of the six values, and the marked period at position 6 completes the read.
  for (std::size_t i : {0, 1, 2, 3, 5}) EXPECT_TRUE(pps->handle(Reply(a[i].tag, a[i].body).get()));
  EXPECT_EQ(sink->count(), 0u);
  // The port follows the replies at once, before the read is complete; a lower-case 'a' counts as
  // port 0.
  EXPECT_EQ(pps->getSettings().port, 0);
  EXPECT_TRUE(pps->handle(Reply(a[6].tag, "9").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5101), 0, 1)}));
}

// The second event value is 0 for a failed read, and the first still names the port: 0 for A, 1
// for B. "On" fails because the word is matched with its case. The failure is posted at once,
// without waiting for the other values.
TEST(PpsListener, AnOutputWordItDoesNotKnowPostsAFailedRead) {
  auto sink = std::make_shared<RecordingEventSink>();
  CPpsListener pps(sink);
  EXPECT_TRUE(pps.handle(Error("GET_PPS_OUT_A", "unknown").get()));
  EXPECT_TRUE(pps.handle(Reply("GET_PPS_OUT_B", "On").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5101), 0, 0), Posted(AppMessage(5101), 1, 0)}));
  EXPECT_EQ(pps.getSettings().output, 0);
}

// Each row sends all good values except the ones its bad reply stands for, which leaves five flags
// set. If the bad reply set the sixth, an event would appear. The values must stay as they were
// before it, too.
TEST(PpsListener, AValueThatDoesNotReadSetsNoFlag) {
  const struct {
    const char* tag;
    const char* body;
    // The offset rows leave out both 3 and 4, because either good offset would set the shared flag
    // and complete the read before the bad reply came.
    std::vector<std::size_t> replaces;  // the reads of PortReads it stands for
  } rows[] = {
      {"GET_PPS_REFTIME_A", "tai", {5}},   {"GET_PPS_EDGE_A", "both", {1}},
      {"GET_PPS_PERIOD_A", "x", {2}},      {"GET_PPS_OFFSET_MS_A", "4294967296", {3, 4}},
      {"GET_PPS_OFFSET_NS_A", "", {3, 4}}, {"GET_PPS_MARKED_A", "-", {6}},
  };
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    CPpsListener pps(sink);
    const std::vector<PpsRead> reads = PortReads('A');
    for (std::size_t i = 0; i < reads.size(); ++i) {
      if (std::find(row.replaces.begin(), row.replaces.end(), i) != row.replaces.end()) continue;
      EXPECT_TRUE(pps.handle(Reply(reads[i].tag, reads[i].body).get()));
    }
    const PpsOutputSettings before = pps.getSettings();
    EXPECT_TRUE(pps.handle(Reply(row.tag, row.body).get()));
    EXPECT_EQ(sink->count(), 0u) << row.tag << " '" << row.body << "'";
    const PpsOutputSettings after = pps.getSettings();
    EXPECT_EQ(after.referenceTime, before.referenceTime) << row.tag;
    EXPECT_EQ(after.edge, before.edge) << row.tag;
    EXPECT_EQ(after.periodMs, before.periodMs) << row.tag;
    EXPECT_EQ(after.offsetMs, before.offsetMs) << row.tag;
    EXPECT_EQ(after.offsetNs, before.offsetNs) << row.tag;
    EXPECT_EQ(after.markedPeriod, before.markedPeriod) << row.tag;
  }
  // A new listener without any flags checks that an unknown word and null are not taken.
  auto sink = std::make_shared<RecordingEventSink>();
  CPpsListener pps(sink);
  EXPECT_FALSE(pps.handle(Reply("GET_PPS_WIDTH_A", "1").get()));
  EXPECT_FALSE(pps.handle(nullptr));
}

// PPS_PERIOD restarts the count, so the first two replies are dropped. From the second PPS_PERIOD
// on there are six answers, refused ones included, and the closing PPS_REFTIME counts itself
// before it posts 6. The button listener differs on both points: it skips refusals and its closing
// line.
TEST(PpsListener, TheSetSequenceCountsEveryAnswerFromItsFirst) {
  auto sink = std::make_shared<RecordingEventSink>();
  CPpsListener pps(sink);
  EXPECT_TRUE(pps.handle(Reply("PPS_PERIOD", "").get()));
  EXPECT_TRUE(pps.handle(Reply("PPS_OUT", "").get()));
  EXPECT_TRUE(pps.handle(Reply("PPS_PERIOD", "").get()));
  EXPECT_TRUE(pps.handle(Error("PPS_OFFSET_MS", "bad").get()));
  EXPECT_TRUE(pps.handle(Reply("PPS_OFFSET_NS", "").get()));
  EXPECT_TRUE(pps.handle(Reply("PPS_EDGE", "").get()));
  EXPECT_TRUE(pps.handle(Error("PPS_MARKED", "bad").get()));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(pps.handle(Reply("PPS_REFTIME", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5102), 6, 0)}));
  EXPECT_EQ(pps.getSetCount(), 6);
  EXPECT_FALSE(pps.handle(Reply("PPS_WIDTH", "").get()));
}

// ---- LH message and log period ------------------------------------------------------------

// n items of the given bits: the header, the item identifiers padded to four
// bytes, then each item's words (item e, word w holds e * 256 + w).
std::vector<std::uint8_t> LhPayload(unsigned n, unsigned bits) {
  std::vector<std::uint8_t> p;
  // Both helpers write the low part first: 0x1234 becomes the bytes 34 12.
  const auto u16 = [&](unsigned v) { p.insert(p.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  p.push_back(std::uint8_t(n));
  // The header values differ from each other, so a field read from the wrong place would not
  // match.
  p.push_back(0x5A);
  u16(0x1234);
  u16(bits);
  u32(0xCAFEF00D);
  for (unsigned i = 0; i < n; ++i) p.push_back(std::uint8_t(40 + i));
  // The outer remainder keeps a full group from getting four extra bytes: 3 items need (4 - 3) % 4
  // = 1, and 64 items need (4 - 0) % 4 = 0.
  p.resize(p.size() + (4 - n % 4) % 4, 0);
  // Rounds up to whole 32-bit words: 40 bits give 71 / 32 = 2, 160 give 5 and 8 give 1.
  const unsigned words = (bits + 31) / 32;
  for (unsigned e = 0; e < n; ++e)
    for (unsigned w = 0; w < words; ++w) u32(e * 256 + w);
  return p;
}

// The payload lists the words item by item, while bitRows is indexed by word first and item
// second. Word 0 of items 0, 1 and 2 holds 0, 256 and 512, which must come out as the start of row
// 0. Both message identifiers go through the same decoding and post the context 7 last.
TEST(LhPeriodListener, AnLhMessageFillsOneRowPerWordOfItsItems) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CLhPeriodListener> lh(CreateLhPeriodListener(sink, 7));
  for (const auto& [id, text] : {std::pair{27, "LH"}, std::pair{28, "Lh"}}) {
    SCOPED_TRACE(text);
    const auto message = testsupport::DecodedFrame(id, text, LhPayload(3, 40));
    ASSERT_TRUE(lh->handle(message.get()));
    const LhMessageData got = lh->getData();
    EXPECT_EQ(got.itemCount, 3);
    EXPECT_EQ(got.byteField, 0x5A);
    EXPECT_EQ(got.firstValue, 0x1234);
    EXPECT_EQ(got.bitCount, 40);
    EXPECT_EQ(got.wordField, 0xCAFEF00Du);
    EXPECT_EQ(got.wordCount, 2);
    EXPECT_EQ((std::vector<std::uint16_t>(got.items.begin(), got.items.begin() + 4)),
              (std::vector<std::uint16_t>{40, 41, 42, 0}));
    EXPECT_EQ((std::vector<std::uint32_t>(got.bitRows[0].begin(), got.bitRows[0].begin() + 4)),
              (std::vector<std::uint32_t>{0, 256, 512, 0}));
    EXPECT_EQ((std::vector<std::uint32_t>(got.bitRows[1].begin(), got.bitRows[1].begin() + 4)),
              (std::vector<std::uint32_t>{1, 257, 513, 0}));
    EXPECT_EQ(got.bitRows[2][0], 0u);
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5045), 0, 7)}));
  }

  // A full table, then a smaller one leaves nothing of the first behind.
  ASSERT_TRUE(lh->handle(testsupport::DecodedFrame(27, "LH", LhPayload(64, 160)).get()));
  LhMessageData got = lh->getData();
  EXPECT_EQ(got.itemCount, 64);
  EXPECT_EQ(got.wordCount, 5);
  // The last cell of the table: word 4 of item 63.
  EXPECT_EQ(got.bitRows[4][63], 63u * 256 + 4);
  ASSERT_TRUE(lh->handle(testsupport::DecodedFrame(27, "LH", LhPayload(1, 8)).get()));
  got = lh->getData();
  EXPECT_EQ(got.itemCount, 1);
  EXPECT_EQ(got.wordCount, 1);
  // This cell held 16132 after the message before, so 0 means that the old table was cleared, not
  // just overwritten where the new message has data.
  EXPECT_EQ(got.bitRows[4][63], 0u);
  EXPECT_EQ(got.items[1], 0);
}

// For LH1 the context is the second event value, after 2 for accepted or 1 for refused; for
// LHPERIOD it comes first, followed by the period. The context is wider than 16 bits and must
// arrive whole. Of the bodies "x" and "4294967296" only one leads to an event, with period 0,
// though both replies are taken.
TEST(LhPeriodListener, ThePeriodRepliesCarryTheContext) {
  auto sink = std::make_shared<RecordingEventSink>();
  CLhPeriodListener lh(sink, 0x10002);
  EXPECT_TRUE(lh.handle(Reply("LH1", "").get()));
  EXPECT_TRUE(lh.handle(Error("LH1", "denied").get()));
  EXPECT_TRUE(lh.handle(Reply("LHPERIOD", " 5\r\n").get()));
  EXPECT_TRUE(lh.handle(Reply("LHPERIOD", "x").get()));
  EXPECT_TRUE(lh.handle(Reply("LHPERIOD", "4294967296").get()));
  // Unlike LH1, a refused period reply is not taken.
  EXPECT_FALSE(lh.handle(Error("LHPERIOD", "5").get()));
  EXPECT_FALSE(lh.handle(Reply("LH2", "").get()));
  EXPECT_FALSE(lh.handle(nullptr));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5045), 2, 0x10002), Posted(AppMessage(5045), 1, 0x10002),
                    Posted(AppMessage(5046), 0x10002, 5), Posted(AppMessage(5046), 0x10002, 0)}));
  // Text replies leave the decoded LH data empty.
  EXPECT_EQ(lh.getData().itemCount, 0);
}

}  // namespace
