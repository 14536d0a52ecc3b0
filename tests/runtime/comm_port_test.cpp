#include "runtime/comm_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::string_literals;

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"
#include "runtime/exceptions.h"
#include "runtime/kernel_objects.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace {

using testsupport::Thrown;

using aux_std::CCommPort;
using aux_std::COverlapped;
using aux_std::CWinException;
using namespace platform;

const std::wstring kCommSource = L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\CommPort.cpp\"";

// A pseudo-terminal opened as "COM5:"; the test is the far end on the master.
class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.Open(com_.name().c_str(), 0);
    pty_.releaseSlave();
  }
  void TearDown() override {
    port.Close();
    pty_.closeMaster();
  }
  void closeMaster() { pty_.closeMaster(); }
  void send(const std::string& bytes) { pty_.send(bytes); }
  std::string receive(std::size_t n) { return pty_.receive(n); }

  testsupport::Pty pty_;
  const testsupport::ScopedComPort com_{5, pty_.path()};
  CCommPort port;
};

TEST_F(CommPortTest, RawBytesPassBothWays) {
  const std::string bytes = "\r\n\x11\x13\xff\x00\x03\x7f"s;
  std::uint32_t n = 0;
  EXPECT_TRUE(port.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), n));
  EXPECT_EQ(n, bytes.size());
  EXPECT_EQ(receive(bytes.size()), bytes);

  send(bytes);
  char buf[16] = {};
  EXPECT_TRUE(port.Read(buf, static_cast<std::uint32_t>(bytes.size()), n));  // no time-outs: the whole count
  EXPECT_EQ(std::string(buf, n), bytes);
}

TEST_F(CommPortTest, OverlappedReadWithoutDataIsPendingThenCompletesThroughItsEvent) {
  COverlapped ov;
  char buf[8] = {};
  std::uint32_t n = 99;
  platform::SetLastError(0);
  EXPECT_FALSE(port.Read(buf, 3, n, &ov));
  EXPECT_EQ(platform::GetLastError(), kErrorIoPending);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ov.GetEvent().Wait(0));
  EXPECT_FALSE(GetOverlappedResult(port.GetHandle(), &ov, &n, false));
  EXPECT_EQ(platform::GetLastError(), kErrorIoIncomplete);

  send("abc");
  EXPECT_TRUE(ov.GetEvent().Wait(5000));
  EXPECT_TRUE(GetOverlappedResult(port.GetHandle(), &ov, &n, false));
  EXPECT_EQ(std::string(buf, n), "abc");
}

TEST_F(CommPortTest, OverlappedReadOfWaitingDataCompletesAtOnce) {
  COMMTIMEOUTS t;
  t.ReadIntervalTimeout = kMaxDword;
  port.SetTimeouts(t);
  send("q");
  testsupport::Eventually([&] {
    std::uint32_t errors = 0;
    COMSTAT st;
    port.ClearError(errors, st);
    return st.cbInQue == 1;
  });
  COverlapped ov;
  char buf[8];
  std::uint32_t n = 0;
  EXPECT_TRUE(port.Read(buf, 8, n, &ov));
  EXPECT_EQ(std::string(buf, n), "q");
  EXPECT_TRUE(ov.GetEvent().Wait(0));
}

TEST_F(CommPortTest, OverlappedWaitEventIsEndedByAMaskChange) {
  port.SetMask(kEvRxChar);
  COverlapped ov;
  std::uint32_t events = 99;
  EXPECT_FALSE(port.WaitEvent(events, &ov));
  EXPECT_FALSE(ov.GetEvent().Wait(0));
  port.SetMask(kEvRxChar | kEvCts);
  EXPECT_TRUE(ov.GetEvent().Wait(5000));
  std::uint32_t n = 0;
  EXPECT_TRUE(GetOverlappedResult(port.GetHandle(), &ov, &n, true));
  EXPECT_EQ(events, 0u);

  // Afterwards the same record serves the next wait, which a byte ends
  // (at once when the byte is already there).
  send("z");
  events = 0;
  if (!port.WaitEvent(events, &ov)) {
    EXPECT_TRUE(ov.GetEvent().Wait(5000));
    EXPECT_TRUE(GetOverlappedResult(port.GetHandle(), &ov, &n, true));
  }
  EXPECT_EQ(events, kEvRxChar);
}

TEST_F(CommPortTest, DeviceThatDisappearsThrowsReadFileWithDeviceNotConnected) {
  closeMaster();
  char buf[4];
  std::uint32_t n = 0;
  const CWinException e = Thrown([&] { port.Read(buf, 4, n); });
  EXPECT_EQ(e.GetFunction(), L"ReadFile");
  EXPECT_EQ(e.GetError(), kErrorDeviceNotConnected);
  EXPECT_EQ(Thrown([&] { port.Write("x", 1, n); }).GetError(), kErrorDeviceNotConnected);
  port.SetMask(kEvRxChar);
  std::uint32_t events = 0;
  const CWinException w = Thrown([&] { port.WaitEvent(events); });
  EXPECT_EQ(w.GetFunction(), L"WaitCommEvent");
  EXPECT_EQ(w.GetError(), kErrorDeviceNotConnected);
}

TEST_F(CommPortTest, PendingReadEndsWhenTheDeviceDisappears) {
  COverlapped ov;
  char buf[4];
  std::uint32_t n = 0;
  ASSERT_FALSE(port.Read(buf, 4, n, &ov));
  closeMaster();
  EXPECT_TRUE(ov.GetEvent().Wait(5000));
  EXPECT_FALSE(GetOverlappedResult(port.GetHandle(), &ov, &n, true));
  EXPECT_EQ(platform::GetLastError(), kErrorDeviceNotConnected);
}

TEST_F(CommPortTest, ClosingEndsAPendingReadAsAborted) {
  COverlapped ov;
  char buf[4];
  std::uint32_t n = 0;
  ASSERT_FALSE(port.Read(buf, 4, n, &ov));
  port.Close();
  EXPECT_TRUE(ov.GetEvent().Wait(0));
  EXPECT_EQ(ov.Internal, kErrorOperationAborted);
}

TEST_F(CommPortTest, ModemStatusIsZeroAndLineFunctionsWorkOnAPty) {
  std::uint32_t status = 99;
  port.GetModemStatus(status);
  EXPECT_EQ(status, 0u);
  port.EscapeFunction(kSetDtr);
  port.EscapeFunction(kClrRts);
  port.SetupComm(4096, 4096);
  port.Purge(kPurgeRxClear | kPurgeTxClear);
  COMMPROP p;
  port.GetProperties(p);
  const CWinException e = Thrown([&] { port.EscapeFunction(77); });
  EXPECT_EQ(e.GetFunction(), L"EscapeCommFunction");
  EXPECT_EQ(e.GetError(), kErrorInvalidParameter);
  EXPECT_EQ(e.GetFile(), kCommSource);
}

TEST_F(CommPortTest, SetStateLeavesTheCallersRecordAndRefusesAnUnknownRate) {
  DCB dcb;
  port.GetState(dcb);
  EXPECT_EQ(dcb.BaudRate, 9600u);
  dcb.BaudRate = 115200;
  dcb.DCBlength = 3;
  port.SetState(dcb);
  EXPECT_EQ(dcb.DCBlength, 3u);
  DCB now;
  port.GetState(now);
  EXPECT_EQ(now.BaudRate, 115200u);
  dcb.BaudRate = 12345;
  const CWinException e = Thrown([&] { port.SetState(dcb); });
  EXPECT_EQ(e.GetFunction(), L"SetCommState");
  EXPECT_EQ(e.GetError(), kErrorInvalidParameter);
}

TEST_F(CommPortTest, ReadTimeOutRunsOnTheLayerClock) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  COMMTIMEOUTS t;
  t.ReadTotalTimeoutConstant = 200;
  port.SetTimeouts(t);
  auto reader = std::async(std::launch::async, [&] {
    char buf[4];
    std::uint32_t n = 99;
    const bool done = port.Read(buf, 4, n);
    return std::make_pair(done, n);
  });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  EXPECT_GE(testsupport::AdvanceUntilReady(clock, reader), 200);
  EXPECT_EQ(reader.get(), std::make_pair(true, 0u));
}

TEST(CCommPort, OpenOfAnUnmappedOrBusyPortThrowsCreateFile) {
  CCommPort port;
  const CWinException e = Thrown([&] { port.Open(L"COM42:", 0); });
  EXPECT_EQ(e.GetFunction(), L"CreateFile");
  EXPECT_EQ(e.GetError(), kErrorFileNotFound);
  EXPECT_EQ(e.GetFile(), L"\"..\\..\\..\\..\\..\\ext\\AuxStd\\File.cpp\"");

  testsupport::Pty pty;
  const std::wstring path = Utf8ToWide(pty.path() + ":");
  port.Open(path.c_str(), 0);  // a device path with the locator's trailing colon
  CCommPort second;
  EXPECT_EQ(Thrown([&] { second.Open(path.c_str(), 0); }).GetError(), kErrorAccessDenied);
  port.Close();
  EXPECT_NO_THROW(second.Open(path.c_str(), 0));
}

}  // namespace
