// The machine-control receiver: its line framing, connection test, stop
// texts, message-output suspension and the identifiers its router binds, on
// a recording port and over a pseudo-terminal.
#include "receiver/torvel_receiver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/connect_worker.h"
#include "device/device_proxy.h"
#include "model/receiver_model_impl.h"
#include "platform/clock.h"
#include "support/direct_connection.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/recording_receiver_sink.h"
#include "support/scoped_com_port.h"
#include "support/scripted_port.h"
#include "support/test_owner.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::RecordingPort;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::IPort;
using Lines = std::vector<std::string>;

constexpr unsigned kComNumber = 78;

// The texts of what went out, each checked to be a machine-control line: no
// "@" check value, one line feed at the end.
Lines MachineLines(const RecordingPort& port) {
  Lines out;
  for (const RecordingPort::Write& write : port.writes()) {
    if (write.result != IPort::Ok) continue;
    EXPECT_FALSE(write.framed) << write.bytes;
    EXPECT_TRUE(!write.bytes.empty() && write.bytes.back() == '\n') << write.bytes;
    out.push_back(write.bytes.substr(0, write.bytes.empty() ? 0 : write.bytes.size() - 1));
  }
  return out;
}

// Lines are paced on the layer's clock, which moves by itself here.
class TorvelReceiverTest : public ::testing::Test {
 protected:
  TorvelReceiverTest() { receiver.SetPort(port); }

  platform::ManualClock clock;
  platform::ScopedClock useClock{clock};
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  CTorvelReceiver receiver;
};

TEST_F(TorvelReceiverTest, FramesALineWithALineFeedAloneUpTo1020Bytes) {
  struct Row {
    const char* name;
    std::string text;
    std::string framed;
  };
  const std::string longest(1020, 'x');
  const Row rows[] = {
      {"the empty tag's dm", "%%dm", "%%dm\n"},
      {"a tagged query", "%AG_GET_LAST_DATA_LOGS%print,mc/tp/log/written",
       "%AG_GET_LAST_DATA_LOGS%print,mc/tp/log/written\n"},
      {"1020 bytes, the longest", longest, longest + "\n"},
      {"1021 bytes", std::string(1021, 'x'), ""},
  };
  for (const Row& row : rows) EXPECT_EQ(receiver.FrameCommandLine(row.text.c_str()), row.framed) << row.name;
}

TEST_F(TorvelReceiverTest, LineOver1020BytesIsNotSent) {
  EXPECT_FALSE(receiver.SendMessageToReceiver(std::string(1021, 'x').c_str(), -1, true, true));
  EXPECT_TRUE(port->writes().empty());
  EXPECT_TRUE(receiver.SendMessageToReceiver("%%dm", -1, true, true));
  EXPECT_EQ(MachineLines(*port), Lines{"%%dm"});
}

TEST_F(TorvelReceiverTest, ConnectionTestTextAndAnswers) {
  char test[ConnectWorker::kReplyLimit + 1] = {};
  int answerLength = 0;
  const int length = receiver.BuildConnectionTest(test, answerLength);
  EXPECT_EQ(std::string(test, static_cast<std::size_t>(length)), "\n%CON_TEST%\n");
  EXPECT_EQ(answerLength, 15);
  EXPECT_EQ(receiver.GetConnectionTestTimeout(), 300);

  struct Row {
    const char* answer;
    int result;
  };
  const Row rows[] = {
      {"RE00A%CON_TEST%", 0},
      {"xxRE00A%CON_TEST%yy", 0},
      {"RE00E%CON_TEST% cmd", 1},
      {"RE00A%CON_TEST", 1},
      {"", 1},
  };
  testsupport::TraceCapture trace;
  for (const Row& row : rows) {
    EXPECT_EQ(receiver.CheckConnectionTestReply(row.answer), row.result) << row.answer;
    EXPECT_TRUE(trace.contains(std::string("TEST DATA ANSWER: ") + row.answer)) << row.answer;
  }
  EXPECT_EQ(receiver.CheckConnectionTestReply(nullptr), 1);
}

// An answer that can be read only from a chosen time on.
class LateAnswerPort : public testsupport::ScriptedPort {
 public:
  LateAnswerPort(std::string answer, std::int64_t atNs) : answer_(std::move(answer)), atNs_(atNs) {}
  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override {
    release();
    return ScriptedPort::receiveByte(byte, timer);
  }
  int receiveImmediately(unsigned char* buffer, unsigned int size) override {
    release();
    return ScriptedPort::receiveImmediately(buffer, size);
  }
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    release();
    return ScriptedPort::receiveFast(buffer, size, timer);
  }

 private:
  void release() {
    std::scoped_lock guard(lock_);
    if (released_ || platform::Clock().nowNs() < atNs_) return;
    released_ = true;
    feed(answer_);
  }

  std::mutex lock_;
  std::string answer_;
  std::int64_t atNs_;
  bool released_ = false;
};

// The connection procedure waits as long as the driver says: an answer
// after 300 ms is too late for this receiver, not for a standard one.
TEST_F(TorvelReceiverTest, ConnectionTestWaitsOnly300Ms) {
  struct Row {
    const char* name;
    bool machine;
    std::int64_t answerAfterMs;
    int result;
  };
  const Row rows[] = {
      {"machine, at 290 ms", true, 290, 1},
      {"machine, at 310 ms", true, 310, 0},
      {"standard, at 310 ms", false, 310, 1},
  };
  for (const Row& row : rows) {
    testsupport::TestOwner owner(row.machine ? 11 : 1);
    CKVLReceiver standard;
    CComDevice& device = row.machine ? static_cast<CComDevice&>(receiver) : standard;
    owner.GetDeviceProxy()->SetDevice(&device);
    ConnectWorker worker(&owner);
    const std::string answer = row.machine ? "RE00A%CON_TEST%" : "RE00E%CON_TEST% cmd";
    LateAnswerPort far(answer, clock.nowNs() + row.answerAfterMs * platform::kNsPerMs);
    const AsyncTimer deadline(static_cast<unsigned>(device.GetConnectionTestTimeout()));
    EXPECT_EQ(worker.WaitForReply(far, deadline, nullptr), row.result) << row.name;
    owner.GetDeviceProxy()->SetDevice(nullptr);
  }
}

TEST_F(TorvelReceiverTest, StopTextsAreTheMachineControlOnes) {
  const std::vector<unsigned char> full = receiver.BuildStopOutputText(false);
  const std::vector<unsigned char> shortForm = receiver.BuildStopOutputText(true);
  EXPECT_EQ(std::string(full.begin(), full.end()), "#OFF#\n%%dm\n");
  EXPECT_EQ(std::string(shortForm.begin(), shortForm.end()), "%%dm\n");
}

// What the session's sink heard, in order.
class JournalSink : public GnssHelperDriverSink {
 public:
  bool OnLinkLost() override {
    calls.push_back("OnLinkLost");
    return true;
  }
  void MarkPending() override { calls.push_back("MarkPending"); }
  void ClearSecondPending() override { calls.push_back("ClearSecondPending"); }
  void OnOutputResumed() override { calls.push_back("OnOutputResumed"); }
  Lines calls;
};

// A connected standard receiver would stop its logging and periodic output
// and bring them back; this one only quietens the port and tells the session.
TEST_F(TorvelReceiverTest, SuspendingOutputTellsTheSessionAndSendsOnlyDm) {
  JournalSink first;
  JournalSink second;
  GnssHelper::SetDriverSinks(&first, &second);
  receiver.SetConnectionStatus(ECS_DEVICE_READY);
  receiver.SuspendMessageOutput();
  EXPECT_EQ(first.calls, (Lines{"MarkPending", "ClearSecondPending"}));
  EXPECT_EQ(MachineLines(*port), Lines{"%%dm"});
  receiver.ResumeMessageOutput();
  EXPECT_EQ(first.calls, (Lines{"MarkPending", "ClearSecondPending", "OnOutputResumed"}));
  EXPECT_EQ(MachineLines(*port), Lines{"%%dm"}) << "nothing is sent on resume";
  EXPECT_TRUE(second.calls.empty()) << "the sink of the type-10 receiver";
  GnssHelper::SetDriverSinks(nullptr, nullptr);
}

TEST_F(TorvelReceiverTest, RouterBindsTheMachineControlIdentifiers) {
  struct Row {
    std::int32_t id;
    std::int32_t intArg;
    Lines lines;
  };
  const Row rows[] = {
      {17, 0, {"%RESETLIST%print,/cur/term", "%FILELIST%print,/log", "%LISTUPTODATE%print,/cur/term"}},
      {52, 1, {"%REBOOT_RECEIVER%set,reset,reboot"}},
      {395, 1, {"%AG_ENABLE_PASSIVE_DATA_LOGGING%set,mc/tp/log/passive/enable,1"}},
      {396, 0, {"%AG_ENABLE_ACTIVE_DATA_LOGGING%set,mc/tp/log/active/enable,0"}},
      {397, -3, {"%AG_WRITE_PASSIVE_DATA_LOGGING%set,mc/tp/log/passive/write,-3"}},
      {398, 7, {"%AG_GET_PASSIVE_DATA_LOGGING_STATE%print,mc/tp/log/passive/enable"}},
      {399, 7, {"%AG_GET_ACTIVE_DATA_LOGGING_STATE%print,mc/tp/log/active/enable"}},
      {400, 7, {"%AG_GET_LAST_DATA_LOGS%print,mc/tp/log/written"}},
      {401,
       30,
       {"%AG_ENABLE_ACTIVE_DATA_LOGGING%set,mc/tp/log/active/enable,0",
        "%AG_ENABLE_PASSIVE_DATA_LOGGING%set,mc/tp/log/passive/enable,0",
        "%AG_ERASE_OLD_DATA_LOGS%set,mc/tp/log/erase/old,30"}},
      {402,
       2,
       {"%AG_ENABLE_ACTIVE_DATA_LOGGING%set,mc/tp/log/active/enable,0",
        "%AG_ENABLE_PASSIVE_DATA_LOGGING%set,mc/tp/log/passive/enable,0",
        "%AG_ERASE_ALL_DATA_LOGS%set,mc/tp/log/erase/all,2"}},
      {403,
       0,
       {"%AG_GET_FIRMWARE_VERSION%print,mc/tp/ver/fw", "%AG_GET_FIRMWARE_BUILD_DATE%print,mc/tp/ver/date",
        "%AG_GET_HARDWARE_MODEL%print,mc/tp/ver/hw/model", "%AG_GET_HARDWARE_REVISION%print,mc/tp/ver/hw/rev",
        "%AG_GET_HARDWARE_SERIAL_NUMBER%print,mc/tp/ver/hw/ser",
        "%AG_GET_RECEIVER_IDENTIFIER%print,mc/tp/ver/rcv/id",
        "%AG_GET_RECEIVER_VERSION%print,mc/tp/ver/rcv/ver",
        "%AG_GET_RECEIVER_BUILD_DATE%print,mc/tp/ver/rcv/date",
        "%AG_GET_APPLICATION_PACKAGE_VERSION%print,mc/tp/ver/pkg/id",
        "%AG_GET_APPLICATION_PACKAGE_BUILD_DATE%print,mc/tp/ver/pkg/date",
        "%AG_GET_SYSTEM_PACKAGE_VERSION%print,mc/tp/ver/sys/ver",
        "%AG_GET_SYSTEM_PACKAGE_BUILD_DATE%print,mc/tp/ver/sys/date",
        "%AG_GET_NET_INFORMATION%print,net:on"}},
      // Not rebound: the receiver's own raw command.
      {4, 0, {"%X%print,rcv/model"}},
  };
  for (const Row& row : rows) {
    port = std::make_shared<RecordingPort>();
    receiver.SetPort(port);
    const CReceiverCommand command = row.id == 4 ? CReceiverCommand(4, CVrnStringA("%X%print,rcv/model"))
                                                 : CReceiverCommand(row.id, row.intArg);
    EXPECT_TRUE(receiver.ExecuteCommand(command)) << row.id;
    EXPECT_EQ(MachineLines(*port), row.lines) << row.id;
  }
}

// The daisy-chain table is the base router's; back in the full table the
// machine-control identifiers are bound again.
TEST_F(TorvelReceiverTest, FullTableLoadedAgainKeepsTheMachineControlBindings) {
  receiver.SetRouterMode(CCommCmdRouter::kDaisyChainMode);
  EXPECT_TRUE(receiver.ExecuteCommand(CReceiverCommand(400)));
  EXPECT_TRUE(port->writes().empty());
  receiver.SetRouterMode(CCommCmdRouter::kFullMode);
  EXPECT_TRUE(receiver.ExecuteCommand(CReceiverCommand(400)));
  EXPECT_EQ(MachineLines(*port), Lines{"%AG_GET_LAST_DATA_LOGS%print,mc/tp/log/written"});
}

TEST_F(TorvelReceiverTest, ErasingStopsAtARefusedStopOfLogging) {
  struct Row {
    const char* name;
    int refused;
    std::size_t tried;
  };
  const Row rows[] = {
      {"active logging off refused", 1, 1},
      {"passive logging off refused", 2, 2},
      {"the erase line refused", 3, 3},
  };
  for (const Row& row : rows) {
    for (const bool all : {false, true}) {
      port = std::make_shared<RecordingPort>();
      port->refuseWrite(row.refused, IPort::PortError);
      receiver.SetPort(port);
      EXPECT_FALSE(all ? receiver.EraseAllDataLogs(1) : receiver.EraseOldDataLogs(1)) << row.name;
      EXPECT_EQ(port->writes().size(), row.tried) << row.name << (all ? ", all" : ", old");
    }
  }
  port = std::make_shared<RecordingPort>();
  receiver.SetPort(port);
  EXPECT_TRUE(receiver.EraseOldDataLogs(1));
}

TEST_F(TorvelReceiverTest, VersionQueriesAllGoOutWhenTheFirstIsRefused) {
  port->refuseWrite(1, IPort::PortError);
  EXPECT_FALSE(receiver.QueryVersions());
  EXPECT_EQ(port->writes().size(), 13u);
  EXPECT_EQ(MachineLines(*port).size(), 12u);
  EXPECT_EQ(MachineLines(*port).back(), "%AG_GET_NET_INFORMATION%print,net:on");
}

// ---- Over a pseudo-terminal ------------------------------------------------------

// The model the application gets, with the machine-control driver.
class MachineModel : public CReceiverModelImpl {
 public:
  CTorvelReceiver* receiver = nullptr;
  testsupport::RecordingReceiverSink statuses;

 protected:
  std::unique_ptr<CComDevice> MakeDevice(int) override {
    auto device = std::make_unique<CTorvelReceiver>();
    device->SetStatusSink(&statuses);
    device->SetModel(this);
    receiver = device.get();
    return device;
  }
};

TEST(TorvelReceiverRoad, OpeningFindsTheMachineWithItsShortTestAndUnframedLines) {
  testsupport::DirectConnection direct;  // the driver's own opening
  testsupport::Pty pty;
  testsupport::ScopedComPort com{kComNumber, pty.path()};
  testsupport::FakeReceiver far{pty};
  far.answer("CON_TEST", "");
  ConnectionParams params;
  params.deviceType = 11;
  params.port.portNumber = static_cast<std::int32_t>(kComNumber);
  params.port.dataBits = 8;
  MachineModel model;
  model.SetConnectionParams(params);
  ASSERT_TRUE(model.Start());
  ASSERT_NE(model.receiver, nullptr);
  EXPECT_TRUE(model.OpenConnection(0));
  EXPECT_TRUE(
      testsupport::Eventually([&] { return model.receiver->GetConnectionStatus() == ECS_DEV_FOUND; }));
  ASSERT_TRUE(far.waitForLines(2));
  const std::vector<testsupport::ReceivedLine> lines = far.received();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "%CON_TEST%");
  EXPECT_EQ(lines[1].text, "%AllOff%dm");
  for (const auto& line : lines) EXPECT_FALSE(line.framed) << line.text;
  model.Stop();
}

}  // namespace
