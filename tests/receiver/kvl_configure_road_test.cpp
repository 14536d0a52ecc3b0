// The receiver configuration as the application runs it: the model's
// command over a pseudo-terminal to the scripted receiver, whose answers
// come back through the driver and the model's reply list to the set-up
// listener, which tells the application the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/setup_listener.h"
#include "receiver/kvl_receiver.h"
#include "support/recording_event_sink.h"
#include "support/receiver_road.h"
#include "support/recording_port.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Lines = std::vector<std::string>;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 73;
constexpr std::uint32_t kContext = 11;
const std::string kStart = "%SETUPSTART%print,rcv/model";
const std::string kEnd = "%CTrSUCCESSFULL%print,rcv/model";
const auto kRunLimit = std::chrono::milliseconds(20000);

const RecordingEventSink::Event kStarted = Posted(AppMessage(5004), 0xFFFFFFFFu, kContext);
const RecordingEventSink::Event kSucceeded = Posted(AppMessage(5004), 1, kContext);
const RecordingEventSink::Event kFailed = Posted(AppMessage(5004), 0, kContext);

GnssSettings BaseSettings() {
  GnssSettings s;
  s.role = 2;
  s.links[0].port = 0;
  return s;
}

GnssSettings RoverSettings() {
  GnssSettings s;
  s.role = 1;
  s.links[0].port = 1;
  s.receiver.mode = 1;
  return s;
}

// The script the same driver state gives over a port that records it.
Lines ScriptOf(const GnssSettings& settings) {
  auto port = std::make_shared<testsupport::RecordingPort>();
  CKVLReceiver receiver;
  receiver.SetPort(port);
  receiver.ConfigureReceiver(settings, false);
  return port->lines();
}

class ConfigureRoad : public testsupport::ReceiverRoad {
 protected:
  ConfigureRoad() : ReceiverRoad(kComNumber) {}
  void SetUp() override {
    far.answerAllTags("OK");
    listener = CreateSetupListener(events, kContext);
    ASSERT_TRUE(StartModel());
    ASSERT_TRUE(model.AddReplyListener(listener));
    ASSERT_TRUE(Open());
  }

  // What the receiver got of the script, from its start marker on.
  Lines Script() {
    const Lines all = far.lines();
    const auto start = std::find(all.begin(), all.end(), kStart);
    return Lines(start, all.end());
  }
  bool WaitForEvents(std::size_t n) {
    return Eventually([&] { return events->count() >= n; }, kRunLimit);
  }

  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  CSetupListener* listener = nullptr;  // the model's list owns it
};

TEST_F(ConfigureRoad, ABaseAndARoverGetTheirWholeScriptAndTheApplicationHearsSuccess) {
  for (const GnssSettings& settings : {BaseSettings(), RoverSettings()}) {
    listener->ClearSetupErrors();
    events->take();
    const std::size_t before = far.lines().size();
    const Lines expected = ScriptOf(settings);
    ASSERT_EQ(expected.back(), kEnd);
    model.ConfigureReceiver(settings, 0);
    ASSERT_TRUE(WaitForEvents(2)) << "role " << settings.role;
    EXPECT_EQ(events->take(), (Events{kStarted, kSucceeded})) << "role " << settings.role;
    const Lines all = far.lines();
    EXPECT_EQ(Lines(all.begin() + static_cast<long>(before), all.end()), expected) << "role " << settings.role;
    EXPECT_EQ(far.badChecksums(), 0);
  }
}

TEST_F(ConfigureRoad, AStepTheReceiverRefusesMakesTheOutcomeAFailureAndIsNamed) {
  far.refuse("CTrMASK1", "bad value");
  far.refuse("CTrANTENNAREFID", "unknown");
  listener->ClearSetupErrors();
  model.ConfigureReceiver(RoverSettings(), 0);
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(events->take(), (Events{kStarted, kFailed}));
  EXPECT_EQ(Script().back(), kEnd) << "answers are not awaited: the script runs to its end";
  EXPECT_EQ(listener->GetSetupErrorText(), L"Antenna: ANTENNAREFID\r\nError code: MASK1\r\n");
}

// The link goes while the script runs: its lines stop, the application
// still hears the outcome, as a failure.
TEST_F(ConfigureRoad, ALinkLostInTheMiddleEndsTheScriptWithAFailure) {
  listener->ClearSetupErrors();
  const std::size_t before = far.lines().size();
  model.ConfigureReceiver(BaseSettings(), 0);
  ASSERT_TRUE(far.waitForLines(before + 20));
  far.hangUp();
  ASSERT_TRUE(WaitForEvents(2));
  const Events got = events->take();
  EXPECT_EQ(got.back(), kFailed);
  EXPECT_EQ(std::count(got.begin(), got.end(), kSucceeded), 0);
  const Lines script = Script();
  EXPECT_EQ(std::count(script.begin(), script.end(), kEnd), 0);
}

// A stop request while the script runs: no more of it goes out than the
// line in flight, and the application hears a failure at once.
TEST_F(ConfigureRoad, AStopRequestEndsTheScriptWithAFailure) {
  listener->ClearSetupErrors();
  const std::size_t before = far.lines().size();
  model.ConfigureReceiver(BaseSettings(), 0);
  ASSERT_TRUE(far.waitForLines(before + 20));
  model.StopProcessingCommandsAndClearBuffer();
  const std::size_t atStop = far.lines().size();
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(events->take().back(), kFailed);
  // The scripted receiver may still be reading the line that was on its way.
  EXPECT_FALSE(far.waitForLines(atStop + 2));
  const Lines script = Script();
  EXPECT_EQ(std::count(script.begin(), script.end(), kEnd), 0);
  EXPECT_EQ(listener->GetSetupErrorText(), L"Error code: SETUPSTOPPED\r\n");
}

}  // namespace
