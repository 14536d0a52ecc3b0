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
  // The simulated machine reads its speed from the data folder: a fresh one
  // starts at the default speed.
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

  // Each event, then the epoch it names as the application reads it; read
  // late, that is a later epoch, and the next event may name one already read.
  struct Read {
    std::int32_t sequence;
    double latitude;
  };
  std::vector<Read> reads;
  for (std::size_t n = 1; reads.size() < 4 && sink->waitForCount(n); ++n) {
    ReceiverData epoch;
    model->GetLastEpoch(epoch);
    if (epoch.hasPosition == 0) continue;
    const testsupport::RecordingEventSink::Event event = sink->events()[n - 1];
    EXPECT_EQ(event.message, kEpochEnded);
    EXPECT_GE(epoch.epochSequence, static_cast<std::int32_t>(event.wParam));
    EXPECT_NEAR(epoch.position.longitude, 37.6225693401, 1e-5);
    EXPECT_NEAR(epoch.position.height, 152.1, 0.05);
    if (!reads.empty() && reads.back().sequence == epoch.epochSequence) continue;
    reads.push_back({epoch.epochSequence, epoch.position.latitude});
  }
  model->Disconnect(0);
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();

  ASSERT_EQ(reads.size(), 4u);
  EXPECT_NEAR(reads.front().latitude, 55.752446967, 1e-4);
  // A quarter of a metre north per epoch (a degree of latitude is some
  // 111 km), give or take the demo's centimetre of noise.
  for (std::size_t i = 1; i < reads.size(); ++i) {
    const std::int32_t epochs = reads[i].sequence - reads[i - 1].sequence;
    ASSERT_GT(epochs, 0) << "read " << i;
    const double metres = (reads[i].latitude - reads[i - 1].latitude) * 111320.0 / epochs;
    EXPECT_GT(metres, 0.2) << "read " << i << ", " << epochs << " epochs on";
    EXPECT_LT(metres, 0.3) << "read " << i << ", " << epochs << " epochs on";
  }
}

}  // namespace
