#include "listeners/setup_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "receiver/nmea_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

constexpr std::uint32_t kContext = 77;

class SetupListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CSetupListener> listener{CreateSetupListener(sink, kContext)};
};

TEST_F(SetupListenerTest, TheScriptsStartAndEndAreReportedWithTheRefusedStepsCounted) {
  EXPECT_TRUE(listener->handle(Reply("SETUPSTART", "model").get()));
  EXPECT_TRUE(listener->handle(Reply("CTrMASK1", "").get()));
  EXPECT_TRUE(listener->handle(Error("CTrANTENNARVR3a", "").get()));
  EXPECT_TRUE(listener->handle(Error("CTrXNOERROR", "").get()));  // not a failure
  EXPECT_TRUE(listener->handle(Error("CTrMASK1", "").get()));
  EXPECT_TRUE(listener->handle(Reply("CTrSUCCESSFULL", "").get()));
  listener->ClearSetupErrors();
  EXPECT_TRUE(listener->handle(Reply("CTrSUCCESSFULL", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5004), 0xFFFFFFFFu, kContext),
                                  Posted(AppMessage(5004), 0, kContext), Posted(AppMessage(5004), 1, kContext)}));
}

TEST_F(SetupListenerTest, AnErrorToTheEndMarkerIsARefusedStepAndNoEvent) {
  listener->handle(Error("CTrSUCCESSFULL", "").get());
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(listener->GetSetupErrorText(), L"Error code: SUCCESSFULL\r\n");
  // The start marker reports again and leaves the list as it is.
  listener->handle(Reply("SETUPSTART", "").get());
  EXPECT_EQ(listener->GetSetupErrorText(), L"Error code: SUCCESSFULL\r\n");
}

TEST_F(SetupListenerTest, OnlyRepliesAndNmeaTextRepliesAreTaken) {
  NmeaTextReply nmea;
  nmea.tag = "SETUPSTART";
  EXPECT_TRUE(listener->handle(&nmea));
  NmeaGgaMessage gga;
  EXPECT_FALSE(listener->handle(&gga));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5004), 0xFFFFFFFFu, kContext)}));
}

TEST(SetupListenerSteps, AStepIsNamedByTheGreatestKeyNotAboveItWhenItHoldsThatKey) {
  const struct {
    const char* step;
    const wchar_t* line;
  } rows[] = {
      {"CTrANTENNARVR3a", L"Antenna: ANTENNARVR3a"},
      {"CTrMASK1", L"Error code: MASK1"},  // "MASK0" is the greatest key not above it
      {"CTrMASK01", L"Pdop Mask: MASK01"},
      {"CTrMASK", L"Elevation Mask: MASK"},
      {"CTrAAA", L"Error code: AAA"},  // below every key
      {"CTrZZZ", L"Error code: ZZZ"},
      {"CTrWAASX", L"WAAS Setup: WAASX"},
      {"CTrSERBASE2", L"Serial Base: SERBASE2"},
      {"CTr", L"Error code: "},
  };
  for (const auto& row : rows) EXPECT_EQ(CSetupListener::DescribeSetupStep(row.step, 3), row.line) << row.step;
}

TEST_F(SetupListenerTest, TheErrorTextHasALinePerRefusedStepInArrivalOrder) {
  EXPECT_EQ(listener->GetSetupErrorText(), L"");
  listener->handle(Error("CTrTURNOFF3", "").get());
  listener->handle(Error("CTrKPR1", "").get());
  EXPECT_EQ(listener->GetSetupErrorText(), L"Turn Off All: TURNOFF3\r\nKnown Point Rover: KPR1\r\n");
}

}  // namespace
