/*
 * Hands text and error replies to the two rover RTK listeners and compares the events that reach a
 * recording sink. A reply's tag picks the event and its body the value. The return value tells
 * whether the listener took the reply, which is not the same as having posted something. One piece
 * of state matters between replies: the multi-base switch set by CD2, which decides whether CD3,
 * CD4 and CD5 post.
 */
#include "listeners/rover_rtk_listeners.h"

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

// An error reply with the tag is taken too: it posts 0 where a text reply posts 1. The tag is
// compared whole and with its case.
TEST(RrtkListener, OnlyTheExactTagReportsTheReset) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CRrtkListener> rrtk(CreateRrtkListener(sink));
  EXPECT_TRUE(rrtk->handle(Reply("RRTK", "").get()));
  EXPECT_TRUE(rrtk->handle(Error("RRTK", "denied").get()));
  // The driver's own reset lines carry these tags.
  EXPECT_FALSE(rrtk->handle(Reply("RRTKOn", "").get()));
  EXPECT_FALSE(rrtk->handle(Reply("RRTKOff", "").get()));
  EXPECT_FALSE(rrtk->handle(Reply("rrtk", "").get()));
  EXPECT_FALSE(rrtk->handle(nullptr));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5089), 1, 0), Posted(AppMessage(5089), 0, 0)}));
}

// Bodies are trimmed and compared without regard to case, but as whole words: for RTKR3 "n" gives
// 1 while "none" gives 3, like "on". An RTKR4 version it does not know falls back to 0. CD1 posts
// its number as 32 unsigned bits, so "-2" arrives as 0xFFFFFFFE.
TEST(RoverRtkListener, EachSettingReplyPostsItsValue) {
  const struct {
    const char* tag;
    const char* body;
    std::uint32_t event;
    std::uint32_t value;
  } rows[] = {
      {"RTKR1", " HIGH \r\n", 5070, 0}, {"RTKR1", "medium", 5070, 1},  {"RTKR1", "Low", 5070, 2},
      {"RTKR2", "extrap", 5071, 0},     {"RTKR2", "DELAY", 5071, 1},   {"RTKR3", "on", 5072, 3},
      {"RTKR3", "y", 5072, 3},          {"RTKR3", "off", 5072, 1},     {"RTKR3", "n", 5072, 1},
      {"RTKR3", "none", 5072, 3},       {"RTKR3", "OFF", 5072, 1},     {"RTKR4", "v2.2", 5069, 1},
      {"RTKR4", "V2.3", 5069, 2},       {"RTKR4", "v2.1", 5069, 0},    {"RTKR4", "v3", 5069, 0},
      {"ROVERRTCM", "on", 5067, 1},     {"ROVERRTCM", "off", 5067, 0}, {"ROVERCMR", "ON", 5068, 1},
      {"ROVERCMR", "", 5068, 0},        {"CD1", "30", 5073, 30},       {"CD1", "x", 5073, 0},
      {"CD1", "-2", 5073, 0xFFFFFFFEu}, {"CD2", "on", 5074, 1},        {"CD2", "off", 5074, 0},
  };
  for (const auto& row : rows) {
    // A new listener for each row keeps the multi-base state of one row out of the next.
    auto sink = std::make_shared<RecordingEventSink>();
    CRoverRtkListener rover(sink);
    EXPECT_TRUE(rover.handle(Reply(row.tag, row.body).get())) << row.tag << " '" << row.body << "'";
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(row.event), row.value, 0)}))
        << row.tag << " '" << row.body << "'";
  }
}

// The oversized CD1 number differs from the other rows: the reply counts as handled, yet nothing
// is posted, since 99999999999 does not fit in 32 bits.
TEST(RoverRtkListener, WordsItDoesNotKnowPostNothing) {
  auto sink = std::make_shared<RecordingEventSink>();
  CRoverRtkListener rover(sink);
  EXPECT_FALSE(rover.handle(Reply("RTKR1", "extralow").get()));
  EXPECT_FALSE(rover.handle(Reply("RTKR2", "").get()));
  EXPECT_FALSE(rover.handle(Reply("RTKR3", "maybe").get()));
  EXPECT_TRUE(rover.handle(Reply("CD1", "99999999999").get()));
  EXPECT_FALSE(rover.handle(Error("RTKR1", "high").get()));
  EXPECT_FALSE(rover.handle(Error("CD2", "on").get()));
  EXPECT_FALSE(rover.handle(Reply("RTKR5", "on").get()));
  EXPECT_FALSE(rover.handle(Reply("rtkr1", "high").get()));
  EXPECT_FALSE(rover.handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_FALSE(rover.isMultiBaseCodeDifferentialOn());
}

// CD3, CD4 and CD5 post the values 0, 1 and 2 of one event, and just for "on". An "off", or an
// "on" while multi-base is off, is still taken and returns true, but stays silent.
TEST(RoverRtkListener, TheSelectionMethodsPostOnlyWhileMultiBaseIsOn) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CRoverRtkListener> rover(CreateRoverRtkListener(sink));
  EXPECT_TRUE(rover->handle(Reply("CD4", "on").get()));
  EXPECT_TRUE(rover->handle(Reply("CD2", "off").get()));
  EXPECT_TRUE(rover->handle(Reply("CD4", "on").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5074), 0, 0)}));

  EXPECT_TRUE(rover->handle(Reply("CD2", " On ").get()));
  EXPECT_TRUE(rover->isMultiBaseCodeDifferentialOn());
  EXPECT_TRUE(rover->handle(Reply("CD3", "off").get()));
  EXPECT_TRUE(rover->handle(Reply("CD4", "ON").get()));
  EXPECT_TRUE(rover->handle(Reply("CD5", "on").get()));
  EXPECT_TRUE(rover->handle(Reply("CD3", "on").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5074), 1, 0), Posted(AppMessage(5075), 1, 0),
                                  Posted(AppMessage(5075), 2, 0), Posted(AppMessage(5075), 0, 0)}));
}

}  // namespace
