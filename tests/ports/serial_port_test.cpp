/*
 * Drives a serial port object over a pseudo-terminal: the test plays the remote device at the
 * master end, while the port opens the slave end through a COM name mapped to its path. Time comes
 * from a test clock that stands still until a test advances it or the code sleeps on it, so
 * deadlines can be checked to the millisecond. Calls that may block run on a second thread; the
 * test first waits until that thread is seen waiting, then moves the clock, sends bytes or closes
 * an end. Later tests cover the pause before a Bluetooth port is reopened and the helper thread
 * that raises an authentication dialog. Clock and UI hooks are process-wide, so each test installs
 * its own and takes them out again.
 */
#include "ports/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/text_codec.h"
#include "platform/ui_hooks.h"
#include "platform/win_error.h"
#include "support/bytes.h"
#include "support/counting_clock.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/serial_line_recorder.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/traffic_recorder.h"
#include "support/wait.h"

namespace {

using namespace vrn::comm::vrn_ports;
using namespace std::chrono_literals;
using platform::kNsPerMs;
using testsupport::Bytes;
using testsupport::ComName;
using testsupport::CountingClock;
using testsupport::ScopedComPort;
using testsupport::Size;
using testsupport::Text;
using RetCode = IPort::RetCode;

// Each port of a test gets its own COM number, so throttle entries of one test never meet another's.
unsigned NextComNumber() {
  // Starting at 5 leaves COM1 free for the test that opens a port without a name. The counter has
  // no lock, so call this from the test thread.
  static unsigned next = 5;
  return next++;
}

// A call that may wait on the test clock, on a thread of its own. Should it
// never end, release() frees it (the clock jumps, the port closes), so a
// fault fails the test instead of hanging it.
template <typename T>
class Background {
 public:
  // std::launch::async forces a real thread. With the default policy the call could be deferred
  // until get(), and wait_for() would then report deferred instead of ever becoming ready.
  Background(std::function<T()> call, std::function<void()> release)
      : release_(std::move(release)), future_(std::async(std::launch::async, std::move(call))) {}
  // The destructor of a future from std::async blocks until its thread ends. A call still running
  // is therefore released here first, or a test that left early through an ASSERT would hang.
  // After get() the future is no longer valid and nothing is left to free.
  ~Background() {
    if (future_.valid() && !ended(0ms)) release_();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // The wait is real time, not test-clock time. With 0ms it is a plain poll, which is how tests
  // show that a call is still blocked. It needs a valid future, so it must not follow get().
  bool ended(std::chrono::milliseconds wait = 2000ms) {
    return future_.wait_for(wait) == std::future_status::ready;
  }
  // May be called once, since future_.get() gives the result away. A call that overruns the 2 s
  // marks the test failed, is then released and still yields its result. The second poll is there
  // because the call may have ended in the meantime.
  T get() {
    EXPECT_TRUE(ended()) << "the call did not end";
    if (!ended(0ms)) release_();
    return future_.get();
  }

 private:
  // Declared before future_, so it is built before the thread starts and destroyed after the
  // future has joined it.
  std::function<void()> release_;
  std::future<T> future_;
};

// Records the busy messages with the time slept when each came.
struct BusyLog {
  struct Entry {
    // Either "show" or "hide"; a hide carries an empty text.
    std::string what;
    std::wstring text;
    std::int64_t sleptMs;
  };
  // Both hooks keep a pointer to this log and a reference to the clock, so the clock must be
  // declared before the log and outlive it.
  explicit BusyLog(platform::ManualClock& clock) {
    platform::UiHooks hooks;
    hooks.showBusy = [this, &clock](const std::wstring& text) { add("show", text, clock.sleptMs()); };
    hooks.hideBusy = [this, &clock] { add("hide", L"", clock.sleptMs()); };
    platform::SetUiHooks(hooks);
  }
  // Takes the hooks out before the entries they write to are destroyed.
  ~BusyLog() { platform::ClearUiHooks(); }
  // sleptMs is read by the hook before the call, so the entry holds the time slept at the message,
  // not at the moment the lock was won.
  void add(const char* what, const std::wstring& text, std::int64_t slept) {
    std::scoped_lock guard(lock);
    entries.push_back({what, text, slept});
  }
  // Swapping empties the log under the lock, so every call returns just the entries since the
  // previous one. The throttle test relies on this to judge each open by itself.
  std::vector<Entry> take() {
    std::scoped_lock guard(lock);
    std::vector<Entry> out;
    out.swap(entries);
    return out;
  }
  std::mutex lock;
  std::vector<Entry> entries;
};

// A serial port on a pseudo-terminal, named by a COM number, on the test clock.
class SerialPortTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: name_ is made from number_, and com_
  // needs both number_ and the path of pty_. Reordering the declarations would break this.
  SerialPortTest() : number_(NextComNumber()), name_(ComName(number_)) { port_.addObserver(&recorder_); }
  // Closing an open port sleeps 100 ms, and that must fall on the test clock, which is still
  // installed while this body runs.
  ~SerialPortTest() override { port_.close(); }

  // An ASSERT in here leaves this helper, not the calling test, which runs on after a failed open.
  void openPort(bool bluetooth = false) {
    // Starts at a value other than success, so the check below passes only if open() wrote the
    // code itself.
    std::uint32_t error = 99;
    ASSERT_TRUE(port_.open(name_.c_str(), bluetooth, &error));
    ASSERT_EQ(error, platform::kErrorSuccess);
  }

  // Asks the terminal through the fixture's own slave descriptor, so the tests compare what the
  // line really has and not what the port believes it set. If the query fails, the zeroed
  // structure is returned.
  termios line() {
    termios t{};
    EXPECT_EQ(::tcgetattr(pty_.slave(), &t), 0);
    return t;
  }

  // Waits (bounded, real time) until the device side holds n bytes of input.
  bool inputWaiting(int n) {
    // Bytes sent at the master end need not be readable at the slave end at once. Tests that
    // expect a read to find its data must wait here first, or the read would race the delivery.
    // FIONREAD counts the bytes without taking them; a failed ioctl counts as not there yet.
    return testsupport::Eventually([&] {
      int queued = 0;
      return ::ioctl(pty_.slave(), FIONREAD, &queued) == 0 && queued >= n;
    });
  }

  // Waits until a call running on another thread has looked at the clock
  // several times: it is then waiting for its deadline.
  void awaitWaiting() { ASSERT_TRUE(clock_.awaitMoreReads(6)) << "the call never waited on the clock"; }

  // T has to be named by the caller, because it cannot be deduced from a lambda passed as
  // std::function.
  template <typename T>
  std::unique_ptr<Background<T>> background(std::function<T()> call) {
    // The release jumps the clock by 86,400,000 ms, far past the longest deadline used here (20000
    // ms), and then closes the port for a call that waits on the line instead of the clock. It
    // uses the fixture, so the object must be a local of the test.
    return std::make_unique<Background<T>>(std::move(call), [this] {
      clock_.advanceMs(24LL * 3600 * 1000);
      port_.close();
    });
  }

  // The order of these members matters at the end too: port_ comes last and is destroyed first,
  // while its observer, the COM mapping, the terminal and the clock still exist.
  CountingClock clock_;
  platform::ScopedClock scoped_{clock_};
  testsupport::Pty pty_;
  const unsigned number_;
  const std::wstring name_;
  const ScopedComPort com_{number_, pty_.path()};
  testsupport::TrafficRecorder recorder_;
  CWCE_RS232Port port_;
};

// ---- Open ----

TEST_F(SerialPortTest, OpensRawAt9600EightNoneOneWithParityCheck) {
  openPort();
  EXPECT_TRUE(port_.isOpen());
  EXPECT_TRUE(port_.isValid());
  EXPECT_EQ(port_.getBaudRate(), 9600);
  const termios t = line();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // All three clear means no parity bit, one stop bit and no hardware flow control.
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // INPCK is expected although PARENB is clear: checking is switched on even while the line
  // carries no parity bit.
  EXPECT_NE(t.c_iflag & INPCK, 0u) << "parity check on";
  // With these set, the terminal would hold input back until a line end, echo it to the peer, or
  // turn bytes such as 0x03 into signals.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // Any of these would change or swallow data: CR and LF swapped, 0x11 and 0x13 taken as flow
  // control, or the eighth bit cut off.
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// A null name and an empty one both stand for COM1. The mapping ends with the inner block, so the
// last open must fail, which shows that the name is looked up anew at each open.
TEST_F(SerialPortTest, OpenWithoutNameOpensCom1) {
  {
    const ScopedComPort com1(1, pty_.path());
    EXPECT_TRUE(port_.open(nullptr, false, nullptr));
    EXPECT_EQ(port_.getBaudRate(), 9600);
    port_.close();
    EXPECT_TRUE(port_.open(L"", false, nullptr));
    port_.close();
  }
  std::uint32_t error = 0;
  EXPECT_FALSE(port_.open(nullptr, false, &error)) << "COM1: no longer names a device";
  EXPECT_EQ(error, platform::kErrorFileNotFound);
}

TEST_F(SerialPortTest, FailedOpenLeavesThePortClosedWithTheReason) {
  testsupport::TempDir dir;
  const std::string plainFile = dir.file("not-a-tty");
  testsupport::WriteText(plainFile, "data");
  const ScopedComPort missing(40, "/nonexistent/ttyS0");
  const ScopedComPort plain(41, plainFile);
  // Holds the fixture's own device through the whole loop, so the row with name_ meets a device in
  // use.
  CWCE_RS232Port holder;
  ASSERT_TRUE(holder.open(name_.c_str(), false, nullptr));
  // What the layer makes of ENOTTY: a path that opens but is no terminal.
  const std::uint32_t noTerminal = platform::Win32ErrorFromErrno(ENOTTY);
  struct Row {
    std::wstring name;
    std::uint32_t error;
  } rows[] = {
      {L"COM39:", platform::kErrorFileNotFound},  // no device set for the name
      {L"COM40:", platform::kErrorFileNotFound},  // the device path is missing
      {name_, platform::kErrorAccessDenied},      // another port holds the device
      {L"COM41:", noTerminal},                    // the name's path is a plain file
      {L"/dev/null", noTerminal},                 // a device path that is no terminal
      {platform::Utf8ToWide(plainFile), noTerminal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::WideToUtf8(row.name));
    // Every expected code is non-zero, so a failed open that left the variable alone would be
    // caught.
    std::uint32_t error = 0;
    EXPECT_FALSE(port_.open(row.name.c_str(), false, &error));
    EXPECT_EQ(error, row.error);
    EXPECT_FALSE(port_.isOpen());
  }
}

// The names take the counter in hexadecimal after it has been raised by one: from 9 the first open
// gives 10, hence R_A and W_A, the second gives 11, hence B, and the failed one gives 12, hence C.
// A failed open thus replaces the names of the opening before it.
TEST_F(SerialPortTest, EveryOpeningTakesNewLogNamesEvenWhenItFails) {
  RSPort::setPortCounterForTest(9);
  openPort();
  EXPECT_EQ(port_.receiveLogName(), "R_A:");
  EXPECT_EQ(port_.sendLogName(), "W_A:");
  openPort();
  EXPECT_EQ(port_.sendLogName(), "W_B:");
  EXPECT_FALSE(port_.open(L"COM38:", false, nullptr));
  EXPECT_EQ(port_.receiveLogName(), "R_C:");
  EXPECT_EQ(RSPort::portCounter(), 12u);
}

// ---- Traffic ----

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
  openPort();
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end. The string holds the bytes a terminal likes to treat specially: 0x00, 0x03, CR, LF, 0x11,
  // 0x13 and 0xFF.
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);

  EXPECT_EQ(port_.send(Bytes(all), Size(all), AsyncTimer(1000)), IPort::Ok);
  EXPECT_EQ(pty_.receive(all.size()), all);

  pty_.send(all);
  // All 256 bytes must be there first: receiveFast takes what is waiting at its start, so an early
  // call could return with a part of them.
  ASSERT_TRUE(inputWaiting(256));
  unsigned char buffer[300] = {};
  ASSERT_EQ(port_.receiveFast(buffer, 256, AsyncTimer(50)), 256);
  EXPECT_EQ(Text(buffer, 256), all);
  EXPECT_EQ(recorder_.sentText(), all);
  EXPECT_EQ(recorder_.receivedText(), all);
}

// Asking twice gives 3 both times, and the read afterwards still gets all three bytes, so the
// count is a mere look at the queue. A closed port reports 0 and not an error.
TEST_F(SerialPortTest, TellsHowManyBytesWaitWithoutTakingThem) {
  EXPECT_EQ(port_.bytesWaiting(), 0);  // closed
  openPort();
  EXPECT_EQ(port_.bytesWaiting(), 0);
  pty_.send("abc");
  ASSERT_TRUE(inputWaiting(3));
  EXPECT_EQ(port_.bytesWaiting(), 3);
  EXPECT_EQ(port_.bytesWaiting(), 3);
  unsigned char buffer[8] = {};
  ASSERT_EQ(port_.receiveFast(buffer, 3, AsyncTimer(50)), 3);
  EXPECT_EQ(Text(buffer, 3), "abc");
  EXPECT_EQ(port_.bytesWaiting(), 0);
}

TEST_F(SerialPortTest, TrafficIsTracedUnderThePortsLogNames) {
  // The open raises the counter to 0x2B, which is the number in the trace lines below. Those lines
  // show the byte count in brackets and then the bytes in hex: "hi" is 68 69, "ok" is 6F 6B.
  RSPort::setPortCounterForTest(0x2A);
  openPort();
  port_.setTraceEnabled(true);
  testsupport::TraceCapture trace;
  EXPECT_EQ(port_.send(Bytes("hi"), 2, AsyncTimer(1000)), IPort::Ok);
  pty_.send("ok");
  ASSERT_TRUE(inputWaiting(2));
  unsigned char buffer[4];
  EXPECT_EQ(port_.receive(buffer, sizeof buffer, AsyncTimer(50)), 2);
  EXPECT_TRUE(trace.contains("W_2B: [2] 68 69"));
  EXPECT_TRUE(trace.contains("R_2B: [2] 6F 6B"));
}

// On an open port a size of 0 succeeds without reaching the line or the observers. The same call
// on a closed port gives PortError, as ExpectClosedResults checks.
TEST_F(SerialPortTest, SendOfNothingIsOkAndReportsNothing) {
  openPort();
  EXPECT_EQ(port_.send(Bytes("x"), 0, AsyncTimer(1000)), IPort::Ok);
  EXPECT_TRUE(recorder_.sentBlocks().empty());
  EXPECT_EQ(pty_.receive(1, 50), "");
}

// The deadline is checked before the line: three bytes are waiting, yet no read takes them. The
// result -1 means there was no time to begin, while 0 means the time ran out, or the port failed,
// with nothing read.
TEST_F(SerialPortTest, ExpiredDeadlineGivesNoTimeAndMinusOne) {
  openPort();
  pty_.send("abc");
  ASSERT_TRUE(inputWaiting(3));
  AsyncTimer almost(1);
  // 100000 ns are 0.1 ms, which leaves 0.9 of the 1 ms; remaining time counts in whole
  // milliseconds, so this timer must behave like AsyncTimer(0).
  clock_.advanceNs(100000);  // 0.9 ms left counts as none
  for (const AsyncTimer& timer : {AsyncTimer(0), almost}) {
    unsigned char buffer[8];
    EXPECT_EQ(port_.send(Bytes("xyz"), 3, timer), IPort::NoTime);
    EXPECT_EQ(port_.receiveFast(buffer, sizeof buffer, timer), -1);
    EXPECT_EQ(port_.receive(buffer, sizeof buffer, timer), -1);
    EXPECT_FALSE(port_.receiveByte(buffer, timer));
  }
  EXPECT_EQ(pty_.receive(3, 50), "") << "nothing was written";
  EXPECT_TRUE(recorder_.sentBlocks().empty());
  EXPECT_EQ(recorder_.receivedText(), "") << "nothing was read";
}

// The clock stands still and these calls run on the test thread, so a closed port has to answer at
// once without waiting out the 100 ms.
void ExpectClosedResults(CWCE_RS232Port& port) {
  unsigned char buffer[8];
  EXPECT_FALSE(port.isOpen());
  EXPECT_FALSE(port.receiveByte(buffer, AsyncTimer(100)));
  EXPECT_EQ(port.receiveImmediately(buffer, sizeof buffer), 0);
  EXPECT_EQ(port.receiveFast(buffer, sizeof buffer, AsyncTimer(100)), 0);
  EXPECT_EQ(port.receive(buffer, sizeof buffer, AsyncTimer(100)), 0);
  // An expired deadline outranks the closed port: -1 here, against 0 in the lines above where time
  // is left.
  EXPECT_EQ(port.receiveFast(buffer, sizeof buffer, AsyncTimer(0)), -1);
  EXPECT_EQ(port.send(Bytes("x"), 1, AsyncTimer(100)), IPort::PortError);
  // The port's state is checked before the size, so even an empty send is refused.
  EXPECT_EQ(port.send(Bytes("x"), 0, AsyncTimer(100)), IPort::PortError);
  EXPECT_EQ(port.purge(), IPort::PortError);
  EXPECT_EQ(port.setBaudRate(4), IPort::PortError);
  EXPECT_EQ(port.setBaudRateValue(9600), IPort::PortError);
  EXPECT_EQ(port.setFlowControl(1), IPort::PortError);
  EXPECT_EQ(port.setParity(1), IPort::PortError);
  EXPECT_EQ(port.setStopBits(2), IPort::PortError);
  EXPECT_EQ(port.setByteSize(7), IPort::PortError);
  EXPECT_EQ(port.setBreak(), IPort::PortError);
  EXPECT_EQ(port.clearBreak(), IPort::PortError);
  EXPECT_EQ(port.waitCommEvent(platform::kEvRxChar), 0u);
  EXPECT_FALSE(port.setCommMask(platform::kEvRxChar));
}

TEST_F(SerialPortTest, ClosedPortReadsNothingAndRefusesTheRest) {
  {
    SCOPED_TRACE("never opened");
    ExpectClosedResults(port_);
  }
  openPort();
  pty_.send("abc");
  ASSERT_TRUE(inputWaiting(3));
  port_.close();
  {
    SCOPED_TRACE("closed after open");
    ExpectClosedResults(port_);
  }
  // The three bytes were on the line but not read before the close, so the observer must not have
  // seen them.
  EXPECT_EQ(recorder_.receivedText(), "");
}

// ---- Reads and their deadlines ----

struct ReadKindRow {
  const char* name;
  // Gives the reads one shape so that a test can loop over them. The receiveByte entry ignores the
  // size and turns its bool into 1 or 0 bytes.
  std::function<int(CWCE_RS232Port&, unsigned char*, unsigned, const AsyncTimer&)> read;
};
// The order matters: the wake-up test picks its rows by index and expects receiveFast at 1.
const ReadKindRow kWaitingReads[] = {
    {"receiveByte", [](CWCE_RS232Port& p, unsigned char* b, unsigned,
                       const AsyncTimer& t) { return p.receiveByte(b, t) ? 1 : 0; }},
    {"receiveFast", [](CWCE_RS232Port& p, unsigned char* b, unsigned n,
                       const AsyncTimer& t) { return p.receiveFast(b, n, t); }},
    {"receive",
     [](CWCE_RS232Port& p, unsigned char* b, unsigned n, const AsyncTimer& t) { return p.receive(b, n, t); }},
};

TEST_F(SerialPortTest, ReadWithoutDataEndsExactlyAtItsDeadline) {
  openPort();
  for (const ReadKindRow& row : kWaitingReads) {
    SCOPED_TRACE(row.name);
    unsigned char buffer[8];
    // Created before the thread starts, so the 300 ms count from here, however late the call gets
    // going.
    const AsyncTimer timer(300);
    auto call = background<int>([&] { return row.read(port_, buffer, sizeof buffer, timer); });
    // The read must already be waiting when the clock moves. If it began after the 300 ms were
    // over, it would return -1 for an expired deadline instead of 0.
    awaitWaiting();
    clock_.advanceMs(299);
    // The read has now looked at the clock again at 299 ms, so finding it still running proves
    // that it did not end 1 ms early.
    awaitWaiting();
    EXPECT_FALSE(call->ended(0ms)) << "ended before its deadline";
    clock_.advanceMs(1);
    EXPECT_EQ(call->get(), 0);
  }
  EXPECT_TRUE(port_.isOpen());
}

TEST_F(SerialPortTest, ReadsReturnBufferedBytesWithoutWaiting) {
  openPort();
  for (const ReadKindRow& row : kWaitingReads) {
    SCOPED_TRACE(row.name);
    // receiveByte takes a single byte; any others sent would stay queued and spoil the next row.
    const std::string expected = std::string(row.name) == "receiveByte" ? "a" : "abc";
    pty_.send(expected);
    ASSERT_TRUE(inputWaiting(static_cast<int>(expected.size())));
    unsigned char buffer[8];
    // The clock does not move: a read that waited for its deadline would never return.
    auto call = background<int>([&] { return row.read(port_, buffer, Size(expected), AsyncTimer(300)); });
    ASSERT_EQ(call->get(), row.name == std::string("receiveByte") ? 1 : 3);
    EXPECT_EQ(Text(buffer, Size(expected)), expected);
  }
  // One "a" from receiveByte, then "abc" from each of the other two reads.
  EXPECT_EQ(recorder_.receivedText(), "aabcabc");
}

// This read has no deadline, so it runs on the test thread. An empty line gives 0, the same result
// as a closed port.
TEST_F(SerialPortTest, ReceiveImmediatelyTakesWhatIsThereWithoutWaiting) {
  openPort();
  unsigned char buffer[8];
  EXPECT_EQ(port_.receiveImmediately(buffer, sizeof buffer), 0);
  pty_.send("ab");
  ASSERT_TRUE(inputWaiting(2));
  EXPECT_EQ(port_.receiveImmediately(buffer, sizeof buffer), 2);
  EXPECT_EQ(Text(buffer, 2), "ab");
  EXPECT_EQ(recorder_.receivedText(), "ab");
}

// The buffer has room for 8 bytes, yet receive ends with the first one. A receiveFast begun on a
// quiet line would go on waiting for the rest, as the next test shows.
TEST_F(SerialPortTest, ReceiveReturnsAsSoonAsTheFirstByteArrives) {
  openPort();
  unsigned char buffer[8];
  const AsyncTimer timer(500);
  auto call = background<int>([&] { return port_.receive(buffer, sizeof buffer, timer); });
  awaitWaiting();
  EXPECT_FALSE(call->ended(0ms));
  pty_.send("x");
  ASSERT_EQ(call->get(), 1);
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(SerialPortTest, ReceiveFastWaitsForSizeBytesOrTheDeadline) {
  openPort();
  unsigned char buffer[8];
  // Both reads begin on a quiet line: bytes waiting at the start are taken at once.
  {
    SCOPED_TRACE("size bytes arrive");
    const AsyncTimer timer(500);
    auto call = background<int>([&] { return port_.receiveFast(buffer, 4, timer); });
    awaitWaiting();
    pty_.send("ab");
    // Lets the read take "ab" and return to waiting before the poll, so the poll can tell a read
    // that ends early from one that goes on.
    awaitWaiting();
    EXPECT_FALSE(call->ended(0ms)) << "returned with 2 of 4 bytes before the deadline";
    pty_.send("cd");
    ASSERT_EQ(call->get(), 4);
    EXPECT_EQ(Text(buffer, 4), "abcd");
  }
  {
    SCOPED_TRACE("fewer bytes by the deadline");
    const AsyncTimer timer(500);
    auto call = background<int>([&] { return port_.receiveFast(buffer, sizeof buffer, timer); });
    awaitWaiting();
    pty_.send("ef");
    awaitWaiting();
    clock_.advanceMs(499);
    awaitWaiting();
    EXPECT_FALSE(call->ended(0ms));
    clock_.advanceMs(1);
    // Running out of time with some bytes read gives their count, here 2 of 8, and neither 0 nor
    // -1.
    ASSERT_EQ(call->get(), 2);
    EXPECT_EQ(Text(buffer, 2), "ef");
  }
}

// The counterpart to the test above: a read that finds bytes at its start does not wait for the
// missing ones, even though 2 of the 8 are lacking.
TEST_F(SerialPortTest, ReceiveFastTakesWhatIsWaitingAtOnce) {
  openPort();
  pty_.send("abcdef");
  ASSERT_TRUE(inputWaiting(6));
  unsigned char buffer[8];
  // The clock does not move: a read that waited for its deadline would never return.
  auto call = background<int>([&] { return port_.receiveFast(buffer, sizeof buffer, AsyncTimer(500)); });
  ASSERT_EQ(call->get(), 6) << "6 of 8 bytes were waiting";
  EXPECT_EQ(Text(buffer, 6), "abcdef");
  EXPECT_EQ(recorder_.receivedText(), "abcdef");
}

TEST_F(SerialPortTest, TheThreadsWakeUpCutsOnlyAReceiveFastShort) {
  openPort();
  platform::WakeEvent wake;
  // Set before any read begins and not reset between rows, so all three reads run with the wake-up
  // pending.
  wake.set();
  struct Row {
    const ReadKindRow& kind;
    bool cutShort;
  };
  const Row rows[] = {{kWaitingReads[0], false}, {kWaitingReads[1], true}, {kWaitingReads[2], false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind.name);
    unsigned char buffer[8];
    const AsyncTimer timer(300);
    auto call = background<int>([&] {
      // The wake-up is bound to the calling thread, so this has to be built inside the call, on
      // the background thread. On the test thread it would not reach the read.
      const platform::ScopedThreadWakeUp scope(&wake);
      return row.kind.read(port_, buffer, sizeof buffer, timer);
    });
    // The row that is cut short gets no clock movement at all: its return with 0 can come only
    // from the wake-up. The other two have to last the full 300 ms.
    if (!row.cutShort) {
      awaitWaiting();
      clock_.advanceMs(299);
      awaitWaiting();
      EXPECT_FALSE(call->ended(0ms)) << "a wake-up ended a read that must wait out its deadline";
      clock_.advanceMs(1);
    }
    EXPECT_EQ(call->get(), 0);
  }
  EXPECT_TRUE(wake.isSet()) << "a read leaves the wake-up to its owner";
}

// ---- Waiting for input ----

TEST_F(SerialPortTest, AWaitForInputEndsOnInputTheWakeUpOrTheLineGone) {
  // A row acts either before the wait starts or once it has blocked. A closed port and a hang-up
  // both report kInput, so the caller goes on to read and learns of the failure there.
  struct Row {
    const char* what;
    std::function<void(platform::WakeEvent&)> before;  // the wait then ends at once
    std::function<void(platform::WakeEvent&)> during;
    platform::InputWait result;
  };
  const Row rows[] = {
      {"input waiting",
       [&](platform::WakeEvent&) {
         pty_.send("x");
         ASSERT_TRUE(inputWaiting(1));
       },
       nullptr, platform::InputWait::kInput},
      {"input arriving", nullptr, [&](platform::WakeEvent&) { pty_.send("x"); }, platform::InputWait::kInput},
      {"the wake-up set", [](platform::WakeEvent& w) { w.set(); }, nullptr, platform::InputWait::kWoken},
      {"the wake-up set meanwhile", nullptr, [](platform::WakeEvent& w) { w.set(); },
       platform::InputWait::kWoken},
      {"a closed port", [&](platform::WakeEvent&) { port_.close(); }, nullptr, platform::InputWait::kInput},
      {"a close from another thread", nullptr, [&](platform::WakeEvent&) { port_.close(); },
       platform::InputWait::kInput},
      {"a hang-up", nullptr, [&](platform::WakeEvent&) { pty_.closeMaster(); }, platform::InputWait::kInput},
  };
  // The hang-up row must stay last, because it closes the master end for good and the terminal
  // could not be opened again after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Reopens the port for rows whose predecessor closed it. The "x" of the first row is not read
    // by this test, so the second row also relies on the reopening to drop it; otherwise its wait
    // would not block.
    openPort();
    platform::WakeEvent wake;
    if (row.before) row.before(wake);
    auto call = background<platform::InputWait>([&] { return port_.waitForInput(wake, AsyncTimer(500)); });
    if (row.during) {
      // The wait must be blocked before the event happens, or the row would repeat the case where
      // the event was there beforehand.
      ASSERT_TRUE(clock_.awaitSettledWaiter()) << "the wait did not block";
      EXPECT_FALSE(call->ended(0ms));
      row.during(wake);
    }
    // The clock does not move: only what the row did can end the wait.
    EXPECT_EQ(call->get(), row.result);
  }
}

TEST_F(SerialPortTest, AWaitForInputOnAQuietLineEndsExactlyAtItsDeadline) {
  openPort();
  platform::WakeEvent wake;
  auto call = background<platform::InputWait>([&] { return port_.waitForInput(wake, AsyncTimer(300)); });
  // The timer is created inside the call, on the other thread. Were the clock moved before that,
  // the 300 ms would count from the later time and the last check would find the wait still
  // running.
  ASSERT_TRUE(clock_.awaitSettledWaiter());
  clock_.advanceMs(299);
  ASSERT_TRUE(clock_.awaitSettledWaiter());
  EXPECT_FALSE(call->ended(0ms));
  clock_.advanceMs(1);
  EXPECT_EQ(call->get(), platform::InputWait::kTimedOut);
  EXPECT_TRUE(port_.isOpen());
}

TEST_F(SerialPortTest, WaitCommEventReportsWaitingInput) {
  openPort();
  EXPECT_TRUE(port_.setCommMask(platform::kEvRxChar));
  pty_.send("z");
  ASSERT_TRUE(inputWaiting(1));
  EXPECT_EQ(port_.waitCommEvent(platform::kEvRxChar), platform::kEvRxChar);
}

// Sends first and purges afterwards, so "out" is already on its way when the purge comes. The peer
// must still receive it, while "in" is gone.
TEST_F(SerialPortTest, PurgeDropsPendingInputOnly) {
  openPort();
  EXPECT_EQ(port_.send(Bytes("out"), 3, AsyncTimer(1000)), IPort::Ok);
  pty_.send("in");
  ASSERT_TRUE(inputWaiting(2));
  EXPECT_EQ(port_.purge(), IPort::Ok);
  unsigned char buffer[8];
  EXPECT_EQ(port_.receiveImmediately(buffer, sizeof buffer), 0);
  EXPECT_EQ(pty_.receive(3), "out") << "output is not purged";
}

// ---- A device that goes away ----

TEST_F(SerialPortTest, HangUpEndsReadsWithFailureAndClosesThePort) {
  openPort();
  testsupport::TraceCapture trace;
  // Closing the master end is what a pulled cable or vanished adapter looks like to the slave end.
  pty_.closeMaster();
  unsigned char buffer[8];
  // The clock does not move: a read that took the hang-up for silence would never end.
  auto call = background<int>([&] { return port_.receiveFast(buffer, sizeof buffer, AsyncTimer(500)); });
  EXPECT_EQ(call->get(), 0);
  EXPECT_FALSE(port_.isOpen()) << "a gone device must not read as endless silence";
  EXPECT_TRUE(trace.contains("the device is gone"));
  // The read has already closed the port, hence PortError. A send that discovers the hang-up
  // itself returns WriteFailed, as a later test shows.
  EXPECT_EQ(port_.send(Bytes("x"), 1, AsyncTimer(100)), IPort::PortError);
}

// The bytes taken before the device went away come back as a normal result of 2. The failure shows
// afterwards: the next read fails and the port is closed.
TEST_F(SerialPortTest, BytesReadBeforeAHangUpAreDelivered) {
  openPort();
  unsigned char buffer[8];
  auto call = background<int>([&] { return port_.receiveFast(buffer, sizeof buffer, AsyncTimer(500)); });
  awaitWaiting();  // a read that began on a quiet line
  pty_.send("ab");
  awaitWaiting();
  // The count drops to 0 once the background read has taken "ab". Hanging up earlier could discard
  // bytes still in the queue.
  ASSERT_TRUE(testsupport::Eventually([&] { return port_.bytesWaiting() == 0; }))
      << "it has taken \"ab\" and waits for more";
  pty_.closeMaster();
  ASSERT_EQ(call->get(), 2);
  EXPECT_EQ(Text(buffer, 2), "ab");
  EXPECT_EQ(recorder_.receivedText(), "ab");
  EXPECT_FALSE(port_.receiveByte(buffer, AsyncTimer(500)));
  EXPECT_FALSE(port_.isOpen());
}

TEST_F(SerialPortTest, SendToAGoneDeviceFailsClosesThePortAndReportsNothing) {
  openPort();
  testsupport::TraceCapture trace;
  pty_.closeMaster();
  // The first send finds the device gone and closes the port; the second, at the end, meets a
  // closed port. The two codes let a caller tell these cases apart.
  EXPECT_EQ(port_.send(Bytes("x"), 1, AsyncTimer(100)), IPort::WriteFailed);
  EXPECT_TRUE(recorder_.sentBlocks().empty());
  EXPECT_FALSE(port_.isOpen()) << "a write closes on a gone device as a read does";
  EXPECT_TRUE(trace.contains("the device is gone"));
  EXPECT_EQ(port_.send(Bytes("x"), 1, AsyncTimer(100)), IPort::PortError);
}

// ---- The write-stall rule ----

// The peer does not read, so the write fills the line's buffer and blocks
// until the clock reaches its deadline, or until the peer drains the line.
struct StallRow {
  const char* what;
  // Time allowed for the send; advanceMs is how far the clock moves while the write is blocked.
  unsigned deadlineMs;
  unsigned advanceMs;
  bool peerDrains;
  // True when the write was blocked for more than 10000 ms. That calls for the trace line and
  // closes the port.
  bool stalled;
};

// The limit is exclusive: a write cut at exactly 10000 ms leaves the port open, one at 10001 ms
// closes it. The last row shows that completion does not help: all bytes go out with 9999 ms of
// the deadline left, and the send still returns Timeout and closes the port.
TEST_F(SerialPortTest, WriteBlockedMoreThanTenSecondsClosesThePort) {
  const StallRow rows[] = {
      {"cut at 10000 ms", 10000, 10000, false, false},
      {"cut at 10001 ms", 10001, 10001, false, true},
      {"complete after 10001 ms", 20000, 10001, true, true},
  };
  const std::string payload(64 * 1024, 'A');  // far more than a pseudo-terminal buffers
  for (const StallRow& row : rows) {
    SCOPED_TRACE(row.what);
    openPort();
    // One recorder serves all rows, so the bytes of the row before have to go.
    recorder_.clear();
    testsupport::TraceCapture trace;
    auto call = background<RetCode>(
        [&] { return port_.send(Bytes(payload), Size(payload), AsyncTimer(row.deadlineMs)); });
    awaitWaiting();
    clock_.advanceMs(row.advanceMs);
    std::string atPeer;
    // In this row the write can finish only if the peer reads, so the draining must come before
    // get(). In the other rows it waits until the send has returned, since reading earlier would
    // unblock the write.
    if (row.peerDrains) atPeer = pty_.receive(payload.size());
    EXPECT_EQ(call->get(), IPort::Timeout);
    if (!row.peerDrains) atPeer = pty_.receive(payload.size(), 100);

    const std::string sent = recorder_.sentText();
    EXPECT_FALSE(sent.empty()) << "bytes that went out are reported";
    // What the observers were told must match what the peer got, byte for byte, also for a write
    // that was cut off part way.
    EXPECT_EQ(sent, atPeer);
    // Compares two truths: the whole payload went out exactly when the peer drained the line.
    EXPECT_EQ(sent.size() == payload.size(), row.peerDrains);
    // The trace names the size of the data and not its content; the loop below checks that no run
    // of the payload shows up.
    const std::string stallLine = "WriteFile(\"<" + std::to_string(payload.size()) + " bytes>\")\ttook " +
                                  std::to_string(row.advanceMs) + " milliseconds to return";
    EXPECT_EQ(trace.contains(stallLine), row.stalled);
    for (const std::string& l : trace.lines())
      EXPECT_EQ(l.find("AAAAAAAA"), std::string::npos) << "the payload reached the trace";
    EXPECT_EQ(port_.isOpen(), !row.stalled);
    port_.close();
  }
}

TEST_F(SerialPortTest, StalledSensitiveSendKeepsItsSecretOutOfTraceAndObservers) {
  openPort();
  port_.setTraceEnabled(true);
  testsupport::TraceCapture trace;
  // The secret sits at offset 4, after "PIN=", and is 4 bytes long, which are the two numbers
  // passed to sendSensitive. The long tail makes the write block; in all there are 9 + 65536 =
  // 65545 bytes.
  const std::string payload = "PIN=1234;" + std::string(64 * 1024, 'A');
  auto call = background<RetCode>(
      [&] { return port_.sendSensitive(Bytes(payload), Size(payload), AsyncTimer(20000), 4, 4); });
  awaitWaiting();
  clock_.advanceMs(20000);
  EXPECT_EQ(call->get(), IPort::Timeout);
  EXPECT_FALSE(port_.isOpen());
  EXPECT_TRUE(trace.contains("WriteFile(\"<" + std::to_string(payload.size()) +
                             " bytes, masked>\")\ttook 20000 milliseconds to return"));
  for (const std::string& l : trace.lines()) {
    // The secret could leak as text or as a hex dump, so both spellings are looked for.
    EXPECT_EQ(l.find("1234"), std::string::npos) << l;
    EXPECT_EQ(l.find("31 32 33 34"), std::string::npos) << l;
  }
  // The observers get the bytes with the secret starred out, in its place and at its length, so
  // sizes and offsets still hold.
  EXPECT_EQ(recorder_.sentText().substr(0, 9), "PIN=****;");
}

// ---- Line settings ----

struct SettingRow {
  const char* what;
  // Brings the freshly opened port into the state the change starts from. Its result is not
  // checked.
  std::function<void(CWCE_RS232Port&)> before;
  std::function<RetCode(CWCE_RS232Port&)> change;
  RetCode expected;
  // The rate getBaudRate() must report afterwards, also when the change was refused.
  int rate;
  std::function<bool(const termios&)> lineIs;
};

// termios keeps input and output speed apart, so both are compared.
bool Speed(const termios& t, speed_t s) { return ::cfgetospeed(&t) == s && ::cfgetispeed(&t) == s; }
// An exact match on both bits: 0 is no parity, PARENB alone is even, PARENB with PARODD is odd.
bool Parity(const termios& t, tcflag_t bits) { return (t.c_cflag & (PARENB | PARODD)) == bits; }

TEST_F(SerialPortTest, LineSettingsAreWhatTheLineRunsAt) {
  auto none = [](CWCE_RS232Port&) {};
  // setBaudRate takes a table index: 4 is 115200, and indexes outside the table, such as 12 or -1,
  // give 921600. setBaudRateValue takes the rate itself. Stop-bit codes are 1 for one and a half
  // and 2 for two; an unknown code, like parity 3, succeeds and changes nothing. Two rows guard
  // against cut-off numbers: 2^32 + 9600 would become 9600 in 32 bits, and 264 would become 8 in
  // one byte.
  const SettingRow rows[] = {
      {"setBaudRate(4)", none, [](auto& p) { return p.setBaudRate(4); }, IPort::Ok, 115200,
       [](const termios& t) { return Speed(t, B115200); }},
      {"setBaudRate(12) is past the table", none, [](auto& p) { return p.setBaudRate(12); }, IPort::Ok,
       921600, [](const termios& t) { return Speed(t, B921600); }},
      {"setBaudRate(-1) is past the table", none, [](auto& p) { return p.setBaudRate(-1); }, IPort::Ok,
       921600, [](const termios& t) { return Speed(t, B921600); }},
      {"setBaudRateValue(57600)", none, [](auto& p) { return p.setBaudRateValue(57600); }, IPort::Ok, 57600,
       [](const termios& t) { return Speed(t, B57600); }},
      {"refused rate keeps the rate in force", [](auto& p) { p.setBaudRate(4); },
       [](auto& p) { return p.setBaudRateValue(12345); }, IPort::SetupFailed, 115200,
       [](const termios& t) { return Speed(t, B115200); }},
      {"rate past 32 bits is refused", none, [](auto& p) { return p.setBaudRateValue((1ul << 32) + 9600); },
       IPort::SetupFailed, 9600, [](const termios& t) { return Speed(t, B9600); }},
      // A pseudo-terminal carries neither parity nor a byte size other than 8:
      // the refusal is reported and the line stays as it was.
      {"setParity(1) even", none, [](auto& p) { return p.setParity(1); }, IPort::SetupFailed, 9600,
       [](const termios& t) { return Parity(t, 0); }},
      {"setParity(3) writes the settings unchanged", none, [](auto& p) { return p.setParity(3); }, IPort::Ok,
       9600, [](const termios& t) { return Parity(t, 0); }},
      {"setParity(0)", none, [](auto& p) { return p.setParity(0); }, IPort::Ok, 9600,
       [](const termios& t) { return Parity(t, 0); }},
      {"setFlowControl(1)", none, [](auto& p) { return p.setFlowControl(1); }, IPort::Ok, 9600,
       [](const termios& t) { return (t.c_cflag & CRTSCTS) != 0; }},
      {"setFlowControl(0) after 1", [](auto& p) { p.setFlowControl(1); },
       [](auto& p) { return p.setFlowControl(0); }, IPort::Ok, 9600,
       [](const termios& t) { return (t.c_cflag & CRTSCTS) == 0; }},
      {"setFlowControl(2) after 1", [](auto& p) { p.setFlowControl(1); },
       [](auto& p) { return p.setFlowControl(2); }, IPort::Ok, 9600,
       [](const termios& t) { return (t.c_cflag & CRTSCTS) == 0; }},
      {"setStopBits(2)", none, [](auto& p) { return p.setStopBits(2); }, IPort::Ok, 9600,
       [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
      {"setStopBits(1): no 1.5 stop bits at 8 data bits", [](auto& p) { p.setStopBits(2); },
       [](auto& p) { return p.setStopBits(1); }, IPort::SetupFailed, 9600,
       [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
      {"setStopBits(5) leaves two", [](auto& p) { p.setStopBits(2); },
       [](auto& p) { return p.setStopBits(5); }, IPort::Ok, 9600,
       [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
      {"setByteSize(8)", none, [](auto& p) { return p.setByteSize(8); }, IPort::Ok, 9600,
       [](const termios& t) { return (t.c_cflag & CSIZE) == CS8; }},
      {"setByteSize(7) refused", none, [](auto& p) { return p.setByteSize(7); }, IPort::SetupFailed, 9600,
       [](const termios& t) { return (t.c_cflag & CSIZE) == CS8; }},
      {"setByteSize(9) refused", none, [](auto& p) { return p.setByteSize(9); }, IPort::SetupFailed, 9600,
       [](const termios& t) { return (t.c_cflag & CSIZE) == CS8; }},
      {"setByteSize(264) is no size, not 8", none, [](auto& p) { return p.setByteSize(264); },
       IPort::SetupFailed, 9600, [](const termios& t) { return (t.c_cflag & CSIZE) == CS8; }},
  };
  for (const SettingRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A new opening puts the line back to 9600 8N1, so no row inherits the settings of the one
    // before.
    openPort();
    row.before(port_);
    EXPECT_EQ(row.change(port_), row.expected);
    EXPECT_EQ(port_.getBaudRate(), row.rate);
    EXPECT_TRUE(row.lineIs(line()));
    EXPECT_EQ(port_.send(Bytes("k"), 1, AsyncTimer(1000)), IPort::Ok) << "the line still works";
    // Takes the byte off the line, which keeps the next row from reading it.
    EXPECT_EQ(pty_.receive(1), "k");
  }
}

// Data bits, parity and stop bits of a termios request.
tcflag_t FrameBits(const termios& t) { return t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB); }

struct FrameRow {
  const char* what;
  // Applied in this order on one opening; each must succeed and build on the settings left by
  // those before it.
  std::vector<std::function<RetCode(CWCE_RS232Port&)>> changes;
  tcflag_t asked;  // by the last change
};

// A pseudo-terminal keeps neither parity nor 7 data bits, so the recorder
// shows what the port asked the line for.
TEST_F(SerialPortTest, AsksTheLineForTheDataBitsParityAndStopBitsItIsSet) {
  // While this recorder lives, 7 data bits and parity are expected to be accepted, though the test
  // above sees them refused on a plain pseudo-terminal. It must exist before the first open to see
  // its requests.
  testsupport::SerialLineRecorder lines;
  // The number is captured by value, because the returned lambda outlives the call that made it.
  auto bits = [](int n) { return [n](CWCE_RS232Port& p) { return p.setByteSize(n); }; };
  auto parity = [](int code) { return [code](CWCE_RS232Port& p) { return p.setParity(code); }; };
  auto stop = [](int code) { return [code](CWCE_RS232Port& p) { return p.setStopBits(code); }; };
  // Each row opens anew after the line the row before left.
  const FrameRow rows[] = {
      {"8N1 at open", {}, CS8},
      {"7E1", {bits(7), parity(1)}, CS7 | PARENB},
      {"7O1", {bits(7), parity(2)}, CS7 | PARENB | PARODD},
      {"8N2", {stop(2)}, CS8 | CSTOPB},
      {"7O2", {bits(7), parity(2), stop(2)}, CS7 | PARENB | PARODD | CSTOPB},
      {"8E1 from 7O2", {bits(7), parity(2), stop(2), bits(8), parity(1), stop(0)}, CS8 | PARENB},
      {"8N1 from 8E2", {parity(1), stop(2), parity(0), stop(0)}, CS8},
  };
  for (const FrameRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Requests add up over all rows for the same path, so the row's own begin at this index.
    const std::size_t before = lines.requests(pty_.path()).size();
    openPort();
    std::vector<termios> asked = lines.requests(pty_.path());
    ASSERT_GT(asked.size(), before);
    for (std::size_t i = before; i < asked.size(); ++i)
      EXPECT_EQ(FrameBits(asked[i]), static_cast<tcflag_t>(CS8)) << "open asks for 8N1";
    for (const auto& change : row.changes) {
      // A change that was tried and then undone would add two requests, one to set and one to
      // restore. Exactly one more shows that it was kept.
      const std::size_t sofar = asked.size();
      EXPECT_EQ(change(port_), IPort::Ok);
      asked = lines.requests(pty_.path());
      EXPECT_EQ(asked.size(), sofar + 1) << "one request per change, none taken back";
    }
    // The last request must hold the result of all changes together. In "8E1 from 7O2" it is CS8 |
    // PARENB: the bits for odd parity, the second stop bit and 7 data bits must be gone.
    EXPECT_EQ(FrameBits(asked.back()), row.asked);
    EXPECT_EQ(port_.send(Bytes("k"), 1, AsyncTimer(1000)), IPort::Ok) << "the line still works";
    EXPECT_EQ(pty_.receive(1), "k");
  }
  // The recorder is a local and is destroyed before the fixture's port, so the port is closed
  // while the recorder still exists.
  port_.close();
}

TEST_F(SerialPortTest, BreakIsSetAndClearedOnAnOpenLine) {
  openPort();
  EXPECT_EQ(port_.setBreak(), IPort::Ok);
  EXPECT_EQ(port_.clearBreak(), IPort::Ok);
}

// ---- Close ----

TEST_F(SerialPortTest, CloseSleepsOnlyWhenThePortWasOpen) {
  // Closing a port that was not opened costs no time, and neither does a second close further
  // down; the 100 ms belong to closing an open device.
  port_.close();
  EXPECT_EQ(clock_.sleptMs(), 0);
  openPort();
  port_.close();
  EXPECT_EQ(clock_.sleptMs(), 100);
  EXPECT_FALSE(port_.isOpen());
  port_.close();
  EXPECT_EQ(clock_.sleptMs(), 100);
  openPort();
  openPort();  // an open closes first
  EXPECT_EQ(clock_.sleptMs(), 200);
}

// The destructor closes like close() does, with its 100 ms sleep. The last open would be refused
// with access denied if the device were still held.
TEST_F(SerialPortTest, DestroyedPortReleasesTheDevice) {
  {
    CWCE_RS232Port other;
    ASSERT_TRUE(other.open(name_.c_str(), false, nullptr));
  }
  EXPECT_EQ(clock_.sleptMs(), 100);
  openPort();
}

TEST_F(SerialPortTest, CloseFromAnotherThreadEndsAWaitingRead) {
  openPort();
  unsigned char buffer[8];
  const AsyncTimer timer(5000);
  auto call = background<int>([&] { return port_.receiveFast(buffer, sizeof buffer, timer); });
  awaitWaiting();
  // The close itself sleeps 100 ms on the clock, far less than the 5000 ms of the timer, so the
  // deadline cannot be what ends the read.
  port_.close();
  EXPECT_EQ(call->get(), 0);
  EXPECT_FALSE(port_.isOpen());
}

// ---- Bluetooth access throttle ----

struct ThrottleRow {
  // Counted from the end of the close, after its own 100 ms sleep.
  std::int64_t reopenAfterMs;
  std::int64_t sleptMs;  // 0: no wait and no busy message
};

// The wait is what is left of 5000 ms since the close, plus 500 ms, and happens if more than 1000
// but less than 5000 ms are left. After 2000 ms 3000 are left, so 3500 are slept; after 3999 ms
// 1001 are left, so 1501; after 4000 or 4500 ms too little is left to bother.
TEST(BtAccessThrottle, BluetoothPortReopensAtLeastFiveSecondsAfterItsClose) {
  const ThrottleRow rows[] = {
      {2000, 3000 + 500}, {4500, 0},
      {6000, 0},          {0, 0},  // 5000 left (closed in the same millisecond) does not wait
      {1, 4999 + 500},    {3999, 1001 + 500},
      {4000, 0},  // 1000 left does not wait
  };
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  BusyLog busy(clock);
  for (const ThrottleRow& row : rows) {
    SCOPED_TRACE("reopened " + std::to_string(row.reopenAfterMs) + " ms after close");
    testsupport::Pty pty;
    // A new number for each row, so its first open finds no earlier close on record and does not
    // wait.
    const ScopedComPort com(NextComNumber(), pty.path());
    CWCE_RS232Port port;
    ASSERT_TRUE(port.open(com.name().c_str(), true, nullptr));
    port.close();
    EXPECT_TRUE(busy.take().empty());
    clock.advanceMs(row.reopenAfterMs);
    // Taken after the first close, which has slept 100 ms itself; the port is already closed, so
    // the second open adds no close of its own.
    const std::int64_t start = clock.sleptMs();
    ASSERT_TRUE(port.open(com.name().c_str(), true, nullptr));
    EXPECT_EQ(clock.sleptMs() - start, row.sleptMs);
    const std::vector<BusyLog::Entry> shown = busy.take();
    if (row.sleptMs == 0) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[0].what, "show");
      EXPECT_EQ(shown[0].text, L"Accessing BT...");
      EXPECT_EQ(shown[1].what, "hide");
      // The extra 500 ms are slept outside the span between show and hide, so the message covers
      // just the remaining part of the 5000 ms.
      EXPECT_EQ(shown[1].sleptMs - shown[0].sleptMs, row.sleptMs - 500)
          << "the message is shown for the wait";
    }
    port.close();
  }
}

// Uses the same 2000 ms gap that makes a Bluetooth port sleep 3500 ms. Here the flag is false and
// no time may be slept.
TEST(BtAccessThrottle, CablePortsAreNotThrottled) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  testsupport::Pty pty;
  const ScopedComPort com(NextComNumber(), pty.path());
  CWCE_RS232Port port;
  ASSERT_TRUE(port.open(com.name().c_str(), false, nullptr));
  port.close();
  clock.advanceMs(2000);
  const std::int64_t start = clock.sleptMs();
  ASSERT_TRUE(port.open(com.name().c_str(), false, nullptr));
  EXPECT_EQ(clock.sleptMs(), start);
}

TEST(BtAccessThrottle, TickBeforeTheLastCloseCountsAsWrappedAndStoresZero) {
  // The 32-bit tick wraps 1000 ms after the start.
  platform::ManualClock clock((std::int64_t{1} << 32) * kNsPerMs - 1000 * kNsPerMs);
  platform::ScopedClock scoped(clock);
  BusyLog busy(clock);
  testsupport::Pty pty;
  const ScopedComPort com(NextComNumber(), pty.path());
  CWCE_RS232Port port;
  ASSERT_TRUE(port.open(com.name().c_str(), true, nullptr));
  port.close();  // tick 4294966396
  clock.advanceMs(3000);
  // The close ended 900 ms before the wrap (1000 less its 100 ms sleep), so 3000 ms later the tick
  // reads 3000 - 900 = 2100.
  ASSERT_EQ(platform::GetTickCount(), 2100u);
  std::int64_t start = clock.sleptMs();
  ASSERT_TRUE(port.open(com.name().c_str(), true, nullptr));
  EXPECT_EQ(clock.sleptMs(), start) << "a wrapped tick does not wait";
  EXPECT_TRUE(busy.take().empty());
  // The stored 0 now counts: 2100 ms since it, 2900 ms left.
  start = clock.sleptMs();
  // Calls the throttle directly, without an open, to bring out the stored value: 5000 - 2100 =
  // 2900 ms left, and 500 on top.
  BtAccessThrottle::beforeOpen(com.name());
  EXPECT_EQ(clock.sleptMs() - start, 2900 + 500);
}

TEST(BtAccessThrottle, FailedOpenDoesNotEnterTheTable) {
  platform::ManualClock clock(2000 * kNsPerMs);
  platform::ScopedClock scoped(clock);
  BusyLog busy(clock);
  // No device is mapped to this number yet, so the first open fails; the mapping follows further
  // down under the same name.
  const unsigned number = NextComNumber();
  const std::wstring name = ComName(number);
  CWCE_RS232Port port;
  std::uint32_t error = 0;
  EXPECT_FALSE(port.open(name.c_str(), true, &error));
  EXPECT_EQ(error, platform::kErrorFileNotFound);

  // Entered with the tick 0, the name would now wait 3000 ms.
  testsupport::Pty pty;
  const ScopedComPort com(number, pty.path());
  ASSERT_TRUE(port.open(name.c_str(), true, nullptr));
  EXPECT_EQ(clock.sleptMs(), 0);
  EXPECT_TRUE(busy.take().empty());
  // The successful open entered it with 0.
  BtAccessThrottle::beforeOpen(name);
  // The port is still open, so no close has replaced the stored 0. The clock stands at 2000 ms,
  // which leaves 3000.
  EXPECT_EQ(clock.sleptMs(), 3000 + 500);
}

// ---- Bluetooth authentication dialog ----

struct DialogHook {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  bool entered = false;
  // While true, the hook does not return, which stands for a dialog call that hangs. Apart from
  // the setup before the thread starts, it is changed under the lock and followed by a notify.
  bool block = false;
  bool returned = false;

  // Installs the hook; it holds the record by a shared pointer, so a thread
  // left running may still call it after the test's scope.
  static std::shared_ptr<DialogHook> install() {
    auto hook = std::make_shared<DialogHook>();
    platform::UiHooks hooks;
    // Runs on the helper's thread. It counts the call and tells the test, then returns at once
    // unless block is set. Waiting gives up the lock, so the test can still read the count and
    // clear block; the 2 s limit is real time and lets a forgotten thread get out.
    hooks.raiseBluetoothAuthDialog = [hook] {
      std::unique_lock guard(hook->lock);
      ++hook->calls;
      hook->entered = true;
      hook->changed.notify_all();
      hook->changed.wait_for(guard, 2s, [&] { return !hook->block; });
      hook->returned = true;
      hook->changed.notify_all();
    };
    platform::SetUiHooks(hooks);
    return hook;
  }
  // Bounded by real time, because the raise happens on another thread shortly after the clock was
  // moved. It accepts more calls than n; tests that need an exact number use callCount().
  bool awaitCalls(int n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 2s, [&] { return calls >= n; });
  }
  int callCount() {
    std::scoped_lock guard(lock);
    return calls;
  }
};

TEST(BtAuthDialogHelper, WithoutAHostHookNoThreadIsStarted) {
  // Drops any hook an earlier test may have left. With nothing to raise, start() declines, and
  // stop() still reports success because there is no thread to wait for.
  platform::ClearUiHooks();
  BtAuthDialogHelper helper;
  EXPECT_FALSE(helper.start());
  EXPECT_FALSE(helper.started());
  EXPECT_TRUE(helper.stop());
}

TEST(BtAuthDialogHelper, RaisesTheDialogEveryTwoSecondsUntilStopped) {
  CountingClock clock;
  platform::ScopedClock scoped(clock);
  auto hook = DialogHook::install();
  BtAuthDialogHelper helper;
  ASSERT_TRUE(helper.start());
  // The thread has to begin its 2000 ms wait before the clock moves, or it would start counting
  // from a later time.
  ASSERT_TRUE(clock.awaitMoreReads(3));
  clock.advanceMs(1999);
  ASSERT_TRUE(clock.awaitMoreReads(3));
  // The first raise comes after a full period and not right at the start; 1999 ms are still too
  // few.
  EXPECT_EQ(hook->callCount(), 0);
  clock.advanceMs(1);
  EXPECT_TRUE(hook->awaitCalls(1));
  // The same care as before the first raise: the new period must have begun before the clock
  // jumps, or the second raise would fall later than 2000 ms from now.
  ASSERT_TRUE(clock.awaitMoreReads(3)) << "waits again";
  clock.advanceMs(2000);
  EXPECT_TRUE(hook->awaitCalls(2));
  EXPECT_TRUE(helper.stop());
  EXPECT_FALSE(helper.started());
  // Five periods' worth of time without another raise shows that the thread has really ended.
  clock.advanceMs(10000);
  EXPECT_EQ(hook->callCount(), 2);
  platform::ClearUiHooks();
}

TEST(BtAuthDialogHelper, ThreadThatDoesNotEndIsLeftRunningAfterTwoAndAHalfSeconds) {
  // Never freed: the thread left running reads the clock after the test.
  static auto* clock = new CountingClock();
  platform::ScopedClock scoped(*clock);
  testsupport::TraceCapture trace;
  auto hook = DialogHook::install();
  // Set without the lock, which is fine because the helper's thread does not exist yet.
  hook->block = true;
  BtAuthDialogHelper helper;
  ASSERT_TRUE(helper.start());
  ASSERT_TRUE(clock->awaitMoreReads(3));
  clock->advanceMs(2000);
  ASSERT_TRUE(hook->awaitCalls(1));

  // stop() waits on the test clock, which this thread has to move, so it needs a thread of its
  // own.
  std::future<bool> stopped = std::async(std::launch::async, [&] { return helper.stop(); });
  // The helper's thread sits in the hook and reads no clock, so these reads come from stop(): its
  // 2500 ms have begun.
  ASSERT_TRUE(clock->awaitMoreReads(3));
  clock->advanceMs(2499);
  ASSERT_TRUE(clock->awaitMoreReads(3));
  EXPECT_EQ(stopped.wait_for(0ms), std::future_status::timeout);
  clock->advanceMs(1);
  ASSERT_EQ(stopped.wait_for(2s), std::future_status::ready);
  // False tells the caller that the thread was given up on and is still running.
  EXPECT_FALSE(stopped.get());
  EXPECT_TRUE(trace.contains("BtManagerHelperProc did not end within 2500 ms"));

  {
    std::unique_lock guard(hook->lock);
    hook->block = false;
    hook->changed.notify_all();
    // Waits until the hook has returned, so the count checked below is not taken while the raise
    // is still in progress.
    EXPECT_TRUE(hook->changed.wait_for(guard, 2s, [&] { return hook->returned; }));
  }
  EXPECT_EQ(hook->callCount(), 1) << "the event was signalled: the thread ends without raising again";
  platform::ClearUiHooks();
}

TEST(BtAuthDialogHelper, BluetoothOpenWithAHookStopsItsThread) {
  CountingClock clock;
  platform::ScopedClock scoped(clock);
  testsupport::TraceCapture trace;
  auto hook = DialogHook::install();
  testsupport::Pty pty;
  const ScopedComPort com(NextComNumber(), pty.path());
  {
    CWCE_RS232Port port;
    // The clock is not moved to make a dialog due, so the thread this open starts has to be ended
    // by the open itself. A new COM number also keeps the throttle out of it.
    ASSERT_TRUE(port.open(com.name().c_str(), true, nullptr));
    EXPECT_EQ(port.getBaudRate(), 9600);
  }
  // Checked after the port is destroyed, so a complaint from the open or from the close would both
  // be in the trace.
  EXPECT_FALSE(trace.contains("did not end")) << "the open's thread ended within the open";
  platform::ClearUiHooks();
}

}  // namespace
