/*
 * Checks logging from start to stop, both into the receiver's own storage and into a file on the
 * controller. A receiver start needs enough storage and a current log report; without them it is
 * kept as pending, and a later report or the logging timer runs it, gives it up after too long, or
 * a stop cancels it. A controller start opens its file and needs no storage reports. File names
 * are checked and fitted to the model before use. Expected journals are compared in order, since
 * the order of the commands is part of the behaviour.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "listeners/raw_data_log.h"
#include "listeners/receiver_file_listener.h"
#include "platform/ui_hooks.h"
#include "session/recording_session_kit.h"
#include "support/listener_kit.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace {

using sessiontest::RecordingSessionTest;
using testsupport::Eventually;
using testsupport::RecordingEventSink;
using Journal = std::vector<std::string>;
namespace messages = vrn::comm::session_messages;

class LoggingTest : public RecordingSessionTest {
 protected:
  void TearDown() override {
    // The hooks outlive a test and may hold references to its local variables, so they are cleared
    // before the next test can call them.
    platform::ClearUiHooks();
    RecordingSessionTest::TearDown();
  }
  // The storage reports of a receiver with room and no current log.
  void Storage(std::uint32_t sizeKiB = 1000, std::uint32_t freeKiB = 1000, bool currentLog = true) {
    // The current log report comes last because it is the message that lets a waiting start run,
    // and by then size and free space must be known.
    Post(AppMessageId(5010), sizeKiB, 0);
    Post(AppMessageId(5131), freeKiB, 0);
    if (currentLog) Post(AppMessageId(5011), 0, 0);
  }
  // Mode 0 logs in the receiver and mode 1 on the controller. The fixed 10 and 3 fit the entries
  // 153:10 and 169:3 in the journals.
  bool Start(const std::wstring& name, std::uint32_t mode, std::uint32_t kind, double interval = 1.0,
             bool dynamic = false, FileLoggingSettings settings = {}) {
    return requests().StartLogging(dynamic, interval, 10, 3, name, mode, kind, settings);
  }
  // Sends a real reply through the file listener, so the session also learns the file name, which
  // the message posted by Storage does not carry.
  void CurrentLog(const char* body) {
    rx().deliver(CReceiverFileListener::kList, *testsupport::Reply("CURLOG", body));
    ASSERT_TRUE(session_->Flush());
  }
};

// The storage queries that follow a start or a stop on a connected receiver.
const Journal kRefresh = {"16", "13", "28:0"};
// Once the clock moves, other timers add commands of their own. These prefixes keep the comparison
// to logging traffic.
const std::initializer_list<std::string_view> kLoggingCommands = {
    "16", "13", "28:", "18:", "20:", "153:", "168:", "31:", "32", "33:", "34", "169:", "27:", "52:", "30:"};

// The first journal is taken by value and extended, so the one passed in stays unchanged.
Journal Then(Journal first, const Journal& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// ---- The start sequence ----

struct StartRow {
  const char* name;
  std::uint32_t modelCode;
  const wchar_t* file;
  std::uint32_t kind;
  bool rotation;
  Journal expected;  // before the storage refresh
};

TEST_F(LoggingTest, AReceiverStartGivesItsCommandsInOrderForEachModelClass) {
  // Models 1030 and 1034 get the extension added and 1017 has it removed. Kind 0 or 1 creates a
  // file with 18, kind 4 selects one with 20, and kind 3 does neither.
  const StartRow rows[] = {
      {"set A creates with the extension",
       1030,
       L"log01",
       0,
       false,
       {"169:3", "18:log01.vrn", "153:10", "168:10", "31:1000"}},
      {"other models create without it",
       1017,
       L"log01.vrn",
       1,
       false,
       {"169:3", "18:log01", "153:10", "168:10", "31:1000"}},
      {"kind 4 makes it the current log",
       1034,
       L"log02",
       4,
       false,
       {"169:3", "20:log02.vrn", "153:10", "168:10", "31:1000"}},
      {"kind 3 leaves the file alone", 1030, L"log03", 3, false, {"169:3", "153:10", "168:10", "31:1000"}},
      {"rotation names its own files", 1030, L"log04", 4, true, {"169:3", "153:10", "168:10", "31:1000,rot"}},
  };
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.name);
    Ready();
    // Has to be set before the start, because the file name is fitted to the model code there.
    data().aboutInfo_.modelCode = row.modelCode;
    Storage();
    // Throws away what the setup caused, so that the comparison begins with the start itself.
    rx().take();
    FileLoggingSettings settings;
    // Rotation takes precedence over the kind: the row with kind 4 sends no 20 command and adds
    // rot to the interval instead.
    settings.rotation = row.rotation ? 1 : 0;
    EXPECT_TRUE(Start(row.file, 0, row.kind, 1.0, false, settings));
    EXPECT_EQ(rx().take(), Then(row.expected, kRefresh));
    EXPECT_TRUE(requests().IsLogging());
    EXPECT_FALSE(data().startPending_);
    // Ends the logging so that the next row begins with a session that is not recording.
    requests().StopLogging();
  }
}

TEST_F(LoggingTest, AStartWithTheDynamicFlagWritesTheDynamicEventAfterTheStart) {
  Ready();
  Storage();
  rx().take();
  EXPECT_TRUE(Start(L"log01", 0, 0, 1.0, true));
  // The event follows the 31 command because it has to land in a log that is already running, and
  // it still comes before the storage queries.
  EXPECT_EQ(rx().take(), Then({"169:3", "18:log01", "153:10", "168:10", "31:1000", "30:dynamic;"}, kRefresh));
}

TEST_F(LoggingTest, AControllerStartOpensTheFileAndSwitchesTheLoggedMessagesOn) {
  testsupport::TempDir dir;
  Ready();
  // No storage was reported in this test. The receiver's space does not matter when the file lies
  // on the controller.
  FileLoggingSettings settings;
  settings.messageFlags = 5;
  const std::string path = dir.file("raw.jps");
  EXPECT_TRUE(Start(std::wstring(path.begin(), path.end()), 1, 0, 0.5, false, settings));
  // The interval of 0.5 s becomes 500 ms, and the message flags follow it after the comma.
  EXPECT_EQ(rx().take(), Then({"153:10", "33:500,5"}, kRefresh));
  EXPECT_TRUE(requests().IsControllerLoggingMode());
  EXPECT_TRUE(requests().IsControllerLogStreaming());
  EXPECT_TRUE(requests().IsLogging());
  requests().StopLogging();
  EXPECT_EQ(rx().take(), Then({"34"}, kRefresh));
  EXPECT_FALSE(requests().IsControllerLogStreaming());
  EXPECT_FALSE(requests().IsLogging());
}

TEST_F(LoggingTest, AControllerFileThatCannotBeOpenedStartsNothing) {
  testsupport::TempDir dir;
  Ready();
  // The directory named missing does not exist, so opening the file fails.
  const std::string path = dir.file("missing/raw.jps");
  EXPECT_FALSE(Start(std::wstring(path.begin(), path.end()), 1, 0));
  EXPECT_TRUE(rx().take().empty());
  EXPECT_EQ(data().rawDataLogger_, nullptr);
  // The failed start must leave neither a logger nor a raw data listener behind.
  EXPECT_EQ(rx().count(CrlRawData::kList), 0u);
}

TEST_F(LoggingTest, AControllerStartWhileDisconnectedLeavesNoFileOpen) {
  testsupport::TempDir dir;
  Ready();
  rx().status.store(ECS_DISCONNECTED);
  const std::string path = dir.file("raw.jps");
  EXPECT_FALSE(Start(std::wstring(path.begin(), path.end()), 1, 0));
  // The logger is made before the start fails, so it exists here. What counts is that its file is
  // closed again.
  ASSERT_NE(data().rawDataLogger_, nullptr);
  EXPECT_FALSE(data().rawDataLogger_->isLogOpen());
}

TEST_F(LoggingTest, IntervalsGoToTheDriverAsTruncatedMilliseconds) {
  // Truncation shows in 1.005: the nearest double lies just below it, so the product is 1004.99
  // and a bit, which becomes 1004. In the same way 0.4 ms becomes 0.
  const struct {
    double seconds;
    const char* command;
  } rows[] = {{0.5, "31:500"}, {0.0004, "31:0"}, {1.005, "31:1004"}, {2.0, "31:2000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    Ready();
    Storage();
    rx().take();
    // Kind 3 touches no file, which leaves the interval as the point of interest.
    EXPECT_TRUE(Start(L"log", 0, 3, row.seconds));
    const Journal journal = rx().take();
    EXPECT_NE(std::find(journal.begin(), journal.end(), row.command), journal.end());
    requests().StopLogging();
  }
}

// ---- Storage ----

TEST_F(LoggingTest, StorageIsReadyOnlyAbove64KiBOfSizeAndFreeSpaceAndAfterACurrentLogReport) {
  // Both limits are exclusive: 64 is too little for either value, and 65 is enough for both.
  const struct {
    std::uint32_t size, free;
    bool ready;
  } rows[] = {{64, 1000, false}, {1000, 64, false}, {65, 65, true}, {0, 0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.size) + "/" + std::to_string(row.free));
    Ready();
    Storage(row.size, row.free);
    EXPECT_EQ(requests().IsStorageReady(), row.ready);
  }
}

TEST_F(LoggingTest, StorageIsNotReadyBeforeAnyCurrentLogReport) {
  Ready();
  // Plenty of room alone is not enough, as the flag for a known current log is still unset.
  Storage(100000, 100000, false);
  EXPECT_FALSE(requests().IsStorageReady());
  Post(AppMessageId(5011), 0, 0);
  EXPECT_TRUE(requests().IsStorageReady());
}

TEST_F(LoggingTest, AStartWaitsForTheStorageAndRunsOnTheCurrentLogReportThatAllowsIt) {
  Ready();
  // False means here that logging has not begun yet, not that the request is lost.
  EXPECT_FALSE(Start(L"log01", 0, 0));
  EXPECT_EQ(rx().take(), Then({"169:3"}, kRefresh));
  EXPECT_TRUE(data().startPending_);
  Storage(1000, 1000, false);
  EXPECT_TRUE(rx().take().empty());
  Post(AppMessageId(5011), 0, 0);
  // The 169 command and the storage queries went out with the request, so the delayed part begins
  // with the file.
  EXPECT_EQ(rx().take(), (Journal{"18:log01", "153:10", "168:10", "31:1000"}));
  EXPECT_FALSE(data().startPending_);
  EXPECT_TRUE(data().fileLoggingActive_);
}

TEST_F(LoggingTest, APendingStartRunsOnTheLoggingTimerOnceTheStorageAllowsIt) {
  Ready();
  EXPECT_FALSE(Start(L"log01", 0, 0));
  Storage(1000, 1000, false);
  data().currentLogKnown_ = true;  // a report came without starting it
  rx().take();
  clock_.advanceMs(10000);
  ASSERT_TRUE(Eventually([&] {
    // Under the session lock: the timer runs on the window thread.
    std::scoped_lock guard(session_->SessionLock());
    return !data().startPending_;
  }));
  ASSERT_TRUE(session_->Flush());
  // The tick asks for the storage state first and runs the waiting start after that.
  EXPECT_EQ(TakeOnly(kLoggingCommands), Then(kRefresh, {"18:log01", "153:10", "168:10", "31:1000"}));
}

TEST_F(LoggingTest, APendingStartThatTheStorageNeverAllowsIsGivenUpAndReported) {
  auto observer = std::make_shared<RecordingEventSink>();
  Ready();
  requests().AddObserver(observer);
  EXPECT_FALSE(Start(L"log01", 0, 0));
  Storage(10, 1000);  // too small
  for (int tick = 0; tick < 6; ++tick) {
    clock_.advanceMs(10000);
    // A tick sends exactly one 28 command, so waiting for it makes sure that the tick was handled
    // before the clock moves on.
    ASSERT_TRUE(Eventually([&] { return TakeOnly({"28:"}).size() == 1; }));
  }
  EXPECT_TRUE(data().startPending_);  // 60 s: not yet
  EXPECT_EQ(observer->count(), 0u);
  // The seventh tick, at 70 s, is the first to find the wait longer than allowed.
  clock_.advanceMs(10000);
  ASSERT_TRUE(observer->waitForCount(1));
  // The word holds receiver 0 in its upper half and the result 0, for failure, in its lower half.
  EXPECT_EQ(observer->take(),
            (std::vector<RecordingEventSink::Event>{{messages::kRequest3703, 0u << 16, 0, {}}}));
  EXPECT_FALSE(data().startPending_);
  // Room now: the start that was given up does not begin by itself.
  ASSERT_TRUE(session_->Flush());
  rx().take();
  // Without the stop, these reports would be the ones that set a waiting start going.
  Storage();
  EXPECT_TRUE(rx().take().empty());
  EXPECT_FALSE(data().fileLoggingActive_);
}

TEST_F(LoggingTest, AStopCancelsAStartThatWaitsForTheStorage) {
  Ready();
  EXPECT_FALSE(Start(L"log01", 0, 0));
  requests().StopLogging();
  rx().take();
  Storage();
  EXPECT_TRUE(rx().take().empty());
  EXPECT_FALSE(data().fileLoggingActive_);
}

TEST_F(LoggingTest, AnExportedMediumIsOnlyTakenBackAfterTheUsersYes) {
  for (const int answer : {vrnutils::kAnswerNo, vrnutils::kAnswerYes}) {
    SCOPED_TRACE(answer);
    std::wstring asked;
    platform::UiHooks hooks;
    // Stands in for the question box: it records the text and gives the answer of this pass.
    hooks.askQuestion = [&](const std::wstring& text) {
      asked = text;
      return answer;
    };
    platform::SetUiHooks(hooks);
    Ready();
    Storage();
    Post(AppMessageId(5088), 0, CReceiverFileListener::kExport);
    rx().take();
    // The start returns false for both answers. A yes takes the medium back with two further
    // commands but does not begin logging in the same call.
    EXPECT_FALSE(Start(L"log01", 0, 0));
    const Journal taken =
        answer == vrnutils::kAnswerYes ? Journal{"169:3", "27:0,0", "52:1"} : Journal{"169:3"};
    EXPECT_EQ(rx().take(), Then(taken, kRefresh));
    EXPECT_TRUE(asked.starts_with(L"The internal media of the receiver is exported to the controller."));
    EXPECT_TRUE(asked.ends_with(L"\n\nProceed?"));
    EXPECT_FALSE(data().fileLoggingActive_);
    // Puts the medium back in use so that the next pass starts from the same state.
    Post(AppMessageId(5088), 0, CReceiverFileListener::kUsed);
  }
}

TEST_F(LoggingTest, NoCommandGoesToADisconnectedReceiver) {
  Ready();
  Storage();
  rx().status.store(ECS_DISCONNECTED);
  rx().take();
  EXPECT_FALSE(Start(L"log01", 0, 0));
  EXPECT_EQ(rx().take(), Journal{"169:3"});  // the model holds it until it connects
  requests().StopLogging();
  requests().SetLogFileName(L"log02");
  EXPECT_TRUE(rx().take().empty());
}

// ---- File names ----

TEST_F(LoggingTest, TheLogFileExtensionFollowsTheModel) {
  // The comparison is case-sensitive, so .VRN is not recognised: it is kept on 1017 and followed
  // by a second extension on 1030. A name that is nothing but .vrn is not stripped, which would
  // leave it empty.
  const struct {
    std::uint32_t modelCode;
    const wchar_t* name;
    const wchar_t* expected;
  } rows[] = {
      {1030, L"log01", L"log01.vrn"},
      {1030, L"log01.vrn", L"log01.vrn"},
      {1029, L"", L".vrn"},
      {1017, L"log01.vrn", L"log01"},
      {1017, L".vrn", L".vrn"},
      {1017, L"log01.VRN", L"log01.VRN"},
      {1030, L"log01.VRN", L"log01.VRN.vrn"},
  };
  for (const auto& row : rows) {
    data().aboutInfo_.modelCode = row.modelCode;
    session_->NormalizeLogFileName(row.name, 0);
    EXPECT_EQ(data().logFileName_, row.expected) << row.modelCode;
  }
}

TEST_F(LoggingTest, SetLogFileNameCreatesTheNormalisedFile) {
  Ready();
  data().aboutInfo_.modelCode = 1030;
  requests().SetLogFileName(L"site7");
  EXPECT_EQ(rx().take(), Journal{"18:site7.vrn"});
}

TEST_F(LoggingTest, HostileFileNamesAreRefusedBeforeAnythingIsSent) {
  // The names contain quotes, line breaks, path separators, a parent directory or an embedded
  // null. The last one needs its explicit length, or it would end after the a.
  const std::vector<std::wstring> all = {
      L"a\"b",    L"a\r\nset,reset,yes", L"a\nb", L"../etc",
      L"dir/log", L"dir\\log",           L"..",   std::wstring(L"a\0b", 3)};
  Ready();
  Storage();
  rx().take();
  for (const std::wstring& name : all) {
    // Reset on each pass, so that a refused name which was stored after all would show.
    data().logFileName_ = L"kept";
    EXPECT_FALSE(Start(name, 0, 0));
    requests().SetLogFileName(name);
    EXPECT_TRUE(rx().take().empty());
    EXPECT_EQ(data().logFileName_, L"kept");
    EXPECT_FALSE(data().fileLoggingActive_);
  }
}

// ---- Reports ----

TEST_F(LoggingTest, TheLogPeriodIsKnownOnlyAfterItsReport) {
  std::uint32_t period = 77;
  EXPECT_FALSE(requests().GetLogPeriod(period));
  // Without a report the output keeps the caller's value, so it may be read only after a true
  // result.
  EXPECT_EQ(period, 77u);
  Post(AppMessageId(5014), 1500, 0);
  EXPECT_TRUE(requests().GetLogPeriod(period));
  EXPECT_EQ(period, 1500u);
}

TEST_F(LoggingTest, ACurrentLogReportFollowsTheReceiverAndResetsTheNotesWhenItChanges) {
  Ready();
  Storage();
  // Eight notes are marked as present, so that clearing them is visible.
  data().notesPresent_.assign(8, true);
  data().lastNoteIndex_ = -1;
  CurrentLog("/log/a.vrn");
  EXPECT_TRUE(data().currentLogOpen_);
  EXPECT_TRUE(requests().IsLogging());
  EXPECT_EQ(data().notesPresent_, std::vector<bool>(8, false));
  // The index moves to the last of the eight entries, 7, whenever the notes are reset.
  EXPECT_EQ(data().lastNoteIndex_, 7);
  data().notesPresent_.assign(8, true);
  CurrentLog("/log/a.vrn");  // no change: the notes stay
  EXPECT_EQ(data().notesPresent_, std::vector<bool>(8, true));
  // An empty name means that the receiver has no open log.
  CurrentLog("");
  EXPECT_FALSE(requests().IsLogging());
}

TEST_F(LoggingTest, TheLoggingTimerBringsBackAMissingListener) {
  Ready();
  // Takes the file listener off the list while the logging timer keeps running.
  session_->UnregisterLoggingListeners(0);
  EXPECT_EQ(rx().count(CReceiverFileListener::kList), 0u);
  clock_.advanceMs(10000);
  ASSERT_TRUE(Eventually([&] { return rx().count(CReceiverFileListener::kList) == 1; }));
  // Stopping the timer also removes the listeners and the raw data logger, since no later tick
  // would look after them.
  session_->StopLoggingTimer(0);
  EXPECT_EQ(rx().count(CReceiverFileListener::kList), 0u);
  EXPECT_EQ(data().rawDataLogger_, nullptr);
  EXPECT_FALSE(session_->IsTimerRunning(0, vrn::comm::session_timers::kLogging));
}

}  // namespace
