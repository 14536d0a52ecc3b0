#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/app_settings.h"
#include "session/gnss_helper.h"
#include "session/session_test_kit.h"
#include "support/trace_capture.h"

namespace {

// What every initialised receiver has on the general list: the notes
// listener and the three Bluetooth reply listeners.
constexpr std::size_t kInitialized = 4;

using sessiontest::SessionTest;
using testsupport::Eventually;
using testsupport::TraceCapture;
using vrn::comm::GnssHelper;
namespace timers = vrn::comm::session_timers;
using Journal = std::vector<std::string>;

class ConnectionTest : public SessionTest {
 protected:
  template <class F>
  auto WithData(std::uint32_t index, F f) {
    std::scoped_lock guard(session_->SessionLock());
    return f(*session_->GetData(index));
  }
};

// The device settings for one test, put back after it.
class ScopedDeviceSettings {
 public:
  explicit ScopedDeviceSettings(const qfutils::DeviceSettings& settings)
      : saved_(qfutils::GetDeviceSettings()) {
    platform::SetDeviceSettings(settings);
  }
  ~ScopedDeviceSettings() { platform::SetDeviceSettings(saved_); }

 private:
  qfutils::DeviceSettings saved_;
};

TEST_F(ConnectionTest, InitializeRegistersTheConnectionStateAndAboutListenersAndStartsTheAboutTimer) {
  EXPECT_EQ(model(0).count(ListId::kDeviceEventListener), 1u);
  EXPECT_EQ(model(0).count(ListId::kReplyListener3), 1u);
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kAboutInfo));
  EXPECT_TRUE(model(0).take().empty());
  // A second Initialize registers nothing twice.
  session_->Initialize(0);
  EXPECT_EQ(model(0).count(ListId::kDeviceEventListener), 1u);
  EXPECT_EQ(model(0).count(ListId::kReplyListener3), 1u);
}

TEST_F(ConnectionTest, InitializeOfAMachineControlReceiverStartsNoAboutTimer) {
  model(1).deviceType = 11;
  session_->Initialize(1);
  EXPECT_EQ(model(1).count(ListId::kDeviceEventListener), 1u);
  EXPECT_EQ(model(1).count(ListId::kReplyListener3), 0u);
  EXPECT_FALSE(session_->IsTimerRunning(1, timers::kAboutInfo));
}

TEST_F(ConnectionTest, InitializeWithoutADeviceDetectorIsAGuardFailureAndDoesNothing) {
  TraceCapture trace;
  model(1).hasDetector = false;
  session_->Initialize(1);
  EXPECT_TRUE(trace.contains("GUARD ERROR: (dev_det) is null."));
  EXPECT_TRUE(trace.contains("@ 245]"));
  EXPECT_EQ(model(1).count(ListId::kDeviceEventListener), 0u);
  EXPECT_EQ(session_->FindData(1), nullptr);
}

TEST_F(ConnectionTest, ASlowTimerDeviceSwitchesTheIntervalsForGood) {
  EXPECT_EQ(timers::IntervalMs(timers::kInformation), 7000u);
  model(1).detector.slowTimers = 1;
  session_->Initialize(1);
  EXPECT_EQ(timers::IntervalMs(timers::kInformation), 20000u);
  EXPECT_EQ(timers::IntervalMs(timers::kConnectionCheck), 1000u);
  session_->Initialize(0);  // a normal device does not put them back
  EXPECT_EQ(timers::IntervalMs(timers::kInformation), 20000u);
}

TEST_F(ConnectionTest, DeviceFoundQueriesTheReceiverAndMovesTheDeviceToWaiting) {
  Status(ECS_DEV_FOUND);
  EXPECT_EQ(model(0).take(), (Journal{"9:7", "103", "82", "84", "220", "status:7"}));
  // The notes listener, and the ports, role and modem-settings listeners on the general list.
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 3u);
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kInformation));
  EXPECT_FALSE(WithData(0, [](auto& d) { return d.infoQueriesPending_; }));
  // Found again: the queries run again, nothing is registered twice.
  Status(ECS_DEV_FOUND);
  EXPECT_EQ(model(0).take(), (Journal{"9:7", "103", "82", "84", "220", "status:7"}));
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 3u);
}

TEST_F(ConnectionTest, TheQueriesRepeatOnTheirPeriodUntilTheIdentityIsHandedOver) {
  session_->StopTimer(0, timers::kAboutInfo);  // its queries would come between
  Status(ECS_DEV_FOUND);
  model(0).take();
  Advance(6999);
  EXPECT_TRUE(model(0).take().empty());
  clock_.advanceMs(1);
  ASSERT_TRUE(Eventually([&] { return model(0).take() == Journal{"103", "82", "84"}; }));
  clock_.advanceMs(7000);
  ASSERT_TRUE(Eventually([&] { return model(0).take() == Journal{"103", "82", "84"}; }));
  WithData(0, [](auto& d) { return d.identityHandedOver_ = true; });
  clock_.advanceMs(7000);
  ASSERT_TRUE(Eventually([&] { return !session_->IsTimerRunning(0, timers::kInformation); }));
  Advance(14000);
  EXPECT_TRUE(model(0).take().empty());
}

TEST_F(ConnectionTest, AMachineControlReceiverIsReadyAtOnceWithoutQueries) {
  model(0).deviceType = 11;
  Status(ECS_DEV_FOUND);
  EXPECT_EQ(model(0).take(), (Journal{"status:9"}));
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kInformation));
  model(0).status = ECS_DEVICE_READY;
  Status(ECS_DEVICE_READY);
  EXPECT_TRUE(model(0).take().empty());
  EXPECT_EQ(model(0).count(ListId::kReplyListener4), 0u);
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kLogging));
}

TEST_F(ConnectionTest, AStatusOfAnEarlierDeviceIsIgnoredAfterItsTraceLine) {
  TraceCapture trace;
  Post(AppMessage(5002), ECS_DEV_FOUND, 0u << 16 | 2);  // the model's device is of type 1
  EXPECT_TRUE(trace.contains("GnssHelper::HandleConnection 5 2"));
  EXPECT_TRUE(model(0).take().empty());
  // No model of receiver 1: not even the trace line.
  Post(AppMessage(5002), ECS_DEV_FOUND, 1u << 16 | 1);
  EXPECT_FALSE(trace.contains("GnssHelper::HandleConnection 5 1"));
  EXPECT_TRUE(model(1).take().empty());
}

TEST_F(ConnectionTest, DeviceReadyRegistersTheLoggingListenersRefreshesStorageAndSetsDynamicMode) {
  Status(ECS_DEV_FOUND);
  model(0).take();
  model(0).status = ECS_DEVICE_READY;
  Status(ECS_DEVICE_READY);
  EXPECT_EQ(model(0).take(), (Journal{"16", "13", "28:0", "93"}));
  EXPECT_EQ(model(0).count(ListId::kReplyListener4), 1u);  // receiver file listener
  EXPECT_EQ(model(0).count(ListId::kReplyListener),
            kInitialized + 3u + 2u);                     // and the queries, the two logging replies
  EXPECT_EQ(model(0).count(ListId::kTimeListener), 1u);  // GT
  EXPECT_EQ(model(0).count(ListId::kDataListener), 1u);  // the raw-data log
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kLogging));
  Status(ECS_DEVICE_READY);
  EXPECT_EQ(model(0).count(ListId::kReplyListener4), 1u);
  EXPECT_EQ(model(0).count(ListId::kDataListener), 1u);
}

TEST_F(ConnectionTest, TheSettingsCanKeepThePositioningModeAtDeviceReady) {
  qfutils::DeviceSettings settings = qfutils::GetDeviceSettings();
  settings.keepPositioningMode = 1;
  ScopedDeviceSettings scope(settings);
  model(0).status = ECS_DEVICE_READY;
  Status(ECS_DEVICE_READY);
  EXPECT_EQ(model(0).take(), (Journal{"16", "13", "28:0"}));
}

TEST_F(ConnectionTest, DisconnectedStopsOnlyTheQueryTimerAndResetsTheReceiverInformation) {
  Status(ECS_DEV_FOUND);
  model(0).take();
  WithData(0, [](auto& d) { return d.aboutInfo_.receiverId = "RX1"; });
  Status(ECS_DISCONNECTED);
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kInformation));
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kAboutInfo));
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 3u);  // the query listeners stay
  EXPECT_EQ(WithData(0, [](auto& d) { return d.aboutInfo_.receiverId; }), "");
  EXPECT_TRUE(model(0).take().empty());
}

TEST_F(ConnectionTest, InDaisyModeTheFullQueriesWaitForTheDaisyDevice) {
  session_->SetDaisyMode(true, 0);
  Status(ECS_DEV_FOUND);
  EXPECT_EQ(model(0).take(), (Journal{"9:7", "194", "220", "status:7"}));
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 2u);  // ports and role, no modem settings
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kInformation));
  Status(ECS_DAISY_DEVICE_READY);
  EXPECT_EQ(model(0).take(), (Journal{"9:7", "103", "82", "84", "220"}));
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 3u);
  EXPECT_TRUE(session_->IsTimerRunning(0, timers::kInformation));
}

TEST_F(ConnectionTest, GotCapsRegistersTheCoreStateListenerOnce) {
  Status(ECS_GOT_CAPS);
  Status(ECS_GOT_CAPS);
  EXPECT_EQ(model(0).count(ListId::kReplyListener), kInitialized + 1u);
  EXPECT_NE(WithData(0, [](auto& d) { return d.coreStateListener_; }), nullptr);
}

TEST_F(ConnectionTest, AnyOtherStatusClearsTheHandedOverIdentity) {
  WithData(0, [](auto& d) { return d.identityHandedOver_ = true; });
  Status(ECS_CONNECTING);
  EXPECT_FALSE(WithData(0, [](auto& d) { return d.identityHandedOver_; }));
}

TEST_F(ConnectionTest, StoppingTheReceiverRemovesWhatItsTimersOwn) {
  Status(ECS_DEV_FOUND);
  session_->StopReceiverTimers(0);
  EXPECT_EQ(model(0).count(ListId::kDeviceEventListener), 0u);
  EXPECT_EQ(model(0).count(ListId::kReplyListener3), 0u);
  EXPECT_EQ(model(0).count(ListId::kReplyListener), 2u);  // ports and role wait for their answers
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kAboutInfo));
  EXPECT_FALSE(session_->IsTimerRunning(0, timers::kInformation));
  // Receiver 1 has no model: nothing happens.
  session_->StopReceiverTimers(1);
  EXPECT_FALSE(models_.IsReceiverCreated(1));
}

}  // namespace
