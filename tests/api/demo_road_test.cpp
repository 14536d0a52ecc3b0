// The library's main road without hardware, as an application drives it:
// the exported API connects the current receiver model to the demo
// receiver, a listener on the epoch list posts an event per epoch to the
// application's sink, and the application reads each epoch through the
// model's accessor.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/dev_api.h"
#include "device/app_messages.h"
#include "device/connection_records.h"
#include "device/listener.h"
#include "device/receiver_caps.h"
#include "device/receiver_data.h"
#include "device/receiver_model.h"
#include "receiver/messages.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace {

constexpr std::uint32_t kEpochEnded = app_messages::kWmApp + 1;

class EpochNotifier : public CRTListener {
 public:
  explicit EpochNotifier(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}
  bool handle(CMessageBase* message) override {
    const auto* end = dynamic_cast<const CKVLMessage_EpochEnd*>(message);
    if (end == nullptr) return false;
    post(kEpochEnded, end->getSequenceNumber(), 0);
    return true;
  }
};

TEST(DemoRoad, EpochsOfTheDemoReceiverReachTheApplicationThroughTheExportedApi) {
  // The simulated machine reads its speed from the data folder, which other
  // test programs write while they run.
  testsupport::ScopedDataFolder folder;
  ASSERT_TRUE(DevApi::Startup());
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  model->AddEpochListener(new EpochNotifier(sink));
  PortSettings port;
  RemoteLinkParams link;
  ConnectionFlags flags;
  DevApi::ConnectByDeviceType(2, port, nullptr, &link, &flags);
  EXPECT_EQ(model->GetDeviceType(), 2);
  model->OpenConnection(0);
  model->SetCapabilities(ReceiverCaps());
  model->EnablePeriodicMessages(200);

  // Each event, then the epoch it names, as the application reads it.
  std::vector<double> latitudes;
  for (std::size_t n = 1; latitudes.size() < 4 && sink->waitForCount(n); ++n) {
    ReceiverData epoch;
    model->GetLastEpoch(epoch);
    if (epoch.hasPosition == 0) continue;
    EXPECT_EQ(sink->events()[n - 1].message, kEpochEnded);
    EXPECT_NEAR(epoch.position.longitude, 37.6225693401, 1e-5);
    EXPECT_NEAR(epoch.position.height, 152.1, 0.05);
    latitudes.push_back(epoch.position.latitude);
  }
  model->Disconnect(0);
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();

  ASSERT_EQ(latitudes.size(), 4u);
  EXPECT_NEAR(latitudes.front(), 55.752446967, 1e-4);
  // About a quarter of a metre north per epoch (a degree of latitude is some
  // 111 km), give or take the demo's centimetre of noise; an epoch read late
  // may have moved on by more than one step.
  for (std::size_t i = 1; i < latitudes.size(); ++i) {
    const double metres = (latitudes[i] - latitudes[i - 1]) * 111320.0;
    EXPECT_GT(metres, 0.2);
    EXPECT_LT(metres, 1.1);
  }
}

}  // namespace
