// The receiver's data links as the application follows them: the model's
// receiver driver over a pseudo-terminal, a scripted receiver sending "DL"
// messages, and a data-link monitor whose listener is on the list the model
// routes them to.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/data_link_listener.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"
#include "support/text_frames.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 144;

IReceiverModel* g_roadModel = nullptr;

class DataLinkRoad : public testsupport::ReceiverRoad {
 protected:
  DataLinkRoad() : ReceiverRoad(kComNumber) {}
  void SetUp() override {
    g_roadModel = &model;
    previous =
        RegisterDataLinkListener([](std::int32_t index) { return index == 0 ? g_roadModel : nullptr; });
    ASSERT_TRUE(StartModel());
    ASSERT_TRUE(monitor.start(sink));
    ASSERT_TRUE(Open());
  }
  void TearDown() override {
    monitor.stop();
    ReceiverRoad::TearDown();
    RegisterDataLinkListener(previous);
    g_roadModel = nullptr;
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  DataLinkMonitor monitor{0};
  CDataLinkListener::ModelOfIndex previous = nullptr;
};

TEST_F(DataLinkRoad, TheReceiversLinksReachTheMonitor) {
  EXPECT_EQ(model.FindDlListenerBySink(sink), monitor.listener);
  ASSERT_TRUE(
      far.send(testsupport::TextFrame("DL", ",LINKS,", "2,{a,B,1,7,12,0,0.75},{l,C,-1,0,4,0,1.5}") + "\r\n"));
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 1; }));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 0, 0)}));
  ASSERT_TRUE(monitor.hasLinks());
  ASSERT_EQ(monitor.listener->getRecordCount(), 2);

  CDataLinkListener::Record link;
  ASSERT_TRUE(monitor.getCurrentLink(link, 2));
  EXPECT_EQ(link.kind, 'a');
  EXPECT_EQ(link.b, 7);
  EXPECT_EQ(link.c, 12);
  EXPECT_FLOAT_EQ(link.e, 0) << "older than 5 s";
  ASSERT_TRUE(monitor.getCurrentLink(link, 0));
  EXPECT_EQ(link.kind, 'l');
  EXPECT_EQ(link.a, -1);
  EXPECT_FLOAT_EQ(link.e, 1.5f);
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
