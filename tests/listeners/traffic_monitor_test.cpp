/*
 * Feeds blocks of sent and received bytes to the traffic monitor and reads back the text it keeps.
 * Both directions end up in one text in the order of the calls, with control bytes made readable
 * and secrets masked. An event follows each block, posted once the monitor's lock is free, so that
 * a sink may read the monitor from within the call.
 */
#include "listeners/traffic_monitor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "support/recording_event_sink.h"

namespace {

// The pointer leads into the string itself and is good just as long as that string lives and stays
// unchanged.
const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

void Send(CommTrafficMonitor& monitor, bool sent, const std::string& bytes) {
  if (sent) {
    monitor.onDataSent(Bytes(bytes), static_cast<unsigned>(bytes.size()));
  } else {
    monitor.onDataReceived(Bytes(bytes), static_cast<unsigned>(bytes.size()));
  }
}

TEST(TrafficMonitor, JoinsEscapedBlocksAndPostsAfterEach) {
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  std::unique_ptr<CommTrafficMonitor> monitor(CommTrafficMonitor::create(sink, 7, true));
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->isActive());
  EXPECT_FALSE(monitor->handle(nullptr));

  // The second of the two line ends does not show up in the text expected below, which has a
  // single CR LF.
  Send(*monitor, true, "AB\r\n\r\n");
  // The explicit length does not depend on a terminating zero. These two control bytes have names
  // in the text; the two of the next block become one dot each.
  Send(*monitor, false, std::string("\x02OK\x03", 4));
  Send(*monitor, false, "\xc8\x07z");
  std::string text;
  monitor->getText(text);
  EXPECT_EQ(text,
            "AB\r\n(STX)OK(ETX).."
            "z");
  EXPECT_EQ(monitor->totalLength(), text.size());
  monitor->getLastText(text);
  // Just the last block, in its escaped form, not the text gathered so far.
  EXPECT_EQ(text, "..z");

  const auto posted = testsupport::Posted(AppMessage(5248), 7, 0);
  EXPECT_EQ(sink->take(), (std::vector<testsupport::RecordingEventSink::Event>{posted, posted, posted}));

  monitor->clear();
  monitor->getText(text);
  EXPECT_EQ(text, "");
  monitor->getLastText(text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(monitor->totalLength(), 0u);
}

TEST(TrafficMonitor, InactiveMonitorStillCollects) {
  // A monitor without a sink must work as well: it gathers and posts nowhere. The inactive flag is
  // reported but does not stop the gathering.
  CommTrafficMonitor monitor(nullptr, 0, false);
  EXPECT_FALSE(monitor.isActive());
  Send(monitor, true, "x");
  std::string text;
  monitor.getText(text);
  EXPECT_EQ(text, "x");
}

TEST(TrafficMonitor, SecretsAreMaskedBeforeTheyAreKept) {
  CommTrafficMonitor monitor(nullptr, 0, true);
  Send(monitor, true, "%1%set,modem/a/pin,");
  // The secret comes in a block of its own, so the monitor must remember from the block before
  // that a secret value is due.
  Send(monitor, true, "4711\r\n");
  std::string text;
  monitor.getText(text);
  EXPECT_EQ(text.find("4711"), std::string::npos) << text;
  EXPECT_NE(text.find("set,modem/a/pin,"), std::string::npos) << text;
}

// A sink that reads the monitor back while it is being told: it would hang
// if the monitor posted while holding its own lock.
class ReadingSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
    // The pointer is set after the monitor has been built, because the monitor needs the sink
    // first.
    if (monitor != nullptr) monitor->getLastText(seen);
    return true;
  }
  CommTrafficMonitor* monitor = nullptr;
  std::string seen;
};

TEST(TrafficMonitor, PostsAfterReleasingItsLock) {
  auto sink = std::make_shared<ReadingSink>();
  CommTrafficMonitor monitor(sink, 1, true);
  sink->monitor = &monitor;
  Send(monitor, false, "$GPGGA");
  // The text is already there when the event arrives, so the block is stored before it is posted.
  EXPECT_EQ(sink->seen, "$GPGGA");
}

}  // namespace
