// Opening and closing a receiver connection: over a pseudo-terminal and over
// loopback TCP with the scripted receiver at the far end, and the driver's
// own steps on a recording port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/connect_worker.h"
#include "model/receiver_model_impl.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "ports/serial_port.h"
#include "ports/traffic_log.h"
#include "receiver/kvl_receiver.h"
#include "support/direct_connection.h"
#include "support/fake_receiver.h"
#include "support/loopback.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/recording_receiver_sink.h"
#include "support/scoped_com_port.h"
#include "support/temp_dir.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::FakeReceiver;
using testsupport::Pty;
using testsupport::ReadText;
using testsupport::RecordingPort;
using testsupport::RecordingReceiverSink;
using testsupport::ScopedComPort;
using testsupport::ScopedDataFolder;
using testsupport::TestOwner;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::PortTrafficRecording;
using Lines = std::vector<std::string>;

constexpr unsigned kComNumber = 71;
const char* const kConnectionTest = "%CON_TEST%print,cur/term/imode";

// The driver with what a test needs to see of it: the NMEA restores it
// applies, and the per-connection state it must forget.
class TestReceiver : public CKVLReceiver {
 public:
  void SetNmeaOutput(const NmeaOutputSettings&) override { ++nmeaRestores; }
  void DisableDaisyChain(int, bool secondChain) override { daisyEnds.push_back(secondChain); }

  void KeepNmeaRestore() {
    nmeaRestore = NmeaOutputSettings();
    nmeaRestorePending = 1;
  }
  void DirtyConnectionState() {
    measurementInterval = 100;
    modeWord = 11;
    taggedInput = 1;
    taggedInputSaved = 1;
  }
  bool ConnectionStateForgotten() const {
    return measurementInterval == kIntervalNotSet && modeWord == -1 && taggedInput == 0 &&
           taggedInputSaved == 0;
  }
  bool DeviceReady() const { return deviceReady; }

  std::atomic<int> nmeaRestores{0};
  std::vector<bool> daisyEnds;
};

// The model the application gets, with the test's driver and a sink that
// records the driver's statuses.
class ConnectingModel : public CReceiverModelImpl {
 public:
  TestReceiver* receiver = nullptr;
  RecordingReceiverSink statuses;

 protected:
  std::unique_ptr<CComDevice> MakeDevice(int) override {
    auto device = std::make_unique<TestReceiver>();
    device->SetStatusSink(&statuses);
    device->SetModel(this);
    receiver = device.get();
    return device;
  }
};

// The status messages of a sink's calls, in order.
Lines StatusCalls(const RecordingReceiverSink& sink) {
  Lines out;
  for (const std::string& call : sink.calls())
    if (call.rfind("OnMessage ", 0) == 0) out.push_back(call);
  return out;
}

// Turns port traffic recording on for the life of the object.
class ScopedRecording {
 public:
  explicit ScopedRecording(const wchar_t* path) {
    PortTrafficRecording on;
    on.enabled = true;
    on.path = path;
    vrn::comm::vrn_ports::SetPortTrafficRecording(on);
  }
  ~ScopedRecording() { vrn::comm::vrn_ports::SetPortTrafficRecording({}); }
};

// Carries a TCP connection to the slave side of a pseudo-terminal, so that
// the scripted receiver on its master answers over the network.
class TcpRelay {
 public:
  explicit TcpRelay(int slave) : slave_(slave) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = testsupport::Loopback();
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    thread_ = std::thread([this] { run(); });
  }
  ~TcpRelay() {
    stop_ = true;
    thread_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t port() const { return testsupport::PortOf(listener_); }

 private:
  static bool Copy(int from, int to) {
    char buffer[512];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    return ::write(to, buffer, static_cast<std::size_t>(n)) == n;
  }

  void run() {
    while (!stop_ && connection_ < 0) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 10) == 1) connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    while (!stop_) {
      pollfd ends[2] = {{connection_, POLLIN, 0}, {slave_, POLLIN, 0}};
      if (::poll(ends, 2, 10) <= 0) continue;
      if ((ends[0].revents & POLLIN) != 0 && !Copy(connection_, slave_)) return;
      if ((ends[1].revents & POLLIN) != 0 && !Copy(slave_, connection_)) return;
      if ((ends[0].revents & (POLLHUP | POLLERR)) != 0) return;
    }
  }

  int slave_;
  int listener_ = -1;
  int connection_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- The whole road: model, driver, worker and the scripted receiver ---------

class KvlConnectionRoad : public ::testing::Test {
 protected:
  testsupport::DirectConnection direct;  // the driver's own opening
  void SetUp() override {
    far.answer("CON_TEST", " cmd");
    params.deviceType = 1;
    params.port.portNumber = static_cast<std::int32_t>(kComNumber);
    params.port.dataBits = 8;
    params.port.parity = 0;
  }
  void TearDown() override { model.Stop(); }

  bool StartModel() {
    model.SetConnectionParams(params);
    return model.Start() && model.receiver != nullptr;
  }
  bool WaitForStatus(int status) {
    return Eventually([&] { return model.receiver->GetConnectionStatus() == status; });
  }
  // The scripted receiver takes the empty line inside the escape block
  // "#MOFF#\n\n" as the end of a block and records its check value line
  // apart; that block's framing is checked on the recording port below.
  Lines SpokenLines() {
    Lines out;
    for (const std::string& line : far.lines())
      if (!line.empty()) out.push_back(line);
    return out;
  }
  bool WorkerEnded() {
    return Eventually([&] { return !model.GetConnectWorker()->IsAttemptRunning(); });
  }

  Pty pty;
  ScopedComPort com{kComNumber, pty.path()};
  FakeReceiver far{pty};
  ConnectionParams params;
  ConnectingModel model;
};

TEST_F(KvlConnectionRoad, OpeningOverSerialRunsTheTestAndFindsTheReceiver) {
  ASSERT_TRUE(StartModel());
  EXPECT_TRUE(model.OpenConnection(0));
  ASSERT_TRUE(WaitForStatus(ECS_DEV_FOUND));
  ASSERT_TRUE(far.waitForLines(2));
  EXPECT_EQ(far.lines(), (Lines{kConnectionTest, "%AllOff%dm"}));
  EXPECT_EQ(StatusCalls(model.statuses), (Lines{"OnMessage 4", "OnMessage 5"}));
  EXPECT_TRUE(WorkerEnded());
  EXPECT_TRUE(model.receiver->GetPort()->isOpen()) << "the worker's port went to the driver";
}

TEST_F(KvlConnectionRoad, OpeningOverTcpRunsTheTestAndFindsTheReceiver) {
  TcpRelay relay(pty.slave());
  params.port.portNumber = 0;
  params.link.useWifi = 1;
  params.link.address = L"127.0.0.1";
  params.link.portText = std::to_wstring(relay.port());
  ASSERT_TRUE(StartModel());
  EXPECT_TRUE(model.OpenConnection(0));
  ASSERT_TRUE(WaitForStatus(ECS_DEV_FOUND));
  ASSERT_TRUE(far.waitForLines(2));
  EXPECT_EQ(far.lines(), (Lines{kConnectionTest, "%AllOff%dm"}));
  EXPECT_EQ(StatusCalls(model.statuses), (Lines{"OnMessage 4", "OnMessage 5"}));
  EXPECT_TRUE(WorkerEnded());
  // Before the relay goes: the driver's end of the link is closed with it.
  model.Stop();
}

// The application disconnects while the worker's TCP connect waits for an
// instrument that never answers (a loopback listener whose full queue drops
// the SYN): Disconnect returns at once instead of at the connect's limit of
// ten seconds, and the driver is disconnected, ready to open again. Real
// clock: the 100 ms of the stop is a real-time property.
TEST_F(KvlConnectionRoad, DisconnectDuringAConnectThatHangsReturnsAtOnce) {
  testsupport::StalledListener listener;
  ASSERT_TRUE(listener.stalls());
  params.port.portNumber = 0;
  params.link.useWifi = 1;
  params.link.address = L"127.0.0.1";
  params.link.portText = std::to_wstring(listener.port());
  testsupport::TraceCapture trace;
  ASSERT_TRUE(StartModel());
  EXPECT_TRUE(model.OpenConnection(0));
  ASSERT_TRUE(Eventually([&] { return trace.contains("Trying To Open WiFi at 127.0.0.1"); }));
  ASSERT_EQ(model.receiver->GetConnectionStatus(), ECS_CONNECTING);
  const auto before = std::chrono::steady_clock::now();
  model.Disconnect(0);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "some 10 ms idle; room for a loaded machine";
  EXPECT_FALSE(model.GetConnectWorker()->IsAttemptRunning());
  EXPECT_EQ(model.receiver->GetConnectionStatus(), ECS_DISCONNECTED);
}

// The disconnect lines go out in order, once per disconnect, and a pending
// NMEA restore is applied at the first disconnect only.
TEST_F(KvlConnectionRoad, DisconnectSendsItsLinesOnceAndRestoresNmeaOnce) {
  ASSERT_TRUE(StartModel());
  ASSERT_TRUE(model.OpenConnection(0));
  ASSERT_TRUE(WaitForStatus(ECS_DEV_FOUND));
  ASSERT_TRUE(far.waitForLines(2));
  model.receiver->KeepNmeaRestore();
  model.Disconnect(0);
  ASSERT_TRUE(WaitForStatus(ECS_DISCONNECTED));
  const Lines disconnect = {"%DISCONNECT1%dm", "#MOFF#", "%DISCONNECT2%dm"};
  ASSERT_TRUE(far.waitForLines(6));
  Lines expected = {kConnectionTest, "%AllOff%dm"};
  expected.insert(expected.end(), disconnect.begin(), disconnect.end());
  EXPECT_EQ(SpokenLines(), expected);
  EXPECT_EQ(model.receiver->nmeaRestores.load(), 1);
  EXPECT_FALSE(model.receiver->GetPort()->isOpen());

  ASSERT_TRUE(model.OpenConnection(0));
  ASSERT_TRUE(WaitForStatus(ECS_DEV_FOUND));
  model.Disconnect(0);
  ASSERT_TRUE(WaitForStatus(ECS_DISCONNECTED));
  ASSERT_TRUE(far.waitForLines(12));
  expected.insert(expected.end(), {kConnectionTest, "%AllOff%dm"});
  expected.insert(expected.end(), disconnect.begin(), disconnect.end());
  EXPECT_EQ(SpokenLines(), expected);
  EXPECT_EQ(model.receiver->nmeaRestores.load(), 1) << "the restore was applied once";
}

// ---- The driver's own steps ------------------------------------------------------

class KvlConnectionSteps : public ::testing::Test {
 protected:
  KvlConnectionSteps() {
    link = std::make_shared<RecordingPort>();
    receiver.SetPort(link);
  }
  // Sets the status the case starts from without telling the sink.
  void StartFrom(int status) {
    receiver.SetConnectionStatus(status);
    receiver.SetStatusSink(&sink);
  }
  ~KvlConnectionSteps() override { receiver.SetStatusSink(nullptr); }

  // Lines are paced by the clock: it moves by itself.
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  std::shared_ptr<RecordingPort> link;
  RecordingReceiverSink sink;
  TestReceiver receiver;
};

// Without an owner there is no worker: only the cases that never reach it
// can connect.
TEST_F(KvlConnectionSteps, OpeningDependsOnTheStatusTheAttachmentAndTheKeptPort) {
  struct Row {
    const char* name;
    int from;
    bool attached;
    bool keepPort;
    bool result;
    Lines statuses;
    int status;
    bool portOpen;
  };
  const Row rows[] = {
      {"up already", ECS_DEVICE_READY, true, false, true, {}, ECS_DEVICE_READY, true},
      {"connecting already", ECS_CONNECTING, true, false, true, {}, ECS_CONNECTING, true},
      {"not attached to its model", ECS_DISCONNECTED, false, false, false, {}, ECS_DISCONNECTED, true},
      {"a failure, not attached",
       ECS_CONNECTION_FAILURE,
       false,
       false,
       false,
       {"OnMessage 2"},
       ECS_DISCONNECTED,
       true},
      {"the open port kept",
       ECS_DISCONNECTED,
       true,
       true,
       true,
       {"OnMessage 4", "OnMessage 5"},
       ECS_DEV_FOUND,
       true},
      {"no worker to start",
       ECS_DISCONNECTED,
       true,
       false,
       false,
       {"OnMessage 4", "OnMessage 2"},
       ECS_DISCONNECTED,
       false},
  };
  for (const Row& row : rows) {
    link = std::make_shared<RecordingPort>();
    receiver.SetPort(link);
    receiver.SetStatusSink(nullptr);
    RecordingReceiverSink rowSink;
    receiver.SetConnectionStatus(row.from);
    receiver.SetStatusSink(&rowSink);
    receiver.SetModelAttached(row.attached);
    EXPECT_EQ(receiver.OpenConnection(row.keepPort), row.result) << row.name;
    EXPECT_EQ(StatusCalls(rowSink), row.statuses) << row.name;
    EXPECT_EQ(receiver.GetConnectionStatus(), row.status) << row.name;
    EXPECT_EQ(link->isOpen(), row.portOpen) << row.name;
    EXPECT_TRUE(link->lines().empty()) << row.name;
    receiver.SetStatusSink(nullptr);
  }
}

TEST_F(KvlConnectionSteps, KeptPortMakesTheDeviceReady) {
  receiver.OnConnectionStatus(ECS_DISCONNECTED);  // clears deviceReady
  ASSERT_FALSE(receiver.DeviceReady());
  receiver.SetModelAttached(true);
  EXPECT_TRUE(receiver.OpenConnection(true));
  EXPECT_TRUE(receiver.DeviceReady());
  EXPECT_TRUE(receiver.IsLinkUp());
}

TEST_F(KvlConnectionSteps, DisconnectSendsWhatTheLinkAllowsAndAlwaysEnds) {
  struct Row {
    const char* name;
    int from;
    bool keepPort;
    int refusedWrite;  // 0: none
    Lines lines;       // the lines that went out
    Lines statuses;
    bool portOpen;
  };
  // The link was left in tagged input: the untagged escape gets the empty tag.
  const Lines all = {"%DISCONNECT1%dm", "%%#MOFF#\n\n", "%DISCONNECT2%dm"};
  const Row rows[] = {
      {"found", ECS_DEV_FOUND, false, 0, all, {"OnMessage 1", "OnMessage 2"}, false},
      {"found, the port kept", ECS_DEV_FOUND, true, 0, all, {"OnMessage 2"}, true},
      {"never found", ECS_CONNECTING, false, 0, {}, {"OnMessage 1", "OnMessage 2"}, false},
      {"the escape refused",
       ECS_DEV_FOUND,
       false,
       2,
       {"%DISCONNECT1%dm"},
       {"OnMessage 1", "OnMessage 2"},
       false},
      {"the first line refused", ECS_DEV_FOUND, false, 1, {}, {"OnMessage 1", "OnMessage 2"}, false},
  };
  for (const Row& row : rows) {
    link = std::make_shared<RecordingPort>();
    if (row.refusedWrite != 0) link->refuseWrite(row.refusedWrite, IPort::PortError);
    receiver.SetStatusSink(nullptr);
    receiver.SetPort(link);
    receiver.SetConnectionStatus(row.from);
    RecordingReceiverSink rowSink;
    receiver.SetStatusSink(&rowSink);
    receiver.DirtyConnectionState();
    EXPECT_TRUE(receiver.Disconnect(row.keepPort)) << row.name;
    EXPECT_EQ(link->lines(), row.lines) << row.name;
    EXPECT_EQ(link->badChecksums(), 0) << row.name;
    EXPECT_EQ(StatusCalls(rowSink), row.statuses) << row.name;
    EXPECT_EQ(receiver.GetConnectionStatus(), ECS_DISCONNECTED) << row.name;
    EXPECT_EQ(link->isOpen(), row.portOpen) << row.name;
    EXPECT_TRUE(receiver.ConnectionStateForgotten()) << row.name;
    receiver.SetStatusSink(nullptr);
  }
}

TEST_F(KvlConnectionSteps, PendingNmeaRestoreIsAppliedOnce) {
  receiver.KeepNmeaRestore();
  StartFrom(ECS_DEV_FOUND);
  receiver.Disconnect(false);
  EXPECT_EQ(receiver.nmeaRestores.load(), 1);
  receiver.SetConnectionStatus(ECS_DEV_FOUND);
  receiver.Disconnect(false);
  EXPECT_EQ(receiver.nmeaRestores.load(), 1);
}

// The daisy chain is ended on a controller with a daisy link, for a
// connection made through it.
TEST_F(KvlConnectionSteps, DisconnectEndsTheSecondDaisyChainWhereThereIsOne) {
  struct Row {
    const char* name;
    int controller;
    std::uint8_t daisyFlag;
    std::vector<bool> ends;
  };
  const Row rows[] = {
      {"daisy controller and connection", 7, 1, {true}},
      {"daisy controller, direct connection", 7, 0, {}},
      {"other controller", 2, 1, {}},
  };
  const platform::ControllerProfile before = platform::GetControllerProfile();
  for (const Row& row : rows) {
    platform::ControllerProfile profile = before;
    profile.modelCode = row.controller;
    platform::SetControllerProfile(profile);
    TestOwner owner;
    owner.params.port.flag3 = row.daisyFlag;
    TestReceiver daisy;
    daisy.SetModel(&owner);
    daisy.SetPort(std::make_shared<RecordingPort>());
    daisy.SetConnectionStatus(ECS_DEV_FOUND);
    daisy.Disconnect(false);
    EXPECT_EQ(daisy.daisyEnds, row.ends) << row.name;
  }
  platform::SetControllerProfile(before);
}

// ---- Recording the traffic -------------------------------------------------------

class KvlTrafficRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
    ASSERT_TRUE(port->open(com.name().c_str(), false, nullptr));
    receiver.SetPort(port);
    receiver.SetModelAttached(true);
  }
  std::string Recorded() { return ReadText(folder.file("gnss-traffic.log")); }

  ScopedDataFolder folder;
  ScopedRecording recording{L"\\Storage Card\\Logs\\gnss-traffic.log"};
  Pty pty;
  ScopedComPort com{kComNumber + 1, pty.path()};
  FakeReceiver far{pty};
  std::shared_ptr<vrn::comm::vrn_ports::CWCE_RS232Port> port;
  TestReceiver receiver;
};

// What the driver sent is recorded, each distinct line once, with every PIN
// and password masked, and the file is complete once the link is closed.
TEST_F(KvlTrafficRecording, RecordsTheLinesSentWithoutPinsOrPasswords) {
  far.answer("ABOUT_BT_PIN", "8642");
  far.answer("ABOUT_EXT_WLAN_PWD", "hunter22");
  receiver.SetConnectionStatus(ECS_DEV_FOUND);
  ASSERT_TRUE(receiver.OpenConnection(false));
  const char* const lines[] = {
      "%GSMSETPIN%set,modem/a/pin,4321",
      "%SET_BT_PIN%set,/par/bt/device/pincode,\"8642\"",
      "%EXT_WLAN_PWD%set,wlan/ap/passwd,hunter22",
      "%%set,ntrip/server/passwd,s3cret",
      "%ABOUT_BT_PIN%print,/par/bt/device/pincode",
      "%ABOUT_EXT_WLAN_PWD%print,wlan/ap/passwd",
      "%ABOUT_BT_PIN%print,/par/bt/device/pincode",
  };
  for (const char* line : lines) ASSERT_TRUE(receiver.SendMessageToReceiver(line, -1, true, true)) << line;
  ASSERT_TRUE(far.waitForLines(7));
  EXPECT_EQ(far.lines().at(0), "%GSMSETPIN%set,modem/a/pin,4321") << "the wire gets the real line";
  receiver.Disconnect(false);
  const std::string text = Recorded();
  for (const char* secret : {"4321", "8642", "hunter22", "s3cret"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  EXPECT_NE(text.find("%GSMSETPIN%set,modem/a/pin,*"), std::string::npos) << text;
  EXPECT_NE(text.find("%%set,ntrip/server/passwd,*"), std::string::npos) << text;
  EXPECT_NE(text.find("%DISCONNECT2%dm@"), std::string::npos) << text;
  const std::string question = "%ABOUT_BT_PIN%print,/par/bt/device/pincode@";
  EXPECT_EQ(text.find(question), text.rfind(question)) << "a line sent twice is recorded once";
  EXPECT_EQ(text.find("RE0"), std::string::npos) << "nothing received is recorded";
}

// Opening while up still starts a fresh recorder: what the old one held is
// not in the new file.
TEST_F(KvlTrafficRecording, OpeningWhileUpReplacesTheRecorder) {
  receiver.SetConnectionStatus(ECS_DEVICE_READY);
  ASSERT_TRUE(receiver.OpenConnection(false));
  ASSERT_TRUE(receiver.SendMessageToReceiver("%FIRST%dm", -1, true, true));
  ASSERT_TRUE(receiver.OpenConnection(false));
  EXPECT_EQ(receiver.GetConnectionStatus(), ECS_DEVICE_READY);
  ASSERT_TRUE(receiver.SendMessageToReceiver("%SECOND%dm", -1, true, true));
  receiver.ReleasePortReader();
  const std::string text = Recorded();
  EXPECT_EQ(text.find("%FIRST%"), std::string::npos) << text;
  EXPECT_NE(text.find("%SECOND%dm@"), std::string::npos) << text;
  EXPECT_EQ(text.rfind(std::string(80, '='), 0), 0u) << "a fresh file starts with its separator";
}

}  // namespace
