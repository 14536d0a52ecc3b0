#include "listeners/data_link_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "model/receiver_model_impl.h"
#include "platform/callback_timers.h"
#include "platform/clock.h"
#include "support/recording_event_sink.h"
#include "support/test_message.h"
#include "support/text_frames.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::Posted;
using testsupport::RecordingEventSink;
using Events = std::vector<RecordingEventSink::Event>;
using Record = CDataLinkListener::Record;

constexpr std::int64_t kTickWrapMs = std::int64_t{1} << 32;

// When set, a look-up waits for `hold`, telling `held` it is there: in the
// look-up of a model, or in the model's search of its list, once that found
// what it found.
struct Hold {
  std::shared_future<void> hold;
  std::promise<void> held;
  std::atomic<bool> inLookUp{false};
  std::atomic<bool> afterSearch{false};

  void wait() {
    held.set_value();
    hold.wait();
  }
};
Hold* g_hold = nullptr;

class HoldingModel : public CReceiverModelImpl {
 public:
  CRTListener* FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) override {
    CRTListener* found = CReceiverModelImpl::FindDlListenerBySink(sink);
    if (g_hold != nullptr && g_hold->afterSearch.exchange(false)) g_hold->wait();
    return found;
  }
};

// The models the timers search, by receiver index, with the look-ups they made.
struct Models {
  CReceiverModelImpl* byIndex[2] = {nullptr, nullptr};
  std::atomic<int> lookups{0};
  std::atomic<int> lastIndex{-1};
  Hold hold;
};
Models* g_models = nullptr;

IReceiverModel* TestModelOf(std::int32_t index) {
  Models& m = *g_models;
  m.lastIndex = index;
  if (m.hold.inLookUp.exchange(false)) m.hold.wait();
  ++m.lookups;
  return index == 0 || index == 1 ? m.byIndex[index] : nullptr;
}

std::unique_ptr<CKVLMessage> LinksMessage(std::string_view records) {
  return testsupport::DecodedTextFrame(message_ids::kDL, "DL", ",LINKS,", records);
}

// A "DL" that counts no links, which the decoder leaves empty (and invalid).
std::unique_ptr<CKVLMessage> NoLinksMessage() {
  const std::string frame = testsupport::TextFrame("DL", ",LINKS,", "0,{a,B,1,2,3,4,1.5}");
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(message_ids::kDL);
  message->decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  return message;
}

std::vector<std::int32_t> Ages(CDataLinkListener& listener) {
  std::vector<std::int32_t> ages;
  Record r;
  for (std::int32_t i = 0; listener.getRecord(i, r); ++i) ages.push_back(r.b);
  return ages;
}

std::string Key(const Record& r) { return {r.kind, r.subKind, static_cast<char>('0' + r.a)}; }

// Ends itself at its first call: a timer due no earlier than another has
// run after it, as the timer thread runs one call at a time in due order.
std::atomic<int> g_probeCalls{0};
void Probe(std::uint32_t id, const std::any&) {
  ++g_probeCalls;
  qfutils::KillCallbackTimer(Probe, id);
}

// The timers' model look-up for the life of a rig, the one before restored.
class ScopedModelLookup {
 public:
  explicit ScopedModelLookup(Models& models) {
    g_models = &models;
    g_hold = &models.hold;
    previous_ = RegisterDataLinkListener(TestModelOf);
  }
  ~ScopedModelLookup() {
    RegisterDataLinkListener(previous_);
    g_models = nullptr;
    g_hold = nullptr;
  }
  ScopedModelLookup(const ScopedModelLookup&) = delete;
  ScopedModelLookup& operator=(const ScopedModelLookup&) = delete;

 private:
  CDataLinkListener::ModelOfIndex previous_ = nullptr;
};

// A test clock, the two receiver models the timers search and a sink. The
// models delete the listeners on their lists, and their timers, before the
// look-up and the clock go.
struct DataLinkRig {
  explicit DataLinkRig(std::int64_t startMs) : clock(startMs * platform::kNsPerMs, false), use(clock) {
    models.byIndex[0] = &first;
    models.byIndex[1] = &second;
  }

  // Moves the clock by ms, which brings the next timer call, and returns
  // once that call has ended.
  void fire(std::int64_t ms) {
    const int before = g_probeCalls.load();
    ASSERT_TRUE(qfutils::SetCallbackTimer(Probe, 1, static_cast<std::uint32_t>(ms), std::any()));
    clock.advanceMs(ms);
    ASSERT_TRUE(Eventually([&] { return g_probeCalls.load() > before; }));
  }
  void advance(std::int64_t ms) { clock.advanceMs(ms); }

  platform::ManualClock clock;
  platform::ScopedClock use;
  Models models;
  ScopedModelLookup lookup{models};
  HoldingModel first;
  HoldingModel second;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
};

class DataLinkTest : public ::testing::Test, public DataLinkRig {
 protected:
  DataLinkTest() : DataLinkRig(1000) {}
};

TEST_F(DataLinkTest, EachMessageReplacesTheLinksAndIsPosted) {
  std::unique_ptr<CDataLinkListener> listener(CreateDataLinkListener(sink, 0));
  ASSERT_TRUE(listener->handle(LinksMessage("2,{a,B,1,2,3,4,5.5},{l,C,2,0,7,0,1.5}").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 0, 0)}));
  ASSERT_EQ(listener->getRecordCount(), 2);
  Record r;
  ASSERT_TRUE(listener->getRecord(1, r));
  EXPECT_EQ(Key(r), "lC2");
  EXPECT_EQ(r.b, 0);
  EXPECT_EQ(r.c, 7);
  EXPECT_FLOAT_EQ(r.e, 1.5f);

  ASSERT_TRUE(listener->handle(LinksMessage("1,{x,Y,3,9,1,0,2.0}").get()));
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 0, 0)}));
  ASSERT_EQ(listener->getRecordCount(), 1);
  ASSERT_TRUE(listener->getRecord(0, r));
  EXPECT_EQ(Key(r), "xY3");

  // Past the end, or before the start: false, the caller's record untouched.
  Record untouched;
  untouched.kind = 'q';
  EXPECT_FALSE(listener->getRecord(1, untouched));
  EXPECT_FALSE(listener->getRecord(-1, untouched));
  EXPECT_EQ(untouched.kind, 'q');

  testsupport::TestMessage impostor(message_ids::kDL + 1);
  EXPECT_FALSE(listener->handle(&impostor));
  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(DataLinkTest, TheTimerIdNamesTheReceiver) {
  const struct {
    std::int32_t index;
    std::uint32_t id;
  } rows[] = {{0, 0x2711}, {1, 0x12711}, {2, 0x2711}, {-1, 0x2711}};
  for (const auto& row : rows) {
    std::unique_ptr<CDataLinkListener> listener(CreateDataLinkListener(sink, row.index));
    EXPECT_EQ(listener->getTimerId(), row.id) << row.index;
  }
}

// The timer's calls around the ageing limit: a "DL" some time before a call,
// then the calls every 5000 ms after it, each either silent or posting once
// with every link aged to the same age.
struct AgeingRow {
  const char* name;
  std::int64_t startMs;  // the clock when the listener is made
  std::int64_t linksAt;  // ms after that, the "DL"
  std::vector<std::optional<std::int32_t>> calls;
};

TEST(DataLinkAgeing, OneSilenceAgesTheLinksOnceAtFiveSeconds) {
  const AgeingRow rows[] = {
      {"4999 ms silent: young, then aged", 1000, 1, {std::nullopt, 10, std::nullopt}},
      {"exactly 5000 ms: age 6", 1000, 0, {6, std::nullopt, std::nullopt}},
      {"4900 ms silent: young", 1000, 100, {std::nullopt, 10, std::nullopt}},
      {"the tick wraps in the silence", kTickWrapMs - 3000, 1, {std::nullopt, 10, std::nullopt}},
      {"the tick wraps at 5000 ms", kTickWrapMs - 2500, 0, {6, std::nullopt}},
  };
  for (const AgeingRow& row : rows) {
    SCOPED_TRACE(row.name);
    DataLinkRig t(row.startMs);
    CDataLinkListener* listener = CreateDataLinkListener(t.sink, 0);
    ASSERT_TRUE(t.first.List(CDataLinkListener::kList).Add(listener));
    t.advance(row.linksAt);
    ASSERT_TRUE(listener->handle(LinksMessage("2,{a,B,1,2,3,4,5.5},{l,C,2,0,7,0,1.5}").get()));
    t.sink->take();
    std::int64_t at = row.linksAt;
    std::vector<std::int32_t> ages{2, 0};  // the receiver's own
    for (std::size_t n = 0; n < row.calls.size(); ++n) {
      SCOPED_TRACE("call " + std::to_string(n + 1));
      const std::int64_t due = static_cast<std::int64_t>(n + 1) * CDataLinkListener::kAgeingPeriodMs;
      t.fire(due - at);
      at = due;
      const Events events = t.sink->take();
      if (row.calls[n]) {
        EXPECT_EQ(events, (Events{Posted(AppMessage(5028), 0, 0)}));
        ages = {*row.calls[n], *row.calls[n]};
      } else {
        EXPECT_TRUE(events.empty());
      }
      EXPECT_EQ(Ages(*listener), ages);
    }
    EXPECT_EQ(t.models.lastIndex.load(), 0);
    // The model deletes it with its timer, before the clock goes.
    EXPECT_TRUE(t.first.RemoveDlListener(listener));
  }
}

TEST_F(DataLinkTest, ANewMessageAfterAnAgedSilenceStartsAnother) {
  CDataLinkListener* listener = CreateDataLinkListener(sink, 0);
  first.AddDlListener(listener);
  ASSERT_TRUE(listener->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  sink->take();
  fire(5000);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 0, 0)}));
  EXPECT_EQ(Ages(*listener), std::vector<std::int32_t>{6});
  advance(2000);
  ASSERT_TRUE(listener->handle(LinksMessage("1,{a,B,1,1,3,4,5.5}").get()));
  sink->take();
  fire(3000);
  EXPECT_TRUE(sink->take().empty());
  fire(5000);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 0, 0)}));
  EXPECT_EQ(Ages(*listener), std::vector<std::int32_t>{9});
}

TEST_F(DataLinkTest, AnEmptyMessageAgesWithoutAnEvent) {
  CDataLinkListener* listener = CreateDataLinkListener(sink, 0);
  first.AddDlListener(listener);
  ASSERT_TRUE(listener->handle(NoLinksMessage().get()));
  ASSERT_EQ(listener->getRecordCount(), 0);
  sink->take();
  fire(5000);
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(DataLinkTest, TheSecondReceiversTimerSearchesTheSecondModel) {
  CDataLinkListener* listener = CreateDataLinkListener(sink, 1);
  second.AddDlListener(listener);
  ASSERT_TRUE(listener->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  sink->take();
  fire(5000);
  EXPECT_EQ(models.lastIndex.load(), 1);
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 1, 0)}));
}

TEST_F(DataLinkTest, ATimerWhoseListenerIsNotOnItsModelsListStopsItself) {
  // On the second model's list, but the first receiver's: its model has none.
  CDataLinkListener* listener = CreateDataLinkListener(sink, 0);
  second.AddDlListener(listener);
  ASSERT_TRUE(listener->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  sink->take();
  fire(5000);
  EXPECT_EQ(models.lookups.load(), 1);
  EXPECT_TRUE(sink->take().empty());
  EXPECT_EQ(Ages(*listener), std::vector<std::int32_t>{2});
  fire(5000);
  EXPECT_EQ(models.lookups.load(), 1) << "no further call";
}

TEST_F(DataLinkTest, TwoListenersOfOneReceiverKeepTimersOfTheirOwn) {
  auto otherSink = std::make_shared<RecordingEventSink>();
  CDataLinkListener* leaving = CreateDataLinkListener(sink, 0);
  CDataLinkListener* staying = CreateDataLinkListener(otherSink, 0);
  first.AddDlListener(leaving);
  first.AddDlListener(staying);
  EXPECT_TRUE(first.RemoveDlListener(leaving));  // deleted, and its timer with it
  ASSERT_TRUE(staying->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  otherSink->take();
  fire(5000);
  EXPECT_EQ(otherSink->take(), (Events{Posted(AppMessage(5028), 0, 0)}));
  EXPECT_TRUE(sink->take().empty());
}

// Best links over the records in order: (records, excludeSlowLink, chosen).
TEST(DataLinkBest, TheFreshestCountedLinkElseTheLastSlowOne) {
  const struct {
    const char* name;
    const char* records;
    bool exclude;
    const char* chosen;  // kind, decoder and first number; null for none
  } rows[] = {
      {"the smaller of two ages", "2,{a,B,1,3,5,0,1},{c,D,2,2,5,0,1}", false, "cD2"},
      {"the first of two equal ages", "2,{a,B,1,2,5,0,1},{c,D,2,2,5,0,1}", false, "aB1"},
      {"an 'l' link of age 0 is not a candidate", "2,{l,B,1,0,5,0,1},{c,D,2,7,5,0,1}", false, "cD2"},
      {"a link that counted nothing is not", "2,{a,B,1,1,0,0,1},{l,D,2,9,5,0,1}", false, "lD2"},
      {"nor one of age 10000", "2,{a,B,1,10000,4,0,1},{l,D,2,9,5,0,1}", false, "lD2"},
      {"age 9999 is fresh", "2,{a,B,1,9999,4,0,1},{l,D,2,9,5,0,1}", false, "aB1"},
      {"the last 'l' link", "3,{l,B,1,1,5,0,1},{a,B,3,1,0,0,1},{l,D,2,9,5,0,1}", false, "lD2"},
      {"only 'l', excluded", "1,{l,B,1,1,5,0,1}", true, nullptr},
      {"exclusion leaves the others", "2,{l,B,1,1,5,0,1},{a,B,2,8,1,0,1}", true, "aB2"},
      {"no links", nullptr, false, nullptr},
  };
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CDataLinkListener> listener(CreateDataLinkListener(sink, 0));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(
        listener->handle(row.records != nullptr ? LinksMessage(row.records).get() : NoLinksMessage().get()));
    Record r;
    r.kind = 'q';
    const bool chosen = listener->getBestRecord(r, 0, row.exclude);
    if (row.chosen == nullptr) {
      EXPECT_FALSE(chosen);
      EXPECT_EQ(r.kind, 'q');
    } else {
      ASSERT_TRUE(chosen);
      EXPECT_EQ(Key(r), row.chosen);
    }
  }
}

TEST_F(DataLinkTest, TheCurrentLinkByModeWithTheQualityOfAnOldLinkZeroedInTheCopy) {
  const struct {
    const char* name;
    const char* records;
    std::int32_t mode;
    const char* chosen;
    float quality;
  } rows[] = {
      {"mode 0: the first 'l' link", "3,{a,B,1,1,5,0,2},{l,C,2,90,5,0,3},{l,D,3,1,5,0,4}", 0, "lC2", 3},
      {"mode 0 without 'l' links", "1,{a,B,1,1,5,0,2}", 0, nullptr, 0},
      {"mode 2, 'l' of age 61", "1,{l,C,2,61,5,0,3}", 2, "lC2", 0},
      {"mode 2, 'l' of age 60", "1,{l,C,2,60,5,0,3}", 2, "lC2", 3},
      {"mode 1 excludes 'l'", "1,{l,C,2,1,5,0,3}", 1, nullptr, 0},
      {"mode 1, a link of age 6", "2,{l,C,2,1,5,0,3},{a,B,1,6,5,0,2}", 1, "aB1", 0},
      {"mode 7, a link of age 5", "1,{a,B,1,5,5,0,2}", 7, "aB1", 2},
  };
  DataLinkMonitor monitor(0);
  ASSERT_TRUE(monitor.start(sink));
  EXPECT_FALSE(monitor.hasLinks());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(monitor.listener->handle(LinksMessage(row.records).get()));
    EXPECT_TRUE(monitor.hasLinks());
    Record r;
    const bool chosen = monitor.getCurrentLink(r, row.mode);
    if (row.chosen == nullptr) {
      EXPECT_FALSE(chosen);
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(Key(r), row.chosen);
    EXPECT_FLOAT_EQ(r.e, row.quality);
  }
  // The kept record keeps its quality.
  ASSERT_TRUE(monitor.listener->handle(LinksMessage("1,{l,C,2,61,5,0,3}").get()));
  Record r;
  ASSERT_TRUE(monitor.getCurrentLink(r, 2));
  EXPECT_EQ(r.e, 0);
  ASSERT_TRUE(monitor.listener->getRecord(0, r));
  EXPECT_FLOAT_EQ(r.e, 3);
  monitor.stop();
}

TEST_F(DataLinkTest, TheMonitorPutsItsListenerOnTheListAndTakesItOffWithItsTimer) {
  DataLinkMonitor monitor(1);
  Record r;
  EXPECT_FALSE(monitor.getCurrentLink(r, 2));
  EXPECT_FALSE(monitor.hasLinks());
  ASSERT_TRUE(monitor.start(sink));
  EXPECT_FALSE(monitor.start(sink)) << "one listener at a time";
  ASSERT_NE(monitor.listener, nullptr);
  EXPECT_EQ(second.FindDlListenerBySink(sink), monitor.listener);
  EXPECT_EQ(first.FindDlListenerBySink(sink), nullptr);
  const auto links = LinksMessage("1,{a,B,1,2,3,4,5.5}");
  second.List(CDataLinkListener::kList).Notify(links.get());
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5028), 1, 0)}));
  EXPECT_TRUE(monitor.hasLinks());

  monitor.stop();  // the sanitizer sees a leak unless it was deleted
  EXPECT_EQ(monitor.listener, nullptr);
  EXPECT_EQ(second.FindDlListenerBySink(sink), nullptr);
  EXPECT_FALSE(monitor.hasLinks());
  monitor.stop();
  // No timer is left.
  const int lookups = models.lookups.load();
  fire(5000);
  EXPECT_EQ(models.lookups.load(), lookups);
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(DataLinkTest, AMonitorWithoutAModelStartsNothing) {
  models.byIndex[1] = nullptr;
  DataLinkMonitor monitor(1);
  EXPECT_FALSE(monitor.start(sink));
  EXPECT_EQ(monitor.listener, nullptr);
}

// The timer's call held while it looks its listener up.
class DataLinkRace : public DataLinkTest {
 protected:
  // Moves the clock to the next call and returns once it waits in its
  // look-up, or just after the model's search of its list.
  void holdNextCall(bool afterSearch = false) {
    models.hold.hold = release.get_future().share();
    (afterSearch ? models.hold.afterSearch : models.hold.inLookUp) = true;
    clock.advanceMs(CDataLinkListener::kAgeingPeriodMs);
    ASSERT_EQ(models.hold.held.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
  std::promise<void> release;
};

TEST_F(DataLinkRace, StopWaitsForACallThatIsLookingItsListenerUp) {
  DataLinkMonitor monitor(0);
  ASSERT_TRUE(monitor.start(sink));
  ASSERT_TRUE(monitor.listener->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  sink->take();
  holdNextCall();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    monitor.stop();
    stopped = true;
  });
  // The listener leaves the list while the call is held; stop waits for it.
  ASSERT_TRUE(Eventually([&] { return first.FindDlListenerBySink(sink) == nullptr; }));
  EXPECT_FALSE(stopped.load());
  release.set_value();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  // The call found nothing and aged nothing; none comes after.
  EXPECT_TRUE(sink->take().empty());
  const int lookups = models.lookups.load();
  fire(5000);
  EXPECT_EQ(models.lookups.load(), lookups);
}

TEST_F(DataLinkRace, ARemovalUnderTheListsLockDoesNotWaitForTheLookUp) {
  CDataLinkListener* listener = CreateDataLinkListener(sink, 0);
  first.AddDlListener(listener);
  ASSERT_TRUE(listener->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  sink->take();
  holdNextCall();
  // The list deletes it with its lock held, which the look-up needs next:
  // the deletion must not wait for the call.
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    first.RemoveDlListener(listener);
    removed = true;
  });
  const bool unblocked = Eventually([&] { return removed.load(); });
  release.set_value();
  remover.join();
  ASSERT_TRUE(unblocked);
  ASSERT_TRUE(Eventually([&] { return models.lookups.load() == 1; }));
  // The call found its listener gone and stopped its own timer.
  fire(5000);
  EXPECT_EQ(models.lookups.load(), 1);
  EXPECT_TRUE(sink->take().empty());
}

TEST_F(DataLinkRace, AListenerDeletedAfterTheLookUpFoundItIsNotAged) {
  CDataLinkListener* listener = CreateDataLinkListener(sink, 0);
  first.AddDlListener(listener);
  ASSERT_TRUE(listener->handle(LinksMessage("1,{a,B,1,2,3,4,5.5}").get()));
  sink->take();
  holdNextCall(true);  // the search found it
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    first.RemoveDlListener(listener);
    removed = true;
  });
  const bool unblocked = Eventually([&] { return removed.load(); });
  release.set_value();
  remover.join();
  ASSERT_TRUE(unblocked);
  ASSERT_TRUE(Eventually([&] { return models.lookups.load() == 1; }));
  const int lookups = models.lookups.load();
  fire(5000);
  EXPECT_EQ(models.lookups.load(), lookups);
  EXPECT_TRUE(sink->take().empty());
}

}  // namespace
