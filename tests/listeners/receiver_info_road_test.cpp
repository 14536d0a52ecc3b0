// Who the receiver is and how its connection goes, as the application hears
// it: the model's receiver driver over a pseudo-terminal, a scripted
// receiver answering the information script as the demo receiver does, and
// the listeners on the lists the model routes those answers to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "demo/demo_replies.h"
#include "device/app_messages.h"
#include "device/device_base.h"
#include "listeners/about_info_listener.h"
#include "listeners/connection_listeners.h"
#include "platform/trace.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 61;

// A text as the port trace shows traffic: hex bytes after a blank each.
std::string TrafficHex(const std::string& text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += std::string(" ") + kDigits[c >> 4] + kDigits[c & 15];
  return out;
}
constexpr std::uint32_t kIndex = 1;                 // the second receiver
constexpr std::uint32_t kWhere = 1 | kIndex << 16;  // device type 1 of receiver 1

class ReceiverInfoRoad : public testsupport::ReceiverRoad {
 protected:
  ReceiverInfoRoad() : ReceiverRoad(kComNumber) {}

  void SetUp() override {
    platform::SetTraceEnabled(true);  // the ports trace their traffic too
    for (const auto& [tag, text] : demo_replies::AboutInfo(7)) far.answer(tag, text);
    for (const auto& [tag, text] : demo_replies::AboutInfo(16)) far.answer(tag, text);
    far.answer("ABOUT_MODEL_NORVOPRO", "n");
    far.answer("ABOUT_EXT_WLAN_PWD", "\"ap-s3cret\"");
    far.answer("ABOUT_EXT_BT_PIN", "\"pin-48291\"");
    far.answer("ABOUT_PAR_ALL", "/par/pos/elm=5");
    far.answer("ABOUT_DTP_MAXBLOCK_SIZE", "1024");
    far.answerAllTags("");
    ASSERT_TRUE(StartModel());
    // The model owns them and deletes them when it ends.
    ASSERT_TRUE(model.List(CConnectionStateListener::kList).Add(CreateConnectionStateListener(sink, kIndex)));
    about = CreateAboutInfoListener(sink, kIndex, true);
    ASSERT_TRUE(model.List(CAboutInfoListener::kList).Add(about));
    ASSERT_TRUE(model.List(CConnectionCheckListener::kList).Add(CreateConnectionCheckListener(sink, kIndex)));
    ASSERT_TRUE(Open());
  }
  void TearDown() override {
    ReceiverRoad::TearDown();
    platform::SetTraceEnabled(false);
  }

  testsupport::TraceCapture trace;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CAboutInfoListener* about = nullptr;
};

TEST_F(ReceiverInfoRoad, TheReceiversAnswersReachTheApplicationInOrder) {
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 2; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5002), ECS_CONNECTING, kWhere),
                                  Posted(AppMessage(5002), ECS_DEV_FOUND, kWhere)}));
  EXPECT_EQ(GetLastConnectionStatus(), static_cast<std::uint32_t>(ECS_DEV_FOUND));

  ASSERT_TRUE(model.QueryAboutInfo(7));
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 4; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5003), 1, kIndex), Posted(AppMessage(5003), 2, kIndex),
                                  Posted(AppMessage(5003), 4, kIndex), Posted(AppMessage(5003), 7, kIndex)}));
  ReceiverAboutInfo info = about->getInfo();
  EXPECT_EQ(info.modelName, "NORVO");
  EXPECT_EQ(info.modelCode, 1009u);
  EXPECT_EQ(info.receiverId, "DEMO_VRNRCV");
  EXPECT_EQ(info.serialNumber, "DEMOSERIAL");
  EXPECT_EQ(info.firmwareVersion, "4.6 Jan,01,2000 p99");

  ASSERT_TRUE(model.CheckConnectionStatus());
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 1; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5005), kIndex, 0)}));

  // Bluetooth, Wi-Fi, the settings listings and the block size.
  ASSERT_TRUE(model.QueryAboutInfo(8 | 16 | 32 | 64));
  ASSERT_TRUE(Eventually([&] { return about->getInfo().maxBlockSize == 1024; }));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5003), 16, kIndex), Posted(AppMessage(5003), 32, kIndex)}));
  info = about->getInfo();
  EXPECT_EQ(info.wlanMode, "demo");
  EXPECT_EQ(info.wlanAddress, "192.168.77.1");
  EXPECT_EQ(info.networkPassword, demo_replies::GetDemoReplySettings().wlanTcpPassword);
  EXPECT_EQ(info.wlanPassword, "ap-s3cret");
  EXPECT_EQ(info.bluetooth.pin, "pin-48291");
  EXPECT_EQ(info.parameterListing, "/par/pos/elm=5");
  EXPECT_EQ(far.badChecksums(), 0);

  // The secrets went over the line and into the record, and into no trace
  // line, though the port traced the traffic.
  EXPECT_TRUE(trace.contains("ABOUT_MODEL: NORVO"));
  EXPECT_TRUE(trace.contains(TrafficHex("ABOUT_FW")));
  for (const std::string& secret : {std::string("ap-s3cret"), std::string("pin-48291"),
                                    demo_replies::GetDemoReplySettings().wlanTcpPassword}) {
    EXPECT_FALSE(trace.contains(secret)) << secret;
    EXPECT_FALSE(trace.contains(TrafficHex(secret))) << secret;
  }

  ASSERT_TRUE(model.Disconnect(0));
  ASSERT_TRUE(Eventually([&] { return GetLastConnectionStatus() == ECS_DISCONNECTED; }));
  const Events last = sink->take();
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.back(), Posted(AppMessage(5002), ECS_DISCONNECTED, kWhere));
}

}  // namespace
