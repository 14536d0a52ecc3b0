// The receiver's settings read back as the application follows them: the
// model's receiver driver over a pseudo-terminal, a scripted receiver
// answering the rover, session, 1PPS, button, multipath and log-period
// queries, and the listeners on the lists the model routes replies and the
// "LH" message to.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "listeners/rover_rtk_listeners.h"
#include "listeners/session_listener.h"
#include "listeners/settings_readers.h"
#include "listeners/tracking_setup_listener.h"
#include "receiver/message_stream.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 191;
constexpr std::uint32_t kContext = 0x10000;

class SettingsRoad : public testsupport::ReceiverRoad {
 protected:
  SettingsRoad() : ReceiverRoad(kComNumber) {}

  void SetUp() override {
    ASSERT_TRUE(StartModel());
    // The model owns them and deletes them when it ends.
    rover = CreateRoverRtkListener(sink);
    sessions = CreateSessionListener(sink);
    pps = CreatePpsListener(sink);
    minter = CreateMinterListener(sink);
    tracking = CreateTrackingSetupListener(sink);
    lh = CreateLhPeriodListener(sink, kContext);
    ASSERT_TRUE(model.List(CRoverRtkListener::kList).Add(rover));
    ASSERT_TRUE(model.List(CSessionListener::kList).Add(sessions));
    ASSERT_TRUE(model.List(CPpsListener::kList).Add(pps));
    ASSERT_TRUE(model.List(CMinterListener::kList).Add(minter));
    ASSERT_TRUE(model.List(CTrackingSetupListener::kList).Add(tracking));
    ASSERT_TRUE(model.List(CLhPeriodListener::kList).Add(lh));
    ASSERT_TRUE(Open());
  }

  Events Await(std::size_t n) {
    EXPECT_TRUE(sink->waitForCount(n)) << "of " << n << " events " << sink->count() << " came";
    return sink->take();
  }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CRoverRtkListener* rover = nullptr;
  CSessionListener* sessions = nullptr;
  CPpsListener* pps = nullptr;
  CMinterListener* minter = nullptr;
  CTrackingSetupListener* tracking = nullptr;
  CLhPeriodListener* lh = nullptr;
};

TEST_F(SettingsRoad, TheRoverSettingsArriveOneEventEach) {
  const char* answers[][2] = {{"ROVERRTCM", "on"}, {"ROVERCMR", "off"}, {"RTKR1", "medium"},
                              {"RTKR2", "delay"},  {"RTKR3", "on"},     {"RTKR4", "v2.3"},
                              {"CD1", "30"},       {"CD2", "on"},       {"CD3", "off"},
                              {"CD4", "on"},       {"CD5", "off"}};
  for (const auto& a : answers) far.answer(a[0], a[1]);
  ASSERT_TRUE(model.QueryRoverSettings());
  EXPECT_EQ(Await(9), (Events{Posted(AppMessage(5067), 1, 0), Posted(AppMessage(5068), 0, 0),
                              Posted(AppMessage(5070), 1, 0), Posted(AppMessage(5071), 1, 0),
                              Posted(AppMessage(5072), 3, 0), Posted(AppMessage(5069), 2, 0),
                              Posted(AppMessage(5073), 30, 0), Posted(AppMessage(5074), 1, 0),
                              Posted(AppMessage(5075), 1, 0)}));
}

TEST_F(SettingsRoad, TheSessionsPpsButtonsMultipathAndLogPeriodReachTheApplication) {
  far.answer("GET_SESS_JOB0", "{01d02h30m05s,600,1,/dev/null}");
  far.answer("GET_SESS_CMD0", "\"em,/cur/term,jps/RT\"");
  far.answer("GET_SESS_MODE", "on");
  far.answer("GET_SESS_ACT", "{y,n}");
  ASSERT_TRUE(model.QuerySessions());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5016), 0, 0)}));
  ReceiverSessions got;
  sessions->GetSessions(got);
  EXPECT_TRUE(got.modeOn);
  EXPECT_TRUE(got.active[0]);
  EXPECT_EQ(got.jobs[0].number, 600);
  EXPECT_EQ(got.jobs[0].minutes, 30);
  EXPECT_STREQ(got.commands[0].data(), "em,/cur/term,jps/RT");

  const char* pps[][2] = {{"GET_PPS_OUT_B", "on"},      {"GET_PPS_EDGE_B", "rise"},
                          {"GET_PPS_PERIOD_B", "100"},  {"GET_PPS_OFFSET_MS_B", "2"},
                          {"GET_PPS_OFFSET_NS_B", "0"}, {"GET_PPS_REFTIME_B", "glo"},
                          {"GET_PPS_MARKED_B", "0"}};
  for (const auto& a : pps) far.answer(a[0], a[1]);
  ASSERT_TRUE(model.QueryPpsSettings(1));
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5101), 1, 1)}));
  EXPECT_EQ(this->pps->getSettings().periodMs, 100);
  EXPECT_EQ(this->pps->getSettings().referenceTime, 1);

  far.answer("MINTER1", "0.5");
  far.answer("MINTER8", "on");
  far.answerAllTags("");
  ASSERT_TRUE(model.QueryButtonSettings());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5093), 0, 0)}));
  ButtonSettings buttons;
  minter->getSettings(buttons);
  EXPECT_DOUBLE_EQ(buttons.loggingPeriod, 0.5);
  EXPECT_EQ(buttons.automaticMode, 1);

  far.answer("TR_MPCD", "mpnew");
  far.refuse("TR_MPPH", "unknown");
  ASSERT_TRUE(model.QueryMultipathReduction());
  EXPECT_EQ(Await(2), (Events{Posted(AppMessage(5091), 1, 1), Posted(AppMessage(5092), 0xFFFFFFFFu, 0)}));

  far.answer("LHPERIOD", "5");
  ASSERT_TRUE(model.QueryLogPeriod());
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5046), kContext, 5)}));

  // Two items of one word: the header, the identifiers padded to four bytes, the words.
  const std::vector<std::uint8_t> body = {2, 0, 0, 0,    20, 0, 0, 0,    0, 0, 7,
                                          8, 0, 0, 0x11, 0,  0, 0, 0x22, 0, 0, 0};
  const std::vector<unsigned char> frame =
      BuildKVLFrame("LH", CKVLMessage::CS_BINARY,
                    std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  ASSERT_TRUE(far.send(std::string(frame.begin(), frame.end()) + "\n"));
  EXPECT_EQ(Await(1), (Events{Posted(AppMessage(5045), 0, kContext)}));
  const LhMessageData data = lh->getData();
  EXPECT_EQ(data.itemCount, 2);
  EXPECT_EQ(data.bitCount, 20);
  EXPECT_EQ(data.items[1], 8);
  EXPECT_EQ(data.bitRows[0][1], 0x22u);
  EXPECT_EQ(far.badChecksums(), 0);
}

}  // namespace
