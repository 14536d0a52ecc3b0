// A GNSS receiver on a serial line, found as an application finds one: the
// exported API connects device type 1 by a COM name mapped to a
// pseudo-terminal, and the serial search walks the rates until the receiver
// answers, moves it to the configured rate and remembers where it was found.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/dev_api.h"
#include "autoconnect/serial_search_kit.h"
#include "device/connection_records.h"
#include "device/device_base.h"
#include "device/receiver_model.h"
#include "platform/app_settings.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

constexpr unsigned kComNumber = 46;

TEST(SerialRoad, ReceiverAt230400IsFoundByTheRateWalkAndMovedTo115200) {
  testsupport::ScopedDataFolder folder;
  testsupport::Pty pty;
  testsupport::ScopedComPort com(kComNumber, pty.path());
  serialsearch::RateBoundReceiver receiver(pty, 230400);
  receiver.answer("CON_TEST", " cmd");  // the driver's test wants one character before the mode
  // A line at the wrong rate brings a full reply's worth of noise, which the
  // driver's check gives up on at once.
  receiver.noiseBytes(512);

  ASSERT_TRUE(DevApi::Startup());
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  PortSettings port;
  port.portNumber = static_cast<std::int32_t>(kComNumber);
  port.dataBits = 8;
  port.parity = 0;
  RemoteLinkParams link;
  ConnectionFlags flags;
  DevApi::ConnectByDeviceType(1, port, nullptr, &link, &flags);
  model->OpenConnection(0);

  EXPECT_TRUE(testsupport::Eventually([&] { return model->GetConnectionStatus() >= ECS_DEV_FOUND; },
                                      std::chrono::seconds(30)))
      << "status " << model->GetConnectionStatus();
  // 115200 first, then 921600, 115200, 460800, 115200 and 230400, where it answers.
  EXPECT_EQ(receiver.testRates(),
            (std::vector<std::uint32_t>{115200, 921600, 115200, 460800, 115200, 230400, 115200}));
  EXPECT_EQ(receiver.rate(), 115200u);
  const std::vector<std::string> lines = receiver.fake().lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "%SETRATE%set,/par/cur/term/rate,115200"), lines.end());

  model->Disconnect(0);
  DevApi::ReleaseReceivers(true);
  std::int32_t lastPort = 0;
  std::int32_t lastBaud = 0;
  EXPECT_TRUE(qfutils::GetAppSettingsStore().Read(L"1", lastPort));
  EXPECT_TRUE(qfutils::GetAppSettingsStore().Read(L"8", lastBaud));
  EXPECT_EQ(lastPort, static_cast<std::int32_t>(kComNumber));
  EXPECT_EQ(lastBaud, 4);
  DevApi::Cleanup();
}

}  // namespace
