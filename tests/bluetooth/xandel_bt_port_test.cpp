/*
 * Drives the Bluetooth port end to end against a simulated radio service and a simulated remote
 * control library. The fixture registers one controller and installs the service for the classic
 * radio, so a port built from the matching address record finds it on connect. Bytes sent through
 * the port are read back at the controller's end of the link, and bytes put in there are read
 * through the port. The last test works the port's worker by hand, with neither port nor library
 * around it.
 */
#include "bluetooth/xandel_bt_port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "platform/bluetooth_service.h"
#include "support/sim_remote_control_library.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::SimRemoteControlLibrary;
using vrn::comm::btm::BtDevices;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::XandelBtPort;
using vrn::comm::vrn_ports::XandelComWorker;
using Bytes = std::vector<std::uint8_t>;

// The same address as a number and as text: the service knows the controller by the number while
// the port is given the text, so the two must change together.
constexpr platform::BluetoothAddress kController = 0x000A3A654321;
constexpr const wchar_t* kControllerText = L"00:0A:3A:65:43:21";

PortAddressPart Record(const wchar_t* address) {
  PortAddressPart record;
  record.addressText = address;
  return record;
}

// Real time: the library's pump thread and the link's reader run freely.
class XandelBtPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_->AddDevice({kController, L"Controller", 0});
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
  }
  // The device list is one shared instance, so it is released after each test, while the simulated
  // service is still installed.
  void TearDown() override {
    BtDevices::Instance()->release();
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
  }

  // The sent bytes may be picked up in pieces, so they are gathered until count is reached. On a
  // timeout the bytes gathered so far are returned and the caller's comparison fails.
  std::string TakeAtController(std::size_t count) {
    std::string got;
    Eventually([&] {
      const auto end = service_->DeviceEnd(kController);
      if (end == nullptr) return false;
      const Bytes more = end->TakeSent();
      got.append(more.begin(), more.end());
      return got.size() >= count;
    });
    return got;
  }

  testsupport::ScopedDataFolder folder_;
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  std::shared_ptr<SimRemoteControlLibrary> sim_ = std::make_shared<SimRemoteControlLibrary>();
};

TEST_F(XandelBtPortTest, LibraryRunsTheWorkerFromItsOwnThreadAndBytesGoBothWays) {
  testsupport::TraceCapture trace;
  XandelBtPort port(Record(kControllerText), sim_);
  ASSERT_TRUE(port.connect());
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(sim_->comOpenModes(), std::vector<int>{2}) << "Bluetooth always opens mode 2";
  EXPECT_TRUE(std::string(port.sendLogName().c_str()).starts_with("W_BQJ"));
  EXPECT_TRUE(trace.contains("Bluetooth open port 00:0A:3A:65:43:21 succeeded"));
  // Kept as a plain pointer and read again after close(), so the worker has to outlive the
  // connection.
  XandelComWorker* worker = port.worker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->Marker(), 24);
  EXPECT_FALSE(worker->IsStopped());
  EXPECT_EQ(worker->CheckOpen(), 1);

  // The length of 6 keeps the zero byte and the '!' behind it; measured as a C string the text
  // would end after 4.
  const std::string ping("PING\0!", 6);
  ASSERT_EQ(port.send(reinterpret_cast<const unsigned char*>(ping.data()), 6, AsyncTimer(1000)), IPort::Ok);
  EXPECT_EQ(TakeAtController(6), ping);
  ASSERT_TRUE(service_->DeviceEnd(kController)->Send({'P', 'O', 'N', 'G'}));
  std::string answer;
  // The answer may come in parts: after a read of "PO" the loop goes on until 4 bytes are in.
  ASSERT_TRUE(Eventually([&] {
    unsigned char in[16];
    const int n = port.receiveFast(in, 16, AsyncTimer(20));
    if (n > 0) answer.append(reinterpret_cast<char*>(in), static_cast<std::size_t>(n));
    return answer.size() >= 4;
  }));
  EXPECT_EQ(answer, "PONG");

  // Sends under way on the library's thread while the port closes.
  for (int i = 0; i < 20; ++i) port.send(reinterpret_cast<const unsigned char*>("x"), 1, AsyncTimer(1000));
  port.close();
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(sim_->pumpEnded()) << "the library let the worker go with the connection";
  EXPECT_TRUE(worker->IsStopped());
  EXPECT_FALSE(worker->IsOpenFlagSet());
  EXPECT_EQ(worker->CheckOpen(), 0);
}

TEST_F(XandelBtPortTest, ControllerOutOfRangeFailsTheConnect) {
  testsupport::TraceCapture trace;
  XandelBtPort port(Record(L"00:0A:3A:00:00:01"), sim_);
  EXPECT_FALSE(port.connect());
  EXPECT_FALSE(port.isOpen());
  EXPECT_TRUE(trace.contains("Bluetooth open port 00:0A:3A:00:00:01 failed"));
  EXPECT_TRUE(trace.contains("REM_Connect failed"));
  // The connect gives up before the library is asked to open the port.
  EXPECT_EQ(sim_->count("COMOpen 2"), 0);
}

TEST_F(XandelBtPortTest, StoppedWorkerMovesNothing) {
  XandelComWorker worker(Record(kControllerText));
  EXPECT_TRUE(worker.IsStopped());
  EXPECT_EQ(worker.CheckOpen(), 0);
  const unsigned char data[] = {'A'};
  EXPECT_EQ(worker.Send(data, 1), 0);
  ASSERT_EQ(worker.Open(), 1);
  EXPECT_EQ(worker.CheckOpen(), 1);
  EXPECT_EQ(worker.Send(data, 1), 1);
  EXPECT_TRUE(worker.WaitForActivity(platform::Clock().nowNs())) << "a send signals";
  EXPECT_FALSE(worker.WaitForActivity(platform::Clock().nowNs())) << "and the wait took it";
  worker.Close();
  EXPECT_EQ(worker.CheckOpen(), 0);
  EXPECT_EQ(worker.Send(data, 1), 0);
  unsigned char in[4];
  EXPECT_EQ(worker.Receive(in, 4), 0);
}

}  // namespace
