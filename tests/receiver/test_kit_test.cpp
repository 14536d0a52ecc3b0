#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_codec.h"
#include "ports/serial_port.h"
#include "receiver/command_line.h"
#include "receiver/message_stream.h"
#include "support/bytes.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/recording_port.h"
#include "support/scoped_com_port.h"
#include "support/traffic_recorder.h"
#include "support/wait.h"

namespace {

using namespace std::string_literals;
using testsupport::Bytes;
using testsupport::FakeReceiver;
using testsupport::RecordingPort;
using testsupport::ReplyFrame;
using testsupport::ReplyKind;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using Ret = vrn::comm::vrn_ports::IPort::RetCode;

std::string Framed(std::string_view text) {
  char buffer[kvl_command::kLineBufferSize];
  return std::string(buffer, kvl_command::FrameCommandLine(text, buffer, sizeof buffer));
}

// A decoded reply as "RE|tag|text"; other messages by their numeric id.
std::string Describe(CKVLMessage* m) {
  const auto* reply = dynamic_cast<const CKVLTextMessage*>(m);
  if (reply == nullptr) return "id " + std::to_string(m->id());
  return std::string(m->id() == 2 ? "RE" : "ER") + "|" + reply->getTag().c_str() + "|" +
         platform::WideToUtf8(reply->getText().c_str());
}

// Decodes what arrives at a descriptor until n messages have come (bounded).
std::vector<std::string> ReadMessages(int fd, CKVLMessageStream& stream, std::size_t n) {
  std::vector<std::string> seen;
  const auto until = std::chrono::steady_clock::now() + testsupport::kSoon;
  while (seen.size() < n && std::chrono::steady_clock::now() < until) {
    bool needMore = false;
    if (CKVLMessage* m = stream.ParseNextMessage(needMore)) {
      seen.push_back(Describe(m));
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    unsigned char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      EXPECT_TRUE(stream.AppendData(buffer, static_cast<int>(got)));
    }
  }
  return seen;
}

// Reads up to n bytes from a descriptor (bounded).
std::string ReadBytes(int fd, std::size_t n) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + testsupport::kSoon;
  while (out.size() < n && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, n - out.size()));
    if (got > 0) out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// ---- Reply frames ----

TEST(TestKit, ReplyFrameIsByteExactAndDecodesAsItsKindTagAndText) {
  struct Row {
    ReplyKind kind;
    std::string tag;
    std::string text;
    std::string wire;  // head and the start of the body
  };
  const Row rows[] = {
      {ReplyKind::RE, "CON_TEST", " cmd", "RE00E%CON_TEST% cmd"},
      {ReplyKind::ER, "E", "{2,,wrong file name}", "ER017%E%{2,,wrong file name}"},
      {ReplyKind::RE, "", "abcde", "RE007%%abcde"},
      {ReplyKind::RE, "DM_KVLPB", "\r\n", "RE00C%DM_KVLPB%\r\n"},
      // Length digits with letters come out upper-case.
      {ReplyKind::RE, "GET_LONG", std::string(200, 'x'), "RE0D2%GET_LONG%xxx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.wire);
    const std::string frame = ReplyFrame(row.kind, row.tag, row.text);
    EXPECT_EQ(frame.substr(0, row.wire.size()), row.wire);

    CKVLMessageBuffer stream;
    ASSERT_TRUE(stream.AppendData(Bytes(frame), static_cast<int>(frame.size())));
    bool needMore = false;
    CKVLMessage* m = stream.ParseNextMessage(needMore);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Describe(m), (row.kind == ReplyKind::RE ? "RE|" : "ER|") + row.tag + "|" + row.text);
    EXPECT_TRUE(stream.IsEmpty());
  }
}

// ---- Recording port ----

TEST(TestKit, RecordingPortUnframesWritesAndCountsWrongCheckValues) {
  struct Row {
    std::string bytes;
    std::string text;
    bool framed;
    bool checkOk;
  };
  const std::string block = "%RESET_PARAMETERS%init,/setup/\r\n%RESET%set,reset,yes";
  const Row rows[] = {
      {Framed("print,rcv/model"), "print,rcv/model", true, true},
      {"print,rcv/model@3B\r\n", "print,rcv/model", true, false},
      {"print,rcv/model@3a\r\n", "print,rcv/model", true, false},  // the wire wants upper case
      {Framed(block), block, true, true},
      {Framed(""), "", true, true},
      {std::string(kvl_command::kConnectionTestText), std::string(kvl_command::kConnectionTestText), false,
       true},
      {"print,rcv/model@3A\n", "print,rcv/model@3A\n", false, true},  // no CR: not a framed line
  };
  RecordingPort port;
  std::vector<std::string> texts;
  for (const Row& row : rows) {
    EXPECT_EQ(port.send(Bytes(row.bytes), testsupport::Size(row.bytes), AsyncTimer(500)), Ret::Ok);
    texts.push_back(row.text);
  }
  EXPECT_EQ(port.lines(), texts);
  EXPECT_EQ(port.badChecksums(), 2);
  const auto writes = port.writes();
  ASSERT_EQ(writes.size(), std::size(rows));
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(rows[i].bytes);
    EXPECT_EQ(writes[i].bytes, rows[i].bytes);
    EXPECT_EQ(writes[i].framed, rows[i].framed);
    EXPECT_EQ(writes[i].checkOk, rows[i].checkOk);
  }
}

TEST(TestKit, RecordingPortRefusesTheChosenWriteAndSendsNothingOfIt) {
  for (const Ret code : {Ret::WriteFailed, Ret::Timeout, Ret::PortError}) {
    SCOPED_TRACE(static_cast<int>(code));
    RecordingPort port;
    testsupport::TrafficRecorder traffic;
    port.addObserver(&traffic);
    port.refuseWrite(2, code);
    std::vector<Ret> results;
    for (const std::string& line : {Framed("%A%dm"), Framed("%B%dm"), Framed("%C%dm")})
      results.push_back(port.send(Bytes(line), testsupport::Size(line), AsyncTimer(500)));

    EXPECT_EQ(results, (std::vector<Ret>{Ret::Ok, code, Ret::Ok}));
    EXPECT_EQ(port.lines(), (std::vector<std::string>{"%A%dm", "%C%dm"}));
    const auto writes = port.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].text, "%B%dm");
    EXPECT_EQ(writes[1].result, code);
    EXPECT_EQ(traffic.sentText(), Framed("%A%dm") + Framed("%C%dm"));
    port.removeObserver(&traffic);
  }
}

TEST(TestKit, RecordingPortReportsItsBaudRateAndHandsOutFedInput) {
  RecordingPort port;
  port.reportBaudRate(9600);
  EXPECT_EQ(port.getBaudRate(), 9600);
  port.feed("RE003%A%");
  CKVLBlockQueueStream stream(4096);
  ASSERT_TRUE(stream.ReadFromPort(port));
  bool needMore = false;
  EXPECT_EQ(Describe(stream.ParseNextMessage(needMore)), "RE|A|");
}

// ---- Fake receiver ----

TEST(TestKit, FakeReceiverAnswersTaggedLineSentThroughTheSerialPort) {
  testsupport::Pty pty;
  FakeReceiver fake(pty);
  fake.answer("GET_LBAND_SAT", "12");
  const testsupport::ScopedComPort com(47, pty.path());
  CWCE_RS232Port port;
  ASSERT_TRUE(port.open(com.name().c_str(), false, nullptr));

  const std::string line = Framed("%GET_LBAND_SAT%print,lband/sat");
  ASSERT_EQ(port.send(Bytes(line), testsupport::Size(line), AsyncTimer(1000)), Ret::Ok);
  CKVLBlockQueueStream stream(4096);
  std::string reply;
  EXPECT_TRUE(testsupport::Eventually([&] {
    bool needMore = false;
    stream.ReadFromPort(port);
    if (CKVLMessage* m = stream.ParseNextMessage(needMore)) reply = Describe(m);
    return !reply.empty();
  }));
  EXPECT_EQ(reply, "RE|GET_LBAND_SAT|12");
  EXPECT_EQ(fake.lines(), std::vector<std::string>{"%GET_LBAND_SAT%print,lband/sat"});
  EXPECT_EQ(fake.badChecksums(), 0);
  port.close();
}

TEST(TestKit, FakeReceiverRepliesAsScriptedPerTagAndFallsBackToTheDefault) {
  testsupport::Pty pty;
  FakeReceiver fake(pty);
  fake.answer("A", "1");
  fake.answer("A", "2");
  fake.refuse("B", "{2,,wrong file name}");
  fake.answerAllTags(" ok");

  const std::string lines[] = {"%A%print,x",       "%A%print,x", "%A%print,x",
                               "%B%remove,/log/f", "%C%dm",      "print,rcv/model"};
  for (const std::string& line : lines) WriteAll(pty.slave(), Framed(line));
  ASSERT_TRUE(fake.waitForLines(std::size(lines)));
  // Only then a marker: had the untagged line been answered, its reply would come first.
  ASSERT_TRUE(fake.send("\x01garbage" + ReplyFrame(ReplyKind::RE, "MARK", "")));
  CKVLMessageBuffer stream;
  EXPECT_EQ(ReadMessages(pty.slave(), stream, 6),
            (std::vector<std::string>{"RE|A|1", "RE|A|2", "RE|A|2", "ER|B|{2,,wrong file name}", "RE|C| ok",
                                      "RE|MARK|"}));

  fake.silent(true);
  WriteAll(pty.slave(), Framed("%A%print,x"));
  ASSERT_TRUE(fake.waitForLines(std::size(lines) + 1));
  ASSERT_TRUE(fake.send(ReplyFrame(ReplyKind::RE, "MARK", "2")));
  EXPECT_EQ(ReadMessages(pty.slave(), stream, 1), std::vector<std::string>{"RE|MARK|2"});
}

TEST(TestKit, FakeReceiverSplitsBareTextAndBlocksIntoCheckedLines) {
  testsupport::Pty pty;
  FakeReceiver fake(pty);
  fake.answer("CON_TEST", " cmd");
  WriteAll(pty.slave(), std::string(kvl_command::kConnectionTestText) + Framed(kvl_command::kStopBurst) +
                            "print,rcv/model@3B\r\n" + "%X%set,a,b\r" + Framed("%%dm"));

  // The burst's check value follows its last LF: a framed line without text.
  const std::vector<std::string> expected = {
      "%CON_TEST%print,cur/term/imode", "#MOFF#", "#EOFF#", "#OFF#",           "#QUIT",      "!QUIT!",
      "set,cur/term/imode,cmd",         "%%dm",   "",       "print,rcv/model", "%X%set,a,b", "%%dm"};
  ASSERT_TRUE(fake.waitForLines(expected.size()));
  EXPECT_EQ(fake.lines(), expected);
  EXPECT_EQ(fake.badChecksums(), 1);
  const auto received = fake.received();
  EXPECT_FALSE(received[0].framed);
  EXPECT_TRUE(received[8].framed && received[8].checkOk);
  EXPECT_TRUE(received[9].framed && !received[9].checkOk);
  EXPECT_TRUE(received[11].framed && received[11].checkOk);

  // The library's own check of the connection test accepts the answer.
  const std::string answer = ReadBytes(pty.slave(), kvl_command::kConnectionTestAnswerLength);
  EXPECT_EQ(answer, "RE00E%CON_TEST% cmd");
  EXPECT_EQ(kvl_command::CheckConnectionTestAnswer(answer), 0);
}

TEST(TestKit, FakeReceiverHangUpLeavesTheSlaveWithoutALine) {
  testsupport::Pty pty;
  FakeReceiver fake(pty);
  fake.hangUp();
  pollfd p{pty.slave(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  // End of file once the hang-up has gone through, EIO while it is under way.
  char byte = 0;
  const ssize_t got = ::read(pty.slave(), &byte, 1);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == EIO)) << got;
  EXPECT_FALSE(fake.send("RE003%A%"));
}

}  // namespace
