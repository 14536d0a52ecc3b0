#include "bluetooth/rc_unit_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "api/dev_api.h"
#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/ui_hooks.h"
#include "ports/serial_port.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/scoped_com_port.h"
#include "support/trace_capture.h"

namespace {

using testsupport::Pty;
using testsupport::RecordingPort;
using testsupport::ScopedComPort;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::RcUnitLink;
using vrn::comm::vrn_ports::RcUnitLinkEtx;
using vrn::comm::vrn_ports::RcUnitLinkLines;

const std::string kAck(
    "\x02\x06"
    "08\x03",
    5);

// A scripted unit whose empty reads wait out their deadline on the layer's
// clock; each write that goes out is answered with the next reply.
class UnitPort : public RecordingPort {
 public:
  std::vector<std::string> replies;

  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    const RetCode result = RecordingPort::send(data, size, timer);
    if (result == Ok && next_ < replies.size()) feed(replies[next_++]);
    return result;
  }
  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override {
    if (RecordingPort::receiveByte(byte, timer)) return true;
    platform::Sleep(static_cast<std::uint32_t>(std::max<std::int64_t>(timer.remainingMs(), 1)));
    return false;
  }

 private:
  std::size_t next_ = 0;
};

template <class Link>
class Attached : public Link {
 public:
  using Link::usePort;
  bool managerAvailable = true;

 protected:
  bool bluetoothManagerAvailable() override { return managerAvailable; }
};

struct UserMessages {
  UserMessages() {
    platform::UiHooks hooks;
    hooks.showUserMessage = [this](platform::UserMessageKind, const std::wstring& text) {
      shown.push_back(text);
    };
    hooks.remoteControlUi = [this](int code) { remoteUi.push_back(code); };
    platform::SetUiHooks(hooks);
  }
  ~UserMessages() { platform::ClearUiHooks(); }
  std::vector<std::wstring> shown;
  std::vector<int> remoteUi;
};

void Write(Pty& pty, const std::string& bytes) {
  ASSERT_EQ(::write(pty.master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(RcUnitLink, LinkNotInUseOpensWithoutAPortAndCloseAndReopenDoNothing) {
  RcUnitLink link;
  EXPECT_TRUE(link.openRcPort(true, false));
  link.closeRcPort(false);
  link.reopenRcPort(false, false);
  EXPECT_EQ(link.port(), nullptr);
  EXPECT_FALSE(link.ensureRcPortOpen(false));
}

TEST(RcUnitLink, WiredUnitOnAPtyOpensAt9600AndAReplyStopsAtItsEndByte) {
  Pty pty;
  ScopedComPort com(1, pty.path());
  UserMessages messages;
  const platform::ControllerProfile before = platform::GetControllerProfile();
  platform::ControllerProfile hidden = before;
  hidden.remoteControlUiShown = false;
  platform::SetControllerProfile(hidden);
  RcUnitLink link;
  link.inUse = true;
  const bool opened = link.openRcPort(true, false);
  platform::SetControllerProfile(before);
  ASSERT_TRUE(opened);
  auto port = std::dynamic_pointer_cast<CWCE_RS232Port>(link.port());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->getBaudRate(), 9600);
  EXPECT_EQ(messages.remoteUi, std::vector<int>{4}) << "the host hears of the open";

  Write(pty, std::string("ab\x03"
                         "cd",
                         5));
  char reply[16] = {};
  EXPECT_EQ(link.readReply(reply, 16), 3);
  EXPECT_EQ(std::string(reply), "ab\x03");
  EXPECT_EQ(link.readReply(reply, 16), 2) << "the bytes after the end byte are kept, not lost";
  EXPECT_EQ(std::string(reply), "cd");

  Write(pty, "12345");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(link.readReply(small, 4), 3);
  EXPECT_EQ(std::string(small, 4), std::string("123\0", 4));
  EXPECT_EQ(link.readReply(reply, 16), 2);
  EXPECT_EQ(std::string(reply), "45") << "what found no room stays for the next read";
}

TEST(RcUnitLink, LineReadDropsTheCarriageReturnAndEndsAtTheLineFeed) {
  Pty pty;
  ScopedComPort com(1, pty.path());
  RcUnitLinkLines link;
  link.inUse = true;
  ASSERT_TRUE(link.openRcPort(false, false));
  Write(pty, "OK\r\nNEXT\r\n");
  char line[50] = {};
  EXPECT_EQ(link.readLine(line, 50), 2);
  EXPECT_EQ(std::string(line), "OK");
  EXPECT_EQ(link.readReply(line, 50), 4);
  EXPECT_EQ(std::string(line), "NEXT");
}

TEST(RcUnitLink, SendDeadlineGrowsWithTheText) {
  Attached<RcUnitLink> link;
  auto port = std::make_shared<RecordingPort>();
  link.usePort(port);
  ASSERT_TRUE(link.sendText("0123456789"));
  ASSERT_EQ(port->writes().size(), 1u);
  EXPECT_EQ(port->writes()[0].bytes, "0123456789");
  EXPECT_EQ(port->writes()[0].deadlineMs, 1400);
}

TEST(RcUnitLink, AcknowledgedSendTriesTwiceAndFailsOnlyWhenSendingFails) {
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock useClock{clock};
  struct Row {
    const char* name;
    std::vector<std::string> replies;  // fed before each attempt
    bool refuseFirstWrite;
    bool result;
    RcUnitLinkEtx::AckResult outcome;
    std::size_t sends;
  };
  using R = RcUnitLinkEtx::AckResult;
  const Row rows[] = {
      {"acknowledged at once", {"x" + kAck}, false, true, R::kAcknowledged, 1},
      {"acknowledged the second time", {"NAK\x03", kAck}, false, true, R::kAcknowledged, 2},
      {"never acknowledged", {"", ""}, false, true, R::kUnacknowledged, 2},
      {"send refused", {}, true, false, R::kSendFailed, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool withResult : {false, true}) {
      Attached<RcUnitLinkEtx> link;
      auto port = std::make_shared<UnitPort>();
      if (row.refuseFirstWrite) port->refuseWrite(1, vrn::comm::vrn_ports::IPort::WriteFailed);
      port->replies = row.replies;
      link.usePort(port);
      testsupport::TraceCapture trace;
      if (withResult) {
        EXPECT_EQ(link.sendWithAckResult("%R1Q,1:"), row.outcome);
      } else {
        EXPECT_EQ(link.sendWithAck("%R1Q,1:"), row.result);
        EXPECT_EQ(trace.contains("%R1Q,1: was not acknowledged after 2 attempts"),
                  row.outcome == R::kUnacknowledged);
      }
      EXPECT_EQ(port->writes().size(), row.sends);
    }
  }
}

TEST(RcUnitLink, ReplyThatCameWithItsAcknowledgementIsRead) {
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock useClock{clock};
  Attached<RcUnitLinkEtx> link;
  auto port = std::make_shared<UnitPort>();
  port->feed(kAck + "DATA\x03");
  link.usePort(port);
  char out[32] = {};
  EXPECT_EQ(link.sendWithAckRead("GET", out, 32), 5);
  EXPECT_EQ(std::string(out), "DATA\x03");

  Attached<RcUnitLinkLines> lines;
  auto linePort = std::make_shared<UnitPort>();
  linePort->feed(kAck + "\r\n0,12.5\r\n");
  lines.usePort(linePort);
  EXPECT_EQ(lines.sendCheckAckRead("GET", out, 32), 6);
  EXPECT_EQ(std::string(out), "0,12.5");
}

TEST(RcUnitLink, BluetoothUnitWithoutManagerOrDriverPortFailsWithItsMessage) {
  vrn::comm::vrn_ports::RegisterRcUnitComPorts([] { return 0; }, [] { return 0; });
  UserMessages messages;
  Attached<RcUnitLink> link;
  link.inUse = true;
  link.isBluetooth = true;
  link.managerAvailable = false;
  EXPECT_FALSE(link.openRcPort(true, false));
  EXPECT_EQ(messages.shown, std::vector<std::wstring>{L"Failed to detect Bluetooth COM Port"});
  EXPECT_FALSE(link.openRcPort(false, false));
  EXPECT_EQ(messages.shown.size(), 1u) << "told only when reporting";
  vrn::comm::vrn_ports::RegisterRcUnitComPorts(&DevApi::GetBluetoothPortB, &DevApi::GetBluetoothPortA);
}

}  // namespace
