/*
 * Covers the timer, the null port and the reporting that RSPort does for the ports derived from
 * it. MemoryPort replaces only the transfer itself: its send writes to a string and hands each
 * block to notifySent, and deliver hands bytes to notifyReceived. From there RSPort passes them to
 * the trace and to the observers, masking secrets in both while the string keeps the true bytes.
 * The port counter and the application's trace switch are shared by the whole process, so a test
 * that depends on their value sets it first.
 */
#include "ports/port.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/trace.h"
#include "support/bytes.h"
#include "support/trace_capture.h"
#include "support/traffic_recorder.h"

namespace {

using namespace vrn::comm::vrn_ports;
using platform::kNsPerMs;
using platform::ManualClock;
using platform::ScopedClock;
using testsupport::Bytes;
using testsupport::Text;
using testsupport::TrafficRecorder;

// A real port over memory: what it sends goes to `wire`, in chunks of at most
// `chunk` bytes, each reported as the real ports do.
class MemoryPort : public RSPort {
 public:
  explicit MemoryPort(const char* prefix = "") : prefix_(prefix) {}

  // Each call takes the next number of the shared port counter for the log names, so opening again
  // after a close gives new names.
  void open() {
    setLogNames(prefix_);
    open_ = true;
  }
  // Imitates incoming data without any receive call; the bytes go straight to the trace and the
  // observers.
  void deliver(const std::string& bytes) {
    notifyReceived(Bytes(bytes), static_cast<unsigned>(bytes.size()));
  }

  bool receiveByte(unsigned char*, const AsyncTimer&) override { return false; }
  int receiveImmediately(unsigned char*, unsigned int) override { return 0; }
  // Returns a fixed 7 and leaves the buffer alone, so a test can recognise that receive() ended up
  // here.
  int receiveFast(unsigned char*, unsigned int, const AsyncTimer&) override {
    ++fastReads;
    return 7;
  }
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer&) override {
    if (!open_) return PortError;
    // Both questions are asked while the send is running, because RSPort treats the bytes as
    // sensitive only for the duration of sendSensitive.
    sensitiveSeen = sendIsSensitive();
    description = describeSend(data, size).str();
    if (reframe) {
      // Frames the bytes into a buffer of its own before writing.
      const std::string framed = "<" + Text(data, size) + ">";
      wire += framed;
      notifySent(Bytes(framed), static_cast<unsigned>(framed.size()));
      return Ok;
    }
    // Each round reports just the bytes it wrote: 13 bytes with a chunk of 3 give blocks of 3, 3,
    // 3, 3 and 1. A size of 0 runs no round and reports nothing. The chunk must not be 0, or the
    // loop would not advance.
    for (unsigned int done = 0; done < size; done += chunk) {
      const unsigned int n = std::min(chunk, size - done);
      wire.append(reinterpret_cast<const char*>(data + done), n);
      notifySent(data + done, n);
    }
    return Ok;
  }
  RetCode purge() override { return Ok; }
  void close() override { open_ = false; }
  bool isOpen() override { return open_; }

  std::string wire;
  // Large enough by default that each test line goes out as one block; a test lowers it to get
  // partial writes.
  unsigned int chunk = 1u << 20;
  // Makes send report bytes that differ in number and position from those it was given.
  bool reframe = false;
  bool sensitiveSeen = false;
  std::string description;
  int fastReads = 0;

 private:
  // Only the pointer is kept, so the text must outlive the port; the tests pass string literals.
  const char* prefix_;
  bool open_ = false;
};

TEST(AsyncTimer, ZeroMillisecondsIsExpiredAtOnce) {
  ManualClock clock;
  ScopedClock use(clock);
  const AsyncTimer timer(0);
  // The deadline equals the start here, so a timer counts as expired at its deadline and not only
  // after it.
  EXPECT_TRUE(timer.isExpired());
  EXPECT_EQ(timer.remainingMs(), 0);
}

TEST(AsyncTimer, RemainingTimeTruncatesTowardZero) {
  ManualClock clock;
  ScopedClock use(clock);
  const AsyncTimer timer(10);
  EXPECT_EQ(timer.remainingMs(), 10);
  clock.advanceNs(9 * kNsPerMs + kNsPerMs / 10);  // 0.9 ms left
  // The 0.9 ms left are cut to 0, so a remaining time of 0 does not mean that the timer has
  // expired. Only isExpired tells the two apart.
  EXPECT_EQ(timer.remainingMs(), 0);
  EXPECT_FALSE(timer.isExpired());
  clock.advanceNs(kNsPerMs / 10 * 9);  // exactly at the deadline
  EXPECT_TRUE(timer.isExpired());
  clock.advanceNs(kNsPerMs / 2);  // half a millisecond past
  // The timer is at -0.5 ms, which truncates to 0; rounding down would give -1.
  EXPECT_EQ(timer.remainingMs(), 0);
  clock.advanceMs(3);
  // Now 3.5 ms past the deadline, which gives -3 and not -4.
  EXPECT_EQ(timer.remainingMs(), -3);
}

TEST(AsyncTimer, LongestDeadlineIsExact) {
  ManualClock clock(0);
  ScopedClock use(clock);
  // The largest 32-bit value, nearly 50 days. In nanoseconds it is about 4.3 * 10^15, which needs
  // 64-bit arithmetic; a product formed in 32 bits would wrap round and end the timer early.
  const AsyncTimer timer(4294967295u);
  EXPECT_EQ(timer.deadlineNs() - timer.startNs(), std::int64_t{4294967295} * kNsPerMs);
  EXPECT_EQ(timer.remainingMs(), 4294967295);
  clock.advanceMs(4294967294);
  EXPECT_FALSE(timer.isExpired());
  EXPECT_EQ(timer.remainingMs(), 1);
  clock.advanceMs(1);
  EXPECT_TRUE(timer.isExpired());
}

TEST(AsyncTimer, FollowsTheLayerClock) {
  ManualClock clock;
  ScopedClock use(clock);
  const AsyncTimer timer(300000);
  // The timer reads the same clock that platform::Sleep goes by, so after 299999 of 300000 ms it
  // is one millisecond short.
  platform::Sleep(299999);
  EXPECT_FALSE(timer.isExpired());
  platform::Sleep(1);
  EXPECT_TRUE(timer.isExpired());
}

TEST(NullPort, RefusesEveryOperationWithItsOwnResult) {
  NullPort& port = *NullPort::getInstance();
  const AsyncTimer timer(1000);
  unsigned char buf[4] = {};
  const unsigned char data[2] = {'a', 'b'};
  TrafficRecorder observer;
  port.addObserver(&observer);
  port.removeObserver(&observer);
  port.close();

  EXPECT_FALSE(port.receiveByte(buf, timer));
  // Reads that return a count answer -1, which a caller can tell from 0 for no data yet.
  EXPECT_EQ(port.receiveImmediately(buf, 4), -1);
  EXPECT_EQ(port.receiveFast(buf, 4, timer), -1);
  EXPECT_EQ(port.receive(buf, 4, timer), -1);
  EXPECT_EQ(port.waitCommEvent(0xFF), 0u);
  EXPECT_FALSE(port.setCommMask(0xFF));
  EXPECT_EQ(port.bytesWaiting(), 0);
  EXPECT_EQ(port.send(data, 2, timer), IPort::PortError);
  EXPECT_EQ(port.sendSensitive(data, 2, timer, 0, 2), IPort::PortError);
  EXPECT_EQ(port.purge(), IPort::PortError);
  EXPECT_FALSE(port.isValid());
  EXPECT_EQ(port.getBaudRate(), -1);
  EXPECT_EQ(port.setBaudRate(4), IPort::PortError);
  EXPECT_EQ(port.setBaudRateValue(9600), IPort::PortError);
  // Line settings are accepted and have no one to act on them, whereas sending, purging and
  // changing the baud rate fail.
  EXPECT_EQ(port.setFlowControl(1), IPort::Ok);
  EXPECT_EQ(port.setParity(1), IPort::Ok);
  EXPECT_EQ(port.setStopBits(2), IPort::Ok);
  EXPECT_EQ(port.setByteSize(7), IPort::Ok);
  EXPECT_EQ(port.setBreak(), IPort::Ok);
  EXPECT_EQ(port.clearBreak(), IPort::Ok);
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.getLinkHandle(), 0u);
  // The link counts as alive although the port is not open, so the one must not be taken as a sign
  // of the other.
  EXPECT_TRUE(port.isLinkAlive());
  EXPECT_TRUE(observer.sentText().empty());
}

TEST(NullPort, OneInstanceEvenWhenFirstAskedFromTwoThreads) {
  NullPort* a = nullptr;
  NullPort* b = nullptr;
  std::thread t1([&] { a = NullPort::getInstance(); });
  std::thread t2([&] { b = NullPort::getInstance(); });
  // Both threads write their pointer without a lock, so the values may be compared only after the
  // joins.
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, NullPort::getInstance());
}

TEST(RSPort, DefaultsOfTheInterfaceHold) {
  MemoryPort port;
  const AsyncTimer timer(0);
  unsigned char buf[8];
  EXPECT_TRUE(port.isValid());
  EXPECT_EQ(port.getBaudRate(), 115200);
  EXPECT_EQ(port.setParity(2), IPort::Ok);
  EXPECT_EQ(port.receive(buf, 8, timer), 7);  // receive goes to receiveFast
  EXPECT_EQ(port.fastReads, 1);
  // The log names are given on opening, so a port that was not opened has none.
  EXPECT_TRUE(port.sendLogName().IsEmpty());
}

TEST(RSPort, ObserverListKeepsOneEntryPerObserver) {
  MemoryPort port;
  port.open();
  TrafficRecorder a;
  TrafficRecorder b;
  port.addObserver(&a);
  // A second entry for the same observer would make it receive xyxy below. The null pointer must
  // be dropped too, or the next delivery would call through it.
  port.addObserver(&a);
  port.addObserver(nullptr);
  port.removeObserver(&b);  // not registered: nothing happens
  port.addObserver(&b);
  port.deliver("xy");
  EXPECT_EQ(a.receivedText(), "xy");
  EXPECT_EQ(b.receivedText(), "xy");
  port.removeObserver(&a);
  port.deliver("z");
  EXPECT_EQ(a.receivedText(), "xy");
  EXPECT_EQ(b.receivedText(), "xyz");
}

TEST(RSPort, ObserverThatRemovesItselfDuringANotificationSkipsNoOther) {
  struct SelfRemover : TrafficRecorder {
    RSPort* port = nullptr;
    void onDataReceived(const unsigned char* data, unsigned int size) override {
      TrafficRecorder::onDataReceived(data, size);
      // Changes the list while the port is going through it. A plain walk by index would then skip
      // the next observer, which moves up into the freed place.
      port->removeObserver(this);
    }
  };
  MemoryPort port;
  port.open();
  SelfRemover first;
  first.port = &port;
  TrafficRecorder second;
  TrafficRecorder third;
  port.addObserver(&first);
  port.addObserver(&second);
  port.addObserver(&third);
  port.deliver("abc");
  port.deliver("d");
  // The block during which it left still reached it, the following one did not.
  EXPECT_EQ(first.receivedText(), "abc");
  EXPECT_EQ(second.receivedText(), "abcd");
  EXPECT_EQ(third.receivedText(), "abcd");
}

TEST(RSPort, ObserverRemovedByAnotherDuringANotificationIsNotCalled) {
  struct Remover : TrafficRecorder {
    RSPort* port = nullptr;
    IPortObserver* victim = nullptr;
    void onDataReceived(const unsigned char* data, unsigned int size) override {
      TrafficRecorder::onDataReceived(data, size);
      // The victim is registered after the remover, so its turn is still to come when it is taken
      // out. A port that walked a fixed copy of the list would call it all the same, and by then
      // its owner may have destroyed it.
      port->removeObserver(victim);
    }
  };
  MemoryPort port;
  port.open();
  Remover remover;
  TrafficRecorder victim;
  remover.port = &port;
  remover.victim = &victim;
  port.addObserver(&remover);
  port.addObserver(&victim);
  port.deliver("abc");
  EXPECT_EQ(remover.receivedText(), "abc");
  EXPECT_EQ(victim.receivedText(), "");
}

TEST(RSPort, EmptyBlockGivesNeitherTraceNorCallback) {
  testsupport::TraceCapture capture;
  MemoryPort port;
  port.setTraceEnabled(true);
  port.open();
  TrafficRecorder observer;
  port.addObserver(&observer);
  port.deliver("");
  const AsyncTimer timer(100);
  // An empty send succeeds, yet it must leave no trace line and no empty block with the observers.
  EXPECT_EQ(port.send(Bytes(""), 0, timer), IPort::Ok);
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_TRUE(observer.receivedBlocks().empty());
  EXPECT_TRUE(observer.sentBlocks().empty());
}

TEST(RSPort, TrafficIsTracedUnderTheLogNamesOnlyWhenTheFlagIsSet) {
  testsupport::TraceCapture capture;
  // The counter holds the last number given out, so the opening below takes 3.
  RSPort::setPortCounterForTest(2);
  MemoryPort port;
  port.open();
  EXPECT_EQ(port.receiveLogName(), "R_3:");
  EXPECT_EQ(port.sendLogName(), "W_3:");
  const AsyncTimer timer(100);

  port.setTraceEnabled(false);
  port.send(Bytes("AB"), 2, timer);
  EXPECT_TRUE(capture.lines().empty());

  port.setTraceEnabled(true);
  port.send(Bytes("AB"), 2, timer);
  port.deliver("\r\n");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  // Searching backwards from position 0 matches only at the very start, so the line has to begin
  // with the log name.
  EXPECT_EQ(lines[0].rfind("W_3:", 0), 0u) << lines[0];
  // The trace shows bytes in hexadecimal: 41 42 is AB, and 0D 0A further down is the line end.
  EXPECT_NE(lines[0].find("41 42"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("R_3:", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("0D 0A"), std::string::npos) << lines[1];
}

TEST(RSPort, TraceFlagIsCopiedFromTheApplicationSwitch) {
  platform::SetTraceEnabled(true);
  // A port copies the switch when it is constructed. Turning the switch off on the next line does
  // not reach this port, and the second one takes over a change only through refreshTraceEnabled.
  MemoryPort on;
  platform::SetTraceEnabled(false);
  MemoryPort off;
  EXPECT_TRUE(on.isTraceEnabled());
  EXPECT_FALSE(off.isTraceEnabled());
  platform::SetTraceEnabled(true);
  off.refreshTraceEnabled();
  EXPECT_TRUE(off.isTraceEnabled());
  // Leaves the switch off, as ports built by later tests would copy it.
  platform::SetTraceEnabled(false);
}

TEST(RSPort, EveryOpeningTakesTheNextHexadecimalNumber) {
  struct Row {
    std::uint32_t counterBefore;
    const char* prefix;
    const char* receiveName;
    const char* sendName;
  };
  // The number is upper-case hexadecimal without leading zeros, so a counter of 9 gives A and one
  // of 15 gives 10. The last row reaches the largest 32-bit number.
  const Row rows[] = {
      {0, "", "R_1:", "W_1:"},
      {2, "", "R_3:", "W_3:"},
      {9, "WiFi", "R_WiFiA:", "W_WiFiA:"},
      {15, "WiFi", "R_WiFi10:", "W_WiFi10:"},
      {0xFFFFFFFE, "WiFiU", "R_WiFiUFFFFFFFF:", "W_WiFiUFFFFFFFF:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.receiveName);
    RSPort::setPortCounterForTest(row.counterBefore);
    MemoryPort port(row.prefix);
    port.open();
    EXPECT_EQ(port.receiveLogName(), row.receiveName);
    EXPECT_EQ(port.sendLogName(), row.sendName);
  }
}

TEST(RSPort, ReopeningGivesNewNames) {
  MemoryPort port("BT");
  port.open();
  const CVrnStringA first = port.sendLogName();
  port.close();
  port.open();
  EXPECT_NE(port.sendLogName(), first);
  // Mid(4) drops the four characters W_BT and stoul stops at the colon, which leaves the
  // hexadecimal number alone. This works only with a prefix of two characters.
  EXPECT_EQ(RSPort::portCounter(),
            static_cast<std::uint32_t>(std::stoul(port.sendLogName().Mid(4).str(), nullptr, 16)));
}

TEST(RSPort, SensitiveSendIsMaskedInTraceAndObserversButNotOnTheWire) {
  testsupport::TraceCapture capture;
  MemoryPort port;
  port.setTraceEnabled(true);
  port.open();
  TrafficRecorder observer;
  port.addObserver(&observer);
  const std::string line = "set,pin,\"1234\"\r\n";
  const AsyncTimer timer(100);

  // The range is an offset and a length: the opening quote is at index 8, so the four digits start
  // at 9.
  ASSERT_EQ(port.sendSensitive(Bytes(line), static_cast<unsigned>(line.size()), timer, 9, 4), IPort::Ok);
  EXPECT_EQ(port.wire, line);
  // Each masked byte becomes one asterisk, so the length and the text around the secret stay as
  // they were sent.
  EXPECT_EQ(observer.sentText(), "set,pin,\"****\"\r\n");
  EXPECT_TRUE(port.sensitiveSeen);
  // The description of a sensitive send gives only its size, not even the part outside the range.
  EXPECT_EQ(port.description, "<16 bytes, masked>");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("31 32 33 34"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("2A 2A 2A 2A"), std::string::npos) << lines[0];

  // The next ordinary send is reported as it is.
  port.send(Bytes("ok"), 2, timer);
  EXPECT_FALSE(port.sensitiveSeen);
  EXPECT_EQ(port.description, "ok");
  EXPECT_EQ(observer.sentText(), "set,pin,\"****\"\r\nok");
}

// The port's own trace masks what the traffic recorder masks: a PIN a plain
// line sets, and the text of a reply that reads one back, also when the
// reply comes in pieces.
TEST(RSPort, TraceShowsNoSecretALineSetsOrAReplyReadsBack) {
  testsupport::TraceCapture capture;
  MemoryPort port;
  port.setTraceEnabled(true);
  port.open();
  const AsyncTimer timer(100);
  const std::string line = "%GSMSETPIN%set,modem/a/pin,9876@1C\r\n";
  // An ordinary send without a range: here the masking has to come from the contents of the line.
  port.send(Bytes(line), static_cast<unsigned>(line.size()), timer);
  port.deliver("RE012%ABOUT");
  // The name of the reply is split between this block and the previous one. The port must remember
  // the first part to see that 8642 is a secret, and must stop masking where the next reply
  // begins.
  port.deliver("_BT_PIN%8642RE008%OTHER%42");
  EXPECT_EQ(port.wire, line) << "the wire carries the secret";
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("39 38 37 36"), std::string::npos) << l;  // 9876
    EXPECT_EQ(l.find("38 36 34 32"), std::string::npos) << l;  // 8642
  }
  // The comma (2C) stays and seven asterisks follow, one for each character of 9876@1C. The mask
  // runs up to the line end, not just over the four digits.
  EXPECT_NE(lines[0].find("2C 2A 2A 2A 2A 2A 2A 2A 0D 0A"), std::string::npos) << lines[0];
  // The percent sign (25), four asterisks for 8642, then RE (52 45) of the next reply in clear.
  EXPECT_NE(lines[2].find("25 2A 2A 2A 2A 52 45"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("25 34 32"), std::string::npos) << "another reply is shown: " << lines[2];
}

TEST(RSPort, SensitiveRangeIsMaskedAcrossPartialWrites) {
  MemoryPort port;
  port.open();
  port.chunk = 3;
  TrafficRecorder observer;
  port.addObserver(&observer);
  const std::string line = "pw=secret;end";
  const AsyncTimer timer(100);
  // Offset 3 and length 6 cover the word secret. In chunks of 3 the blocks are "pw=", "sec",
  // "ret", ";en" and "d", so the port has to keep count of its position from one report to the
  // next to mask the second and third.
  port.sendSensitive(Bytes(line), static_cast<unsigned>(line.size()), timer, 3, 6);
  EXPECT_EQ(port.wire, line);
  EXPECT_EQ(observer.sentText(), "pw=******;end");
}

TEST(RSPort, SensitiveBytesFramedByThePortAreMaskedWhole) {
  MemoryPort port;
  port.open();
  port.reframe = true;
  TrafficRecorder observer;
  port.addObserver(&observer);
  const AsyncTimer timer(100);
  port.sendSensitive(Bytes("key"), 3, timer, 0, 3);
  EXPECT_EQ(port.wire, "<key>");
  // The reported block has 5 bytes and not the 3 that were passed in, so the given range no longer
  // fits it. The whole block is masked, brackets included.
  EXPECT_EQ(observer.sentText(), "*****");
}

TEST(RSPort, ObserverThrowingDuringASensitiveSendLeavesLaterSendsPlain) {
  struct ThrowingObserver : IPortObserver {
    void onDataSent(const unsigned char*, unsigned int) override { throw std::runtime_error("observer"); }
    void onDataReceived(const unsigned char*, unsigned int) override {}
  };
  MemoryPort port;
  port.open();
  ThrowingObserver thrower;
  port.addObserver(&thrower);
  const AsyncTimer timer(100);
  // The exception passes out through sendSensitive, which must end its sensitive state on the way.
  // Otherwise the ordinary send below would be masked as well.
  EXPECT_THROW(port.sendSensitive(Bytes("1234"), 4, timer, 0, 4), std::runtime_error);

  port.removeObserver(&thrower);
  TrafficRecorder observer;
  port.addObserver(&observer);
  EXPECT_EQ(port.send(Bytes("ok"), 2, timer), IPort::Ok);
  EXPECT_FALSE(port.sensitiveSeen);
  EXPECT_EQ(port.description, "ok");
  EXPECT_EQ(observer.sentText(), "ok");
}

TEST(RSPort, SensitiveSendOnOneThreadDoesNotMaskAnotherThreadsTraffic) {
  // Holds the sensitive send at a point where the port already regards it as sensitive, until the
  // test lets it go on. Ordinary sends pass straight through.
  struct BlockingPort : MemoryPort {
    std::atomic<bool> inSend{false};
    std::atomic<bool> release{false};
    RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
      if (sendIsSensitive()) {
        inSend = true;
        while (!release) std::this_thread::yield();
      }
      return MemoryPort::send(data, size, timer);
    }
  };
  BlockingPort port;
  port.open();
  TrafficRecorder observer;
  port.addObserver(&observer);
  const AsyncTimer timer(100);
  std::thread writer([&] { port.sendSensitive(Bytes("S"), 1, timer, 0, 1); });
  while (!port.inSend) std::this_thread::yield();
  // Delivered while the other thread is in the middle of its sensitive send. If that state applied
  // to all threads, the observer would see five asterisks here.
  port.deliver("plain");
  // Must come before the join, since the writer waits for it inside send.
  port.release = true;
  writer.join();
  EXPECT_EQ(observer.receivedText(), "plain");
  EXPECT_EQ(observer.sentText(), "*");
}

TEST(RSPort, ObserversMayBeAddedAndRemovedWhileTrafficFlows) {
  MemoryPort port;
  port.open();
  TrafficRecorder steady;
  port.addObserver(&steady);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    TrafficRecorder passing;
    while (!stop) {
      // Each round ends with the observer removed, so it is no longer registered when the thread
      // finishes and destroys it. How much it received depends on timing and is not checked.
      port.addObserver(&passing);
      port.removeObserver(&passing);
    }
  });
  for (int i = 0; i < 2000; ++i) port.deliver("x");
  stop = true;
  churn.join();
  // One character per delivery, so 2000 means that no block was lost or doubled for the steady
  // observer while the list kept changing.
  EXPECT_EQ(steady.receivedText().size(), 2000u);
}

}  // namespace
