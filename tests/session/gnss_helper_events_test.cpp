/*
 * Checks the event commands that describe an occupation to the receiver, from antenna and site to
 * save and cancel. An accepted occupation or site change stores its name in siteName_, and save
 * and cancel read that field later, so it carries the state from one request to the next. A
 * dynamic event needs an active recording; without one it stays pending until the logging timer
 * finds a recording.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "session/recording_session_kit.h"
#include "support/listener_kit.h"

namespace {

using sessiontest::RecordingSessionTest;
using testsupport::Eventually;
using Journal = std::vector<std::string>;

class EventsTest : public RecordingSessionTest {
 protected:
  // A receiver recording into its own log.
  void Recording() {
    Ready();
    // The flag is set directly, so no start sequence is needed before the events under test.
    data().fileLoggingActive_ = true;
  }
  vrn::comm::AntennaSetup Antenna() {
    vrn::comm::AntennaSetup a;
    a.antenna.name = L"ANT1";
    a.height = 1.5;
    return a;
  }
};

TEST_F(EventsTest, AnOccupationSendsItsGroupsInOneCommandThenTheDescription) {
  Recording();
  requests().SendOccupationEvents(Antenna(), true, true, true, L"P1", nullptr, L"north corner");
  EXPECT_EQ(rx().take(), (Journal{"30:ant=ANT1@1.500000;static;sit=P1;", "30:dsc=north corner;"}));
  EXPECT_EQ(data().siteName_, L"P1");
}

TEST_F(EventsTest, AnOccupationWithoutTheSiteSendsOnlyTheAntennaAndDynamics) {
  Recording();
  data().siteName_ = L"old";
  // With the three flags false the antenna goes out alone, and raising the first adds the dynamic
  // group. Neither call sends the description or replaces the stored site.
  requests().SendOccupationEvents(Antenna(), false, false, false, L"P1", nullptr, L"text");
  requests().SendOccupationEvents(Antenna(), true, false, false, L"P1", nullptr, L"text");
  EXPECT_EQ(rx().take(), (Journal{"30:ant=ANT1@1.500000;", "30:ant=ANT1@1.500000;dynamic;"}));
  EXPECT_EQ(data().siteName_, L"old");
}

TEST_F(EventsTest, SaveAndCancelNameTheSiteAndReturnToDynamic) {
  Recording();
  data().siteName_ = L"P1";
  requests().SaveOccupation();
  requests().CancelOccupation();
  // Both requests send two separate commands. The stored name survives the save, which is why the
  // cancel can still name P1.
  EXPECT_EQ(rx().take(), (Journal{"30:sav=P1;", "30:dynamic;", "30:can=P1;", "30:dynamic;"}));
  EXPECT_EQ(data().siteName_, L"P1");
}

TEST_F(EventsTest, SaveOrCancelWithoutASiteSendsOnlyTheDynamicEvent) {
  Recording();
  requests().SendSaveEvent();
  EXPECT_TRUE(rx().take().empty());
  requests().CancelOccupation();
  EXPECT_EQ(rx().take(), Journal{"30:dynamic;"});
}

TEST_F(EventsTest, ADynamicEventWithoutARecordingWaitsForTheLoggingTimer) {
  Ready();
  requests().CancelOccupation();
  EXPECT_TRUE(rx().take().empty());
  EXPECT_TRUE(data().dynamicEventPending_);
  data().fileLoggingActive_ = true;
  clock_.advanceMs(10000);
  ASSERT_TRUE(Eventually([&] {
    // Under the session lock: the timer runs on the window thread.
    std::scoped_lock guard(session_->SessionLock());
    return !data().dynamicEventPending_;
  }));
  ASSERT_TRUE(session_->Flush());
  // The logging timer sends storage queries as well, so the journal is narrowed to the event
  // commands.
  const Journal journal = TakeOnly({"30:"});
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "30:dynamic;"), 1);
}

TEST_F(EventsTest, ASiteChangeMarksTheSiteAndOnlyWhileConnected) {
  Ready();
  data().siteName_ = L"P1";
  rx().status.store(ECS_DISCONNECTED);
  requests().SendSiteChangeEvent(L"P2");
  // The name is stored only along with a sent event, so a site change while disconnected leaves P1
  // in place.
  EXPECT_EQ(data().siteName_, L"P1");
  rx().status.store(ECS_DEVICE_READY);
  requests().SendSiteChangeEvent(L"P2");
  EXPECT_EQ(rx().take(), Journal{"30:sitc=P2;"});
  EXPECT_EQ(data().siteName_, L"P2");
}

TEST_F(EventsTest, HostileSiteNamesAreRefusedAndSendNothing) {
  Recording();
  data().siteName_ = L"P1";
  // The last name needs its explicit length of 3, because a string built from the literal alone
  // would end at the embedded null.
  for (const std::wstring& name : {std::wstring(L"a\"b"), std::wstring(L"a\r\nset,reset,yes"),
                                   std::wstring(L"a\nb"), std::wstring(L"a\0b", 3)}) {
    requests().SendSiteChangeEvent(name);
    // A refused name stops the whole occupation, including the antenna group and the description.
    requests().SendOccupationEvents(Antenna(), true, true, true, name, nullptr, L"d");
  }
  EXPECT_TRUE(rx().take().empty());
  EXPECT_EQ(data().siteName_, L"P1");
  // A site read back from the receiver's note is checked as well.
  data().siteName_ = L"x\"; set,reset,yes";
  requests().SaveOccupation();
  // The save event is dropped because of the stored name, but the return to dynamic does not
  // depend on the site and still goes out.
  EXPECT_EQ(rx().take(), Journal{"30:dynamic;"});
}

}  // namespace
