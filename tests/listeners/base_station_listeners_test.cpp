/*
 * Checks three listeners that take base station messages, keep what they say and post an event to
 * tell the application that something new can be fetched. A test hands a made-up message to
 * handle, whose result says whether the listener took it, then compares the posted events and
 * reads the stored values through the getters. The set-up listener picks its action by the reply's
 * tag, the BI listener keeps the numbers of the last message, and the TX listener keeps the last
 * text. The sink is emptied by take, so later counts start again from zero.
 */
#include "listeners/base_station_listeners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/byte_writer.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"
#include "support/text_frames.h"
#include "support/trace_capture.h"

namespace {

using testsupport::DecodedFrame;
using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using testsupport::TxMessage;
using Events = std::vector<RecordingEventSink::Event>;
using Bytes = std::vector<std::uint8_t>;

// In degrees, and wide enough for expected angles that are rounded to ten decimals.
constexpr double kAngleTolerance = 1e-9;

// ---- Base set-up answers ---------------------------------------------------------------

TEST(BaseSetupListener, EachAnswerPostsWhatItSays) {
  // The switches do not compare alike: BASERTCM and BASECMR ignore case, while BASECMRL1 and
  // BASECMRL2 accept only lower-case "on". Blanks and line ends around the word are dropped, and
  // the whole word must match, so "once" means off. An unknown version is not refused but posts 0,
  // the same as v2.1. Tags are matched whole and with their case, and an unknown one is not taken
  // and posts nothing.
  const struct {
    const char* tag;
    const char* body;
    bool taken;
    Events events;
  } rows[] = {
      {"BASERTCM", "on", true, {Posted(AppMessage(5060), 1, 0)}},
      {"BASERTCM", " On\r\n", true, {Posted(AppMessage(5060), 1, 0)}},
      {"BASERTCM", "off", true, {Posted(AppMessage(5060), 0, 0)}},
      {"BASERTCM", "", true, {Posted(AppMessage(5060), 0, 0)}},
      {"BASECMR", "oN", true, {Posted(AppMessage(5061), 1, 0)}},
      {"BASECMR", "once", true, {Posted(AppMessage(5061), 0, 0)}},
      {"BASECMRL1", "on", true, {Posted(AppMessage(5065), 1, 0)}},
      {"BASECMRL1", "ON", true, {Posted(AppMessage(5065), 0, 0)}},
      {"BASECMRL2", " on ", true, {Posted(AppMessage(5066), 1, 0)}},
      {"BASECMRL2", "On", true, {Posted(AppMessage(5066), 0, 0)}},
      {"BASERTCMVER", "v2.1", true, {Posted(AppMessage(5062), 0, 0)}},
      {"BASERTCMVER", "v2.2", true, {Posted(AppMessage(5062), 1, 0)}},
      {"BASERTCMVER", "v2.3", true, {Posted(AppMessage(5062), 2, 0)}},
      {"BASERTCMVER", "V2.3", true, {Posted(AppMessage(5062), 0, 0)}},
      {"BASERTCMVER", "v3.0", true, {Posted(AppMessage(5062), 0, 0)}},
      {"BASECMRDESC", "Hill top", true, {Posted(AppMessage(5063), 0, 0)}},
      {"BASECMRID", "0017", true, {Posted(AppMessage(5064), 0, 0)}},
      {"BASEPOSX", "on", false, {}},
      {"basertcm", "on", false, {}},
      {"BASE", "on", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.tag) + " '" + row.body + "'");
    // A new sink and listener for each row keep one answer's events and stored values out of the
    // next row.
    auto sink = std::make_shared<RecordingEventSink>();
    // These listeners are never added to a list, so the unique_ptr has to delete them. One that a
    // list owns must not also be held this way, or it would be deleted twice.
    std::unique_ptr<CBaseSetupListener> listener(CreateBaseSetupListener(sink));
    EXPECT_EQ(listener->handle(Reply(row.tag, row.body).get()), row.taken);
    EXPECT_EQ(sink->take(), row.events);
  }
}

TEST(BaseSetupListener, PositionAnswersAreStoredInTheirOwnTriple) {
  // The tag decides both the triple and how the text is prepared. BASEPOSR drops everything up to
  // its first comma, BASEPOSB drops everything up to its brace if there is one, and BASEPOS must
  // start with a brace once blanks are trimmed. The column which names the triple expected to
  // change, and the event carries the same letter.
  const struct {
    const char* name;
    const char* tag;
    const char* body;
    char which;  // 0: refused
    double latitude, longitude, height;
  } rows[] = {
      {"received, after its prefix", "BASEPOSR", "W84,N55d45m12.5s,E037d37m0.0s,150.25", 'R', 55.7534722222,
       37.6166666667, 150.25},
      // Its first ',' is its first character: nothing is dropped, and ',' is a hemisphere.
      {"received, leading comma kept", "BASEPOSR", ",55d45m12.5s,E037d37m0.0s,150.25", 'R', -55.7534722222,
       37.6166666667, 150.25},
      // Without a prefix the latitude is what is dropped.
      {"received without its prefix", "BASEPOSR", "N55d45m12.5s,E037d37m0.0s,150.25", 0, 0, 0, 0},
      {"second, after its brace", "BASEPOSB", "{N55d45m12.5s,E037d37m0.0s,150.25}", 'B', 55.7534722222,
       37.6166666667, 150.25},
      {"second, after a prefix and its brace", "BASEPOSB", "geo:{S1d0m0s,W2d0m0s,3}", 'B', -1.0, -2.0, 3.0},
      {"second without a brace", "BASEPOSB", "N1d30m0s,E2d0m0s,3", 'B', 1.5, 2.0, 3.0},
      {"configured, braced", "BASEPOS", "{S33d52m0s,W151d12m30s,20.0}", 'S', -33.8666666667, -151.2083333333,
       20.0},
      {"configured in decimal degrees", "BASEPOS", " {N55.752446967d0m0s,E037.6225693401d0m0s,+152.10000} ",
       'S', 55.752446967, 37.6225693401, 152.1},
      {"configured, any other letter is negative", "BASEPOS", "{X1d0m0s,Y2d0m0s,3}", 'S', -1.0, -2.0, 3.0},
      {"configured without its brace", "BASEPOS", "S33d52m0s,W151d12m30s,20.0", 0, 0, 0, 0},
      {"configured, the datum is no position", "BASEPOS", "{W84,N1d0m0s,E1d0m0s,1}", 0, 0, 0, 0},
      {"height missing", "BASEPOS", "{S33d52m0s,W151d12m30s,}", 0, 0, 0, 0},
      {"latitude beyond a pole", "BASEPOSB", "{N91d0m0s,E1d0m0s,1}", 0, 0, 0, 0},
      {"height not a number", "BASEPOSR", "W84,N1d0m0s,E1d0m0s,nan", 0, 0, 0, 0},
      {"empty", "BASEPOS", "", 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CBaseSetupListener> listener(CreateBaseSetupListener(sink));
    EXPECT_EQ(listener->handle(Reply(row.tag, row.body).get()), row.which != 0);
    // The order here must match kinds below, because the loop pairs the two arrays by index.
    const base_position_text::SetupPosition stored[] = {
        listener->getReceivedBase(), listener->getSecondBase(), listener->getConfiguredBase()};
    const char kinds[] = {'R', 'B', 'S'};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(kinds[i]);
      // The two triples that the answer does not concern must still hold their initial zeros, and
      // so must all three after a refusal.
      const bool mine = kinds[i] == row.which;
      EXPECT_NEAR(stored[i].latitude, mine ? row.latitude : 0.0, kAngleTolerance);
      EXPECT_NEAR(stored[i].longitude, mine ? row.longitude : 0.0, kAngleTolerance);
      EXPECT_DOUBLE_EQ(stored[i].height, mine ? row.height : 0.0);
    }
    // The letter travels as its character code in the first parameter, so 'S' is posted as 83. A
    // refused answer posts nothing, which means the application is never told to fetch a position
    // that did not change.
    const Events expected = row.which != 0
                                ? Events{Posted(AppMessage(5059), static_cast<std::uint32_t>(row.which), 0)}
                                : Events{};
    EXPECT_EQ(sink->take(), expected);
  }
}

TEST(BaseSetupListener, AnAnswerThatDoesNotReadKeepsWhatCameBefore) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CBaseSetupListener> listener(CreateBaseSetupListener(sink));
  ASSERT_TRUE(listener->handle(Reply("BASEPOS", "{N10d0m0s,E20d0m0s,30}").get()));
  // The height is missing here. Latitude and longitude read well but must not be stored on their
  // own, since a triple is replaced as a whole or not at all.
  EXPECT_FALSE(listener->handle(Reply("BASEPOS", "{N10d0m0s,E20d0m0s}").get()));
  EXPECT_EQ(listener->getConfiguredBase().latitude, 10.0);
  EXPECT_EQ(listener->getConfiguredBase().height, 30.0);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5059), 'S', 0)}));
}

TEST(BaseSetupListener, StationTextsAreKeptTrimmed) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CBaseSetupListener> listener(CreateBaseSetupListener(sink));
  EXPECT_TRUE(listener->getCmrDescription().empty());
  EXPECT_TRUE(listener->getCmrStationId().empty());
  EXPECT_TRUE(listener->handle(Reply("BASECMRDESC", "  Hill top \r\n").get()));
  EXPECT_TRUE(listener->handle(Reply("BASECMRID", " 0017 ").get()));
  EXPECT_EQ(listener->getCmrDescription(), L"Hill top");
  EXPECT_EQ(listener->getCmrStationId(), L"0017");
  // An empty description is a valid answer and clears the stored one, unlike an unreadable
  // position, which keeps the old value. The station identifier is stored apart and stays.
  EXPECT_TRUE(listener->handle(Reply("BASECMRDESC", "").get()));
  EXPECT_TRUE(listener->getCmrDescription().empty());
  EXPECT_EQ(listener->getCmrStationId(), L"0017");
}

TEST(BaseSetupListener, OnlyTextRepliesAreRead) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CBaseSetupListener> listener(CreateBaseSetupListener(sink));
  // The tag and the text would be accepted in an ordinary reply, so the refusal can only come from
  // the kind of message. Otherwise an error's text could switch a setting.
  EXPECT_FALSE(listener->handle(Error("BASERTCM", "on").get()));
  EXPECT_FALSE(listener->handle(Error("BASEPOS", "{N1d0m0s,E1d0m0s,1}").get()));
  testsupport::TestMessage binary(message_ids::kBI);
  EXPECT_FALSE(listener->handle(&binary));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(listener->getConfiguredBase().latitude, 0.0);
  // Tells a list that it has to delete the listener, which is why callers keep only a plain
  // pointer after adding one.
  EXPECT_TRUE(listener->isOwnedByList());
}

// ---- BI ----------------------------------------------------------------------------------

Bytes BiBody(double a, double b, double c, std::uint16_t small16, std::uint8_t small8) {
  // Writes the body in wire order, 3 * 8 + 2 + 1 = 27 bytes without padding.
  Bytes body;
  platform::ByteWriter(body).f64(a).f64(b).f64(c).u16(small16).u8(small8);
  return body;
}

TEST(BiMessageListener, KeepsTheLastMessagesValues) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CBiMessageListener> listener(CreateBiMessageListener(sink));
  // Set to values the listener cannot return yet, so the zeros below are known to be written by
  // getValues. It succeeds even before the first message, so its result does not tell whether one
  // has come.
  double a = -1, b = -1, c = -1;
  std::uint32_t small16 = 99, small8 = 99;
  ASSERT_TRUE(listener->getValues(a, b, c, small16, small8));
  EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(small16, 0u);
  EXPECT_EQ(small8, 0u);

  EXPECT_TRUE(
      listener->handle(DecodedFrame(message_ids::kBI, "BI", BiBody(1.5, -2.25, 1e7, 65535, 200)).get()));
  // The second message differs from the first in every value, so anything left over from the first
  // would show. The earlier 65535 and 200 also fill the upper bits of their types, which a signed
  // reading would turn negative.
  EXPECT_TRUE(listener->handle(DecodedFrame(message_ids::kBI, "BI", BiBody(0.125, 3, -4, 513, 7)).get()));
  ASSERT_TRUE(listener->getValues(a, b, c, small16, small8));
  // Exact comparison is right here, since 0.125, 3 and -4 have exact binary forms and are only
  // copied.
  EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{0.125, 3, -4}));
  EXPECT_EQ(small16, 513u);
  EXPECT_EQ(small8, 7u);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5058), 0, 0), Posted(AppMessage(5058), 0, 0)}));

  // A text reply with the tag BI is refused as well: the kind of message counts, not its name.
  EXPECT_FALSE(listener->handle(Reply("BI", "1").get()));
  EXPECT_FALSE(listener->handle(TxMessage("1,{5,\"x\",U}").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

// ---- TX ----------------------------------------------------------------------------------

constexpr std::uint32_t kContext = 3;

TEST(TxMessageListener, EachMessageReplacesTheTextAndPostsTheContext) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CTxMessageListener> listener(CreateTxMessageListener(sink, kContext));
  std::wstring first = L"a", second = L"b", third = L"c";
  // Before the first message there is no text to search, so the call fails.
  EXPECT_FALSE(listener->getTextRecord(first, second, third));
  EXPECT_TRUE(listener->handle(TxMessage("1,{5,\"one\",U}").get()));
  EXPECT_TRUE(listener->handle(TxMessage("1,{5,\"two\",U}").get()));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5025), kContext, 0), Posted(AppMessage(5025), kContext, 0)}));
  // A record of kind U has only one text, which goes to the third string. The first two are left
  // as the caller passed them, hence the a and b below.
  ASSERT_TRUE(listener->getTextRecord(first, second, third));
  EXPECT_EQ(third, L"two");
  // Reading leaves the text in place.
  third.clear();
  ASSERT_TRUE(listener->getTextRecord(first, second, third));
  EXPECT_EQ(third, L"two");
  EXPECT_EQ(first, L"a");
  EXPECT_EQ(second, L"b");

  EXPECT_FALSE(listener->handle(testsupport::RpMessage("{W84,x}").get()));
  EXPECT_FALSE(listener->handle(Reply("TX", "1").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
}

TEST(TxMessageListener, PicksTheFirstRecordOfAKnownKind) {
  // The mark is "@A", then the 16 characters that are expected back, then 30 filler characters and
  // a closing "@". Only the 16 may appear in the result.
  const std::string wrapped = "@A0123456789ABCDEF" + std::string(30, 'z') + "@";
  // A text is a count followed by records of the form {number,"text",kind}. N, C and R are
  // labelled kinds that fill all three strings, U is plain and fills the third, and other letters,
  // including a small u, are skipped. The count is one character and limits the search, so with 1
  // a match in the second record is not found. A letter still reaches the second record, while
  // '/', the character just before '0', reaches none.
  const struct {
    const char* name;
    std::string text;
    bool ok;
    const wchar_t* first;
    const wchar_t* second;
    const wchar_t* third;
  } rows[] = {
      {"labelled after an unknown kind", "2,{1,\"abc\",X},{9,\"S:Rome,C:IT,L:Lazio\",N}", true, L"Rome",
       L"IT", L"Lazio"},
      {"labelled, kind C", "1,{4,\"S: Hill ,C:NO,L:Vestland\",C}", true, L"Hill", L"NO", L"Vestland"},
      {"labelled, kind R", "1,{4,\"S:a,C:b,L:c\",R}", true, L"a", L"b", L"c"},
      {"plain", "1,{5,\"hello\",U}", true, L"old 1", L"old 2", L"hello"},
      {"plain, UTF-8", "1,{5,\"Z\xC3\xBCrich\",U}", true, L"old 1", L"old 2", L"Z\u00FCrich"},
      {"labels missing: the plain text", "1,{4,\"C:b,L:c\",R}", true, L"", L"", L"C:b,L:c"},
      {"labels missing and no quote: the split's parts", "1,{4,C:b,L:c\",R}", true, L"", L"b", L"c"},
      {"a wrapped third part gives its name", "1,{4,\"S:a,C:b,L:" + wrapped + "\",N}", true, L"a", L"b",
       L"0123456789ABCDEF"},
      {"plain without an opening quote", "1,{5,hello\",U}", true, L"old 1", L"old 2", L"old 3"},
      {"a letter for the count", "A,{1,\"x\",X},{2,\"found\",U}", true, L"old 1", L"old 2", L"found"},
      {"the count ends the search", "1,{1,\"x\",X},{2,\"found\",U}", false, L"old 1", L"old 2", L"old 3"},
      {"count 0", "0,{5,\"hello\",U}", false, L"old 1", L"old 2", L"old 3"},
      {"below the digits", "/,{5,\"hello\",U}", false, L"old 1", L"old 2", L"old 3"},
      {"no record", "3", false, L"old 1", L"old 2", L"old 3"},
      {"unknown kinds only", "2,{1,\"x\",X},{2,\"y\",u}", false, L"old 1", L"old 2", L"old 3"},
      {"kind missing at the end", "1,{1,\"x\",", false, L"old 1", L"old 2", L"old 3"},
      {"a zero byte ends the text", std::string("1,{5,\"hi\0\",U}", 13), false, L"old 1", L"old 2", L"old 3"},
      {"empty", "", false, L"old 1", L"old 2", L"old 3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CTxMessageListener> listener(CreateTxMessageListener(sink, kContext));
    // The message is taken whatever its text holds. Whether a usable record is in it shows only
    // when getTextRecord searches it, so even an empty text passes here.
    ASSERT_TRUE(listener->handle(TxMessage(row.text).get()));
    // The markers separate three outcomes: a string left alone keeps its marker, one that was
    // cleared is empty, and one that was found holds new text. A plain record without an opening
    // quote even reports success while leaving all three alone.
    std::wstring first = L"old 1", second = L"old 2", third = L"old 3";
    EXPECT_EQ(listener->getTextRecord(first, second, third), row.ok);
    EXPECT_EQ(first, row.first);
    EXPECT_EQ(second, row.second);
    EXPECT_EQ(third, row.third);
  }
}

TEST(TxMessageListener, TheNonLatinMarkerIsTracedNotReturned) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CTxMessageListener> listener(CreateTxMessageListener(sink, kContext));
  // Set up before the message is handled, so the trace line is caught whether it is written on
  // arrival or on reading.
  testsupport::TraceCapture trace;
  ASSERT_TRUE(listener->handle(TxMessage("1,{5,\"ERROR! Non-latin characters found in string\",U}").get()));
  std::wstring first = L"1", second = L"2", third = L"3";
  // The result is still true, so a caller that wants to know whether a text came has to look at
  // the third string and not only at the result.
  EXPECT_TRUE(listener->getTextRecord(first, second, third));
  EXPECT_EQ(third, L"3");
  EXPECT_EQ(trace.count("RTCM Message 1029 contains non-ASCII chars"), 1);
}

}  // namespace
