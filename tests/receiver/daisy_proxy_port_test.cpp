#include "receiver/daisy_proxy_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/text_codec.h"
#include "ports/last_device_store.h"
#include "ports/pin_code_store.h"
#include "ports/serial_port.h"
#include "receiver/checksum.h"
#include "receiver/link_messages.h"
#include "receiver/messages.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/scripted_port.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::FakeReceiver;
using testsupport::Pty;
using testsupport::ScopedComPort;
using testsupport::ScriptedPort;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::BtakDaisyProxyPort;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::LastDeviceStore;

const std::wstring kDestination = L"00:11:22:33:44:55";
const std::string kPin = "Zq7Kx9";

// A BE report of the receiver's Bluetooth client about one address.
std::string BeFrame(std::uint8_t state, std::uint8_t lastAddressByte) {
  std::string frame = "BE00C";
  frame += '\x01';
  frame += "\xEE\xEE";
  frame += static_cast<char>(state);
  for (std::uint8_t b : {0x00, 0x11, 0x22, 0x33, 0x44}) frame += static_cast<char>(b);
  frame += static_cast<char>(lastAddressByte);
  frame += '\x2A';
  frame +=
      static_cast<char>(VrnCheckValue8(reinterpret_cast<const unsigned char*>(frame.data()), frame.size()));
  CKVLMessage_BE check;
  check.decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  EXPECT_TRUE(check.isValid()) << "the test's frame";
  return frame;
}
const std::string kConnected = BeFrame(1, 0x55);

// Bytes as the traffic trace shows them: upper-case hex pairs between blanks.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", c);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

void StoreDestination(const std::wstring& address, const std::wstring& pin) {
  LastDeviceStore::Instance().SetDeviceRecord(314, 0, -1, 0, address, true);
  vrn::comm::vrn_ports::WritePinCode(1, address, pin);
}

const std::vector<std::string> kOpenLines = {
    "%BT_CLIENT_OFF%set,bt/client/enable,off",
    "%BT_CLIENT_MODE%set,bt/client/mode,ser",
    "%BT_SET_ADDR%set,bt/client/addr,\"00:11:22:33:44:55\"",
    "%BT_SET_PIN%set,bt/client/pincode,\"" + kPin + "\"",
    "%EM_BE%em,,kvl/{BE}",
    "%BT_PROXYCL_ON%set,bt/client/enable,on",
    "%DM%dm",
    "%DM_0%set,/par/cur/term/eoff,\"#POFF#\"",
    "%DM_1%dm,/dev/btc/a",
    "%DM_2%set,/par/dev/btc/a/ewrap,off",
    "%DM_3%set,/par/dev/btc/a/echo,/dev/null",
    "%DM_4%set,/par/dev/btc/a/imode,echo",
    "%DM_5%set,/par/dev/btc/a/echo,/cur/term",
    "%DM_6%set,/par/cur/term/imode,echo",
    "%DM_7%set,/par/cur/term/echo,/dev/btc/a",
};
const std::vector<std::string> kCloseLines = {"#POFF#", "%BT_PROXYCL_OFF%set,bt/client/enable,off"};

// What a port's observers see it send.
class SentBytes : public vrn::comm::vrn_ports::IPortObserver {
 public:
  void onDataSent(const unsigned char* data, unsigned int size) override {
    std::scoped_lock guard(lock_);
    sent_.append(reinterpret_cast<const char*>(data), size);
  }
  void onDataReceived(const unsigned char*, unsigned int) override {}
  std::string Text() {
    std::scoped_lock guard(lock_);
    return sent_;
  }

 private:
  std::mutex lock_;
  std::string sent_;
};

class DaisyProxyTest : public ::testing::Test {
 protected:
  DaisyProxyTest() {
    StoreDestination(kDestination, platform::Utf8ToWide(kPin));
    fake.answerAllTags();
    // The client reaches another device first, then the destination.
    fake.setLineHook([this](const std::string& text) {
      // The reports come a while after the reply, as the client connects.
      if (text.find("BT_PROXYCL_ON") != std::string::npos)
        reports = std::async(std::launch::async, [this] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          fake.post("junk B" + BeFrame(1, 0x66) + kConnected + "\n");
        });
    });
  }
  ~DaisyProxyTest() override {
    if (reports.valid()) reports.wait();
  }
  void Open() {
    ASSERT_TRUE(inner->open(com.name().c_str(), false, nullptr));
    inner->setTraceEnabled(true);
    pty.releaseSlave();
  }

  Pty pty;
  ScopedComPort com{64, pty.path()};
  FakeReceiver fake{pty};
  std::shared_ptr<CWCE_RS232Port> inner = std::make_shared<CWCE_RS232Port>();
  BtakDaisyProxyPort proxy{inner};
  std::future<void> reports;
};

TEST_F(DaisyProxyTest, OpenRunsTheWholeScriptAndKeepsThePinOutOfTheTrace) {
  Open();
  TraceCapture trace;
  SentBytes observed;
  inner->addObserver(&observed);
  EXPECT_TRUE(proxy.open());
  inner->removeObserver(&observed);
  EXPECT_NE(observed.Text().find("pincode"), std::string::npos);
  EXPECT_EQ(observed.Text().find(kPin), std::string::npos) << "observers see the PIN masked";
  EXPECT_TRUE(proxy.isOpen());
  EXPECT_EQ(fake.lines(), kOpenLines);
  EXPECT_TRUE(trace.contains("address does not match, skipping")) << "the first report was another device's";
  // The traffic trace shows bytes in hex: the PIN's line is there, its PIN masked.
  EXPECT_TRUE(trace.contains(Hex("BT_SET_PIN"))) << "the traffic trace is on";
  for (const std::string& line : trace.lines()) {
    EXPECT_EQ(line.find(kPin), std::string::npos) << line;
    EXPECT_EQ(line.find(Hex(kPin)), std::string::npos) << line;
  }
  // Open, it is a pipe to the receiver's port.
  fake.post("through");
  std::string got;
  for (int i = 0; i < 200 && got.size() < 7; ++i) {
    unsigned char byte = 0;
    if (proxy.receiveByte(&byte, vrn::comm::vrn_ports::AsyncTimer(10))) got += static_cast<char>(byte);
  }
  EXPECT_EQ(got, "through");
  proxy.close();
  EXPECT_FALSE(proxy.isOpen());
  EXPECT_FALSE(inner->isOpen());
  ASSERT_TRUE(fake.waitForLines(kOpenLines.size() + 2));
  const auto lines = fake.lines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), kCloseLines);
}

TEST_F(DaisyProxyTest, RefusedStepSendsTheCloseScriptAndClosesTheWrappedPort) {
  fake.refuse("BT_CLIENT_MODE", "refused");
  Open();
  EXPECT_FALSE(proxy.open());
  EXPECT_FALSE(proxy.isOpen());
  EXPECT_FALSE(inner->isOpen());
  const std::vector<std::string> expected = {kOpenLines[0], kOpenLines[1], kCloseLines[0], kCloseLines[1]};
  EXPECT_EQ(fake.lines(), expected);
}

TEST_F(DaisyProxyTest, DestinationThatIsNotAnAddressIsRefusedBeforeItReachesALine) {
  StoreDestination(L"00:11:22:33:44:55\"\r\nset,x", platform::Utf8ToWide(kPin));
  Open();
  EXPECT_FALSE(proxy.open());
  const auto lines = fake.lines();
  EXPECT_EQ(lines, kCloseLines) << "only the close script went out";
}

TEST_F(DaisyProxyTest, PinWithMoreThanLettersAndDigitsIsRefused) {
  StoreDestination(kDestination, L"12\"34");
  Open();
  EXPECT_FALSE(proxy.open());
  EXPECT_EQ(fake.lines(), kCloseLines);
}

TEST_F(DaisyProxyTest, CloseOfAPortThatNeverOpenedSendsNothing) {
  Open();
  proxy.close();
  EXPECT_TRUE(inner->isOpen());
  EXPECT_TRUE(fake.lines().empty());
}

// ---- The receiver's report ---------------------------------------------------------

TEST(DaisyProxyReport, ScanFindsTheDestinationsReportAmongOtherBytes) {
  struct Row {
    const char* name;
    std::string bytes;
    bool connected;
  };
  const Row rows[] = {
      {"the destination, connected", kConnected + "\n", true},
      {"the destination, not connected", BeFrame(0, 0x55) + "\n", false},
      {"another device first", BeFrame(0, 0x66) + kConnected + "\n", true},
      {"a B right before the frame", "B" + kConnected + "\n", true},
      {"length digits that are not hexadecimal", "BEXYZ" + kConnected + "\n", true},
  };
  for (const Row& row : rows) {
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto port = std::make_shared<ScriptedPort>();
    // A disconnected report stands behind the bytes: only what comes first decides.
    port->feed(row.bytes + BeFrame(0, 0x55) + "\n");
    BtakDaisyProxyPort proxy(port);
    const bool expected = row.connected;
    EXPECT_EQ(proxy.waitDestinationReceiverConnectionResult(kDestination), expected) << row.name;
  }
}

TEST(DaisyProxyReport, ADestinationStoredInLowerCaseMatchesItsReport) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  auto port = std::make_shared<ScriptedPort>();
  // Not connected: a report passed over would let the wait run out, which goes on.
  port->feed(BeFrame(0, 0xAB) + "\n");
  BtakDaisyProxyPort proxy(port);
  EXPECT_FALSE(proxy.waitDestinationReceiverConnectionResult(L"00:11:22:33:44:ab"));
}

TEST(DaisyProxyReport, LongOtherOutputDoesNotFillTheScanBuffer) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  auto port = std::make_shared<ScriptedPort>();
  port->feed(std::string(700, 'x') + kConnected + "\n");
  BtakDaisyProxyPort proxy(port);
  TraceCapture trace;
  EXPECT_TRUE(proxy.waitDestinationReceiverConnectionResult(kDestination));
  EXPECT_FALSE(trace.contains("GUARD ERROR"));
}

TEST(DaisyProxyReport, NoReportWithinTwentySecondsLetsTheScriptGoOn) {
  platform::ManualClock clock;
  platform::ScopedClock scoped(clock);
  auto port = std::make_shared<ScriptedPort>();
  BtakDaisyProxyPort proxy(port);
  const std::int64_t start = clock.nowNs();
  EXPECT_TRUE(proxy.waitDestinationReceiverConnectionResult(kDestination));
  EXPECT_EQ((clock.nowNs() - start) / platform::kNsPerMs, 20000);
}

TEST(DaisyProxyHelpers, HexAndAddressTexts) {
  EXPECT_EQ(vrn::comm::vrn_ports::ParseHex3("00C"), 12);
  EXPECT_EQ(vrn::comm::vrn_ports::ParseHex3("fFf"), 4095);
  EXPECT_EQ(vrn::comm::vrn_ports::ParseHex3("0G0"), -1);
  const std::uint8_t bytes[6] = {0x00, 0x1A, 0x22, 0xB3, 0x44, 0xFF};
  EXPECT_EQ(vrn::comm::vrn_ports::FormatMacAddress(bytes), L"00:1A:22:B3:44:FF");
}

}  // namespace
