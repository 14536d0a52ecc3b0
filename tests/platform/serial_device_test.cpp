#include "platform/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/wait.h"

namespace {

using testsupport::AdvanceUntilReady;
using testsupport::Eventually;
using testsupport::Pty;

using namespace platform;

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(device.open(pty.path()), kErrorSuccess);
    pty.releaseSlave();
  }
  void setTimeouts(std::uint32_t interval, std::uint32_t multiplier, std::uint32_t constant) {
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = multiplier;
    t.ReadTotalTimeoutConstant = constant;
    ASSERT_EQ(device.setTimeouts(t), kErrorSuccess);
  }

  Pty pty;
  SerialDevice device;
};

struct ReadResult {
  std::uint32_t rc = 0;
  std::string bytes;
};

std::future<ReadResult> ReadAsync(SerialDevice& device, std::uint32_t size) {
  return std::async(std::launch::async, [&device, size] {
    ReadResult r;
    std::vector<char> buf(size);
    std::uint32_t n = 0;
    r.rc = device.read(buf.data(), size, n);
    r.bytes.assign(buf.data(), n);
    return r;
  });
}

std::string AllBytes() {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  return all;
}

TEST_F(SerialDeviceTest, EveryByteValuePassesUnchangedInBothDirections) {
  const std::string all = AllBytes();  // CR, LF, XON, XOFF, ^C, ^D, 0x7F and 0xFF among them
  auto reader = ReadAsync(device, 256);
  pty.send(all);
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  const ReadResult r = reader.get();
  EXPECT_EQ(r.rc, kErrorSuccess);
  EXPECT_EQ(r.bytes, all);

  std::uint32_t n = 0;
  EXPECT_EQ(device.write(all.data(), 256, n), kErrorSuccess);
  EXPECT_EQ(n, 256u);
  EXPECT_EQ(pty.receive(256), all);
}

TEST_F(SerialDeviceTest, OpensAt9600EightNoneOneWithDtrAndRtsOn) {
  DCB dcb;
  dcb.BaudRate = 1;
  ASSERT_EQ(device.getState(dcb), kErrorSuccess);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, kNoParity);
  EXPECT_EQ(dcb.StopBits, kOneStopBit);
  EXPECT_EQ(dcb.fDtrControl, kDtrControlEnable);
  EXPECT_EQ(dcb.fRtsControl, kRtsControlEnable);
  EXPECT_EQ(dcb.fOutX, 0u);
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
}

TEST(SerialDevice, SettingsReachTheTtyAndUnsupportedOnesAreRefused) {
  Pty pty;
  SerialDevice device;
  ASSERT_EQ(device.open(pty.path()), kErrorSuccess);
  DCB dcb;
  ASSERT_EQ(device.getState(dcb), kErrorSuccess);
  dcb.BaudRate = 115200;
  dcb.StopBits = kTwoStopBits;
  dcb.fRtsControl = kRtsControlHandshake;
  ASSERT_EQ(device.setState(dcb), kErrorSuccess);
  termios t{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  // 153600 has no termios constant; it still reaches the line.
  DCB custom = dcb;
  custom.BaudRate = 153600;
  ASSERT_EQ(device.setState(custom), kErrorSuccess);
  DCB read;
  ASSERT_EQ(device.getState(read), kErrorSuccess);
  EXPECT_EQ(read.BaudRate, 153600u);
  ASSERT_EQ(device.setState(dcb), kErrorSuccess);
  EXPECT_FALSE(t.c_lflag & (ECHO | ICANON | ISIG));
  EXPECT_FALSE(t.c_iflag & (ICRNL | INLCR | IXON));
  EXPECT_FALSE(t.c_oflag & OPOST);

  // A pty forces eight bits without parity: a setting the line drops is
  // refused, and the device keeps what it runs with.
  for (const auto& [size, parity] : {std::pair<int, int>{7, kNoParity}, {8, kEvenParity}, {8, kOddParity}}) {
    SCOPED_TRACE(testing::Message() << size << " bits, parity " << parity);
    DCB dropped = dcb;
    dropped.ByteSize = static_cast<std::uint8_t>(size);
    dropped.Parity = static_cast<std::uint8_t>(parity);
    EXPECT_EQ(device.setState(dropped), kErrorInvalidParameter);
    DCB kept;
    ASSERT_EQ(device.getState(kept), kErrorSuccess);
    EXPECT_EQ(kept.ByteSize, 8);
    EXPECT_EQ(kept.Parity, kNoParity);
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
  }

  const struct {
    const char* what;
    std::uint32_t baud;
    std::uint8_t size, parity, stop;
  } bad[] = {
      {"baud 1234", 1234, 8, 0, 0},
      {"baud 0", 0, 8, 0, 0},
      {"byte size 4", 9600, 4, 0, 0},
      {"byte size 9", 9600, 9, 0, 0},
      {"parity 5", 9600, 8, 5, 0},
      {"stop bits 3", 9600, 8, 0, 3},
      {"1.5 stop bits with 8 data bits", 9600, 8, 0, kOne5StopBits},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.what);
    DCB d = dcb;
    d.BaudRate = row.baud;
    d.ByteSize = row.size;
    d.Parity = row.parity;
    d.StopBits = row.stop;
    EXPECT_EQ(device.setState(d), kErrorInvalidParameter);
  }
  DCB now;
  ASSERT_EQ(device.getState(now), kErrorSuccess);
  EXPECT_EQ(now.BaudRate, 115200u);  // the refused settings changed nothing
  EXPECT_EQ(now.StopBits, kTwoStopBits);
  EXPECT_EQ(now.ByteSize, 8);
}

// Applies settings to the tty and counts them.
struct CountingLine : SerialLineBackend {
  int getAttributes(const std::string&, int fd, termios& t) override { return ::tcgetattr(fd, &t); }
  int setAttributes(const std::string&, int fd, const termios& t) override {
    ++sets;
    return ::tcsetattr(fd, TCSANOW, &t);
  }
  std::atomic<int> sets{0};
};

TEST(SerialDevice, KeepsTheLineBackEndItOpenedWithUntilItCloses) {
  Pty pty;
  auto line = std::make_shared<CountingLine>();
  SetSerialLineBackend(line);
  SerialDevice device;
  ASSERT_EQ(device.open(pty.path()), kErrorSuccess);
  SetSerialLineBackend(nullptr);
  EXPECT_EQ(line->sets, 1) << "the open's settings";
  const std::weak_ptr<CountingLine> held = line;
  line.reset();
  ASSERT_FALSE(held.expired()) << "freed under an open device";
  DCB dcb;
  ASSERT_EQ(device.getState(dcb), kErrorSuccess);
  dcb.StopBits = kTwoStopBits;
  ASSERT_EQ(device.setState(dcb), kErrorSuccess);
  EXPECT_EQ(held.lock()->sets, 2);
  device.close();
  EXPECT_TRUE(held.expired());

  EXPECT_EQ(device.open(pty.path()), kErrorSuccess) << "on the tty itself again";
}

TEST_F(SerialDeviceTest, SecondOpenOfAnOpenDeviceIsAccessDenied) {
  SerialDevice second;
  EXPECT_EQ(second.open(pty.path()), kErrorAccessDenied);
  device.close();
  EXPECT_EQ(second.open(pty.path()), kErrorSuccess);
}

TEST(SerialDevice, OpenOfMissingPathOrNonTtyFails) {
  SerialDevice device;
  EXPECT_EQ(device.open("/dev/no-such-serial-device"), kErrorFileNotFound);
  EXPECT_EQ(device.open("/dev/null"), kErrorInvalidFunction);
  EXPECT_FALSE(device.isOpen());
  std::uint32_t n = 0;
  EXPECT_EQ(device.read(&n, 1, n), kErrorInvalidHandle);
}

TEST_F(SerialDeviceTest, IntervalMaxWithoutTotalReturnsWhatIsThereAtOnce) {
  setTimeouts(kMaxDword, 0, 0);
  char buf[10];
  std::uint32_t n = 99;
  EXPECT_EQ(device.read(buf, 10, n), kErrorSuccess);
  EXPECT_EQ(n, 0u);
  pty.send("ab");
  Eventually([&] { return device.readCompletesNow(10); });
  EXPECT_EQ(device.read(buf, 10, n), kErrorSuccess);
  EXPECT_EQ(std::string(buf, n), "ab");
}

TEST_F(SerialDeviceTest, TotalTimeOutReturnsFewerBytesAfterItsTimeOnTheLayerClock) {
  ManualClock clock;
  ScopedClock scoped(clock);
  setTimeouts(0, 10, 100);  // 10 * 4 + 100 = 140 ms
  pty.send("xyz");
  auto reader = ReadAsync(device, 4);
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  const std::int64_t took = AdvanceUntilReady(clock, reader);
  EXPECT_GE(took, 140);
  EXPECT_LT(took, 300);
  const ReadResult r = reader.get();
  EXPECT_EQ(r.rc, kErrorSuccess);
  EXPECT_EQ(r.bytes, "xyz");
}

TEST_F(SerialDeviceTest, FirstByteWaitReturnsAsSoonAsBytesComeOrAfterTheConstant) {
  ManualClock clock;
  ScopedClock scoped(clock);
  setTimeouts(kMaxDword, kMaxDword, 100);
  auto reader = ReadAsync(device, 16);
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  pty.send("hi");
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get().bytes, "hi");

  auto silent = ReadAsync(device, 16);
  const std::int64_t took = AdvanceUntilReady(clock, silent);
  EXPECT_GE(took, 100);
  EXPECT_EQ(silent.get().bytes, "");
}

TEST_F(SerialDeviceTest, IntervalTimeOutEndsAReadWhenBytesStop) {
  ManualClock clock;
  ScopedClock scoped(clock);
  setTimeouts(50, 0, 0);
  auto reader = ReadAsync(device, 8);
  // No total limit: without any byte the read keeps waiting.
  clock.advanceMs(1000);
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  pty.send("12");
  const std::int64_t took = AdvanceUntilReady(clock, reader);
  EXPECT_GE(took, 50);
  EXPECT_EQ(reader.get().bytes, "12");
}

TEST_F(SerialDeviceTest, ZeroTimeOutsWaitForTheWholeCount) {
  auto reader = ReadAsync(device, 6);
  pty.send("abc");
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  pty.send("def");
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get().bytes, "abcdef");
}

TEST_F(SerialDeviceTest, WriteTimeOutReturnsSuccessWithFewerBytes) {
  ManualClock clock;
  ScopedClock scoped(clock);
  COMMTIMEOUTS t;
  t.WriteTotalTimeoutConstant = 100;
  ASSERT_EQ(device.setTimeouts(t), kErrorSuccess);
  const std::vector<char> big(1 << 20, 'w');  // more than the pty holds; nobody reads
  auto writer = std::async(std::launch::async, [&] {
    std::uint32_t n = 0;
    const std::uint32_t rc = device.write(big.data(), static_cast<std::uint32_t>(big.size()), n);
    return std::make_pair(rc, n);
  });
  const std::int64_t took = AdvanceUntilReady(clock, writer);
  EXPECT_GE(took, 100);
  const auto [rc, n] = writer.get();
  EXPECT_EQ(rc, kErrorSuccess);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
}

TEST_F(SerialDeviceTest, CancelAndReceiveAbortEndABlockedRead) {
  for (const bool byPurge : {false, true}) {
    SCOPED_TRACE(byPurge ? "purge" : "cancel");
    auto reader = ReadAsync(device, 4);
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    if (byPurge)
      EXPECT_EQ(device.purge(kPurgeRxAbort), kErrorSuccess);
    else
      device.cancel();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(reader.get().rc, kErrorOperationAborted);
  }
}

TEST_F(SerialDeviceTest, CloseEndsABlockedReadAndWaitsForIt) {
  auto reader = ReadAsync(device, 4);
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  device.close();
  EXPECT_FALSE(device.isOpen());
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get().rc, kErrorOperationAborted);
}

// The blocking calls share the device's wake-up descriptors: each of the
// calls blocked at once must be woken, round after round, and a call after
// those wakes must still wait for its bytes.
TEST_F(SerialDeviceTest, EveryCallBlockedAtOnceIsWokenRoundAfterRound) {
  ASSERT_EQ(device.setMask(kEvRxChar), kErrorSuccess);
  const auto waitEvent = [&] {
    return std::async(std::launch::async, [&] {
      std::uint32_t ev = 0;
      return ReadResult{device.waitEvent(ev), ""};
    });
  };
  const auto waitInput = [&] {
    return std::async(std::launch::async, [&] {
      InputWait result = InputWait::kTimedOut;
      return ReadResult{device.waitInput(nullptr, kNoDeadlineNs, result), ""};
    });
  };
  const auto endAll = [&](std::vector<std::future<ReadResult>>& calls, const char* how) {
    SCOPED_TRACE(how);
    bool stuck = false;
    for (auto& call : calls) {
      if (call.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        stuck = true;
        continue;
      }
      EXPECT_EQ(call.get().rc, kErrorOperationAborted);
    }
    EXPECT_FALSE(stuck) << "a blocked call was not woken";
    if (stuck) pty.send("release");  // input ends every call left
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::future<ReadResult>> calls;
    calls.push_back(ReadAsync(device, 8));
    calls.push_back(ReadAsync(device, 8));
    calls.push_back(waitEvent());
    calls.push_back(waitInput());
    for (auto& call : calls)
      ASSERT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    device.cancel();
    endAll(calls, "cancel");
  }
  auto reader = ReadAsync(device, 2);
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout)
      << "an earlier wake ended a later wait";
  pty.send("ok");
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get().bytes, "ok");

  std::vector<std::future<ReadResult>> calls;
  calls.push_back(ReadAsync(device, 8));
  calls.push_back(waitEvent());
  for (auto& call : calls)
    ASSERT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  auto closing = std::async(std::launch::async, [&] { device.close(); });
  endAll(calls, "close");
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_FALSE(device.isOpen());
}

TEST_F(SerialDeviceTest, PurgeDiscardsWaitingInput) {
  pty.send("stale");
  COMSTAT st;
  std::uint32_t errors = 0;
  bool cleared = true;  // every poll's clearError succeeded
  Eventually([&] {
    cleared = device.clearError(errors, &st) == kErrorSuccess;
    return !cleared || st.cbInQue == 5;
  });
  ASSERT_TRUE(cleared);
  EXPECT_EQ(st.cbInQue, 5u);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(device.purge(kPurgeRxClear | kPurgeTxClear), kErrorSuccess);
  ASSERT_EQ(device.clearError(errors, &st), kErrorSuccess);
  EXPECT_EQ(st.cbInQue, 0u);
  EXPECT_EQ(device.purge(0x100), kErrorInvalidParameter);
}

TEST_F(SerialDeviceTest, ModemStatusIsZeroAndLineFunctionsAreToleratedOnAPty) {
  std::uint32_t status = 99;
  EXPECT_EQ(device.modemStatus(status), kErrorSuccess);
  EXPECT_EQ(status, 0u);
  for (std::uint32_t f :
       {kSetDtr, kClrDtr, kSetRts, kClrRts, kSetBreak, kClrBreak, kSetXoff, kSetXon, kResetDev}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(device.escape(f), kErrorSuccess);
  }
  EXPECT_EQ(device.escape(10), kErrorInvalidParameter);
  COMMPROP p;
  EXPECT_EQ(device.properties(p), kErrorSuccess);
  EXPECT_EQ(p.dwServiceMask, 1u);
}

TEST_F(SerialDeviceTest, WaitEventReportsReceivedCharacters) {
  ASSERT_EQ(device.setMask(kEvRxChar | kEvCts), kErrorSuccess);
  auto waiter = std::async(std::launch::async, [&] {
    std::uint32_t ev = 0;
    const std::uint32_t rc = device.waitEvent(ev);
    return std::make_pair(rc, ev);
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  pty.send("x");
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::make_pair(std::uint32_t{kErrorSuccess}, kEvRxChar));
}

TEST_F(SerialDeviceTest, MaskChangeEndsAPendingWaitWithNoEvents) {
  ASSERT_EQ(device.setMask(kEvRxChar), kErrorSuccess);
  auto waiter = std::async(std::launch::async, [&] {
    std::uint32_t ev = 99;
    const std::uint32_t rc = device.waitEvent(ev);
    return std::make_pair(rc, ev);
  });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ASSERT_EQ(device.setMask(kEvRxChar), kErrorSuccess);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), std::make_pair(std::uint32_t{kErrorSuccess}, 0u));

  ASSERT_EQ(device.setMask(0), kErrorSuccess);
  std::uint32_t ev = 0;
  EXPECT_EQ(device.waitEvent(ev), kErrorInvalidParameter);
}

TEST_F(SerialDeviceTest, DeviceThatGoesAwayIsReportedLost) {
  ASSERT_EQ(device.setMask(kEvRxChar), kErrorSuccess);
  auto reader = ReadAsync(device, 4);
  auto waiter = std::async(std::launch::async, [&] {
    std::uint32_t ev = 0;
    return device.waitEvent(ev);
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  pty.closeMaster();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(reader.get().rc, kErrorDeviceNotConnected);
  EXPECT_EQ(waiter.get(), kErrorDeviceNotConnected);
  std::uint32_t n = 0;
  char buf[4];
  EXPECT_EQ(device.read(buf, 4, n), kErrorDeviceNotConnected);
  EXPECT_EQ(device.write("x", 1, n), kErrorDeviceNotConnected);
}

// ---- Names ----

TEST(SerialDeviceNames, ComNamesMapToTheirSetPathsAndDevicePathsPassThrough) {
  std::optional<testsupport::ScopedComPort> com7(std::in_place, 7, "/dev/ttyTEST7");
  Registry::Instance().SetValue(RegRoot::LocalMachine, L"Drivers\\SerialDevices", L"COM8",
                                RegValue{RegType::String, L"/dev/ttyREG8", 0});
  const struct {
    const wchar_t* name;
    bool serial;
    const char* path;
    std::uint32_t error;
  } rows[] = {
      {L"COM7:", true, "/dev/ttyTEST7", 0},
      {L"com7", true, "/dev/ttyTEST7", 0},
      {L"COM8:", true, "/dev/ttyREG8", 0},
      {L"COM9:", false, "", kErrorFileNotFound},
      {L"/dev/ttyUSB0:", true, "/dev/ttyUSB0", 0},
      {L"/dev/ttyS1", true, "/dev/ttyS1", 0},
      {L"\\dev\\ttyS2", true, "/dev/ttyS2", 0},
      {L"COMX:", false, "", 0},
      {L"data.txt", false, "", 0},
      {L"COM:", false, "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " error " + std::to_string(row.error));
    std::string path = "junk";
    std::uint32_t error = 99;
    EXPECT_EQ(ResolveSerialDeviceName(row.name, path, error), row.serial);
    EXPECT_EQ(error, row.error);
    if (row.serial) {
      EXPECT_EQ(path, row.path);
    }
  }
  com7.reset();
  std::string path;
  std::uint32_t error = 0;
  EXPECT_FALSE(ResolveSerialDeviceName(L"COM7:", path, error));
  EXPECT_EQ(error, kErrorFileNotFound);
  Registry::Instance().DeleteValue(RegRoot::LocalMachine, L"Drivers\\SerialDevices", L"COM8");
}

}  // namespace
