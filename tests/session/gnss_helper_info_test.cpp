/*
 * Checks what a session reports about its receiver: port, role, modems, about information and raw
 * update rate. A found device puts three temporary reply listeners on the general list, and an
 * answer stores its value and removes the listener that took it, which some tests confirm by
 * counting the list. Getters return a fixed unknown value or false until there is something to
 * report. Timer behaviour is tested both by posting the timer message directly and by moving the
 * manual clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/app_messages.h"
#include "session/gnss_helper.h"
#include "session/session_test_kit.h"
#include "support/listener_kit.h"
#include "support/trace_capture.h"

namespace {

// What every initialised receiver has on the general list: the notes
// listener and the three Bluetooth reply listeners.
constexpr std::size_t kInitialized = 4;

using sessiontest::SessionTest;
using testsupport::Eventually;
using testsupport::Reply;
using testsupport::TraceCapture;
namespace timers = vrn::comm::session_timers;
using Journal = std::vector<std::string>;

class InfoTest : public SessionTest {
 protected:
  template <class F>
  auto WithData(std::uint32_t index, F f) {
    // Session data is shared with the window thread. The plain auto return type makes a copy, so
    // the result does not refer to the data after the lock is released.
    std::scoped_lock guard(session_->SessionLock());
    return f(*session_->GetData(index));
  }
  // Replies as the receiver sends them, to the general list.
  void Answer(std::initializer_list<std::pair<const char*, const char*>> replies) {
    // Replies are delivered in the order given, and a single flush at the end waits for all of
    // them.
    for (const auto& [tag, body] : replies) model(0).deliver(ListId::kReplyListener, *Reply(tag, body));
    ASSERT_TRUE(session_->Flush());
  }
};

TEST_F(InfoTest, TheCurrentPortIsMinusOneUntilTheReceiverSaysAndTheListenerGoesWithTheAnswer) {
  EXPECT_EQ(session_->GetCurrentPort(0), -1);
  Status(ECS_DEV_FOUND);
  // The three additions are the listeners for port, role and modems.
  ASSERT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 3u);
  Answer({{"PORT_CUR", "/dev/ser/c"}});
  // The letter at the end of the device name decides the number: c gives 2.
  EXPECT_EQ(session_->GetCurrentPort(0), 2);
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 2u);
  EXPECT_EQ(session_->GetCurrentPort(0), 2);
  // A later answer (from the port settings listener) only changes the value.
  Post(AppMessage(5020), 3, 0u << 16 | 1);
  EXPECT_EQ(session_->GetCurrentPort(0), 3);
  // The session link's port id is the same value.
  EXPECT_EQ(::GnssHelper::GetReceiverPortId(0), 3);
}

TEST_F(InfoTest, TheRoleIsTakenOnceAndAnythingButRoverOrBaseIsZero) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> answers;
    int role;
  } rows[] = {
      {"rover", {{"RR1R", "{on}"}, {"RRR", "pd"}}, 1},
      {"base", {{"RR1B", "{on}"}}, 2},
      {"neither", {{"RR1B", "{off}"}, {"RR1R", "{off}"}, {"RRR", "sp"}}, 0},
      {"unknown", {}, 0},
  };
  for (const auto& row : rows) {
    Status(ECS_DEV_FOUND);  // a role listener again
    Answer({{"GETROLE", ""}});
    for (const auto& [tag, body] : row.answers) model(0).deliver(ListId::kReplyListener, *Reply(tag, body));
    // The low word 0xFFFF is -1 when read as a signed 16-bit number, and the session turns it into
    // role 0.
    if (row.answers.empty()) {
      // No answer decided a role: the listener's role stays unknown (-1).
      Post(AppMessage(5021), 0u << 16 | 0xFFFF, 0);
    } else {
      Answer({{"GOTROLE", ""}});
    }
    // 99 is no role, so it shows whether the call really wrote its output.
    int role = 99;
    EXPECT_TRUE(session_->TakeReceiverRole(role, 0)) << row.name;
    EXPECT_EQ(role, row.role) << row.name;
    role = 99;
    // The first call used up the answer. The second one returns false but still writes the role,
    // so a caller has to look at the return value to know if it is new.
    EXPECT_FALSE(session_->TakeReceiverRole(role, 0)) << row.name;
    EXPECT_EQ(role, row.role) << row.name;  // written whatever the answer
  }
  // With no role listener an answer changes nothing.
  Post(AppMessage(5021), 0u << 16 | 2, 0);
  int role = 0;
  EXPECT_FALSE(session_->TakeReceiverRole(role, 0));
}

TEST_F(InfoTest, TheModemsOfTheAnswerAreKeptAndPortTwoIsAlsoKey100000) {
  Status(ECS_DEV_FOUND);
  // The started and finished replies enclose the list of modems, and the letter C stands for port
  // 2 as it does in the port answer.
  Answer({{"MODEM_ID_STARTED", ""}, {"MODEM_ID_C", "Halvex|Rdm-A@19200"}, {"MODEM_ID_FINISHED", ""}});
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 2u);  // ports and role remain
  vrn::comm::vrn_ports::ModemIdentifier modem;
  EXPECT_TRUE(session_->GetModemSettings(2, modem, 0));
  vrn::comm::vrn_ports::ModemIdentifier viaKey;
  EXPECT_TRUE(session_->GetModemSettings(100000, viaKey, 0));
  EXPECT_EQ(viaKey.valid, modem.valid);
  // The answer had no modem for port 0, and receiver 1 has had no answer at all, so both lookups
  // fail.
  EXPECT_FALSE(session_->GetModemSettings(0, modem, 0));
  EXPECT_FALSE(session_->GetModemSettings(2, modem, 1));
}

TEST_F(InfoTest, AModemAnswerWithoutItsListenerIsAGuardFailure) {
  // The capture has to exist before the message is posted, or the guard's text would be missed.
  TraceCapture trace;
  Post(AppMessage(5077), 0, 0);
  EXPECT_TRUE(trace.contains("GUARD ERROR: (data.modemSettingsListener_) is null."));
  EXPECT_TRUE(trace.contains("@ 3121]"));
}

TEST_F(InfoTest, TheAboutTimerAsksForTheReceiverIdOnlyWhenRefreshingAndConnected) {
  // Packs receiver and timer into one code, so a tick can be posted without moving the clock.
  const std::uint32_t tick = timers::Code(0, timers::kAboutInfo);
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_TRUE(model(0).take().empty());  // not connected
  model(0).status = ECS_DEVICE_READY;
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_EQ(model(0).take(), (Journal{"9:2"}));
  // The result matches the setting before the call: true when refreshing is switched off here,
  // false when it is switched on again below.
  EXPECT_TRUE(session_->SetPeriodicRefresh(false, 0));
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_TRUE(model(0).take().empty());
  EXPECT_FALSE(session_->SetPeriodicRefresh(true, 0));
}

TEST_F(InfoTest, TheAboutTimerRunsOnItsPeriod) {
  model(0).status = ECS_DEVICE_READY;
  // One millisecond short of the 5000 ms period, so nothing may have been sent yet.
  Advance(4999);
  EXPECT_TRUE(model(0).take().empty());
  clock_.advanceMs(1);
  ASSERT_TRUE(Eventually([&] { return model(0).take() == Journal{"9:2"}; }));
}

TEST_F(InfoTest, TheAboutInformationIsValidOnlyForAModelConnectingOrConnected) {
  EXPECT_FALSE(session_->GetAboutInfo(1).valid);  // never made
  // The number is stored while the model is not connected, so the getter must hold it back and
  // return empty information.
  WithData(0, [](auto& d) { return d.aboutInfo_.serialNumber = "0815"; });
  EXPECT_FALSE(session_->GetAboutInfo(0).valid);
  EXPECT_EQ(session_->GetAboutInfo(0).info.serialNumber, "");
  model(0).status = ECS_CONNECTING;
  const auto about = session_->GetAboutInfo(0);
  EXPECT_TRUE(about.valid);
  EXPECT_EQ(about.info.serialNumber, "0815");
  EXPECT_EQ(session_->GetSerialNumber(0), L"0815");
}

TEST_F(InfoTest, TheRawUpdateRateIsNotPassedOnUnlessAsked) {
  model(0).status = ECS_DEVICE_READY;
  Post(AppMessage(5023), 5, 0);
  EXPECT_TRUE(model(0).take().empty());
  // The same message is posted before and after this change, so the request flag alone decides
  // whether the rate reaches the driver.
  WithData(0, [](auto& d) { return d.rawUpdateRateRequested_ = 1; });
  Post(AppMessage(5023), 5, 0);
  EXPECT_EQ(model(0).take(), (Journal{"196:5"}));
}

}  // namespace
