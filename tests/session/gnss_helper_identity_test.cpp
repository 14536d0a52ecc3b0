/*
 * Checks how a session learns which receiver it is connected to and how it acts on replies to its
 * commands. Replies are delivered to a listener list of the model and take effect through the
 * session's window, so the helpers flush before a test reads any state. About answers are
 * collected until the end of the script, when firmware and model code go to the driver once; a
 * different receiver id starts that over. The later tests follow the Bluetooth and logging replies
 * and two polls, whose timers repeat a query until an answer ends them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/about_info_listener.h"
#include "listeners/command_reply_listener.h"
#include "session/command_session_test.h"
#include "session/gnss_helper.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using sessiontest::CommandSessionTest;
using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using vrn::comm::GnssHelper;
namespace timers = vrn::comm::session_timers;

using Journal = std::vector<std::string>;

// The event that hub observers get when a different receiver id replaces a known one.
constexpr std::uint32_t kReceiverIdChanged = 0x8000 + 3707;

// ---- Firmware version ----

struct VersionRow {
  const char* text;
  int major;
  int minor;
  // Compared with the build member, which holds a number derived from the third part of the text
  // and not the part itself.
  int third;
};

TEST(ParseFirmwareVersion, GivesTheRowsOfTheVersionTable) {
  // A numeric third part loses its last two digits: 0203 gives 2, 5678 gives 56, 123 gives 1, and
  // 12 leaves 0. The texts with p1 and with a date give 1 instead, and parts that are absent or
  // unreadable give 0.
  const VersionRow rows[] = {
      {"5.5.0", 5, 5, 0},
      {"4.6.0203", 4, 6, 2},
      // Two digits of a third part are the ones set apart: third 0.
      {"5.5.12", 5, 5, 0},
      {"5.5.123", 5, 5, 1},
      {"7", 7, 0, 0},
      {"3.4p1", 3, 4, 1},
      {"4.5 Jan,20,2021", 4, 5, 1},
      {"", 0, 0, 0},
      // Not in the table: what the expressions give for a few odd texts.
      {"...", 0, 0, 0},
      {"v", 0, 0, 0},
      {"12.34.5678", 12, 34, 56},
  };
  for (const VersionRow& row : rows) {
    const FirmwareVersion v = GnssHelper::ParseFirmwareVersion(row.text);
    EXPECT_EQ(v.major, row.major) << '"' << row.text << '"';
    EXPECT_EQ(v.minor, row.minor) << '"' << row.text << '"';
    EXPECT_EQ(v.build, row.third) << '"' << row.text << '"';
  }
}

TEST(ParseFirmwareVersion, ALongTextEndsWithoutExhaustingTheStack) {
  // A matcher that recurses once per character would run out of stack on this length. The major
  // number is not checked, since 200000 digits do not fit an int.
  const FirmwareVersion digits = GnssHelper::ParseFirmwareVersion(std::string(200000, '7'));
  EXPECT_EQ(digits.minor, 0);
  // Here the long run follows a readable version, which must still be found: the tail may not
  // disturb 5 and 2.
  const FirmwareVersion other = GnssHelper::ParseFirmwareVersion("5.2 " + std::string(200000, 'x'));
  EXPECT_EQ(other.major, 5);
  EXPECT_EQ(other.minor, 2);
}

// ---- About information and the identity ----

class IdentityTest : public CommandSessionTest {
 protected:
  CRTListener* about() { return data().aboutInfoListener_; }
  // An answer of the information script, through the session's about listener.
  void Answer(const char* tag, const char* body) {
    ASSERT_NE(about(), nullptr);
    // The reply has to go to the list the about listener is registered on, or nothing would pick
    // it up.
    model().deliver(CAboutInfoListener::kList, *Reply(tag, body));
    // Waits until the session has handled what the listener passed on. Without this the checks
    // could run before the data changes.
    ASSERT_TRUE(session_->Flush());
  }
};

TEST_F(IdentityTest, TheScriptEndHandsTheParsedIdentityToTheDriverOnce) {
  Answer("ABOUT_MODEL", "GNSSmodel_1026");
  Answer("ABOUT_RCVID", "RX-0001");
  model().take();  // the queries of the model and versions
  Answer("ABOUT_FW", "4.6.0203");
  vrn::comm::ReceiverIdentity identity;
  EXPECT_FALSE(session_->GetReceiverIdentity(identity, 0));  // not handed over yet
  Answer("ABOUT_ALL", "");
  // The entry joins both answers: 4.6.0203 is parsed to 4.6.2, and 1026 is the number at the end
  // of the model name.
  EXPECT_EQ(model().takeOnly({"199:"}), (Journal{"199:4.6.2/1026"}));
  ASSERT_TRUE(session_->GetReceiverIdentity(identity, 0));
  EXPECT_EQ(identity.firmware.major, 4);
  EXPECT_EQ(identity.firmware.minor, 6);
  EXPECT_EQ(identity.firmware.build, 2);
  EXPECT_EQ(identity.modelCode, 1026);
  // A second end of the script within the same connection hands nothing over.
  Answer("ABOUT_ALL", "");
  // identityHandedOver_ is still set from the first end, and that blocks the second handover.
  EXPECT_TRUE(model().takeOnly({"199:"}).empty());
}

TEST_F(IdentityTest, TheFirstReceiverIdAsksForModelAndVersions) {
  Answer("ABOUT_RCVID", "RX-0001");
  EXPECT_EQ(model().takeOnly({"9:"}), (Journal{"9:1", "9:4"}));
  EXPECT_EQ(data().aboutInfo_.receiverId, "RX-0001");
}

TEST_F(IdentityTest, TheSameReceiverIdChangesNothingAndADifferentOneRestartsTheQueries) {
  auto hub = std::make_shared<RecordingEventSink>();
  static_cast<vrn::comm::IGnssObserverHub*>(session_)->AddObserver(hub);
  Answer("ABOUT_RCVID", "RX-0001");
  Answer("ABOUT_ALL", "");
  // Set here so that the check of the mark further down can show that a new receiver id clears it.
  session_->SetSessionMark(0);
  model().take();

  Answer("ABOUT_RCVID", "RX-0001");
  // A repeated id must not repeat the model and version queries that the first one caused.
  EXPECT_TRUE(model().take().empty());
  EXPECT_EQ(hub->count(), 0u);
  EXPECT_TRUE(data().identityHandedOver_);

  Answer("ABOUT_RCVID", "RX-0002");
  // The information queries again: the whole script, then port, role and modems.
  const Journal sent = model().takeOnly({"9:", "103", "82", "84"});
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "9:7");
  EXPECT_EQ(data().aboutInfo_.receiverId, "RX-0002");
  // Clearing this flag is what lets the next end of the script hand over an identity again.
  EXPECT_FALSE(data().identityHandedOver_);
  EXPECT_FALSE(data().infoQueriesPending_);  // the queries ran
  EXPECT_FALSE(session_->GetSessionMark(0));
  EXPECT_EQ(hub->take(), (std::vector{Posted(kReceiverIdChanged, 0, 0)}));
  // The script's end hands the new receiver's identity over.
  Answer("ABOUT_ALL", "");
  EXPECT_EQ(model().takeOnly({"199:"}).size(), 1u);
}

TEST_F(IdentityTest, AnAboutEventBeforeTheListenerExistsIsIgnored) {
  session_->UnregisterAboutInfoListener(0);
  Post(AppMessage(5003), 2, 0);
  Post(AppMessage(5003), 7, 0);
  EXPECT_TRUE(model().take().empty());
  EXPECT_FALSE(data().identityHandedOver_);
}

// ---- Command replies ----

class CommandReplyTest : public CommandSessionTest {
 protected:
  // A reply listener of the session's kind, registered as the session does.
  CRTListener* MakeReplyListener(const wchar_t* tag, std::uint32_t kind) {
    // The kind comes back with the posted result and tells the session what the answer is about.
    // The client address uses kind 5.
    CCommandReplyListener* made = CreateCommandReplyListener(session_->WindowSink(), tag, kind, 0, 1);
    EXPECT_TRUE(GnssHelper::AddToList(model(), ListId::kReplyListener, made));
    return made;
  }
  // Compares addresses only: a removed listener may be gone.
  bool Holds(ListId list, const CRTListener* listener) {
    for (const CRTListener* held : model().listeners(list))
      if (held == listener) return true;
    return false;
  }
  void Deliver(std::unique_ptr<CKVLTextMessage> reply) {
    model().deliver(ListId::kReplyListener, *reply);
    ASSERT_TRUE(session_->Flush());
  }
};

TEST_F(CommandReplyTest, TheClientAddressIsKeptWithoutItsQuotes) {
  const struct {
    const char* body;
    const wchar_t* kept;
  } rows[] = {{"\"00:11:22:33:44:55\"", L"00:11:22:33:44:55"},
              {"00:11:22:33:44:66", L"00:11:22:33:44:66"},
              {"\"\"", L""}};
  // The session's own listener is taken off the list first, so that one listener alone answers to
  // this tag.
  session_->RemoveFromList(&model(), ListId::kReplyListener, data().btClientAddressListener_);
  data().btClientAddressListener_ = MakeReplyListener(L"BT_CLIENT_ADDR", 5);
  // The rows run on the same session, so the last one also shows that an empty pair of quotes
  // overwrites the address kept before it.
  for (const auto& row : rows) {
    Deliver(Reply("BT_CLIENT_ADDR", row.body));
    EXPECT_EQ(data().btAddress_, row.kept) << row.body;
  }
}

TEST_F(CommandReplyTest, LoggingRepliesGoToTheRequestObservers) {
  auto sink = std::make_shared<RecordingEventSink>();
  // The observer is first attached to receiver 0, while the messages below carry receiver 1 in
  // their high word.
  data(0).requestObservers_.insert(sink);
  Post(AppMessage(5047), 1u << 16 | 1, 1);
  Post(AppMessage(5047), 1u << 16 | 0, 2);
  EXPECT_EQ(sink->count(), 0u);  // receiver 1's observers have them
  data(1).requestObservers_.insert(sink);
  Post(AppMessage(5047), 1u << 16 | 1, 99);  // an unknown kind: nothing
  Post(AppMessage(5047), 1u << 16 | 1, 1);
  Post(AppMessage(5047), 1u << 16 | 0, 2);
  // Kind 1 becomes event 3703 and kind 2 becomes 3704. The packed word with receiver and result is
  // passed on unchanged, and the last value is 1 for both.
  EXPECT_EQ(sink->take(),
            (std::vector{Posted(0x8000 + 3703, 1u << 16 | 1, 1), Posted(0x8000 + 3704, 1u << 16 | 0, 1)}));
}

TEST_F(CommandReplyTest, AConnectAnswerAndAStoppedInquiryAreTakenUp) {
  data().btClientAddress_ = L"AA:BB";
  data().btQuvastMode_ = false;
  // Kind 3 with result 1 sends the stored client address on to the driver and leaves no reply
  // pending.
  Post(AppMessage(5047), 1, 3);
  EXPECT_EQ(model().takeOnly({"216:"}), (Journal{"216:0:AA:BB"}));
  EXPECT_FALSE(data().btReplyPending_);
  // Kind 4 with result 1 raises the pending flag, which was just seen to be false.
  Post(AppMessage(5047), 1, 4);
  EXPECT_TRUE(data().btReplyPending_);
}

// ---- Core state ----

TEST_F(CommandReplyTest, TheCoreStateIsPolledUntilItRuns) {
  Post(AppMessage(5002), ECS_GOT_CAPS, 1);  // device type 1 of receiver 0
  // This status starts the poll: it creates the listener, sends the first query and starts the
  // timer.
  ASSERT_NE(data().coreStateListener_, nullptr);
  EXPECT_EQ(model().takeOnly({"4:"}), (Journal{"4:%LNXSTA%print,dev/core/1/state"}));
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kCoreState));
  // The timer asks again.
  Tick(timers::kCoreState);
  EXPECT_EQ(model().takeOnly({"4:"}), (Journal{"4:%LNXSTA%print,dev/core/1/state"}));
  // A state that is not running yet: the poll goes on.
  Deliver(Reply("LNXSTA", "\"init\""));
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kCoreState));
  EXPECT_NE(data().coreStateListener_, nullptr);
  // The address is saved before the final answer, because the session then resets its own pointer
  // to null.
  const CRTListener* listener = data().coreStateListener_;
  Deliver(Reply("LNXSTA", "\"running\""));
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kCoreState));
  EXPECT_EQ(data().coreStateListener_, nullptr);
  EXPECT_FALSE(Holds(ListId::kReplyListener, listener));
}

TEST_F(CommandReplyTest, AnErrorAnswerEndsTheCoreStatePoll) {
  Post(AppMessage(5002), ECS_GOT_CAPS, 1);
  const CRTListener* listener = data().coreStateListener_;
  // An error ends the poll just as a running state does, so a receiver that does not know the
  // parameter is not asked again and again.
  Deliver(Error("LNXSTA", "unknown"));
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kCoreState));
  EXPECT_EQ(data().coreStateListener_, nullptr);
  EXPECT_FALSE(Holds(ListId::kReplyListener, listener));
}

TEST_F(CommandReplyTest, TheCoreStateQueryRepeatsOnItsPeriod) {
  Post(AppMessage(5002), ECS_GOT_CAPS, 1);
  model().take();
  clock_.advanceMs(5000);
  EXPECT_TRUE(testsupport::Eventually([&] {
    // take() empties the journal on each attempt, so an attempt sees only what arrived since the
    // one before. A match therefore has to be reported at once.
    for (const std::string& entry : model().take())
      if (entry == "4:%LNXSTA%print,dev/core/1/state") return true;
    return false;
  }));
}

// ---- Galileo signals of the base ----

TEST_F(CommandReplyTest, GalileoRepliesWithThreeEntriesSetTheSignalsAndEndThePoll) {
  // The entries are bits worth 1, 2 and 4 in order: on,off,on gives 1 + 4 = 5, and off,on,on gives
  // 2 + 4 = 6. Any count other than three is not taken as an answer.
  const struct {
    const char* body;
    const char* sent;  // null: nothing sent, the poll goes on
  } rows[] = {
      {"{on,off,on}", "47:5"},     {"{off,off,off}", "47:0"}, {"{off,on,on}", "47:6"},
      {"{on,off,on,on}", nullptr}, {"{on,off}", nullptr},     {"{}", nullptr},
  };
  const CRTListener* first = nullptr;
  for (const auto& row : rows) {
    // Each row starts the query anew, even while the poll of an earlier row with a rejected reply
    // is still running.
    session_->StartGalileoSignalsQuery(0);
    ASSERT_TRUE(session_->Flush());
    ASSERT_NE(data().galileoSignalsListener_, nullptr);
    // One listener throughout: a later start reuses it.
    if (first == nullptr) first = data().galileoSignalsListener_;
    EXPECT_EQ(data().galileoSignalsListener_, first);
    EXPECT_EQ(model().takeOnly({"4:"}), (Journal{"4:%E5ONBS%print,/par/rover/base/signals/galileo"}))
        << row.body;
    Deliver(Reply("E5ONBS", row.body));
    if (row.sent != nullptr) {
      EXPECT_EQ(model().takeOnly({"47:"}), (Journal{row.sent})) << row.body;
      EXPECT_FALSE(session_->IsTimerRunning(0, timers::kGalileoSignals)) << row.body;
    } else {
      EXPECT_TRUE(model().takeOnly({"47:"}).empty()) << row.body;
      EXPECT_TRUE(session_->IsTimerRunning(0, timers::kGalileoSignals)) << row.body;
    }
  }
  // Unlike the core state listener, this one stays registered when its poll ends.
  EXPECT_TRUE(Holds(ListId::kReplyListener, first));
}

TEST_F(CommandReplyTest, AGalileoErrorReplyEndsThePollWithoutChangingTheSignals) {
  session_->StartGalileoSignalsQuery(0);
  ASSERT_TRUE(session_->Flush());
  Tick(timers::kGalileoSignals);
  // One query comes from the start and one from the tick.
  EXPECT_EQ(model().takeOnly({"4:"}).size(), 2u);
  Deliver(Error("E5ONBS", "no"));
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kGalileoSignals));
  EXPECT_TRUE(model().takeOnly({"47:"}).empty());
}

}  // namespace
