// The receiver driver on a real serial port, over a pseudo-terminal with a
// scripted receiver at the far end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app_settings.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "support/fake_receiver.h"
#include "support/loop_thread.h"
#include "support/pty.h"
#include "support/recording_receiver_sink.h"
#include "support/scoped_com_port.h"
#include "support/test_owner.h"

namespace {

using testsupport::FakeReceiver;
using testsupport::LoopThread;
using testsupport::Pty;
using testsupport::RecordingReceiverSink;
using testsupport::ScopedComPort;
using Calls = std::vector<std::string>;
using Lines = std::vector<std::string>;

class KvlReceiverOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
    ASSERT_TRUE(port->open(com.name().c_str(), false, nullptr));
    receiver.SetPort(port);
    receiver.SetStatusSink(&sink);
  }
  void TearDown() override { receiver.SetStatusSink(nullptr); }

  Pty pty;
  ScopedComPort com{93, pty.path()};
  FakeReceiver far{pty};
  std::shared_ptr<vrn::comm::vrn_ports::CWCE_RS232Port> port;
  RecordingReceiverSink sink;
  CKVLReceiver receiver;
};

// Posted commands reach the line as framed lines with their check values,
// and the receiver's answers reach the model in the order sent.
TEST_F(KvlReceiverOverPty, RoutedCommandsBecomeFramedLinesAndRepliesReachTheModel) {
  far.answerAllTags("ok");
  receiver.SetConnectionStatus(ECS_DEV_FOUND);
  LoopThread loop(receiver);
  receiver.PostCommand(CReceiverCommand(197));
  receiver.PostCommand(CReceiverCommand(108, 8));
  receiver.PostCommand(CReceiverCommand(166));
  ASSERT_TRUE(far.waitForLines(3));
  EXPECT_EQ(far.lines(), (Lines{"%GET_RAWMEAS_UPDATE_RATE%print,raw/curmsint",
                                "%SETRATE%set,cur/term/rate,9600", "%LOGPERIOD%print,out/cur/log/kvl/RT"}));
  EXPECT_EQ(far.badChecksums(), 0);
  EXPECT_EQ(sink.waitForCalls(4), (Calls{"OnMessage 5", "OnReply 2", "OnReply 2", "OnReply 2"}));
  // Binary frames between the replies keep their place.
  far.send("S1001sRE003%C%");
  EXPECT_EQ(sink.waitForCalls(6),
            (Calls{"OnMessage 5", "OnReply 2", "OnReply 2", "OnReply 2", "OnRawChannel 108", "OnReply 2"}));
  receiver.PostCommand(CReceiverCommand(0));
  EXPECT_TRUE(loop.waitEnded());
}

TEST_F(KvlReceiverOverPty, ReplyIsAwaitedWithRetry) {
  far.refuse("W", "busy");
  far.answer("W", "done");
  EXPECT_TRUE(receiver.SendAndWaitReplyRetry("%W%print,a", "W", 2000, 3));
  EXPECT_EQ(far.lines(), (Lines{"%W%print,a", "%W%print,a"}));
  // Only the answer is handed on; the refusal ended the first attempt.
  EXPECT_EQ(sink.calls(), Calls{"OnReply 2"});
}

TEST_F(KvlReceiverOverPty, SilentReceiverTimesTheWaitOut) {
  far.silent(true);
  EXPECT_FALSE(receiver.SendAndWaitReply("%W%print,a", "W", 200));
  EXPECT_TRUE(far.waitForLines(1));
  EXPECT_TRUE(sink.calls().empty());
}

TEST_F(KvlReceiverOverPty, StopOutputTextReachesTheLine) {
  const std::vector<unsigned char> text = receiver.BuildStopOutputText(true);
  ASSERT_EQ(
      port->send(text.data(), static_cast<unsigned>(text.size()), vrn::comm::vrn_ports::AsyncTimer(2000)),
      vrn::comm::vrn_ports::IPort::Ok);
  ASSERT_TRUE(far.waitForLines(27));
  const Lines lines = far.lines();
  EXPECT_EQ(lines.front(), "#MOFF#");
  EXPECT_EQ(lines[3], "%%set,cur/term/imode,cmd");
  EXPECT_EQ(lines.back(), "%DM104%set,/par/dev/ser/d/echo,/dev/null");
}

// On a controller with a daisy link, finding the receiver quietens it, sends
// the stop burst and probes the device behind the link, which answers at
// the first rate tried.
TEST_F(KvlReceiverOverPty, DeviceFoundProbesTheDaisyLink) {
  const platform::ControllerProfile saved = platform::GetControllerProfile();
  platform::ControllerProfile profile = saved;
  profile.modelCode = 7;
  platform::SetControllerProfile(profile);
  testsupport::TestOwner owner(1);
  owner.params.port.flag3 = 1;
  receiver.SetModel(&owner);
  far.answer("CON_TEST", "");
  EXPECT_TRUE(receiver.OnConnectionStatus(ECS_DEV_FOUND));
  platform::SetControllerProfile(saved);
  ASSERT_TRUE(far.waitForLines(9));
  const Lines lines = far.lines();
  EXPECT_EQ(lines.front(), "%AllOff%dm");
  EXPECT_EQ(lines[1], "#MOFF#");
  EXPECT_EQ(lines.back(), "%CON_TEST%");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "%CON_TEST%"), 1);
  EXPECT_EQ(far.badChecksums(), 0);
  EXPECT_EQ(receiver.GetConnectionStatus(), ECS_DEV_FOUND);
  EXPECT_EQ(receiver.GetRouterMode(), 0);
  receiver.SetModel(nullptr);
}

// The router's three tables over the running loop: in the daisy chain a raw
// command is ignored, leaving it brings the full table back.
TEST_F(KvlReceiverOverPty, RouterModesOverTheRunningLoop) {
  receiver.SetConnectionStatus(ECS_DEV_FOUND);
  LoopThread loop(receiver);
  receiver.PostCommand(CReceiverCommand(113));
  receiver.PostCommand(CReceiverCommand(197));  // ignored in the daisy chain
  receiver.PostCommand(CReceiverCommand(112));
  receiver.PostCommand(CReceiverCommand(166));
  ASSERT_TRUE(far.waitForLines(1));
  receiver.PostCommand(CReceiverCommand(0));
  EXPECT_TRUE(loop.waitEnded());
  EXPECT_EQ(far.lines(), Lines{"%LOGPERIOD%print,out/cur/log/kvl/RT"});
  EXPECT_EQ(receiver.GetRouterMode(), 0);
}

}  // namespace
