/*
 * Feeds hand-made replies to the role listener and checks the one message it posts for a run.
 * "GETROLE" clears the state, the replies that follow fill in role, rover mode and port formats,
 * and "GOTROLE" turns that state into the message. The state outlives "GOTROLE", so the order of
 * replies matters and a new run has to begin with "GETROLE" to be free of the old one. The static
 * helpers that read mode lists, input modes and base message lists are also tested directly,
 * because their codes end up in the posted format.
 */
#include "listeners/receiver_role_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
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

struct Answer {
  const char* tag;
  const char* body;
  // When true, the body is delivered as an error under the same tag instead of as a normal reply.
  bool error = false;
};

// One role run: the answers given, then "GOTROLE".
struct RunRow {
  const char* name;
  std::uint32_t context;
  std::vector<Answer> answers;
  // The role sits in the low 16 bits (0 stand-alone, 1 rover, 2 base, 0xFFFF unknown) and the
  // context above them: context 2 with a base gives 2 * 65536 + 2 = 131074.
  std::uint32_t wParam;
  // For a base this is the port's format code, with -1 showing as 0xFFFFFFFF. For a rover the code
  // is added to 1000 under "pd" and to 2000 under "cd": "cd" with "rtcm" gives 2000 + 2 = 2002,
  // and "pd" with no known format gives 1000 - 1 = 999.
  std::uint32_t lParam;
};

TEST(ReceiverRoleListener, EachRunReportsTheRoleAndItsFormat) {
  const RunRow rows[] = {
      {"base with RTCM 2.3 on port C",
       2,
       {{"RR1B", "{on,off}"}, {"RRBC", "{rtcm/3={1},rtcm/18={1},rtcm/19={1},rtcm/22={10}}"}},
       131074,
       4},
      {"rover in RTK with RTCM 3 on port B",
       0,
       {{"RR1B", "{off}"}, {"RR1R", "{on}"}, {"RRR", "pd"}, {"RRRB", "rtcm3"}},
       1,
       1003},
      {"rover in code differential, port C over port A",
       0,
       {{"RR1R", "{on}"}, {"RRR", "cd"}, {"RRRA", "cmr"}, {"RRRC", "rtcm"}},
       1,
       2002},
      {"stand-alone", 0, {{"RR1B", "{off}"}, {"RR1R", "{off}"}, {"RRR", "sp"}}, 0, 0},
      {"nothing answered", 0, {}, 0xFFFF, 0},
      {"rover with no port format", 1, {{"RR1R", "{on}"}, {"RRR", "pd"}}, 1u << 16 | 1, 999},
      {"base with no port format", 0, {{"RR1B", "{on}"}}, 2, 0xFFFFFFFFu},
      {"rover modes give neither when off, RRR decides", 0, {{"RR1R", "{off}"}, {"RRR", "pd"}}, 1, 999},
      {"an error to RRR is a rover", 0, {{"RR1R", "{off}"}, {"RRR", "unknown command", true}}, 1, 999},
      {"a base is kept whatever the rover answers",
       0,
       {{"RR1B", "{on}"},
        {"RR1R", "{on}"},
        {"RRR", "sp"},
        {"RRRA", "rtcm3"},
        {"RRBA", "{rtcm/1={1},rtcm/31={1}}"}},
       2,
       0},
      {"a rover takes no base port list",
       0,
       {{"RR1R", "{on}"}, {"RRR", "pd"}, {"RRBA", "{rtcm/9={1},rtcm/34={1}}"}},
       1,
       999},
      {"a base takes no rover input mode", 0, {{"RR1B", "{on}"}, {"RRRA", "rtcm3"}}, 2, 0xFFFFFFFFu},
      {"an error to a port query changes nothing",
       0,
       {{"RR1R", "{on}"}, {"RRR", "pd"}, {"RRRA", "cmr"}, {"RRRB", "rtcm3", true}},
       1,
       1005},
      {"C over D over B over A",
       0,
       {{"RR1R", "{on}"},
        {"RRR", "pd"},
        {"RRRA", "cmr"},
        {"RRRB", "kvl"},
        {"RRRD", "rtcm"},
        {"RRRC", "rtcm3"}},
       1,
       1003},
      {"D over B", 0, {{"RR1R", "{on}"}, {"RRR", "pd"}, {"RRRB", "kvl"}, {"RRRD", "rtcm"}}, 1, 1002},
      {"B over A", 0, {{"RR1R", "{on}"}, {"RRR", "pd"}, {"RRRA", "cmr"}, {"RRRB", "kvl"}}, 1, 1006},
      {"an unknown input mode does not override",
       0,
       {{"RR1R", "{on}"}, {"RRR", "pd"}, {"RRRA", "cmr"}, {"RRRC", "cmd"}},
       1,
       1005},
  };
  for (const RunRow& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    // A new listener for each row keeps one row's state out of the next. No model list takes it
    // over here, so the test owns it.
    std::unique_ptr<CReceiverRoleListener> listener(CreateReceiverRoleListener(sink, row.context));
    EXPECT_TRUE(listener->handle(Reply("GETROLE", "").get())) << row.name;
    for (const Answer& answer : row.answers) {
      // The reply belongs to the test and is gone after this pass, so the listener has to take
      // what it needs during handle().
      auto reply = answer.error ? Error(answer.tag, answer.body) : Reply(answer.tag, answer.body);
      EXPECT_TRUE(listener->handle(reply.get())) << row.name << ": " << answer.tag;
    }
    // The replies only collect state; a message before "GOTROLE" would report a half-known role.
    EXPECT_TRUE(sink->take().empty()) << row.name;
    EXPECT_TRUE(listener->handle(Reply("GOTROLE", "").get())) << row.name;
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5021), row.wParam, row.lParam)})) << row.name;
  }
}

// A code needs its whole set of messages, whatever their order or the value in braces, and extra
// entries do no harm. Names match in full: "cmr/10" does not pass for "cmr/1", or the third row
// would give 2 instead of 3.
TEST(ReceiverRoleListener, EachBaseMessageSetHasItsCode) {
  const struct {
    const char* list;
    std::int32_t code;
  } rows[] = {
      {"{rtcm/18={1},rtcm/19={1},rtcm/22={10},rtcm/3={10}}", 4},
      {"{cmr/10={1},cmr/0={1},cmr/1={10}}", 2},
      {"{cmr/10={1},cmr/0={1},cmr/9={1}}", 3},
      {"{rtcm/1={1},rtcm/31={1},rtcm/3={10}}", 0},
      {"{rtcm/9={1},rtcm/34={1},rtcm/3={10}}", 1},
      {"{rtcm/1={1}}", -1},
      {"{nmea/GGA={1}}", -1},
      // The first rule that holds wins.
      {"{cmr/10={1},cmr/0={1},cmr/1={1},cmr/9={1}}", 2},
      // A set counts only after the text's first character.
      {"rtcm/9={1},rtcm/34={1}}}", -1},
  };
  for (const auto& row : rows) {
    // Classifying adds to this text, so each row needs an empty one.
    PiecedText text;
    const std::string narrow(row.list);
    EXPECT_EQ(CReceiverRoleListener::ClassifyOutputMessages(text, std::wstring(narrow.begin(), narrow.end())),
              row.code)
        << row.list;
  }
}

TEST(ReceiverRoleListener, ABasePortListInTwoRepliesIsClassifiedOnceComplete) {
  PiecedText text;
  // The outer brace is still open, so the result stays -1 until the second piece, added to the
  // same text, closes it. Message 1 together with 31 then gives code 0.
  EXPECT_EQ(CReceiverRoleListener::ClassifyOutputMessages(text, L"{rtcm/1={1},"), -1);
  EXPECT_EQ(CReceiverRoleListener::ClassifyOutputMessages(text, L"rtcm/31={1}}"), 0);
  EXPECT_EQ(text.text(), L"{rtcm/1={1},rtcm/31={1}}");

  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverRoleListener> listener(CreateReceiverRoleListener(sink, 0));
  listener->handle(Reply("GETROLE", "").get());
  listener->handle(Reply("RR1B", "{on}").get());
  listener->handle(Reply("RRBA", "{rtcm/1={1},").get());
  // Slot 0 belongs to port A. An unfinished list must leave it at -1, since "GOTROLE" could come
  // at this point.
  EXPECT_EQ(listener->getState().portFormats[0], -1);
  listener->handle(Reply("RRBA", "rtcm/31={1}}").get());
  const ReceiverRoleState state = listener->getState();
  EXPECT_EQ(state.role, ReceiverRole::kBase);
  EXPECT_EQ(state.portFormats[0], 0);
  EXPECT_EQ(state.portTexts[0], L"{rtcm/1={1},rtcm/31={1}}");
}

TEST(ReceiverRoleListener, GetRoleStartsAFreshRun) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverRoleListener> listener(CreateReceiverRoleListener(sink, 0));
  listener->handle(Reply("RR1B", "{on}").get());
  // Leaves half a list behind for port B. If "GETROLE" kept it, the next run's list would be
  // joined to this remainder.
  listener->handle(Reply("RRBB", "{cmr/10={1},").get());
  listener->handle(Reply("GETROLE", "").get());
  const ReceiverRoleState state = listener->getState();
  EXPECT_EQ(state.role, ReceiverRole::kUnknown);
  EXPECT_EQ(state.roverMode, -1);
  EXPECT_EQ(state.portFormats, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
  EXPECT_EQ(state.portTexts[1], L"");

  // A run without "GETROLE" goes on from the last one.
  listener->handle(Reply("RR1B", "{on}").get());
  listener->handle(Reply("GOTROLE", "").get());
  // The role is still base from before the first "GOTROLE", so this list alone changes the format
  // from -1 to 3 in the second message.
  listener->handle(Reply("RRBD", "{cmr/10={1},cmr/0={1},cmr/9={1}}").get());
  listener->handle(Reply("GOTROLE", "").get());
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5021), 2, 0xFFFFFFFFu), Posted(AppMessage(5021), 2, 3)}));
}

TEST(ReceiverRoleListener, OnlyTheRunsTagsAreItsOwn) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CReceiverRoleListener> listener(CreateReceiverRoleListener(sink, 0));
  // Tags match exactly: port letters beyond D, lower case, a missing letter and extra characters
  // are all turned down, and false tells the caller that the reply was not handled.
  for (const char* tag : {"RRRE", "RRBa", "RR1", "RRRAA", "GETROLE2", "RRB"})
    EXPECT_FALSE(listener->handle(Reply(tag, "{on}").get())) << tag;
  EXPECT_TRUE(listener->handle(Error("RRBA", "refused").get()));  // its own tag, nothing taken
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
}

// The text needs both outer braces, and "on" has to stand at the start of an item. So "{onx,off}"
// counts, "{xon,off}" does not, and "{o,n}" is two items that are not read across the comma.
TEST(ReceiverRoleListener, AModeListCountsWhenAnItemBeginsWithOn) {
  const struct {
    const wchar_t* text;
    bool enabled;
  } rows[] = {
      {L"{on}", true},       {L"{onx,off}", true}, {L"{off,on}", true}, {L"{off}", false},
      {L"{o}", false},       {L"on", false},       {L"{on", false},     {L"on}", false},
      {L"{xon,off}", false}, {L"{,}", false},      {L"", false},        {L"{o,n}", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(CReceiverRoleListener::HasEnabledMode(row.text), row.enabled)
        << testing::PrintToString(row.text);
}

// The match is exact and case-sensitive. The -1 for other words is what lets a port with an
// unknown mode be passed over: "cmd" on port C leaves "cmr" on port A in force, giving 1000 + 5 =
// 1005.
TEST(ReceiverRoleListener, InputModesGiveTheRoverFormats) {
  const std::pair<const wchar_t*, std::int32_t> rows[] = {
      {L"rtcm", 2}, {L"rtcm3", 3}, {L"cmr", 5}, {L"kvl", 6}, {L"cmd", -1}, {L"RTCM", -1}, {L"", -1},
  };
  for (const auto& [mode, code] : rows)
    EXPECT_EQ(CReceiverRoleListener::InputModeCode(mode), code) << testing::PrintToString(mode);
}

}  // namespace
