/*
 * Feeds text replies to the GSM and internet status listeners and checks the posted events
 * together with the state and texts the listeners keep. A reply's tag selects what is updated and,
 * for the internet listener, carries the request number that the event repeats; the body supplies
 * the value. Several replies can contribute to one result: mode and error shape the GSM status
 * text, and a status waits for its speed before it is posted. The order of replies therefore
 * matters in tests that use one fixture throughout, while table tests often build a new fixture
 * for each row.
 */
#include "listeners/modem_status_listeners.h"

#include <gtest/gtest.h>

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

struct GsmFixture {
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CGsmStatusListener> gsm{CreateGsmStatusListener(sink)};
};

// Event values are unsigned words, so state -1 is posted as 0xFFFFFFFF.
std::uint32_t Word(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// ---- GSM status ------------------------------------------------------------------

TEST(GsmStatusListener, TheProfileReportIsSearchedForItsCodesInOrder) {
  // The listener tries its codes in a fixed order and takes the first that occurs anywhere in the
  // body, whatever their order in the text: "E101# M121#" is a wrong PIN, not a connection. The
  // plain words are matched with their case, so "connected" finds nothing and falls back to Off.
  const struct {
    const char* body;
    std::int32_t state;
    const wchar_t* text;
  } rows[] = {
      {"M101# M105#", 6, L"Looking for modem"},  // M105# is searched first
      {"M106#", 7, L"Configuring modem"},
      {"M107#", 8, L"Checking SIM card"},
      {"xx M101# yy", 1, L"Registering on network"},
      {"M108#", 9, L"Entering PIN"},
      {"M104#", 5, L"Busy"},
      {"M102#", 2, L"Dialing"},
      {"M103#", 4, L"Waiting for Rover to dial"},
      {"E101# M121#", 12, L"Wrong PIN"},
      {"Wrong PIN", 12, L"Wrong PIN"},
      {"M122# M121#", 11, L"Disconnected"},
      {"M121#", 10, L"Connected"},
      {"Connected", 10, L"Connected"},
      {"connected", 0, L"Off"},
      {"", 0, L"Off"},
  };
  for (const auto& row : rows) {
    GsmFixture f;
    EXPECT_TRUE(f.gsm->handle(Reply("GSMPROFILE", row.body).get())) << row.body;
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5048), Word(row.state), 0)})) << row.body;
    EXPECT_EQ(f.gsm->getStatusText(), std::wstring(L"GSM Status: ") + row.text + L".") << row.body;
  }
}

TEST(GsmStatusListener, TheStateReplyNamesTheStateByItsWord) {
  const struct {
    // The state arrives under two names, and a trailing letter on the tag does not hinder the
    // match.
    const char* tag;
    const char* body;
    // The mode changes only the wording for "ready": state 13 reads as a ready modem for a master
    // and as waiting for the Rover otherwise.
    bool master;
    std::int32_t state;
    const wchar_t* text;
  } rows[] = {
      {"GSMSTATE", "off", false, 0, L"Off"},
      {"GSMSTATUSSTATEc", " detect\r\n", false, 6, L"Looking for modem"},
      {"GSMSTATE", "detected", false, 7, L"Configuring modem"},
      {"GSMSTATE", "registration", false, 1, L"Registering on network"},
      {"GSMSTATE", "ready", true, 13, L"Modem is Ready"},
      {"GSMSTATE", "ready", false, 13, L"Waiting for Rover to dial"},
      {"GSMSTATE", "dialing", false, 2, L"Dialing"},
      {"GSMSTATE", "ring", false, 3, L"Incoming call"},
      {"GSMSTATEa", "connect", false, 10, L"Connected"},
      {"GSMSTATE", "discon", false, 11, L"Disconnected"},
      {"GSMSTATE", "err", false, -1, L"Error (none)"},  // the error text as it stands
  };
  for (const auto& row : rows) {
    GsmFixture f;
    // Mode and error are sent first, because the text is put together from them when the state
    // arrives.
    EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATUSMODEc", row.master ? "master" : "slave").get()));
    // "none" means no error stands, so each row's state comes from its own word. It is also the
    // text that the "err" row shows.
    EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATUSERRORc", "none").get()));
    EXPECT_EQ(f.sink->count(), 0u) << "the mode and the error post nothing";
    EXPECT_TRUE(f.gsm->handle(Reply(row.tag, row.body).get())) << row.body;
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5048), Word(row.state), 0)})) << row.body;
    EXPECT_EQ(f.gsm->getStatusText(), std::wstring(L"GSM Status: ") + row.text + L".") << row.body;
  }
}

TEST(GsmStatusListener, AnErrorHoldsEveryStateAtMinusOneUntilNoneComes) {
  GsmFixture f;
  // An error other than "none" sets the state to -1 at once but posts nothing itself.
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATUSERRORc", "no {1} carrier").get()));
  EXPECT_EQ(f.gsm->getState(), -1);
  EXPECT_TRUE(f.gsm->handle(Reply("GSMPROFILE", "M121#").get()));  // the profile is not held
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATUSSTATEc", "ready").get()));
  // While the error stands the word is not looked at, so even an unknown one is taken and posts
  // -1.
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATE", "anything at all").get()));
  // The first event is the profile's 10, which went through despite the error. The two state
  // replies after it are both turned into -1.
  EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5048), 10, 0), Posted(AppMessage(5048), Word(-1), 0),
                                    Posted(AppMessage(5048), Word(-1), 0)}));
  // The error text goes in once: its own "{1}" is not filled again.
  EXPECT_EQ(f.gsm->getStatusText(), L"GSM Status: Error (no {1} carrier).");

  // "none" lifts the hold without a post. The new state goes out with the next state reply.
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATUSERRORc", "none").get()));
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATE", "connect").get()));
  EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5048), 10, 0)}));
  EXPECT_EQ(f.gsm->getStatusText(), L"GSM Status: Connected.");
}

TEST(GsmStatusListener, AnUnknownStateWordPostsNothingAndLeavesTheChangeForTheNextPost) {
  GsmFixture f;
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATE", "ring").get()));
  // Empties the sink, so the counts that follow concern only the unknown word.
  f.sink->take();
  EXPECT_FALSE(f.gsm->handle(Reply("GSMSTATE", "sleeping").get()));
  EXPECT_EQ(f.sink->count(), 0u);
  EXPECT_EQ(f.gsm->getState(), 3);
  // The refused word left a change pending, so this posts the kept state 3 a second time. Posting
  // clears the mark, and the next call is silent.
  f.gsm->postIfChanged();
  EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5048), 3, 0)}));
  f.gsm->postIfChanged();  // nothing changed since
  EXPECT_EQ(f.sink->count(), 0u);
}

TEST(GsmStatusListener, OnlyTheModemTextRepliesAreTaken) {
  GsmFixture f;
  EXPECT_FALSE(f.gsm->handle(nullptr));
  EXPECT_FALSE(f.gsm->handle(Error("GSMSTATE", "ready").get()));
  EXPECT_FALSE(f.gsm->handle(Error("GSMPROFILE", "M105#").get()));
  // The tag must begin with a full known name: "GSM" is too short, and "XGSMSTATE" has it only in
  // the middle.
  EXPECT_FALSE(f.gsm->handle(Reply("GSM", "ready").get()));
  EXPECT_FALSE(f.gsm->handle(Reply("XGSMSTATE", "ready").get()));
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATUSMODE", "master").get()));
  EXPECT_EQ(f.sink->count(), 0u);
  // A mode reply alone does not build a text; that waits for a state.
  EXPECT_EQ(f.gsm->getStatusText(), L"");
}

TEST(GsmStatusListener, TheErrorStageComesFromItsWordAndAnUnknownWordLeavesIt) {
  const struct {
    const char* body;
    std::int32_t stage;
  } rows[] = {{"detect", 1},     {"init", 2},  {"pin", 3}, {"net", 4},
              {"no_carrier", 6}, {"other", 6}, {"none", 0}};
  // One listener serves all rows, so each stage carries over. The row "other" expects 6 only
  // because "no_carrier" set it just before.
  GsmFixture f;
  for (const auto& row : rows) {
    EXPECT_TRUE(f.gsm->handle(Reply("GSMERROR", row.body).get()));
    EXPECT_EQ(f.gsm->getErrorStage(), row.stage) << row.body;
  }
  EXPECT_EQ(f.sink->count(), 0u);
}

TEST(GsmStatusListener, TheDialledNumberFollowsDialing) {
  GsmFixture f;
  // The number must be known before the dialing state arrives, since the text is built from it;
  // without one the text is plain "Dialing".
  f.gsm->setDialledNumber(L"+7 495 100");
  EXPECT_TRUE(f.gsm->handle(Reply("GSMSTATE", "dialing").get()));
  EXPECT_EQ(f.gsm->getStatusText(), L"GSM Status: Dialing +7 495 100.");
}

// ---- Internet status -----------------------------------------------------------------

struct InternetFixture {
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CInternetStatusListener> net{CreateInternetStatusListener(sink)};
};

// The pair is completed by the second reply, and the number in the middle of the tag becomes the
// event's first value.
TEST(InternetStatusListener, AStatusAndASpeedMakeOneProfileEvent) {
  const struct {
    const char* status;
    std::int32_t code;
  } statuses[] = {{"connecting", 6}, {"disconnected", 11}, {"ppp connected", 10}, {"off", 0}, {"", 0}};
  for (const auto& row : statuses) {
    InternetFixture f;
    EXPECT_TRUE(f.net->handle(Reply("INTERNETSTATUS_7_c", row.status).get()));
    EXPECT_EQ(f.sink->count(), 0u) << "a status alone waits for the speed";
    EXPECT_TRUE(f.net->handle(Reply("INTERNETSPEED_7_c", "57600").get()));
    // The second value packs the status into the low 16 bits and the speed into the high 16. For
    // "connecting" that is 6 + 57600 * 65536 = 3774873606.
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5017), 7, Word(row.code) | 57600u << 16)}))
        << row.status;
    EXPECT_EQ(f.net->getState().internetStatus, row.code);
  }
}

TEST(InternetStatusListener, TheSpeedIsOneOfTheKnownRatesAndTheFastestIsReadFromTheListener) {
  // 115200 does not fit in 16 bits, so the event carries 0xFFFF in its place and the true speed is
  // read with getState(). A rate outside the known ones, such as 230400, or an empty body counts
  // as 9600.
  const struct {
    const char* body;
    std::int32_t speed;
    std::uint32_t word;
  } rows[] = {
      {"19200", 19200, 19200}, {"38400", 38400, 38400},    {"57600", 57600, 57600},
      {"230400", 9600, 9600},  {"115200", 115200, 0xFFFF}, {"", 9600, 9600},
  };
  for (const auto& row : rows) {
    InternetFixture f;
    // Here the speed comes before the status: either order completes the pair, and only one event
    // results.
    EXPECT_TRUE(f.net->handle(Reply("INTERNETSPEED_2_a", row.body).get()));
    EXPECT_TRUE(f.net->handle(Reply("INTERNETSTATUS_2_a", "connected").get()));
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5017), 2, 10u | row.word << 16)})) << row.body;
    EXPECT_EQ(f.net->getState().internetSpeed, row.speed) << row.body;
  }
}

TEST(InternetStatusListener, AProfileReplyBringsStatusAndSpeedAtOnce) {
  // As with the GSM profile, a fixed search order decides when a body holds two matches: "M105#
  // PPP connected" gives 2. A body without a match gives 0.
  const struct {
    const char* body;
    std::int32_t status;
  } rows[] = {
      {"M105#", 2},
      {"Looking for modem", 2},
      {"M106#", 3},
      {"M107#", 4},
      {"M101#", 5},
      {"PPP handshake", 6},
      {"PPP obtaining IP address", 7},
      {"SIM not inserted", 1},
      {"E101#", 8},
      {"Wrong PIN", 8},
      {"E201#", 9},
      {"PPP not supported", 9},
      {"PPP disconnected", 11},
      {"PPP connected", 10},
      {"M105# PPP connected", 2},
      {"nothing", 0},
  };
  for (const auto& row : rows) {
    InternetFixture f;
    EXPECT_TRUE(f.net->handle(Reply("INTERNETPROFILE_5", row.body).get()));
    // The profile body names no speed, so the event goes out with 38400 and does not wait for a
    // speed reply.
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5017), 5, Word(row.status) | 38400u << 16)}))
        << row.body;
  }
}

TEST(InternetStatusListener, NtripAndMobileStatesGoOutTogether) {
  const struct {
    const char* tag;
    const char* body;
    std::int32_t ntrip;
    std::int32_t mobile;
  } rows[] = {
      {"NTRIPSTATUS_9_c", "wait", 1, 0},           {"MOBILESTATUS_9_c", "available", 1, 1},
      {"NTRIPSTATUS_9_c", "sleep data", 3, 1},     {"MOBILESTATUS_9_c", "no network", 3, 2},
      {"NTRIPSTATUS_9_c", "data", 2, 2},           {"MOBILESTATUS_9_c", "terminated", 2, 3},
      {"MOBILESTATUS_9_c", "terminal data", 2, 4},  // "data" is looked for first
      {"MOBILESTATUS_9_c", "terminal", 2, 5},      {"MOBILESTATUS_9_c", "off", 2, 0},
      {"NTRIPSTATUS_9_c", "unknown", 0, 0},
  };
  // The rows share one listener and must stay in order: each reply changes one half and the other
  // keeps its last value. In the fourth row NTRIP is still 3 from the row before and mobile
  // becomes 2, giving 3 + 2 * 65536 = 131075.
  InternetFixture f;
  for (const auto& row : rows) {
    EXPECT_TRUE(f.net->handle(Reply(row.tag, row.body).get()));
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5019), 9, Word(row.ntrip) | Word(row.mobile) << 16)}))
        << row.body;
  }
}

TEST(InternetStatusListener, SignalQualityIsTheLevelInEighthsOfThirtyTwo) {
  // The level is turned into a percentage of 32 and cut to a whole number: 17 * 100 / 32 = 53.1
  // gives 53, and 31 gives 96. Levels of 32 and more, negative ones and text give 0, while empty
  // quotes leave the -1 of an unknown quality.
  const struct {
    const char* body;
    std::int32_t quality;
  } rows[] = {{"\"17\"", 53}, {" \"1\"\r\n", 3}, {"31", 96}, {"32", 0},   {"99", 0},
              {"0", 0},       {"-3", 0},         {"x", 0},   {"\"\"", -1}};
  for (const auto& row : rows) {
    InternetFixture f;
    EXPECT_TRUE(f.net->handle(Reply("SQPROFILE_1", row.body).get()));
    EXPECT_EQ(f.net->getState().signalQuality, row.quality) << row.body;
  }
}

TEST(InternetStatusListener, TheNtripErrorKeepsItsTextOverNoneAndAUserStop) {
  InternetFixture f;
  // The text is stored with its quotes, and the comparison with "none" and "User terminated"
  // includes them too. That is why the bare none further down counts as a new error text and
  // replaces the old one.
  EXPECT_TRUE(f.net->handle(Reply("NTRIPERROR_1_c", "\"Mount point refused\"").get()));
  EXPECT_TRUE(f.net->handle(Reply("NTRIPERROR_1_c", "\"none\"").get()));
  EXPECT_TRUE(f.net->handle(Reply("NTRIPERROR_1_c", " \"User terminated\"\r\n").get()));
  EXPECT_EQ(f.net->getNtripErrorText(), L"\"Mount point refused\"");
  EXPECT_TRUE(f.net->handle(Reply("NTRIPERROR_1_c", "none").get()));  // without its quotes
  EXPECT_EQ(f.net->getNtripErrorText(), L"none");
  f.net->clearNtripErrorText();
  EXPECT_EQ(f.net->getNtripErrorText(), L"");
  EXPECT_EQ(f.sink->count(), 0u);
}

TEST(InternetStatusListener, TheOperatorNameIsReadUnlessTheProfileHasNone) {
  InternetFixture f;
  // This reply tells whether the profile holds an operator name; the name itself comes with the
  // READ reply. Outer blanks, quotes and backslashes are stripped from it.
  EXPECT_TRUE(f.net->handle(Reply("OPNAMEPROFILESETVAR_4", "").get()));
  EXPECT_TRUE(f.net->handle(Reply("OPNAMEPROFILEREAD_4", " \"\\Tele North\\\"\t").get()));
  EXPECT_EQ(f.net->getOperatorName(), L"Tele North");
  EXPECT_TRUE(f.net->handle(Reply("OPNAMEPROFILEREAD_4", "\"\"").get()));  // empty: kept
  EXPECT_EQ(f.net->getOperatorName(), L"Tele North");

  testsupport::TraceCapture trace;
  // An error here marks the name as absent. The READ reply that follows is still taken, but its
  // "Other" is not stored and the name is empty by then.
  EXPECT_TRUE(f.net->handle(Error("OPNAMEPROFILESETVAR_4", "no such variable").get()));
  EXPECT_TRUE(trace.contains(
      "[CInternetStatusListener.checkProfileOpName] Cellular Operator name is not available in profile."));
  EXPECT_TRUE(f.net->handle(Reply("OPNAMEPROFILEREAD_4", "\"Other\"").get()));
  EXPECT_EQ(f.net->getOperatorName(), L"");
  EXPECT_TRUE(f.net->handle(Reply("OPNAMEPROFILESETVAR_4", "").get()));
  // Once the variable is reported present again, the name is read even from a reply that came as
  // an error.
  EXPECT_TRUE(f.net->handle(Error("OPNAMEPROFILEREAD_4", "\"Other\"").get()));
  EXPECT_EQ(f.net->getOperatorName(), L"Other");
}

TEST(InternetStatusListener, TheRequestNumberIsTheSecondPieceOfTheTag) {
  // The tag is split at its underscores and the second piece is read as a number. A piece that is
  // empty or not a number gives 0. A tag without a second piece also gives 0 but leaves a guard
  // line, and the event is posted in every case.
  const struct {
    const char* tag;
    std::uint32_t id;
    bool guard;
  } rows[] = {
      {"INTERNETPROFILE_42", 42, false}, {"INTERNETPROFILE_12_c", 12, false},
      {"INTERNETPROFILE_x_c", 0, false}, {"INTERNETPROFILE__c", 0, false},
      {"INTERNETPROFILE", 0, true},
  };
  for (const auto& row : rows) {
    testsupport::TraceCapture trace;
    InternetFixture f;
    EXPECT_TRUE(f.net->handle(Reply(row.tag, "PPP connected").get()));
    EXPECT_EQ(f.sink->take(), (Events{Posted(AppMessage(5017), row.id, 10u | 38400u << 16)})) << row.tag;
    EXPECT_EQ(trace.contains("GUARD ERROR: (iter == tokens.end()) should be false."), row.guard) << row.tag;
  }
}

TEST(InternetStatusListener, ErrorRepliesAndOtherTagsAreNotItsOwn) {
  InternetFixture f;
  EXPECT_FALSE(f.net->handle(nullptr));
  EXPECT_FALSE(f.net->handle(Error("INTERNETSTATUS_1_c", "connected").get()));
  EXPECT_FALSE(f.net->handle(Error("SQPROFILE_1", "17").get()));
  EXPECT_FALSE(f.net->handle(Reply("TCP_ERROR_1_c", "none").get()));
  EXPECT_EQ(f.sink->count(), 0u);
  // The refused replies changed nothing: these are the values of a listener that has heard
  // nothing, with -1 for a quality not yet known.
  const InternetStatusState state = f.net->getState();
  EXPECT_EQ(state.internetStatus, 0);
  EXPECT_EQ(state.signalQuality, -1);
}

TEST(InternetStatusListener, StatusValuesHaveTheirNamesAndOthersAGuardLine) {
  const struct {
    // A plain function pointer lets one table cover the three naming functions. The rows sit at
    // the ends of each range: -1 to 11 for internet, 0 to 3 for NTRIP and 0 to 5 for mobile, with
    // values just outside.
    std::wstring (*text)(std::int32_t);
    std::int32_t value;
    const wchar_t* name;
  } rows[] = {
      {InternetStatusText, -1, L"EInternetStatusUnknown"},
      {InternetStatusText, 0, L"EInternetOff"},
      {InternetStatusText, 7, L"EInternetObtainingIP"},
      {InternetStatusText, 11, L"EInternetDisconnected"},
      {InternetStatusText, 12, L"EInternet???"},
      {InternetStatusText, -2, L"EInternet???"},
      {NtripStatusText, 0, L"ENTRIPOff"},
      {NtripStatusText, 3, L"ENTRIPSleep"},
      {NtripStatusText, 4, L"ENTRIP???"},
      {NtripStatusText, -1, L"ENTRIP???"},
      {MobileStatusText, 0, L"EMobileOff"},
      {MobileStatusText, 5, L"EMobileTerminal"},
      {MobileStatusText, 6, L"EMobileStatus???"},
  };
  for (const auto& row : rows) {
    testsupport::TraceCapture trace;
    EXPECT_EQ(row.text(row.value), row.name);
    // The expected name itself says whether the row is an unknown value, so known values are also
    // checked to leave no guard line.
    const bool unknown = std::wstring(row.name).ends_with(L"???");
    EXPECT_EQ(trace.contains("GUARD ERROR: (L\"Unknown status\")"), unknown) << row.value;
  }
}

}  // namespace
