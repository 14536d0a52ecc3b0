/*
 * Runs the daisy-chain port against a fake receiver on a pseudo-terminal mapped as COM81 and
 * checks the exact bytes it writes, their order and the pauses between them. The fixture puts a
 * manual clock under the port and stamps every write with the time slept so far, so pauses of 20
 * ms or 7000 ms compare exactly. ReadWaitDriver moves that clock on while a read waits, which does
 * not count as slept time. Each test builds the fake first, then the driver, then the port, so
 * both helpers still run while the port is destroyed.
 */
#include "autoconnect/daisy_chain_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autoconnect/serial_search_kit.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"

namespace {

using serialsearch::RateBoundReceiver;
using serialsearch::ReadWaitDriver;
using serialsearch::StampedTrace;
using testsupport::Pty;
using testsupport::ScopedComPort;
using vrn::comm::vrn_ports::QEM2_DaisyChain_SerialPort;

// One write of five lines. RateBoundReceiver replies by tag, and DAISY1 on the last line is the
// tag the tests register, so that single reply is what makes a wake-up succeed.
const std::string kWakeUp = "#MOFF#\n#OFF#\n!QUIT!\n%%set,/par/cur/term/imode,cmd\n%DAISY1%dm\n";

// Numbered from 2 because the wake-up uses DAISY1. The fake matches a tag with both its percent
// signs, so %DAISY10% is not mistaken for %DAISY1% and none of these fourteen lines gets a reply.
const std::vector<std::string> kPassThrough = {
    "%DAISY2%set,cur/term/echo,/dev/null\n",    "%DAISY3%set,cur/term/imode,cmd\n",
    "%DAISY4%set,cur/term/eoff,\"!QUIT!\"\n",   "%DAISY5%set,cur/term/ewrap,off\n",
    "%DAISY6%set,/par/dev/ser/a/rate,115200\n", "%DAISY7%set,/par/dev/ser/a/rtscts,off\n",
    "%DAISY8%set,dev/ser/a/echo,/dev/null\n",   "%DAISY9%set,/par/dev/ser/a/eoff,\"!QUIT!\"\n",
    "%DAISY10%set,dev/ser/a/imode,echo\n",      "%DAISY11%set,dev/ser/a/echo,/cur/term\n",
    "%DAISY12%set,dev/ser/a/ewrap,off\n",       "%DAISY13%set,cur/term/echo,/dev/null\n",
    "%DAISY14%set,cur/term/imode,echo\n",       "%DAISY15%set,cur/term/echo,/dev/ser/a\n",
};

class DaisyChainPortTest : public ::testing::Test {
 protected:
  DaisyChainPortTest() {
    platform::SetTraceEnabled(true);  // the ports' traffic, stamped by the trace
    platform::UiHooks hooks;
    // The shown text and the "hide" marker go into one list, so a test can check that the notice
    // was taken down and in which order.
    hooks.showBusy = [this](const std::wstring& text) { busy.push_back(text); };
    hooks.hideBusy = [this] { busy.push_back(L"hide"); };
    platform::SetUiHooks(std::move(hooks));
  }
  ~DaisyChainPortTest() override {
    // The hooks hold this fixture's pointer and write into busy. They are cleared here because the
    // destructor body runs before the members are destroyed.
    platform::ClearUiHooks();
    platform::SetTraceEnabled(false);
  }

  PortSettings Settings(std::int32_t baudIndex) {
    PortSettings settings;
    // Connect and CloseDaisyChain are given no port list, so this number leads them to the
    // pseudo-terminal. It has to match the number given to com.
    settings.portNumber = 81;
    // Index 4 is 115200 and 5 is 57600: with a fake at that rate the first wake-up is already
    // answered.
    settings.baudIndex = baudIndex;
    settings.flowControl = 1;  // the pass-through works without, whatever is asked
    return settings;
  }
  // The texts written, in order, each as one write.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& line : trace.sent()) out.push_back(line.text);
    return out;
  }

  // Declared ahead of scopedClock and trace, which both refer to it, so it is built before them
  // and destroyed after them.
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock scopedClock{clock};
  StampedTrace trace{&clock};  // stamped with the time slept
  Pty pty;
  ScopedComPort com{81, pty.path()};
  std::vector<std::wstring> busy;
};

TEST_F(DaisyChainPortTest, SetUpWithTheModemOffSendsThePassThroughLinesTwentyMillisecondsApart) {
  RateBoundReceiver receiver(pty, 115200);
  receiver.answer("DAISY1", "");
  receiver.answer("IFMODEMON", " off");
  ReadWaitDriver reads(clock);
  QEM2_DaisyChain_SerialPort daisy;

  // Nothing is mapped to COM80, so the first port of the list fails to open and leaves the one
  // trace line checked below; the setup then goes on to COM81.
  ASSERT_TRUE(daisy.SetupDaisyChain(Settings(4), {80, 81}));

  const auto sent = trace.sent();
  std::vector<std::string> expected = {kWakeUp, "%IFMODEMON%print,/par/modem/a/mode\n"};
  expected.insert(expected.end(), kPassThrough.begin(), kPassThrough.end());
  EXPECT_EQ(Sent(), expected) << "COM80 does not open; the receiver answers at once on COM81";
  // After the wake-up and the modem query 20 ms pass before the replies are read.
  ASSERT_EQ(sent.size(), expected.size());
  EXPECT_EQ(sent[1].atMs - sent[0].atMs, 20);
  EXPECT_EQ(sent[2].atMs - sent[1].atMs, 20);
  // sent[2] is the first pass-through line, so the loop starts with the gap between it and the
  // second one.
  for (std::size_t i = 3; i < sent.size(); ++i) EXPECT_EQ(sent[i].atMs - sent[i - 1].atMs, 20) << i;
  EXPECT_TRUE(trace.with("QEM2_DaisyChain_SerialPort::Connect open port failed").size() == 1u);
  EXPECT_EQ(busy, (std::vector<std::wstring>{L"Accessing external port...", L"hide"}));
}

TEST_F(DaisyChainPortTest, ReceiverWithItsModemOnIsToldToStopItAndGetsSevenSeconds) {
  RateBoundReceiver receiver(pty, 115200);
  receiver.answer("DAISY1", "");
  receiver.answer("IFMODEMON", " on");
  ReadWaitDriver reads(clock);
  QEM2_DaisyChain_SerialPort daisy;

  ASSERT_TRUE(daisy.SetupDaisyChain(Settings(4), {81}));

  const auto sent = trace.sent();
  // Wake-up, modem query and the two stop lines come first: 4 + 14 = 18 writes, with the first
  // pass-through line at sent[4].
  ASSERT_EQ(sent.size(), 4u + kPassThrough.size());
  EXPECT_EQ(sent[2].text, "%STOPNTRIP%set,/par/ntrip/mode,off\n");
  EXPECT_EQ(sent[3].text, "%STOPMODEM%set,/par/modem/a/mode,off\n");
  EXPECT_EQ(sent[3].atMs - sent[2].atMs, 20);
  EXPECT_EQ(sent[4].atMs - sent[3].atMs, 7000);
  EXPECT_EQ(sent[4].text, kPassThrough[0]);
}

TEST_F(DaisyChainPortTest, ReceiverAt9600IsMovedToTheConfiguredRate) {
  // At a wrong rate this fake returns a 0xFF byte instead of staying quiet, so the scan also has
  // to tell noise from an answer.
  RateBoundReceiver receiver(pty, 9600);
  receiver.answer("DAISY1", "");
  ReadWaitDriver reads(clock);
  QEM2_DaisyChain_SerialPort daisy;

  ASSERT_TRUE(daisy.Connect(Settings(4)));

  // 115200 twice, then every rate from 921600 down to 9600, where it answers;
  // then it is told the configured rate and answers there after 100 ms.
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 13u);
  // Two tries at the configured rate plus nine in the scan make 11 wake-ups, which puts the rate
  // change at sent[11].
  for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(sent[i], kWakeUp) << i;
  EXPECT_EQ(sent[11], "%SETRATE%set,/par/cur/term/rate,115200\n");
  EXPECT_EQ(sent[12], kWakeUp);
  EXPECT_EQ(trace.sent()[12].atMs - trace.sent()[11].atMs, 100);
  EXPECT_EQ(receiver.rate(), 115200u);
}

TEST_F(DaisyChainPortTest, CloseLeavesTheReceiverAt115200) {
  RateBoundReceiver receiver(pty, 57600);
  receiver.answer("DAISY1", "");
  ReadWaitDriver reads(clock);
  QEM2_DaisyChain_SerialPort daisy;

  // The port starts at the fake's own 57600, so one wake-up is enough. The closing wake-up is
  // answered only if both ends have moved to 115200.
  ASSERT_TRUE(daisy.CloseDaisyChain(Settings(5)));

  const std::vector<std::string> expected = {kWakeUp,
                                             "!QUIT!\n",
                                             "%DAISY1%set,cur/term/echo,/dev/null\n",
                                             "%DAISY2%set,cur/term/imode,cmd\n",
                                             "%DAISY3%set,dev/ser/a/echo,/dev/null\n",
                                             "%DAISY4%set,dev/ser/a/imode,cmd\n",
                                             "%DAISY5%set,/par/dev/ser/a/rate,115200\n",
                                             "%SETRATE%set,/par/cur/term/rate,115200\n",
                                             kWakeUp};
  EXPECT_EQ(Sent(), expected);
  EXPECT_EQ(receiver.rate(), 115200u);
  EXPECT_EQ(busy, (std::vector<std::wstring>{L"Closing external port...", L"hide"}));
}

TEST_F(DaisyChainPortTest, SilentReceiverFailsTheOperationsAfterTheirTries) {
  testsupport::FakeReceiver silent(pty);
  silent.silent(true);
  ReadWaitDriver reads(clock);
  QEM2_DaisyChain_SerialPort daisy;

  EXPECT_FALSE(daisy.CloseDaisyChain(Settings(4)));
  EXPECT_EQ(Sent(), std::vector<std::string>(3, kWakeUp)) << "three tries, nothing else";
  EXPECT_EQ(trace.with("QEM2_DaisyChain_SerialPort::TryToConnect receive failed").size(), 3u);

  EXPECT_FALSE(daisy.SetupDaisyChain(Settings(4), {81}));
  EXPECT_EQ(trace.with("QEM2_DaisyChain_SerialPort::SetupDaisyChain connect failed").size(), 1u);
  // The trace still holds the three writes of the failed close above, so they are counted in.
  EXPECT_EQ(Sent().size(), 3u + 14u) << "one wake-up per candidate rate";
}

}  // namespace
