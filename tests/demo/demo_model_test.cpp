#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "demo/excavator_demo.h"
#include "device/connection_records.h"
#include "device/receiver_caps.h"
#include "model/receiver_model_impl.h"
#include "support/temp_dir.h"

namespace {

constexpr double kStartLatitude = 55.752446967;
constexpr double kStartLongitude = 37.6225693401;
constexpr double kStartHeight = 152.1;
constexpr double kMetresPerDegreeNorth = 111340.0;  // at 55.75 degrees, near enough here

// The receiver model runs the demo receiver (device type 2) on its
// receiver thread, as the application would have it: connect, the
// capabilities known, output on; the model's last epoch is the demo's.
TEST(DemoReceiverModel, TheModelsLastEpochIsTheDemoPosition) {
  testsupport::ScopedDataFolder folder;
  CReceiverModelImpl model;
  ConnectionParams params;
  params.deviceType = 2;
  model.SetConnectionParams(params);
  ASSERT_TRUE(model.Start());
  model.OpenConnection(0);
  model.SetCapabilities(ReceiverCaps());
  model.EnablePeriodicMessages(100);

  ReceiverData first;
  ReceiverData later;
  for (int i = 0; i < 4000 && later.epochSequence < first.epochSequence + 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (first.epochSequence == -1)
      model.GetLastEpoch(first);
    else
      model.GetLastEpoch(later);
  }
  EXPECT_EQ(model.GetConnectionStatus(), ECS_DEVICE_READY);
  model.Disconnect(0);
  model.Stop();

  ASSERT_NE(first.epochSequence, -1);
  ASSERT_GE(later.epochSequence, first.epochSequence + 3);
  for (const ReceiverData* epoch : {&first, &later}) {
    EXPECT_EQ(epoch->hasPosition, 1u);
    EXPECT_EQ(epoch->positionKind, 1u);
    EXPECT_EQ(epoch->timeValid, 1u);
    EXPECT_NEAR(epoch->position.longitude, kStartLongitude, 2e-7);
    EXPECT_NEAR(epoch->position.height, kStartHeight, 0.00125);
    // The satellites used of all six systems the demo tracks.
    EXPECT_EQ(epoch->satUsageValid, 1u);
    int used = 0;
    for (const auto& [system, counts] : epoch->satUsage) used += counts[2];
    EXPECT_EQ(used, 29);
    EXPECT_EQ(epoch->satUsage.size(), 6u);
  }
  // A quarter metre north every epoch from the start.
  const auto north = [](const ReceiverData& e) {
    return (e.position.latitude - kStartLatitude) * kMetresPerDegreeNorth;
  };
  const int steps = later.epochSequence - first.epochSequence;
  EXPECT_GT(north(first), 0.2);
  EXPECT_NEAR(north(later) - north(first), 0.25 * steps, 0.03);
}

}  // namespace
