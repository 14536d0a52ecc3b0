/*
 * Checks how connection messages become events, and which messages two listeners leave alone. The
 * state listener packs a status or a failure, together with its receiver's context, into two
 * 32-bit words and records the last status; the check listener posts only when the probe's text
 * reply arrives. The last status belongs to the process and not to a listener, so it carries over
 * between listeners and tests, and threads may read it while others write it.
 */
#include "listeners/connection_listeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "device/device_base.h"
#include "receiver/nmea_messages.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Error;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using testsupport::Reply;
using Events = std::vector<RecordingEventSink::Event>;

// In a process of its own, so that no status has been seen yet.
TEST(ConnectionStateListener, TheLastStatusIsDisconnectedBeforeAnyStatus) {
  // This style starts the test program afresh for the child instead of only forking it, so a
  // status left by an earlier test cannot be inherited. The child hands the status back as its
  // exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(static_cast<int>(GetLastConnectionStatus())),
              ::testing::ExitedWithCode(ECS_DISCONNECTED), "");
}

// A status posts itself in the first word and, in the second, the low 16 bits of the device type
// below the low 16 of the context: 0x7ABCDE and 0x12345 give 0x2345BCDE. A failure packs 16 bits,
// 8 bits and the low 8 of the context into the first word: 0x1234, 5 and receiver 2 give
// 0x02051234. Its last value fills the second word whole, so -1 arrives as 0xFFFFFFFF.
TEST(ConnectionStateListener, StatusesAndFailuresArePackedIntoTheirWords) {
  const struct {
    const char* what;
    std::uint32_t context;
    ConnectionStatusMessage message;
    RecordingEventSink::Event event;
    // A failure leaves the last status as it was, so its row repeats the value of the row before.
    // That makes the order of the rows part of the test.
    std::uint32_t lastAfter;  // GetLastConnectionStatus after it
  } rows[] = {
      {"ready receiver 2", 2, ConnectionStatusMessage(1, ECS_DEVICE_READY),
       Posted(AppMessage(5002), 9, 1 + 2 * 65536), 9},
      {"failure of receiver 2", 2, ConnectionStatusMessage(1, ECS_CONNECTION_FAILURE, 0x1234, 5, 77),
       Posted(AppMessage(5001), 0x1234u | 5u << 16 | 2u << 24, 77), 9},
      {"found, wide context", 0x1FF, ConnectionStatusMessage(10, ECS_DEV_FOUND),
       Posted(AppMessage(5002), 5, 10 + 0x01FFu * 65536), 5},
      {"failure, wide context", 0x1FF, ConnectionStatusMessage(10, ECS_CONNECTION_FAILURE, 0xFFFF, 0xFF, -1),
       Posted(AppMessage(5001), 0xFFFFu | 0xFFu << 16 | 0xFFu << 24, 0xFFFFFFFFu), 5},
      {"wide device type", 0x12345, ConnectionStatusMessage(0x7ABCDE, ECS_DISCONNECTING),
       Posted(AppMessage(5002), 1, 0xBCDEu | 0x2345u << 16), 1},
      {"the device base's failure", 0, ConnectionStatusMessage(1, ECS_CONNECTION_FAILURE, 0, 0, 0),
       Posted(AppMessage(5001), 0, 0), 1},
      {"disconnected", 1, ConnectionStatusMessage(1, ECS_DISCONNECTED),
       Posted(AppMessage(5002), 2, 1 + 65536), 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto sink = std::make_shared<RecordingEventSink>();
    std::unique_ptr<CConnectionStateListener> listener(CreateConnectionStateListener(sink, row.context));
    ConnectionStatusMessage message = row.message;
    EXPECT_TRUE(listener->handle(&message));
    EXPECT_EQ(sink->take(), Events{row.event});
    EXPECT_EQ(GetLastConnectionStatus(), row.lastAfter);
  }
}

TEST(ConnectionStateListener, OnlyConnectionStatusMessagesAreRead) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CConnectionStateListener> listener(CreateConnectionStateListener(sink, 0));
  ConnectionStatusMessage ready(1, ECS_DEVICE_READY);
  // Puts a known status in place first; the check at the end then shows that none of the refused
  // messages changed it.
  ASSERT_TRUE(listener->handle(&ready));
  sink->take();
  testsupport::TestMessage stationEvent(message_ids::kStationEvent);
  NmeaTextReply nmea;
  EXPECT_FALSE(listener->handle(Reply("CHECK_CONNECTION_STATUS", "").get()));
  EXPECT_FALSE(listener->handle(&stationEvent));
  EXPECT_FALSE(listener->handle(&nmea));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(GetLastConnectionStatus(), static_cast<std::uint32_t>(ECS_DEVICE_READY));
}

// The first value must lie in 0 to 0xFFFF and the second in 0 to 0xFF. They are not cut to size:
// 0x10000 would turn into 0, and 0x100 moved up by 16 bits would land on bit 24, where the context
// begins. The message still counts as handled, but it leaves a trace line in place of an event.
TEST(ConnectionStateListener, AFailureWordThatDoesNotFitItsFieldIsRefused) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CConnectionStateListener> listener(CreateConnectionStateListener(sink, 1));
  testsupport::TraceCapture trace;
  for (ConnectionStatusMessage message : {ConnectionStatusMessage(1, ECS_CONNECTION_FAILURE, 0x10000, 0, 0),
                                          ConnectionStatusMessage(1, ECS_CONNECTION_FAILURE, -1, 0, 0),
                                          ConnectionStatusMessage(1, ECS_CONNECTION_FAILURE, 1, 0x100, 0)})
    EXPECT_TRUE(listener->handle(&message));
  EXPECT_EQ(sink->count(), 0u);
  EXPECT_EQ(trace.count("does not fit"), 3);
}

// Run under ThreadSanitizer: the last status is read on any thread while
// the device threads write it.
TEST(ConnectionStateListener, TheLastStatusIsReadWhileDevicesWriteIt) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CConnectionStateListener> first(CreateConnectionStateListener(sink, 0));
  std::unique_ptr<CConnectionStateListener> second(CreateConnectionStateListener(sink, 1));
  std::atomic<bool> done{false};
  const auto device = [&](CConnectionStateListener* listener) {
    for (int n = 0; n < 500; ++n) {
      // Even rounds write one status and odd rounds the other, so the reader has changes to run
      // into. The last round, 499, is odd on both threads.
      ConnectionStatusMessage message(1, n % 2 == 0 ? ECS_DEV_FOUND : ECS_DEVICE_READY);
      listener->handle(&message);
    }
  };
  std::thread a(device, first.get());
  std::thread b(device, second.get());
  std::thread reader([&] {
    while (!done) {
      const std::uint32_t status = GetLastConnectionStatus();
      // Disconnected is allowed because the reader may get there before the first write, when this
      // test runs alone.
      EXPECT_TRUE(status == ECS_DEV_FOUND || status == ECS_DEVICE_READY || status == ECS_DISCONNECTED)
          << status;
    }
  });
  a.join();
  b.join();
  // Set only after both writers have ended, so the reader keeps going for as long as they write.
  done = true;
  reader.join();
  // Whichever thread wrote last, its final status was the ready one.
  EXPECT_EQ(GetLastConnectionStatus(), static_cast<std::uint32_t>(ECS_DEVICE_READY));
  EXPECT_EQ(sink->count(), 1000u);
}

// ---- Connection check ----------------------------------------------------------

TEST(ConnectionCheckListener, OnlyATextReplyToTheProbePosts) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CConnectionCheckListener> listener(CreateConnectionCheckListener(sink, 1));
  // Carries the very tag the listener waits for, yet is refused below: the kind of message has to
  // fit as well as the tag.
  NmeaTextReply nmea;
  nmea.tag = "CHECK_CONNECTION_STATUS";
  ConnectionStatusMessage status(1, ECS_DEVICE_READY);
  EXPECT_TRUE(listener->handle(Reply("CHECK_CONNECTION_STATUS", "").get()));
  EXPECT_FALSE(listener->handle(Error("CHECK_CONNECTION_STATUS", "").get()));
  EXPECT_FALSE(listener->handle(Reply("CHECK_CONNECTION_STATUS_2", "").get()));
  EXPECT_FALSE(listener->handle(Reply("check_connection_status", "").get()));
  EXPECT_FALSE(listener->handle(&nmea));
  EXPECT_FALSE(listener->handle(&status));
  EXPECT_FALSE(listener->handle(nullptr));
  // Seven messages went in and one event came out, with the context in the first word.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5005), 1, 0)}));
}

}  // namespace
