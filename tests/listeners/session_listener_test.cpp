/*
 * Checks how session replies from a receiver become stored texts, a filled record and posted
 * events. The two helpers, a job parser and a bounded copy, are tested alone first. The listener
 * tests then feed replies through one fixture, read the raw texts with getReplies and the parsed
 * record with GetSessions, and compare what the recording sink received. Replies accumulate in the
 * listener until ResetSessions, so the order of steps inside a test matters.
 */
#include "listeners/session_listener.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

// The values expected after parsing; a row of zeros is a text that must be rejected as a whole.
struct JobCase {
  const char* text;
  std::int32_t number;
  std::int32_t day;
  int hours;
  int minutes;
  int seconds;
};

// Blanks are accepted before a number, as in "{ 5d10h00m00s, 42,3}", and whatever follows the
// second number does not matter. A number of 4294967296, which is 2 to the power 32, rejects the
// job instead of wrapping to 0 and keeping the time.
TEST(ParseSessionJob, ReadsTheDayTimeAndNumberOrLeavesTheJobZero) {
  const JobCase cases[] = {
      {"{01d02h30m05s,600,1,/dev/null}", 600, 1, 2, 30, 5},
      {"{09d23h59m59s,-7,0,}", -7, 9, 23, 59, 59},
      {"{ 5d10h00m00s, 42,3}", 42, 5, 10, 0, 0},
      {"{05d10h00m00s,42 ,3}", 0, 0, 0, 0, 0},            // no blank before a comma
      {"{_1d02h30m00s,600,1,/dev/null}", 0, 0, 0, 0, 0},  // "_" as the first day character
      {"{00d02h30m00s,600,1,}", 0, 0, 0, 0, 0},           // "0" as the second
      {"{10d02h30m00s,600,1,}", 0, 0, 0, 0, 0},
      {"{0xd02h30m00s,600,1,}", 0, 0, 0, 0, 0},
      {"{01d2h30m00s,600,1,}", 0, 0, 0, 0, 0},
      {"{01d02h3xm00s,600,1,}", 0, 0, 0, 0, 0},
      {"{01d02h30m05s,600}", 0, 0, 0, 0, 0},  // the second number is needed too
      {"{01d02h30m05s,4294967296,1,}", 0, 0, 0, 0, 0},
      {"01d02h30m05s,600,1,", 0, 0, 0, 0, 0},
      {"", 0, 0, 0, 0, 0},
  };
  for (const JobCase& c : cases) {
    SessionJob job;
    // Stale values show that a rejected text clears the job; with a fresh job, zeros would also
    // appear if the parser wrote nothing.
    job.number = 99;
    job.hours = 9;
    ParseSessionJob(c.text, job);
    EXPECT_EQ(job.number, c.number) << c.text;
    EXPECT_EQ(job.day, c.day) << c.text;
    EXPECT_EQ(job.hours, c.hours) << c.text;
    EXPECT_EQ(job.minutes, c.minutes) << c.text;
    EXPECT_EQ(job.seconds, c.seconds) << c.text;
  }
}

TEST(CopyBoundedText, CopiesAtMostNMinusOneCharactersAndAZero) {
  char slot[6];
  // The sixth byte is a guard: with a limit of 5 it must keep its 'x'. The strings below are built
  // with a length of 6 because they contain zero bytes.
  std::memset(slot, 'x', sizeof slot);
  CopyBoundedText(slot, "abcdefgh", 5);
  EXPECT_EQ(std::string(slot, 6), std::string("abcd\0x", 6));
  std::memset(slot, 'x', sizeof slot);
  CopyBoundedText(slot, "ab", 5);
  // A short text is padded with zeros up to the limit, not just ended by one.
  EXPECT_EQ(std::string(slot, 6), std::string("ab\0\0\0x", 6));
  // The slot still holds "ab" from the copy before, so the zeros at its start come from this call
  // with a null source.
  CopyBoundedText(slot, nullptr, 3);
  EXPECT_EQ(std::string(slot, 6), std::string("\0\0\0\0\0x", 6));
  std::memset(slot, 'x', sizeof slot);
  // A limit of 0 leaves no room even for the closing zero, so nothing is written; a null target is
  // ignored.
  CopyBoundedText(slot, "ab", 0);
  CopyBoundedText(nullptr, "ab", 5);
  EXPECT_EQ(std::string(slot, 6), "xxxxxx");
}

class SessionListenerTest : public ::testing::Test {
 protected:
  // Returns whether the listener took the message. The message is destroyed when this statement
  // ends, so the listener must keep its own copy of the body.
  bool Take(const std::string& tag, const std::string& body) {
    return listener->handle(Reply(tag, body).get());
  }

  // Must stay above the listener, whose initializer uses it: members are built in the order of
  // declaration.
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSessionListener> listener{CreateSessionListener(sink)};
};

TEST_F(SessionListenerTest, TheRepliesCompleteOnceAllFourKindsArrivedAndPostAgainUntilReset) {
  EXPECT_TRUE(Take("GET_SESS_JOB3", " {01d02h30m05s,600,1,/dev/null}\r\n"));
  EXPECT_TRUE(Take("GET_SESS_CMD0", "\"em,/cur/term,jps/RT\""));
  EXPECT_TRUE(Take("GET_SESS_MODE", "on"));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_FALSE(listener->AreSessionRepliesComplete());
  EXPECT_TRUE(Take("GET_SESS_ACT", "{n,n,n,y}"));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5016), 0, 0)}));
  EXPECT_TRUE(Take("GET_SESS_JOB4", "{02d00h00m00s,1,1,}"));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5016), 0, 0)}));
  // A reply that stores nothing posts nothing.
  EXPECT_TRUE(Take("GET_SESS_JOB16", "{02d00h00m00s,1,1,}"));
  // An empty body is taken but not stored, so it does not repeat the event although all four kinds
  // have arrived.
  EXPECT_TRUE(Take("GET_SESS_CMD1", ""));
  EXPECT_EQ(sink->count(), 0u);

  const SessionReplies kept = listener->getReplies();
  // Jobs 3 and 4 set bits 3 and 4, and command 0 sets bit 16. A job number of 16 would collide
  // with that command's bit if it were let through.
  EXPECT_EQ(kept.receivedMask, (1u << 3) | (1u << 4) | (1u << 16));
  EXPECT_EQ(kept.jobTexts[3], "{01d02h30m05s,600,1,/dev/null}");
  EXPECT_EQ(kept.commandTexts[0], "em,/cur/term,jps/RT");

  ReceiverSessions sessions;
  sessions.leadingWord = 0xABCD;
  listener->GetSessions(sessions);
  EXPECT_EQ(sessions.leadingWord, 0xABCDu);
  EXPECT_TRUE(sessions.modeOn);
  EXPECT_EQ(sessions.jobs[3].number, 600);
  EXPECT_EQ(sessions.jobs[3].day, 1);
  EXPECT_EQ(sessions.jobs[3].hours, 2);
  EXPECT_EQ(sessions.jobs[3].minutes, 30);
  EXPECT_EQ(sessions.jobs[3].seconds, 5);
  EXPECT_EQ(sessions.jobs[4].day, 2);
  EXPECT_EQ(sessions.jobs[0].number, 0);
  EXPECT_STREQ(sessions.commands[0].data(), "em,/cur/term,jps/RT");
  for (std::size_t n = 0; n < ReceiverSessions::kJobCount; ++n) EXPECT_EQ(sessions.active[n], n == 3) << n;

  listener->ResetSessions();
  EXPECT_EQ(listener->getReplies().receivedMask, 0u);
  EXPECT_TRUE(listener->getReplies().jobTexts[3].empty());
  // After a reset all four kinds are needed again, so one job reply posts nothing.
  EXPECT_TRUE(Take("GET_SESS_JOB3", "{01d02h30m05s,600,1,}"));
  EXPECT_EQ(sink->count(), 0u);
}

// One quote is cut at each end, even if the other is missing, while inner quotes stay. Stars go
// wherever they stand. The rows share one slot, so each reply replaces the text before it.
TEST_F(SessionListenerTest, CommandsLoseTheirQuotesAndEveryStar) {
  const struct {
    const char* body;
    const char* kept;
  } rows[] = {{"\"print,*time\"", "print,time"},
              {"\"open", "open"},
              {"close\"", "close"},
              {"a\"b\"c", "a\"b\"c"},
              {"\"", ""},
              {"**", ""}};
  for (const auto& row : rows) {
    EXPECT_TRUE(Take("GET_SESS_CMD7", row.body));
    EXPECT_EQ(listener->getReplies().commandTexts[7], row.kept) << row.body;
  }
}

// The return value tells whether the tag belongs to this listener, not whether something was
// stored. Job 16, command 8, a missing number and a blank body are therefore taken without effect,
// while unknown tags, refusals and null are passed on with false.
TEST_F(SessionListenerTest, RepliesOutsideTheTablesChangeNothing) {
  EXPECT_TRUE(Take("GET_SESS_JOB16", "{01d02h30m05s,600,1,}"));
  EXPECT_TRUE(Take("GET_SESS_JOB-1", "{01d02h30m05s,600,1,}"));
  EXPECT_TRUE(Take("GET_SESS_JOB", "{01d02h30m05s,600,1,}"));
  EXPECT_TRUE(Take("GET_SESS_JOB2", ""));
  EXPECT_TRUE(Take("GET_SESS_CMD8", "x"));
  EXPECT_TRUE(Take("GET_SESS_CMD0", "  "));
  EXPECT_FALSE(Take("GET_SESS_MODES", "on"));
  EXPECT_FALSE(Take("GET_SESS_OTHER", "on"));
  EXPECT_FALSE(Take("SESS_JOB1", "{01d02h30m05s,600,1,}"));
  EXPECT_FALSE(listener->handle(Error("GET_SESS_MODE", "on").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  const SessionReplies kept = listener->getReplies();
  EXPECT_EQ(kept.receivedMask, 0u);
  EXPECT_FALSE(kept.jobsReceived || kept.commandsReceived || kept.modeReceived || kept.activeReceived);
  EXPECT_EQ(sink->count(), 0u);
}

// The first event value tells the cases apart: 1 after a set sequence, 0 after a complete read. No
// earlier replies are needed.
TEST_F(SessionListenerTest, ASetUpEndPostsOne) {
  EXPECT_TRUE(Take("SET_SESS_SUCCESS", ""));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5016), 1, 0)}));
}

TEST_F(SessionListenerTest, TheRecordTakesAtMost64CommandCharactersAndLeavesAnUnknownMode) {
  EXPECT_TRUE(Take("GET_SESS_CMD1", std::string(100, 'c')));
  EXPECT_TRUE(Take("GET_SESS_MODE", "maybe"));
  ReceiverSessions sessions;
  sessions.modeOn = true;
  // The filler shows where the copy ends: 64 characters, a zero at index 64, and index 65
  // untouched.
  sessions.commands[1].fill('z');
  listener->GetSessions(sessions);
  EXPECT_TRUE(sessions.modeOn);
  EXPECT_EQ(std::string(sessions.commands[1].data()), std::string(64, 'c'));
  EXPECT_EQ(sessions.commands[1][64], '\0');
  EXPECT_EQ(sessions.commands[1][65], 'z');
  EXPECT_TRUE(Take("GET_SESS_MODE", "off"));
  listener->GetSessions(sessions);
  EXPECT_FALSE(sessions.modeOn);
}

}  // namespace
