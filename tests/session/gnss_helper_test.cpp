/*
 * Tests the session object itself: how it is created and released, when it makes records, who its
 * observers are, and how its timers and posted messages behave, also when other threads take part.
 * The fixture keeps the live session in session_, so a test that releases the session has to fetch
 * the new one into it. Messages are handled on the session's window, and Flush waits for that work
 * before a journal is compared.
 */
#include "session/gnss_helper.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "session/session_test_kit.h"
#include "support/recording_event_sink.h"
#include "support/trace_capture.h"

namespace {

using sessiontest::SessionTest;
using testsupport::Eventually;
using testsupport::RecordingEventSink;
using vrn::comm::GnssHelper;
using vrn::comm::IGnssHelper;
namespace timers = vrn::comm::session_timers;

using Journal = std::vector<std::string>;

// ---- The instance ----

TEST_F(SessionTest, TheSecondGetInstanceGivesTheSameSessionWithoutInitialisingAgain) {
  // The journal is emptied first and the session flushed before the check, so a second
  // initialisation would show as a command there or as a second listener.
  IGnssHelper* first = session_;
  model(0).take();
  EXPECT_EQ(GnssHelper::GetInstance(), first);
  ASSERT_TRUE(session_->Flush());
  EXPECT_TRUE(model(0).take().empty());
  EXPECT_EQ(model(0).count(ListId::kDeviceEventListener), 1u);  // one connection-state listener
}

TEST_F(SessionTest, AReleaseGivesAFreshSessionAndASecondReleaseChangesNothing) {
  // The mark tells the two sessions apart; comparing pointers could mislead, because a new object
  // may get the old address.
  session_->SetSessionMark(0);
  GnssHelper::ReleaseInstance();
  GnssHelper::ReleaseInstance();  // no session: must not leave it unobtainable
  EXPECT_TRUE(GnssHelper::IsAccessible());
  EXPECT_EQ(GnssHelper::Current(), nullptr);
  IGnssHelper* fresh = GnssHelper::GetInstance();
  ASSERT_NE(fresh, nullptr);
  session_ = GnssHelper::Current();
  EXPECT_FALSE(fresh->GetSessionMark(0));
  // Initialised again: receiver 0 has its connection-state listener back.
  EXPECT_EQ(model(0).count(ListId::kDeviceEventListener), 1u);
}

TEST_F(SessionTest, RecordsAreMadeOnlyForTheIndexAskedFor) {
  // FindData only looks up, GetData creates: asking for 5 leaves 1 to 4 without records.
  EXPECT_EQ(session_->FindData(1), nullptr);
  GnssHelper::GnssHelperData* five = session_->GetData(5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->index_, 5u);
  for (std::uint32_t i = 1; i < 5; ++i) EXPECT_EQ(session_->FindData(i), nullptr) << i;
  EXPECT_EQ(session_->FindData(5), five);
  EXPECT_EQ(session_->GetData(5), five);
  // An index no timer code can carry gets a spare record, not a huge vector.
  EXPECT_NE(session_->GetData(0x7FFFFFFFu), nullptr);
  EXPECT_EQ(session_->FindData(0x7FFFFFFFu), nullptr);
}

TEST_F(SessionTest, ARecordStartsWithTheDefaultsOfItsMembers) {
  const GnssHelper::GnssHelperData* data = session_->GetData(3);
  EXPECT_TRUE(data->periodicRefresh_);
  EXPECT_TRUE(data->btQuvastMode_);
  EXPECT_EQ(data->lastNoteIndex_, 7);
  EXPECT_EQ(data->notesPresent_, std::vector<bool>(8, false));
  EXPECT_EQ(data->portsReply_, -1);
  EXPECT_EQ(data->roleReply_, 0);
  EXPECT_EQ(data->logTiming_.minSatellites, 5);
  EXPECT_EQ(data->logTiming_.rotationPeriod, 3600);
  EXPECT_EQ(data->logTiming_.word2, 1000);
  EXPECT_STREQ(data->logTiming_.filePrefix.c_str(), "");
}

TEST_F(SessionTest, AnObserverAddedTwiceAndRemovedOnceIsGone) {
  auto sink = std::make_shared<RecordingEventSink>();
  // AddObserver exists in both interfaces of the session; the type of the pointer selects the
  // application's set here and the hub's set in the next test.
  IGnssHelper* app = session_;
  app->AddObserver(sink);
  app->AddObserver(sink);
  session_->NotifyObservers(1, 5);
  EXPECT_EQ(sink->count(), 1u);
  app->RemoveObserver(sink);
  session_->NotifyObservers(1, 6);
  EXPECT_EQ(sink->count(), 1u);
  EXPECT_EQ(sink->take()[0], (RecordingEventSink::Event{0x8000 + 9071, 1, 5, {}}));
}

TEST_F(SessionTest, TheHubObserversAreASetOfTheirOwn) {
  auto sink = std::make_shared<RecordingEventSink>();
  vrn::comm::IGnssObserverHub* hub = session_;
  hub->AddObserver(sink);
  session_->NotifyObservers(1, 0);  // to the application's observers only
  EXPECT_EQ(sink->count(), 0u);
  hub->RemoveObserver(sink);
}

// ---- Timers ----

TEST(SessionTimers, TheSlowColumnReplacesTheDefaultsAndTheCheckStaysAtOneSecond) {
  // Number 0x2f5e belongs to no timer and reads 0 in both columns. 0x2f59, 0x2f5a and 0x2f60 keep
  // their period when the slow column is chosen.
  struct Row {
    std::uint16_t number;
    std::uint32_t normal;
    std::uint32_t slow;
  };
  const Row rows[] = {{0x2f59, 10000, 10000}, {0x2f5a, 1000, 1000},  {0x2f5b, 5000, 25000},
                      {0x2f5c, 5000, 20000},  {0x2f5d, 7000, 20000}, {0x2f5f, 5000, 15000},
                      {0x2f60, 5000, 5000},   {0x2f5e, 0, 0}};
  timers::ResetIntervals();
  for (const Row& row : rows) EXPECT_EQ(timers::IntervalMs(row.number), row.normal) << std::hex << row.number;
  timers::UseSlowIntervals();
  for (const Row& row : rows) EXPECT_EQ(timers::IntervalMs(row.number), row.slow) << std::hex << row.number;
  // The intervals are shared beyond this test, so the slow ones must not be left behind for later
  // sessions.
  timers::ResetIntervals();
}

TEST_F(SessionTest, ATickOfAStoppedTimerOrOfASuspendedReceiverDoesNothing) {
  Status(ECS_DEV_FOUND);
  ASSERT_TRUE(session_->IsTimerRunning(0, timers::kInformation));
  model(0).take();
  const std::uint32_t tick = timers::Code(0, timers::kInformation);
  // A tick during the suspension is dropped, not kept for later: after resuming, one new tick
  // yields one set of three commands.
  session_->SetTimersSuspended(0, true);
  EXPECT_TRUE(session_->AreTimersSuspended(0));
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_TRUE(model(0).take().empty());
  session_->SetTimersSuspended(0, false);
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_EQ(model(0).take(), (Journal{"103", "82", "84"}));
  // Unknown numbers, and a late tick after the stop.
  Post(qfutils::kWindowTimerMessage, timers::Code(0, 0x2f5e), 0);
  session_->StopTimer(0, timers::kInformation);
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_TRUE(model(0).take().empty());
}

// A waiting lambda holds the window, so the three ticks arrive before one can be handled. Only one
// of them is queued, which leaves a single set of commands.
TEST_F(SessionTest, AtMostOneTickPerTimerWaitsForABusyWindow) {
  Status(ECS_DEV_FOUND);
  model(0).take();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(session_->RunOnWindow([released] { released.wait(); }));  // the window is busy
  const std::uint32_t tick = timers::Code(0, timers::kInformation);
  for (int i = 0; i < 3; ++i) session_->WindowSink()->PostEvent(qfutils::kWindowTimerMessage, tick, 0);
  // Has to come before Flush, which waits for the very window this promise is holding up.
  release.set_value();
  ASSERT_TRUE(session_->Flush());
  EXPECT_EQ(model(0).take(), (Journal{"103", "82", "84"}));
  // Once handled, the next tick is taken again.
  Post(qfutils::kWindowTimerMessage, tick, 0);
  EXPECT_EQ(model(0).take(), (Journal{"103", "82", "84"}));
}

// The caller's sink pointer outlives the session; posting through it then returns false.
TEST_F(SessionTest, PostingToAReleasedSessionIsRefused) {
  const vrn::comm::EventSinkPtr sink = session_->WindowSink();
  GnssHelper::ReleaseInstance();
  session_ = nullptr;
  EXPECT_FALSE(sink->PostEvent(0x8000 + 5002, ECS_DEV_FOUND, 1));
  // ::GnssHelper is the global class, distinct from vrn::comm::GnssHelper; without a session it
  // has no sink to give.
  EXPECT_FALSE(::GnssHelper::GetDriverSink(0) != nullptr);
  ASSERT_NE(GnssHelper::GetInstance(), nullptr);  // TearDown releases it
  session_ = GnssHelper::Current();
}

TEST_F(SessionTest, ManyThreadsFindTheOneSessionAndItsRecordsWhileItsWindowWorks) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (GnssHelper::GetInstance() != static_cast<IGnssHelper*>(session_)) ++mismatches;
        // The index runs from 2 to 7 and overlaps between threads, so they compete to make the
        // same records; that is why record 7 must exist at the end.
        session_->ClearSessionMark(static_cast<std::uint32_t>(2 + (i + t) % 6));
        session_->WindowSink()->PostEvent(0x8000 + 5002, ECS_CONNECTING, 0u << 16 | 1);
        ::GnssHelper::GetDriverSink(t % 2)->NoteTraffic();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  ASSERT_TRUE(session_->Flush());
  EXPECT_NE(session_->FindData(7), nullptr);
}

TEST_F(SessionTest, TheLinkSinksReachTheLiveSessionFromADriverThread) {
  auto observer = std::make_shared<RecordingEventSink>();
  std::thread driver([&] {
    GnssHelperDriverSink* sink = ::GnssHelper::GetDriverSink(1);
    ASSERT_NE(sink, nullptr);
    sink->AddObserver(observer);
    sink->RemoveObserver(observer);
  });
  driver.join();
  // The receiver's own sink is another object with the same operations.
  EXPECT_NE(session_->GetDriverSink(1), ::GnssHelper::GetDriverSink(1));
}

// The call sleeps on the test's clock, so it runs on its own thread while this one moves the clock
// a second per round. After 30 such sleeps it gives up and writes the trace.
TEST_F(SessionTest, DisconnectAndWaitGivesUpOnAReceiverThatStaysConnected) {
  testsupport::TraceCapture trace;
  model(0).status = ECS_DEVICE_READY;
  auto done = std::async(std::launch::async, [] { ::GnssHelper::GetDriverSink(0)->DisconnectAndWait(); });
  auto ready = [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  int rounds = 0;
  for (; rounds < 40; ++rounds) {
    // The round's sleep has begun (sleptMs counts a sleep when it begins).
    ASSERT_TRUE(Eventually([&] { return ready() || clock_.sleptMs() >= 1000 * (rounds + 1); }));
    // Checked before the clock moves, so rounds counts completed sleeps: it is 30 when the call
    // returns after the thirtieth.
    if (ready()) break;
    clock_.advanceMs(1000);
  }
  done.get();
  EXPECT_EQ(rounds, 30);
  EXPECT_TRUE(trace.contains("still connected after 30 s"));
  // A receiver that is not connected: back without a round.
  model(0).status = ECS_DISCONNECTED;
  auto quick = std::async(std::launch::async, [] { ::GnssHelper::GetDriverSink(0)->DisconnectAndWait(); });
  EXPECT_EQ(quick.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // Still the 30 sleeps of 1000 from the first call; the second added none.
  EXPECT_EQ(clock_.sleptMs(), 30000);
}

}  // namespace
