#include "device/listener_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/listener.h"
#include "support/test_message.h"

namespace {

using testsupport::TestMessage;

// What the listeners of one test did, in order: "a1" is a notified of message
// 1, "~a" is a deleted.
struct Log {
  std::vector<std::string> events;
  std::set<std::string> alive;

  std::string text() const {
    std::string out;
    for (const std::string& event : events) out += (out.empty() ? "" : " ") + event;
    return out;
  }
};

class NullSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
};

// A listener that journals what reaches it and can act once, from inside its
// first handle. Small-letter names are deleted by the list that removes
// them, capitals are not.
class JournalListener : public CRTListener {
 public:
  JournalListener(std::string name, Log& log, std::shared_ptr<vrn::msgs::IEventSink> sink = nullptr)
      : CRTListener(std::move(sink)), name(std::move(name)), log(log) {
    log.alive.insert(this->name);
  }
  ~JournalListener() override {
    log.events.push_back("~" + name);
    log.alive.erase(name);
  }

  bool handle(CMessageBase* message) override {
    log.events.push_back(name + std::to_string(message->id()));
    if (auto act = std::move(onFirstHandle)) {
      onFirstHandle = nullptr;
      act();
    }
    // Touches the listener after its action, which may have removed it.
    ++handled;
    return true;
  }
  bool isOwnedByList() override { return std::islower(static_cast<unsigned char>(name[0])) != 0; }

  std::function<void()> onFirstHandle;
  int handled = 0;

 private:
  std::string name;
  Log& log;
};

// A list and the listeners of one test, each made once by name; those still
// alive at the end are deleted here, as the model does with what is left.
class ListenerListTest : public ::testing::Test {
 public:
  ~ListenerListTest() override {
    for (auto& [name, listener] : made) {
      if (log.alive.count(name) != 0) delete listener;
    }
  }

  JournalListener* L(const std::string& name) {
    JournalListener*& listener = made[name];
    if (listener == nullptr) listener = new JournalListener(name, log);
    return listener;
  }
  // Notifies message `id` and returns what the walk journalled.
  std::string Walk(int id = 1) {
    log.events.clear();
    TestMessage message(id);
    walkResult = list.Notify(&message);
    return log.text();
  }

  Log log;
  std::map<std::string, JournalListener*> made;
  ListenerList list;
  bool walkResult = false;
};

TEST_F(ListenerListTest, AddRemoveAndNotifyFollowTheirRules) {
  enum class Op { kAdd, kRemove, kDetach, kNotify };
  struct Step {
    Op op;
    std::string who;
    bool result;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::string journal;
  };
  const std::vector<Row> rows = {
      {"AddOfAPresentListenerKeepsOneEntry",
       {{Op::kAdd, "a", true}, {Op::kAdd, "a", true}, {Op::kNotify, "", true}},
       "a1"},
      {"RemoveOfAnUnknownListenerIsFalseAndDeletesNothing",
       {{Op::kAdd, "a", true}, {Op::kRemove, "b", false}, {Op::kNotify, "", true}},
       "a1"},
      {"RemoveDeletesAListenerThatAsks", {{Op::kAdd, "a", true}, {Op::kRemove, "a", true}}, "~a"},
      {"RemoveLeavesAListenerThatDeclinesAlive",
       {{Op::kAdd, "A", true}, {Op::kRemove, "A", true}, {Op::kNotify, "", false}, {Op::kRemove, "A", false}},
       ""},
      {"NotifyOnAnEmptyListIsFalse", {{Op::kNotify, "", false}}, ""},
      {"ListenersAreNotifiedInTheOrderAdded",
       {{Op::kAdd, "c", true}, {Op::kAdd, "a", true}, {Op::kAdd, "b", true}, {Op::kNotify, "", true}},
       "c1 a1 b1"},
      {"ARemovedAndReaddedListenerMovesToTheEnd",
       {{Op::kAdd, "a", true},
        {Op::kAdd, "B", true},
        {Op::kAdd, "c", true},
        {Op::kRemove, "B", true},
        {Op::kAdd, "B", true},
        {Op::kNotify, "", true}},
       "a1 c1 B1"},
      {"DetachTakesOutWithoutDeleting",
       {{Op::kAdd, "a", true},
        {Op::kAdd, "b", true},
        {Op::kDetach, "a", true},
        {Op::kNotify, "", true},
        {Op::kDetach, "a", false},
        {Op::kDetach, "b", true},
        {Op::kNotify, "", false}},
       "b1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ListenerList rowList;
    Log rowLog;
    std::map<std::string, std::unique_ptr<JournalListener>> pool;
    for (const Step& step : row.steps) {
      if (step.op == Op::kNotify) {
        TestMessage message(1);
        EXPECT_EQ(rowList.Notify(&message), step.result);
        continue;
      }
      auto& owned = pool[step.who];
      if (!owned) owned = std::make_unique<JournalListener>(step.who, rowLog);
      JournalListener* listener = owned.get();
      if (step.op == Op::kAdd) {
        EXPECT_EQ(rowList.Add(listener), step.result) << "add " << step.who;
      } else if (step.op == Op::kDetach) {
        EXPECT_EQ(rowList.Detach(listener), step.result) << "detach " << step.who;
      } else {
        const bool removed = rowList.Remove(listener);
        EXPECT_EQ(removed, step.result) << "remove " << step.who;
        // The list deleted it: the pool must not.
        if (rowLog.alive.count(step.who) == 0) (void)owned.release();
      }
    }
    EXPECT_EQ(rowLog.text(), row.journal);
    std::set<CRTListener*> rest;
    rowList.TakeAll(rest);
  }
}

// Each row wires a first handle of the listeners of the list a b C to act on
// that list, and shows the walk that runs it and the next one.
TEST_F(ListenerListTest, AHandleMayChangeTheListItIsNotifiedFrom) {
  struct Row {
    const char* name;
    std::function<void(ListenerListTest&)> wire;
    std::string firstWalk;
    std::string nextWalk;
  };
  const std::vector<Row> rows = {
      {"RemovesItself",
       [](ListenerListTest& t) { t.L("a")->onFirstHandle = [&t] { t.list.Remove(t.L("a")); }; },
       "a1 b1 C1 ~a", "b1 C1"},
      {"RemovesOneNotYetNotified",
       [](ListenerListTest& t) { t.L("a")->onFirstHandle = [&t] { EXPECT_TRUE(t.list.Remove(t.L("b"))); }; },
       "a1 C1 ~b", "a1 C1"},
      {"RemovesOneAlreadyNotified",
       [](ListenerListTest& t) { t.L("C")->onFirstHandle = [&t] { t.list.Remove(t.L("a")); }; },
       "a1 b1 C1 ~a", "b1 C1"},
      {"RemovesAndReaddsOneNotYetNotified",
       [](ListenerListTest& t) {
         t.L("a")->onFirstHandle = [&t] {
           t.list.Remove(t.L("C"));
           t.list.Add(t.L("C"));
         };
       },
       "a1 b1", "a1 b1 C1"},
      {"AddsANewOne", [](ListenerListTest& t) { t.L("b")->onFirstHandle = [&t] { t.list.Add(t.L("d")); }; },
       "a1 b1 C1", "a1 b1 C1 d1"},
      {"TakesAll",
       [](ListenerListTest& t) {
         t.L("a")->onFirstHandle = [&t] {
           std::set<CRTListener*> taken;
           t.list.TakeAll(taken);
           EXPECT_EQ(taken.size(), 3U);
         };
       },
       "a1", ""},
      {"NotifiesTheListAgain",
       [](ListenerListTest& t) {
         t.L("a")->onFirstHandle = [&t] {
           TestMessage inner(2);
           EXPECT_TRUE(t.list.Notify(&inner));
         };
       },
       "a1 a2 b2 C2 b1 C1", "a1 b1 C1"},
      {"RemovesOneInsideANestedWalk",
       [](ListenerListTest& t) {
         t.L("a")->onFirstHandle = [&t] {
           TestMessage inner(2);
           t.list.Notify(&inner);
         };
         // Deleted only once the outer walk, which also skips it, is over.
         t.L("b")->onFirstHandle = [&t] { t.list.Remove(t.L("b")); };
       },
       "a1 a2 b2 C2 C1 ~b", "a1 C1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::set<CRTListener*> leftOver;
    list.TakeAll(leftOver);
    for (auto& [name, listener] : made) {
      if (log.alive.count(name) != 0) delete listener;
    }
    made.clear();
    for (const char* name : {"a", "b", "C"}) list.Add(L(name));
    row.wire(*this);
    EXPECT_EQ(Walk(), row.firstWalk);
    EXPECT_EQ(Walk(), row.nextWalk);
  }
}

// Twenty listeners, more than a walk of a short list holds: the first one's
// handle notifies the list again, then removes one in the middle, which the
// outer walk then skips and which goes once that walk is over.
TEST_F(ListenerListTest, AWalkOfALongListSkipsWhatAHandleRemoves) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("n" + std::to_string(10 + i));
  for (const std::string& name : names) list.Add(L(name));
  const std::size_t removed = 10;
  L(names.front())->onFirstHandle = [this, &names] {
    TestMessage inner(2);
    EXPECT_TRUE(list.Notify(&inner));
    list.Remove(L(names[removed]));
  };
  std::string journal = names.front() + "1";
  for (const std::string& name : names) journal += " " + name + "2";
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (i != removed) journal += " " + names[i] + "1";
  }
  EXPECT_EQ(Walk(), journal + " ~" + names[removed]);
  EXPECT_EQ(Walk(), names.front() + "1" + journal.substr(journal.find(" " + names[1] + "1")));
}

TEST_F(ListenerListTest, AThrowingHandleStillEndsTheWalk) {
  list.Add(L("a"));
  list.Add(L("b"));
  L("a")->onFirstHandle = [this] {
    list.Remove(L("a"));
    throw std::runtime_error("handler failed");
  };
  TestMessage message(1);
  EXPECT_THROW(list.Notify(&message), std::runtime_error);
  EXPECT_EQ(log.alive.count("a"), 0U);
  // With the walk over, a removal deletes at once again.
  list.Remove(L("b"));
  EXPECT_EQ(log.alive.count("b"), 0U);
  EXPECT_FALSE(list.Notify(&message));
}

TEST_F(ListenerListTest, TakeAllOverTwoListsCountsASharedListenerOnce) {
  ListenerList other;
  list.Add(L("a"));
  list.Add(L("b"));
  other.Add(L("b"));
  other.Add(L("c"));
  std::set<CRTListener*> taken;
  list.TakeAll(taken);
  other.TakeAll(taken);
  EXPECT_EQ(taken, (std::set<CRTListener*>{L("a"), L("b"), L("c")}));
  EXPECT_EQ(log.alive.size(), 3U);
  EXPECT_EQ(Walk(), "");
  EXPECT_FALSE(walkResult);
  TestMessage message(1);
  EXPECT_FALSE(other.Notify(&message));
}

TEST_F(ListenerListTest, FindBySinkReturnsTheFirstListenerHoldingThatSink) {
  const auto first = std::make_shared<NullSink>();
  const auto second = std::make_shared<NullSink>();
  const auto unused = std::make_shared<NullSink>();
  // Capitals: the list does not delete these.
  JournalListener none("None", log);
  JournalListener firstA("FirstA", log, first);
  JournalListener secondOnly("Second", log, second);
  JournalListener firstB("FirstB", log, first);
  for (JournalListener* listener : {&none, &firstA, &secondOnly, &firstB}) list.Add(listener);

  struct Row {
    const char* name;
    std::shared_ptr<vrn::msgs::IEventSink> sink;
    CRTListener* found;
  };
  const Row rows[] = {
      {"SharedSinkFindsTheEarlierListener", first, &firstA},
      {"OtherSink", second, &secondOnly},
      {"SinkNoListenerHolds", unused, nullptr},
      {"EmptySinkMatchesNoListener", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(list.FindBySink(row.sink), row.found) << row.name;
  }
  list.Remove(&secondOnly);
  EXPECT_EQ(list.FindBySink(second), nullptr);
  std::set<CRTListener*> taken;
  list.TakeAll(taken);
}

class SinkHolder : public CRTListener {
 public:
  explicit SinkHolder(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}
  bool handle(CMessageBase*) override { return false; }
};

TEST(Listener, TheBaseAsksToBeDeletedByItsList) {
  SinkHolder plain(nullptr);
  EXPECT_TRUE(plain.isOwnedByList());
  EXPECT_EQ(plain.getSink(), nullptr);
}

TEST(Listener, GetSinkSharesTheSinkWithTheCaller) {
  auto sink = std::make_shared<NullSink>();
  SinkHolder holder(sink);
  const std::weak_ptr<vrn::msgs::IEventSink> watch = sink;
  const std::shared_ptr<vrn::msgs::IEventSink> copy = holder.getSink();
  EXPECT_EQ(copy.get(), sink.get());
  sink.reset();
  EXPECT_EQ(watch.use_count(), 2);
}

// A listener that counts its messages; owned by the list that removes it.
class CountingListener : public CRTListener {
 public:
  explicit CountingListener(std::atomic<int>& total) : total(total) {}
  // A plain write, so that a handle racing the deletion shows.
  bool handle(CMessageBase*) override {
    ++mine;
    total.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

 private:
  int mine = 0;
  std::atomic<int>& total;
};

TEST(ListenerListThreads, AddsAndRemovesOnTwoThreadsWhileAThirdNotifies) {
  constexpr int kRounds = 2000;
  ListenerList list;
  std::atomic<int> handled{0};
  std::atomic<bool> stop{false};
  auto churn = [&] {
    for (int i = 0; i < kRounds; ++i) {
      auto* listener = new CountingListener(handled);
      list.Add(listener);
      EXPECT_TRUE(list.Remove(listener));
    }
  };
  std::thread notifier([&] {
    TestMessage message(3);
    while (!stop.load()) list.Notify(&message);
  });
  std::thread first(churn);
  std::thread second(churn);
  first.join();
  second.join();
  stop = true;
  notifier.join();
  TestMessage message(3);
  EXPECT_FALSE(list.Notify(&message));
}

}  // namespace
