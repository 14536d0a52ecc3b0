// Raw data forwarding (commands 5 and 6) and a receiver serial port's mode
// (command 105).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/network_channels.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "receiver/sync_receive_buffer.h"
#include "runtime/byte_pipe.h"
#include "support/counting_clock.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/scoped_com_port.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::BlockingBytePipe;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::NetworkChannelRegistry;
using Lines = std::vector<std::string>;

class ForwardingReceiver : public CKVLReceiver {
 public:
  void park(bool on) { taggedInputSaved = on ? 1 : 0; }
};

// A port that is there but says it cannot send, as a link that is not up.
class CannotSendPort : public testsupport::RecordingPort {
 public:
  bool isValid() override { return false; }
};

// Binary bytes as a correction stream has them: line ends, NUL and 0xFF included.
std::string RawBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 37 + 13) % 256);
  return bytes;
}

std::shared_ptr<BlockingBytePipe> PipeWith(const std::string& bytes, unsigned int capacity) {
  auto pipe = std::make_shared<BlockingBytePipe>(capacity);
  EXPECT_TRUE(pipe->write(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<unsigned int>(bytes.size()), AsyncTimer(1000)));
  return pipe;
}

void Fill(CSyncReceiveBuffer& buffer, const std::string& bytes) {
  ASSERT_TRUE(buffer.Write(bytes.data(), static_cast<int>(bytes.size()), CSyncReceiveBuffer::kNoTimeout));
}

// The network channel of one data source for the life of the object.
class ScopedChannel {
 public:
  ScopedChannel(DataSourceKey source, std::shared_ptr<BlockingBytePipe> pipe) : source_(source) {
    NetworkChannelRegistry::getInstance().add(source, std::move(pipe));
  }
  ~ScopedChannel() { NetworkChannelRegistry::getInstance().remove(source_); }
  ScopedChannel(const ScopedChannel&) = delete;
  ScopedChannel& operator=(const ScopedChannel&) = delete;

 private:
  DataSourceKey source_;
};

constexpr DataSourceKey kSource = 4711;

class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override { receiver.SetPort(port); }
  std::vector<testsupport::RecordingPort::Write> writes() const { return port->writes(); }

  testsupport::CountingClock clock;
  platform::ScopedClock useClock{clock};
  std::shared_ptr<testsupport::RecordingPort> port = std::make_shared<testsupport::RecordingPort>();
  ForwardingReceiver receiver;
};

// ---- Write deadline and splitting ----

TEST(ForwardingWriteDeadline, GrowsByFiveTwelfthsOfAMillisecondPerByte) {
  struct Row {
    std::size_t bytes;
    int ms;
  };
  const Row rows[] = {{0, 500}, {1, 500}, {11, 504}, {12, 505}, {1024, 926}, {4096, 2206}};
  for (const Row& row : rows)
    EXPECT_EQ(CKVLReceiver::WriteDeadline(row.bytes), row.ms) << row.bytes << " bytes";
}

TEST(ForwardingSplit, SeparatorAtTheStartOfTheRestEndsTheSplit) {
  struct Row {
    const char* text;
    std::vector<std::string> pieces;
  };
  const Row rows[] = {
      {"cmd,/dev/ser/c,#MOFF#,115200", {"cmd", "/dev/ser/c", "#MOFF#", "115200"}},
      {"a,,b,c", {"a", ",b,c"}},
      {",a,b", {",a,b"}},
      {"", {""}},
      {"a,", {"a", ""}},
      {"abc", {"abc"}},
      {"a,b,,", {"a", "b", ","}},
  };
  for (const Row& row : rows) {
    std::vector<CVrnStringA> pieces{CVrnStringA("left over")};
    SplitAtCharacter(row.text, pieces, ',');
    std::vector<std::string> got;
    for (const CVrnStringA& piece : pieces) got.push_back(piece.str());
    EXPECT_EQ(got, row.pieces) << '"' << row.text << '"';
  }
}

// ---- Command 5: a network channel's bytes ----

TEST_F(Forwarding, ChannelBytesGoToThePortInOneWriteWithTheirDeadline) {
  const std::string bytes = RawBytes(300);
  const auto pipe = PipeWith(bytes, 1024);
  const ScopedChannel channel(kSource, pipe);
  ASSERT_TRUE(receiver.ExecuteCommand(CReceiverCommand(5, 0, new DataSourcePayload(kSource, false))));
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, bytes);
  EXPECT_EQ(sent[0].deadlineMs, CKVLReceiver::WriteDeadline(300));
  EXPECT_EQ(pipe->available(), 0u);
}

TEST_F(Forwarding, UnknownSourceWritesNothing) {
  const ScopedChannel channel(kSource, PipeWith("abc", 16));
  receiver.SendData(kSource + 1, true);
  EXPECT_TRUE(writes().empty());
}

// An empty pipe is waited on for a whole storage's worth, 500 ms at most:
// what came meanwhile is gone, and nothing is written.
TEST_F(Forwarding, PipeThatDoesNotFillWithin500MsWritesNothing) {
  const auto pipe = std::make_shared<BlockingBytePipe>(8);
  const ScopedChannel channel(kSource, pipe);
  testsupport::TraceCapture trace;
  const int before = clock.reads();
  auto done = std::async(std::launch::async, [&] { receiver.SendData(kSource, true); });
  // The first look at the clock starts the read's deadline.
  ASSERT_TRUE(clock.awaitReads(before, 1));
  ASSERT_TRUE(pipe->write(reinterpret_cast<const unsigned char*>("xyz"), 3, AsyncTimer(1000)));
  clock.advanceMs(499);
  ASSERT_TRUE(clock.awaitMoreReads(3));
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock.advanceMs(1);
  ASSERT_EQ(done.wait_for(testsupport::kSoon), std::future_status::ready);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(pipe->available(), 0u);
  EXPECT_TRUE(trace.contains("3 of 8 bytes of source 4711 dropped")) << testing::PrintToString(trace.lines());
}

// A proxy's frames are in its pipe before it asks: an empty one is left at
// once, and a channel with the same key waits behind the proxy.
TEST_F(Forwarding, ProxyPipeIsFoundFirstAndAnEmptyOneWritesNothingAtOnce) {
  const auto proxyPipe = std::make_shared<BlockingBytePipe>(64);
  const std::int32_t id = vrn::comm::vrn_ports::ProxyPipeRegistry::getInstance()->add(proxyPipe);
  const ScopedChannel channel(static_cast<DataSourceKey>(id), PipeWith("channel", 16));
  auto done =
      std::async(std::launch::async, [&] { receiver.SendData(static_cast<DataSourceKey>(id), true); });
  const bool atOnce = done.wait_for(testsupport::kSoon) == std::future_status::ready;
  if (!atOnce) clock.advanceMs(1000);
  EXPECT_TRUE(atOnce) << "an empty proxy pipe is not waited on";
  done.wait();
  EXPECT_TRUE(writes().empty());

  ASSERT_TRUE(proxyPipe->write(reinterpret_cast<const unsigned char*>("frames"), 6, AsyncTimer(1000)));
  receiver.SendData(static_cast<DataSourceKey>(id), true);
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].bytes, "frames");
  vrn::comm::vrn_ports::ProxyPipeRegistry::getInstance()->remove(id);
}

TEST_F(Forwarding, SecretBytesOfAProxyPipeAreWrittenWholeAndTracedMasked) {
  const auto proxyPipe = std::make_shared<BlockingBytePipe>(64);
  const std::int32_t id = vrn::comm::vrn_ports::ProxyPipeRegistry::getInstance()->add(proxyPipe);
  ASSERT_TRUE(
      proxyPipe->writeSecret(reinterpret_cast<const unsigned char*>("PIN=1234;"), 9, AsyncTimer(1000), 4, 4));
  testsupport::TraceCapture trace;
  platform::SetTraceEnabled(true);
  receiver.SendData(static_cast<DataSourceKey>(id), true);
  platform::SetTraceEnabled(false);
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].bytes, "PIN=1234;");
  EXPECT_TRUE(trace.contains("[CKVLReceiver::SendData] [9] 50 49 4E 3D 2A 2A 2A 2A 3B"))
      << testing::PrintToString(trace.lines());
  EXPECT_FALSE(trace.contains("31 32 33 34"));
  vrn::comm::vrn_ports::ProxyPipeRegistry::getInstance()->remove(id);
}

TEST_F(Forwarding, PipeThatFillsInTimeIsWritten) {
  const auto pipe = std::make_shared<BlockingBytePipe>(4);
  const ScopedChannel channel(kSource, pipe);
  const int before = clock.reads();
  auto done = std::async(std::launch::async, [&] { receiver.SendData(kSource, false); });
  ASSERT_TRUE(clock.awaitReads(before, 1));
  ASSERT_TRUE(pipe->write(reinterpret_cast<const unsigned char*>("\x01\x02\r\n"), 4, AsyncTimer(1000)));
  ASSERT_EQ(done.wait_for(testsupport::kSoon), std::future_status::ready);
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].bytes, "\x01\x02\r\n");
}

TEST_F(Forwarding, FailedWriteIsReportedByAGuardLine) {
  port->refuseWrite(1, IPort::Timeout);
  const ScopedChannel channel(kSource, PipeWith("abc", 16));
  testsupport::TraceCapture trace;
  const std::uint64_t guards = platform::GuardFailureCount();
  receiver.SendData(kSource, false);
  EXPECT_EQ(writes().size(), 1u);
  EXPECT_EQ(platform::GuardFailureCount(), guards + 1);
  EXPECT_TRUE(trace.contains("[kvl_forwarding_steps.cpp @ ")) << testing::PrintToString(trace.lines());
  EXPECT_TRUE(trace.contains("] GUARD ERROR: (result) does not match (vrn_ports::RSPort::Ok)."));
}

TEST_F(Forwarding, TraceShowsTheForwardedBytesWhenSwitchedOn) {
  const ScopedChannel channel(kSource, PipeWith(std::string("\x01\r\0\xFF", 4), 16));
  testsupport::TraceCapture trace;
  platform::SetTraceEnabled(true);
  receiver.SendData(kSource, false);
  platform::SetTraceEnabled(false);
  EXPECT_TRUE(trace.contains("[CKVLReceiver::SendData] [4] 01 0D 00 FF"))
      << testing::PrintToString(trace.lines());
}

// ---- Commands 5 and 6: when bytes are written and when dropped ----

// Bytes taken while proxy mode is parked, or for a port that cannot send
// without force, are dropped: the pipe is drained and the buffer cleared.
TEST_F(Forwarding, BytesAreWrittenOnlyWhenThePortMaySend) {
  struct Row {
    const char* name;
    bool parked;
    bool canSend;
    bool force;
    bool written;
    const char* dropped;  // what the trace gives for the drop
  };
  const Row rows[] = {
      {"plain", false, true, false, true, nullptr},
      {"forced", false, true, true, true, nullptr},
      {"cannot send", false, false, false, false, "dropped: the port cannot send"},
      {"cannot send, forced", false, false, true, true, nullptr},
      {"parked", true, true, false, false, "dropped: proxy mode is parked"},
      {"parked, forced", true, false, true, false, "dropped: proxy mode is parked"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::shared_ptr<testsupport::RecordingPort> target =
        row.canSend ? std::make_shared<testsupport::RecordingPort>() : std::make_shared<CannotSendPort>();
    receiver.SetPort(target);
    receiver.park(row.parked);
    testsupport::TraceCapture trace;

    const auto pipe = PipeWith("rtcm", 16);
    {
      const ScopedChannel channel(kSource, pipe);
      receiver.ExecuteCommand(CReceiverCommand(5, 0, new DataSourcePayload(kSource, row.force)));
    }
    EXPECT_EQ(pipe->available(), 0u);

    CSyncReceiveBuffer buffer(64, false);
    Fill(buffer, "cmr+");
    receiver.ExecuteCommand(CReceiverCommand(6, 0, new BufferPayload(&buffer, row.force)));
    EXPECT_TRUE(buffer.IsEmpty());

    std::vector<std::string> sent;
    for (const auto& w : target->writes()) sent.push_back(w.bytes);
    EXPECT_EQ(sent, (row.written ? Lines{"rtcm", "cmr+"} : Lines{}));
    if (row.dropped != nullptr) {
      EXPECT_EQ(trace.count(row.dropped), 2) << testing::PrintToString(trace.lines());
      EXPECT_EQ(trace.count(" 4 bytes dropped"), 2);
    }
  }
}

// The null port a driver starts with refuses even a forced write; nothing breaks.
TEST_F(Forwarding, NullPortWritesNothingEvenWhenForced) {
  receiver.SetPort(nullptr);
  const ScopedChannel channel(kSource, PipeWith("abc", 16));
  const std::uint64_t guards = platform::GuardFailureCount();
  receiver.SendData(kSource, true);
  EXPECT_EQ(platform::GuardFailureCount(), guards + 1);
  CSyncReceiveBuffer buffer(16, false);
  Fill(buffer, "abc");
  receiver.SendBufferedData(&buffer, true);
  EXPECT_TRUE(buffer.IsEmpty());
}

// ---- Command 6: a synchronized buffer ----

TEST_F(Forwarding, BufferIsWrittenWithItsDeadlineAndCleared) {
  CSyncReceiveBuffer buffer(2048, false);
  const std::string bytes = RawBytes(1024);
  Fill(buffer, bytes);
  receiver.ExecuteCommand(CReceiverCommand(6, 0, new BufferPayload(&buffer, false)));
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, bytes);
  EXPECT_EQ(sent[0].deadlineMs, 926);
  EXPECT_TRUE(buffer.IsEmpty());
  // The buffer is free again: its lock was given back.
  EXPECT_TRUE(buffer.Write("x", 1, 0));
}

TEST_F(Forwarding, EmptyOrMissingBufferWritesNothing) {
  CSyncReceiveBuffer buffer(64, false);
  receiver.SendBufferedData(&buffer, true);
  receiver.SendBufferedData(nullptr, true);
  EXPECT_TRUE(writes().empty());
}

// A refused write loses the bytes like any other; the buffer does not wait for a retry.
TEST_F(Forwarding, FailedBufferWriteStillClearsTheBuffer) {
  port->refuseWrite(1, IPort::WriteFailed);
  CSyncReceiveBuffer buffer(64, false);
  Fill(buffer, "abc");
  receiver.SendBufferedData(&buffer, false);
  EXPECT_EQ(writes().size(), 1u);
  EXPECT_TRUE(buffer.IsEmpty());
}

// ---- Over a pseudo-terminal ----

class ForwardingOverPty : public ::testing::Test {
 protected:
  void SetUp() override {
    serial = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
    ASSERT_TRUE(serial->open(com.name().c_str(), false, nullptr));
    receiver.SetPort(serial);
  }

  testsupport::Pty pty;
  testsupport::ScopedComPort com{97, pty.path()};
  std::shared_ptr<vrn::comm::vrn_ports::CWCE_RS232Port> serial;
  ForwardingReceiver receiver;
};

TEST_F(ForwardingOverPty, BufferAndChannelBytesReachTheLineUnchanged) {
  const std::uint64_t guards = platform::GuardFailureCount();
  CSyncReceiveBuffer buffer(4096, false);
  const std::string block = RawBytes(1024);
  Fill(buffer, block);
  receiver.SendBufferedData(&buffer, false);
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(pty.receive(block.size()), block);

  const std::string stream = RawBytes(700).substr(200);
  const ScopedChannel channel(kSource, PipeWith(stream, 4096));
  receiver.SendData(kSource, false);
  EXPECT_EQ(pty.receive(stream.size()), stream);
  EXPECT_EQ(platform::GuardFailureCount(), guards);
}

// ---- Command 105: a receiver serial port's mode ----

TEST_F(Forwarding, SerialPortModeSendsItsFourLines) {
  ASSERT_TRUE(receiver.ExecuteCommand(CReceiverCommand(105, 'b', 0, "echo,/dev/ser/c,#MOFF#,115200")));
  EXPECT_EQ(port->lines(),
            (Lines{"%SETPORT1%set,dev/ser/b/mode,echo", "%SETPORT2%set,dev/ser/b/echo,/dev/ser/c",
                   "%SETPORT3%set,dev/ser/b/eoff,\"#MOFF#\"", "%SETPORT4%set,dev/ser/b/rate,115200"}));
  EXPECT_EQ(port->badChecksums(), 0);
}

TEST_F(Forwarding, SerialPortModeLeavesPiecesPastTheFourthUnused) {
  receiver.SetSerialPortMode('a', "echo,/dev/ser/b,#MOFF#,9600,x");
  EXPECT_EQ(port->lines(),
            (Lines{"%SETPORT1%set,dev/ser/a/mode,echo", "%SETPORT2%set,dev/ser/a/echo,/dev/ser/b",
                   "%SETPORT3%set,dev/ser/a/eoff,\"#MOFF#\"", "%SETPORT4%set,dev/ser/a/rate,9600"}));
}

TEST_F(Forwarding, SerialPortModeStopsAtTheFirstRefusedLine) {
  port->refuseWrite(2, IPort::Timeout);
  receiver.SetSerialPortMode('c', "echo,/dev/ser/a,#MOFF#,57600");
  EXPECT_EQ(port->writes().size(), 2u);
  EXPECT_EQ(port->lines(), Lines{"%SETPORT1%set,dev/ser/c/mode,echo"});
}

// A text that would not make four clean values, or a port the receiver does
// not have, sends nothing at all and says why.
TEST_F(Forwarding, SerialPortModeRefusesWhatWouldNotMakeFourCleanLines) {
  struct Row {
    const char* name;
    char letter;
    std::string text;
    const char* reason;
  };
  const Row rows[] = {
      {"three fields", 'a', "echo,/dev/ser/b,#MOFF#", "3 fields instead of 4"},
      {"empty text", 'a', "", "1 fields instead of 4"},
      {"double separator", 'a', "echo,,/dev/ser/b,#MOFF#,9600", "2 fields instead of 4"},
      // Four pieces, but the last one holds the rest with its separator.
      {"double separator before the rate", 'a', "echo,/dev/ser/b,#MOFF#,,9600", "rate refused"},
      {"line end in the mode", 'a', "echo\r\n%X%reset,/dev/ser/b,#MOFF#,9600", "input mode refused"},
      {"NUL in the rate", 'a', std::string("echo,/dev/ser/b,#MOFF#,96") + '\0' + "00", "rate refused"},
      {"quote in the escape", 'a', "echo,/dev/ser/b,#MO\"FF#,9600", "escape text refused"},
      {"separator in the echo target", 'a', "echo,/dev/ser/b;reset,#MOFF#,9600", "echo target refused"},
      {"port letter e", 'e', "echo,/dev/ser/b,#MOFF#,9600", "port letter refused"},
      {"upper-case port letter", 'A', "echo,/dev/ser/b,#MOFF#,9600", "port letter refused"},
      {"no port letter", '\0', "echo,/dev/ser/b,#MOFF#,9600", "port letter refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::TraceCapture trace;
    receiver.SetSerialPortMode(row.letter, CVrnStringA(std::string_view(row.text)));
    EXPECT_TRUE(port->writes().empty());
    EXPECT_TRUE(trace.contains(row.reason)) << testing::PrintToString(trace.lines());
  }
}

}  // namespace
