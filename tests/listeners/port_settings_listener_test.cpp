/*
 * Drives a CPortSettingsListener with tagged replies and errors and checks three outputs: the
 * settings record, the events in a recording sink and the trace lines. Eight GET_PORT answers fill
 * the record one field at a time; once all eight kinds have come, one event goes out and the
 * collection starts over. SET_PORT commands between a START and an END are counted instead, and
 * the END posts the count. The sink's take() empties it, so a check sees only what was posted
 * since the previous one. PortIndexFromTag and ClassifyPortMessages are also called directly,
 * without a listener.
 */
#include "listeners/port_settings_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

struct Answer {
  std::string tag;
  std::string body;
};

// The eight answers of a port query for port B, as the receiver gives them.
std::vector<Answer> PortBAnswers() {
  // The rate has to stay at the front, since the test below keeps element 0 in place and reorders
  // the rest.
  return {
      {"GET_PORT_BAUD_b", "115200"},    {"GET_PORT_BITS_b", "8"},
      {"GET_PORT_STOP_b", "1"},         {"GET_PORT_PARITY_b", "none"},
      {"GET_PORT_IMODE_b", "rtcm3"},    {"GET_PORT_HANDSHAKE_b", "off"},
      {"GET_PORT_ECHO_b", "/dev/null"}, {"GET_PORT_MESSAGES_b", "{rtcm/1={1.00,0},rtcm/31={2.00,0}}"},
  };
}

// Each test gets a fresh listener, so its record is at the defaults. The sink is shared with the
// listener, and the test reads from it what was posted.
class PortSettings : public ::testing::Test {
 protected:
  // The holder made by Reply is a temporary that ends with this statement, so the message lives
  // only as long as the call to handle.
  bool Take(const std::string& tag, const std::string& body) {
    return listener->handle(Reply(tag, body).get());
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  // Declared after sink because members are initialised in order of declaration and this one is
  // built from it.
  std::unique_ptr<CPortSettingsListener> listener{CreatePortSettingsListener(sink)};
};

// The three passes share one listener. The second and third therefore also show that a finished
// set is forgotten: otherwise their first answer would already post an event.
TEST_F(PortSettings, AFullReplySetInAnyOrderGivesOneEvent) {
  std::vector<Answer> answers = PortBAnswers();
  // The rate first (it begins the query), then the rest in three orders.
  for (int order = 0; order < 3; ++order) {
    // Reverses the seven after the rate, so that the pass ends with BITS instead of MESSAGES.
    if (order == 1) std::reverse(answers.begin() + 1, answers.end());
    // Works on the list already reversed and moves it three places to the left, so this pass runs
    // from IMODE to HANDSHAKE.
    if (order == 2) std::rotate(answers.begin() + 1, answers.begin() + 4, answers.end());
    for (std::size_t n = 0; n < answers.size(); ++n) {
      EXPECT_TRUE(Take(answers[n].tag, answers[n].body)) << answers[n].tag;
      // Seven answers must leave the sink empty; only the eighth may post.
      if (n + 1 < answers.size()) {
        EXPECT_TRUE(sink->take().empty()) << order << " " << answers[n].tag;
      }
    }
    // The first parameter is the port index, 1 for B.
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5104), 1, 0)})) << order;
    const ReceiverPortSettings s = listener->getSettings();
    // The rate is held as a place on a scale that runs downwards: 921600 is 0, 115200 is 4 and
    // 1200 is 11.
    EXPECT_EQ(s.baudIndex, 4);
    EXPECT_EQ(s.dataBits, 8);
    // One stop bit is held as 0, while two are held as 2, so the field is not the number of bits.
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.parity, 0);
    EXPECT_EQ(s.inputMode, 3);
    EXPECT_EQ(s.handshake, 0);
    EXPECT_EQ(s.echoTarget, 0);
    EXPECT_EQ(s.messageFormat, 1);
    EXPECT_DOUBLE_EQ(s.period, 2.0);  // the number of the second set
    EXPECT_EQ(s.portId, 1);
  }
}

// The untouched record already reads as 115200, 8 bits, one stop bit, no parity. Its message
// format is 7, the code that a list without a known set also gets, and not the 0 of a port that
// sends nothing.
TEST_F(PortSettings, TheRecordStartsWithItsDefaults) {
  const ReceiverPortSettings s = listener->getSettings();
  EXPECT_EQ(s.baudIndex, 4);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_EQ(s.parity, 0);
  EXPECT_EQ(s.handshake, 0);
  EXPECT_EQ(s.portId, 0);
  EXPECT_EQ(s.inputMode, 0);
  EXPECT_EQ(s.messageFormat, 7);
  EXPECT_DOUBLE_EQ(s.period, 0.0);
  EXPECT_EQ(s.echoTarget, 0);
}

// A port A whose every field is at a value the answers under test do not
// give: 38400, 6 bits, two stops, odd, handshake on, "kvl", "/cur/term" and
// the CMR set 6.
const Answer kBaseline[] = {
    {"GET_PORT_BAUD_A", "38400"},     {"GET_PORT_BITS_A", "6"},
    {"GET_PORT_STOP_A", "2"},         {"GET_PORT_PARITY_A", "odd"},
    {"GET_PORT_IMODE_A", "kvl"},      {"GET_PORT_HANDSHAKE_A", "on"},
    {"GET_PORT_ECHO_A", "/cur/term"}, {"GET_PORT_MESSAGES_A", "{cmr/10={1,0},cmr/0={1,0},cmr/9={1,0}}"},
};

// Each answer after the seven others have come: the value its field then
// holds (the baseline's when the answer gives none), and whether the answer
// counts as come, which completes the port.
TEST(PortSettingsListener, EachAnswerSetsItsFieldAndCountsWhenItReads) {
  using Field = std::int32_t ReceiverPortSetup::*;
  // An unknown word, such as "mark" or "RTCM3", still counts as come and leaves the field at the
  // baseline's number. A number that does not read does not count. The rate and the bits differ on
  // overflow: a rate of twenty digits counts, whereas 2^32 + 7 bits does not, and its 6 shows that
  // it was not cut down to the low 32 bits, which would give 7.
  const struct {
    const char* tag;
    const char* body;
    // A pointer to member lets one loop check whichever field the row is about.
    Field field;
    std::int32_t value;
    bool counts;
  } rows[] = {
      {"GET_PORT_BAUD_A", "921600", &ReceiverPortSetup::baudIndex, 0, true},
      {"GET_PORT_BAUD_A", "1200", &ReceiverPortSetup::baudIndex, 11, true},
      {"GET_PORT_BAUD_A", "57600", &ReceiverPortSetup::baudIndex, 5, true},
      {"GET_PORT_BAUD_A", "14400", &ReceiverPortSetup::baudIndex, 6, true},  // not on the scale
      {"GET_PORT_BAUD_A", "99999999999999999999", &ReceiverPortSetup::baudIndex, 6, true},
      {"GET_PORT_BAUD_A", "fast", &ReceiverPortSetup::baudIndex, 6, false},
      {"GET_PORT_BITS_A", "7", &ReceiverPortSetup::dataBits, 7, true},
      {"GET_PORT_BITS_A", " -1", &ReceiverPortSetup::dataBits, -1, true},
      {"GET_PORT_BITS_A", "x", &ReceiverPortSetup::dataBits, 6, false},
      {"GET_PORT_BITS_A", "4294967303", &ReceiverPortSetup::dataBits, 6, false},  // 2^32 + 7
      {"GET_PORT_STOP_A", "1", &ReceiverPortSetup::stopBits, 0, true},
      {"GET_PORT_STOP_A", "2", &ReceiverPortSetup::stopBits, 2, true},
      {"GET_PORT_STOP_A", "3", &ReceiverPortSetup::stopBits, 2, true},
      {"GET_PORT_STOP_A", "", &ReceiverPortSetup::stopBits, 2, false},
      {"GET_PORT_PARITY_A", "even", &ReceiverPortSetup::parity, 1, true},
      {"GET_PORT_PARITY_A", "none", &ReceiverPortSetup::parity, 0, true},
      {"GET_PORT_PARITY_A", "mark", &ReceiverPortSetup::parity, 2, true},
      {"GET_PORT_HANDSHAKE_A", "off", &ReceiverPortSetup::handshake, 0, true},
      {"GET_PORT_HANDSHAKE_A", "yes", &ReceiverPortSetup::handshake, 1, true},
      {"GET_PORT_IMODE_A", "cmd", &ReceiverPortSetup::inputMode, 0, true},
      {"GET_PORT_IMODE_A", "echo", &ReceiverPortSetup::inputMode, 1, true},
      {"GET_PORT_IMODE_A", "rtcm", &ReceiverPortSetup::inputMode, 2, true},
      {"GET_PORT_IMODE_A", "rtcm3", &ReceiverPortSetup::inputMode, 3, true},
      {"GET_PORT_IMODE_A", "cmr", &ReceiverPortSetup::inputMode, 5, true},
      {"GET_PORT_IMODE_A", "omni", &ReceiverPortSetup::inputMode, 7, true},
      {"GET_PORT_IMODE_A", "none", &ReceiverPortSetup::inputMode, 8, true},
      {"GET_PORT_IMODE_A", "RTCM3", &ReceiverPortSetup::inputMode, 6, true},
      {"GET_PORT_ECHO_A", "/dev/null", &ReceiverPortSetup::echoTarget, 0, true},
      {"GET_PORT_ECHO_A", "/dev/ser/a", &ReceiverPortSetup::echoTarget, 1, true},
      {"GET_PORT_ECHO_A", "/dev/ser/d", &ReceiverPortSetup::echoTarget, 4, true},
      {"GET_PORT_ECHO_A", "/dev/modem/a", &ReceiverPortSetup::echoTarget, 5, true},
      {"GET_PORT_ECHO_A", "/dev/prl/a", &ReceiverPortSetup::echoTarget, 7, true},
      {"GET_PORT_ECHO_A", "/cur/log", &ReceiverPortSetup::echoTarget, 8, true},
      {"GET_PORT_ECHO_A", "/dev/tcp/a", &ReceiverPortSetup::echoTarget, 6, true},
      {"GET_PORT_MESSAGES_A", "{cmr/10={1,0},", &ReceiverPortSetup::messageFormat, 6, false},
      {"GET_PORT_MESSAGES_A", "", &ReceiverPortSetup::messageFormat, 0, true},
      {"GET_PORT_MESSAGES_A", "{rtcm/9={1,0},rtcm/34={1,0}}", &ReceiverPortSetup::messageFormat, 2, true},
  };
  // A new sink and listener for each row keep one row's value from passing for the next one's.
  for (const auto& row : rows) {
    const std::string what = std::string(row.tag) + " '" + row.body + "'";
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
    for (const Answer& a : kBaseline) listener->handle(Reply(a.tag, a.body).get());
    // The first full pass puts all fields at the baseline and uses up its event, which also
    // empties the set of answers that have come.
    ASSERT_EQ(sink->take(), (Events{Posted(AppMessage(5104), 0, 0)})) << what;
    // The second pass repeats the baseline without the row's own tag, so exactly one answer is
    // missing. The rate rows thus send the rate last, and it still completes the port: a rate does
    // not discard the answers that came before it.
    for (const Answer& a : kBaseline)
      if (a.tag != row.tag) listener->handle(Reply(a.tag, a.body).get());
    ASSERT_TRUE(sink->take().empty()) << what;

    // The return value says only that the tag is the listener's own; it is true for unreadable
    // bodies too.
    EXPECT_TRUE(listener->handle(Reply(row.tag, row.body).get())) << what;
    EXPECT_EQ(listener->getSettings().*row.field, row.value) << what;
    // One event means that the answer was the missing eighth, none that the port is still waiting
    // for it.
    EXPECT_EQ(sink->take().size(), row.counts ? 1u : 0u) << what;
  }
}

// The period is the first number in the braces of the second set:
// "{rtcm/1={1.00,0},rtcm/31={2.00,0}}" gives 2.0 and not 1.0. The code depends on which messages
// are listed together, so cmr/0 and cmr/10 give 6 with cmr/9 but 5 with cmr/1.
TEST(PortSettingsListener, TheMessageListGivesItsSetAndPeriod) {
  const struct {
    std::vector<std::wstring> pieces;
    // The result expected after each piece, true once the list is closed. It is read with the
    // index of pieces, so the two must be equally long.
    std::vector<bool> complete;
    std::int32_t code;
    double period;
  } rows[] = {
      {{L"{rtcm/18={1.00,0},rtcm/19={1.00,0},rtcm/22={10.00,0},rtcm/3={10.00,0}}"}, {true}, 3, 1.0},
      {{L"{rtcm/20={0.50,0},rtcm/21={0.50,0},rtcm/22={10,0},rtcm/3={10,0}}"}, {true}, 4, 0.5},
      {{L"{cmr/0={1,0},cmr/1={1,0},", L"cmr/10={1,0}}"}, {false, true}, 5, 1.0},
      {{L"{cmr/10={1,0},cmr/0={0.2,0},cmr/9={1,0}}"}, {true}, 6, 0.2},
      {{L"{rtcm/1={1.00,0},rtcm/31={2.00,0}}"}, {true}, 1, 2.0},
      {{L"{rtcm/9={1,0},rtcm/34={1,0}}"}, {true}, 2, 1.0},
      {{L"{nmea/GGA={1,0},nmea/RMC={5,0}}"}, {true}, 7, 5.0},
      // A port that sends nothing, with or without a list begun.
      {{L"out/dev/ser/b={}"}, {true}, 0, 0.0},
      {{L"{rtcm/1={1,0},", L"out/dev/ser/b={}"}, {false, true}, 0, 0.0},
      {{L""}, {true}, 0, 9.0},
      // A second set without a number, or none at all: the period is 0 or left.
      {{L"{a={1,0},b={,0}}"}, {true}, 7, 0.0},
      {{L"{a={1,0},b={x,0}}"}, {true}, 7, 0.0},
      {{L"{a={1,0}}"}, {true}, 7, 9.0},
      {{L"{a={1,0},b={2}}"}, {true}, 7, 9.0},
      // A later piece that opens the brace starts the list anew.
      {{L"{rtcm/1={1,0},", L"{cmr/10={3,0},cmr/0={4,0},cmr/9={1,0}}"}, {false, true}, 6, 4.0},
  };
  for (const auto& row : rows) {
    // Carries the text from one piece to the next, so it has to outlive the inner loop but not the
    // row.
    PiecedText text;
    ReceiverPortSettings settings;
    // No list in the table holds a 9 in the place of the period, so 9.0 at the end means the field
    // was left alone and 0.0 means it was written.
    settings.period = 9.0;
    for (std::size_t n = 0; n < row.pieces.size(); ++n)
      EXPECT_EQ(CPortSettingsListener::ClassifyPortMessages(text, row.pieces[n], settings), row.complete[n])
          << testing::PrintToString(row.pieces[n]);
    EXPECT_EQ(settings.messageFormat, row.code) << testing::PrintToString(row.pieces.back());
    EXPECT_DOUBLE_EQ(settings.period, row.period) << testing::PrintToString(row.pieces.back());
  }
}

TEST(PortSettingsListener, TheRateAnswerBeginsANewMessageList) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
  // Leaves a list open: the brace that would close it has not come.
  listener->handle(Reply("GET_PORT_MESSAGES_c", "{rtcm/1={1,0},").get());
  listener->handle(Error("GET_PORT_BAUD_c", "no such port").get());  // empties it though it does not read
  // Had the first piece been kept, the two would join to "{rtcm/1={1,0},rtcm/31={1,0}}", which is
  // code 1.
  listener->handle(Reply("GET_PORT_MESSAGES_c", "rtcm/31={1,0}}").get());
  // Without the earlier piece the text holds only "rtcm/31": no set.
  EXPECT_EQ(listener->getSettings().messageFormat, 7);
  EXPECT_EQ(listener->getSettings().portId, 2);
}

// Text settings and numbers are treated differently when the receiver answers with an error. A
// refused text setting is marked as come and traced; for a number the error text itself is read,
// and it counts only if a number is found.
TEST(PortSettingsListener, ARefusedTextSettingCountsAsComeAndKeepsItsValue) {
  testsupport::TraceCapture trace;
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
  for (const Answer& a : kBaseline) listener->handle(Reply(a.tag, a.body).get());
  // Drops the event of the first pass, so that the next check sees only what the refusals bring
  // about.
  sink->take();
  for (const Answer& a : kBaseline) {
    // The four kinds held as words. The message list is in neither group and comes as a plain
    // reply throughout.
    const bool text = a.tag.find("IMODE") != std::string::npos || a.tag.find("ECHO") != std::string::npos ||
                      a.tag.find("PARITY") != std::string::npos ||
                      a.tag.find("HANDSHAKE") != std::string::npos;
    EXPECT_TRUE(listener->handle((text ? Error(a.tag, "invalid parameter") : Reply(a.tag, a.body)).get()))
        << a.tag;
  }
  // Refused as they were, the four still complete the port.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5104), 0, 0)}));
  const ReceiverPortSettings s = listener->getSettings();
  // These are the baseline's values, and none of them is a default, so the refusals neither
  // changed nor reset the fields.
  EXPECT_EQ(s.inputMode, 6);
  EXPECT_EQ(s.parity, 2);
  EXPECT_EQ(s.handshake, 1);
  EXPECT_EQ(s.echoTarget, 6);
  // One line for each of the four refused text settings.
  EXPECT_EQ(trace.count("] GET_PORT_"), 4);
  EXPECT_TRUE(
      trace.contains("[CPortSettingsListener] GET_PORT_IMODE_A refused; the setting keeps its value"));

  // Refused numbers do not count.
  for (const Answer& a : kBaseline) {
    const bool number = a.tag.find("BAUD") != std::string::npos || a.tag.find("BITS") != std::string::npos ||
                        a.tag.find("STOP") != std::string::npos;
    // The error text "2" reads as a number, so these three count just as a reply would.
    listener->handle((number ? Error(a.tag, "2") : Reply(a.tag, a.body)).get());
  }
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5104), 0, 0)}));  // error texts that read count
  // Only the bits are missing here, because "refused" holds no number. Seven answers of eight post
  // nothing.
  for (const Answer& a : kBaseline)
    listener->handle(
        (a.tag.find("BITS") != std::string::npos ? Error(a.tag, "refused") : Reply(a.tag, a.body)).get());
  EXPECT_TRUE(sink->take().empty());
}

// A to D give 0 to 3 in either case; another last character gives 0, the same as port A.
TEST(PortSettingsListener, ThePortIsTheLastLetterOfTheTag) {
  const struct {
    const char* tag;
    std::int32_t index;
  } rows[] = {
      {"GET_PORT_PARITY_A", 0}, {"GET_PORT_PARITY_a", 0}, {"GET_PORT_PARITY_B", 1}, {"GET_PORT_PARITY_c", 2},
      {"GET_PORT_PARITY_D", 3}, {"GET_PORT_PARITY_d", 3}, {"GET_PORT_PARITY_E", 0}, {"GET_PORT_PARITY_", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CPortSettingsListener::PortIndexFromTag(row.tag), row.index) << row.tag;
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
    // Moves the record to port 2 first, so that an index of 0 below must have been written and
    // cannot be the default.
    listener->handle(Reply("GET_PORT_BITS_C", "8").get());
    listener->handle(Reply(row.tag, "even").get());
    EXPECT_EQ(listener->getSettings().portId, row.index) << row.tag;
  }
  // An empty tag has no last letter and must be caught before one is looked at.
  EXPECT_EQ(CPortSettingsListener::PortIndexFromTag(""), 0);
}

// The count covers the commands between START and END that came back as replies, without the two
// markers. Here that is BAUD, BITS and MESSAGES_DM, so 3.
TEST(PortSettingsListener, ASetUpScriptPostsHowManyCommandsWereTaken) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
  listener->handle(Reply("SET_PORT_BAUD_b", "").get());  // before the start: not counted
  EXPECT_TRUE(listener->handle(Reply("SET_PORT_START_a", "").get()));
  EXPECT_TRUE(listener->handle(Reply("SET_PORT_BAUD_a", "").get()));
  EXPECT_TRUE(listener->handle(Reply("SET_PORT_BITS_a", "").get()));
  // The refused command is still the listener's own, hence true, but does not add to the count.
  EXPECT_TRUE(listener->handle(Error("SET_PORT_PARITY_a", "bad value").get()));
  EXPECT_TRUE(listener->handle(Reply("SET_PORT_MESSAGES_DM_a", "").get()));
  EXPECT_TRUE(sink->take().empty());
  EXPECT_TRUE(listener->handle(Reply("SET_PORT_END_a", "").get()));
  // The first parameter is the port index and the second the count.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5113), 0, 3)}));
  EXPECT_EQ(listener->getSettings().portId, 0);

  // A new START sets the count back from 3 to 0. The refused END still closes the script and
  // posts.
  EXPECT_TRUE(listener->handle(Reply("SET_PORT_START_D", "").get()));
  EXPECT_TRUE(listener->handle(Error("SET_PORT_END_D", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5113), 3, 0)}));
}

TEST(PortSettingsListener, TheCurrentTerminalPortGoesOutWithLParamOne) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
  EXPECT_TRUE(listener->handle(Reply("PORT_CUR", "/dev/ser/d").get()));
  EXPECT_TRUE(listener->handle(Error("PORT_CUR", "/dev/ser/a").get()));
  EXPECT_FALSE(listener->handle(Reply("PORT_CUR_", "/dev/ser/a").get()));
  // Three messages give one event: the refused one is taken without posting, and the tag with an
  // underscore at its end is not taken, since this tag must match as a whole.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5020), 3, 1)}));
}

TEST(PortSettingsListener, TagsOfOtherQueriesAreNotItsOwn) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
  // The KVL tags share only the beginning with the listener's own. The X_ tags show that these
  // families must stand at the start of the tag.
  for (const char* tag : {"GET_PORT_KVLBI_a", "GET_PORT_KVLE2_a", "X_GET_PORT_HANDSHAKE_a",
                          "X_GET_PORT_MESSAGES_a", "X_SET_PORT_END_a", "GET_PORT"})
    EXPECT_FALSE(listener->handle(Reply(tag, "on").get())) << tag;
  // The families compared anywhere in the tag.
  EXPECT_TRUE(listener->handle(Reply("X_GET_PORT_PARITY_a", "odd").get()));
  EXPECT_EQ(listener->getSettings().parity, 2);
  EXPECT_FALSE(listener->handle(nullptr));
  // The one parity answer leaves seven outstanding, so nothing may be posted.
  EXPECT_TRUE(sink->take().empty());
}

TEST(PortSettingsListener, AMessageListThatNeverClosesStopsAtTheCap) {
  testsupport::TraceCapture trace;
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CPortSettingsListener> listener(CreatePortSettingsListener(sink));
  // A piece is 213 characters, so 400 of them come to 85200 without a closing of the list.
  const std::string piece = "rtcm/1={1,0}," + std::string(200, 'x');
  for (int n = 0; n < 400; ++n) listener->handle(Reply("GET_PORT_MESSAGES_a", piece).get());
  // The cap is traced once, however many pieces follow it.
  EXPECT_EQ(trace.count("[CPortSettingsListener] text at its cap"), 1);
  // The brace at its front starts the text anew, so a full text does not block the next list.
  listener->handle(Reply("GET_PORT_MESSAGES_a", "{rtcm/9={1,0},rtcm/34={1,0}}").get());
  EXPECT_EQ(listener->getSettings().messageFormat, 2);
}

}  // namespace
