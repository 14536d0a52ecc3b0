/*
 * Checks the code that sets a radio's channel against two fakes on pseudo-terminals, each of which
 * collects raw bytes, cuts them into messages and posts replies. The remote-control unit uses
 * checksummed frames; the spread-spectrum radio uses text lines ending in CR LF and reacts at one
 * line rate only. The hooks run on the fake receiver's reader thread, so what they record is
 * guarded by a mutex and handed out as copies. Most tests compare everything received, so an extra
 * write fails them just as a missing one does.
 */
#include "autoconnect/radio_connections.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/serial_port.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/trace_capture.h"

namespace {

using testsupport::FakeReceiver;
using testsupport::Pty;
using testsupport::ScopedComPort;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::RadioFrame;
using vrn::comm::vrn_ports::SSRadioConnection;
using vrn::comm::vrn_ports::VQ3KConnection;
using vrn::comm::vrn_ports::VQ4KConnection;

// The literal is split because a hex escape takes every hex digit that follows: written in one
// piece, \x0608 would be read as a single escape. The digits are the checksum, 2 + 6 = 8, padded
// to 08.
const std::string kAck =
    "\x02\x06"
    "08\x03";

TEST(RadioFrames, ChecksumIsTheSignedSumModulo100InTwoDigits) {
  struct Row {
    std::string payload;
    std::string frame;
  };
  // A frame is 0x02, the payload, two checksum digits and 0x03. The sum includes the 0x02 but not
  // the closing 0x03, and only its last two digits are kept, so 137 gives 37. The negative sum of
  // the last row wraps upwards: -14 + 100 = 86.
  const Row rows[] = {
      {"V1", "\x02V137\x03"},  // 2 + 86 + 49 = 137
      {"\x06",
       "\x02\x06"
       "08\x03"},                  // the acknowledgement
      {"V4", "\x02V440\x03"},      // 2 + 86 + 52 = 140
      {"V012", "\x02V01235\x03"},  // 2 + 86 + 48 + 49 + 50 = 235
      // A byte above 0x7F counts negative; the remainder still prints as two digits.
      {"\xF0",
       "\x02\xF0"
       "86\x03"},  // 2 - 16 = -14
  };
  for (const Row& row : rows) EXPECT_EQ(RadioFrame(row.payload), row.frame) << row.payload;
}

// A remote-control unit on the far side of a pseudo-terminal: it answers the
// read frame with its channel and a set frame with the acknowledgement.
class FakeRemoteUnit {
 public:
  FakeRemoteUnit(Pty& pty, bool fourDigitUnit, int channel)
      : fake_(pty), four_(fourDigitUnit), channel_(channel) {
    fake_.setRawHook([this](std::string_view bytes) {
      std::scoped_lock guard(lock_);
      received_.append(bytes);
      pending_.append(bytes);
      // A chunk may end inside a frame or hold several, so each complete frame is cut off and
      // answered and the rest waits in pending_ for the next chunk.
      for (std::size_t end; (end = pending_.find('\x03')) != std::string::npos;) {
        const std::string frame = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        answer(frame);
      }
      return bytes.size();
    });
  }
  std::string received() {
    std::scoped_lock guard(lock_);
    return received_;
  }
  // The checksum digits of the channel reply; empty: the right ones.
  std::string replyChecksum;

 private:
  // Called with lock_ held. A payload that is neither the read nor a set command gets no reply;
  // the port's own acknowledgement falls in that group, so the two ends do not acknowledge each
  // other endlessly.
  void answer(const std::string& frame) {
    const std::string read = four_ ? "V4" : "V1";
    const std::string set = four_ ? "V3" : "V0";
    // Four bytes are framing: the start byte, two checksum digits and the end byte. From the six
    // bytes of the V1 frame this leaves the two of "V1".
    const std::string payload = frame.substr(1, frame.size() - 4);
    if (payload == read) {
      char digits[8];
      // The four-digit unit pads its channel to two digits, so channel 3 is sent as 03; the other
      // unit sends a plain 3.
      std::snprintf(digits, sizeof digits, four_ ? "%02d" : "%d", channel_);
      std::string reply = RadioFrame(std::string(four_ ? "V5" : "V2") + digits);
      // The two digits before the end byte are the checksum; only they are replaced, so the frame
      // keeps its length and channel.
      if (!replyChecksum.empty()) reply.replace(reply.size() - 3, 2, replyChecksum);
      fake_.post(kAck + reply);
    } else if (payload.rfind(set, 0) == 0) {
      // Everything after the two command characters is the channel, so V07 stores 7 and the next
      // read reports the new channel.
      channel_ = std::stoi(payload.substr(2));
      fake_.post(kAck);
    }
  }

  FakeReceiver fake_;
  bool four_;
  int channel_;
  std::mutex lock_;
  std::string received_;
  std::string pending_;
};

class RadioTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it. Fakes are built before
  // this call, so their hook is in place when the port opens.
  void Open() {
    ASSERT_TRUE(port->open(com.name().c_str(), false, nullptr));
    pty.releaseSlave();
  }

  Pty pty;
  ScopedComPort com{62, pty.path()};
  std::shared_ptr<CWCE_RS232Port> port = std::make_shared<CWCE_RS232Port>();
};

TEST_F(RadioTest, RemoteUnitOnTheWantedChannelGetsOnlyTheReadFrameAndTheAcknowledgement) {
  FakeRemoteUnit unit(pty, false, 4);
  Open();
  EXPECT_TRUE(VQ3KConnection().SetupChannel(port.get(), 4));
  EXPECT_EQ(unit.received(), "\x02V137\x03" + kAck);
}

TEST_F(RadioTest, RemoteUnitOnAnotherChannelIsSwitchedAndReadAgain) {
  FakeRemoteUnit unit(pty, false, 4);
  Open();
  EXPECT_TRUE(VQ3KConnection().SetupChannel(port.get(), 7));
  // The unit's acknowledgement of the set frame is not acknowledged in turn: the second read
  // follows V07 directly.
  EXPECT_EQ(unit.received(), "\x02V137\x03" + kAck + RadioFrame("V07") + "\x02V137\x03" + kAck);
  EXPECT_EQ(RadioFrame("V07"), "\x02V0791\x03");  // 2 + 86 + 48 + 55 = 191
}

TEST_F(RadioTest, FourDigitUnitReadsTwoChannelDigitsAndLeavesTheReplyChecksumUnchecked) {
  FakeRemoteUnit unit(pty, true, 12);
  // The reply's checksum digits are wrong: the unit is believed all the same.
  unit.replyChecksum = "99";
  Open();
  EXPECT_TRUE(VQ4KConnection().SetupChannel(port.get(), 12));
  EXPECT_EQ(unit.received(), "\x02V440\x03" + kAck);
}

TEST_F(RadioTest, ChannelOutsideTheUnitsDigitsIsRefusedBeforeAnythingIsSent) {
  FakeRemoteUnit unit(pty, false, 4);
  Open();
  TraceCapture trace;
  // This unit's channel is a single digit, so 10 is the first number that does not fit.
  EXPECT_FALSE(VQ3KConnection().SetupChannel(port.get(), 10));
  EXPECT_EQ(unit.received(), "");
  EXPECT_TRUE(trace.contains("VQ3KConnection::SetupChannel channel 10 refused"));
}

TEST_F(RadioTest, SilentUnitFailsWithItsReceiveLine) {
  FakeReceiver silent(pty);
  // The hook takes the bytes and posts nothing, so the read frame goes unanswered.
  silent.setRawHook([](std::string_view bytes) { return bytes.size(); });
  Open();
  TraceCapture trace;
  EXPECT_FALSE(VQ4KConnection().SetupChannel(port.get(), 3));
  EXPECT_TRUE(trace.contains("VQ4KConnection::TryToConnect receive failed"));
}

// A spread-spectrum radio that answers only at its own rate.
class FakeSpreadSpectrumRadio {
 public:
  // The channel and the rate given here stay fixed: register writes are recorded but not applied,
  // so @REG02 goes on reporting the first channel.
  FakeSpreadSpectrumRadio(Pty& pty, speed_t rate, int channel)
      : pty_(pty), fake_(pty), rate_(rate), reg2_(channel) {
    fake_.setRawHook([this](std::string_view bytes) {
      std::scoped_lock guard(lock_);
      pending_.append(bytes);
      for (std::size_t end; (end = pending_.find("\r\n")) != std::string::npos;) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        // The line has already been removed from pending_, so one that comes at another rate is
        // lost for good, neither recorded nor answered.
        if (!AtOwnRate()) continue;
        lines_.push_back(line);
        // The value goes out as two hex digits and an H, the form the register writes use too:
        // channel 12 reads as 0CH.
        if (line == "@REG02") fake_.post(Hex(reg2_) + "H\r\n");
        if (line == "@RST") fake_.post("P0\r\n");
      }
      return bytes.size();
    });
  }
  // The register writes it got.
  std::vector<std::string> writes() {
    std::scoped_lock guard(lock_);
    std::vector<std::string> out;
    for (const std::string& line : lines_)
      if (line.rfind("@REG", 0) == 0 && line != "@REG02") out.push_back(line);
    // A bare @REG02 is the read command and is left out; a write such as @REG02:0CH is longer and
    // passes the filter.
    return out;
  }
  std::vector<std::string> lines() {
    std::scoped_lock guard(lock_);
    return lines_;
  }

 private:
  bool AtOwnRate() {
    termios settings{};
    // On Linux the master side reports the settings of the slave, so this sees the rate the port
    // under test has set.
    return tcgetattr(pty_.master(), &settings) == 0 && cfgetospeed(&settings) == rate_;
  }
  static std::string Hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
  }

  Pty& pty_;
  FakeReceiver fake_;
  speed_t rate_;
  int reg2_;
  std::mutex lock_;
  std::string pending_;
  std::vector<std::string> lines_;
};

class SpreadSpectrumTest : public ::testing::Test {
 protected:
  int Connect(int channel) {
    InstrumentParams link;
    // The wanted channel travels in word3; the port number has to match com below.
    link.word3 = channel;
    PortSettings settings;
    settings.portNumber = 63;
    return radio.Connect(link, settings);
  }

  Pty pty;
  ScopedComPort com{63, pty.path()};
  SSRadioConnection radio;
};

TEST_F(SpreadSpectrumTest, UnprogrammedRadioGetsEveryRegister) {
  // Register 2 reads 00 here, and the radio is then given all 28 registers in ascending order,
  // with the reset as the last line.
  FakeSpreadSpectrumRadio fake(pty, B9600, 0);
  EXPECT_EQ(Connect(12), 8);
  const std::vector<std::string> expected = {
      "@REG00:33H", "@REG01:F0H", "@REG02:0CH", "@REG03:F0H", "@REG04:12H", "@REG05:1FH", "@REG06:02H",
      "@REG07:05H", "@REG08:FFH", "@REG09:13H", "@REG10:40H", "@REG11:00H", "@REG12:B4H", "@REG13:00H",
      "@REG14:00H", "@REG15:00H", "@REG16:03H", "@REG17:0AH", "@REG18:C2H", "@REG19:22H", "@REG20:05H",
      "@REG21:09H", "@REG22:00H", "@REG23:00H", "@REG24:C0H", "@REG25:40H", "@REG26:00H", "@REG27:00H"};
  EXPECT_EQ(fake.writes(), expected);
  EXPECT_EQ(fake.lines().back(), "@RST");
}

TEST_F(SpreadSpectrumTest, RadioAt9600OnAnotherChannelGetsOnlyTheChannelRegisters) {
  FakeSpreadSpectrumRadio fake(pty, B9600, 3);
  EXPECT_EQ(Connect(12), 8);
  // Register 2 holds the channel, 12 as 0CH. Both values are the ones these registers have in the
  // full list above.
  EXPECT_EQ(fake.writes(), (std::vector<std::string>{"@REG02:0CH", "@REG06:02H"}));
}

TEST_F(SpreadSpectrumTest, RadioFoundAt57600IsMovedTo9600) {
  // The channel already matches, so the channel registers are left alone and register 20 is the
  // only write. Its value is the same one the full list sets.
  FakeSpreadSpectrumRadio fake(pty, B57600, 12);
  EXPECT_EQ(Connect(12), 8) << "the index it runs at now, not the one it was found at";
  EXPECT_EQ(fake.writes(), std::vector<std::string>{"@REG20:05H"});
}

TEST_F(SpreadSpectrumTest, ChannelWithoutKnownRegisterValueIsRefused) {
  FakeSpreadSpectrumRadio fake(pty, B9600, 3);
  TraceCapture trace;
  // The refusal returns 12 where the successful calls return 8, and it comes before the radio has
  // heard any line.
  EXPECT_EQ(Connect(21), 12);
  EXPECT_TRUE(fake.lines().empty());
  EXPECT_TRUE(trace.contains("SSRadioConnection::Connect channel 21 refused"));
}

}  // namespace
