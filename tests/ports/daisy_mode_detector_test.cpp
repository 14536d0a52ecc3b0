#include "ports/daisy_mode_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/ui_hooks.h"
#include "support/scripted_port.h"
#include "support/trace_capture.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CDaisyModeDeviceDetector;
using vrn::comm::vrn_ports::IPort;

// The receiver's end of the line. A sent script that contains a trigger is
// answered with that trigger's reply chunks, one chunk per read; a read with
// nothing there waits on the layer's clock until its deadline.
class ReceiverEnd : public testsupport::ScriptedPort {
 public:
  struct Sent {
    std::string text;
    std::int64_t atMs;
  };

  void answer(const std::string& trigger, std::vector<std::string> chunks) {
    answers_.push_back({trigger, std::move(chunks)});
  }
  void silence(const std::string& trigger) {
    std::erase_if(answers_, [&](const auto& a) { return a.first == trigger; });
  }
  const std::vector<Sent>& sent() const { return sent_; }
  std::vector<std::string> sentTexts() const {
    std::vector<std::string> out;
    for (const Sent& s : sent_) out.push_back(s.text);
    return out;
  }

  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    const RetCode result = ScriptedPort::send(data, size, timer);
    const std::string text(reinterpret_cast<const char*>(data), size);
    sent_.push_back({text, platform::Clock().nowNs() / platform::kNsPerMs});
    if (result == Ok)
      for (const auto& [trigger, chunks] : answers_)
        if (text.find(trigger) != std::string::npos)
          pending_.insert(pending_.end(), chunks.begin(), chunks.end());
    return result;
  }
  RetCode purge() override {
    pending_.clear();
    return ScriptedPort::purge();
  }
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    if (pending_.empty()) {
      if (timer.remainingMs() > 0) platform::Sleep(static_cast<std::uint32_t>(timer.remainingMs()));
      return 0;
    }
    std::string& chunk = pending_.front();
    const std::size_t n = std::min<std::size_t>(size, chunk.size());
    std::copy_n(chunk.begin(), n, buffer);
    chunk.erase(0, n);
    if (chunk.empty()) pending_.pop_front();
    return static_cast<int>(n);
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> answers_;
  std::deque<std::string> pending_;
  std::vector<Sent> sent_;
};

// A reply line of the receiver: "RE", three hex digits of length, the tag and the value.
std::string Reply(const std::string& tag, const std::string& value) {
  char head[8];
  std::snprintf(head, sizeof head, "RE%03X", static_cast<unsigned>(tag.size() + value.size()));
  return head + tag + value + "\r\n";
}

const std::string kTerminalQuery = "%PORT_CUR%print,/cur/term\n%HAVECUR%\n\n";
const std::string kOptionQuery = "%LUMVAR%print,/par/opts/_LMV/cur\n";
const std::string kProbe = "%NSP>R%a,F,@FB\r\n";

std::string SettingsQuery(char p) {
  std::string q =
      "%BRATE%print,/par/dev/ser/?/rate\n%IMODE%print,/par/dev/ser/?/imode\n%ECHO%print,/par/dev/ser/?/echo\n"
      "%EOFF%print,/par/dev/ser/?/eoff\n%RTSCTS%print,/par/dev/ser/?/rtscts\n%EWRAP%print,/par/dev/ser/?/"
      "ewrap\n"
      "%HAVEPORT%\n\n";
  std::replace(q.begin(), q.end(), '?', p);
  return q;
}

const std::string kDaisyToD =
    "#MOFF#\n%DAISY1%dm\n%DAISY2%set,cur/term/echo,/dev/null\n%DAISY3%set,cur/term/imode,cmd\n"
    "%DAISY4%set,cur/term/eoff,\"#MOFF#\"\n%DAISY5%set,cur/term/ewrap,off\n"
    "%DAISY8%set,/par/dev/ser/d/rate,115200\n%DAISY8A%set,/par/dev/ser/d/rtscts,off\n"
    "%DAISY9%set,dev/ser/d/echo,/dev/null\n%DAISY10%set,/par/dev/ser/d/eoff,\"#MOFF#\"\n"
    "%DAISY11%set,dev/ser/d/imode,echo\n%DAISY12%set,dev/ser/d/echo,/cur/term\n"
    "%DAISY12A%set,dev/ser/d/ewrap,off\n%DAISY13%set,cur/term/echo,/dev/null\n"
    "%DAISY14%set,cur/term/imode,echo\n%DAISY15%set,cur/term/echo,/dev/ser/d\n";

// kPrintedSettings written back to port p.
std::string EndDaisyWithPrintedSettings(char p) {
  std::string script =
      "#MOFF#\n%EXD1%set,cur/term/echo,/dev/null\n%EXD2%set,cur/term/imode,cmd\n"
      "%EXD3%set,dev/ser/?/rate,57600\n%EXD4%set,dev/ser/?/echo,/dev/ser/b\n%EXD5%set,dev/ser/?/"
      "eoff,\"#ESC#\"\n"
      "%EXD6%set,dev/ser/?/imode,echo\n%EXD7%set,dev/ser/?/rtscts,on\n%EXD7%set,dev/ser/?/ewrap,on\n"
      "%ENDDAISY%\n\n";
  std::replace(script.begin(), script.end(), '?', p);
  return script;
}

const std::string kPrintedSettings = Reply("%BRATE%", " 57600") + Reply("%IMODE%", " echo") +
                                     Reply("%ECHO%", "/dev/ser/b") + Reply("%EOFF%", "\"#ESC#\"") +
                                     Reply("%RTSCTS%", " on") + Reply("%EWRAP%", " on") +
                                     Reply("%HAVEPORT%", "");

// A receiver on terminal port A with the rangefinder option and a module that answers.
void AnswerAsReceiverWithRangefinder(ReceiverEnd& port) {
  port.answer("%PORT_CUR%", {Reply("%PORT_CUR%", "/dev/ser/a") + Reply("%HAVECUR%", "")});
  port.answer("%LUMVAR%", {"RE009%LUMVAR% 1\r\n"});
  port.answer("%HAVEPORT%", {kPrintedSettings});
  port.answer("%NSP>R%", {Reply("%NSP>R%", "@01")});
  port.answer("%ENDDAISY%", {Reply("%ENDDAISY%", "")});
}

// The first tag of a script, to name it in a sequence.
std::string FirstTag(const std::string& script) {
  const auto from = script.find('%');
  const auto to = script.find('%', from + 1);
  return from == std::string::npos || to == std::string::npos ? script : script.substr(from, to - from + 1);
}

std::vector<std::string> Tags(const ReceiverEnd& port) {
  std::vector<std::string> out;
  for (const auto& s : port.sent()) out.push_back(FirstTag(s.text));
  return out;
}

class DaisyModeDetector : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UiHooks hooks;
    hooks.showBusy = [this](const std::wstring& text) { busy.push_back(L"show " + text); };
    hooks.hideBusy = [this] { busy.push_back(L"hide"); };
    platform::SetUiHooks(std::move(hooks));
  }
  void TearDown() override { platform::ClearUiHooks(); }

  platform::ManualClock clock;
  platform::ScopedClock useClock{clock};
  testsupport::TraceCapture trace;
  ReceiverEnd port;
  std::vector<std::wstring> busy;
  const std::vector<std::wstring> shownAndHidden{L"show Detecting Modem...", L"hide"};
};

TEST_F(DaisyModeDetector, FindsRangefinderOnPortDAndWritesItsSettingsBack) {
  AnswerAsReceiverWithRangefinder(port);
  CDaisyModeDeviceDetector detector(port, 1, false);

  EXPECT_EQ(detector.DetectEdm(), 11);

  const std::vector<std::string> expected = {kTerminalQuery, kOptionQuery, SettingsQuery('d'),
                                             kDaisyToD,      kProbe,       EndDaisyWithPrintedSettings('d')};
  EXPECT_EQ(port.sentTexts(), expected);
  EXPECT_EQ(port.purges(), static_cast<int>(expected.size()));  // stale input goes before every script
  for (const auto& w : port.writes()) EXPECT_EQ(w.deadlineMs, 500);
  EXPECT_EQ(busy, shownAndHidden);
  EXPECT_TRUE(trace.contains("DetectDevice: curterm = a"));
  EXPECT_TRUE(trace.contains("DetectDevice: port setting stored"));
  EXPECT_FALSE(trace.contains("DetectDevice: EDM_UNKNOWN"));
}

TEST_F(DaisyModeDetector, EndsWithoutDaisyScriptWhenPortDIsTheTerminalOrTheOptionIsNotOne) {
  struct Row {
    const char* name;
    std::string terminal;
    std::vector<std::string> option;  // no chunks: the receiver stays silent
    const char* logged;
  };
  const Row rows[] = {
      {"terminal is port D", "/dev/ser/d", {"RE009%LUMVAR% 1\r\n"}, "curterm = d"},
      {"option 0", "/dev/ser/b", {"RE009%LUMVAR% 0\r\n"}, "curterm = b"},
      {"option 2", "/dev/ser/b", {"RE009%LUMVAR% 2\r\n"}, "curterm = b"},
      {"no option reply", "/dev/ser/c", {}, "curterm = c"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReceiverEnd receiver;
    AnswerAsReceiverWithRangefinder(receiver);
    receiver.silence("%PORT_CUR%");
    receiver.silence("%LUMVAR%");
    receiver.answer("%PORT_CUR%", {Reply("%PORT_CUR%", row.terminal) + Reply("%HAVECUR%", "")});
    receiver.answer("%LUMVAR%", row.option);
    trace.clear();
    busy.clear();

    CDaisyModeDeviceDetector detector(receiver, 1, false);
    EXPECT_EQ(detector.DetectEdm(), -1);
    EXPECT_EQ(receiver.sentTexts(), (std::vector<std::string>{kTerminalQuery, kOptionQuery}));
    EXPECT_TRUE(trace.contains(std::string("DetectDevice: ") + row.logged));
    EXPECT_TRUE(trace.contains("DetectDevice: EDM_UNKNOWN"));
    EXPECT_EQ(busy, shownAndHidden);
  }
}

TEST_F(DaisyModeDetector, ReadsTheTerminalPortFromTheCurTermReply) {
  struct Row {
    const char* name;
    std::string reply;
    int terminal;
  };
  const Row rows[] = {
      {"port a", Reply("%PORT_CUR%", "/dev/ser/a") + Reply("%HAVECUR%", ""), 0},
      {"port d", Reply("%PORT_CUR%", "/dev/ser/d") + Reply("%HAVECUR%", ""), 3},
      {"line ends in LF only", "RE014%PORT_CUR%/dev/ser/c\nRE009%HAVECUR%\n", 2},
      {"not a serial port", Reply("%PORT_CUR%", "/dev/usb/a") + Reply("%HAVECUR%", ""), -1},
      {"port e", Reply("%PORT_CUR%", "/dev/ser/e") + Reply("%HAVECUR%", ""), -1},
      {"more after the name", Reply("%PORT_CUR%", "/dev/ser/a2") + Reply("%HAVECUR%", ""), -1},
      {"no line end", "RE014%PORT_CUR%/dev/ser/aRE009%HAVECUR%", -1},
      {"no end marker", Reply("%PORT_CUR%", "/dev/ser/a"), -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReceiverEnd receiver;
    receiver.answer("%PORT_CUR%", {row.reply});
    CDaisyModeDeviceDetector detector(receiver, 1, false);
    EXPECT_EQ(detector.DetectDevice(), row.terminal);
    EXPECT_EQ(receiver.sentTexts(), std::vector<std::string>{kTerminalQuery});
  }
}

TEST_F(DaisyModeDetector, QueriesAPortOnceAndWritesBackWhatItRead) {
  port.answer("/par/dev/ser/b/rate",
              {Reply("%BRATE%", " 9600") + Reply("%IMODE%", " cmd") + Reply("%ECHO%", "/dev/null") +
               Reply("%EOFF%", "\"#MOFF#\"") + Reply("%HAVEPORT%", "")});
  port.answer("/par/dev/ser/c/rate", {kPrintedSettings});
  CDaisyModeDeviceDetector detector(port, 1, false);

  EXPECT_TRUE(detector.StartDaisy(1, 38400, true));
  EXPECT_TRUE(detector.StartDaisy(1, 38400, true));  // ends the first pass-through, asks nothing again
  EXPECT_TRUE(detector.EndDaisy());
  EXPECT_FALSE(detector.EndDaisy());
  EXPECT_TRUE(detector.QueryPortSettings(1));
  EXPECT_TRUE(detector.StartDaisy(2, 115200, false));
  EXPECT_TRUE(detector.EndDaisy());

  ASSERT_EQ(Tags(port), (std::vector<std::string>{"%BRATE%", "%DAISY1%", "%EXD1%", "%DAISY1%", "%EXD1%",
                                                  "%BRATE%", "%DAISY1%", "%EXD1%"}));
  EXPECT_EQ(port.sent()[0].text, SettingsQuery('b'));
  EXPECT_EQ(port.sent()[5].text, SettingsQuery('c'));
  EXPECT_NE(port.sent()[1].text.find(
                "%DAISY8%set,/par/dev/ser/b/rate,38400\n%DAISY8A%set,/par/dev/ser/b/rtscts,on\n"),
            std::string::npos);
  // No handshake and no wrap lines in port B's reply: those go back empty.
  EXPECT_EQ(port.sent()[2].text,
            "#MOFF#\n%EXD1%set,cur/term/echo,/dev/null\n%EXD2%set,cur/term/imode,cmd\n"
            "%EXD3%set,dev/ser/b/rate,9600\n%EXD4%set,dev/ser/b/echo,/dev/null\n%EXD5%set,dev/ser/b/"
            "eoff,\"#MOFF#\"\n"
            "%EXD6%set,dev/ser/b/imode,cmd\n%EXD7%set,dev/ser/b/rtscts,\n%EXD7%set,dev/ser/b/ewrap,\n"
            "%ENDDAISY%\n\n");
  EXPECT_EQ(port.sent()[4].text, port.sent()[2].text);
  // Port C's own values, not what port B's reply left behind.
  EXPECT_EQ(port.sent()[7].text, EndDaisyWithPrintedSettings('c'));
  EXPECT_EQ(trace.count("DetectDevice: query port settings"), 2);
}

TEST_F(DaisyModeDetector, FindsRepliesSplitOverSeveralReads) {
  AnswerAsReceiverWithRangefinder(port);
  for (const char* trigger : {"%PORT_CUR%", "%LUMVAR%", "%HAVEPORT%", "%NSP>R%"}) port.silence(trigger);
  // Every cut falls inside a tag or a value.
  port.answer("%PORT_CUR%", {"RE014%PORT_", "CUR%/dev/s", "er/a\r", "\nRE009%HAVE", "CUR%\r\n"});
  port.answer("%LUMVAR%", {"RE009%LUM", "VAR% ", "1\r\n"});
  port.answer("%HAVEPORT%", {kPrintedSettings.substr(0, 9), kPrintedSettings.substr(9, 40),
                             kPrintedSettings.substr(49, 30), kPrintedSettings.substr(79)});
  port.answer("%NSP>R%", {"RE00A%NSP>", "R%@0", "1\r\n"});
  CDaisyModeDeviceDetector detector(port, 1, false);

  EXPECT_EQ(detector.DetectEdm(), 11);
  EXPECT_TRUE(trace.contains("DetectDevice: curterm = a"));
  ASSERT_FALSE(port.sent().empty());
  EXPECT_EQ(port.sent().back().text, EndDaisyWithPrintedSettings('d'));
}

TEST_F(DaisyModeDetector, WaitsThreeTimesAsLongForSilentRepliesOverBluetooth) {
  struct Row {
    const char* name;
    bool bluetooth;
    const char* silent;  // the trigger left unanswered
    std::int64_t waitMs;
    int result;  // without a terminal the detection goes on
  };
  const Row rows[] = {
      {"terminal", false, "%PORT_CUR%", 200, 11}, {"terminal over Bluetooth", true, "%PORT_CUR%", 600, 11},
      {"settings", false, "%HAVEPORT%", 500, -1}, {"settings over Bluetooth", true, "%HAVEPORT%", 1500, -1},
      {"rangefinder", false, "%NSP>R%", 300, -1}, {"rangefinder over Bluetooth", true, "%NSP>R%", 900, -1},
  };
  constexpr std::int64_t kLastReadMs = 110;  // a wait ends after the read and pause that pass the limit
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReceiverEnd receiver;
    AnswerAsReceiverWithRangefinder(receiver);
    receiver.silence(row.silent);
    CDaisyModeDeviceDetector detector(receiver, 1, row.bluetooth);

    EXPECT_EQ(detector.DetectEdm(), row.result);
    const std::int64_t endMs = platform::Clock().nowNs() / platform::kNsPerMs;

    const auto& sent = receiver.sent();
    const auto at = std::find_if(sent.begin(), sent.end(),
                                 [&](const auto& s) { return s.text.find(row.silent) != std::string::npos; });
    ASSERT_NE(at, sent.end());
    const std::int64_t waited = (at + 1 == sent.end() ? endMs : (at + 1)->atMs) - at->atMs;
    EXPECT_GE(waited, row.waitMs);
    EXPECT_LE(waited, row.waitMs + kLastReadMs);
  }
}

TEST_F(DaisyModeDetector, FailedSendStopsTheStepAndStillEndsDaisyMode) {
  struct Row {
    const char* name;
    std::initializer_list<IPort::RetCode> results;
    std::vector<std::string> tags;
  };
  const Row rows[] = {
      {"option query", {IPort::Ok, IPort::WriteFailed}, {"%PORT_CUR%", "%LUMVAR%"}},
      {"settings query", {IPort::Ok, IPort::Ok, IPort::Timeout}, {"%PORT_CUR%", "%LUMVAR%", "%BRATE%"}},
      {"probe",
       {IPort::Ok, IPort::Ok, IPort::Ok, IPort::Ok, IPort::PortError},
       {"%PORT_CUR%", "%LUMVAR%", "%BRATE%", "%DAISY1%", "%NSP>R%", "%EXD1%"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReceiverEnd receiver;
    AnswerAsReceiverWithRangefinder(receiver);
    receiver.script(row.results);
    busy.clear();

    CDaisyModeDeviceDetector detector(receiver, 1, false);
    EXPECT_EQ(detector.DetectEdm(), -1);
    EXPECT_EQ(Tags(receiver), row.tags);
    EXPECT_EQ(busy, shownAndHidden);
  }
}

TEST_F(DaisyModeDetector, ProbesOnlyDeviceKindOne) {
  AnswerAsReceiverWithRangefinder(port);
  for (int kind : {0, 2, 7, 10, 11, -1}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    CDaisyModeDeviceDetector detector(port, kind, false);
    EXPECT_EQ(detector.DetectEdm(), -1);
  }
  EXPECT_TRUE(port.sent().empty());
  EXPECT_EQ(port.purges(), 0);
  EXPECT_TRUE(busy.empty());
}

}  // namespace

namespace {

// A value that would end its line, or add a command, is not written back.
TEST_F(DaisyModeDetector, PrintedValueThatWouldBreakItsLineGoesBackEmpty) {
  port.answer("/par/dev/ser/b/rate",
              {Reply("%BRATE%", " 9600") + Reply("%IMODE%", " cmd;set,dev/ser/a/rate,1200") +
               "RE00F%ECHO%/dev/null\nRE0010%EOFF%\"#MOFF#\"\r\n" + Reply("%RTSCTS%", " o\"n\"") +
               Reply("%EWRAP%", " off") + Reply("%HAVEPORT%", "")});
  CDaisyModeDeviceDetector detector(port, 1, false);

  ASSERT_TRUE(detector.StartDaisy(1, 38400, false));
  ASSERT_TRUE(detector.EndDaisy());

  EXPECT_EQ(port.sent().back().text,
            "#MOFF#\n%EXD1%set,cur/term/echo,/dev/null\n%EXD2%set,cur/term/imode,cmd\n"
            "%EXD3%set,dev/ser/b/rate,9600\n%EXD4%set,dev/ser/b/echo,\n%EXD5%set,dev/ser/b/eoff,\"#MOFF#\"\n"
            "%EXD6%set,dev/ser/b/imode,\n%EXD7%set,dev/ser/b/rtscts,\n%EXD7%set,dev/ser/b/ewrap,off\n"
            "%ENDDAISY%\n\n");
  EXPECT_TRUE(trace.contains("DetectDevice: echo value refused"));
  EXPECT_TRUE(trace.contains("DetectDevice: imode value refused"));
  EXPECT_TRUE(trace.contains("DetectDevice: rtscts value refused"));
  EXPECT_FALSE(trace.contains("/dev/null\nRE")) << "no refused value reaches the trace";
}

}  // namespace
