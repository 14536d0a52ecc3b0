/*
 * Checks how the demo receiver answers commands, keeps its settings and runs its timers. Most
 * tests hand a command to ExecuteCommand on their own thread, so its replies are in the log when
 * the call returns and no waiting is needed. Timer ticks are different: they reach the log once
 * ProcessReceivedData has run. Part of the reply state lives outside the receiver, in
 * demo_replies, and is shared between tests, so the fixture resets it before each one.
 */
#include "demo/demo_receiver.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_replies.h"
#include "demo/excavator_demo.h"
#include "demo_test_kit.h"
#include "device/connection_records.h"
#include "device/data_transfer_params.h"
#include "platform/clock.h"
#include "support/counting_clock.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using demotest::MessageLog;
using Replies = std::vector<std::pair<std::string, std::string>>;

constexpr std::int32_t kReply = 2;
constexpr std::int32_t kLockHistory = 27;
constexpr std::int32_t kTransferEvent = 126;

// A demo receiver on a machine of its own, its sink, a test clock and a data folder.
class DemoReceiverTest : public ::testing::Test {
 protected:
  DemoReceiverTest() { demo.SetStatusSink(&log); }
  // The memory and power replies count down from call to call; without the reset a test would go
  // on from where the last one stopped.
  void SetUp() override { demo_replies::ResetReplyState(); }

  bool run(std::int32_t id, std::int32_t arg = 0, const char* text = "") {
    return demo.ExecuteCommand(CReceiverCommand(id, arg, 0, CVrnStringA(text)));
  }
  // The replies one command gives.
  Replies repliesTo(std::int32_t id, std::int32_t arg = 0, const char* text = "") {
    // Clearing first limits the result to this command, but it also drops whatever the test had
    // logged before. Messages that are not replies are left out of the result; tests that need
    // them read log.ids() or log.all().
    log.clear();
    run(id, arg, text);
    return log.replies();
  }

  // The clock is installed before the receiver is built, and the receiver is destroyed ahead of
  // the log, machine and clock it works with.
  testsupport::ScopedDataFolder folder;
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock installed{clock};
  CExcavatorDemo machine;
  MessageLog log;
  CDemoReceiver demo{&machine};
};

TEST_F(DemoReceiverTest, OnlyTheStopCommandEndsItsLoop) {
  EXPECT_EQ(demo.GetDeviceType(), 2);
  EXPECT_FALSE(demo.MonitorsPort());
  // The return value tells the command loop whether to go on: false for command 0, true for the
  // others tried here, even -1.
  EXPECT_FALSE(demo.ExecuteCommand(CReceiverCommand(0)));
  for (std::int32_t id : {1, 2, 4, 29, 44, 45, 124, 199, 240, 393, 403, -1}) {
    SCOPED_TRACE("command " + std::to_string(id));
    EXPECT_TRUE(demo.ExecuteCommand(CReceiverCommand(id, 1)));
  }
}

// One query and its complete answer in order; an empty list means that the command must give no
// reply.
struct ReplyRow {
  const char* name;
  std::int32_t id;
  std::int32_t arg;
  const char* text;
  Replies expected;
};

TEST_F(DemoReceiverTest, AnswersEachQueryWithItsReplies) {
  // For command 9 the argument is a mask, but some replies depend on its exact value. Mask 7 gives
  // the six identity lines and then nine more up to ABOUT_ALL, and 16 gives the four network
  // lines. Mask 23 has the bits of both and still gets just the six identity lines.
  const ReplyRow rows[] = {
      {"information, mask 7",
       9,
       7,
       "",
       {{"ABOUT_MODEL", "NORVO"},
        {"ABOUT_RCVID", " DEMO_VRNRCV"},
        {"ABOUT_SERNUM", " DEMOSERIAL"},
        {"ABOUT_HW", " 71"},
        {"ABOUT_RV", " WPNKD_7"},
        {"ABOUT_FW", " 4.6 Jan,01,2000 p99"},
        {"ABOUT_MEM", " 4096"},
        {"ABOUT_MSIZE", " 134078472"},
        {"ABOUT_FREE", " 127132080"},
        {"ABOUT_FREQ", " 48"},
        {"ABOUT_TEMP", " 43.3"},
        {"ABOUT_RBOOT", " 5d20h10m16s"},
        {"ABOUT_POWER", " 8.0"},
        {"ABOUT_POWER2", " 11.8"},
        {"ABOUT_ALL", ""}}},
      {"information, mask 23: bits only",
       9,
       23,
       "",
       {{"ABOUT_MODEL", "NORVO"},
        {"ABOUT_RCVID", " DEMO_VRNRCV"},
        {"ABOUT_SERNUM", " DEMOSERIAL"},
        {"ABOUT_HW", " 71"},
        {"ABOUT_RV", " WPNKD_7"},
        {"ABOUT_FW", " 4.6 Jan,01,2000 p99"}}},
      {"information, mask 16",
       9,
       16,
       "",
       {{"ABOUT_EXT_WLAN_ADDR", "192.168.77.1"},
        {"ABOUT_EXT_NET_MAC", "00-1c-7e-d3-0a-52"},
        {"ABOUT_EXT_WLAN_TCPPWD", "mintcrab"},
        {"ABOUT_EXT_WLAN_MODE", "demo"}}},
      {"information, mask 8", 9, 8, "", {}},
      {"current log file", 13, 0, "", {{"CURLOG", ""}}},
      {"empty file list", 17, 0, "", {{"RESETLIST", ""}, {"LISTUPTODATE", ""}}},
      {"remove a file that is not there", 19, 0, "gone.log", {{"REMOVE", "gone.log"}}},
      {"configure", 65, 0, "", {{"CTrSUCCESSFULL", ""}}},
      {"modems",
       84,
       0,
       "",
       {{"MODEM_ID_STARTED", ""},
        {"MODEM_ID_A", "dev/ser/a;Satel|EASy-35W_SURV@115200;"},
        {"MODEM_ID_C", "dev/ser/c;Halvex|Rdm-A@115200;Motorola|G24@38400"},
        {"MODEM_ID_FINISHED", ""}}},
      {"masks and antenna",
       88,
       0,
       "",
       {{"ANTENNA", " ext"},
        {"MASK", "5"},
        {"PDOP", " 30.0"},
        {"MEMORY", " 134078472"},
        {"ELMASKR", "5"},
        {"ELMASKC", "5"}}},
      {"current port, no model", 103, 0, "", {{"PORT_CUR", "/dev/btsp/a"}}},
      {"elevation mask", 152, 0, "", {{"GET_ELMASK", "5"}}},
      {"log history", 157, 0, "", {{"LH1", ""}}},
      {"note 7, none stored", 163, 7, "", {{"NOTESTR7", ""}}},
      {"note 8", 163, 8, "", {}},
      {"note -1", 163, -1, "", {}},
      {"antenna height check", 213, 0, "", {{"NGSANTDBCHK", "0.2"}}},
      {"SIM status", 228, 0, "", {{"SIM1STATUS", "on"}, {"SIM2STATUS", "on"}, {"ACTIVESIM", "1"}}},
      {"compass on", 229, 1, "", {{"ELCPOWER", "on"}}},
      {"compass off", 229, 0, "", {{"ELCPOWER", "off"}}},
      {"calibration mode before any", 231, 0, "", {{"GETCALIBMODE", "none"}}},
      {"calibration time before any", 232, 0, "", {{"GETCALIBREMTIME", "0"}}},
      {"calibration needed, level", 234, 1, "", {{"GETLEVELFLAG", "n"}}},
      {"calibration needed, compass", 234, 2, "", {{"GETCOMPASSFLAG", "n"}}},
      {"calibration needed, other", 234, 3, "", {{"GETCOMPASSALIGNFLAG", "n"}}},
      {"raw data is not answered", 4, 0, "", {}},
      {"satellite usage is not answered", 44, 0, "", {}},
  };
  for (const ReplyRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(repliesTo(row.id, row.arg, row.text), row.expected);
  }
}

TEST_F(DemoReceiverTest, ThePasswordOfTheWiFiGroupIsASetting) {
  // The settings are global, so they are put back before the assertions: a failing ASSERT leaves
  // the test at once and would skip a restore placed after it.
  const demo_replies::DemoReplySettings saved = demo_replies::GetDemoReplySettings();
  demo_replies::SetDemoReplySettings({"other-secret"});
  const Replies replies = repliesTo(9, 16);
  demo_replies::SetDemoReplySettings(saved);
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[2], (std::pair<std::string, std::string>{"ABOUT_EXT_WLAN_TCPPWD", "other-secret"}));
}

TEST_F(DemoReceiverTest, CurrentPortFollowsTheModelCode) {
  // Code 4711 stands for a model without a port of its own and gets the same answer as a machine
  // with no model set.
  const std::pair<std::int32_t, const char*> rows[] = {
      {1037, "/dev/tcp/b"},  {1, "/dev/ser/b"},     {1016, "/dev/ser/d"},
      {1028, "/dev/btsp/a"}, {4711, "/dev/btsp/a"},
  };
  for (const auto& [model, text] : rows) {
    SCOPED_TRACE(model);
    machine.SetModel(model, 0);
    EXPECT_EQ(repliesTo(103), (Replies{{"PORT_CUR", text}}));
  }
}

TEST_F(DemoReceiverTest, FreeMemoryCountsDownAndStartsAgain) {
  std::vector<std::string> texts;
  // Each reply takes 2048000 bytes off the free memory. After 65 steps, 134078472 - 133120000 =
  // 958472 is left, less than another step, so reply 66 starts again from the full size.
  for (int i = 0; i < 67; ++i) texts.push_back(repliesTo(16).at(0).second);
  EXPECT_EQ(texts[0], "{134078472,134078472,50,0,1023,131064,512,fast,off,3000103,64}");
  EXPECT_EQ(texts[1], "{134078472,132030472,50,0,1023,131064,512,fast,off,3000103,64}");
  EXPECT_EQ(texts[65], "{134078472,958472,50,0,1023,131064,512,fast,off,3000103,64}");
  EXPECT_EQ(texts[66], texts[0]);
}

// The steps are single precision: with doubles the switch would come one reply later.
TEST_F(DemoReceiverTest, PowerCountsDownAndSwitchesSource) {
  struct Row {
    std::int32_t model;
    std::size_t reply;  // 1-based
    const char* tag;
    const char* text;
  };
  // For model 1013 the external voltage falls by 0.1 per reply, from 11.8 to 9.9 at reply 20.
  // Reply 21 switches to the battery, which falls by 0.08 from 8.1 to 6.5 at reply 41, and reply
  // 42 is back at 11.8. Model 1028 starts its battery at 4.1.
  const Row rows[] = {
      {1013, 1, "V_EXT", " 11.8"},   {1013, 20, "V_EXT", " 9.9"},  {1013, 21, "V_BATTA", " 8.1"},
      {1013, 41, "V_BATTA", " 6.5"}, {1013, 42, "V_EXT", " 11.8"}, {1028, 21, "V_BATTA", " 4.1"},
  };
  for (const std::int32_t model : {1013, 1028}) {
    // Both models must begin at reply 1, since the countdown is not tied to the machine.
    demo_replies::ResetReplyState();
    machine.SetModel(model, 0);
    std::vector<Replies> answers;
    // Every query moves the countdown on, so all 42 answers are taken once and the rows then pick
    // from them.
    for (int i = 0; i < 42; ++i) answers.push_back(repliesTo(55));
    for (const Row& row : rows) {
      if (row.model != model) continue;
      SCOPED_TRACE(std::to_string(model) + " reply " + std::to_string(row.reply));
      const Replies& r = answers.at(row.reply - 1);
      ASSERT_EQ(r.size(), 3u);
      EXPECT_EQ(r[0], (std::pair<std::string, std::string>{row.tag, row.text}));
      EXPECT_EQ(r[1], (std::pair<std::string, std::string>{"V_BATTB", " 0.00"}));
      EXPECT_EQ(r[2], (std::pair<std::string, std::string>{"V_SOURCE", " mix"}));
    }
  }
}

TEST_F(DemoReceiverTest, ConnectsOnlyFromDisconnectedAndDisconnectsAlways) {
  ASSERT_TRUE(run(1));
  EXPECT_EQ(demo.GetConnectionStatus(), ECS_DEV_FOUND);
  EXPECT_TRUE(demo.IsTimerRunning(CDemoReceiver::kSessionTimer));
  ASSERT_TRUE(run(1));
  ASSERT_TRUE(run(199));
  ASSERT_TRUE(run(2));
  ASSERT_TRUE(run(2));
  std::vector<std::string> statuses;
  // Message 0 reports the connection status, with its number as the tag. The second connect adds
  // no status, while both disconnects report 2.
  for (const demotest::Seen& s : log.all())
    if (s.id == 0) statuses.push_back(s.tag);
  EXPECT_EQ(statuses, (std::vector<std::string>{"4", "5", "9", "2", "2"}));
  EXPECT_FALSE(demo.IsTimerRunning(CDemoReceiver::kSessionTimer));
  // Two steps of 50 ms on the way to the device found.
  EXPECT_EQ(clock.sleptMs(), 100);
}

TEST_F(DemoReceiverTest, OutputCommandsStartAndStopTheirTimers) {
  using T = CDemoReceiver;
  // One digit per timer, with timer 1 on the left: "111001" means that timers 1, 2, 3 and 6 run.
  const auto running = [&] {
    std::string s;
    for (std::uint32_t id = 1; id <= T::kTimerCount; ++id) s += demo.IsTimerRunning(id) ? '1' : '0';
    return s;
  };
  run(1);
  run(35, 1000);
  EXPECT_EQ(running(), "111001");
  // Takes out timer 2 alone; command 36 then stops the other output timers. Timer 6 runs on until
  // the disconnect.
  run(167);
  EXPECT_EQ(running(), "101001");
  run(36);
  EXPECT_EQ(running(), "000001");
  run(35, 1000);
  EXPECT_EQ(running(), "111001");
  // No periodic output for a period of 0.
  run(35, 0);
  EXPECT_EQ(running(), "000001");
  // File logging has timers 4 and 5, which run without periodic output.
  run(31);
  EXPECT_EQ(running(), "000111");
  run(2);
  EXPECT_EQ(running(), "000000");
}

TEST_F(DemoReceiverTest, NotesAreKeptForTheIndexesTheQueryServes) {
  // Storing at index 5 lengthens the list to 6 and fills indexes 0 to 4 with empty notes.
  run(164, 5, "fifth");
  ASSERT_EQ(demo.GetNoteStrings().size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(demo.GetNoteStrings()[i], "");
  EXPECT_EQ(repliesTo(163, 5), (Replies{{"NOTESTR5", "fifth"}}));
  // An index past the served ones would size the list: it is not kept.
  run(164, 2000000000, "far");
  run(164, -1, "negative");
  EXPECT_EQ(demo.GetNoteStrings().size(), 6u);
}

TEST_F(DemoReceiverTest, UploadAddsTheFileNamesToTheList) {
  // The command takes the object over; the test does not delete it. Mode 1 is an upload, and the
  // download further down leaves the mode at its default.
  auto* upload = new DataTransferParams;
  upload->mode = 1;
  upload->files = {"/home/user/one.log", "two.log"};
  log.clear();
  ASSERT_TRUE(demo.ExecuteCommand(CReceiverCommand(21, upload)));
  EXPECT_EQ(log.all().back().id, kTransferEvent);
  EXPECT_EQ(log.all().back().tag, "Uploading completed successfully");
  EXPECT_EQ(log.all().back().text, "4");
  // The path is cut from the first name. The replies form one nested list: the first file opens
  // the outer brace and the last closes it, so a single file carries both, as in the check after
  // the removal.
  EXPECT_EQ(repliesTo(17), (Replies{{"RESETLIST", ""},
                                    {"FILELIST", "{{one.log,0,1009843200},"},
                                    {"FILELIST", "{two.log,0,1009843200}}"},
                                    {"LISTUPTODATE", ""}}));

  auto* download = new DataTransferParams;
  download->files = {"three.log"};
  log.clear();
  demo.ExecuteCommand(CReceiverCommand(21, download));
  EXPECT_EQ(log.all().back().tag, "Downloading completed successfully");
  // A download reports its success but leaves the file list as it was.
  EXPECT_EQ(demo.GetFileList(), (std::vector<std::string>{"one.log", "two.log"}));

  EXPECT_EQ(repliesTo(19, 0, "one.log"), (Replies{{"REMOVE", "one.log"}}));
  EXPECT_EQ(repliesTo(17),
            (Replies{{"RESETLIST", ""}, {"FILELIST", "{{two.log,0,1009843200}}"}, {"LISTUPTODATE", ""}}));

  log.clear();
  run(23);
  ASSERT_EQ(log.count(kTransferEvent), 1u);
  EXPECT_EQ(log.all().back().tag, "Data transfer was terminated");
  EXPECT_EQ(log.all().back().text, "3");
}

TEST_F(DemoReceiverTest, FileLoggingSendsTheHistoryBeforeItsEvent) {
  run(18, 0, "session.log");
  EXPECT_EQ(repliesTo(13), (Replies{{"CURLOG", "session.log"}}));
  log.clear();
  run(31);
  // The lock history goes out before the event. Its 6 bits per entry are those of a countdown of 5
  // in MakeLockHistory; the stop sends a history without entries, as for a countdown of -1.
  ASSERT_EQ(log.ids(), (std::vector<std::int32_t>{kLockHistory, kReply}));
  EXPECT_EQ(log.replies(), (Replies{{"EVENT_FILE_LOGGING_STARTED", ""}}));
  EXPECT_EQ(log.of<CKVLMessage_LH>().back().getBitsPerEntry(), 6u);
  log.clear();
  run(32);
  ASSERT_EQ(log.ids(), (std::vector<std::int32_t>{kReply, kLockHistory, kReply}));
  EXPECT_EQ(log.replies(), (Replies{{"CURLOG", ""}, {"EVENT_FILE_LOGGING_FINISHED", ""}}));
  EXPECT_EQ(log.of<CKVLMessage_LH>().back().getEntryCount(), 0u);
}

TEST_F(DemoReceiverTest, ConfigureTakesTheSolutionTypeFromRoleAndMode) {
  // Sends one set of settings; the command takes them over. The log is cleared first so that the
  // single success reply can be checked on every call.
  const auto configure = [&](std::int32_t role, std::int32_t mode, std::int32_t mask) {
    auto* settings = new GnssSettings;
    settings->role = role;
    settings->receiver.mode = mode;
    settings->elevationMask = mask;
    log.clear();
    demo.ExecuteCommand(CReceiverCommand(65, settings));
    EXPECT_EQ(log.replies(), (Replies{{"CTrSUCCESSFULL", ""}}));
  };
  // Each row starts from a type other than the one it expects, so that a
  // mode left unmapped shows; the rows that keep the type start from 4 and 2.
  struct Row {
    std::int32_t startRole;
    std::int32_t startMode;
    std::int32_t role;
    std::int32_t mode;
    std::int32_t expected;
  };
  // Role 1 maps modes 1 and 4 to type 4 and modes 2 and 3 to type 2; with modes 0 and 5 the type
  // stays. Roles 0 and 2 give type 1 whatever the mode, and roles 3 and -1 keep the type. So {1,
  // 2, 1, 5, 2} starts at type 2 and is still there after mode 5.
  const Row rows[] = {
      {0, 0, 1, 1, 4}, {0, 0, 1, 4, 4}, {0, 0, 1, 2, 2}, {0, 0, 1, 3, 2},  {1, 1, 0, 1, 1},
      {1, 1, 2, 4, 1}, {1, 1, 0, 0, 1}, {1, 2, 2, 7, 1}, {1, 1, 1, 0, 4},  {1, 1, 1, 5, 4},
      {1, 2, 1, 5, 2}, {1, 1, 3, 1, 4}, {1, 2, 3, 4, 2}, {1, 1, -1, 2, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("role " + std::to_string(row.role) + " mode " + std::to_string(row.mode) + " after role " +
                 std::to_string(row.startRole) + " mode " + std::to_string(row.startMode));
    // The starting call sets a mask of 0, so the 11 checked below must come from the second call.
    configure(row.startRole, row.startMode, 0);
    configure(row.role, row.mode, 11);
    EXPECT_EQ(demo.GetSolutionType(), row.expected);
    EXPECT_EQ(demo.GetElevationMask(), 11);
  }
}

// A machine of a chosen model that keeps the last tilt it was given.
class ModelMachine : public CExcavatorDemo {
 public:
  explicit ModelMachine(std::int32_t code) : code_(code) {}
  std::int32_t GetModelCode() override { return code_; }
  // Records the angles and still passes them on, so the machine behaves as it would without the
  // recording.
  void SetTilt(double angle1, double angle2, double angle3) override {
    ++tiltsSet;
    lastTilt = {angle1, angle2, angle3};
    CExcavatorDemo::SetTilt(angle1, angle2, angle3);
  }

  int tiltsSet = 0;
  std::vector<double> lastTilt;

 private:
  std::int32_t code_;
};

constexpr std::int32_t kTiltCompass = 105;
constexpr std::int32_t kTransformationMessage = 100;

TEST(DemoTiltSensor, OnlyTheTiltSensorModelsReportOnTheTiltTimer) {
  const struct {
    std::int32_t model;
    bool reports;
  } rows[] = {{1030, true},  {1034, true},  {1029, false}, {1026, false},
              {1031, false}, {1033, false}, {0, false}};
  testsupport::ScopedDataFolder folder;
  platform::ManualClock clock{1000 * platform::kNsPerMs, true};
  platform::ScopedClock installed{clock};
  for (const auto& row : rows) {
    SCOPED_TRACE("model " + std::to_string(row.model));
    ModelMachine machine(row.model);
    MessageLog log;
    CDemoReceiver demo(&machine);
    demo.SetStatusSink(&log);
    // A period of ten minutes keeps epochs out of the log. The start may itself send messages or
    // set a tilt, so the log and the counter are cleared after it.
    demo.ExecuteCommand(CReceiverCommand(35, 600000, 0, CVrnStringA("")));
    log.clear();
    machine.tiltsSet = 0;
    // Plays the timer's part: the callback gets the receiver wrapped in a std::any, and the tick
    // is handled in the ProcessReceivedData call that follows.
    CDemoReceiver::OnTimer(CDemoReceiver::kTiltTimer, std::any(&demo));
    demo.ProcessReceivedData(0);
    EXPECT_EQ(log.count(kTiltCompass), row.reports ? 1u : 0u);
    EXPECT_EQ(machine.tiltsSet, 1);
    // The tick still sets a tilt on machines without the sensor, but a level one, and sends no
    // message.
    if (!row.reports) {
      EXPECT_EQ(machine.lastTilt, (std::vector<double>{0.0, 0.0, 0.0}));
    }
    // Stops the timers before this round's receiver, log and machine go out of scope.
    demo.ExecuteCommand(CReceiverCommand(2, 0, 0, CVrnStringA("")));
  }
}

// The tilt timer ticks every 100 ms, the slow one every 3000 ms and the
// history one every 3000 ms while logging; each is looked at one
// millisecond before its time and at it.
TEST(DemoTimerPeriods, EachTimerTicksAtItsPeriod) {
  testsupport::ScopedDataFolder folder;
  testsupport::CountingClock clock{1000 * platform::kNsPerMs, false};
  platform::ScopedClock installed{clock};
  // Model 1030 has the tilt sensor, without which the tilt timer would send nothing to look for.
  ModelMachine machine(1030);
  MessageLog log;
  CDemoReceiver demo(&machine);
  demo.SetStatusSink(&log);
  const auto run = [&](std::int32_t id, std::int32_t arg) {
    demo.ExecuteCommand(CReceiverCommand(id, arg, 0, CVrnStringA("")));
  };
  const auto seen = [&](std::int32_t id) {
    // Ticks come from the timer thread but are turned into messages here, on the test's thread, so
    // counting without this call would miss them.
    demo.ProcessReceivedData(0);
    return log.count(id);
  };
  // Moves the clock and lets the timer thread look at the new time.
  const auto advance = [&](std::int64_t ms) {
    clock.advanceMs(ms);
    // The clock counts how often it is read. Waiting for three more reads means that the timer
    // thread has seen the new time, so finding no message shows that the timer was not due and not
    // merely that the thread was late.
    EXPECT_TRUE(clock.awaitMoreReads(3));
  };
  const auto arrives = [&](std::int32_t id) {
    return testsupport::Eventually([&] { return seen(id) >= 1; });
  };
  // Ten minutes again, so no epoch falls due within the 6 s of clock time this test covers.
  run(35, 600000);
  log.clear();
  advance(99);
  EXPECT_EQ(seen(kTiltCompass), 0u);
  clock.advanceMs(1);
  EXPECT_TRUE(arrives(kTiltCompass)) << "tilt at 100 ms";
  // 99 + 1 + 2899 is 2999 ms since the start, one short of the slow timer's period.
  advance(2899);
  EXPECT_EQ(seen(kTransformationMessage), 0u);
  clock.advanceMs(1);
  EXPECT_TRUE(arrives(kTransformationMessage)) << "slow messages at 3000 ms";
  run(31, 0);
  // Starting the log sends a history at once; it is dropped here so that the next one seen is the
  // timer's. That timer counts from its start, so the 3000 ms begin anew at this point.
  log.clear();
  advance(2999);
  EXPECT_EQ(seen(kLockHistory), 0u);
  clock.advanceMs(1);
  EXPECT_TRUE(arrives(kLockHistory)) << "lock history at 3000 ms";
  run(2, 0);
}

TEST_F(DemoReceiverTest, CalibrationRunsForItsTimeAndRefusesModeZero) {
  EXPECT_EQ(repliesTo(230, 2), (Replies{{"SETELCCALIBMODE", "2"}}));
  EXPECT_EQ(repliesTo(231), (Replies{{"GETCALIBMODE", "compass"}}));
  std::vector<std::string> remaining;
  // The remaining time is read before each step: 5 at the start, 0 after five steps of a second.
  // The sixth step is taken before the mode is asked for and found to be "none".
  for (int i = 0; i < 6; ++i) {
    remaining.push_back(repliesTo(232).at(0).second);
    clock.advanceMs(1000);
  }
  EXPECT_EQ(remaining, (std::vector<std::string>{"5", "4", "3", "2", "1", "0"}));
  EXPECT_EQ(repliesTo(231), (Replies{{"GETCALIBMODE", "none"}}));

  // Checks the form alone, such as 2024Y01M01D00h00m00s, and not the moment itself.
  const std::regex utc("[0-9]{4}Y[0-9]{2}M[0-9]{2}D[0-9]{2}h[0-9]{2}m[0-9]{2}s");
  const Replies level = repliesTo(233, 1);
  ASSERT_EQ(level.size(), 1u);
  EXPECT_EQ(level[0].first, "GETLEVELTIME");
  EXPECT_TRUE(std::regex_match(level[0].second, utc)) << level[0].second;
  EXPECT_EQ(repliesTo(233, 2).at(0).first, "GETCOMPASSTIME");
  EXPECT_EQ(repliesTo(233, 3).at(0).first, "GETCOMPASSALIGNTIME");

  testsupport::TraceCapture trace;
  // Mode 0 is refused by all three commands: no reply is sent, and each leaves one guard line in
  // the trace.
  for (const std::int32_t id : {230, 233, 234}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(repliesTo(id, 0).empty());
  }
  EXPECT_EQ(trace.count(
                "GUARD ERROR: ((mode) matches (vrn::comm::vrn_gnss::receiver_data::eCalibrationMode_None))"),
            3);
}

TEST_F(DemoReceiverTest, SatelliteQueryAndAlmanacsCarryTheirFrames) {
  log.clear();
  run(100);
  EXPECT_EQ(log.ids(), (std::vector<std::int32_t>{42, 43}));
  log.clear();
  run(212);
  // 32 messages with id 56 for the GPS almanac, then 24 with id 57 for the GLONASS one.
  std::vector<std::int32_t> expected(32, 56);
  expected.insert(expected.end(), 24, 57);
  EXPECT_EQ(log.ids(), expected);
  // A pause of 50 ms per frame: 32 + 24 frames take 2800 ms of the test clock's time. No connect
  // has run in this test, so its pauses do not add to the sum.
  EXPECT_EQ(clock.sleptMs(), 56 * 50);
  const auto frames = log.of<CKVLGenericFrameMessage>();
  ASSERT_EQ(frames.size(), 56u);
  for (const auto& frame : frames) EXPECT_TRUE(frame.isValid());
}

}  // namespace
