/*
 * Feeds the tracking setup listener with replies and errors and checks the single event each
 * recognised one posts. Setting answers are independent of each other and go through a table, with
 * a new listener per row. The CTrTRACK replies build on each other: the listener gathers one flag
 * word over the steps and posts it after each, and step 0 starts it afresh. The return value is no
 * sign that an event was posted, since most rows post and still give false.
 */
#include "listeners/tracking_setup_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/app_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

TEST(TrackingSetupListener, EachAnswerPostsItsValueAndWhetherItWasTaken) {
  // GETSATSYS packs two switches into one number: the first "on" gives 1, the second 0x10000, both
  // together 0x10001. Without the braces the body yields 0.
  const struct {
    bool error;
    const char* tag;
    const char* body;
    std::uint32_t event;
    // The parsed value. An unknown TR_ word gives 0xFFFFFFFF, and "MPNEW" is one because case
    // matters there. An unknown antenna word gives 2, the same as "auto". A negative mask wraps,
    // so -3 is 0xFFFFFFFD.
    std::uint32_t wParam;
    // 1 for an accepted answer, 0 for an error. The antenna reply "both" has 0 as well, which is
    // what sets it apart from "auto".
    std::uint32_t lParam;
    // True in the TR_ rows alone; the other answers are posted and then left to whoever comes
    // next.
    bool result;
  } rows[] = {
      {false, "TR_MPCD", "mpnew", 5091, 1, 1, true},
      {false, "TR_MPCD", "normal\n", 5091, 0, 1, true},
      {true, "TR_MPCD", "", 5091, 0xFFFFFFFFu, 0, true},
      {false, "TR_MPPH", "MPNEW", 5092, 0xFFFFFFFFu, 1, true},
      {false, "GETSATSYS", "{on,on}", 5114, 0x10001, 1, false},
      {false, "GETSATSYS", "{on,off}", 5114, 1, 1, false},
      {false, "GETSATSYS", "{off,on}", 5114, 0x10000, 1, false},
      {false, "GETSATSYS", "ON,ON", 5114, 0, 1, false},
      {false, "ANTENNA", "ext", 5116, 0, 1, false},
      {false, "ANTENNA", "int", 5116, 1, 1, false},
      {false, "ANTENNA", "auto", 5116, 2, 1, false},
      {false, "ANTENNA", "both", 5116, 2, 0, false},
      {true, "ANTENNA", "ext", 5116, 0, 0, false},
      {true, "ANTENNA", "error", 5116, 2, 0, false},
      {false, "MEMORY", "2048", 5119, 2048, 1, false},
      {false, "MEMORY", "x", 5119, 0, 1, false},
      {false, "MEMORY", "4294967296", 5119, 0, 1, false},
      {false, "MASK", "10", 5115, 10, 1, false},
      {true, "MASK", "15 is out of range", 5115, 15, 0, false},
      {false, "ELMASKR", "5\r\n", 5117, 5, 1, false},
      {false, "ELMASKC", "-3", 5118, 0xFFFFFFFDu, 1, false},
      {false, "ELMASKC", "", 5118, 0, 1, false},
  };
  for (const auto& row : rows) {
    auto sink = std::make_shared<RecordingEventSink>();
    CTrackingSetupListener tracking(sink);
    const auto message = row.error ? Error(row.tag, row.body) : Reply(row.tag, row.body);
    EXPECT_EQ(tracking.handle(message.get()), row.result) << row.tag << " '" << row.body << "'";
    // Comparing the whole list also proves that there is no second event.
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(row.event), row.wParam, row.lParam)}))
        << row.tag << " '" << row.body << "'";
  }
}

TEST(TrackingSetupListener, TheScriptStepsGatherTheirBits) {
  // Step 0 is the one step tried both ways here: refused it sets bit 1, accepted it sets bit 2.
  for (const bool firstRefused : {false, true}) {
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CTrackingSetupListener> tracking(CreateTrackingSetupListener(sink));
    EXPECT_FALSE(tracking->handle((firstRefused ? Error("CTrTRACK0", "") : Reply("CTrTRACK0", "")).get()));
    EXPECT_FALSE(tracking->handle(Reply("CTrTRACK1", "").get()));
    EXPECT_FALSE(tracking->handle(Error("CTrTRACK2", "").get()));
    EXPECT_FALSE(tracking->handle(Reply("CTrTRACK3", "").get()));
    // Steps 1, 2 and 3 add 4, 8 and 16. After an accepted step 0 the posted words are therefore 2,
    // 6, 14 and 30.
    const std::uint32_t first = firstRefused ? 1 : 2;
    EXPECT_EQ(sink->take(),
              (Events{Posted(AppMessage(5110), first, 0), Posted(AppMessage(5110), first | 4, 0),
                      Posted(AppMessage(5110), first | 12, 0), Posted(AppMessage(5110), first | 28, 0)}));
    // A new script starts over.
    EXPECT_FALSE(tracking->handle(Reply("CTrTRACK0", "").get()));
    // 2 and not 30: the bits of the finished script are gone.
    EXPECT_EQ(tracking->getTrackingFlags(), 2u);
  }

  auto sink = std::make_shared<RecordingEventSink>();
  CTrackingSetupListener tracking(sink);
  // Without a step 0 before it, a step adds its bit to an empty word. An accepted step 2 gives the
  // same 8 as the refused one above.
  EXPECT_FALSE(tracking.handle(Reply("CTrTRACK2", "").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5110), 8, 0)}));
}

TEST(TrackingSetupListener, OtherMessagesPostNothing) {
  auto sink = std::make_shared<RecordingEventSink>();
  CTrackingSetupListener tracking(sink);
  EXPECT_FALSE(tracking.handle(nullptr));
  EXPECT_FALSE(tracking.handle(Reply("CTrTRACK4", "").get()));
  EXPECT_FALSE(tracking.handle(Reply("TR_MP", "normal").get()));
  EXPECT_FALSE(tracking.handle(Reply("MASK1", "10").get()));
  // Too large for 32 bits, and for a mask that means no event at all, whereas the oversized MEMORY
  // value in the table is posted as 0.
  EXPECT_FALSE(tracking.handle(Reply("MASK", "99999999999").get()));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(tracking.getTrackingFlags(), 0u);
}

}  // namespace
