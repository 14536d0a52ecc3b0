// The long-range proxy port on its whole road: the receiver driver over a
// pseudo-terminal, the scripted receiver answering the set-up and sending
// chunk frames, and the port's pipes between.
#include "listeners/long_range_proxy_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/port.h"
#include "receiver/checksum.h"
#include "support/receiver_road.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::kSoon;
using testsupport::ReplyFrame;
using testsupport::ReplyKind;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::BtakOxaProxyPort;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::IPortObserver;
using vrn::comm::vrn_ports::RSPort;

constexpr unsigned kComNumber = 151;
// The order counts: one test answers indexes 0 to 2 and holds back index 3, so the command whose
// reply completes the set-up must stay last.
const char* const kTags[] = {"OXA_PROXY_SETUP", "SET_PROXY_EWRAP", "SET_PROXY_ECHO", "SET_PROXY_ECHO_PORT"};

// Digits are filled from the right, four bits at a time, and the width is fixed: Hex(131, 3) gives
// "083". Bits beyond the asked width are dropped.
std::string Hex(unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

// One chunk frame as the receiver frames it.
std::string ChunkFrame(char channel, const std::string& payload) {
  // The length field counts the channel letter, the payload and the two check digits, hence the 3.
  // A payload of 128 bytes gives 131, written "083".
  std::string frame = ">>" + Hex(static_cast<unsigned>(payload.size()) + 3, 3) + channel + payload;
  // The check covers everything from ">>" to the end of the payload. The line feed is added after
  // it and counts neither in the check nor in the length.
  frame += Hex(VrnCheckValue8(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()), 2) + "\n";
  return frame;
}

// The alphabet repeats every 26 bytes, which does not divide 128, so chunks cut at 0, 128 and 256
// begin with 'a', 'y' and 'w'. A swapped or doubled chunk therefore shows in a comparison.
std::string Letters(std::size_t n) {
  std::string text(n, 'a');
  for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// What the receiver's link sent, as its observers see it.
class SentRecorder : public IPortObserver {
 public:
  void onDataSent(const unsigned char* data, unsigned int size) override {
    std::scoped_lock guard(lock_);
    sent_.append(reinterpret_cast<const char*>(data), size);
  }
  void onDataReceived(const unsigned char*, unsigned int) override {}
  std::string sent() {
    std::scoped_lock guard(lock_);
    return sent_;
  }

 private:
  // Guards sent_, since a test polls the text while bytes may still be reported from another
  // thread.
  std::mutex lock_;
  std::string sent_;
};

// The getter lambda captures nothing, so it reaches the fixture's model through this pointer. It
// is set before the getter is installed and cleared after the earlier getter is back.
IReceiverModel* g_receiver = nullptr;

class LongRangeProxyRoad : public testsupport::ReceiverRoad {
 protected:
  LongRangeProxyRoad() : ReceiverRoad(kComNumber) {}

  // The getter and the raw hook are in place before the connection is made. Automatic answers
  // start only afterwards, so a test that wants to reply by hand calls far.silent(true) first.
  void SetUp() override {
    g_receiver = &model;
    previous_ = SetProxyReceiverGetter([] { return g_receiver; });
    // Everything the driver sends past the connection, raw.
    // The hook holds its log: a call of the fake's thread may outlive the fixture's members.
    far.setRawHook([log = raw_](std::string_view bytes) {
      std::scoped_lock guard(log->lock);
      log->bytes.append(bytes);
      return std::size_t{0};
    });
    ASSERT_TRUE(Connect());
    far.answerAllTags();
  }
  void TearDown() override {
    // The fixture lets go of its port first, while the driver and the getter it works with are
    // still there. Only then does the base take down the road.
    port.reset();
    ReceiverRoad::TearDown();
    SetProxyReceiverGetter(previous_);
    g_receiver = nullptr;
  }

  std::string raw() {
    std::scoped_lock guard(raw_->lock);
    return raw_->bytes;
  }
  // The chunk frames that reached the receiver, in order.
  std::string framesSent() {
    const std::string all = raw();
    std::string frames;
    // Each frame runs from ">>" to the next line feed, and bytes between frames are skipped. A
    // frame whose line feed has not arrived ends the scan, so callers poll until the expected text
    // is complete.
    for (std::size_t at = all.find(">>"); at != std::string::npos; at = all.find(">>", at)) {
      const std::size_t end = all.find('\n', at);
      if (end == std::string::npos) break;
      frames += all.substr(at, end + 1 - at);
      at = end;
    }
    return frames;
  }
  // open() blocks until its replies arrive, so it runs on its own thread. get() is called only
  // once the result is ready, and the future's destructor waits for the thread, which keeps the
  // captured this valid.
  bool openPort() {
    auto opened = std::async(std::launch::async, [this] { return port->open(); });
    return opened.wait_for(kSoon) == std::future_status::ready && opened.get();
  }

  std::shared_ptr<BtakOxaProxyPort> port = std::make_shared<BtakOxaProxyPort>();

 private:
  // The getter found at SetUp, put back at TearDown so that the replacement does not outlast the
  // test.
  ProxyReceiverGetter previous_ = nullptr;
  struct RawLog {
    std::mutex lock;
    std::string bytes;
  };
  std::shared_ptr<RawLog> raw_ = std::make_shared<RawLog>();
};

TEST_F(LongRangeProxyRoad, OpenSucceedsOnlyOnTheReplyToTheLastSetUpCommand) {
  // Turns off the answers that SetUp switched on, so that the test alone decides which command is
  // answered and when.
  far.silent(true);
  auto opened = std::async(std::launch::async, [this] { return port->open(); });
  // The fourth command is seen although none has been answered yet: open() sends the whole set-up
  // without waiting for a reply between commands.
  ASSERT_TRUE(Eventually([&] { return raw().find("%SET_PROXY_ECHO_PORT%") != std::string::npos; }));
  // The first three are taken; the last one is not answered yet.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(far.send(ReplyFrame(ReplyKind::RE, kTags[i], "")));
  // Three of four replies must not be enough. The short wait gives a premature return time to show
  // itself.
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(port->isOpen());
  ASSERT_TRUE(far.send(ReplyFrame(ReplyKind::RE, kTags[3], "")));
  ASSERT_EQ(opened.wait_for(kSoon), std::future_status::ready);
  EXPECT_TRUE(opened.get());
  EXPECT_TRUE(port->isOpen());
}

TEST_F(LongRangeProxyRoad, ARefusalOfAnySetUpCommandEndsTheOpenAtOnce) {
  for (const char* tag : kTags) {
    SCOPED_TRACE(tag);
    // One tag is refused at a time while the others are still answered, and each round uses a new
    // port, so a failure points to the tag in the trace.
    far.refuse(tag, "");
    auto refused = std::make_shared<BtakOxaProxyPort>();
    auto opened = std::async(std::launch::async, [&] { return refused->open(); });
    // Well before the 20 s of the wait.
    ASSERT_EQ(opened.wait_for(kSoon), std::future_status::ready);
    EXPECT_FALSE(opened.get());
    EXPECT_FALSE(refused->isOpen());
    // Undoes the refusal, or the next round would have two refused commands.
    far.answer(tag, "");
  }
}

TEST_F(LongRangeProxyRoad, SendReachesTheReceiverAsChunkFramesOfChannelO) {
  ASSERT_TRUE(openPort());
  // 300 bytes do not divide evenly into chunks of 128: two full chunks and a rest of 44 are
  // expected.
  const std::string bytes = Letters(300);
  ASSERT_EQ(port->send(reinterpret_cast<const unsigned char*>(bytes.data()), 300, AsyncTimer(1000)),
            IPort::Ok);
  const std::string expected = ChunkFrame('O', bytes.substr(0, 128)) +
                               ChunkFrame('O', bytes.substr(128, 128)) + ChunkFrame('O', bytes.substr(256));
  // A frame adds 9 bytes to its payload: 2 for ">>", 3 length digits, the channel, 2 check digits
  // and the line feed. So 128 gives 137 and 44 gives 53.
  ASSERT_EQ(expected.size(), 137u + 137u + 53u);
  ASSERT_TRUE(Eventually([&] { return framesSent().size() >= expected.size(); }));
  EXPECT_EQ(framesSent(), expected);

  // A second send goes the same way, after the first.
  ASSERT_EQ(port->send(reinterpret_cast<const unsigned char*>("ok"), 2, AsyncTimer(1000)), IPort::Ok);
  // The 11 bytes are the 9 of framing and the 2 of "ok".
  ASSERT_TRUE(Eventually([&] { return framesSent().size() >= expected.size() + 11; }));
  EXPECT_EQ(framesSent(), expected + ChunkFrame('O', "ok"));
}

TEST_F(LongRangeProxyRoad, ChunkPayloadsOfChannelOAreReadBackThroughThePort) {
  ASSERT_TRUE(openPort());
  // The frame of channel P sits between two of channel O. If it were let through, the 11 bytes
  // read below would be "hello other" instead of the 6 and 5 bytes of the two O payloads.
  ASSERT_TRUE(far.send(ChunkFrame('O', "hello ") + ChunkFrame('P', "other") + ChunkFrame('O', "world")));
  unsigned char buffer[16] = {};
  EXPECT_EQ(port->receiveFast(buffer, 11, AsyncTimer(2000)), 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 11), "hello world");
  unsigned char byte = 0;
  ASSERT_TRUE(far.send(ChunkFrame('O', "!")));
  EXPECT_TRUE(port->receiveByte(&byte, AsyncTimer(2000)));
  EXPECT_EQ(byte, '!');

  // Closed, the port hears the channel no more.
  port->close();
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(port->receiveImmediately(buffer, sizeof buffer), 0);
}

TEST_F(LongRangeProxyRoad, AnOpenAfterACloseCarriesDataOnNewPipes) {
  ASSERT_TRUE(openPort());
  const std::int32_t first = port->pipeId();
  port->close();
  // A port that was closed reports NoTime here, unlike a port without any receiver, whose send
  // gives PortError.
  EXPECT_EQ(port->send(reinterpret_cast<const unsigned char*>("x"), 1, AsyncTimer(100)), IPort::NoTime);

  ASSERT_TRUE(openPort());
  EXPECT_NE(port->pipeId(), first);
  ASSERT_EQ(port->send(reinterpret_cast<const unsigned char*>("again"), 5, AsyncTimer(1000)), IPort::Ok);
  // The comparison is with all frames sent so far, so it also shows that the "x" refused while
  // closed was not kept and sent after the reopening.
  ASSERT_TRUE(Eventually([&] { return framesSent() == ChunkFrame('O', "again"); }));
  ASSERT_TRUE(far.send(ChunkFrame('O', "back")));
  unsigned char buffer[4] = {};
  EXPECT_EQ(port->receiveFast(buffer, 4, AsyncTimer(2000)), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "back");
}

TEST_F(LongRangeProxyRoad, ACloseBeforeTheFirstOpenLeavesNoSignalForIt) {
  // If this close left its end signal standing, the open below would take it for its own and fail
  // at once instead of waiting for replies.
  port->close();
  far.silent(true);
  auto opened = std::async(std::launch::async, [this] { return port->open(); });
  ASSERT_TRUE(Eventually([&] { return raw().find("%SET_PROXY_ECHO_PORT%") != std::string::npos; }));
  EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "it waits";
  for (const char* tag : kTags) ASSERT_TRUE(far.send(ReplyFrame(ReplyKind::RE, tag, "")));
  ASSERT_EQ(opened.wait_for(kSoon), std::future_status::ready);
  EXPECT_TRUE(opened.get());
}

TEST_F(LongRangeProxyRoad, ACloseWhileOpenWaitsEndsTheOpenWithFailure) {
  far.silent(true);
  auto opened = std::async(std::launch::async, [this] { return port->open(); });
  ASSERT_TRUE(Eventually([&] { return raw().find("%SET_PROXY_ECHO_PORT%") != std::string::npos; }));
  // Called from the test's thread while open() is blocked on the other one. Without a reply, only
  // this call can end the wait within kSoon.
  port->close();
  ASSERT_EQ(opened.wait_for(kSoon), std::future_status::ready);
  EXPECT_FALSE(opened.get());
}

TEST_F(LongRangeProxyRoad, ASensitiveSendReachesTheReceiverWholeAndItsTraceMasked) {
  SentRecorder recorder;
  ASSERT_TRUE(model.AddPortObserver(&recorder));
  // Removes the observer however the test ends, including the early return of a failed ASSERT. It
  // is declared after the recorder and so destroyed before it, which keeps the model from holding
  // a dangling pointer.
  struct Detach {
    IReceiverModel& model;
    IPortObserver* observer;
    ~Detach() { model.RemovePortObserver(observer); }
  } detach{model, &recorder};
  ASSERT_TRUE(openPort());
  // Capture starts after the port is open, so the set-up is not among the lines examined.
  testsupport::TraceCapture trace;
  platform::SetTraceEnabled(true);
  port->setTraceEnabled(true);
  const std::string line = "LOGIN,SECRET42;";
  // The last two arguments give the secret's offset and length in the payload: "LOGIN," takes 6
  // characters and "SECRET42" takes 8.
  EXPECT_EQ(port->sendSensitive(reinterpret_cast<const unsigned char*>(line.data()),
                                static_cast<unsigned int>(line.size()), AsyncTimer(1000), 6, 8),
            IPort::Ok);
  const std::string frame = ChunkFrame('O', line);
  ASSERT_TRUE(Eventually([&] { return framesSent() == frame; }));
  // The observer sees the frame masked from the secret to the check digits
  // after it: the frame's head, payload byte 6 on. It has seen the set-up
  // lines before, so the wait is for the frame itself.
  std::string masked = frame;
  // The secret starts at 12: 6 bytes of frame head and 6 of "LOGIN,". The frame has 24 bytes, so
  // 24 - 13 = 11 are masked: the secret, the semicolon and the two check digits. The line feed
  // stays.
  masked.replace(12, frame.size() - 13, frame.size() - 13, '*');
  EXPECT_TRUE(Eventually([&] { return recorder.sent().find(masked) != std::string::npos; }))
      << recorder.sent();
  EXPECT_EQ(recorder.sent().find("SECRET42"), std::string::npos);
  platform::SetTraceEnabled(false);
  // "SECRET42" in the hex of the trace.
  for (const std::string& text : trace.lines())
    EXPECT_EQ(text.find("53 45 43 52 45 54 34 32"), std::string::npos) << text;
  // Proves that the send was traced at all, without which the search for the secret's hex would
  // pass on an empty trace.
  EXPECT_TRUE(trace.contains("[BtakOxaProxyPort::send]"));
}

// ---- Without a receiver ------------------------------------------------------------

class LongRangeProxyPort : public ::testing::Test {
 protected:
  // The clock and its scope are declared before the port, so the port is built under the manual
  // clock and destroyed before that clock is taken away.
  platform::ManualClock clock{1000 * platform::kNsPerMs, false};
  platform::ScopedClock scoped{clock};
  BtakOxaProxyPort port;
};

TEST_F(LongRangeProxyPort, ReceiveImmediatelyWithNothingReceivedReturnsAtOnce) {
  unsigned char buffer[8] = {};
  EXPECT_EQ(port.receiveImmediately(buffer, sizeof buffer), 0);
  // process() hands the port bytes directly, as the arrival of channel data would, so reading can
  // be tested without opening it.
  port.process(reinterpret_cast<const unsigned char*>("abc"), 3);
  EXPECT_EQ(port.receiveImmediately(buffer, 2), 2);
  EXPECT_EQ(port.receiveImmediately(buffer + 2, sizeof buffer), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
}

TEST_F(LongRangeProxyPort, ReceiveFastWaitsForAllItAskedUntilTheDeadline) {
  port.process(reinterpret_cast<const unsigned char*>("1234"), 4);
  unsigned char buffer[10] = {};
  // The deadline is made before the thread starts and before the clock moves, so its 300 ms count
  // from the same instant however late the reader gets going.
  const AsyncTimer deadline(300);
  auto got = std::async(std::launch::async, [&] { return port.receiveFast(buffer, 10, deadline); });
  // At 299 ms the reader must still wait for the 6 missing bytes. One more millisecond reaches the
  // deadline, and it returns the 4 it has.
  clock.advanceMs(299);
  EXPECT_EQ(got.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.advanceMs(1);
  ASSERT_EQ(got.wait_for(kSoon), std::future_status::ready);
  EXPECT_EQ(got.get(), 4);
}

TEST_F(LongRangeProxyPort, WithoutAReceiverItNeitherOpensNorSends) {
  const ProxyReceiverGetter previous = SetProxyReceiverGetter(nullptr);
  EXPECT_FALSE(port.open());
  EXPECT_EQ(port.send(reinterpret_cast<const unsigned char*>("x"), 1, AsyncTimer(100)), IPort::PortError);
  // The getter is global to the program, so the one found is put back for later tests.
  SetProxyReceiverGetter(previous);
}

TEST_F(LongRangeProxyPort, AnEventOfAnotherMessageIsAGuardFailureAndChangesNothing) {
  testsupport::TraceCapture trace;
  // The identifier differs from the one the port listens for, so the call must stop at the guard,
  // which leaves this trace line.
  port.onEvent(AppMessage(5046), 1, 4);
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (messageId) does not match (IM_GNSS_RECEIVER_REPLIED)."))
      << testing::PrintToString(trace.lines());
}

}  // namespace
