#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "device/gnss_session_link.h"
#include "listeners/connection_listeners.h"
#include "runtime/receive_stamp.h"
#include "session/command_session_test.h"
#include "session/gnss_helper.h"
#include "support/listener_kit.h"
#include "support/trace_capture.h"

namespace {

using sessiontest::CommandSessionTest;
using sessiontest::JournalSink;
using vrn::comm::GnssHelper;
namespace timers = vrn::comm::session_timers;

using Journal = std::vector<std::string>;

const Journal kWatched = {"1:", "2:", "3", "post:"};

class ConnectionCheckTest : public CommandSessionTest {
 protected:
  void SetUp() override {
    CommandSessionTest::SetUp();
    if (HasFatalFailure()) return;
    // The test delivers the check's ticks itself: the window timer is moved
    // out of the way, far beyond any time the test reaches.
    session_->StartTimer(0, timers::kConnectionCheck, 1u << 30);
    model().status = ECS_DEVICE_READY;
    lost_ = std::make_shared<JournalSink>(model());
    session_->GetDriverSink(0)->AddObserver(lost_);
  }
  // The check from its start, its window timer out of the way.
  void Restart() {
    session_->HaltConnectionCheck(0);
    session_->StartConnectionCheckTimer(0);
    session_->StartTimer(0, timers::kConnectionCheck, 1u << 30);
    data().lastCheckTick_ = 0;
  }
  // A check after ms more milliseconds.
  void CheckAfter(std::int64_t ms) {
    clock_.advanceMs(ms);
    Tick(timers::kConnectionCheck);
  }
  // The first tick sets the check up; then checks every step ms of silence
  // until the first probe.
  void StartSilent(std::int64_t step) {
    CheckAfter(0);
    ASSERT_NE(data().connectionCheckListener_, nullptr);
    Journal sent;
    for (int i = 0; i < 5 && sent.empty(); ++i) {
      CheckAfter(step);
      sent = model().takeOnly(kWatched);
    }
    ASSERT_EQ(sent, (Journal{"3"}));
  }

  std::shared_ptr<JournalSink> lost_;
};

TEST_F(ConnectionCheckTest, TheFirstTickRegistersTheProbeAnswerListener) {
  EXPECT_EQ(data().connectionCheckListener_, nullptr);
  // The list is the general one: the session's other listeners are on it too.
  const std::size_t before = model().count(CConnectionCheckListener::kList);
  CheckAfter(0);
  ASSERT_NE(data().connectionCheckListener_, nullptr);
  EXPECT_TRUE(data().connectionCheckStarted_);
  EXPECT_EQ(model().count(CConnectionCheckListener::kList), before + 1);
  EXPECT_FALSE(IsReceiveIdle());  // stamped by the first tick
  EXPECT_TRUE(model().takeOnly(kWatched).empty());
}

TEST_F(ConnectionCheckTest, TheCheckTimerRunsEverySecond) {
  const std::size_t before = model().count(CConnectionCheckListener::kList);
  session_->StartConnectionCheckTimer(0);
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kConnectionCheck));
  clock_.advanceMs(1000);
  // Read under the session lock: the tick is handled under it, on the window thread.
  EXPECT_TRUE(testsupport::Eventually([&] {
    std::scoped_lock guard(session_->SessionLock());
    return data().connectionCheckStarted_;
  }));
  session_->HaltConnectionCheck(0);
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kConnectionCheck));
  EXPECT_EQ(data().connectionCheckListener_, nullptr);
  EXPECT_EQ(model().count(CConnectionCheckListener::kList), before);
}

TEST_F(ConnectionCheckTest, DataEverySecondMeansNoProbe) {
  CheckAfter(0);
  for (int i = 0; i < 10; ++i) {
    clock_.advanceMs(1000);
    stampTickCount();
    Tick(timers::kConnectionCheck);
  }
  EXPECT_TRUE(model().takeOnly(kWatched).empty());
  EXPECT_EQ(data().missedChecks_, 0);
}

// Ticks just past the period and exactly at it: three probes, then the loss.
TEST_F(ConnectionCheckTest, ASilentReceiverIsProbedThreeTimesThenDeclaredLost) {
  for (const std::int64_t step : {1001, 1000}) {
    SCOPED_TRACE(step);
    Restart();
    data().deviceBusy_ = false;
    data().notesPresent_.assign(8, true);
    data().lastNoteIndex_ = 3;
    data().fileLoggingActive_ = true;
    data().sessionMark_ = true;
    data().btClientActive_ = true;
    const auto notes = std::make_shared<JournalSink>(model());
    session_->GetStateSink(0)->AddObserver(notes);
    testsupport::TraceCapture trace;
    StartSilent(step);
    CheckAfter(step);
    CheckAfter(step);
    EXPECT_EQ(model().takeOnly(kWatched), (Journal{"3", "3"}));
    EXPECT_EQ(data().missedChecks_, 3);
    EXPECT_FALSE(trace.contains("GNSS Connection Lost"));
    CheckAfter(step);
    // Reconnected, then the observers told: 3701 with the device type, then
    // the notes' observers that the notes are to be read again.
    EXPECT_EQ(model().takeOnly(kWatched), (Journal{"2:0", "1:0", "post:3701:0:1", "post:3702:0:0"}));
    session_->GetStateSink(0)->RemoveObserver(notes);
    EXPECT_TRUE(trace.contains("GNSS Connection Lost"));
    EXPECT_TRUE(data().deviceBusy_);
    EXPECT_FALSE(data().fileLoggingActive_);
    EXPECT_FALSE(data().sessionMark_);
    EXPECT_FALSE(data().btClientActive_);
    EXPECT_EQ(data().notesPresent_, std::vector<bool>(8, false));
    EXPECT_EQ(data().lastNoteIndex_, 7);
    const std::thread::id window = WindowThread();
    for (const std::thread::id& id : lost_->threads()) EXPECT_EQ(id, window);
    // Busy until the driver says otherwise: nothing more is sent or counted.
    for (int i = 0; i < 5; ++i) CheckAfter(step);
    EXPECT_TRUE(model().takeOnly(kWatched).empty());
  }
}

TEST_F(ConnectionCheckTest, ChecksCloserThanThePeriodOnlyMoveTheStamp) {
  StartSilent(1000);
  // Every 999 ms: never a full period after the previous check.
  for (int i = 0; i < 5; ++i) CheckAfter(999);
  EXPECT_TRUE(model().takeOnly(kWatched).empty());
  EXPECT_EQ(data().missedChecks_, 1);
  CheckAfter(1000);
  EXPECT_EQ(model().takeOnly(kWatched), (Journal{"3"}));
}

TEST_F(ConnectionCheckTest, AnAnswerToTheSecondProbeStartsTheCountAgain) {
  StartSilent(1001);
  CheckAfter(1001);
  EXPECT_EQ(model().takeOnly(kWatched), (Journal{"3"}));
  // The receiver answers the probe.
  model().deliver(CConnectionCheckListener::kList, *testsupport::Reply("CHECK_CONNECTION_STATUS", ""));
  ASSERT_TRUE(session_->Flush());
  EXPECT_EQ(data().missedChecks_, 0);
  for (int i = 0; i < 3; ++i) CheckAfter(1001);
  EXPECT_EQ(model().takeOnly(kWatched), (Journal{"3", "3", "3"}));
  CheckAfter(1001);
  EXPECT_EQ(model().takeOnly(kWatched), (Journal{"2:0", "1:0", "post:3701:0:1"}));
}

TEST_F(ConnectionCheckTest, OnlyConnectedReceiversOfTheReceiverDriversAreProbed) {
  const struct {
    int deviceType;
    int status;
    bool probed;
  } rows[] = {
      {1, ECS_DEVICE_READY, true},  {10, ECS_DEV_FOUND, true},    {4, ECS_DEVICE_READY, false},
      {2, ECS_DEVICE_READY, false}, {1, ECS_DISCONNECTED, false}, {1, ECS_CONNECTING, false},
  };
  for (const auto& row : rows) {
    Restart();
    model().deviceType = row.deviceType;
    model().status = row.status;
    CheckAfter(0);
    for (int i = 0; i < 7; ++i) CheckAfter(1000);
    const Journal sent = model().takeOnly(kWatched);
    if (row.probed)
      EXPECT_EQ(sent, (Journal{"3", "3", "3", "2:0", "1:0", "post:3701:0:" + std::to_string(row.deviceType)}))
          << row.deviceType << " " << row.status;
    else
      EXPECT_TRUE(sent.empty()) << row.deviceType << " " << row.status;
    data().deviceBusy_ = false;
  }
}

TEST_F(ConnectionCheckTest, NothingIsSentOrCountedWhileBusyOrSuspended) {
  StartSilent(1000);
  GnssHelperDriverSink* driver = ::GnssHelper::GetDriverSink(0);
  ASSERT_NE(driver, nullptr);
  driver->MarkPending();  // the driver's SetDeviceBusy
  ASSERT_TRUE(session_->Flush());
  for (int i = 0; i < 6; ++i) CheckAfter(1000);
  EXPECT_TRUE(model().takeOnly(kWatched).empty());
  EXPECT_EQ(data().missedChecks_, 1);
  driver->OnOutputResumed();  // ClearDeviceBusy: counts as traffic
  ASSERT_TRUE(session_->Flush());
  EXPECT_FALSE(data().deviceBusy_);
  EXPECT_EQ(data().missedChecks_, 0);
  EXPECT_FALSE(IsReceiveIdle());
  session_->SetTimersSuspended(0, true);
  for (int i = 0; i < 6; ++i) CheckAfter(1000);
  EXPECT_TRUE(model().takeOnly(kWatched).empty());
}

TEST_F(ConnectionCheckTest, NoteTrafficStampsAndClearsTheCount) {
  StartSilent(1000);
  EXPECT_EQ(data().missedChecks_, 1);
  std::thread driver([] { ::GnssHelper::GetDriverSink(0)->ClearSecondPending(); });  // NoteTraffic
  driver.join();
  ASSERT_TRUE(session_->Flush());
  EXPECT_EQ(data().missedChecks_, 0);
  EXPECT_FALSE(IsReceiveIdle());
}

TEST_F(ConnectionCheckTest, TheDriversReconnectRunsTheLossOnTheWindowThread) {
  std::thread driver([] { ::GnssHelper::GetDriverSink(0)->OnLinkLost(); });  // Reconnect
  driver.join();
  ASSERT_TRUE(session_->Flush());
  EXPECT_EQ(model().takeOnly(kWatched), (Journal{"2:0", "1:0", "post:3701:0:1"}));
  EXPECT_TRUE(data().deviceBusy_);
  const std::thread::id window = WindowThread();
  ASSERT_EQ(lost_->threads().size(), 1u);
  EXPECT_EQ(lost_->threads().front(), window);
}

TEST_F(ConnectionCheckTest, TheSinksDisconnectSendsItsArgumentAndRunsTheLoss) {
  std::thread driver([this] { session_->GetDriverSink(0)->Disconnect(5); });
  driver.join();
  ASSERT_TRUE(session_->Flush());
  EXPECT_EQ(model().takeOnly(kWatched), (Journal{"2:5", "post:3701:0:1"}));
  EXPECT_FALSE(data().deviceBusy_);
}

}  // namespace
