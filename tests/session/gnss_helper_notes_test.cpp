/*
 * Checks how a session writes, reads back and times the note texts of a receiver, numbered 0 to 7.
 * A test writes through the state sink and compares the commands in the model's journal, or feeds
 * a reply through the reply listener and reads the decoded value. NoteReply flushes the session,
 * so its effect is complete when it returns. The end of a read cycle is followed through
 * lastNoteIndex_ and the change events at the observer, while GPS time messages feed the elapsed
 * time and almanac cases.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "listeners/almanac_listener.h"
#include "listeners/command_reply_listener.h"
#include "session/recording_session_kit.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using sessiontest::RecordingSessionTest;
using testsupport::Eventually;
using testsupport::RecordingEventSink;
using Journal = std::vector<std::string>;
namespace messages = vrn::comm::session_messages;

class NotesTest : public RecordingSessionTest {
 protected:
  void SetUp() override {
    RecordingSessionTest::SetUp();
    state().AddObserver(observer_);
    rx().status.store(ECS_DEVICE_READY);
    rx().take();
  }
  // The receiver's reply to the read of note n.
  void NoteReply(int n, const char* text) {
    rx().deliver(ListId::kReplyListener, *testsupport::Reply("NOTESTR" + std::to_string(n), text));
    ASSERT_TRUE(session_->Flush());
  }
  std::size_t NoteEvents() {
    std::size_t n = 0;
    for (const auto& e : observer_->events()) n += e.message == messages::kNotesChanged ? 1 : 0;
    return n;
  }

  std::shared_ptr<RecordingEventSink> observer_ = std::make_shared<RecordingEventSink>();
};

// Note 7 is the one the reset waits for: its reply posts the change and sets lastNoteIndex_ to -1,
// so the seven later replies have no number to match and post nothing.
TEST_F(NotesTest, AfterAResetTheChangeIsPostedOnceWhenNote7ArrivesEvenIfTheOthersComeLater) {
  session_->ResetNotes(0);
  NoteReply(7, "ROVER_MODE");
  EXPECT_EQ(NoteEvents(), 1u);
  EXPECT_EQ(observer_->events().front(), (RecordingEventSink::Event{messages::kNotesChanged, 0, 0, {}}));
  for (int n = 0; n < 7; ++n) NoteReply(n, "x");
  EXPECT_EQ(NoteEvents(), 1u);
  EXPECT_EQ(data().lastNoteIndex_, -1);
  bool base = true;
  EXPECT_TRUE(state().GetReceiverMode(base));
  EXPECT_FALSE(base);
}

TEST_F(NotesTest, TheNotesTimerAsksForEveryMissingNoteWhileConnected) {
  data().notesPresent_ = {true, true, false, true, true, true, true, false};
  clock_.advanceMs(5000);
  ASSERT_TRUE(Eventually([&] {
    const Journal j = TakeOnly({"163:"});
    return !j.empty() && j == Journal{"163:2", "163:7"};
  }));
  rx().status.store(ECS_DISCONNECTED);
  clock_.advanceMs(5000);
  ASSERT_TRUE(clock_.awaitMoreReads(3));
  ASSERT_TRUE(session_->Flush());
  EXPECT_TRUE(TakeOnly({"163:"}).empty());
}

// A written note 1 can be read at once, while a written note 3 is unreadable until the receiver's
// reply. lastNoteIndex_ becomes 3, which makes that one reply end the cycle and post the change.
TEST_F(NotesTest, Note1IsKeptLocallyAndNote3IsReadBackAndCompletesItsCycle) {
  session_->ResetNotes(0);
  NoteReply(7, "BASE_MODE");  // the reset's cycle ends
  const std::size_t before = NoteEvents();
  EXPECT_TRUE(state().SetLogStartTime(2100, 604000000));
  int week = 0;
  int tow = 0;
  EXPECT_TRUE(state().GetLogStartTime(week, tow));
  EXPECT_EQ(week, 2100);
  EXPECT_EQ(tow, 604000000);
  EXPECT_TRUE(state().SetNoteNumber(42));
  EXPECT_EQ(rx().take(), (Journal{"164:1,2100 604000000", "164:3,42"}));
  int number = -1;
  EXPECT_FALSE(state().GetNoteNumber(number));
  EXPECT_EQ(data().lastNoteIndex_, 3);
  NoteReply(3, "42");
  EXPECT_EQ(NoteEvents(), before + 1);
  EXPECT_TRUE(state().GetNoteNumber(number));
  EXPECT_EQ(number, 42);
}

TEST_F(NotesTest, Model1017KeepsEveryWrittenNoteItself) {
  data().aboutInfo_.modelCode = 1017;
  EXPECT_TRUE(state().SetSiteName(L"P1"));
  std::wstring site;
  EXPECT_TRUE(state().GetSiteName(site));
  EXPECT_EQ(site, L"P1");
}

// Quotes go only when they enclose the text as a pair: a lone quote stays, two quotes give an
// empty text, and a"b" does not begin with one, so it is kept whole.
TEST_F(NotesTest, ANoteLosesOneSurroundingPairOfQuotes) {
  const struct {
    const char* stored;
    const wchar_t* read;
  } rows[] = {{"\"Ant X\"", L"Ant X"}, {"\"", L"\""}, {"\"\"", L""}, {"a\"b\"", L"a\"b\""}};
  for (const auto& row : rows) {
    NoteReply(4, row.stored);
    std::wstring out = L"unchanged";
    EXPECT_TRUE(session_->GetNote(4, out, 0));
    EXPECT_EQ(out, row.read) << row.stored;
  }
  std::wstring out = L"unchanged";
  EXPECT_FALSE(session_->GetNote(8, out, 0));
  EXPECT_FALSE(session_->GetNote(-1, out, 0));
  EXPECT_EQ(out, L"unchanged");
}

TEST_F(NotesTest, TheAntennaSetupIsWrittenAsThreeNotesAndReadBack) {
  EXPECT_TRUE(state().SetAntennaSetup(L"TRM57971.00 NONE", 1.5, 3, true));
  EXPECT_EQ(rx().take(), (Journal{"164:4,TRM57971.00 NONE", "164:5,1.500", "164:6,ANTENNA_IS_SLANT"}));
  NoteReply(4, "TRM57971.00 NONE");
  NoteReply(5, " 1.500");
  NoteReply(6, "ANTENNA_IS_NOT_SLANT");
  std::wstring name;
  double height = 0;
  bool slant = true;
  EXPECT_TRUE(state().GetAntennaSetup(name, height, slant));
  EXPECT_EQ(name, L"TRM57971.00 NONE");
  EXPECT_DOUBLE_EQ(height, 1.5);
  EXPECT_FALSE(slant);
  // The last valid reply gave false, so true here shows that an unknown word neither keeps that
  // value nor counts as not slanted.
  NoteReply(6, "something else");
  slant = true;
  EXPECT_TRUE(state().GetAntennaSetup(name, height, slant));
  EXPECT_TRUE(slant);
}

// 64 characters is the longest accepted name. A longer one is refused before the first of the
// three writes, so no half-written setup is left.
TEST_F(NotesTest, AnAntennaNameOf65CharactersWritesNoNote) {
  EXPECT_FALSE(state().SetAntennaSetup(std::wstring(65, L'A'), 1.0, 2, false));
  EXPECT_TRUE(rx().take().empty());
  EXPECT_TRUE(state().SetAntennaSetup(std::wstring(64, L'A'), 1.0, 2, false));
  EXPECT_EQ(rx().take().size(), 3u);
}

TEST_F(NotesTest, HostileNoteTextsAreRefusedAndWriteNothing) {
  // The last text is built with an explicit length of 3; from the literal alone the string would
  // end at the embedded null and hold just the letter a.
  const std::vector<std::wstring> texts = {L"a,b",  L"a\r\nset,reset,yes",   L"a;b", L"{a}",
                                           L"a\nb", std::wstring(L"a\0b", 3)};
  for (const std::wstring& text : texts) {
    EXPECT_FALSE(state().SetSiteName(text));
    EXPECT_FALSE(state().SetAntennaSetup(text, 1.0, 2, false));
  }
  EXPECT_TRUE(rx().take().empty());
  EXPECT_EQ(data().lastNoteIndex_, 7);
}

TEST_F(NotesTest, WritesToADisconnectedReceiverAreDropped) {
  rx().status.store(ECS_DISCONNECTED);
  EXPECT_FALSE(state().SetSiteName(L"P1"));
  EXPECT_FALSE(state().SetReceiverMode(true));
  EXPECT_FALSE(state().SetLogStartTime(1, 2));
  EXPECT_FALSE(state().SetNoteNumber(1));
  EXPECT_FALSE(state().SetAntennaSetup(L"A", 1.0, 2, false));
  EXPECT_TRUE(rx().take().empty());
}

// In milliseconds, with 604800000 to a week: 800000 are left in week 2100 and 1000000 have passed
// in week 2101, together 1800 seconds.
TEST_F(NotesTest, TheElapsedTimeCountsAcrossTheWeek) {
  EXPECT_TRUE(state().SetLogStartTime(2100, 604000000));
  vrnutils::TimeSpan span{-1};
  EXPECT_FALSE(state().GetLogElapsedTime(span));  // no GPS time yet
  Post(AppMessageId(5007), 2101, 1000000);
  EXPECT_TRUE(state().GetLogElapsedTime(span));
  EXPECT_EQ(span.totalSeconds, 1800);
}

TEST_F(NotesTest, ALogStartNoteWithoutTwoNumbersGivesNoTimes) {
  // A GPS time is supplied first, so the failing elapsed time can only come from the note.
  Post(AppMessageId(5007), 2101, 1000000);
  for (const char* text : {"abc", "2100", "", "2100 x"}) {
    NoteReply(1, text);
    int week = -1;
    int tow = -1;
    EXPECT_FALSE(state().GetLogStartTime(week, tow)) << text;
    EXPECT_EQ(week, -1);
    vrnutils::TimeSpan span{-1};
    EXPECT_FALSE(state().GetLogElapsedTime(span)) << text;
  }
}

// Blanks and a sign may lead, and reading stops at the first other character. Text without digits
// gives 0, an empty note succeeds but leaves the output at 99, and a value too large for int is
// held at 2147483647.
TEST_F(NotesTest, TheNoteNumberIsTheLeadingIntegerOfItsNote) {
  const struct {
    const char* text;
    int expected;
  } rows[] = {{"17", 17}, {"  -5x", -5}, {"+8", 8}, {"abc", 0}, {"", 99}, {"99999999999", 2147483647}};
  for (const auto& row : rows) {
    NoteReply(3, row.text);
    int out = 99;
    EXPECT_TRUE(state().GetNoteNumber(out)) << row.text;
    EXPECT_EQ(out, row.expected) << row.text;
  }
}

// The expected years fit weeks under 1024 being unwrapped: 51 to 1023 gain 2048 and smaller ones
// 3072, so 50 is week 3122 in 2039 and 51 is week 2099 in 2020. Weeks 1024 and 2200 match as they
// stand.
TEST_F(NotesTest, TheFirstGpsTimeSetsTheAlmanacYearOnceFromTheTenBitWeek) {
  const struct {
    std::uint32_t week;
    std::int32_t year;
  } rows[] = {{50, 2039}, {51, 2020}, {1023, 2038}, {1024, 1999}, {2200, 2022}};
  vrn::comm::vrn_gnss::CAlmanacProvider* provider = session_->GetAlmanacProvider(0);
  ASSERT_NE(provider, nullptr);
  ASSERT_NE(provider->GetListener(), nullptr);
  for (const auto& row : rows) {
    provider->SetListenerYear(-1);
    rx().take();
    Post(AppMessageId(5007), row.week, 0);
    EXPECT_EQ(provider->GetListener()->getYear(), row.year) << row.week;
    EXPECT_EQ(rx().take(), Journal{"212"});
    Post(AppMessageId(5007), row.week + 1, 0);
    EXPECT_EQ(provider->GetListener()->getYear(), row.year) << row.week;
    EXPECT_TRUE(rx().take().empty());
  }
  std::uint32_t week = 0;
  std::uint32_t tow = 0;
  EXPECT_TRUE(requests().GetGpsTime(week, tow));
  EXPECT_EQ(week, 2201u);
}

TEST_F(NotesTest, TheSecondReceiversGpsTimeIsItsOwn) {
  Post(AppMessageId(5132), 2101, 5000);
  std::uint32_t week = 0;
  std::uint32_t tow = 0;
  EXPECT_FALSE(requests(0).GetGpsTime(week, tow));
  EXPECT_TRUE(requests(1).GetGpsTime(week, tow));
  EXPECT_EQ(tow, 5000u);
}

// Number 8 lies past the last note. Number 7 would end the reset's cycle, but it arrives after
// StopNotesTimer, so the index stays at 7 and no change is posted.
TEST_F(NotesTest, ANoteReplyAbove7OrWithoutAListenerIsIgnored) {
  session_->ResetNotes(0);
  Post(AppMessageId(5015), 8, 0);
  session_->StopNotesTimer(0);
  Post(AppMessageId(5015), 7, 0);
  EXPECT_EQ(NoteEvents(), 0u);
  EXPECT_EQ(data().lastNoteIndex_, 7);
}

}  // namespace
