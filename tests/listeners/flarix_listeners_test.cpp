#include "listeners/flarix_listeners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/byte_writer.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/scoped_locale.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

const RecordingEventSink::Event kChanged = Posted(AppMessage(5050), 0, 0);

class FlarixTest : public ::testing::Test {
 protected:
  bool Answer(const char* tag, const char* body) { return listener->handle(Reply(tag, body).get()); }

  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CFlarixListener> listener{CreateFlarixListener(sink)};
};

TEST_F(FlarixTest, OnlyTheExactOnIsOn) {
  struct Row {
    const char* body;
    std::int32_t state;
  };
  for (const Row& row :
       {Row{"on", 0}, Row{" on\r\n", 0}, Row{"off", 1}, Row{"ON", 1}, Row{"", 1}, Row{"onn", 1}}) {
    listener->reset();
    EXPECT_TRUE(Answer("FLARIX_GET_ONOFF", row.body)) << row.body;
    EXPECT_EQ(listener->getState().onOff, row.state) << row.body;
    EXPECT_TRUE(listener->getState().onOffReceived);
    EXPECT_EQ(sink->take(), Events{kChanged}) << row.body;
  }
}

TEST_F(FlarixTest, AnOnOffErrorChangesNothingAndPostsOnceAStateCame) {
  EXPECT_TRUE(listener->handle(Error("FLARIX_GET_ONOFF", "no sensor").get()));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(Answer("FLARIX_GET_ONOFF", "on"));
  EXPECT_TRUE(listener->handle(Error("FLARIX_GET_ONOFF", "no sensor").get()));
  EXPECT_EQ(listener->getState().onOff, 0);
  EXPECT_EQ(sink->take(), (Events{kChanged, kChanged}));
}

struct PositionRow {
  const char* name;
  const char* body;
  double latitude, longitude, height;
};

TEST_F(FlarixTest, PositionsInDegreesMinutesSecondsWithHemispheres) {
  const PositionRow rows[] = {
      {"north east", "{W84,N35d30m36.0s,E139d45m0.0s,42.5}", 35.51, 139.75, 42.5},
      {"south west", "{W84,S33d52m0s,W151d12m30s,-20.25}", -(33 + 52 / 60.0),
       -(151 + 12 / 60.0 + 30 / 3600.0), -20.25},
      {"small letters", "{W84,n1d0m0s,e2d0m0s,0}", 1.0, 2.0, 0.0},
      {"no closing brace", "{W84,N1d30m0s,E2d0m36s,7", 1.5, 2.01, 7.0},
      {"the no-position height", "{W84,N1d0m0s,E2d0m0s,-6378137.0}", 1.0, 2.0, -6378137.0},
  };
  testsupport::ScopedLocale comma(testsupport::kDecimalCommaLocale);
  for (const PositionRow& row : rows) {
    listener->reset();
    EXPECT_TRUE(Answer("FLARIX_GET_POS", row.body)) << row.name;
    const FlarixState s = listener->getState();
    EXPECT_TRUE(s.positionReceived) << row.name;
    EXPECT_NEAR(s.latitude, row.latitude, 1e-12) << row.name;
    EXPECT_NEAR(s.longitude, row.longitude, 1e-12) << row.name;
    EXPECT_EQ(s.height, row.height) << row.name;
    EXPECT_EQ(s.positionValid, row.height != -6378137.0) << row.name;
  }
  EXPECT_EQ(sink->count(), 0u);  // no RMS came
}

TEST_F(FlarixTest, APositionThatDoesNotReadChangesNothing) {
  ASSERT_TRUE(Answer("FLARIX_GET_POS", "{W84,N35d30m36.0s,E139d45m0.0s,42.5}"));
  for (const char* body : {"", "{W84,N35d30m36.0s,E139d45m0.0s}", "{WGS,N1d0m0s,E2d0m0s,1}",
                           "{W84,N1d0m0,E2d0m0s,1}", "{W84,N1d0m0s,E2d0ms,1}", "{W84,N1d0m0s,E2d0m0s,x}"}) {
    EXPECT_TRUE(Answer("FLARIX_GET_POS", body)) << body;
    const FlarixState s = listener->getState();
    EXPECT_NEAR(s.latitude, 35.51, 1e-12) << body;
    EXPECT_EQ(s.height, 42.5) << body;
  }
}

TEST_F(FlarixTest, PostsOnceAllThreeCameAndForEveryOneAfterUntilReset) {
  EXPECT_TRUE(Answer("FLARIX_GET_HRMS", "0.012"));
  EXPECT_TRUE(Answer("FLARIX_GET_POS", "{W84,N35d30m36.0s,E139d45m0.0s,42.5}"));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_TRUE(Answer("FLARIX_GET_VRMS", "1000.0"));
  EXPECT_EQ(sink->take(), Events{kChanged});
  EXPECT_TRUE(Answer("FLARIX_GET_HRMS", "1000.0"));
  EXPECT_TRUE(Answer("FLARIX_GET_POS", "{W84,N35d30m36.0s,E139d45m0.0s,42.5}"));
  EXPECT_EQ(sink->take(), (Events{kChanged, kChanged}));
  FlarixState s = listener->getState();
  EXPECT_EQ(s.horizontalRms, 1000.0);
  EXPECT_FALSE(s.horizontalRmsValid);
  EXPECT_FALSE(s.verticalRmsValid);
  EXPECT_TRUE(s.positionValid);

  listener->reset();
  s = listener->getState();
  EXPECT_FALSE(s.positionReceived || s.horizontalRmsReceived || s.verticalRmsReceived || s.onOffReceived);
  EXPECT_EQ(s.onOff, 1);
  EXPECT_EQ(s.latitude, 0.0);
  EXPECT_TRUE(Answer("FLARIX_GET_POS", "{W84,N35d30m36.0s,E139d45m0.0s,42.5}"));
  EXPECT_EQ(sink->count(), 0u);
}

TEST_F(FlarixTest, AnRmsThatDoesNotReadChangesNothing) {
  ASSERT_TRUE(Answer("FLARIX_GET_HRMS", "0.5"));
  EXPECT_TRUE(Answer("FLARIX_GET_HRMS", "n/a"));
  EXPECT_TRUE(Answer("FLARIX_GET_VRMS", ""));
  const FlarixState s = listener->getState();
  EXPECT_EQ(s.horizontalRms, 0.5);
  EXPECT_TRUE(s.horizontalRmsValid);
  EXPECT_FALSE(s.verticalRmsReceived);
}

TEST_F(FlarixTest, MeasurementCountsPostWhenTheyRead) {
  EXPECT_TRUE(Answer("FLARIX_GET_NUMMEAS", " 17\r\n"));
  EXPECT_TRUE(Answer("FLARIX_GET_NUMMEAS", "many"));
  EXPECT_TRUE(Answer("FLARIX_GET_NUMMEAS", "99999999999"));
  EXPECT_TRUE(Answer("FLARIX_GET_NUMMEAS", "-3"));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5051), 0, 17),
                                  Posted(AppMessage(5051), 0, static_cast<std::uint32_t>(-3))}));
}

TEST_F(FlarixTest, OtherRepliesAndErrorsAreNotItsOwn) {
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_FALSE(Answer("GET_POS", "{W84,N1d0m0s,E2d0m0s,1}"));
  EXPECT_FALSE(Answer("FLARIX_SET_ONOFF", "on"));
  EXPECT_FALSE(listener->handle(Error("FLARIX_GET_POS", "{W84,N1d0m0s,E2d0m0s,1}").get()));
  EXPECT_FALSE(listener->handle(Error("FLARIX_GET_HRMS", "1").get()));
  EXPECT_FALSE(listener->handle(Error("FLARIX_GET_NUMMEAS", "1").get()));
  EXPECT_FALSE(listener->getState().positionReceived);
  EXPECT_FALSE(listener->getState().horizontalRmsReceived);
  EXPECT_EQ(sink->count(), 0u);
}

// ---- NB ------------------------------------------------------------------------

std::unique_ptr<CKVLMessage> NbMessage(std::uint32_t field1, std::uint8_t byte6) {
  std::vector<std::uint8_t> body;
  platform::ByteWriter(body)
      .u8(0x11)
      .u32(field1)
      .u8(0x55)
      .u8(byte6)
      .u16(1)
      .u16(2)
      .u16(3)
      .u16(4)
      .u8(5)
      .u8(6)
      .u8(7);
  return testsupport::DecodedFrame(message_ids::kNB, "NB", body);
}

TEST(MessageNBListener, EveryNbPostsItsTwoFields) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CMessageNBListener> listener(CreateMessageNBListener(sink));
  EXPECT_TRUE(listener->handle(NbMessage(0xDEADBEEF, 0x42).get()));
  EXPECT_TRUE(listener->handle(NbMessage(1, 0).get()));
  EXPECT_FALSE(listener->handle(Reply("NB", "1").get()));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5052), 0x42, 0xDEADBEEF), Posted(AppMessage(5052), 0, 1)}));
}

}  // namespace
