// File queries, the session schedule with its awaited answers, note strings
// and manual commands, on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "receiver/command_line.h"
#include "receiver/message_stream.h"
#include "support/recording_receiver_sink.h"
#include "support/trace_capture.h"

namespace {

using cfgkit::Lines;
using vrn::comm::vrn_ports::IPort;

using FileQueryStepsTest = cfgkit::ConfigTest;

// The receiver's end of the link: every tagged line that goes out is
// answered with "RE" under its tag, unless the test asks for a number of
// "ER" answers first or for silence. Reads wait on the layer's clock when
// nothing is there, and every write tried notes the clock.
class AnsweringPort : public testsupport::RecordingPort {
 public:
  // The lock is let go before the base class sends and before Answer runs, because Answer takes
  // the same mutex and a std::mutex cannot be locked twice by one thread.
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    {
      std::scoped_lock guard(lock_);
      // Noted before the result is known, so a refused write has its entry too and the entries
      // stay in step with the attempts.
      times_.push_back(platform::Clock().nowNs() / platform::kNsPerMs);
    }
    const RetCode result = RecordingPort::send(data, size, timer);
    // A refused write gets no answer. For an accepted one the answer is fed before send returns,
    // so the driver finds it as soon as it starts to wait.
    if (result == Ok) Answer(std::string(reinterpret_cast<const char*>(data), size));
    return result;
  }
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override {
    const int n = receiveImmediately(buffer, size);
    // The whole remaining time is slept in one go and 0 is returned without a second read. Answers
    // are fed from inside send, so a silent tag costs its full time-out on the platform clock.
    if (n == 0 && timer.remainingMs() > 0) platform::Sleep(static_cast<std::uint32_t>(timer.remainingMs()));
    return n;
  }

  // A second call for the same tag replaces the number left instead of adding to it.
  void answerErrors(const std::string& tag, int count) {
    std::scoped_lock guard(lock_);
    errors_[tag] = count;
  }
  // Silence lasts as long as the port does and wins over answerErrors, since Answer looks here
  // first.
  void stayQuietOn(const std::string& tag) {
    std::scoped_lock guard(lock_);
    quiet_.insert(tag);
  }
  std::vector<std::int64_t> times() const {
    std::scoped_lock guard(lock_);
    return times_;
  }

 private:
  // Takes the tag from between the first two percent signs: for "%SET_SESS_ACT%set,..." the second
  // one is at index 13, so the tag is the 12 characters from index 1. A line that does not start
  // with a percent sign, such as an untagged note, is left unanswered.
  void Answer(const std::string& bytes) {
    if (bytes.empty() || bytes[0] != '%') return;
    const std::size_t end = bytes.find('%', 1);
    if (end == std::string::npos) return;
    const std::string tag = bytes.substr(1, end - 1);
    std::string kind = "RE";
    {
      std::scoped_lock guard(lock_);
      if (quiet_.count(tag) != 0) return;
      auto found = errors_.find(tag);
      // The count goes down with each ER. With a count of 1 the first attempt gets ER and the
      // resend gets RE; with 2 both attempts fail.
      if (found != errors_.end() && found->second > 0) {
        --found->second;
        kind = "ER";
      }
    }
    // Built and fed after the lock's scope has ended, so no call into the base class is made with
    // the mutex held.
    const auto frame = BuildKVLFrame(kind, CKVLMessage::CS_NONE, "%" + tag + "%ok");
    feed(std::string(frame.begin(), frame.end()));
  }

  // Guards the three containers below; mutable so that the const times() can lock it.
  mutable std::mutex lock_;
  std::vector<std::int64_t> times_;
  // ER answers still to give, by tag. An entry that has reached zero stays and means RE again.
  std::map<std::string, int> errors_;
  std::set<std::string> quiet_;
};

// Opens the driver's firmware flag to the tests, so that a query during an update can be tried
// without running one.
class QueryReceiver : public cfgkit::ConfigReceiver {
 public:
  void setFirmwareLoading(bool on) { firmwareLoading.store(on ? 1 : 0); }
};

// The receiver is declared last and therefore destroyed first, while the sink it was given by
// plain pointer and the port still exist.
struct QueryRig {
  QueryRig() {
    receiver.SetPort(port);
    receiver.SetStatusSink(&sink);
  }
  Lines lines() const { return port->lines(); }
  // Counts refused writes as well, unlike lines(), which holds just what went out. A test that
  // expects zero here proves that the driver did not even try.
  std::size_t tried() const { return port->writes().size(); }

  std::shared_ptr<AnsweringPort> port = std::make_shared<AnsweringPort>();
  testsupport::RecordingReceiverSink sink;
  QueryReceiver receiver;
};

// Passes when nothing was written, so it can also run for cases that expect silence; those rely on
// their comparison of the lines.
void ExpectFramed(const QueryRig& rig, const std::string& name) {
  for (const auto& write : rig.port->writes())
    EXPECT_TRUE(write.framed && write.checkOk) << name << ": " << write.text;
}

// JobOf(3, 1, 2, 30, 0) goes out as {1d2h30m0s,3,1,/dev/null}: the time comes first, then the
// value. The job is marked valid, so a test that wants an unused slot must clear that flag
// afterwards.
SessionSchedule::Job JobOf(std::int32_t value, std::int32_t days, int hours, int minutes, int seconds) {
  SessionSchedule::Job job;
  job.value = value;
  job.days = days;
  job.hours = static_cast<std::uint8_t>(hours);
  job.minutes = static_cast<std::uint8_t>(minutes);
  job.seconds = static_cast<std::uint8_t>(seconds);
  job.valid = 1;
  return job;
}

void SetCommand(SessionSchedule& schedule, int slot, const std::string& text) {
  SessionSchedule::Command& command = schedule.commands[static_cast<std::size_t>(slot)];
  // std::string::copy adds no terminator; the fill is what ends a text shorter than the slot and
  // removes what an earlier text left behind.
  command.text.fill('\0');
  text.copy(command.text.data(), SessionSchedule::kCommandLength);
  command.valid = 1;
}

// SetSessions sends its flag line even when no slot is in use, so this closes every expected list
// whose flags are all zero and whose earlier lines got through.
const std::string kAllInactive = "%SET_SESS_ACT%set,sess/active,{n,n,n,n,n,n,n,n,n,n,n,n,n,n,n,n}";

// ---- File queries, notes and manual commands ---------------------------------------

TEST_F(FileQueryStepsTest, QueryLinesByModelAndFirmwareUpdate) {
  // An empty list means that nothing may be written. The models that stay silent differ by query:
  // 1019 gets no log size query but does get the file system query. During a firmware update
  // QueryFileList still returns true although it sends nothing.
  const struct {
    const char* name;
    std::int32_t model;
    bool loading;
    std::function<void(QueryReceiver&)> run;
    Lines lines;
  } rows[] = {
      {"file list",
       1036,
       false,
       [](QueryReceiver& r) { EXPECT_TRUE(r.QueryFileList()); },
       {"%RESETLIST%", "%FILELIST%print,/log/&[name,size,time]", "%LISTUPTODATE%"}},
      {"file list during a firmware update",
       1036,
       true,
       [](QueryReceiver& r) { EXPECT_TRUE(r.QueryFileList()); },
       {}},
      {"current log size",
       1036,
       false,
       [](QueryReceiver& r) { r.QueryCurrentLogFileSize(); },
       {"%CFSIZE%print,/cur/log&size"}},
      {"current log size on 1017", 1017, false, [](QueryReceiver& r) { r.QueryCurrentLogFileSize(); }, {}},
      {"current log size on 1019", 1019, false, [](QueryReceiver& r) { r.QueryCurrentLogFileSize(); }, {}},
      {"current log size on 1031", 1031, false, [](QueryReceiver& r) { r.QueryCurrentLogFileSize(); }, {}},
      {"current log size during an update",
       1036,
       true,
       [](QueryReceiver& r) { r.QueryCurrentLogFileSize(); },
       {}},
      {"file system",
       1019,
       false,
       [](QueryReceiver& r) { r.QueryFileSystemInfo(); },
       {"%FILEINFO%print,dev/blk/a"}},
      {"file system on 1017", 1017, false, [](QueryReceiver& r) { r.QueryFileSystemInfo(); }, {}},
      {"file system during an update", 1019, true, [](QueryReceiver& r) { r.QueryFileSystemInfo(); }, {}},
      {"current log",
       1036,
       false,
       [](QueryReceiver& r) { r.QueryCurrentLogFile(); },
       {"%CURLOG%print,/cur/log"}},
      {"current log on 1031", 1031, false, [](QueryReceiver& r) { r.QueryCurrentLogFile(); }, {}},
      {"current log during an update", 1036, true, [](QueryReceiver& r) { r.QueryCurrentLogFile(); }, {}},
      {"note query",
       1036,
       false,
       [](QueryReceiver& r) { r.QueryNoteStr(3); },
       {"%NOTESTR3%print,note/str/3"}},
      {"note query on 1017", 1017, false, [](QueryReceiver& r) { r.QueryNoteStr(3); }, {}},
      {"note, untagged and unquoted",
       1036,
       false,
       [](QueryReceiver& r) { r.SetNoteStr(2, "north gate"); },
       {"set,note/str/2,north gate"}},
      {"note keeps a percent sign as it is",
       1036,
       false,
       [](QueryReceiver& r) { r.SetNoteStr(0, "50%s"); },
       {"set,note/str/0,50%s"}},
      {"note on 1017", 1017, false, [](QueryReceiver& r) { r.SetNoteStr(2, "north gate"); }, {}},
      {"manual command",
       1036,
       false,
       [](QueryReceiver& r) { r.SendManualCommand("print,rcv/model"); },
       {"%MANUAL%print,rcv/model"}},
      // The user's text is the command: separators, quotes and format
      // characters go out as typed.
      {"manual command as typed",
       1036,
       false,
       [](QueryReceiver& r) { r.SendManualCommand("set,a/%d,{x,\"y;z\"}"); },
       {"%MANUAL%set,a/%d,{x,\"y;z\"}"}},
  };
  // A new rig for each row keeps the model, the firmware flag and the recorded lines of one row
  // out of the next.
  for (const auto& row : rows) {
    QueryRig rig;
    rig.receiver.setModel(row.model);
    rig.receiver.setFirmwareLoading(row.loading);
    row.run(rig.receiver);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    ExpectFramed(rig, row.name);
  }
}

TEST_F(FileQueryStepsTest, FileListEndsAtTheFirstRefusedLineWithFalse) {
  // The lambda drops the result of QueryFileList, so this call covers the lines alone; the loop
  // below covers the return value.
  const Lines all =
      cfgkit::ExpectEndsAtEachRefusal("file list", [](cfgkit::Rig& r) { r.receiver.QueryFileList(); });
  EXPECT_EQ(all.size(), 3u);
  // Writes are numbered from 1, so the loop refuses each of the three lines in turn, the closing
  // one included.
  for (int k = 1; k <= 3; ++k) {
    cfgkit::Rig rig;
    rig.port->refuseWrite(k, IPort::PortError);
    EXPECT_FALSE(rig.receiver.QueryFileList()) << "line " << k << " refused";
  }
}

TEST_F(FileQueryStepsTest, NoteTextThatWouldChangeTheLineSendsNothing) {
  testsupport::TraceCapture trace;
  // The text with a NUL needs its length spelled out: 5 characters, the NUL and 5 more make 11.
  // Built from the bare literal it would end at "north" and be an acceptable note.
  const std::string texts[] = {
      "north\r\nset,x",
      "north\nset,x",
      std::string("north\0set,x", 11),
      "north,gate",
      "north{gate",
      "north}gate",
      "north\"gate",
      "north;init,/dev/blk/a",  // a second command on the same line
  };
  for (const std::string& text : texts) {
    QueryRig rig;
    rig.receiver.setModel(1036);
    // The string_view carries the length along, so the characters behind an embedded NUL are not
    // cut off on the way in.
    rig.receiver.SetNoteStr(4, CVrnStringA(std::string_view(text)));
    EXPECT_EQ(rig.tried(), 0u) << text;
  }
  // One trace entry for each of the eight texts.
  EXPECT_EQ(trace.count("note text refused"), 8);
  // All the texts start with this word, so its absence shows that the refusal is traced without
  // the user's text.
  EXPECT_FALSE(trace.contains("north"));
}

TEST_F(FileQueryStepsTest, ManualCommandMustStayOneLineThatFits) {
  // What the tag leaves for the command: "%MANUAL%" takes 8 characters of the limit. "print,"
  // takes 6 more, so room - 6 fillers reach the limit exactly and room - 5 go one past it.
  const std::size_t room = kvl_command::kMaxFramedText - std::string("%MANUAL%").size();
  testsupport::TraceCapture trace;
  const struct {
    const char* name;
    std::string text;
    bool sent;
  } rows[] = {
      {"CR LF", "print,a\r\nset,b", false},
      {"LF", "print,a\nset,b", false},
      {"NUL", std::string("print,a\0set,b", 13), false},
      {"fills the line", "print," + std::string(room - 6, 'x'), true},
      {"one byte too long", "print," + std::string(room - 5, 'x'), false},
  };
  for (const auto& row : rows) {
    QueryRig rig;
    rig.receiver.SendManualCommand(CVrnStringA(std::string_view(row.text)));
    EXPECT_EQ(rig.tried(), row.sent ? 1u : 0u) << row.name;
    if (row.sent) {
      EXPECT_EQ(rig.lines(), Lines{"%MANUAL%" + row.text}) << row.name;
    }
  }
  // Four of the five rows are refused; the one that fills the line is not.
  EXPECT_EQ(trace.count("SendManualCommand(): command text refused"), 4);
  EXPECT_FALSE(trace.contains("set,b"));
}

// ---- Clearing the schedule ------------------------------------------------------------

Lines AllClearLines() {
  // The order matters to the tests that index this list: the active line is at 0, job j at 1 + j
  // and command c at 17 + c, which makes 1 + 16 + 8 = 25 lines.
  Lines out = {"%CLEAR_SESS_ACT%set,sess/active,n"};
  for (int j = 0; j < 16; ++j) {
    const std::string n = std::to_string(j);
    out.push_back("%CLEAR_SESS_JOB" + n + "%set,sess/job/" + n + ",{0d0h0m0s,0,0,/dev/null}");
  }
  for (int c = 0; c < 8; ++c) {
    const std::string n = std::to_string(c);
    out.push_back("%CLEAR_SESS_CMD" + n + "%set,sess/cmds/" + n + ",\"\"");
  }
  return out;
}

TEST_F(FileQueryStepsTest, ClearSessionsSendsTwentyFiveConfirmedLines) {
  QueryRig rig;
  EXPECT_TRUE(rig.receiver.ClearSessions());
  const Lines lines = rig.lines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines, AllClearLines());
  ExpectFramed(rig, "clear");
  // Each confirmation reached the model.
  EXPECT_EQ(rig.sink.calls(), std::vector<std::string>(25, "OnReply 2"));
}

TEST_F(FileQueryStepsTest, ClearSessionsResendsOnceAndOnlyItsFirstLineDecides) {
  const Lines all = AllClearLines();
  // The first n lines of a full clear, for runs that stop early.
  const auto upTo = [&all](std::size_t n) { return Lines(all.begin(), all.begin() + static_cast<long>(n)); };
  // Doubles the line at an index, which is how a resend looks on the wire. The list is taken by
  // value, so the shared one stays as it is.
  const auto with = [](Lines lines, std::size_t at) {
    lines.insert(lines.begin() + static_cast<long>(at), lines[at]);
    return lines;
  };
  // Job 3 is at index 4, so failing twice leaves the active line, jobs 0 to 3 and job 3 again: six
  // lines. The result is still true, because the active line had been confirmed. Command 7 is the
  // last line, so its second failure cuts nothing off and 26 lines go out.
  const struct {
    const char* name;
    const char* tag;
    int errors;
    bool result;
    Lines lines;
  } rows[] = {
      {"active line answered ER once", "CLEAR_SESS_ACT", 1, true, with(all, 0)},
      {"active line answered ER twice", "CLEAR_SESS_ACT", 2, false, with(upTo(1), 0)},
      {"job 3 answered ER once", "CLEAR_SESS_JOB3", 1, true, with(all, 4)},
      {"job 3 answered ER twice: the rest is not sent", "CLEAR_SESS_JOB3", 2, true, with(upTo(5), 4)},
      {"command 7 answered ER twice", "CLEAR_SESS_CMD7", 2, true, with(all, 24)},
  };
  for (const auto& row : rows) {
    QueryRig rig;
    rig.port->answerErrors(row.tag, row.errors);
    EXPECT_EQ(rig.receiver.ClearSessions(), row.result) << row.name;
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }
}

// ---- Writing the schedule -------------------------------------------------------------

TEST_F(FileQueryStepsTest, SessionScheduleLinesPerSlot) {
  const SessionSchedule none;
  SessionSchedule onlyFlags;
  onlyFlags.active[0] = 1;
  // A flag counts as set when it is not zero, not just when it is 1: 200 must come out as y.
  onlyFlags.active[9] = 200;
  onlyFlags.active[15] = 1;

  SessionSchedule slotFive;
  slotFive.jobs[5] = JobOf(3, 1, 2, 30, 0);

  SessionSchedule full;
  full.jobs[0] = JobOf(0, 0, 0, 0, 0);
  full.jobs[5] = JobOf(3, 1, 2, 30, 0);
  // The upper ends of the time fields, and a negative value that must keep its sign.
  full.jobs[15] = JobOf(-1, 365, 23, 59, 59);
  full.jobs[7] = JobOf(9, 9, 9, 9, 9);
  // Slot 7 holds a complete job but is not valid, so it must not appear among the lines; command 4
  // below is the same case.
  full.jobs[7].valid = 0;
  SetCommand(full, 0, "dm,/cur/log");
  SetCommand(full, 7, "em,,kvl/{RT,PO}");
  SetCommand(full, 4, "never sent");
  full.commands[4].valid = 0;
  full.active[5] = 1;

  // A text filling the slot's 65 bytes without a NUL goes out with its 64 characters.
  SessionSchedule unterminated;
  unterminated.commands[1].text.fill('x');
  unterminated.commands[1].valid = 1;

  // The rows hold references, so the schedules above must outlive the table.
  const struct {
    const char* name;
    const SessionSchedule& schedule;
    Lines lines;
  } rows[] = {
      {"nothing valid", none, {kAllInactive}},
      {"flags only", onlyFlags, {"%SET_SESS_ACT%set,sess/active,{y,n,n,n,n,n,n,n,n,y,n,n,n,n,n,y}"}},
      {"job in slot 5", slotFive, {"%SET_SESS_JOB5%set,sess/job/5,{1d2h30m0s,3,1,/dev/null}", kAllInactive}},
      {"jobs, then commands, then the flags",
       full,
       {"%SET_SESS_JOB0%set,sess/job/0,{0d0h0m0s,0,1,/dev/null}",
        "%SET_SESS_JOB5%set,sess/job/5,{1d2h30m0s,3,1,/dev/null}",
        "%SET_SESS_JOB15%set,sess/job/15,{365d23h59m59s,-1,1,/dev/null}",
        "%SET_SESS_CMD0%set,sess/cmds/0,\"dm,/cur/log\"",
        "%SET_SESS_CMD7%set,sess/cmds/7,\"em,,kvl/{RT,PO}\"",
        "%SET_SESS_ACT%set,sess/active,{n,n,n,n,n,y,n,n,n,n,n,n,n,n,n,n}"}},
      {"unterminated command text",
       unterminated,
       {"%SET_SESS_CMD1%set,sess/cmds/1,\"" + std::string(64, 'x') + "\"", kAllInactive}},
  };
  for (const auto& row : rows) {
    QueryRig rig;
    rig.receiver.SetSessions(row.schedule);
    // A line whose awaited tag differed from its own would have been sent twice.
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
    ExpectFramed(rig, row.name);
  }
}

TEST_F(FileQueryStepsTest, SessionLineAnsweredErIsResentOnceAfterAPause) {
  const std::string job5 = "%SET_SESS_JOB5%set,sess/job/5,{1d2h30m0s,3,1,/dev/null}";
  const std::string job9 = "%SET_SESS_JOB9%set,sess/job/9,{0d0h0m10s,1,1,/dev/null}";
  const std::string cmd2 = "%SET_SESS_CMD2%set,sess/cmds/2,\"dm\"";
  // Two jobs and a command, so that a failure can be placed with lines both before and after it.
  SessionSchedule schedule;
  schedule.jobs[5] = JobOf(3, 1, 2, 30, 0);
  schedule.jobs[9] = JobOf(1, 0, 0, 0, 10);
  SetCommand(schedule, 2, "dm");

  // When a line fails twice the flag line is missing too, so the receiver's active flags are left
  // as they were.
  const struct {
    const char* name;
    const char* tag;
    int errors;
    Lines lines;
  } rows[] = {
      {"job 5 once", "SET_SESS_JOB5", 1, {job5, job5, job9, cmd2, kAllInactive}},
      // The jobs before the failing one stay written; nothing after it goes out.
      {"job 9 twice", "SET_SESS_JOB9", 2, {job5, job9, job9}},
      {"command 2 once", "SET_SESS_CMD2", 1, {job5, job9, cmd2, cmd2, kAllInactive}},
      {"command 2 twice", "SET_SESS_CMD2", 2, {job5, job9, cmd2, cmd2}},
  };
  for (const auto& row : rows) {
    QueryRig rig;
    rig.port->answerErrors(row.tag, row.errors);
    rig.receiver.SetSessions(schedule);
    EXPECT_EQ(rig.lines(), row.lines) << row.name;
  }

  // The ER ends the wait at once; the line goes again after its own pacing
  // (at least 20 ms) and the 20 ms between attempts.
  QueryRig rig;
  rig.port->answerErrors("SET_SESS_JOB5", 1);
  rig.receiver.SetSessions(schedule);
  const std::vector<std::int64_t> times = rig.port->times();
  // Job 5 is the first line of the schedule, so the first two times are its two attempts.
  ASSERT_GE(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 40);
  // 5000 ms is the time-out of an unanswered schedule line; staying below it shows that the ER cut
  // the wait short.
  EXPECT_LT(times[1] - times[0], 5000);
}

TEST_F(FileQueryStepsTest, UnansweredSessionLinesWaitTheirTimeOutTwice) {
  {
    QueryRig rig;
    rig.port->stayQuietOn("CLEAR_SESS_ACT");
    EXPECT_FALSE(rig.receiver.ClearSessions());
    EXPECT_EQ(rig.lines(), Lines(2, "%CLEAR_SESS_ACT%set,sess/active,n"));
    const std::vector<std::int64_t> times = rig.port->times();
    ASSERT_EQ(times.size(), 2u);
    // A clear line waits 500 ms for its answer, then come the 20 ms between attempts. The upper
    // bound tells this wait from the longer one of SetSessions.
    EXPECT_GE(times[1] - times[0], 500 + 20);
    EXPECT_LT(times[1] - times[0], 5000);
  }
  {
    SessionSchedule schedule;
    schedule.jobs[2] = JobOf(1, 0, 1, 0, 0);
    QueryRig rig;
    rig.port->stayQuietOn("SET_SESS_JOB2");
    rig.receiver.SetSessions(schedule);
    // Two attempts and nothing else: silence ends the schedule as a second ER does, without the
    // flag line.
    EXPECT_EQ(rig.lines(), Lines(2, "%SET_SESS_JOB2%set,sess/job/2,{0d1h0m0s,1,1,/dev/null}"));
    const std::vector<std::int64_t> times = rig.port->times();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], 5000 + 20);
  }
}

TEST_F(FileQueryStepsTest, SessionLineRefusedByThePortIsSentAgain) {
  SessionSchedule schedule;
  schedule.jobs[5] = JobOf(3, 1, 2, 30, 0);
  {
    QueryRig rig;
    rig.port->refuseWrite(1, IPort::PortError);
    rig.receiver.SetSessions(schedule);
    // Three attempts: the refused one, the same line again and the flag line. Only the last two
    // count as sent.
    EXPECT_EQ(rig.tried(), 3u);
    EXPECT_EQ(rig.lines(), (Lines{"%SET_SESS_JOB5%set,sess/job/5,{1d2h30m0s,3,1,/dev/null}", kAllInactive}));
  }
  {
    QueryRig rig;
    rig.port->refuseWrite(1, IPort::PortError);
    // Refused writes are counted in the numbering, so number 2 is the resend of the same job line.
    // With both refused the flag line is not tried.
    rig.port->refuseWrite(2, IPort::PortError);
    rig.receiver.SetSessions(schedule);
    EXPECT_EQ(rig.tried(), 2u);
  }
}

// The flag line is not awaited; the 20 ms pause follows it only when it went out.
TEST_F(FileQueryStepsTest, ActiveLinePausesOnlyWhenAccepted) {
  for (const bool refused : {false, true}) {
    QueryRig rig;
    if (refused) rig.port->refuseWrite(1, IPort::PortError);
    // The clock belongs to the fixture and runs on through both rounds, so only the difference
    // counts.
    const std::int64_t before = clock.sleptMs();
    // An empty schedule has no job or command to send, which leaves the flag line as the single
    // write.
    rig.receiver.SetSessions(SessionSchedule());
    const std::int64_t slept = clock.sleptMs() - before;
    EXPECT_EQ(rig.tried(), 1u);
    if (refused) {
      EXPECT_EQ(slept, 0);
    } else {
      EXPECT_GE(slept, 20 + 20);  // pacing of at least 20 ms, then the pause
    }
  }
}

TEST_F(FileQueryStepsTest, SessionCommandTextThatBreaksItsQuotesSendsNothing) {
  testsupport::TraceCapture trace;
  for (const std::string text : {"dm,\"x\"", "dm\r\nremove,/log/a", "dm\nremove,/log/a"}) {
    SessionSchedule schedule;
    // Job 0 and command 1 are valid and come before the bad text in slot 3, yet nothing may be
    // tried: the texts must be checked before the first line goes out, or half a schedule would be
    // written.
    schedule.jobs[0] = JobOf(1, 0, 1, 0, 0);
    SetCommand(schedule, 1, "dm");
    SetCommand(schedule, 3, text);
    QueryRig rig;
    rig.receiver.SetSessions(schedule);
    EXPECT_EQ(rig.tried(), 0u) << text;
  }
  EXPECT_EQ(trace.count("session command text refused"), 3);
  // Two of the three texts contain this; the trace must report the refusal without quoting them.
  EXPECT_FALSE(trace.contains("remove,/log/a"));
}

}  // namespace
