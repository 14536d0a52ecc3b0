// The GNSS session's road over the demo receiver, as an application drives
// it through the exported API: the session follows the receiver from device
// found through waiting to device ready and back to disconnected. The demo
// becomes ready on the capabilities command (199); until the session hands
// the identity over itself, the test gives the command in its place.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/dev_api.h"
#include "device/app_messages.h"
#include "device/connection_records.h"
#include "device/device_base.h"
#include "device/receiver_caps.h"
#include "device/receiver_model.h"
#include "listeners/connection_listeners.h"
#include "session/gnss_helper.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::RecordingEventSink;
using vrn::comm::GnssHelper;
namespace timers = vrn::comm::session_timers;

// The connection statuses the application's own listener saw, in order.
std::vector<std::uint32_t> Statuses(const RecordingEventSink& sink) {
  std::vector<std::uint32_t> statuses;
  for (const auto& e : sink.events())
    if (e.message == AppMessage(5002)) statuses.push_back(e.wParam);
  return statuses;
}

TEST(SessionRoad, TheSessionTakesTheDemoReceiverToDeviceReadyAndBack) {
  testsupport::ScopedDataFolder folder;
  ASSERT_TRUE(DevApi::Startup());
  vrn::comm::IGnssHelper* session = GnssHelper::GetInstance();
  ASSERT_NE(session, nullptr);
  GnssHelper* helper = GnssHelper::Current();
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);

  auto app = std::make_shared<RecordingEventSink>();
  model->AddDeviceEventListener(CreateConnectionStateListener(app, 7));
  PortSettings port;
  RemoteLinkParams link;
  ConnectionFlags flags;
  DevApi::ConnectByDeviceType(2, port, nullptr, &link, &flags);
  ASSERT_EQ(model->GetDeviceType(), 2);
  model->OpenConnection(0);

  // Found: the session asks for the receiver's information and port and
  // moves the device to waiting.
  ASSERT_TRUE(Eventually([&] { return model->GetConnectionStatus() == ECS_WAITING; }));
  ASSERT_TRUE(Eventually([&] { return helper->GetCurrentPort(0) != -1; }));
  EXPECT_TRUE(helper->IsTimerRunning(0, timers::kInformation));

  model->SetCapabilities(ReceiverCaps());
  ASSERT_TRUE(Eventually([&] { return model->GetConnectionStatus() == ECS_DEVICE_READY; }));
  ASSERT_TRUE(Eventually([&] { return helper->IsTimerRunning(0, timers::kLogging); }));
  ASSERT_TRUE(helper->Flush());
  {
    std::scoped_lock guard(helper->SessionLock());
    const GnssHelper::GnssHelperData* data = helper->GetData(0);
    EXPECT_NE(data->fileListener_, nullptr);
    EXPECT_NE(data->rawDataLogger_, nullptr);
    EXPECT_NE(data->connectionStateListener_, nullptr);
  }

  model->Disconnect(0);
  ASSERT_TRUE(Eventually([&] { return model->GetConnectionStatus() == ECS_DISCONNECTED; }));
  ASSERT_TRUE(Eventually([&] { return !helper->IsTimerRunning(0, timers::kInformation); }));
  EXPECT_EQ(Statuses(*app), (std::vector<std::uint32_t>{ECS_CONNECTING, ECS_DEV_FOUND, ECS_WAITING,
                                                        ECS_DEVICE_READY, ECS_DISCONNECTED}));

  GnssHelper::ReleaseInstance();
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();
}

}  // namespace
