/*
 * Runs whole depth sounders, each with its own reader thread, against a pseudo-terminal, the
 * simulation and a simulated Bluetooth service. A depth travels from the source through the reader
 * thread to the value listener, which posts an event to a sink; the tests wait on the sink and
 * then ask the listener for the number. The sounder takes over the listener it is given and
 * destroys it in a shutdown that succeeds, so the depth must be read before that. Where a time
 * limit of several seconds is tested, a manual clock is moved by a helper thread, because the test
 * thread is itself blocked in the wait.
 */
#include "gnss/depth_sounder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/bt_devices.h"
#include "platform/bluetooth_service.h"
#include "platform/clock.h"
#include "platform/data_folder.h"
#include "platform/ui_hooks.h"
#include "ports/ini_file.h"
#include "support/pty.h"
#include "support/recording_event_sink.h"
#include "support/scoped_com_port.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "support/wait.h"

namespace {

using namespace depth_kinds;
using vrn::comm::btm::AsyncWorkItem;

std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", sum);
  return "$" + body + "*" + digits;
}

// The -1 shows up if the listener leaves the output alone. Call it before a successful shutdown,
// since the listener pointer is null afterwards.
double HeldDepth(CDepthSounder& sounder) {
  double depth = -1;
  sounder.GetDepthListener()->getResolvedDepth(depth);
  return depth;
}

TEST(DepthPortCodes, FollowTheSettingsTable) {
  const struct {
    std::uint32_t baud;
    std::uint8_t parity, dataBits, stopBits, flow;
    // Parity 1 and 2 change places (1 gives 2, 2 gives 1) and 3 falls back to 0. Data bits 4 and 7
    // pass through, while 3 and 9 become 8. Stop bits 3 and flow 2 become 0.
    int baudCode, parityCode, dataCode, stopCode, flowCode;
  } rows[] = {
      {1200, 1, 7, 1, 1, 11, 2, 7, 1, 1},  {4800, 2, 4, 2, 0, 9, 1, 4, 2, 0},
      {9600, 0, 8, 0, 0, 8, 0, 8, 0, 0},   {57600, 3, 9, 3, 2, 5, 0, 8, 0, 0},
      {115200, 0, 3, 0, 0, 4, 0, 8, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.baud);
    DepthSerialSettings settings;
    settings.baudRate = row.baud;
    settings.parity = row.parity;
    settings.dataBits = row.dataBits;
    settings.stopBits = row.stopBits;
    settings.flowControl = row.flow;
    const DepthPortCodes codes = DepthPortCodesOf(settings);
    EXPECT_EQ(codes.baud, row.baudCode);
    EXPECT_EQ(codes.parity, row.parityCode);
    EXPECT_EQ(codes.dataBits, row.dataCode);
    EXPECT_EQ(codes.stopBits, row.stopCode);
    EXPECT_EQ(codes.flow, row.flowCode);
  }
}

// A generic NMEA sounder on a pseudo-terminal: a DPT sentence after garbage
// reaches the listener, and receiving drops once the peer is silent for the
// time-out.
TEST(CDepthSounder, SentenceOverAPtyReachesTheListenerAndSilenceEndsReceiving) {
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(3, pty.path());
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  DepthSerialSettings settings;
  // The number must match the ScopedComPort above, which ties com port 3 to the pseudo-terminal's
  // path.
  settings.port = 3;
  settings.baudRate = 4800;
  testsupport::TraceCapture trace;
  CDepthSounder sounder(kGenericNmea, 0, &settings, new CDepthValueListener(sink));
  EXPECT_EQ(sounder.GetPortName(), L"Com3");
  EXPECT_EQ(sounder.GetModelName(), L"Generic NMEA");
  ASSERT_TRUE(sounder.Start(1));
  // The line settings flush what came before them.
  ASSERT_TRUE(testsupport::Eventually([&] { return trace.contains("Depth Sounder link up"); }));
  // The explicit length 11 covers \x01, the blank, "garbage" and the line end, without the
  // literal's closing null.
  pty.send(std::string("\x01 garbage\r\n", 11) + Sentence("SDDPT,12.5,0.3") + "\r\n");
  ASSERT_TRUE(sink->waitForCount(1));
  EXPECT_DOUBLE_EQ(HeldDepth(sounder), 12.5);
  EXPECT_TRUE(sounder.IsReceiving());
  // Taken after the depth has arrived, so a little later than the last byte sent; the measured
  // silence can therefore come out shorter than the real one, and the lower bound below is 800 ms.
  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::Eventually([&] { return !sounder.IsReceiving(); }, std::chrono::seconds(3)));
  EXPECT_GE(std::chrono::steady_clock::now() - silentFrom, std::chrono::milliseconds(800));
  EXPECT_TRUE(sounder.Shutdown());
  EXPECT_FALSE(sounder.IsRunning());
  EXPECT_EQ(sounder.GetDepthListener(), nullptr) << "a clean shutdown destroys the listener";
}

TEST(CDepthSounder, ALongLineWithoutSentencesNeverOverrunsAndTheNextSentenceIsRead) {
  testsupport::Pty pty;
  const testsupport::ScopedComPort com(4, pty.path());
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  DepthSerialSettings settings;
  settings.port = 4;
  testsupport::TraceCapture trace;
  CDepthSounder sounder(kGenericNmea, 0, &settings, new CDepthValueListener(sink));
  ASSERT_TRUE(sounder.Start(5));
  // The line settings flush what came before them.
  ASSERT_TRUE(testsupport::Eventually([&] { return trace.contains("Depth Sounder link up"); }));
  // A "$" at the start keeps every byte held until the line is cleared.
  pty.send("$" + std::string(1000, 'x'));
  // No line end separates the filler from this sentence, so the reader has to pick up the new "$"
  // right behind the long run it discards.
  pty.send(Sentence("SDDPT,4.25,0.0") + "\r\n");
  ASSERT_TRUE(sink->waitForCount(1));
  EXPECT_DOUBLE_EQ(HeldDepth(sounder), 4.25);
  EXPECT_TRUE(sounder.Shutdown());
}

// Keeps each depth the listener posts, read back on the posting thread.
class DepthRecordingSink : public vrn::msgs::IEventSink {
 public:
  // Runs on the thread that posts, so the listener still holds the depth this event is about;
  // reading it later from the test thread could skip values. The listener pointer must be set
  // before the first post, as it is used without a check.
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
    double depth = -1;
    listener.load()->getResolvedDepth(depth);
    // Locked only now, so the call into the listener is made without holding this lock.
    const std::scoped_lock hold(lock_);
    depths_.push_back(depth);
    return true;
  }
  // Returns a copy, so the caller can index it while the reader thread goes on appending.
  std::vector<double> depths() {
    const std::scoped_lock hold(lock_);
    return depths_;
  }
  // Atomic because the test thread sets it and the posting thread reads it. It does not own the
  // listener.
  std::atomic<CDepthValueListener*> listener{nullptr};

 private:
  std::mutex lock_;
  std::vector<double> depths_;
};

// Sink and listener need each other: the listener is built with the sink, then the sink is told of
// the listener. The returned pointer is for a sounder to own, and the sink's copy is valid only
// until that sounder destroys the listener.
CDepthValueListener* ListenerFor(const std::shared_ptr<DepthRecordingSink>& sink) {
  auto* listener = new CDepthValueListener(sink);
  sink->listener = listener;
  return listener;
}

class DepthSimulation : public ::testing::Test {
 protected:
  testsupport::ScopedDataFolder folder_;
  // Declared before the scoped clock that refers to it: members are destroyed in reverse, so the
  // clock is still there while the scope is undone.
  platform::ManualClock clock_;
  platform::ScopedClock useClock_{clock_};
};

TEST_F(DepthSimulation, WithoutADemoFileTheFirstDepthIsTenMetresThenItWalks) {
  auto sink = std::make_shared<DepthRecordingSink>();
  CDepthSounder sounder(kSimulation, 0, nullptr, ListenerFor(sink));
  EXPECT_EQ(sounder.GetPortName(), L"Simulated CommPort");
  ASSERT_TRUE(sounder.Start(1000));
  // 14 values are the first depth, six steps handed over twice, and the first half of a seventh.
  ASSERT_TRUE(testsupport::Eventually([&] { return sink->depths().size() >= 14; }));
  EXPECT_TRUE(sounder.Shutdown());
  // Each step is handed over twice: at the step and half a second later.
  const std::vector<double> expected = {10.0,      10.003048, 10.003048, 10.006096, 10.006096,
                                        10.009144, 10.009144, 10.012192, 10.012192, 10.006096,
                                        10.006096, 10.003048, 10.003048, 10.0};
  const std::vector<double> got = sink->depths();
  // One step is 0.003048 m, a hundredth of a foot. The walk climbs four steps to 10.012192, falls
  // by two at once to 10.006096, then by one at a time to 10.0.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << i;
  EXPECT_DOUBLE_EQ(sounder.GetDemoDepth(), 10.0);
}

TEST_F(DepthSimulation, DemoDepthIsStoredAndReadBackOnStart) {
  // The query is static and so outlives any one sounder; an empty one is put back below so that
  // later tests do not inherit this lambda.
  CDepthSounder::SetDepthSideQuery([] { return false; });
  auto sink = std::make_shared<DepthRecordingSink>();
  {
    // Never started, and the sink has no listener yet, so this sounder must not post. Its scope
    // ends before the file is read, so the depth has been written by then.
    CDepthSounder sounder(kSimulation, 0, nullptr, new CDepthValueListener(sink));
    sounder.SetDemoDepth(7.5);
  }
  vrn::comm::vrn_ports::IniFile ini;
  ASSERT_TRUE(ini.Read(qfutils::GetAppFolder() + L"/depth_demo.ini"));
  EXPECT_DOUBLE_EQ(ini.GetDouble(L"TSDepthSounder", L"Depth", 0), 7.5);
  CDepthSounder sounder(kSimulation, 0, nullptr, ListenerFor(sink));
  CDepthSounder::SetDepthSideQuery({});
  ASSERT_TRUE(sounder.Start(1000));
  ASSERT_TRUE(testsupport::Eventually([&] { return !sink->depths().empty(); }));
  // The stored 7.5 comes first instead of the ten metres used when there is no demo file.
  EXPECT_DOUBLE_EQ(sink->depths()[0], 7.5);
  EXPECT_TRUE(sounder.Shutdown());
}

// A sink that holds the reader thread inside the listener until released.
class HoldingSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override {
    std::unique_lock hold(lock_);
    entered_ = true;
    changed_.notify_all();
    // Waiting gives up the lock, so waitEntered and release can get in. Once released_ is set it
    // stays set, and later posts pass straight through.
    changed_.wait(hold, [&] { return released_; });
    return true;
  }
  bool waitEntered() {
    std::unique_lock hold(lock_);
    // Gives up after five real seconds and returns false, so a reader that never posts fails the
    // test instead of hanging it.
    return changed_.wait_for(hold, std::chrono::seconds(5), [&] { return entered_; });
  }
  void release() {
    const std::scoped_lock hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

TEST_F(DepthSimulation, ThreadThatDoesNotStopKeepsItsHandleAndListener) {
  auto sink = std::make_shared<HoldingSink>();
  CDepthSounder sounder(kSimulation, 0, nullptr, new CDepthValueListener(sink));
  ASSERT_TRUE(sounder.Start(1000));
  // The reader must be stuck inside the listener before the shutdown begins, or it could simply
  // end in time.
  ASSERT_TRUE(sink->waitEntered());
  testsupport::TraceCapture trace;
  std::atomic<bool> stopped{false};
  // Each real millisecond or so moves the clock by 100 ms, so the 5000 ms limit is reached after
  // about 50 rounds.
  std::thread advancer([&] {
    while (!stopped) {
      clock_.advanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::int64_t before = clock_.nowNs();
  // The result is kept and checked later, so that the advancer is stopped and joined first.
  const bool first = sounder.Shutdown();
  stopped = true;
  advancer.join();
  EXPECT_FALSE(first);
  EXPECT_GE(clock_.nowNs() - before, std::int64_t{5000} * platform::kNsPerMs);
  EXPECT_TRUE(trace.contains("WaitForSingleObject: failed to stop Depth Sounder thread"));
  // The stuck thread is still inside the listener, so destroying it now would pull it away from
  // under a running call.
  EXPECT_NE(sounder.GetDepthListener(), nullptr);
  EXPECT_TRUE(sounder.IsRunning());
  // Must come before the second shutdown: nothing moves the clock any more, so that wait can end
  // only through the thread's exit.
  sink->release();
  EXPECT_TRUE(sounder.Shutdown()) << "the kept handle is stopped once the thread can end";
  EXPECT_EQ(sounder.GetDepthListener(), nullptr);
}

class DepthBluetooth : public ::testing::Test {
 protected:
  DepthBluetooth() {
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, service_);
    platform::UiHooks hooks;
    hooks.showUserMessage = [this](platform::UserMessageKind, const std::wstring& text) {
      // The message may come from a sounder's thread while the test polls shown(), hence the lock
      // on both sides.
      const std::scoped_lock hold(lock_);
      shown_.push_back(text);
    };
    platform::SetUiHooks(hooks);
  }
  ~DepthBluetooth() override {
    // The hooks go first because their lambda refers to this fixture; the manager is released
    // while the service is still registered.
    platform::ClearUiHooks();
    vrn::comm::btm::BtDevices::Instance()->release();
    platform::SetBluetoothService(platform::BluetoothRadio::Classic, nullptr);
  }
  std::vector<std::wstring> shown() {
    const std::scoped_lock hold(lock_);
    return shown_;
  }

  testsupport::ScopedDataFolder folder_;
  std::shared_ptr<platform::SimulatedBluetoothService> service_ =
      std::make_shared<platform::SimulatedBluetoothService>();
  std::mutex lock_;
  std::vector<std::wstring> shown_;
};

TEST_F(DepthBluetooth, BluetoothOffShowsTheManagersTextAndTheThreadEnds) {
  service_->SetPowered(false);
  // The two kinds must behave alike here: one message, then a thread that ends by itself before
  // any shutdown.
  for (const std::int32_t kind : {kGenericNmea, kSpxRd8000}) {
    SCOPED_TRACE(kind);
    shown_.clear();
    DepthSerialSettings settings;
    settings.port = CDepthSounder::kBluetoothPort;
    CDepthSounder sounder(kind, 0, &settings, new CDepthValueListener(nullptr));
    EXPECT_EQ(sounder.GetPortName(), L"Bluetooth");
    ASSERT_TRUE(sounder.Start(5));
    ASSERT_TRUE(testsupport::Eventually([&] { return !shown().empty(); }));
    ASSERT_TRUE(testsupport::Eventually([&] { return !sounder.IsRunning(); }));
    EXPECT_NE(shown()[0].find(L"Bluetooth hardware is disabled"), std::wstring::npos);
    EXPECT_TRUE(sounder.Shutdown());
  }
}

TEST_F(DepthBluetooth, PortAbove256FailsWithoutAMessageAndALaterStartMakesANewThread) {
  DepthSerialSettings settings;
  settings.port = 300;
  CDepthSounder sounder(kGenericNmea, 0, &settings, new CDepthValueListener(nullptr));
  for (int start = 0; start < 2; ++start) {
    ASSERT_TRUE(sounder.Start(5));
    // Exactly one handle in both rounds: the second start must not leave the ended thread's handle
    // open beside the new one.
    ASSERT_TRUE(testsupport::Eventually([&] { return vrnutils::OpenThreadHandles("DepthSounderThr") == 1; }));
    EXPECT_TRUE(testsupport::Eventually([&] { return !sounder.IsRunning(); }));
  }
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(sounder.Shutdown());
  // The thread had already ended, but its handle is closed only by the shutdown.
  EXPECT_EQ(vrnutils::OpenThreadHandles("DepthSounderThr"), 0u);
}

TEST(Rd8000ShutdownWorker, HandsOnTheManagersResultOrGivesUpAtItsLimit) {
  {
    // Declared outside the worker's scope because the callback assigns it and it is joined after
    // the worker is gone.
    std::thread manager;
    bool result = false;
    {
      Rd8000ShutdownWorker worker([&](int command) {
        EXPECT_EQ(command, vrn::comm::btm::BtDevicesBase::eawCommandStopIncoming);
        auto item = std::make_shared<AsyncWorkItem>(command);
        // The item is captured by value, so it lives until the signal has been given even if the
        // worker lets go of it first.
        manager = std::thread([item] { item->signal(true); });
        return item;
      });
      ASSERT_TRUE(worker.run([&](bool ok) { result = ok; }));
    }
    manager.join();
    EXPECT_TRUE(result) << "the destructor waited for the manager's answer";
  }
  platform::ManualClock clock;
  platform::ScopedClock useClock(clock);
  testsupport::TraceCapture trace;
  bool called = false;
  // Holds the item that is never signalled, so the worker can finish only by reaching its limit.
  std::shared_ptr<AsyncWorkItem> never;
  std::atomic<bool> done{false};
  std::thread advancer([&] {
    while (!done) {
      clock.advanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  {
    Rd8000ShutdownWorker worker(
        [&](int command) { return never = std::make_shared<AsyncWorkItem>(command); });
    ASSERT_TRUE(worker.run([&](bool) { called = true; }));
  }
  // Set after the worker's scope has closed: its destructor waits out the 5000 ms on the manual
  // clock, so the advancer has to keep running until then.
  done = true;
  advancer.join();
  // Giving up means the callback is not run at all, rather than being run with false.
  EXPECT_FALSE(called);
  EXPECT_TRUE(
      trace.contains("Rd8000ShutdownWorker: the Bluetooth manager did not close the link within 5000 ms"));
}

}  // namespace
