/*
 * Checks a receiver model from outside: commands going down to a device, messages coming back up
 * to listener lists, and starting and stopping the thread between them. TestModel swaps in a
 * HoldingDriver where the model would make its own device, and the driver writes what it is told
 * into a journal that the model object owns. A typical test sets connection parameters, calls
 * Start, pushes commands or a connection status, and compares the executed ids, or the journal
 * once Stop has released the driver. The listener tests skip the thread: they call the sink
 * operations directly and compare the order in which Probe objects log their names. The last group
 * places a PassThroughDevice in the model's proxy to watch direct calls, device swaps and locking.
 */
#include "model/receiver_model_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/data_transfer_params.h"
#include "device/device_proxy.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "ports/serial_port.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "support/journal.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"
#include "support/scripted_port.h"
#include "support/test_driver.h"
#include "support/test_message.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using testsupport::TestDriver;
using testsupport::TestMessage;
using Names = std::vector<std::string>;

// A driver whose stop command can be held back, so that its loop outlives
// the model's joins; it says when its loop has returned.
class HoldingDriver : public TestDriver {
 public:
  // The journal pointer goes to the base and is also kept here, because the status entries are
  // written by this class. The reported type is fixed for the driver's life.
  explicit HoldingDriver(testsupport::Journal* journal, int reportedType = kType)
      : TestDriver(journal), journal_(journal), reportedType_(reportedType) {}

  // Answers the type given at construction, which may differ from the one the device was requested
  // with. That lets one driver class stand for any device family.
  int GetDeviceType() override { return reportedType_; }
  // The journal gets "status <n>" per status the driver is told.
  bool OnConnectionStatus(int status) override {
    // Written before the base handles the status, so the entry precedes whatever the base adds
    // while handling it.
    if (journal_ != nullptr) journal_->add("status " + std::to_string(status));
    return TestDriver::OnConnectionStatus(status);
  }

  void Run() override {
    // The flag is raised only after the base loop has returned, so a waiter that sees it knows the
    // loop body is over, though Run itself has yet to return.
    TestDriver::Run();
    std::scoped_lock guard(lock_);
    runEnded_ = true;
    changed_.notify_all();
  }
  // Command 0 is the one that ends the loop. While holdStop_ is set the call blocks here, before
  // the base sees the command, so the loop cannot finish; other ids go straight through.
  bool ExecuteCommand(const CReceiverCommand& command) override {
    if (command.GetId() == 0) {
      std::unique_lock guard(lock_);
      changed_.wait(guard, [&] { return !holdStop_; });
    }
    return TestDriver::ExecuteCommand(command);
  }
  // Setting the hold has to happen before the stop command arrives. Clearing it wakes a blocked
  // ExecuteCommand, which rechecks the flag and goes on.
  void holdStop(bool on) {
    std::scoped_lock guard(lock_);
    holdStop_ = on;
    changed_.notify_all();
  }
  // Gives up after five seconds and returns false, so a loop that hangs shows up as a failed
  // expectation and not as a test that never ends.
  bool waitRunEnded() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return runEnded_; });
  }

 private:
  // Guards both flags below. The two kinds of waiter share one condition variable, each with its
  // own predicate, which is why changes are announced with notify_all.
  std::mutex lock_;
  std::condition_variable changed_;
  bool holdStop_ = false;
  bool runEnded_ = false;
  // Borrowed: in this setup it points into the TestModel, and OnConnectionStatus accepts null.
  testsupport::Journal* journal_;
  const int reportedType_;
};

// The model over a test driver instead of a factory-made one.
class TestModel : public CReceiverModelImpl {
 public:
  // Stops here and not only in the base, because by the time a base destructor runs the journal
  // and port members are already destroyed while a running driver could still be writing to them.
  ~TestModel() override { Stop(); }

  // Only the test driver's own type is intercepted. Another type, such as 8, goes to the real
  // factory code, so tests can also see how the model copes with what that returns.
  std::unique_ptr<CComDevice> MakeDevice(int deviceType) override {
    if (deviceType != TestDriver::kType) return CReceiverModelImpl::MakeDevice(deviceType);
    auto device = std::make_unique<HoldingDriver>(&journal, reportedType);
    if (port) device->SetPort(port);
    // The model implements several sink interfaces; the cast names the one the driver reports
    // through.
    device->SetStatusSink(static_cast<IReceiverDeviceSink*>(this));
    device->SetModel(this);
    // Taken before the return gives up ownership, since the caller holds the device from then on.
    driver = device.get();
    return device;
  }
  // Marks a connect as requested, without which ordinary command ids are dropped. Stop clears the
  // request, so a test that restarts the model has to call this again.
  void allowCommands() { SetConnectRequested(true); }

  // Outlives the devices: "command <id>" per command executed.
  testsupport::Journal journal;
  // The port the next device is made with; the null port when empty.
  std::shared_ptr<vrn::comm::vrn_ports::IPort> port;
  // Borrowed pointer to the latest driver made. It is null until Start has made one and dangles
  // once Stop has released the device, so tests use it between the two, except where the model
  // gives the driver up alive.
  HoldingDriver* driver = nullptr;
  // The type the next device reports of itself.
  int reportedType = TestDriver::kType;
};

// The commands of a journal, without its reads.
Names Commands(const testsupport::Journal& journal) {
  // HoldingDriver's status entries are left out as well; the order of the commands is kept.
  Names commands;
  for (const std::string& entry : journal.entries())
    if (entry.starts_with("command")) commands.push_back(entry);
  return commands;
}

// Sets the type alone; the remaining parameters keep their defaults.
ConnectionParams ParamsOfType(int type) {
  ConnectionParams params;
  params.deviceType = type;
  return params;
}

// Waits (real time, bounded) until the driver has executed n commands.
std::vector<int> Executed(TestDriver& driver, std::size_t n) {
  // At most 400 naps of 5 ms, about two seconds. When time runs out the short list is returned as
  // it is, so the caller's comparison fails and shows which commands did arrive.
  for (int i = 0; i < 400 && driver.executed().size() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return driver.executed();
}

TEST(ReceiverModel, NewModelHasNoDevice) {
  TestModel model;
  EXPECT_EQ(model.GetConnectionStatus(), ECS_DISCONNECTED);
  EXPECT_EQ(model.GetDeviceType(), -1);
  EXPECT_FALSE(model.IsThreadRunning());
  model.Stop();  // never started: nothing happens
  // The parameters describe what to connect to next, so they name type 1 by default even though
  // GetDeviceType has just answered -1 for the device in use.
  EXPECT_EQ(model.GetConnectionParams()->deviceType, 1);
  // The interface can be instantiated by itself and then gives the same neutral answers, except
  // that its parameters are null, so a caller holding a bare one must check the pointer.
  IReceiverModel placeholder;
  EXPECT_EQ(placeholder.GetConnectionStatus(), ECS_DISCONNECTED);
  EXPECT_EQ(placeholder.GetDeviceType(), -1);
  EXPECT_EQ(placeholder.GetConnectionParams(), nullptr);
}

TEST(ReceiverModel, CommandsSubmittedBeforeStartRunInOrderOnceItRuns) {
  TestModel model;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  // False means "not posted now", not "lost": with no thread running the command is put on a
  // pending list, and Start posts that list in order. Hence 10 and 11 come out ahead of 12, which
  // is submitted to the running model and answers true.
  EXPECT_FALSE(model.SubmitCommand(CReceiverCommand(10)));
  EXPECT_FALSE(model.SubmitCommand(CReceiverCommand(11)));
  ASSERT_TRUE(model.Start());
  EXPECT_TRUE(model.Start());  // already running: nothing changes
  EXPECT_TRUE(model.SubmitCommand(CReceiverCommand(12)));
  EXPECT_EQ(Executed(*model.driver, 3), (std::vector<int>{10, 11, 12}));
  EXPECT_EQ(model.GetDeviceType(), TestDriver::kType);
}

TEST(ReceiverModel, ThreadRunsTheDeviceLoopOverAPseudoTerminal) {
  testsupport::Pty pty;
  testsupport::ScopedComPort com(94, pty.path());
  auto port = std::make_shared<vrn::comm::vrn_ports::CWCE_RS232Port>();
  ASSERT_TRUE(port->open(com.name().c_str(), false, nullptr));
  pty.releaseSlave();
  TestModel model;
  model.port = port;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  // Moving the driver to this status is also what makes the later Stop send a disconnect, the
  // "command 2" in the final journal.
  model.driver->SetConnectionStatus(ECS_DEV_FOUND);
  pty.send("hello\n");
  // Six is the length of "hello" plus the newline.
  EXPECT_EQ(model.driver->waitDispatched(6), "hello\n");
  model.SubmitCommand(CReceiverCommand(10));
  EXPECT_EQ(Executed(*model.driver, 1), std::vector<int>{10});
  model.Stop();
  // Read from the journal and not from the driver, which Stop has released by now.
  EXPECT_EQ(Commands(model.journal), (Names{"command 10", "command 2", "command 0"}));
}

TEST(ReceiverModel, HeldCommandsWaitForTheNextStart) {
  TestModel model;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  // The thread keeps running, yet a submission now goes to the pending list and answers false.
  // Neither the hold nor the Stop that follows discards that list, so 10 is still there to be
  // joined by 11.
  model.HoldCommands();
  EXPECT_FALSE(model.SubmitCommand(CReceiverCommand(10)));
  model.Stop();
  EXPECT_FALSE(model.SubmitCommand(CReceiverCommand(11)));
  // Stopping forgets the connect request: the model asks again.
  model.allowCommands();
  ASSERT_TRUE(model.Start());
  // This is the second driver, made by the second Start, so its list holds nothing from the first
  // run.
  EXPECT_EQ(Executed(*model.driver, 2), (std::vector<int>{10, 11}));
}

// No allowCommands here. Of the five ids only 1 and 214 get through; 10 and 55 were submitted
// ahead of 214, so their absence from the result means they were dropped and not merely late.
TEST(ReceiverModel, UntilAConnectIsAskedOnlyConnectAndPortJobsPass) {
  TestModel model;
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  for (int id : {10, 1, 55, 214, 3}) model.SubmitCommand(CReceiverCommand(id));
  EXPECT_EQ(Executed(*model.driver, 2), (std::vector<int>{1, 214}));
}

// The pending list is 10, 2, 11, 12. Start posts 10, meets the disconnect and throws away the
// rest, so 11 and 12 do not run. Command 13 is submitted afterwards and does run; had 11 or 12
// survived, they would stand before it.
TEST(ReceiverModel, DisconnectInThePendingListDiscardsWhatFollows) {
  TestModel model;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  for (int id : {10, 2, 11, 12}) model.SubmitCommand(CReceiverCommand(id));
  ASSERT_TRUE(model.Start());
  // The device is not connected: the disconnect itself is not posted either.
  model.SubmitCommand(CReceiverCommand(13));
  EXPECT_EQ(Executed(*model.driver, 2), (std::vector<int>{10, 13}));
}

TEST(ReceiverModel, DisconnectReachesAConnectedDevice) {
  TestModel model;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  // The status has to be set before the disconnect is submitted: as the pending-list test shows, a
  // disconnect for an unconnected device is not posted.
  model.driver->SetConnectionStatus(ECS_DEVICE_READY);
  model.SubmitCommand(CReceiverCommand(2));
  EXPECT_EQ(Executed(*model.driver, 1), std::vector<int>{2});
}

// A GNSS receiver is told it is being disconnected before the command
// reaches it; other devices only get the command.
TEST(ReceiverModel, OnlyAGnssReceiverIsToldOfTheDisconnectFirst) {
  // Each row pairs a reported type with whether a status entry must precede the command. Types 1,
  // 4, 10 and 11 are the ones told.
  const struct {
    int type;
    bool told;
  } rows[] = {{1, true},
              {4, true},
              {10, true},
              {11, true},
              {0, false},
              {2, false},
              {3, false},
              {5, false},
              {6, false},
              {8, false},
              {9, false},
              {12, false},
              {TestDriver::kType, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    TestModel model;
    // Changes only what the driver says of itself. The parameters still ask for the test type,
    // because a row's own type would send MakeDevice to the real factory.
    model.reportedType = row.type;
    model.allowCommands();
    model.SetConnectionParams(ParamsOfType(TestDriver::kType));
    ASSERT_TRUE(model.Start());
    model.driver->SetConnectionStatus(ECS_DEVICE_READY);
    model.SubmitCommand(CReceiverCommand(2));
    // Waiting for the command comes first: the status, if there is one, is journalled before it,
    // so the journal is complete for this comparison once the command has run.
    ASSERT_EQ(Executed(*model.driver, 1), std::vector<int>{2});
    Names seen;
    for (const std::string& entry : model.journal.entries())
      if (entry.starts_with("status") || entry == "command 2") seen.push_back(entry);
    // The comparison covers order as well as presence: status 1 has to stand before command 2. For
    // the other types the list also shows that SetConnectionStatus itself leaves no status entry.
    EXPECT_EQ(seen, row.told ? (Names{"status 1", "command 2"}) : (Names{"command 2"}));
  }
}

// No connect was requested here, yet both commands arrive: what Stop posts on its own account is
// not held back by the filter applied to submitted commands. The disconnect goes first because
// command 0 ends the loop.
TEST(ReceiverModel, StopPostsDisconnectAndStopToAFoundDevice) {
  TestModel model;
  // An open port, so that the loop has no closed line to report.
  model.port = std::make_shared<testsupport::ScriptedPort>();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  model.driver->SetConnectionStatus(ECS_DEV_FOUND);
  model.Stop();
  EXPECT_FALSE(model.IsThreadRunning());
  EXPECT_EQ(model.GetDeviceType(), -1);  // released: the built-in device again
  EXPECT_EQ(Commands(model.journal), (Names{"command 2", "command 0"}));
}

TEST(ReceiverModel, StopPostsOnlyTheStopToADeviceNotFound) {
  TestModel model;
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  // This status is enough for a submitted disconnect to reach the device, but not for Stop to add
  // one of its own; that takes ECS_DEV_FOUND, as in the test above.
  model.driver->SetConnectionStatus(ECS_DEVICE_READY);
  model.Stop();
  EXPECT_EQ(Commands(model.journal), Names{"command 0"});
}

TEST(ReceiverModel, DeviceTypeWithoutADriverStartsNoThread) {
  TestModel model;
  model.allowCommands();
  // TestModel passes type 8 on to the base class, which has no driver for it. Start then fails
  // before any thread exists, and a submitted command answers false as it does on a stopped model.
  model.SetConnectionParams(ParamsOfType(8));
  EXPECT_FALSE(model.Start());
  EXPECT_FALSE(model.IsThreadRunning());
  EXPECT_FALSE(model.SubmitCommand(CReceiverCommand(10)));
}

// A loop that does not end within both joins is reported and left running;
// its device is kept, not deleted under it.
TEST(ReceiverModel, ThreadThatDoesNotStopIsReportedNotKilled) {
  // Replaces the clock before the model is created, so the long wait inside Stop can be run
  // through quickly by moving the time by hand.
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  testsupport::TraceCapture trace;
  auto model = std::make_unique<TestModel>();
  model->SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model->Start());
  // Copied out because the test takes over the driver: the model lets go of it in Stop without
  // deleting it.
  HoldingDriver* driver = model->driver;
  // Has to be set before Stop, or the loop could take command 0 and end in time.
  driver->holdStop(true);
  // The final wait of the thread stop waits for the clock to move.
  std::atomic<bool> stopped{false};
  // Stop blocks this thread, so the clock is moved from another one: 50 ms of model time for
  // roughly each millisecond of real time. It runs until Stop has returned.
  std::thread ticker([&] {
    while (!stopped.load()) {
      clock.advanceMs(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  model->Stop();
  stopped = true;
  ticker.join();
  EXPECT_FALSE(model->IsThreadRunning());
  EXPECT_TRUE(trace.contains("Terminating ReceiverModel"));
  EXPECT_TRUE(trace.contains("Stopping Receiver Thread took"));
  // The model already answers as if it had no device, although the old one is still running its
  // loop.
  EXPECT_EQ(model->GetDeviceType(), -1);
  // The loop still runs on the kept device; once it ends, it is ours to free.
  driver->holdStop(false);
  EXPECT_TRUE(driver->waitRunEnded());
  // The driver signals from inside Run, so its thread still has to return from there; the pause
  // leaves it time before the object is freed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  model.reset();
  // The model gave the driver up without deleting it, so this is its one deletion.
  delete driver;
}

TEST(ReceiverModel, StationSnapshotStartsNeutral) {
  TestModel model;
  ReceiverStateRecord state;
  // A value that is not neutral, so the zero expected below proves that GetStationState writes the
  // field and does not just leave it alone.
  state.word1 = 99;
  model.GetStationState(state);
  EXPECT_EQ(state.word1, 0u);
  // Neutral does not mean zero: several fields start at -1 and others at 1, 2 or 4. Widening to
  // long long lets one table hold fields of different types, and the field name identifies the row
  // that fails.
  const struct {
    const char* field;
    long long value, expected;
  } rows[] = {{"word4", state.word4, 1},   {"word5", state.word5, -1},
              {"word7", state.word7, -1},  {"word10", state.word10, 2},
              {"word11", state.word11, 4}, {"key", state.key, -1},
              {"flag", state.flag, 0},     {"receivedTick", state.receivedTick, 0}};
  for (const auto& row : rows) EXPECT_EQ(row.value, row.expected) << row.field;
  // No station has reported, so a lookup by key finds nothing and says so through its result.
  EXPECT_FALSE(model.GetStationStateByKey(7, state));
  model.EraseStationState(7);  // nothing to erase
}

TEST(ReceiverModel, CommandsOfTheModelItself) {
  TestModel model;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  EXPECT_TRUE(model.SetPowerOnSlotOff());
  EXPECT_TRUE(model.SetPowerOnSlotOn());
  EXPECT_TRUE(model.StartFileTransfer(DataTransferParams()));
  // Switching the slot off and on both travel as command 201, so the id alone does not tell them
  // apart; the file transfer is command 21.
  EXPECT_EQ(Executed(*model.driver, 3), (std::vector<int>{201, 201, 21}));
  model.Stop();
  EXPECT_FALSE(model.SetPowerOnSlotOff());  // waits for the next start
}

// A fresh model hands out 2 first and then counts up by one, so 0 and 1 are not among the tokens
// it gives out here.
TEST(ReceiverModel, SyncTokensCountFromTwo) {
  TestModel model;
  EXPECT_EQ(model.GenerateNewSyncToken(), 2u);
  EXPECT_EQ(model.GenerateNewSyncToken(), 3u);
  EXPECT_EQ(model.GenerateNewSyncToken(), 4u);
}

// ---- Listener lists and sink routes ------------------------------------------

class Probe : public CRTListener {
 public:
  // The log is held by reference, so it must be declared before the model that owns the probe. The
  // deletion counter is optional. By default the probe tells its list to delete it.
  Probe(std::string name, Names& log, std::atomic<int>* deletions = nullptr, bool deleteOnRemove = true)
      : name_(std::move(name)), log_(log), deletions_(deletions), deleteOnRemove_(deleteOnRemove) {}
  ~Probe() override {
    if (deletions_ != nullptr) ++*deletions_;
  }
  // Ignores the message and logs only the name, so the log is the order in which lists were
  // notified.
  bool handle(CMessageBase*) override {
    log_.push_back(name_);
    return true;
  }
  // Decides whether an ordinary list deletes the probe. The bs list is the exception: the tests
  // below show it deleting its listener whatever the answer.
  bool isOwnedByList() override { return deleteOnRemove_; }

 private:
  std::string name_;
  Names& log_;
  std::atomic<int>* deletions_;
  bool deleteOnRemove_;
};

// One probe in every list, named after its list.
void RegisterProbes(CReceiverModel& model, Names& log) {
// The included definition file expands to one line per list. Turning the field into a string makes
// each probe's name equal to the list name used in the route table. The model frees the probes.
#define SONDREL_LISTENER_LIST(field, Name) model.Add##Name(new Probe(#field, log));
// For lists entered without an Add method of their own: the probe goes in through the list's id.
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) model.List(ListId::k##Name).Add(new Probe(#field, log));
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
}

// One expectation: calling the operation with a message of this id must notify exactly these
// lists, in this order. The call is a plain function pointer, which works because the lambdas
// capture nothing.
struct RouteRow {
  const char* operation;
  void (*call)(CReceiverModelImpl& model, CMessageBase& message);
  std::int32_t id;
  Names lists;
};

// Supplies the first two fields of a row, the operation's name and the call. The cast picks the
// interface, as the model inherits from several sinks.
#define CALL(Interface, Operation) \
#Operation,                      \
      [](CReceiverModelImpl & m, CMessageBase & message) { static_cast<Interface&>(m).Operation(message); }

// The lists each sink operation notifies, in order.
const std::vector<RouteRow>& Routes() {
  // An empty list is a claim too: the operation must notify no one. An operation is repeated where
  // the id changes the route: OnEpochMarker notifies the data listeners for 4 and 5 but not for 9.
  // Order differs between similar rows, for example OnGGA reaches data before time and OnGST time
  // before data.
  static const std::vector<RouteRow> rows = {
      {CALL(IReceiverDeviceSink, OnTransferEvent), 126, {"transferEventListeners"}},
      {CALL(IReceiverDeviceSink, OnEpochMarker), 4, {"dataListeners", "epochListeners"}},
      {CALL(IReceiverDeviceSink, OnEpochMarker), 5, {"dataListeners", "epochListeners"}},
      {CALL(IReceiverDeviceSink, OnEpochMarker), 9, {"epochListeners"}},
      {CALL(IReceiverDeviceSink, OnReply),
       2,
       {"replyListeners", "replyListeners2", "replyListeners3", "replyListeners4", "replyListeners5",
        "lhListeners", "replyLcListeners", "replyListeners6", "almanacListeners"}},
      {CALL(IReceiverDeviceSink, OnChunkFrame), 6, {"chunkListeners"}},
      {CALL(IReceiverDeviceSink, OnPG), 18, {"positionListeners"}},
      {CALL(IReceiverDeviceSink, OnLC), 105, {"replyLcListeners", "dataListeners", "positionListeners"}},
      {CALL(IReceiverDeviceSink, OnSa), 106, {"dataListeners", "saListeners"}},
      {CALL(IReceiverDeviceSink, OnVG), 19, {}},
      {CALL(IReceiverDeviceSink, OnSP), 21, {}},
      {CALL(IReceiverDeviceSink, OnSG), 24, {"dataListeners", "positionListeners"}},
      {CALL(IReceiverDeviceSink, OnXS), 23, {"satListListeners"}},
      {CALL(IReceiverDeviceSink, OnIs), 44, {"satStatusListeners"}},
      {CALL(IReceiverDeviceSink, OnMsg47), 47, {"dataListeners"}},
      {CALL(IReceiverDeviceSink, OnBA), 55, {"almanacListeners"}},
      {CALL(IReceiverDeviceSink, OnGA), 56, {"dataListeners", "almanacListeners"}},
      {CALL(IReceiverDeviceSink, OnGT), 25, {"timeListeners", "positionListeners"}},
      {CALL(IReceiverDeviceSink, OnUO), 26, {"dataListeners"}},
      {CALL(IReceiverDeviceSink, OnDL), 29, {"dlListeners", "dataListeners"}},
      {CALL(IReceiverDeviceSink, OnLH), 28, {"lhListeners"}},
      {CALL(IReceiverDeviceSink, OnDO), 30, {"doListeners", "dataListeners"}},
      {CALL(IReceiverDeviceSink, OnDC), 31, {"dcListeners", "dataListeners"}},
      {CALL(IReceiverDeviceSink, OnSI), 32, {"siListeners", "dataListeners"}},
      {CALL(IReceiverDeviceSink, OnBI), 33, {"biListeners"}},
      {CALL(IReceiverDeviceSink, OnRP), 35, {"rpListeners"}},
      {CALL(IReceiverDeviceSink, OnTX), 34, {"txListeners"}},
      {CALL(IReceiverDeviceSink, OnEquals), 7, {"dataListeners"}},
      {CALL(IReceiverDeviceSink, OnCP), 81, {"dataListeners"}},
      {CALL(IReceiverDeviceSink, OnSS), 82, {"dataListeners", "satListListeners"}},
      {CALL(IReceiverDeviceSink, OnrM), 99, {"dataListeners"}},
      {CALL(IReceiverDeviceSink, OnPI), 95, {}},
      {CALL(IReceiverDeviceSink, OnCT), 100, {"ctListeners"}},
      {CALL(IReceiverDeviceSink, OnBs), 104, {"bsListeners"}},
      {CALL(IReceiverDeviceSink, OnRawChannel), 108, {"rawChannelListeners", "dataListeners"}},
      {CALL(IReceiverDeviceSink, OnND), 64, {}},
      {CALL(IReceiverDeviceSink, OnNB), 65, {"nbListeners"}},
      {CALL(IReceiverDeviceSink, OnDN), 12, {}},
      {CALL(IReceiverDeviceSink, OnDn), 13, {}},
      {CALL(IReceiverDeviceSink, OnRR), 14, {}},
      {CALL(IStationDeviceSink, OnStationEvent), 111, {"stationEventListeners"}},
      {CALL(IStationDeviceSink, OnStationData), 0, {"epochListeners"}},
      {CALL(IStationDeviceSink, OnStationRecord), 0, {"stationRecordListeners"}},
      {CALL(IStationDeviceSink, OnVersionInfo), 0, {"stationVersionListeners"}},
      {CALL(IStationDeviceSink, OnStation6), 0, {"stationListeners6"}},
      {CALL(IStationDeviceSink, OnStation7), 0, {"stationListeners7"}},
      {CALL(IStationDeviceSink, OnStationRecordEvent), 0, {"stationListeners8"}},
      {CALL(IStationDeviceSink, OnMeasurement), 0, {"measurementListeners"}},
      {CALL(IStationDeviceSink, OnFileProgress), 0, {"fileProgressListeners"}},
      {CALL(IStationDeviceSink, OnScanNotice2), 0, {"stationNoticeListeners2"}},
      {CALL(IStationDeviceSink, OnScanNotice3), 0, {"stationNoticeListeners3"}},
      {CALL(IStationDeviceSink, OnScanNotice4), 0, {"stationNoticeListeners4"}},
      {CALL(INmeaDeviceSink, OnGGA), 117, {"dataListeners", "timeListeners"}},
      {CALL(INmeaDeviceSink, OnGRS), 119, {"dataListeners", "timeListeners"}},
      {CALL(INmeaDeviceSink, OnGSV), 121, {"dataListeners", "satStatusListeners", "replyListeners2"}},
      {CALL(INmeaDeviceSink, OnRMC), 122, {"dataListeners", "timeListeners"}},
      {CALL(INmeaDeviceSink, OnText), 116, {"replyListeners", "replyListeners3"}},
      {CALL(INmeaDeviceSink, OnGST), 118, {"timeListeners", "dataListeners"}},
      {CALL(IAuxDeviceSink, OnAuxMessage), 0, {"auxListeners"}},
  };
  return rows;
}

// A message of the id, of the class the id names where it names one: the
// model takes a message as its class by its id.
std::unique_ptr<CMessageBase> MessageOfId(std::int32_t id) {
  // The factory is asked first and gives null for an id it has no class for; then the NMEA classes
  // are tried, and a plain TestMessage is the fallback. A wrong class here would make the model
  // read the message as something it is not.
  if (std::unique_ptr<CKVLMessage> made = CreateKVLMessage(id)) return made;
  // Built anew on every call, because the matching sentence is moved out to the caller.
  std::unique_ptr<CMessageBase> sentences[] = {
      std::make_unique<NmeaTextReply>(),  std::make_unique<NmeaGgaMessage>(),
      std::make_unique<NmeaGstMessage>(), std::make_unique<NmeaGrsMessage>(),
      std::make_unique<NmeaGsaMessage>(), std::make_unique<NmeaGsvMessage>(),
      std::make_unique<NmeaRmcMessage>(),
  };
  for (std::unique_ptr<CMessageBase>& sentence : sentences)
    if (sentence->id() == id) return std::move(sentence);
  return std::make_unique<TestMessage>(id);
}

TEST(ReceiverModel, EachSinkOperationNotifiesItsListsInOrder) {
  for (const RouteRow& row : Routes()) {
    SCOPED_TRACE(std::string(row.operation) + " " + std::to_string(row.id));
    // Declared before the model, so it outlives the probes that refer to it. Each row gets a fresh
    // pair, which keeps one route's names out of the next.
    Names log;
    TestModel model;
    RegisterProbes(model, log);
    const std::unique_ptr<CMessageBase> message = MessageOfId(row.id);
    // The model was not started, so the lists are notified within this call and the log can be
    // read right after it.
    row.call(model, *message);
    EXPECT_EQ(log, row.lists);
  }
}

TEST(ReceiverModel, EveryFamilysStatusMessagesReachTheDeviceEventLists) {
  Names log;
  TestModel model;
  RegisterProbes(model, log);
  // One status object serves all three calls. The casts choose among the interfaces, each of which
  // has its own OnMessage, and all three lead to the same list.
  ConnectionStatusMessage status(1, ECS_CONNECTING);
  static_cast<IReceiverDeviceSink&>(model).OnMessage(&status);
  static_cast<IStationDeviceSink&>(model).OnMessage(&status);
  static_cast<INmeaDeviceSink&>(model).OnMessage(&status);
  EXPECT_EQ(log, (Names{"deviceEventListeners", "deviceEventListeners", "deviceEventListeners"}));
}

// A device's messages reach the lists from the receiver thread.
TEST(ReceiverModel, DeviceMessagesReachTheListsFromTheReceiverThread) {
  Names log;
  TestModel model;
  model.AddDeviceEventListener(new Probe("deviceEventListeners", log));
  // An open port, so that the loop has no closed line to report.
  model.port = std::make_shared<testsupport::ScriptedPort>();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  ASSERT_TRUE(model.Start());
  model.driver->SetConnectionStatus(ECS_DEV_FOUND);
  // Ends the receiver thread before the log is read; the log has no lock of its own.
  model.Stop();
  EXPECT_EQ(log, Names{"deviceEventListeners"});
}

TEST(ReceiverModel, BsListenersAreReplyListenersToo) {
  Names log;
  std::atomic<int> deletions{0};
  {
    TestModel model;
    auto* bs = new Probe("bs", log, &deletions, false);
    // One Add call makes the probe reachable from both directions: the reply below and the record
    // after it each leave one "bs" in the log.
    EXPECT_TRUE(model.AddBsListener(bs));
    TestMessage reply(2);
    static_cast<IReceiverDeviceSink&>(model).OnReply(reply);
    TestMessage record(101);
    static_cast<IReceiverDeviceSink&>(model).OnBE(record);
    EXPECT_EQ(log, (Names{"bs", "bs"}));
    // Deletes the probe although it answers that no list owns it, so the pointer must not be used
    // from here on.
    EXPECT_TRUE(model.RemoveBsListener(bs));
    EXPECT_EQ(deletions.load(), 1);
    // A listener that asks the lists to delete it is still deleted once.
    auto* eager = new Probe("eager", log, &deletions, true);
    model.AddBsListener(eager);
    // This probe sits in the bs and the reply lists and asks to be deleted, so both could claim
    // it. The count goes from 1 to 2, not 3.
    EXPECT_TRUE(model.RemoveBsListener(eager));
    EXPECT_EQ(deletions.load(), 2);
    EXPECT_FALSE(model.RemoveBsListener(nullptr));
  }
  // The model is gone now, and the unchanged count shows that its destructor had nothing left to
  // free.
  EXPECT_EQ(deletions.load(), 2);
}

// A second removal, or the removal of one the bs list never held, must not
// free a listener twice or under the list that still holds it.
TEST(ReceiverModel, RemovingABsListenerDeletesOnlyWhatTheBsListHeld) {
  Names log;
  std::atomic<int> deletions{0};
  TestModel model;
  auto* bs = new Probe("bs", log, &deletions, false);
  model.AddBsListener(bs);
  EXPECT_TRUE(model.RemoveBsListener(bs));
  // The listener is already freed, so the model has to decide by looking for the address in its
  // list, without touching the object.
  EXPECT_FALSE(model.RemoveBsListener(bs));
  EXPECT_EQ(deletions.load(), 1);

  auto* reply = new Probe("reply", log, &deletions, false);
  model.AddReplyListener(reply);
  // Registered only as a reply listener: the bs removal must refuse it and leave it alive, which
  // the reply delivered below confirms.
  EXPECT_FALSE(model.RemoveBsListener(reply));
  EXPECT_EQ(deletions.load(), 1);
  TestMessage message(2);
  static_cast<IReceiverDeviceSink&>(model).OnReply(message);
  EXPECT_EQ(log, Names{"reply"});
  // An ordinary list leaves alone a listener that says it is not owned, so the test has to delete
  // it.
  EXPECT_TRUE(model.RemoveReplyListener(reply));
  delete reply;
}

TEST(ReceiverModel, TheModelDeletesEveryListenerItOwnsOnce) {
  std::atomic<int> deletions{0};
  Names log;
  {
    TestModel model;
    // Held by two lists and owned by both, yet it may be freed only once. With "raw" and "bs" that
    // makes the total of 3.
    auto* shared = new Probe("shared", log, &deletions);
    model.AddDataListener(shared);
    model.AddTimeListener(shared);
    model.AddRawChannelListener(new Probe("raw", log, &deletions));
    // The model owns a bs listener, whatever it answers.
    model.AddBsListener(new Probe("bs", log, &deletions, false));
  }
  EXPECT_EQ(deletions.load(), 3);
}

// The application deletes a listener it keeps, after the model has gone.
TEST(ReceiverModel, TheModelLeavesAListenerTheApplicationKeepsAlive) {
  std::atomic<int> deletions{0};
  Names log;
  auto* kept = new Probe("kept", log, &deletions, false);
  {
    TestModel model;
    model.AddDataListener(kept);
    model.AddTimeListener(kept);
    model.AddReplyListener(new Probe("owned", log, &deletions));
  }
  // Only "owned" has been deleted; "kept" was in two lists and survived both, so it can still be
  // called. The second deletion is the test's own.
  EXPECT_EQ(deletions.load(), 1);
  TestMessage message(2);
  EXPECT_TRUE(kept->handle(&message));
  EXPECT_EQ(log, Names{"kept"});
  delete kept;
  EXPECT_EQ(deletions.load(), 2);
}

TEST(ReceiverModel, PortObserversNeedADevice) {
  TestModel model;
  EXPECT_FALSE(model.AddPortObserver(nullptr));
  EXPECT_FALSE(model.RemovePortObserver(nullptr));
}

// A test driver (whose texts and reserved queries answer with what they were
// asked) that notes the other pass-throughs and can keep Interrupt inside
// until a gate opens.
class PassThroughDevice : public TestDriver {
 public:
  // The call is noted before the lock is taken, since note locks the same non-recursive mutex.
  // Then the entry is announced and the thread stays inside until the gate is open; without a hold
  // it passes at once.
  void Interrupt() override {
    note("interrupt");
    std::unique_lock guard(lock_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(guard, [&] { return !hold_; });
  }
  void ResumeAfterInterrupt() override { note("resume"); }
  void AbortTransaction() override { note("abort exchange"); }

  // Has to be called before Interrupt. It wakes no one, because closing the gate cannot let a
  // waiter continue.
  void hold() {
    std::scoped_lock guard(lock_);
    hold_ = true;
  }
  void release() {
    std::scoped_lock guard(lock_);
    hold_ = false;
    changed_.notify_all();
  }
  // Returns false if nobody has entered within the time limit. The flag is not reset, so it tells
  // of the first entry only.
  bool waitEntered() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, testsupport::kSoon, [&] { return entered_; });
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads go on
  // noting calls.
  Names calls() {
    std::scoped_lock guard(lock_);
    return calls_;
  }

 private:
  void note(const std::string& call) {
    std::scoped_lock guard(lock_);
    calls_.push_back(call);
  }

  // Guards the gate, the entry flag and the list of calls.
  std::mutex lock_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool entered_ = false;
  Names calls_;
};

TEST(ReceiverModel, PassThroughsReachTheCurrentDeviceAndBringItsAnswersBack) {
  // A row checks both directions: the result is what the device's answer became on its way back,
  // and the calls are what the device noted. The calls are empty where PassThroughDevice does not
  // note the operation.
  struct Row {
    const char* name;
    std::string (*call)(CReceiverModel&);
    std::string result;
    Names calls;
  };
  const Row rows[] = {
      {"GetErrorText",
       [](CReceiverModel& m) {
         CVrnStringW text;
         m.GetErrorText(text, 7, -3);
         return platform::WideToUtf8(text.str());
       },
       "error 7 -3",
       {}},
      {"GetExtendedErrorText",
       [](CReceiverModel& m) {
         CVrnStringW text;
         m.GetExtendedErrorText(text, 8, 4);
         return platform::WideToUtf8(text.str());
       },
       "extended 8 4",
       {}},
      {"ReservedHook25", [](CReceiverModel& m) { return std::to_string(m.ReservedHook25()); }, "25", {}},
      {"ReservedHook26", [](CReceiverModel& m) { return std::to_string(m.ReservedHook26()); }, "26", {}},
      {"GetDeviceType",
       [](CReceiverModel& m) { return std::to_string(m.GetDeviceType()); },
       std::to_string(TestDriver::kType),
       {}},
      {"Interrupt",
       [](CReceiverModel& m) {
         m.Interrupt();
         return std::string();
       },
       "",
       {"interrupt"}},
      {"ResumeAfterInterrupt",
       [](CReceiverModel& m) {
         m.ResumeAfterInterrupt();
         return std::string();
       },
       "",
       {"resume"}},
      {"a station stop aborts the running exchange",
       [](CReceiverModel& m) {
         m.StopContinuousData();
         return std::string();
       },
       "",
       {"abort exchange"}},
  };
  // Locking must change nothing in a single-threaded call, so each row runs with and without it
  // and expects the same outcome.
  for (const bool locking : {false, true}) {
    for (const Row& row : rows) {
      TestModel model;
      PassThroughDevice device;
      model.GetDeviceProxy()->SetDevice(&device);
      if (locking) model.GetDeviceProxy()->EnableLocking();
      EXPECT_EQ(row.call(model), row.result) << row.name << (locking ? ", locking enabled" : "");
      EXPECT_EQ(device.calls(), row.calls) << row.name << (locking ? ", locking enabled" : "");
      // The device is a local declared after the model and so is destroyed first; taking it out of
      // the proxy keeps the model from holding a dead device.
      model.GetDeviceProxy()->SetDevice(nullptr);
    }
  }
  TestModel model;
  PassThroughDevice device;
  model.GetDeviceProxy()->SetDevice(&device);
  // Tested apart from the table because its effect is a flag in the driver and not a noted call.
  model.StopProcessingCommandsAndClearBuffer();
  EXPECT_TRUE(device.stopFlag());
  model.GetDeviceProxy()->SetDevice(nullptr);
}

// A pass-through is a call through the proxy: while the connection worker
// has locking enabled, a swap of the device waits for it to leave the device.
TEST(ReceiverModel, ASwapWaitsForAPassThroughInsideTheDevice) {
  TestModel model;
  PassThroughDevice device;
  DeviceProxy& proxy = *model.GetDeviceProxy();
  proxy.SetDevice(&device);
  // Without locking the proxy does not make a swap wait for calls in progress, which is the
  // behaviour under test.
  proxy.EnableLocking();
  device.hold();
  std::thread inside([&] { model.Interrupt(); });
  // Makes sure the call is already inside the device; otherwise the swap could come first and
  // finish without waiting.
  ASSERT_TRUE(device.waitEntered());
  // The async policy forces a separate thread. A deferred task would not start until get, and
  // wait_for would report deferred, not timeout.
  auto swap = std::async(std::launch::async, [&] { proxy.SetDevice(nullptr); });
  EXPECT_EQ(swap.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the device was swapped while a pass-through was inside it";
  // Opens the gate so that Interrupt can return; only then can the swap finish and get come back.
  device.release();
  inside.join();
  swap.get();
  EXPECT_EQ(model.GetDeviceType(), -1);
}

// The application posts from several threads while the model starts and
// stops: nothing is lost twice, nothing races.
TEST(ReceiverModel, CommandsFromSeveralThreadsWhileStartingAndStopping) {
  TestModel model;
  model.allowCommands();
  model.SetConnectionParams(ParamsOfType(TestDriver::kType));
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  // Three posters with ids 100 to 102 submit without pause, meeting the model before, during and
  // after each of the five runs. Nothing is expected of which commands get through; the test is
  // about surviving the overlap.
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        model.SubmitCommand(CReceiverCommand(100 + t, i));
        if (i % 50 == 0) std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(model.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    model.Stop();
  }
  // Must come before the joins, since the posters loop until they see it, and they have to be
  // finished before the model they use is destroyed.
  stop = true;
  for (std::thread& poster : posters) poster.join();
}

}  // namespace
