// Log files, sessions, notes, storage and log events on the wire: the lines
// each operation sends, where a refused line ends it, its pauses on the
// layer's clock, and the outside texts it refuses before anything goes out.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config_refusals.h"
#include "config_steps_kit.h"
#include "device/command_payloads.h"
#include "device/gnss_settings.h"
#include "platform/clock.h"
#include "receiver/kvl_receiver.h"
#include "support/recording_port.h"
#include "support/trace_capture.h"
#include "support/timed_port.h"

namespace {

using cfgkit::ExpectEndsAtEachRefusal;
using cfgkit::Lines;
using cfgkit::Rig;
using cfgkit::ScopedDecimalComma;
using testsupport::TraceCapture;
using vrn::comm::vrn_ports::IPort;

using LogfileStepsTest = cfgkit::ConfigTest;

// Whole milliseconds on the platform clock, the same scale as the times the timed port records, so
// a reading from here and one of the port's can be subtracted directly.
std::int64_t NowMs() { return platform::Clock().nowNs() / platform::kNsPerMs; }

// The result a script that ends at its last send reports.
bool LastWriteTaken(const Rig& r) {
  // The port also keeps refused writes, each with its result. An operation that wrote nothing
  // counts as not taken, and the empty test has to come first because back() on an empty list is
  // undefined.
  const auto writes = r.port->writes();
  return !writes.empty() && writes.back().result == IPort::Ok;
}

// ---- Single-line and short scripts -----------------------------------------------------

TEST_F(LogfileStepsTest, EachOperationSendsItsLinesAndEndsAtARefusedOne) {
  // One operation and the exact lines it must send. When reports is false the operation returns
  // nothing, and run supplies a constant true in place of a result.
  struct Row {
    const char* name;
    std::function<bool(Rig&)> run;  // the operation's result; true for those without one
    Lines lines;
    bool reports = true;
  };
  // Wraps a void operation so that it fits the bool signature of run. The constant true it returns
  // is what rows with reports set to false are compared with.
  const auto none = [](const std::function<void(Rig&)>& f) {
    return [f](Rig& r) {
      f(r);
      return true;
    };
  };
  const Row rows[] = {
      {"close", [](Rig& r) { return r.receiver.CloseCurrentLogFile(); }, {"%CLOSECURLOG%dm,/cur/log"}},
      {"set current",
       [](Rig& r) { return r.receiver.SetCurrentLogFile("job 7.jps"); },
       {"%SFILE%set,/cur/log,\"job 7.jps\""}},
      {"remove",
       [](Rig& r) { return r.receiver.RemoveLogFile("job1.jps"); },
       {"%REMOVE%remove,/log/job1.jps"}},
      {"init file system",
       [](Rig& r) { return r.receiver.InitFileSystem(); },
       {"%INITFILEASYSTEM%init,/dev/blk/a"}},
      {"file system state",
       [](Rig& r) { return r.receiver.QueryFileSystemInitState(); },
       {"%FSINIT%print,stat/fsinit"}},
      {"log count", [](Rig& r) { return r.receiver.QueryLogFileCount(); }, {"%LS%print,out/cur/log&count"}},
      {"log period", [](Rig& r) { return r.receiver.QueryLogPeriod(); }, {"%LHPERIOD%print,out/logh/period"}},
      {"session mode on",
       [](Rig& r) { return r.receiver.SetSessionMode(true); },
       {"%ACT_SESS%set,sess/mode,on"}},
      {"session mode off",
       [](Rig& r) { return r.receiver.SetSessionMode(false); },
       {"%ACT_SESS%set,sess/mode,off"}},
      {"note 3",
       [](Rig& r) { return r.receiver.SetNoteString(3, "north gate"); },
       {"%SET_NOTE3%set,note/str/3,\"north gate\""}},
      {"empty note 12",
       [](Rig& r) { return r.receiver.SetNoteString(12, ""); },
       {"%SET_NOTE12%set,note/str/12,\"\""}},
      {"note query 2",
       none([](Rig& r) { r.receiver.QueryNoteString(2); }),
       {"%GET_NOTE2%print,note/str/2"},
       false},
      {"event text",
       [](Rig& r) { return r.receiver.SendEventText("pole 4, left"); },
       {"%EVENT%event,\"pole 4, left\""}},
      {"storage 0 auto export",
       none([](Rig& r) { r.receiver.QueryStorageAutoExport(0); }),
       {"%GET_STORAGE_AUTO_EXPORT%print,/par/dev/blk/d/autoexport"},
       false},
      {"storage 1 auto export on",
       none([](Rig& r) { r.receiver.SetStorageAutoExport(1, true); }),
       {"%SET_STORAGE_AUTO_EXPORT%set,/par/dev/blk/c/autoexport,on"},
       false},
      {"storage 2 auto export off",
       none([](Rig& r) { r.receiver.SetStorageAutoExport(2, false); }),
       {"%SET_STORAGE_AUTO_EXPORT%set,/par/dev/blk/b/autoexport,off"},
       false},
      {"storage 2 status",
       none([](Rig& r) { r.receiver.QueryStorageStatus(2); }),
       {"%GET_STORAGE_STATUS%print,/par/dev/blk/b/status/mode"},
       false},
      {"create named",
       [](Rig& r) { return r.receiver.CreateLogFile("job1"); },
       {"%CLOSECURLOG%dm,/cur/log", "%CREATE%create,\"job1\""}},
      {"create unnamed",
       [](Rig& r) { return r.receiver.CreateLogFile(""); },
       {"%CLOSECURLOG%dm,/cur/log", "%CREATE%create"}},
      {"stop file logging",
       [](Rig& r) {
         // The model has to be set first, because some models send nothing here. 1036 sends both
         // lines and takes no pause before the first.
         r.receiver.setModel(1036);
         return r.receiver.StopFileLogging();
       },
       {"%EVENT_FILE_LOGGING_FINISHED%dm,/cur/log", "%AFRM1%set,/par/log/rot/mode,off"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // It picks out both create rows and leaves "set current" and the others alone.
    const bool create = std::string(row.name).rfind("create", 0) == 0;
    // The result is checked inside the callback, so it is compared on each run against that run's
    // own last write. For a create whose close line is refused but whose create line is accepted,
    // the last write is Ok and the expected result is true.
    const auto run = [&row](Rig& r) {
      const bool result = row.run(r);
      EXPECT_EQ(result, row.reports ? LastWriteTaken(r) : true) << row.name;
    };
    // The close line before a create is sent whatever its answer.
    const Lines all =
        create ? ExpectEndsAtEachRefusal(row.name, run, {1}) : ExpectEndsAtEachRefusal(row.name, run);
    // The helper hands back the lines of the script, which are compared whole, so a missing, extra
    // or reordered line fails the row.
    EXPECT_EQ(all, row.lines);
  }
}

// The queries go out in a fixed order: jobs 0 to 15, commands 0 to 7, then the mode and the active
// flags. QuerySessions returns nothing, so a refusal shows only in where the lines stop.
TEST_F(LogfileStepsTest, SessionQueryAsksEveryJobEveryCommandTheModeAndTheActiveFlags) {
  Lines expected;
  for (int j = 0; j < 16; ++j)
    expected.push_back("%GET_SESS_JOB" + std::to_string(j) + "%print,sess/job/" + std::to_string(j));
  for (int c = 0; c < 8; ++c)
    expected.push_back("%GET_SESS_CMD" + std::to_string(c) + "%print,sess/cmds/" + std::to_string(c));
  expected.push_back("%GET_SESS_MODE%print,sess/mode");
  expected.push_back("%GET_SESS_ACT%print,sess/active");
  const Lines all = ExpectEndsAtEachRefusal("sessions", [](Rig& r) { r.receiver.QuerySessions(); });
  // 16 jobs, 8 commands and 2 single queries make 26. Checking the count first gives a short
  // message when a loop bound changes.
  EXPECT_EQ(all.size(), 26u);
  EXPECT_EQ(all, expected);
}

// The model decides before anything is written: 1017 has no note query, and 1017, 1019 and 1031
// have no stop script. StopFileLogging reports false for these, although no line was refused.
TEST_F(LogfileStepsTest, ModelsWithoutNotesOrOwnLogSendNothing) {
  {
    Rig rig;
    rig.receiver.setModel(1017);
    rig.receiver.QueryNoteString(4);
    EXPECT_EQ(rig.tried(), 0u);
  }
  for (const std::int32_t model : {1017, 1019, 1031}) {
    Rig rig;
    rig.receiver.setModel(model);
    EXPECT_FALSE(rig.receiver.StopFileLogging()) << model;
    EXPECT_EQ(rig.tried(), 0u) << model;
  }
}

// Codes 0, 1 and 2 stand for the device letters d, c and b, as the script table shows. The codes
// here lie just above, just below and far outside that range.
TEST_F(LogfileStepsTest, StorageCodesWithoutALetterSendNothing) {
  TraceCapture trace;
  for (const int code : {3, -1, 100}) {
    Rig rig;
    rig.receiver.QueryStorageAutoExport(code);
    rig.receiver.SetStorageAutoExport(code, true);
    rig.receiver.QueryStorageStatus(code);
    EXPECT_EQ(rig.tried(), 0u) << code;
  }
  // The capture spans the whole loop, so the messages add up: 3 codes times 3 calls, one message
  // each, make 9.
  EXPECT_EQ(trace.count("storage code"), 9);
}

// ---- File logging's end and the pauses -------------------------------------------------

using testsupport::TimedPort;

// Opens the receiver's fileLogging member to the tests, so that they can switch it on beforehand
// and see whether StopFileLogging cleared it. The member is a number, where nonzero means on.
class LogfileReceiver : public cfgkit::ConfigReceiver {
 public:
  bool fileLoggingOn() const { return fileLogging != 0; }
  void setFileLogging(bool on) { fileLogging = on ? 1 : 0; }
};

// A receiver on a port that records when each write happened. Both members are built by their
// initialisers before the constructor body runs, so the port exists when it is handed over. It is
// shared, so the rig reads the same port the receiver writes to.
struct TimedRig {
  TimedRig() {
    // At this rate a line takes no time on the wire: each is followed by
    // the driver's 20 ms alone.
    port->reportBaudRate(INT_MAX);
    receiver.SetPort(port);
  }
  Lines lines() const { return port->lines(); }
  std::shared_ptr<TimedPort> port = std::make_shared<TimedPort>();
  LogfileReceiver receiver;
};

// The stop script is the same for each model that has one; what differs between models is the
// pause before it.
const Lines kStopLines = {"%EVENT_FILE_LOGGING_FINISHED%dm,/cur/log", "%AFRM1%set,/par/log/rot/mode,off"};

// StopFileLogging may wait before its first line, depending on the model, and the logging flag
// falls only after the second line, the one that turns rotation off, is accepted.
TEST_F(LogfileStepsTest, StopFileLoggingWaitsOnSetAModelsAndClearsLoggingOnlyWhenRotationStops) {
  struct Row {
    std::int32_t model;
    std::int64_t pauseMs;
  };
  const Row rows[] = {{1029, 200}, {1030, 200}, {1034, 200}, {1026, 0}, {1036, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    TimedRig rig;
    rig.receiver.setModel(row.model);
    rig.receiver.setFileLogging(true);
    // Taken after the setup and right before the call, so the difference to the first write is the
    // operation's own wait. For model 1030 the first line must be stamped at start + 200, for 1026
    // at start itself.
    const std::int64_t start = NowMs();
    EXPECT_TRUE(rig.receiver.StopFileLogging());
    EXPECT_EQ(rig.lines(), kStopLines);
    // This must stop the test on failure, because front() below needs at least one entry.
    ASSERT_EQ(rig.port->times().size(), 2u);
    EXPECT_EQ(rig.port->times().front() - start, row.pauseMs);
    EXPECT_FALSE(rig.receiver.fileLoggingOn());
  }
  for (const int refused : {1, 2}) {
    SCOPED_TRACE(refused);
    TimedRig rig;
    rig.receiver.setModel(1030);
    rig.receiver.setFileLogging(true);
    rig.port->refuseWrite(refused, IPort::PortError);
    EXPECT_FALSE(rig.receiver.StopFileLogging());
    EXPECT_EQ(rig.port->writes().size(), static_cast<std::size_t>(refused));
    EXPECT_TRUE(rig.receiver.fileLoggingOn()) << "logging stays on while rotation was not stopped";
  }
}

// The pause belongs to a line the device took. Each row runs once with its lines accepted and once
// with its last line refused, and the time between the last write and the return is compared.
TEST_F(LogfileStepsTest, LogFileLinesPauseOnlyAfterAnAcceptedLine) {
  struct Row {
    const char* name;
    std::function<bool(LogfileReceiver&)> run;
    std::size_t writes;
    std::int64_t pauseMs;  // after the last line's own 20 ms
  };
  const Row rows[] = {
      {"set current", [](LogfileReceiver& r) { return r.SetCurrentLogFile("a"); }, 1, 50},
      {"create named", [](LogfileReceiver& r) { return r.CreateLogFile("a"); }, 2, 30},
      {"create unnamed", [](LogfileReceiver& r) { return r.CreateLogFile(""); }, 2, 30},
      {"close", [](LogfileReceiver& r) { return r.CloseCurrentLogFile(); }, 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      TimedRig rig;
      EXPECT_TRUE(row.run(rig.receiver));
      const auto times = rig.port->times();
      ASSERT_EQ(times.size(), row.writes);
      // The driver's 20 ms come on top of the operation's own pause: 20 + 50 = 70 for setting the
      // current file, 20 + 30 = 50 for a create, and a bare 20 for a close.
      EXPECT_EQ(NowMs() - times.back(), 20 + row.pauseMs);
    }
    {
      TimedRig rig;
      // row.writes doubles as the number of the last line. A create has 2, so its close line is
      // accepted and the create line itself is refused.
      rig.port->refuseWrite(static_cast<int>(row.writes), IPort::PortError);
      EXPECT_FALSE(row.run(rig.receiver));
      const auto times = rig.port->times();
      ASSERT_EQ(times.size(), row.writes);
      // Zero means that even the 20 ms that follow an accepted line are left out.
      EXPECT_EQ(NowMs() - times.back(), 0) << "no pause after a refused line";
    }
  }
}

// ---- Log events -----------------------------------------------------------------------

LogEventRecord::OptionalText Text(const std::wstring& text) {
  LogEventRecord::OptionalText t;
  // Presence is kept apart from the text, so an empty text can still be present. It then goes out
  // as an event with nothing after the equals sign, as the "_SAV=" row shows.
  t.present = 1;
  t.text = text;
  return t;
}

// Present, with the given value. A present false is not the same as an absent flag: dynamics set
// to false writes "_DYM=DYNAMIC", while an absent one writes no _DYM event.
LogEventRecord::OptionalFlag Flag(bool value) { return {1, static_cast<std::uint8_t>(value ? 1 : 0)}; }

// Fills the antenna part and sets hasAntenna, without which the name and height are ignored. In
// the rows below, kind 1 puts an "s" after the height, while kinds 0 and 2 add nothing.
void Antenna(LogEventRecord& r, const wchar_t* name, double height, std::int32_t kind) {
  r.hasAntenna = 1;
  r.antenna->name = name;
  r.antennaHeight = height;
  r.antennaHeightKind = kind;
}

// The events share one write, and their order comes from the writer, not from the order in which
// the record was filled: dynamics, site, antenna, alias, height, login, description, save, cancel,
// time per point.
TEST_F(LogfileStepsTest, LogEventWritesOneUntaggedLineOfEventsInTheFixedOrder) {
  struct Row {
    const char* name;
    std::function<void(LogEventRecord&, cfgkit::FakeAntennaCatalog&)> fill;
    std::string line;
  };
  const Row rows[] = {
      {"static and a site",
       [](LogEventRecord& r, auto&) {
         r.dynamics = Flag(true);
         r.site = Text(L"A12");
       },
       "event,\"_DYM=STATIC\";event,\"_SIT=A12\";"},
      {"the site before dynamics in the record still goes second",
       [](LogEventRecord& r, auto&) {
         r.site = Text(L"B");
         r.siteCMark = Flag(true);
         r.dynamics = Flag(false);
       },
       "event,\"_DYM=DYNAMIC\";event,\"_SITC=B\";"},
      {"a site C mark present but clear",
       [](LogEventRecord& r, auto&) {
         r.site = Text(L"B");
         r.siteCMark = Flag(false);
       },
       "event,\"_SIT=B\";"},
      {"slant height on an antenna the catalogue does not know",
       [](LogEventRecord& r, auto&) { Antenna(r, L"ANT-9", 1.5, 1); },
       "event,\"_ANT=ANT-9\";event,\"_ANH=1.500000s\";"},
      {"an entry without a name: the record's own and no alias",
       [](LogEventRecord& r, cfgkit::FakeAntennaCatalog& c) {
         Antenna(r, L"ANT-9", 1.5, 1);
         // The entry exists but its identifier is empty, so the record's name stays in _ANT, and
         // an alias, which would only repeat it, is left out.
         c.entries[L"ANT-9"] = AntennaCatalogEntry{};
         c.identifier = L"";
       },
       "event,\"_ANT=ANT-9\";event,\"_ANH=1.500000s\";"},
      {"an entry with a name: the alias is the record's own",
       [](LogEventRecord& r, cfgkit::FakeAntennaCatalog& c) {
         Antenna(r, L"ANT-9 NONE", 2.0, 0);
         // Entries are looked up by the record's full name. The catalogue's identifier then takes
         // its place in _ANT, and the record's name moves to _ALI.
         c.entries[L"ANT-9 NONE"] = AntennaCatalogEntry{};
         c.identifier = L"CAT-9";
       },
       "event,\"_ANT=CAT-9\";event,\"_ALI=ANT-9 NONE\";event,\"_ANH=2.000000\";"},
      {"the antenna C mark names all three",
       [](LogEventRecord& r, cfgkit::FakeAntennaCatalog& c) {
         // Heights are written with six decimals and rounded, so 0.1234567 becomes 0.123457. The
         // identifier is not set in this row, so CAT-ID is the fake catalogue's default.
         Antenna(r, L"ANT-9", 0.1234567, 0);
         r.antennaCMark = Flag(true);
         c.entries[L"ANT-9"] = AntennaCatalogEntry{};
       },
       "event,\"_ANTC=CAT-ID\";event,\"_ALIC=ANT-9\";event,\"_ANHC=0.123457\";"},
      {"an antenna record without its flag writes nothing",
       [](LogEventRecord& r, auto&) {
         r.antenna->name = L"ANT-9";
         r.antennaHeight = 3.0;
         r.login = Text(L"ivan");
       },
       "event,\"_LGN=ivan\";"},
      {"every field",
       [](LogEventRecord& r, auto&) {
         r.cancel = Text(L"c");
         r.save = Text(L"s");
         // Commas and semicolons separate parts of the line outside quotes, but inside a quoted
         // value they are allowed and pass through unchanged.
         r.description = Text(L"d, e; f");
         r.login = Text(L"l");
         Antenna(r, L"A", -0.25, 2);
         r.site = Text(L"S");
         r.dynamics = Flag(true);
         // The fields are: present, by time, time given, and the time itself. With the first three
         // set, the event carries BY_TIME and 2.500000.
         r.timePerPoint = {1, 1, 1, 2.5};
       },
       "event,\"_DYM=STATIC\";event,\"_SIT=S\";event,\"_ANT=A\";event,\"_ANH=-0.250000\";"
       "event,\"_LGN=l\";event,\"_DSC=d, e; f\";event,\"_SAV=s\";event,\"_CAN=c\";"
       "event,\"_TPP=BY_TIME,2.500000\";"},
      {"time per point plain",
       [](LogEventRecord& r, auto&) {
         // Not by time, so the event is the bare _TPP and the 2.5 is ignored although it is marked
         // as given.
         r.timePerPoint = {1, 0, 1, 2.5};
       },
       "event,\"_TPP\";"},
      {"time per point by time without a time, and a present-but-empty text",
       [](LogEventRecord& r, auto&) {
         // By time but with no time given: the whole event is dropped, not reduced to the bare
         // form.
         r.timePerPoint = {1, 1, 0, 2.5};
         r.save = Text(L"");
       },
       "event,\"_SAV=\";"},
      {"wide texts go out as UTF-8",
       [](LogEventRecord& r, auto&) {
         r.site = Text(L"M\u00fcnchen");
         r.login = Text(L"\u0418\u0432\u0430\u043d");
       },
       "event,\"_SIT=M\xc3\xbcnchen\";event,\"_LGN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\";"},
  };
  ScopedDecimalComma comma;  // numbers keep their point in any locale
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    LogEventRecord r;
    // The row fills the record and the rig's own catalogue together, because the receiver looks
    // the antenna up in that catalogue while writing.
    row.fill(r, *rig.catalog);
    rig.receiver.WriteLogEvent(r);
    // Exactly one attempt, however many events the record holds. It also guards the front() call
    // below.
    ASSERT_EQ(rig.tried(), 1u);
    EXPECT_EQ(rig.lines(), Lines{row.line});
    EXPECT_TRUE(rig.port->writes().front().framed);
  }
}

// The empty record goes first on the same rig, so the single line found at the end can come only
// from the second call. With the proxy flags on, that line starts with "%%", a tag with nothing in
// it.
TEST_F(LogfileStepsTest, LogEventInTaggedInputGetsTheEmptyTagAndAnEmptyRecordSendsNothing) {
  Rig rig;
  LogEventRecord r;
  rig.receiver.WriteLogEvent(r);
  EXPECT_EQ(rig.tried(), 0u);
  rig.receiver.setProxyFlags(true);
  r.dynamics = Flag(true);
  rig.receiver.WriteLogEvent(r);
  EXPECT_EQ(rig.lines(), Lines{"%%event,\"_DYM=STATIC\";"});
}

// The slot number stands in both the tag and the path, so the two must agree. An empty text is
// valid and gives an empty pair of quotes.
TEST_F(LogfileStepsTest, SessionCommandLineCarriesItsSlotTwiceAndTheQuotedText) {
  EXPECT_EQ(BuildSessionCommandLine(5, "start,/log/x"), "%SET_SESS_CMD5%set,sess/cmds/5,\"start,/log/x\"");
  EXPECT_EQ(BuildSessionCommandLine(0, ""), "%SET_SESS_CMD0%set,sess/cmds/0,\"\"");
}

// ---- Outside texts ----------------------------------------------------------------------

// What could close a quoted value or end the line; each with a marker that
// must never reach the trace.
const std::string kBadQuoted[] = {"a\"b", "a\rb", "a\nb", std::string("a\0b", 3)};

// The text is checked before the first line goes out. This matters most for a create, where a late
// check would already have closed the current log.
TEST_F(LogfileStepsTest, QuotedTextsThatCouldLeaveTheirQuotesSendNothingAndNameTheirField) {
  struct Row {
    const char* field;
    std::function<bool(Rig&, const CVrnStringA&)> run;
  };
  const Row rows[] = {
      {"file name", [](Rig& r, const CVrnStringA& t) { return r.receiver.SetCurrentLogFile(t); }},
      {"file name", [](Rig& r, const CVrnStringA& t) { return r.receiver.CreateLogFile(t); }},
      {"note text", [](Rig& r, const CVrnStringA& t) { return r.receiver.SetNoteString(2, t); }},
      {"event text", [](Rig& r, const CVrnStringA& t) { return r.receiver.SendEventText(t); }},
  };
  for (const Row& row : rows) {
    for (const std::string& bad : kBadQuoted) {
      // The character is shown by its code, such as 34 for the quote or 13 for the carriage
      // return, because some of them cannot be printed.
      SCOPED_TRACE(std::string(row.field) + ", " + std::to_string(static_cast<int>(bad[1])));
      Rig rig;
      TraceCapture trace;
      // The marker follows the bad character, so finding it in the trace would mean that the
      // refused text itself had been logged.
      EXPECT_FALSE(row.run(rig, CVrnStringA(bad + "SECRETISH")));
      EXPECT_EQ(rig.tried(), 0u) << "not even the close line of a create";
      EXPECT_EQ(trace.count(std::string(row.field) + " refused"), 1);
      // Together with the check above, this shows that the one refusal names this field and that
      // no other refusal was logged.
      EXPECT_EQ(trace.count("refused"), 1);
      EXPECT_FALSE(trace.contains("SECRETISH"));
    }
  }
  for (const std::string& bad : kBadQuoted) {
    TraceCapture trace;
    // The builder sends nothing itself, so it reports a refusal by returning an empty line, which
    // a caller has to tell apart from a line to send.
    EXPECT_EQ(BuildSessionCommandLine(1, CVrnStringA(bad + "SECRETISH")), "");
    EXPECT_EQ(trace.count("session command text refused"), 1);
    EXPECT_FALSE(trace.contains("SECRETISH"));
  }
}

// The events travel in one line, so a single bad value holds back the valid ones too; the line is
// never sent with a gap in it.
TEST_F(LogfileStepsTest, LogEventWithAnUnquotableValueSendsNoneOfItsEvents) {
  struct Row {
    const char* field;
    std::function<void(LogEventRecord&, cfgkit::FakeAntennaCatalog&, const std::wstring&)> put;
  };
  const Row rows[] = {
      {"site", [](LogEventRecord& r, auto&, const std::wstring& t) { r.site = Text(t); }},
      {"login", [](LogEventRecord& r, auto&, const std::wstring& t) { r.login = Text(t); }},
      {"description", [](LogEventRecord& r, auto&, const std::wstring& t) { r.description = Text(t); }},
      {"save", [](LogEventRecord& r, auto&, const std::wstring& t) { r.save = Text(t); }},
      {"cancel", [](LogEventRecord& r, auto&, const std::wstring& t) { r.cancel = Text(t); }},
      {"antenna",
       [](LogEventRecord& r, auto&, const std::wstring& t) {
         r.hasAntenna = 1;
         r.antenna->name = t;
       }},
      {"antenna",
       [](LogEventRecord& r, cfgkit::FakeAntennaCatalog& c, const std::wstring& t) {
         // Here the record's own name is fine and the bad text comes from the catalogue. The
         // identifier goes into the quotes in place of the name, so it has to pass the same check.
         r.hasAntenna = 1;
         r.antenna->name = L"ANT";
         c.entries[L"ANT"] = AntennaCatalogEntry{};
         c.identifier = t;
       }},
  };
  const std::wstring bad[] = {L"a\"b", L"a\rb", L"a\nb", std::wstring(L"a\0b", 3)};
  for (const Row& row : rows) {
    for (const std::wstring& text : bad) {
      SCOPED_TRACE(std::string(row.field) + ", " + std::to_string(static_cast<int>(text[1])));
      Rig rig;
      LogEventRecord r;
      // Valid events are set first, so there would be something to send if the bad value were
      // merely skipped. The row is applied afterwards and, for cancel, overwrites the valid text.
      r.dynamics = Flag(true);
      r.timePerPoint = {1, 0, 0, 0.0};
      r.cancel = Text(L"x");
      row.put(r, *rig.catalog, text + L"SECRETISH");
      TraceCapture trace;
      rig.receiver.WriteLogEvent(r);
      EXPECT_EQ(rig.tried(), 0u);
      EXPECT_EQ(trace.count(std::string(row.field) + " refused"), 1);
      EXPECT_FALSE(trace.contains("SECRETISH"));
    }
  }
}

// The name goes into the remove path without quotes, so the rule is stricter than for quoted
// texts: separators, braces and slashes are refused as well. An empty name is refused too,
// although CreateLogFile accepts one.
TEST_F(LogfileStepsTest, RemovedNameMustNameOneFileUnderTheLogFolder) {
  // Two dots in a row are refused even inside a name, as in "a..b", and so is a name that is a
  // single dot.
  const std::string refused[] = {"",     ".",    "..",  "../x", "a/b",
                                 "/etc", "a..b", "x,y", "x{y",  "x}y",
                                 "x\"y", "x;dm", "x\r", "x\ny", std::string("x\0y", 3)};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    Rig rig;
    TraceCapture trace;
    EXPECT_FALSE(rig.receiver.RemoveLogFile(CVrnStringA(name)));
    EXPECT_EQ(rig.tried(), 0u);
    EXPECT_EQ(trace.count("file name refused"), 1);
  }
  // Single dots, a leading dot and a blank are allowed, so the check does not refuse ordinary
  // names such as "a.b.c" or "log 2".
  for (const std::string name : {"job1.jps", "a.b.c", "log 2", ".hidden"}) {
    SCOPED_TRACE(name);
    Rig rig;
    EXPECT_TRUE(rig.receiver.RemoveLogFile(CVrnStringA(name)));
    EXPECT_EQ(rig.lines(), Lines{"%REMOVE%remove,/log/" + name});
  }
}

}  // namespace
