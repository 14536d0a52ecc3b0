/*
 * Drives a communication device through its command queue, its processing loop, its line writes,
 * its status reports and the handling of its port and recorder. A test driver records what was
 * executed, read and dispatched, while a scripted port or a serial port on a pseudo-terminal
 * stands at the other end. Some tests call the loop directly and rely on it to return; others run
 * it on a thread. With the frozen clock a timed wait ends only when the test moves time. Such
 * tests therefore let the loop block first, move the clock, and let it block again before they
 * check that nothing happened.
 */
#include "device/device_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"
#include "ports/serial_port.h"
#include "ports/traffic_log.h"
#include "support/bytes.h"
#include "support/counting_clock.h"
#include "support/file_size_limit.h"
#include "support/flagged_command.h"
#include "support/journal.h"
#include "support/loop_thread.h"
#include "support/pty.h"
#include "support/recording_sink.h"
#include "support/scoped_com_port.h"
#include "support/scripted_port.h"
#include "support/temp_dir.h"
#include "support/test_driver.h"
#include "support/trace_capture.h"
#include "support/traffic_recorder.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::Eventually;
using testsupport::FlaggedCommand;
using testsupport::Journal;
using testsupport::kSoon;
using testsupport::LoopThread;
using testsupport::RecordingSink;
using testsupport::ScriptedPort;
using testsupport::TestDriver;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::CWCE_RS232Port;
using vrn::comm::vrn_ports::IPort;
using PassResult = TestDriver::PassResult;

// Takes commands until the queue reports that it is empty and returns their ids in the order
// taken. The device is left with an empty queue.
std::vector<int> Drain(CComDevice& device) {
  std::vector<int> ids;
  CReceiverCommand command;
  while (device.PopCommand(command)) ids.push_back(command.GetId());
  return ids;
}

// A port job that posts a command while the device is busy.
class PostingJob : public IPortJob {
 public:
  // Keeps a reference to the device, so a job must not outlive it. The command is the job's own
  // and is posted from inside Run(), the only point at which the test can be sure that the device
  // counts as busy.
  PostingJob(CComDevice& device, CReceiverCommand command) : device_(device), command_(std::move(command)) {}
  void Run(IPort* port) override {
    sawPort = port;
    device_.PostCommand(command_);
  }
  IPort* sawPort = nullptr;

 private:
  CComDevice& device_;
  CReceiverCommand command_;
};

// A test clock that stands still unless the test moves it.
class FrozenClockTest : public ::testing::Test {
 protected:
  // Waits until a thread is blocked on the clock, having seen its latest time.
  void awaitWaitOnClock() { ASSERT_TRUE(clock_.awaitSettledWaiter()) << "nobody waits on the clock"; }

  // Must stay ahead of scoped_, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the clock outlives its use.
  testsupport::CountingClock clock_{1000 * platform::kNsPerMs, false};
  platform::ScopedClock scoped_{clock_};
};

// ---- The queue ---------------------------------------------------------------

TEST(DeviceQueue, PostingDropsDuplicatesByTheQueueRules) {
  // One posting on top of a prepared queue; kept tells whether the queue must grow by one. While
  // the device is idle, an equal queued command blocks a new one if its id is in the duplicate set
  // or the new one is marked unique, and the always-queue mark overrides both. While the device is
  // busy any equal command is dropped, always-queue or not. Equality takes in the id, the integer
  // argument and the text with its letter case.
  struct Row {
    const char* what;
    std::vector<CReceiverCommand> queued;
    CReceiverCommand posted;
    bool whileBusy;
    bool kept;
  };
  std::vector<Row> rows = {
      {"status query 55 twice", {CReceiverCommand(55)}, CReceiverCommand(55), false, false},
      {"55 with another intArg", {CReceiverCommand(55, 1)}, CReceiverCommand(55, 2), false, true},
      {"55 with another text",
       {CReceiverCommand(55, CVrnStringA("a"))},
       CReceiverCommand(55, CVrnStringA("A")),
       false,
       true},
      {"an id outside the set twice", {CReceiverCommand(10)}, CReceiverCommand(10), false, true},
      {"unique, equal queued",
       {FlaggedCommand(10, 1, true, false)},
       FlaggedCommand(10, 1, true, false),
       false,
       false},
      {"unique, only unequal queued",
       {FlaggedCommand(10, 1, true, false)},
       FlaggedCommand(10, 2, true, false),
       false,
       true},
      {"always-queue skips the set",
       {FlaggedCommand(55, 1, false, true)},
       FlaggedCommand(55, 1, false, true),
       false,
       true},
      {"always-queue skips unique",
       {FlaggedCommand(10, 1, true, true)},
       FlaggedCommand(10, 1, true, true),
       false,
       true},
      {"busy drops any equal", {CReceiverCommand(10)}, CReceiverCommand(10), true, false},
      {"busy drops even always-queue",
       {FlaggedCommand(10, 1, false, true)},
       FlaggedCommand(10, 1, false, true),
       true,
       false},
      {"busy keeps an unequal", {CReceiverCommand(10, 1)}, CReceiverCommand(10, 2), true, true},
  };
  // These seven ids all drop a repeat without any mark on the command, unlike id 10 above.
  for (const int id : {9, 13, 16, 55, 84, 157, 163})
    rows.push_back({"duplicate set", {CReceiverCommand(id, 3)}, CReceiverCommand(id, 3), false, false});

  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " (id " + std::to_string(row.posted.GetId()) + ")");
    TestDriver device;
    for (const CReceiverCommand& c : row.queued) device.PostCommand(c);
    // Measured after the preparation, so the check below is about the one posted command alone.
    const unsigned before = device.GetQueueSize();
    if (row.whileBusy) {
      PostingJob job(device, row.posted);
      device.RunWithBusyFlag(job);
      EXPECT_EQ(job.sawPort, device.GetPort().get()) << "the job runs on the device's own port";
    } else {
      device.PostCommand(row.posted);
    }
    EXPECT_EQ(device.GetQueueSize(), before + (row.kept ? 1u : 0u));
  }
}

TEST(DeviceQueue, CommandThreeGoesToTheFrontNewestFirst) {
  TestDriver device;
  device.PostCommand(CReceiverCommand(1));
  device.PostCommand(CReceiverCommand(2));
  device.PostCommand(CReceiverCommand(4));
  // The two commands with id 3 are told apart by their arguments. The first goes ahead of 1, 2 and
  // 4, and the second goes ahead of the first, which gives 3 (2), 3 (1), 1, 2, 4.
  device.PostCommand(CReceiverCommand(3, 1));
  device.PostCommand(CReceiverCommand(3, 2));

  CReceiverCommand front;
  ASSERT_TRUE(device.PeekCommand(front));
  EXPECT_EQ(front.GetIntArg(), 2) << "the newest 3 is in front";
  EXPECT_EQ(device.GetQueueSize(), 5u) << "peeking takes nothing";
  EXPECT_EQ(Drain(device), (std::vector<int>{3, 3, 1, 2, 4}));
  EXPECT_FALSE(device.PeekCommand(front));
}

TEST(DeviceQueue, QueueSizeIsLoggedAtEachNonZeroMultipleOfTenBeforeAdding) {
  testsupport::TraceCapture trace;
  TestDriver device;
  // The ids all differ, so no posting is dropped. The queue holds 0 to 24 commands just before
  // each posting. Of the multiples of ten, 0 is left out, which leaves 10 and 20 and so two lines.
  for (int i = 0; i < 25; ++i) device.PostCommand(CReceiverCommand(100 + i));
  EXPECT_EQ(trace.count("commands queue size is"), 2);
  EXPECT_EQ(trace.count("commands queue size is 10"), 1);
  EXPECT_EQ(trace.count("commands queue size is 20"), 1);
}

TEST(DeviceQueue, TakingFromMoreThan3000ClearsTheQueueButKeepsTheStopCommand) {
  struct Row {
    const char* what;
    unsigned others;
    int stopAt;  // position of a stop command, -1 for none
    bool panic;
    std::vector<int> taken;  // the first commands taken, in order
    unsigned leftAfter;
  };
  // The limit is checked when a command is taken, and exactly 3000 is still allowed: the first
  // command comes out and 2999 stay. With 3001 the queue is cleared and the call returns nothing.
  // If a stop command was among them it survives the clearing, and the same call returns it.
  const Row rows[] = {
      {"3000 queued: no panic", 3000, -1, false, {100}, 2999},
      {"3001 queued", 3001, -1, true, {}, 0},
      {"3001 with a stop command inside", 3000, 1500, true, {0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TraceCapture trace;
    TestDriver device;
    // The ordinary commands get different ids from 100 upwards, clear of the stop command's 0. The
    // stop command is slipped in before the one at stopAt, so 3000 others and one stop make 3001.
    for (unsigned i = 0; i < row.others; ++i) {
      if (static_cast<int>(i) == row.stopAt) device.PostCommand(CReceiverCommand(0));
      device.PostCommand(CReceiverCommand(100 + static_cast<int>(i)));
    }
    std::vector<int> taken;
    CReceiverCommand command;
    // Tries at least one take, even where no command is expected, because the take is what sets
    // off the clearing.
    for (std::size_t i = 0; i < std::max<std::size_t>(row.taken.size(), 1); ++i)
      if (device.PopCommand(command)) taken.push_back(command.GetId());
    EXPECT_EQ(taken, row.taken);
    EXPECT_EQ(device.GetQueueSize(), row.leftAfter);
    EXPECT_EQ(trace.contains("Panic, commands queue size is more than 3000 items"), row.panic);
  }
}

TEST(DeviceQueue, ClearingTheQueueKeepsTheStopCommand) {
  struct Row {
    const char* what;
    std::vector<int> queued;
    std::vector<int> left;
  };
  // Command 3 has priority when posted but no protection here. Each queued 0 stays, so two stop
  // commands remain two.
  const Row rows[] = {
      {"no stop command", {5, 6, 3}, {}},
      {"a stop command among others", {5, 0, 6}, {0}},
      {"two stop commands", {0, 7, 0}, {0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDriver device;
    for (const int id : row.queued) device.PostCommand(CReceiverCommand(id));
    device.ClearCommandQueue();
    EXPECT_EQ(Drain(device), row.left);
  }
}

// ---- Passes ------------------------------------------------------------------

TEST_F(FrozenClockTest, APassTakesAtMostThreeCommandsUntilItsDeadline) {
  struct Row {
    const char* what;
    std::vector<int> queued;
    unsigned deadlineMs;
    PassResult result;
    std::vector<int> executed;
  };
  // A pass that has run three commands reports kQueueEmpty if none is left and kCommandsQueued
  // otherwise. A deadline of 0 ms has passed before the first command, so both commands stay
  // queued. The stop command is itself executed and then ends the pass: the 6 behind it is not
  // run.
  const Row rows[] = {
      {"empty queue", {}, 10000, PassResult::kQueueEmpty, {}},
      {"two", {5, 6}, 10000, PassResult::kQueueEmpty, {5, 6}},
      {"three", {5, 6, 7}, 10000, PassResult::kQueueEmpty, {5, 6, 7}},
      {"five", {5, 6, 7, 8, 9}, 10000, PassResult::kCommandsQueued, {5, 6, 7}},
      {"deadline passed", {5, 6}, 0, PassResult::kCommandsQueued, {}},
      {"the stop command ends it", {5, 0, 6}, 10000, PassResult::kLoopEnds, {5, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDriver device;
    for (const int id : row.queued) device.PostCommand(CReceiverCommand(id));
    EXPECT_EQ(device.ProcessCommands(AsyncTimer(row.deadlineMs)), row.result);
    EXPECT_EQ(device.executed(), row.executed);
  }
}

TEST_F(FrozenClockTest, TheLoopReadsBetweenPassesOfThreeCommands) {
  Journal journal;
  TestDriver device(&journal);
  device.SetPort(std::make_shared<ScriptedPort>());
  device.SetConnectionStatus(ECS_DEV_FOUND);
  // Eight commands make passes of three, three and two. A read follows the first and the second
  // pass, but none follows the third, because the stop command ends the loop there.
  for (const int id : {11, 12, 13, 14, 15, 16, 17, 0}) device.PostCommand(CReceiverCommand(id));
  device.Run();  // no wait in between: every pass left commands queued
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"command 11", "command 12", "command 13", "read", "command 14",
                                      "command 15", "command 16", "read", "command 17", "command 0"}));
}

TEST_F(FrozenClockTest, AStopRequestFlushesThePortInsteadOfTheNextRead) {
  testsupport::TraceCapture trace;
  TestDriver device;
  auto port = std::make_shared<ScriptedPort>();
  device.SetPort(port);
  port->feed("stale");
  // The request leaves a flag for the device to act on. The next call to read sees it, empties the
  // port, resets the link state and lowers the flag, so the stale bytes are never dispatched.
  device.StopProcessingCommandsAndClearBuffer();
  EXPECT_TRUE(trace.contains("StopProcessingCommandsAndClearBuffer"));
  device.ReadAndDispatch(10);
  EXPECT_EQ(port->purges(), 1);
  EXPECT_EQ(device.reads(), 0) << "the flush takes the read's place";
  EXPECT_EQ(device.linkResets(), 1);
  EXPECT_FALSE(device.stopFlag());
  EXPECT_EQ(port->bytesWaiting(), 0);
}

TEST_F(FrozenClockTest, AStopRequestNeverLosesTheStopCommand) {
  // Before the pass, the request flushes and leaves the stop command queued.
  {
    TestDriver device;
    auto port = std::make_shared<ScriptedPort>();
    device.SetPort(port);
    device.PostCommand(CReceiverCommand(0));
    device.raiseStopFlag();
    // The pass gives way to the flush and runs nothing, but it must report that commands are
    // queued. The next pass then finds the stop command still there and ends the loop.
    EXPECT_EQ(device.ProcessCommands(AsyncTimer(10000)), PassResult::kCommandsQueued);
    EXPECT_EQ(port->purges(), 1);
    EXPECT_TRUE(device.executed().empty());
    EXPECT_EQ(device.ProcessCommands(AsyncTimer(10000)), PassResult::kLoopEnds);
    EXPECT_EQ(device.executed(), (std::vector<int>{0}));
  }
  // Arriving while the stop command is being taken (here: while the panic
  // clear runs), the request flushes and the stop command still runs.
  {
    TestDriver device;
    auto port = std::make_shared<ScriptedPort>();
    device.SetPort(port);
    // These 3000 and the stop command make 3001, just over the limit, so taking the first command
    // starts the panic clearing and its trace line. The callback below uses that line to raise the
    // flag in the middle of the take, on the same thread.
    for (int i = 0; i < 3000; ++i) device.PostCommand(CReceiverCommand(100 + i));
    device.PostCommand(CReceiverCommand(0));
    platform::SetTraceCallback([&](std::string_view line) {
      if (line.find("Panic") != std::string_view::npos) device.raiseStopFlag();
    });
    const PassResult result = device.ProcessCommands(AsyncTimer(10000));
    // Ends the tracing before this block is left, because the callback refers to the local device.
    platform::SetTraceSink(platform::TraceSinkKind::Off);
    EXPECT_EQ(result, PassResult::kLoopEnds);
    EXPECT_EQ(port->purges(), 1);
    EXPECT_EQ(device.executed(), (std::vector<int>{0}));
  }
}

// ---- The loop's exits and waits ----------------------------------------------

TEST_F(FrozenClockTest, TheLoopEnds) {
  struct Row {
    const char* what;
    int status;
    bool shutdown;
    std::vector<int> queued;
    std::vector<std::string> journal;
    bool stuckLine;
  };
  // Two ways out of the loop: an executed stop command, whatever the link state, or a shutdown
  // request while the status is ECS_CONNECTION_FAILURE. Only the second writes the trace line
  // about being stuck. In the first row the link is up, yet the journal holds no read, because the
  // loop leaves before it gets to one.
  const Row rows[] = {
      {"on the stop command, without a further read",
       ECS_DEV_FOUND,
       false,
       {5, 0, 6},
       {"command 5", "command 0"},
       false},
      {"on the stop command of the first pass", ECS_DISCONNECTED, false, {0}, {"command 0"}, false},
      {"when shutting down while reconnecting failed", ECS_CONNECTION_FAILURE, true, {}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TraceCapture trace;
    Journal journal;
    TestDriver device(&journal);
    device.SetPort(std::make_shared<ScriptedPort>());
    device.SetConnectionStatus(row.status);
    if (row.shutdown) device.RequestShutdown();
    for (const int id : row.queued) device.PostCommand(CReceiverCommand(id));
    // Runs on the test's own thread with the clock frozen, so each row must end within the first
    // pass: a timed wait would not return.
    device.Run();
    EXPECT_EQ(journal.entries(), row.journal);
    EXPECT_EQ(trace.contains("stuck reconnecting while trying to shutdown"), row.stuckLine);
  }
}

TEST_F(FrozenClockTest, CommandsPostedAfterTheLoopEndedAreRefused) {
  struct Row {
    const char* what;
    int status;
    bool shutdown;
    std::vector<int> queued;
  };
  const Row rows[] = {
      {"ended by the stop command", ECS_DISCONNECTED, false, {5, 0}},
      {"ended shutting down while reconnecting failed", ECS_CONNECTION_FAILURE, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::TraceCapture trace;
    TestDriver device;
    device.SetConnectionStatus(row.status);
    if (row.shutdown) device.RequestShutdown();
    // Commands are accepted before the loop has ever run. Refusing starts only once a loop has
    // ended.
    for (const int id : row.queued) EXPECT_TRUE(device.PostCommand(CReceiverCommand(id)));
    device.Run();
    const std::vector<int> executed = device.executed();

    EXPECT_FALSE(device.PostCommand(CReceiverCommand(6)));
    // A refused command must not be left in the queue either, where a later loop would find it.
    EXPECT_EQ(device.GetQueueSize(), 0u);
    EXPECT_EQ(trace.count("loop has ended, command 6 refused"), 1);
    EXPECT_EQ(device.executed(), executed);
  }
}

TEST_F(FrozenClockTest, ALoopStartedAgainTakesCommandsAgain) {
  TestDriver device;
  device.PostCommand(CReceiverCommand(0));
  device.Run();
  ASSERT_FALSE(device.PostCommand(CReceiverCommand(5)));
  // Runs the same device again on another thread. The new loop lifts the refusal at some moment
  // the test cannot see, hence the repeated attempts below.
  LoopThread loop(device);
  // Refused until the new loop has begun; then the stop command ends it.
  EXPECT_TRUE(Eventually([&] { return device.PostCommand(CReceiverCommand(0)); }));
  EXPECT_TRUE(loop.waitEnded());
  // One stop command from each run. The refused 5 appears in neither.
  EXPECT_EQ(device.executed(), (std::vector<int>{0, 0}));
}

TEST_F(FrozenClockTest, WhileTheLinkIsDownPassesFollowEvery150Ms) {
  testsupport::TraceCapture trace;
  TestDriver device;
  device.SetConnectionStatus(ECS_CONNECTION_FAILURE);
  LoopThread loop(device);
  awaitWaitOnClock();
  device.RequestShutdown();  // seen at the next pass, not before
  // With the link down the loop rests 150 ms between passes: 149 ms must not be enough, and one
  // more must be. Letting the loop block again after the first step makes the check that it has
  // not ended meaningful, since the thread has then seen the new time and gone back to waiting.
  clock_.advanceMs(149);
  awaitWaitOnClock();
  EXPECT_FALSE(loop.ended());
  clock_.advanceMs(1);
  EXPECT_TRUE(loop.waitEnded());
  EXPECT_TRUE(trace.contains("stuck reconnecting while trying to shutdown"));
}

TEST_F(FrozenClockTest, ShuttingDownWithoutAFailedReconnectKeepsTheLoopRunning) {
  TestDriver device;
  // Plain disconnection is not the failed reconnect that lets a shutdown request end the loop.
  device.SetConnectionStatus(ECS_DISCONNECTED);
  device.RequestShutdown();
  LoopThread loop(device);
  // Three more passes with the request pending, each let in by one full 150 ms wait. After them
  // only a posted stop command ends the loop.
  for (int i = 0; i < 3; ++i) {
    clock_.advanceMs(150);
    awaitWaitOnClock();
  }
  EXPECT_FALSE(loop.ended());
  device.PostCommand(CReceiverCommand(0));
  EXPECT_TRUE(loop.waitEnded());
}

TEST_F(FrozenClockTest, WithTheLinkUpAnIdleLoopReadsOnceAndWaitsTheRestOfItsWindow) {
  TestDriver device;
  device.SetPort(std::make_shared<ScriptedPort>());
  device.SetConnectionStatus(ECS_DEV_FOUND);
  LoopThread loop(device);
  ASSERT_TRUE(Eventually([&] { return device.reads() == 1; }));
  // The rest of the window is only known once the loop waits: moved earlier,
  // the clock would leave it too short a wait to take.
  awaitWaitOnClock();
  // The window is 10000 ms long: after 9999 ms the loop must still be waiting after its first
  // read, and the last millisecond brings the second.
  clock_.advanceMs(9999);
  awaitWaitOnClock();
  EXPECT_EQ(device.reads(), 1) << "no input and no command: the window is not over";
  clock_.advanceMs(1);
  EXPECT_TRUE(Eventually([&] { return device.reads() == 2; }));

  device.PostCommand(CReceiverCommand(20));
  EXPECT_TRUE(Eventually([&] { return device.reads() == 3; })) << "a posted command ends the wait";
  // A pass runs its commands before it reads, so by the third read command 20 has been executed
  // and no further waiting is needed.
  EXPECT_EQ(device.executed(), (std::vector<int>{20}));
}

TEST_F(FrozenClockTest, WaitsUnderFiveMsAreSkippedAndAPostedCommandEndsAWait) {
  TestDriver device;
  auto call = [&](int ms) {
    // The launch policy forces a thread of its own. A deferred call would not run until someone
    // waited for its result, and the time-limited waits below would report neither ready nor
    // timeout.
    return std::async(std::launch::async, [&device, ms] { device.WaitForWork(ms, false); });
  };

  EXPECT_EQ(call(4).wait_for(kSoon), std::future_status::ready) << "4 ms is not waited for";

  // Five milliseconds is the shortest wait really carried out. The zero timeout below only looks
  // at the state of the call, which must still be blocked while the clock stands.
  auto wait = call(5);
  awaitWaitOnClock();
  EXPECT_EQ(wait.wait_for(0ms), std::future_status::timeout);
  clock_.advanceMs(5);
  EXPECT_EQ(wait.wait_for(kSoon), std::future_status::ready);

  wait = call(150);
  awaitWaitOnClock();
  device.PostCommand(CReceiverCommand(20));
  EXPECT_EQ(wait.wait_for(kSoon), std::future_status::ready);

  device.PostCommand(CReceiverCommand(21));  // nobody waits: kept for the next wait
  EXPECT_EQ(call(150).wait_for(kSoon), std::future_status::ready);
}

TEST_F(FrozenClockTest, BytesAlreadyReadAreDispatchedWithoutWaitingForMore) {
  TestDriver device(nullptr, /*holdInput=*/true);
  auto port = std::make_shared<ScriptedPort>();
  device.SetPort(port);
  port->feed("$GPGGA");
  device.SetConnectionStatus(ECS_DEV_FOUND);
  LoopThread loop(device);
  // The clock stands still: a wait after the first read would never end.
  EXPECT_EQ(device.waitDispatched(6), "$GPGGA");
  // Two reads at the same instant of the frozen clock: the second followed the first directly,
  // with no window between them.
  EXPECT_EQ(device.reads(), 2);
}

// Bytes at the port end an idle wait with the link up. Real time: the
// pass window is 10 s, the bound for the dispatch is 2 s.
TEST(DeviceLoop, BytesArrivingAtThePortEndAnIdleWait) {
  struct Row {
    const char* what;
    bool serial;
    bool canTell;
  };
  // The second column picks the port and the third says whether a scripted port can report waiting
  // bytes. Each kind must wake the loop well before its window ends.
  const Row rows[] = {
      {"a port that tells what waits", false, true},
      {"a port that cannot tell", false, false},
      {"the serial port on a pseudo-terminal", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    testsupport::Pty pty;
    // Declared before the device, so the port name and the terminal behind it outlive the device
    // that uses them.
    std::optional<testsupport::ScopedComPort> com;
    std::shared_ptr<ScriptedPort> fake;
    TestDriver device;
    if (row.serial) {
      com.emplace(7, pty.path());
      auto serial = std::make_shared<CWCE_RS232Port>();
      ASSERT_TRUE(serial->open(com->name().c_str(), false, nullptr));
      device.SetPort(serial);
    } else {
      fake = std::make_shared<ScriptedPort>(nullptr, row.canTell);
      device.SetPort(fake);
    }
    device.SetConnectionStatus(ECS_DEV_FOUND);
    {
      // The inner block destroys the loop thread before the device and its port.
      LoopThread loop(device);
      // The input is sent only after a first read, so that it meets a loop that has found nothing
      // and is on its way into the idle wait.
      ASSERT_TRUE(Eventually([&] { return device.reads() >= 1; }));
      if (row.serial)
        pty.send("$PTNL,OK*\r\n");
      else
        fake->feed("$PTNL,OK*\r\n");
      EXPECT_EQ(device.waitDispatched(11), "$PTNL,OK*\r\n");
    }
  }
}

// A serial port on a pseudo-terminal, owned by a device whose link is up,
// on the frozen test clock.
class PtyDeviceTest : public FrozenClockTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port_->open(com_.name().c_str(), false, nullptr));
    device_.SetPort(port_);
    device_.SetConnectionStatus(ECS_DEV_FOUND);
  }
  // A wait that never ended is freed by a jump of the clock, so that a fault
  // fails the test instead of hanging it; closing the port sleeps on the clock.
  void TearDown() override {
    clock_.setAutoAdvance(true);
    // One day is far beyond the pass window, so any timed wait has run out after the jump.
    if (loop_ && !loop_->ended()) clock_.advanceMs(24LL * 3600 * 1000);
    loop_.reset();
  }

  // Starts the loop and waits until its first read has begun.
  void startLoop() {
    loop_ = std::make_unique<LoopThread>(device_);
    ASSERT_TRUE(Eventually([&] { return device_.reads() == 1; }));
  }

  // The order matters: com_ takes the terminal's path, and loop_ comes last so that it is the
  // first to be destroyed. TearDown() releases it even earlier, while the clock may still be
  // moved.
  testsupport::Pty pty_;
  const testsupport::ScopedComPort com_{9, pty_.path()};
  std::shared_ptr<CWCE_RS232Port> port_ = std::make_shared<CWCE_RS232Port>();
  TestDriver device_;
  std::unique_ptr<LoopThread> loop_;
};

TEST_F(PtyDeviceTest, InputAtTheLineEndsTheIdleWaitAtOnce) {
  startLoop();
  awaitWaitOnClock();
  pty_.send("$PTNL,OK*\r\n");
  // The clock stands still: only the line can end the wait.
  EXPECT_EQ(device_.waitDispatched(11), "$PTNL,OK*\r\n");
  // One read before the wait and one for the input: the bytes did not cause a string of empty
  // reads.
  EXPECT_EQ(device_.reads(), 2);
}

TEST_F(PtyDeviceTest, APostedCommandEndsTheIdleWaitOnTheLineAtOnce) {
  startLoop();
  awaitWaitOnClock();
  device_.PostCommand(CReceiverCommand(20));
  EXPECT_TRUE(Eventually([&] { return device_.executed() == std::vector<int>{20}; }));
}

TEST_F(PtyDeviceTest, AnIdleLinkNeitherReadsNorWakesInsideItsWindow) {
  startLoop();
  awaitWaitOnClock();
  const int clockReadsBefore = clock_.reads();
  constexpr int kSteps = 9;
  // Nine steps of 1111 ms make 9999 ms, one short of the window. The loop is let back into its
  // wait after each step, so a step can wake it once at most. More than nine looks at the clock
  // would mean that it polls.
  for (int i = 0; i < kSteps; ++i) {
    clock_.advanceMs(1111);
    awaitWaitOnClock();
  }
  EXPECT_EQ(device_.reads(), 1) << "9999 ms of the window have passed without a read";
  EXPECT_LE(clock_.reads() - clockReadsBefore, kSteps) << "the wait looks at the time only when it moves";
  clock_.advanceMs(1);
  EXPECT_TRUE(Eventually([&] { return device_.reads() == 2; })) << "the window is over";
}

TEST_F(PtyDeviceTest, AReplyWaitingAtTheLineIsReadWithoutWaitingOutTheReadDeadline) {
  // Gives the driver's reads a deadline of 10 ms, so a read on a quiet line blocks for a while
  // instead of returning at once.
  device_.readWithDeadline(10);
  startLoop();
  ASSERT_TRUE(clock_.awaitMoreReads(6)) << "the first read waits on the quiet line";
  // Lets the first read run out its deadline with nothing received, after which the loop goes into
  // its idle wait. The reply then arrives with the clock frozen, and the second read has to return
  // as soon as it has the bytes.
  clock_.advanceMs(10);
  awaitWaitOnClock();
  pty_.send("$PTNL,OK*\r\n");
  // The clock stands still: a read that waited for its deadline would never return.
  EXPECT_EQ(device_.waitDispatched(11), "$PTNL,OK*\r\n");
}

TEST_F(PtyDeviceTest, APostedCommandCutsAReadThatWaitsShort) {
  device_.readWithDeadline(10);
  startLoop();
  ASSERT_TRUE(clock_.awaitMoreReads(6)) << "the read waits on the quiet line";
  device_.PostCommand(CReceiverCommand(20));
  // The clock stands still: only the wake-up can end the read.
  EXPECT_TRUE(Eventually([&] { return device_.executed() == std::vector<int>{20}; }));
}

TEST_F(FrozenClockTest, APortThatCannotBeWaitedOnIsLookedAtEveryFiveMs) {
  TestDriver device;
  auto port = std::make_shared<ScriptedPort>();
  device.SetPort(port);
  device.SetConnectionStatus(ECS_DEV_FOUND);
  LoopThread loop(device);
  ASSERT_TRUE(Eventually([&] { return device.reads() == 1; }));
  awaitWaitOnClock();
  // Feeding the scripted port wakes nobody, since it offers nothing that could be waited on. The
  // bytes are found only when the loop looks again, after 4 ms plus 1 ms.
  port->feed("$GPGGA");
  clock_.advanceMs(4);
  awaitWaitOnClock();
  EXPECT_EQ(device.reads(), 1) << "looked at again after 5 ms, not before";
  clock_.advanceMs(1);
  EXPECT_EQ(device.waitDispatched(6), "$GPGGA");
}

// A frozen counting clock that runs a step once, on the waiting thread, when
// a descriptor wait on a given descriptor has ended and before its caller
// sees what ended it.
class WaitEndClock : public testsupport::CountingClock {
 public:
  WaitEndClock() : CountingClock(1000 * platform::kNsPerMs, false) {}

  // Arms the step for one use. It is called from the test thread while the loop may already be
  // inside its wait, so both members are set under the lock.
  void afterWaitOn(int descriptor, std::function<void()> step) {
    std::scoped_lock guard(lock_);
    descriptor_ = descriptor;
    step_ = std::move(step);
  }
  std::uint32_t waitReadable(std::span<const int> descriptors, std::int64_t deadlineNs) override {
    // Waits without holding the lock; otherwise afterWaitOn() could not arm a step while the loop
    // is blocked.
    const std::uint32_t ready = CountingClock::waitReadable(descriptors, deadlineNs);
    std::function<void()> step;
    {
      std::scoped_lock guard(lock_);
      // The swap takes the step out of the member, so it runs once, and waits on other descriptors
      // leave it armed. Before anything is armed the member is empty and nothing runs.
      if (std::find(descriptors.begin(), descriptors.end(), descriptor_) != descriptors.end())
        step.swap(step_);
    }
    // Runs outside the lock and before the return. The result was fixed earlier, so the caller
    // learns what ended the wait but not what the step did afterwards. That is the gap in which
    // the test wants its command posted.
    if (step) step();
    return ready;
  }

 private:
  std::mutex lock_;
  int descriptor_ = -1;
  std::function<void()> step_;
};

// A command posted after the loop's wait has ended, before the wait's
// wake-up is taken, is run at once; its wake-up costs at most one early pass
// and is taken, so the loop then rests for its window.
TEST(DeviceLoop, ACommandPostedAsTheWaitEndsRunsAndTheLoopThenRests) {
  enum class Link { kDown, kNoDescriptor, kSerial };
  struct Row {
    const char* what;
    Link link;
    bool input;  // input ends the wait, else its deadline
  };
  const Row rows[] = {
      {"link down, the deadline", Link::kDown, false},
      {"a port without a descriptor, the deadline", Link::kNoDescriptor, false},
      {"a port without a descriptor, input", Link::kNoDescriptor, true},
      {"the serial port on a pseudo-terminal, the deadline", Link::kSerial, false},
      {"the serial port on a pseudo-terminal, input", Link::kSerial, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WaitEndClock clock;
    const platform::ScopedClock use(clock);
    testsupport::Pty pty;
    const testsupport::ScopedComPort com(10, pty.path());
    auto serial = std::make_shared<CWCE_RS232Port>();
    auto scripted = std::make_shared<ScriptedPort>();
    TestDriver device;
    std::unique_ptr<LoopThread> loop;
    // Frees a wait left blocked by a fault, and lets the port's close sleep.
    struct FreeWaits {
      WaitEndClock& clock;
      // This object is declared after loop, so it is destroyed first. Time jumps and starts to run
      // by itself before the loop thread is brought to its end, and the port can close after that.
      ~FreeWaits() {
        clock.setAutoAdvance(true);
        clock.advanceMs(24LL * 3600 * 1000);
      }
    } freeWaits{clock};

    if (row.link == Link::kSerial) {
      ASSERT_TRUE(serial->open(com.name().c_str(), false, nullptr));
      device.SetPort(serial);
    } else {
      device.SetPort(scripted);
    }
    device.SetConnectionStatus(row.link == Link::kDown ? ECS_DISCONNECTED : ECS_DEV_FOUND);
    // The thread starts only now, when the guard above exists, so a failed assertion below cannot
    // leave it blocked.
    loop = std::make_unique<LoopThread>(device);
    const bool up = row.link != Link::kDown;
    // With the link down the loop does not read, so there is no first read to wait for.
    if (up) {
      ASSERT_TRUE(Eventually([&] { return device.reads() == 1; }));
    }
    ASSERT_TRUE(clock.awaitSettledWaiter()) << "the loop does not wait";

    // Armed only once the loop is blocked, so it is this very wait that triggers the posting. The
    // wake-up descriptor tells the loop's waits from others on the same clock.
    clock.afterWaitOn(device.wakeUpDescriptor(), [&] { device.PostCommand(CReceiverCommand(20)); });
    // Ends the wait in the way the row asks for. A deadline is reached by moving the clock over
    // the whole wait, which is shorter with the link down. Input on the terminal wakes the loop by
    // itself, while the scripted port also needs the clock moved to the next look at it.
    if (!row.input) {
      clock.advanceMs(up ? CComDevice::kPassWindowMs : CComDevice::kLinkDownWaitMs);
    } else if (row.link == Link::kSerial) {
      pty.send("x");
    } else {
      scripted->feed("x");
      clock.advanceMs(CComDevice::kInputPollMs);
    }

    // The clock stands still from here on.
    EXPECT_TRUE(Eventually([&] { return device.executed() == std::vector<int>{20}; }))
        << "the command was lost";
    if (row.input) {
      EXPECT_EQ(device.waitDispatched(1), "x");
    }
    // Both conditions are needed. A loop seen waiting with its wake-up still set would leave that
    // wait at once, and a cleared wake-up alone does not show that the loop has come to rest.
    EXPECT_TRUE(Eventually([&] { return clock.settledWaiters() > 0 && !device.wakeUpSet(); }))
        << "the loop does not come to rest with its wake-up taken";
    if (up) {
      // Stays one millisecond inside the window, so no regular pass can add a read. The first read
      // came before the wait, the second belongs to the pass that the wait let in, and a third is
      // allowed for one early pass caused by the wake-up.
      clock.advanceMs(CComDevice::kPassWindowMs - 1);
      ASSERT_TRUE(clock.awaitSettledWaiter());
      EXPECT_GE(device.reads(), 2);
      EXPECT_LE(device.reads(), 3) << "more than one early pass";
    }
    // The command ran exactly once, even if the wake-up led to an additional pass.
    EXPECT_EQ(device.executed(), std::vector<int>{20});
  }
}

TEST(DeviceLoop, APortFoundClosedWhileTheLinkIsUpReportsDisconnected) {
  testsupport::TraceCapture trace;
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(8, pty.path());
  auto serial = std::make_shared<CWCE_RS232Port>();
  ASSERT_TRUE(serial->open(com.name().c_str(), false, nullptr));
  RecordingSink sink;
  TestDriver device;
  device.SetPort(serial);
  device.SetStatusSink(&sink);
  device.SetConnectionStatus(ECS_DEV_FOUND);
  {
    LoopThread loop(device);
    ASSERT_TRUE(Eventually([&] { return device.reads() >= 1; }));
    // Closing the other end of the terminal makes the line hang up. The loop notices it in its own
    // time, so the status is waited for.
    pty.closeMaster();
    ASSERT_TRUE(sink.waitForStatus(ECS_DISCONNECTED));
    // Polled, because the loop thread may set this flag only after the sink has the status.
    EXPECT_TRUE(Eventually([&] { return device.abortedFlag(); }));
    EXPECT_FALSE(device.IsLinkUp());
    EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
    EXPECT_EQ(device.linkResets(), 1);
  }
  EXPECT_TRUE(trace.contains("SetConnectionStatus ECS_DISCONNECTED"));
  const auto entries = sink.entries();
  // The sink was attached before the device was reported found, so that status is the first entry
  // and the disconnect the second, with no repeat for later passes.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].deviceType, TestDriver::kType);

  // Found again through the base reaction: reading resumes.
  device.OnConnectionStatus(ECS_DEV_FOUND);
  EXPECT_FALSE(device.abortedFlag());
}

TEST_F(FrozenClockTest, AClosedPortStopsReadingUntilTheDeviceIsFoundAgain) {
  TestDriver device;
  auto port = std::make_shared<ScriptedPort>();
  port->setOpen(false);
  port->feed("lost");
  device.SetPort(port);
  device.SetConnectionStatus(ECS_DEV_FOUND);
  // The first pass takes 5, 6 and 7. The loop then turns to the port, finds it closed, reports the
  // disconnect and leaves "lost" unread. The 0 is still queued, so the next pass follows without a
  // wait and ends the loop.
  device.PostCommand(CReceiverCommand(5));
  device.PostCommand(CReceiverCommand(6));
  device.PostCommand(CReceiverCommand(7));
  device.PostCommand(CReceiverCommand(0));
  device.Run();
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
  EXPECT_TRUE(device.abortedFlag());
  EXPECT_EQ(device.reads(), 0) << "the pass that found the port closed reads nothing";
  EXPECT_EQ(device.linkResets(), 1);
}

// ---- Line writes -------------------------------------------------------------

TEST(DeviceLineWrites, EachLineGetsItsDeadline) {
  struct Row {
    const char* what;
    std::string line;
    int timeout;
    bool frame;
    std::string written;
    std::int64_t deadlineMs;
  };
  // A negative timeout, -1 or -7 alike, means 5000 ms plus 10 ms for each character written, frame
  // included: "<abc>" with its line end has 7 characters and gets 5070. Zero and above are used as
  // given. Only a first byte of 7 is replaced by 0, and the expected text then needs an explicit
  // length, because a string built from a literal alone would end at that zero.
  const Row rows[] = {
      {"20 characters, default", "12345678901234567890", -1, false, "12345678901234567890", 5200},
      {"framed length counts", "abc", -7, true, "<abc>\r\n", 5070},
      {"a given timeout", "abc", 300, false, "abc", 300},
      {"zero is a given timeout", "abc", 0, false, "abc", 0},
      {"a first byte 7 goes as 0", std::string("\x07XYZ"), -1, false, std::string("\0XYZ", 4), 5040},
      {"7 elsewhere stays", std::string("X\x07"), -1, false, std::string("X\x07"), 5020},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestDriver device;
    auto port = std::make_shared<ScriptedPort>();
    device.SetPort(port);
    EXPECT_TRUE(device.SendMessageToReceiver(row.line.c_str(), row.timeout, row.frame, false));
    const auto writes = port->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, row.written);
    EXPECT_EQ(writes[0].deadlineMs, row.deadlineMs);
  }
}

TEST(DeviceLineWrites, OnlyWriteTimeoutsAndUnknownErrorsLatchTheDevice) {
  struct Row {
    IPort::RetCode result;
    bool latched;
    const char* line;
  };
  // Three characters with the default timeout give the delay 5030 in each message. A write timeout
  // and an unknown error block later writes until the device is found again. The other port errors
  // fail just this one line, and the next may go through.
  const Row rows[] = {
      {IPort::Ok, false, nullptr},
      {IPort::Timeout, true, "CComDevice::SendMessageToReceiver(): *** timeout write error *** delay 5030"},
      {IPort::WriteFailed, true,
       "CComDevice::SendMessageToReceiver(): *** unknown write error *** delay 5030"},
      {IPort::PortError, false, "Other port error 5 delay 5030"},
      {IPort::NoTime, false, "Other port error 2 delay 5030"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.result));
    testsupport::TraceCapture trace;
    TestDriver device;
    auto port = std::make_shared<ScriptedPort>();
    device.SetPort(port);
    port->script({row.result});
    EXPECT_EQ(device.SendCommandString(CVrnStringA("abc"), -1, false, false), row.result == IPort::Ok);
    EXPECT_EQ(device.writeFailedFlag(), row.latched);
    if (row.line != nullptr) {
      EXPECT_TRUE(trace.contains(row.line));
    }

    // The script held one result, so the port would accept this line. It is refused only if the
    // device itself is blocked, and then the write count stays at 1.
    EXPECT_EQ(device.SendCommandString(CVrnStringA("def"), -1, false, false), !row.latched);
    EXPECT_EQ(port->writes().size(), row.latched ? 1u : 2u) << "a latched device does not touch the port";
    if (!row.latched) continue;

    device.SetConnectionStatus(ECS_DEV_FOUND);
    EXPECT_FALSE(device.SendCommandString(CVrnStringA("ghi"), -1, false, false))
        << "a status alone clears nothing";
    // The block is lifted by the reaction to a found device, not by storing the status, which the
    // lines before have just tried.
    EXPECT_TRUE(device.OnConnectionStatus(ECS_DEV_FOUND));
    EXPECT_TRUE(device.SendCommandString(CVrnStringA("jkl"), -1, false, false));
    EXPECT_EQ(port->writes().back().bytes, "jkl");
  }
}

TEST(DeviceLineWrites, TheFifthLineWithoutAReadReadsFirst) {
  Journal journal;
  TestDriver device(&journal);
  device.SetPort(std::make_shared<ScriptedPort>(&journal));
  // The last argument allows a read before the write. Four lines go out, and the fifth triggers a
  // read and is then written. That line counts as the first of the next four, so the ninth reads
  // again: nine writes and two reads.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(device.SendMessageToReceiver("x", -1, false, true));
  const std::vector<std::string> w(4, "write");
  std::vector<std::string> expected = w;
  expected.insert(expected.end(), {"read", "write"});
  expected.insert(expected.end(), {"write", "write", "write", "read", "write"});
  EXPECT_EQ(journal.entries(), expected);
}

TEST(DeviceLineWrites, LinesWithoutReadFirstNeverRead) {
  Journal journal;
  TestDriver device(&journal);
  device.SetPort(std::make_shared<ScriptedPort>(&journal));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(device.SendMessageToReceiver("x", -1, false, false));
  EXPECT_EQ(device.reads(), 0);
  device.ReadAndDispatch(0);
  // After the explicit read four lines fit under the limit, so the count of reads stays at 1. A
  // fifth line would have read first.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(device.SendMessageToReceiver("x", -1, false, true));
  EXPECT_EQ(device.reads(), 1) << "a read resets the count";
}

// The wire gets the whole line; the port's observers see the range masked,
// for that write only. A sensitive write fails and latches as a plain one.
TEST(DeviceLineWrites, ASensitiveRangeIsHiddenFromObserversOnly) {
  TestDriver device;
  auto port = std::make_shared<ScriptedPort>();
  device.SetPort(port);
  auto recorder = std::make_unique<testsupport::TrafficRecorder>();
  // The device owns the recorder from the next line on. The reference stays valid because the
  // recorder is never released or replaced in this test.
  const testsupport::TrafficRecorder& seen = *recorder;
  device.AttachPortReader(std::move(recorder));

  // The range counts in the framed text: offset 5 is the first digit in "<pin,1234>", where the
  // opening bracket shifts everything by one. The framed line has 12 characters, hence the
  // deadline of 5120. The second line has no range and must show its digits, so the masking does
  // not carry over.
  EXPECT_TRUE(device.WriteLine("pin,1234", -1, true, false, TestDriver::SensitiveRange{5, 4}));
  EXPECT_TRUE(device.WriteLine("pin,5678", -1, true, false));
  ASSERT_EQ(port->writes().size(), 2u);
  EXPECT_EQ(port->writes()[0].bytes, "<pin,1234>\r\n");
  EXPECT_EQ(port->writes()[0].deadlineMs, 5120);
  EXPECT_EQ(seen.sentBlocks(), (std::vector<std::string>{"<pin,****>\r\n", "<pin,5678>\r\n"}));

  testsupport::TraceCapture trace;
  port->script({IPort::Timeout});
  // Fails like a plain line, with the same trace text and the same block on later writes. The
  // attempt still reached the port, which makes three writes. The line after it does not.
  EXPECT_FALSE(device.WriteLine("pin,1234", -1, true, false, TestDriver::SensitiveRange{5, 4}));
  EXPECT_TRUE(device.writeFailedFlag());
  EXPECT_TRUE(trace.contains("*** timeout write error *** delay 5120"));
  EXPECT_FALSE(device.WriteLine("x", -1, false, false, TestDriver::SensitiveRange{0, 1}));
  EXPECT_EQ(port->writes().size(), 3u) << "a latched device does not touch the port";
}

TEST(DeviceLineWrites, TheInitialNullPortRefusesWrites) {
  testsupport::TraceCapture trace;
  TestDriver device;
  // A new device already has a port object, just not an open one, so callers can use GetPort()
  // without a null check. Writing to it is an ordinary port error and does not block later writes.
  EXPECT_FALSE(device.GetPort()->isOpen());
  EXPECT_FALSE(device.SendMessageToReceiver("abc", 100, false, false));
  EXPECT_FALSE(device.writeFailedFlag());
  EXPECT_TRUE(trace.contains("Other port error 5 delay 100"));
}

TEST(DeviceLineWrites, AnEmptyLineIsAFailureNotASentLine) {
  testsupport::TraceCapture trace;
  TestDriver device;
  auto port = std::make_shared<ScriptedPort>();
  device.SetPort(port);
  // Refused before the port is touched. It does not count as a write failure, so the next line can
  // still be sent.
  EXPECT_FALSE(device.SendMessageToReceiver("", -1, false, false));
  EXPECT_TRUE(port->writes().empty());
  EXPECT_FALSE(device.writeFailedFlag());
  EXPECT_TRUE(trace.contains("empty line not sent"));
}

// ---- Connection status -------------------------------------------------------

TEST(DeviceStatus, EveryChangeIsLoggedAndReachesTheSink) {
  struct Row {
    int status;
    const char* name;
    bool connected;
    int linkFromDown;  // linkUp after the change, starting down
    int linkFromUp;    // ... starting up
  };
  // Being connected depends on the status alone, while the link state also depends on what came
  // before. ECS_DEV_FOUND raises the link; ECS_DISCONNECTED, ECS_CONNECTION_FAILURE and
  // ECS_CONNECTING take it down; the others leave it as it was. So ECS_GOT_CAPS counts as
  // connected even when the link has never been up.
  const Row rows[] = {
      {ECS_DISCONNECTING, "ECS_DISCONNECTING", false, 0, 1},
      {ECS_DISCONNECTED, "ECS_DISCONNECTED", false, 0, 0},
      {ECS_CONNECTION_FAILURE, "ECS_CONNECTION_FAILURE", false, 0, 0},
      {ECS_CONNECTING, "ECS_CONNECTING", false, 0, 0},
      {ECS_DEV_FOUND, "ECS_DEV_FOUND", true, 1, 1},
      {ECS_GOT_CAPS, "ECS_GOT_CAPS", true, 0, 1},
      {ECS_WAITING, "ECS_WAITING", true, 0, 1},
      {ECS_DAISY_DEVICE_READY, "ECS_DAISY_DEVICE_READY", true, 0, 1},
      {ECS_DEVICE_READY, "ECS_DEVICE_READY", true, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool startUp : {false, true}) {
      testsupport::TraceCapture trace;
      RecordingSink sink;
      TestDriver device;
      if (startUp) device.SetConnectionStatus(ECS_DEV_FOUND);
      // The sink is attached and the trace cleared only after the link has been prepared, so both
      // hold just the change under test.
      device.SetStatusSink(&sink);
      trace.clear();
      device.SetConnectionStatus(row.status);

      EXPECT_EQ(device.GetConnectionStatus(), row.status);
      EXPECT_EQ(device.IsConnected(), row.connected);
      EXPECT_EQ(device.IsLinkUp(), (startUp ? row.linkFromUp : row.linkFromDown) != 0);
      EXPECT_TRUE(trace.contains("-------------------- SetConnectionStatus(" + std::string(row.name) +
                                 ") -----------------"));
      EXPECT_EQ(trace.contains("SetConnectionStatus ECS_DISCONNECTED"), row.status == ECS_DISCONNECTED);

      const auto entries = sink.entries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].id, 0);
      EXPECT_TRUE(entries[0].valid);
      EXPECT_EQ(entries[0].deviceType, TestDriver::kType);
      EXPECT_EQ(entries[0].status, row.status);
      // A plain change to the failure status does have details, but all three words are 0. The
      // combined value is 0 only if each word is.
      EXPECT_EQ(entries[0].hasDetails, row.status == ECS_CONNECTION_FAILURE);
      EXPECT_EQ(entries[0].details[0] | entries[0].details[1] | entries[0].details[2], 0);
    }
  }
}

TEST(DeviceStatus, AFailureReportCarriesItsDetailWordsAndKeepsTheStatus) {
  RecordingSink sink;
  TestDriver device;
  device.ReportConnectionFailure(1, 2, 3);  // no sink: nothing happens
  device.SetStatusSink(&sink);
  device.SetConnectionStatus(ECS_CONNECTING);
  // Sends the sink a failure entry without storing that status, so the device still counts as
  // connecting. The negative word shows that the sign survives.
  device.ReportConnectionFailure(7, -8, 9);
  EXPECT_EQ(device.GetConnectionStatus(), ECS_CONNECTING);
  const auto entries = sink.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].status, ECS_CONNECTION_FAILURE);
  EXPECT_TRUE(entries[1].hasDetails);
  EXPECT_EQ(entries[1].details[0], 7);
  EXPECT_EQ(entries[1].details[1], -8);
  EXPECT_EQ(entries[1].details[2], 9);
}

TEST(DeviceStatus, ANewDeviceIsDisconnectedWithoutReporting) {
  RecordingSink sink;
  TestDriver device;
  device.SetStatusSink(&sink);
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DISCONNECTED);
  EXPECT_FALSE(device.IsLinkUp());
  // Attaching a sink does not replay the current status: it hears of changes from then on.
  EXPECT_TRUE(sink.entries().empty());
  EXPECT_EQ(device.GetConnectionTestTimeout(), 1500);
  // A number outside the known statuses gives an empty text and not a null pointer, so the name
  // can go straight into a message.
  EXPECT_STREQ(CComDevice::ConnectionStatusName(0), "");
  EXPECT_STREQ(CComDevice::ConnectionStatusName(10), "");
  EXPECT_STREQ(CComDevice::ConnectionStatusName(-1), "");
}

TEST(DeviceStatus, TheBaseReactionLogsADisconnectAndChangesNoStatus) {
  testsupport::TraceCapture trace;
  TestDriver device;
  device.SetConnectionStatus(ECS_DEVICE_READY);
  // The reaction returns true and writes its line, but it does not store the status it is given.
  // That is the work of SetConnectionStatus().
  EXPECT_TRUE(device.OnConnectionStatus(ECS_DISCONNECTED));
  EXPECT_TRUE(trace.contains("PostConnectionECS_DISCONNECTED"));
  EXPECT_EQ(device.GetConnectionStatus(), ECS_DEVICE_READY);
}

// ---- Port and traffic recorder ----------------------------------------------

// A recorder that counts its own end.
class CountingObserver : public testsupport::TrafficRecorder {
 public:
  // The counter belongs to the test and must outlive the recorder, whose destructor adds to it.
  explicit CountingObserver(int* deaths) : deaths_(deaths) {}
  ~CountingObserver() override { ++*deaths_; }

 private:
  int* deaths_;
};

TEST(DevicePort, TheTrafficRecorderFollowsThePortAndLeavesTheOldOne) {
  int deaths = 0;
  TestDriver device;
  auto first = std::make_shared<ScriptedPort>();
  auto second = std::make_shared<ScriptedPort>();
  device.SetPort(first);
  auto owned = std::make_unique<CountingObserver>(&deaths);
  // Taken before ownership passes to the device. The pointer may be used until ReleasePortReader()
  // destroys the recorder.
  CountingObserver* recorder = owned.get();
  device.AttachPortReader(std::move(owned));

  EXPECT_TRUE(device.SendMessageToReceiver("abc", 100, false, false));
  EXPECT_EQ(recorder->sentText().size(), 3u);

  // Changing the port moves the recorder over. Three bytes were seen on the first port, the direct
  // send on it afterwards adds none, and two more on the second port make five.
  device.SetPort(second);
  EXPECT_EQ(device.GetPort(), second);
  first->send(Bytes("zz"), 2, AsyncTimer(100));
  EXPECT_EQ(recorder->sentText().size(), 3u) << "the old port no longer reports to it";
  EXPECT_TRUE(device.SendMessageToReceiver("de", 100, false, false));
  EXPECT_EQ(recorder->sentText().size(), 5u);

  // Destroys the recorder, as the counter shows. The port must also have let go of it, since the
  // next send would otherwise call a destroyed object. A second release finds nothing and does
  // nothing.
  device.ReleasePortReader();
  EXPECT_EQ(deaths, 1);
  second->send(Bytes("zz"), 2, AsyncTimer(100));  // nobody to call
  device.ReleasePortReader();
  EXPECT_EQ(deaths, 1);

  // Null is not stored: a closed port takes its place.
  device.SetPort(nullptr);
  ASSERT_NE(device.GetPort(), nullptr) << "the port is never null";
  EXPECT_FALSE(device.GetPort()->isOpen());
}

// The file recorder stops when its file fails (here the file-size limit of a
// child process); the device sees it, and its sends go on.
TEST(DevicePort, OwnerSeesTheFileRecorderStop) {
  testsupport::ScopedDataFolder folder;
  {
    TestDriver device;
    EXPECT_FALSE(device.IsRecordingTraffic()) << "no recorder";
    int deaths = 0;
    device.AttachPortReader(std::make_unique<CountingObserver>(&deaths));
    EXPECT_TRUE(device.IsRecordingTraffic()) << "an observer that cannot fail";
  }
  // The results come back as one text, because they are gathered in the child process while the
  // comparison is made in this one.
  const std::string report = testsupport::RunUnderFileSizeLimit(4096, [] {
    TestDriver device;
    device.SetPort(std::make_shared<ScriptedPort>());
    vrn::comm::vrn_ports::PortTrafficLogOptions options;
    options.path = L"traffic.log";
    options.append = 0;  // a fresh file
    device.AttachPortReader(std::make_unique<vrn::comm::vrn_ports::CommTrafficLog>(options));
    std::string text = device.IsRecordingTraffic() ? "recording" : "not recording";
    const std::string line(98, 'L');
    int lines = 0;
    bool sent = true;
    // The line limit ends the loop even if the recorder never stops. At 98 characters a line, the
    // 4096 bytes are used up long before it.
    while (device.IsRecordingTraffic() && lines < 1000) {
      // The send stands first in the condition, so it is carried out even after an earlier one has
      // failed.
      sent = device.SendMessageToReceiver(line.c_str(), 100, false, false) && sent;
      ++lines;
    }
    text += device.IsRecordingTraffic() ? ", still recording" : ", stopped";
    sent = device.SendMessageToReceiver(line.c_str(), 100, false, false) && sent;
    return text + (sent ? ", every line sent" : ", a line not sent");
  });
  EXPECT_EQ(report, "recording, stopped, every line sent");
}

TEST(DevicePort, DestroyingTheDeviceReleasesTheRecorder) {
  int deaths = 0;
  auto port = std::make_shared<ScriptedPort>();
  {
    TestDriver device;
    device.SetPort(port);
    device.AttachPortReader(std::make_unique<CountingObserver>(&deaths));
  }
  EXPECT_EQ(deaths, 1);
  // The port lives on after the device. Sending on it shows that it no longer calls the recorder,
  // which was destroyed with the device.
  EXPECT_EQ(port->send(Bytes("z"), 1, AsyncTimer(100)), IPort::Ok);
  EXPECT_EQ(port.use_count(), 1) << "the device let its port go";
}

}  // namespace
