/*
 * Drives a listener with built receiver frames and checks what it keeps, traces and posts. Helper
 * functions lay out each frame body byte by byte, the test support decodes it into a message, and
 * handle takes that message; the tests then compare the getters, the captured trace and the sink's
 * events. A new link list or link event replaces the one before, while inquiry devices and
 * sessions pile up until a restart, a reply or a cap trims them. Each test has a fixture of its
 * own, so its lists start empty, but the order of messages within a test matters.
 */
#include "listeners/bluetooth_link_listener.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "platform/trace.h"
#include "support/listener_kit.h"
#include "support/receiver_frames.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kContext = 7;

// A little-endian body, field by field.
class Body {
 public:
  Body& u8(std::uint8_t v) { return put(v, 1); }
  Body& u16(std::uint16_t v) { return put(v, 2); }
  Body& u32(std::uint32_t v) { return put(v, 4); }
  // Sends the bit pattern of the double as eight bytes, so the value arrives exactly as it was
  // given.
  Body& f64(double v) { return put(std::bit_cast<std::uint64_t>(v), 8); }
  // The length goes first, in one byte, so a string must stay within 255 bytes. The cast would cut
  // a greater length, and the fields behind the string would then be read from the wrong place.
  Body& counted(const std::string& s) {
    u8(static_cast<std::uint8_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // Six different, consecutive bytes make a wrong order or offset show: first 0x10 gives
  // 10:11:12:13:14:15.
  Body& address(std::uint8_t first) {
    for (std::uint8_t i = 0; i < 6; ++i) u8(static_cast<std::uint8_t>(first + i));
    return *this;
  }
  Bytes bytes;

 private:
  // Appends the n lowest bytes of v, the lowest first: 513 is 0x0201 and goes in as 01 02.
  Body& put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// The records follow the leading byte end to end, with no count of links anywhere in the body.
// LinkRecord makes 1 + 1 + 6 + 1 + 1 = 10 bytes, so two records give a body of 21 bytes, and the
// "of 2" in the trace can only come from the length.
std::unique_ptr<CKVLMessage> Links(const std::vector<Bytes>& records) {
  Body b;
  b.u8(10);
  for (const Bytes& r : records) b.bytes.insert(b.bytes.end(), r.begin(), r.end());
  return testsupport::DecodedFrame(104, "Bs", b.bytes);
}

// The signal travels as a two's complement byte: -71 goes in as 0xB9. The chain ends in the member
// of a temporary, which is copied into the result before the temporary goes.
Bytes LinkRecord(std::uint8_t portType, char link, std::uint8_t first, std::int8_t signal, std::uint8_t quality) {
  return Body()
      .u8(portType)
      .u8(static_cast<std::uint8_t>(link))
      .address(first)
      .u8(static_cast<std::uint8_t>(signal))
      .u8(quality)
      .bytes;
}

// The first byte comes back as openFlag and the fourth as eventCode; the tests read nothing from
// the two zeros between them.
std::unique_ptr<CKVLMessage> Event(std::uint8_t code, std::uint8_t connect) {
  return testsupport::DecodedFrame(101, "BE", Body().u8(1).u8(0).u8(0).u8(code).address(0xA0).u8(connect).bytes);
}

// The address starts at the index, which ties a trace line to its device: index 2 shows as
// 02:03:04:05:06:07. The byte 0xB9 near the end is the signal, -71 when read as signed.
std::unique_ptr<CKVLMessage> Device(std::uint8_t count, std::uint8_t index, const std::string& name = "Rover") {
  return testsupport::DecodedFrame(
      102, "BD", Body().u8(count).u8(index).address(index).u32(0x5A020C).counted(name).u8(0xB9).u8(85).bytes);
}

// Only state 1 carries an address, positions and a comment; for another state the body is the
// state byte alone. The angles go in as radians, while the listener gives them out in degrees.
std::unique_ptr<CKVLMessage> Session(std::uint8_t state, const std::string& comment = "stake 12") {
  Body b;
  b.u8(state);
  if (state == 1)
    b.address(0x30)
        .f64(std::numbers::pi / 4)
        .f64(-std::numbers::pi / 2)
        .f64(312.25)
        .u8(4)
        .u8(5)
        .f64(std::numbers::pi / 6)
        .f64(std::numbers::pi)
        .f64(-12.5)
        .u16(513)
        .counted(comment);
  return testsupport::DecodedFrame(103, "SD", b.bytes);
}

class BluetoothLinkListener : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetTraceEnabled(true); }
  void TearDown() override { platform::SetTraceEnabled(false); }

  // The sink has to be declared before the listener, whose initializer reads it; members are built
  // in the order of their declaration.
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CBluetoothLinkListener listener{sink, kContext};
  testsupport::TraceCapture trace;
};

TEST_F(BluetoothLinkListener, IsKeptByItsCreatorAndSitsOnTheBsList) {
  EXPECT_FALSE(listener.isOwnedByList());
  EXPECT_EQ(CBluetoothLinkListener::kList, ListId::kBsListener);
}

TEST_F(BluetoothLinkListener, LinkListIsReplacedAndEachLinkTraced) {
  // The message is a temporary that is gone at the end of this statement, so what the getters
  // return afterwards must be the listener's own copy.
  ASSERT_TRUE(listener.handle(Links({LinkRecord(3, 'A', 0x10, -71, 85), LinkRecord(1, 'B', 0xF0, 5, 100)}).get()));
  const std::vector<LinkStateEntry> links = listener.getLinks();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].portType, 3u);
  EXPECT_EQ(links[0].linkCharacter, 'A');
  // The outer parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(links[0].address, (LinkAddress{0x10, 0x11, 0x12, 0x13, 0x14, 0x15}));
  EXPECT_EQ(links[0].signal, -71);
  EXPECT_EQ(links[0].quality, 85);
  // The signal is padded with zeros to four places, the sign included: -71 becomes -071 and 5
  // becomes 0005.
  EXPECT_TRUE(trace.contains("BTAK_LINK N0 of 2 10:11:12:13:14:15 pt=3 n=A r=-071dBm(085%)"));
  EXPECT_TRUE(trace.contains("BTAK_LINK N1 of 2 F0:F1:F2:F3:F4:F5 pt=1 n=B r=0005dBm(100%)"));
  // Link lists and link events post the context in the first word. Inquiry devices and sessions
  // post their list's length there and the context in the second.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5040), kContext, 0)}));

  trace.clear();
  // A message without links still replaces the list and still posts, so that whoever shows the
  // links learns they are gone; there is just no link to trace.
  ASSERT_TRUE(listener.handle(Links({}).get()));
  EXPECT_TRUE(listener.getLinks().empty());
  EXPECT_EQ(trace.count("BTAK_LINK"), 0);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5040), kContext, 0)}));
}

// Codes outside 1 to 3 are not refused: the record keeps the raw number, and only the name in the
// trace falls back to "Unknown".
TEST_F(BluetoothLinkListener, LinkEventIsKeptTracedAndPosted) {
  const struct {
    std::uint8_t code;
    const char* name;
  } kRows[] = {{1, "eBluetoothZemlEventConnEstablished"},
               {2, "eBluetoothZemlEventConnClosed"},
               {3, "eBluetoothZemlEventConnFailed"},
               {7, "Unknown"},
               {0, "Unknown"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    trace.clear();
    ASSERT_TRUE(listener.handle(Event(row.code, 1).get()));
    const LinkEventRecord e = listener.getLastEvent();
    EXPECT_EQ(e.openFlag, 1u);
    EXPECT_EQ(e.eventCode, row.code);
    EXPECT_EQ(e.address, (LinkAddress{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(e.connectFlag, 1);
    EXPECT_TRUE(trace.contains(std::string("BTAK_EVT A0:A1:A2:A3:A4:A5 o=1 ") + row.name + " c=1"));
    EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5041), kContext, 0)}));
    EXPECT_STREQ(BluetoothLinkEventName(row.code), row.name);
  }
}

TEST_F(BluetoothLinkListener, InquiryGrowsAndIndexOneStartsItAgain) {
  const struct {
    std::uint8_t index;
    // Length of the list after the message, as posted. It falls from 3 back to 1 at the fourth
    // row, because index 1 empties the list before the device is added.
    std::uint32_t length;
  } kRows[] = {{1, 1}, {2, 2}, {3, 3}, {1, 1}, {2, 2}};
  Events expected;
  for (const auto& row : kRows) {
    ASSERT_TRUE(listener.handle(Device(3, row.index).get()));
    expected.push_back(Posted(AppMessage(5042), row.length, kContext));
  }
  EXPECT_EQ(sink->take(), expected);
  LinkInquiryDevice d;
  ASSERT_TRUE(listener.getInquiryDevice(0, d));
  EXPECT_EQ(d.index, 1);
  EXPECT_EQ(d.deviceCount, 3);
  EXPECT_EQ(d.classOfDevice, 0x5A020Cu);
  EXPECT_EQ(d.name, "Rover");
  EXPECT_EQ(d.signal, -71);
  ASSERT_TRUE(listener.getInquiryDevice(1, d));
  EXPECT_EQ(d.index, 2);
  // The list was restarted and holds two devices, so position 2 is past its end, although three
  // had been kept before the restart.
  EXPECT_FALSE(listener.getInquiryDevice(2, d));
  EXPECT_EQ(d.index, 2) << "a refused index leaves the output alone";
  EXPECT_TRUE(trace.contains("DEV 02:03:04:05:06:07 N02 of 03 CLS=005A020C -071dBm(085%) NAME: Rover"));
}

TEST_F(BluetoothLinkListener, InquiryThatStartsPastIndexOneIsNotedAndKept) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(listener.handle(Device(4, 2).get()));
  ASSERT_TRUE(listener.handle(Device(4, 3).get()));
  const std::string debugOutput = testing::internal::GetCapturedStderr();
  EXPECT_EQ(debugOutput, "\n!!!BTAK BAD DATA!!!\n") << "written once: the list was empty only before the first";
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5042), 1, kContext), Posted(AppMessage(5042), 2, kContext)}));
  // Positions count from 0 in order of arrival and are independent of the index in the message:
  // here position 0 holds the device with index 2.
  LinkInquiryDevice d;
  ASSERT_TRUE(listener.getInquiryDevice(0, d));
  EXPECT_EQ(d.index, 2);
}

TEST_F(BluetoothLinkListener, SessionsAreAppendedAndTracedByState) {
  ASSERT_TRUE(listener.handle(Session(1).get()));
  ASSERT_TRUE(listener.handle(Session(0).get()));
  // Latitudes and longitudes are traced in degrees, so pi / 4 shows as 45.000000 and -pi / 2 as
  // -90.000000; the third number of each position passes through unconverted.
  EXPECT_TRUE(trace.contains("QUVAST 30:31:32:33:34:35 004 005 00513 CUR 45.000000 -90.000000 312.250 "
                             "MARK 30.000000 180.000000 -12.500 CMT:\"stake 12\""));
  EXPECT_TRUE(trace.contains("QUVAST FINISHED"));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5043), 1, kContext), Posted(AppMessage(5043), 2, kContext)}));
  // Neither session has state 9, so the checks below pass only if getSession writes the state.
  std::uint32_t state = 9;
  LinkSessionRecord r;
  ASSERT_TRUE(listener.getSession(0, state, r));
  EXPECT_EQ(state, 1u);
  EXPECT_EQ(r.address, (LinkAddress{0x30, 0x31, 0x32, 0x33, 0x34, 0x35}));
  EXPECT_DOUBLE_EQ(r.currentLatitude, 45.0);
  EXPECT_EQ(r.value3, 513);
  EXPECT_EQ(r.comment, "stake 12");
  ASSERT_TRUE(listener.getSession(1, state, r));
  EXPECT_EQ(state, 0u);
  EXPECT_FALSE(listener.getSession(2, state, r));
}

TEST_F(BluetoothLinkListener, InquiryReplyEmptiesBothListsAndPostsNothing) {
  ASSERT_TRUE(listener.handle(Device(2, 1).get()));
  ASSERT_TRUE(listener.handle(Session(1).get()));
  ASSERT_TRUE(listener.handle(Links({LinkRecord(1, 'A', 1, 0, 0)}).get()));
  // Drops the three events of the set-up, so that the check for an empty sink below speaks of the
  // replies alone.
  sink->take();

  // The tag must match as a whole, not just at its start, and an error reply with the right tag
  // does not count either.
  EXPECT_FALSE(listener.handle(testsupport::Reply("BT_AK_INQX", "").get()));
  EXPECT_FALSE(listener.handle(testsupport::Error("BT_AK_INQ", "").get()));
  LinkInquiryDevice d;
  EXPECT_TRUE(listener.getInquiryDevice(0, d)) << "another reply empties nothing";

  EXPECT_TRUE(listener.handle(testsupport::Reply("BT_AK_INQ", "").get()));
  EXPECT_FALSE(listener.getInquiryDevice(0, d));
  std::uint32_t state = 0;
  LinkSessionRecord r;
  EXPECT_FALSE(listener.getSession(0, state, r));
  EXPECT_EQ(listener.getLinks().size(), 1u) << "the links mirror the last Bs only";
  EXPECT_TRUE(sink->take().empty());

  // The next inquiry starts clean: its first device is not bad data.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(listener.handle(Device(2, 1).get()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5042), 1, kContext)}));
}

TEST_F(BluetoothLinkListener, OtherMessagesAreNotItsOwn) {
  EXPECT_FALSE(listener.handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(BluetoothLinkListener, ListsAreCappedAndTheOldestDropped) {
  // Index 2 throughout, so that no entry starts the list again.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(listener.handle(Device(0, 2, std::to_string(i)).get()));
  LinkInquiryDevice d;
  ASSERT_TRUE(listener.getInquiryDevice(0, d));
  // 300 devices went in and 255 stay, so the first 300 - 255 = 45, named "0" to "44", are gone.
  EXPECT_EQ(d.name, "45");
  ASSERT_TRUE(listener.getInquiryDevice(254, d));
  EXPECT_EQ(d.name, "299");
  EXPECT_FALSE(listener.getInquiryDevice(255, d));

  for (int i = 0; i < 4100; ++i) ASSERT_TRUE(listener.handle(Session(1, std::to_string(i)).get()));
  std::uint32_t state = 0;
  LinkSessionRecord r;
  ASSERT_TRUE(listener.getSession(0, state, r));
  // The same for sessions: 4100 - 4096 = 4 were dropped, and the oldest one left carries the
  // comment "4".
  EXPECT_EQ(r.comment, "4");
  ASSERT_TRUE(listener.getSession(4095, state, r));
  EXPECT_EQ(r.comment, "4099");
  EXPECT_FALSE(listener.getSession(4096, state, r));

  const Events events = sink->take();
  // Every message posts, also when it pushes an old entry out: 300 + 4100 = 4400.
  ASSERT_EQ(events.size(), 4400u);
  EXPECT_EQ(events[299], Posted(AppMessage(5042), 255, kContext)) << "the length stays at the cap";
  EXPECT_EQ(events.back(), Posted(AppMessage(5043), 4096, kContext));
  // 45 devices and 4 sessions were dropped, yet each list traces its full state once, not at each
  // drop.
  EXPECT_EQ(trace.count("inquiry list full at 255 entries"), 1);
  EXPECT_EQ(trace.count("session list full at 4096 entries"), 1);
}

TEST_F(BluetoothLinkListener, AccessorsCopyWhileTheReceiverThreadFeedsIt) {
  std::thread receiver([&] {
    for (int i = 0; i < 200; ++i) {
      // The index runs 1, 2, 3 and round again, so lists restart while the main thread reads. The
      // replies fall out of step with it: the one at i = 0 empties the list and i = 1 brings index
      // 2, so the bad data note may appear on stderr here without failing the test.
      listener.handle(Device(3, static_cast<std::uint8_t>(i % 3 + 1)).get());
      listener.handle(Links({LinkRecord(1, 'A', static_cast<std::uint8_t>(i), 0, 0)}).get());
      listener.handle(Session(1).get());
      listener.handle(Event(1, 0).get());
      if (i % 50 == 0) listener.handle(testsupport::Reply("BT_AK_INQ", "").get());
    }
  });
  for (int i = 0; i < 200; ++i) {
    LinkInquiryDevice d;
    // The list may be empty at any moment, so a refusal is fine; what matters is that a device
    // that is returned is complete.
    if (listener.getInquiryDevice(0, d)) {
      EXPECT_EQ(d.name, "Rover");
    }
    EXPECT_LE(listener.getLinks().size(), 1u);
    std::uint32_t state = 0;
    LinkSessionRecord r;
    if (listener.getSession(0, state, r)) {
      EXPECT_EQ(r.comment, "stake 12");
    }
    (void)listener.getLastEvent();
  }
  receiver.join();
  // The replies never empty the links, and each link message held one record, so one is left
  // however the threads interleaved.
  EXPECT_EQ(listener.getLinks().size(), 1u);
}

}  // namespace
