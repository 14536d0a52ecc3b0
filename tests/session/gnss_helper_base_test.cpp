/*
 * Drives a session over a journalling fake receiver and follows what observing a base station
 * makes it send and post. A test adds recording sinks through control_, enables monitoring, then
 * hands RP or TX messages to the listeners the session registered with the model. Commands end up
 * in the model's journal and events in the sinks. Reading either with take() or takeOnly() empties
 * it, so a check covers just what came since the last read. Deliveries are flushed before the
 * checks, because the session finishes its work on its window thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "listeners/base_station_listeners.h"
#include "listeners/igs_base_listener.h"
#include "session/command_session_test.h"
#include "session/gnss_helper.h"
#include "support/device_settings_scope.h"
#include "support/recording_event_sink.h"
#include "support/text_frames.h"
#include "support/trace_capture.h"

namespace {

using sessiontest::CommandSessionTest;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::RpMessage;
using testsupport::TxMessage;
using vrn::comm::GnssHelper;
using vrn::comm::IGnssOutputControl;
namespace timers = vrn::comm::session_timers;

using Journal = std::vector<std::string>;
using Events = std::vector<RecordingEventSink::Event>;

// Event numbers are offsets from 0x8000, the start of the application's message range.
constexpr std::uint32_t kBaseText = 0x8000 + 3705;
constexpr std::uint32_t kBasePosition = 0x8000 + 3706;
constexpr std::uint32_t kBaseMoved = 0x8000 + 3708;

// The filter for takeOnly(): "4:" ends with a colon and so matches any command line, while the
// others must equal the whole entry. Entries outside the filter are dropped from the journal as
// well, so they can't be checked afterwards.
const Journal kOutputs = {"134", "239", "133", "131", "4:"};

// A base reference text of a base of type R (its upper point is the text's
// own position): seconds of latitude, height and base identifier.
std::string Reference(const char* latitudeSeconds, const char* height, int identifier) {
  // Reference("1.5", "150.000", 17) gives
  // {W84,N55d45m1.5s,E37d37m0s,150.000,V,1.500,x,0,0,R,x,17,ANT1,x,"d",3}. Latitude and height are
  // passed as text so that a test controls the exact digits.
  return std::string("{W84,N55d45m") + latitudeSeconds + "s,E37d37m0s," + height + ",V,1.500,x,0,0,R,x," +
         std::to_string(identifier) + ",ANT1,x,\"d\",3}";
}

class BaseMonitoringTest : public CommandSessionTest {
 protected:
  void SetUp() override {
    CommandSessionTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the code
    // below would go on with a session that was not set up.
    if (HasFatalFailure()) return;
    // The session asks a disconnected receiver for nothing, so the tests that expect commands need
    // this state.
    model().status = ECS_DEVICE_READY;
    control_ = session_;
  }
  // The base position the receiver passes on, through the session's RP listener.
  void Base(const std::string& text) {
    // The listener exists only while monitoring is on with a base observer. As this ASSERT sits in
    // a helper, it leaves the helper and not the test.
    ASSERT_NE(data().igsBaseListener_, nullptr);
    model().deliver(CIgsBaseListener::kList, *RpMessage(text));
    ASSERT_TRUE(session_->Flush());
  }
  void StationText(const std::string& text) {
    // A valid text removes the TX listener, so a second call needs a new RequestBaseText() before
    // it.
    ASSERT_NE(data().txListener_, nullptr);
    model().deliver(CTxMessageListener::kList, *TxMessage(text));
    ASSERT_TRUE(session_->Flush());
  }

  IGnssOutputControl* control_ = nullptr;
  std::shared_ptr<RecordingEventSink> observer_ = std::make_shared<RecordingEventSink>();
  std::shared_ptr<RecordingEventSink> textObserver_ = std::make_shared<RecordingEventSink>();
};

TEST_F(BaseMonitoringTest, DisabledObserversGetNothingAndNothingIsRegistered) {
  control_->AddBaseObserver(observer_, 0);
  control_->AddBaseTextObserver(textObserver_, 0);
  // Even an explicit request sends nothing here, because EnableBaseMonitoring() has not been
  // called.
  control_->RequestBasePosition(0);
  EXPECT_EQ(data().igsBaseListener_, nullptr);
  EXPECT_TRUE(model().takeOnly(kOutputs).empty());
  EXPECT_EQ(observer_->count() + textObserver_->count(), 0u);
}

TEST_F(BaseMonitoringTest, EnablingAsksForPositionAndTextAndTwiceDoesNothing) {
  control_->AddBaseObserver(observer_, 0);
  control_->AddBaseTextObserver(textObserver_, 0);
  control_->EnableBaseMonitoring(true, 0);
  // The journal keeps the order of sending: 133 asks for the station text and goes out first, 134
  // asks for the position.
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"133", "134"}));
  EXPECT_NE(data().igsBaseListener_, nullptr);
  EXPECT_NE(data().txListener_, nullptr);
  EXPECT_TRUE(data().baseRequestPending_);
  control_->EnableBaseMonitoring(true, 0);
  EXPECT_TRUE(model().takeOnly(kOutputs).empty());
  // A second registration would deliver every message twice, so the count must stay at one after
  // the repeated call.
  EXPECT_EQ(model().count(CIgsBaseListener::kList), 1u);
  EXPECT_EQ(model().count(CTxMessageListener::kList), 1u);
}

TEST_F(BaseMonitoringTest, ThePositionAnsweringTheRequestRestartsTheOutputsAndIsPosted) {
  control_->AddBaseObserver(observer_, 0);
  control_->EnableBaseMonitoring(true, 0);
  // Drops the 134 of the enabling, so that the next check sees only what the answer itself set
  // off.
  model().take();
  Base(Reference("1.5", "150.000", 17));
  // The 10 s RP output, then the Galileo signals query (no version known yet).
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"239", "4:%E5ONBS%print,/par/rover/base/signals/galileo"}));
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kGalileoSignals));
  EXPECT_FALSE(data().baseRequestPending_);
  EXPECT_EQ(observer_->take(), (Events{Posted(kBasePosition, 0, 0)}));
  ReceivedBasePosition position;
  std::uint32_t count = 0;
  ASSERT_TRUE(control_->GetBasePosition(position, &count, 0));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(position.baseIdentifier, 17);
  EXPECT_DOUBLE_EQ(position.upperPoint.height, 150.0);
}

TEST_F(BaseMonitoringTest, AFirmwareBelowFiveFourStartsNoGalileoQuery) {
  // The firmware version counts once the identity is marked as handed over; 5.3.9 is below 5.4
  // because 3 < 4, however high the third part is.
  data().identityHandedOver_ = true;
  data().receiverIdentity_.firmware = {5, 3, 9};
  control_->AddBaseObserver(observer_, 0);
  control_->EnableBaseMonitoring(true, 0);
  Base(Reference("1.5", "150.000", 17));
  // The journal was not emptied after enabling, so 134 is the request and 239 the restart after
  // the answer; no "4:" line follows.
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"134", "239"}));
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kGalileoSignals));
}

TEST_F(BaseMonitoringTest, AMovedBaseIsPostedUntilTheApplicationTakesIt) {
  control_->AddBaseObserver(observer_, 0);
  control_->EnableBaseMonitoring(true, 0);
  testsupport::TraceCapture trace;
  Base(Reference("1.5", "150.000", 17));
  EXPECT_FALSE(data().baseChanged_);  // the first position has nothing to differ from
  observer_->take();
  // 0.36 seconds of latitude: 1e-4 degrees.
  Base(Reference("1.86", "150.000", 17));
  EXPECT_EQ(observer_->take(), (Events{Posted(kBasePosition, 0, 0), Posted(kBaseMoved, 0, 0)}));
  EXPECT_TRUE(trace.contains("base coords changed by ("));
  Base(Reference("1.86", "150.000", 17));
  // These coordinates equal the previous ones. The second event comes from the change flag, which
  // stays set until the application takes it.
  EXPECT_EQ(observer_->take(), (Events{Posted(kBasePosition, 0, 0), Posted(kBaseMoved, 0, 0)}));
  // Taking the flag also clears it, so the second call gives false and the next equal position is
  // posted without a move.
  EXPECT_TRUE(control_->TakeBaseChanged(0));
  EXPECT_FALSE(control_->TakeBaseChanged(0));
  Base(Reference("1.86", "150.000", 17));
  EXPECT_EQ(observer_->take(), (Events{Posted(kBasePosition, 0, 0)}));
}

TEST_F(BaseMonitoringTest, AHeightWithinATenthOfAMillimetreOrANewIdentifierAloneIsNoMove) {
  control_->AddBaseObserver(observer_, 0);
  control_->EnableBaseMonitoring(true, 0);
  Base(Reference("1.5", "150.000", 17));
  testsupport::TraceCapture trace;
  // A difference of 0.00005 m is 0.05 mm, below the 0.1 mm limit.
  Base(Reference("1.5", "150.00005", 17));
  EXPECT_FALSE(data().baseChanged_);
  Base(Reference("1.5", "150.00005", 18));
  EXPECT_FALSE(data().baseChanged_);
  EXPECT_TRUE(trace.contains("base IDs changed (17 -> 18)"));
  EXPECT_FALSE(trace.contains("base coords changed"));
  // This height is 0.15 mm above the last one and 0.2 mm above the first, over the limit against
  // either.
  Base(Reference("1.5", "150.0002", 18));
  EXPECT_TRUE(data().baseChanged_);
}

TEST_F(BaseMonitoringTest, AnObserverAddedAfterAPositionGetsItAlone) {
  control_->AddBaseObserver(observer_, 0);
  control_->EnableBaseMonitoring(true, 0);
  Base(Reference("1.5", "150.000", 17));
  observer_->take();
  model().take();
  auto late = std::make_shared<RecordingEventSink>();
  control_->AddBaseObserver(late, 0);
  // Only the newcomer is told; the earlier observer already had this position, and the receiver
  // isn't asked again.
  EXPECT_EQ(late->take(), (Events{Posted(kBasePosition, 0, 0)}));
  EXPECT_EQ(observer_->count(), 0u);
  EXPECT_TRUE(model().takeOnly(kOutputs).empty());
  // Without a valid position the new observer restarts the outputs instead.
  control_->ClearBasePositionValid(0);
  auto later = std::make_shared<RecordingEventSink>();
  control_->AddBaseObserver(later, 0);
  EXPECT_EQ(later->count(), 0u);
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"239", "4:%E5ONBS%print,/par/rover/base/signals/galileo"}));
  ReceivedBasePosition position;
  EXPECT_FALSE(control_->GetBasePosition(position, nullptr, 0));
  EXPECT_EQ(position.baseIdentifier, 0);  // a default record
}

TEST_F(BaseMonitoringTest, DisablingRemovesTheListenersAndForgetsWhatWasValid) {
  control_->AddBaseObserver(observer_, 0);
  control_->AddBaseTextObserver(textObserver_, 0);
  control_->EnableBaseMonitoring(true, 0);
  Base(Reference("1.5", "150.000", 17));
  StationText("1,{5,\"S:one,C:two,L:third part\",C}");
  control_->EnableBaseMonitoring(false, 0);
  EXPECT_EQ(data().igsBaseListener_, nullptr);
  EXPECT_EQ(data().txListener_, nullptr);
  EXPECT_EQ(model().count(CIgsBaseListener::kList), 0u);
  EXPECT_EQ(model().count(CTxMessageListener::kList), 0u);
  ReceivedBasePosition position;
  EXPECT_FALSE(control_->GetBasePosition(position, nullptr, 0));
  // Filled beforehand to show that disabling makes GetBaseText() hand back an empty text rather
  // than leave the argument alone.
  std::wstring text = L"x";
  EXPECT_FALSE(control_->GetBaseText(text, 0));
  EXPECT_EQ(text, L"");
  // Enabled again: the first new position is compared with the last one read.
  control_->EnableBaseMonitoring(true, 0);
  // 1.86 is compared with the 1.5 read before disabling: the position lost its validity, but its
  // coordinates were kept for this comparison.
  Base(Reference("1.86", "150.000", 17));
  EXPECT_TRUE(data().baseChanged_);
}

TEST_F(BaseMonitoringTest, OneStationTextPerRequest) {
  control_->AddBaseTextObserver(textObserver_, 0);
  control_->EnableBaseMonitoring(true, 0);
  // With only a text observer there is no 134, since each kind of observer brings just its own
  // request.
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"133"}));
  StationText("1,{5,\"S:one,C:two,L:third part\",C}");
  EXPECT_EQ(textObserver_->take(), (Events{Posted(kBaseText, 0, 0)}));
  std::wstring text;
  EXPECT_TRUE(control_->GetBaseText(text, 0));
  // Of the three labelled parts, the one after "L:" is what the application gets.
  EXPECT_EQ(text, L"third part");
  // The TX listener went with its text; a new observer gets the text at once.
  EXPECT_EQ(data().txListener_, nullptr);
  EXPECT_EQ(model().count(CTxMessageListener::kList), 0u);
  auto late = std::make_shared<RecordingEventSink>();
  control_->AddBaseTextObserver(late, 0);
  EXPECT_EQ(late->take(), (Events{Posted(kBaseText, 0, 0)}));
  EXPECT_TRUE(model().takeOnly(kOutputs).empty());
  // Another request asks for another text.
  control_->RequestBaseText(0);
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"133"}));
  EXPECT_FALSE(control_->GetBaseText(text, 0));
  EXPECT_EQ(text, L"third part");  // kept, though not valid until the next one
}

TEST_F(BaseMonitoringTest, AStationTextThatDoesNotSplitIsPostedButNotValid) {
  control_->AddBaseTextObserver(textObserver_, 0);
  control_->EnableBaseMonitoring(true, 0);
  // This content has no labelled parts. Observers are still told that something came, but the
  // request stays open.
  StationText("1,{5,\"x\",Z}");
  EXPECT_EQ(textObserver_->take(), (Events{Posted(kBaseText, 0, 0)}));
  std::wstring text;
  EXPECT_FALSE(control_->GetBaseText(text, 0));
  EXPECT_NE(data().txListener_, nullptr);  // still waiting for a text
}

TEST_F(BaseMonitoringTest, ResumingAsksAgainForWhatIsObserved) {
  session_->ResumeOutputs(0);
  // 131 is sent on resuming even with nobody observing; the position and text requests depend on
  // observers.
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"131"}));
  control_->AddBaseObserver(observer_, 0);
  control_->AddBaseTextObserver(textObserver_, 0);
  control_->EnableBaseMonitoring(true, 0);
  model().take();
  session_->ResumeOutputs(0);
  EXPECT_EQ(model().takeOnly(kOutputs), (Journal{"134", "133", "131"}));
}

TEST_F(BaseMonitoringTest, ADisconnectedReceiverIsNotAsked) {
  model().status = ECS_DISCONNECTED;
  control_->AddBaseObserver(observer_, 0);
  control_->AddBaseTextObserver(textObserver_, 0);
  control_->EnableBaseMonitoring(true, 0);
  EXPECT_TRUE(model().takeOnly(kOutputs).empty());
  EXPECT_NE(data().igsBaseListener_, nullptr);  // listening all the same
  // Nothing was sent, so no answer is awaited.
  EXPECT_FALSE(data().baseRequestPending_);
}

TEST_F(BaseMonitoringTest, WithTheHostFlagThePositionAnsweringARestartIsNotPosted) {
  testsupport::ScopedDeviceSettings host([](qfutils::DeviceSettings& s) { s.sessionHostFlag = 1; });
  // The session is created anew so that it starts under the changed setting. Both session_ and
  // control_ must be fetched again, as the old instance is gone.
  GnssHelper::ReleaseInstance();
  ASSERT_NE(GnssHelper::GetInstance(), nullptr);
  session_ = GnssHelper::Current();
  control_ = session_;
  ASSERT_TRUE(session_->Flush());
  control_->AddBaseObserver(observer_, 0);
  control_->EnableBaseMonitoring(true, 0);
  model().take();
  // This first position answers the request and restarts the output (239), so it is held back; the
  // second one finds nothing pending and is posted.
  Base(Reference("1.5", "150.000", 17));
  EXPECT_EQ(model().takeOnly({"239"}), (Journal{"239"}));
  EXPECT_EQ(observer_->count(), 0u);
  Base(Reference("1.5", "150.000", 17));
  EXPECT_EQ(observer_->take(), (Events{Posted(kBasePosition, 0, 0)}));
}

}  // namespace
