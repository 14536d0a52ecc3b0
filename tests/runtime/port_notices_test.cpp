#include "runtime/port_notices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/port_buffers.h"
#include "support/thrown.h"

namespace {

using portlib::CNoticeSource;
using portlib::INoticeSink;

// Notes every number it is told, with its own name.
class NamedSink : public INoticeSink {
 public:
  NamedSink(std::vector<std::pair<char, std::uint32_t>>& journal, char name)
      : journal_(journal), name_(name) {}
  ~NamedSink() override { LeaveSources(); }
  void Notify(std::uint32_t number) override {
    journal_.emplace_back(name_, number);
    if (onNotify) onNotify();
  }
  std::function<void()> onNotify;

 private:
  std::vector<std::pair<char, std::uint32_t>>& journal_;
  char name_;
};

using Journal = std::vector<std::pair<char, std::uint32_t>>;

TEST(NoticeSink, WritesTheLastNumberIntoTheRecordAndSetsItsEvent) {
  aux_std::COverlapped record;
  const std::shared_ptr<INoticeSink> sink = portlib::MakeNoticeSink(&record);
  sink->Notify(4);
  sink->Notify(6);
  EXPECT_EQ(record.Internal, 6u);
  EXPECT_TRUE(record.GetEvent().Wait(0));
  // Automatic reset: two notices before the wake-up leave one signal.
  EXPECT_FALSE(record.GetEvent().Wait(0));
}

TEST(NoticeSink, AnEventThatCannotBeSetThrowsSetEventWithTheLastError) {
  platform::OVERLAPPED record{};
  portlib::CNoticeSink sink(&record);
  const aux_std::CWinException error = testsupport::Thrown([&] { sink.Notify(1); });
  EXPECT_EQ(error.GetFunction(), L"SetEvent");
  EXPECT_EQ(error.GetError(), 6u);
  EXPECT_NE(error.GetFile().find(L"Notices"), std::wstring::npos);
}

TEST(NoticeSource, RefusesAnEmptySinkNumberZeroAndTheSameSinkTwiceForOneNumber) {
  Journal journal;
  CNoticeSource source;
  const auto sink = std::make_shared<NamedSink>(journal, 'a');
  EXPECT_FALSE(source.Subscribe(nullptr, 1));
  EXPECT_FALSE(source.Subscribe(sink, 0));
  EXPECT_TRUE(source.Subscribe(sink, 1));
  EXPECT_FALSE(source.Subscribe(sink, 1));
  EXPECT_TRUE(source.Subscribe(sink, 4));
  source.Notify(1);
  source.Notify(4);
  source.Notify(5);
  EXPECT_EQ(journal, (Journal{{'a', 1}, {'a', 4}}));
}

TEST(NoticeSource, TellsTheSinksOfANumberInTheOrderTheySubscribed) {
  Journal journal;
  CNoticeSource source;
  const auto b = std::make_shared<NamedSink>(journal, 'b');
  const auto a = std::make_shared<NamedSink>(journal, 'a');
  const auto c = std::make_shared<NamedSink>(journal, 'c');
  source.Subscribe(b, 2);
  source.Subscribe(a, 2);
  source.Subscribe(c, 3);
  source.Subscribe(c, 2);
  source.Notify(2);
  EXPECT_EQ(journal, (Journal{{'b', 2}, {'a', 2}, {'c', 2}}));
}

TEST(NoticeSource, UnsubscribesBySinkAndNumberWithZeroAndEmptyAsWildcards) {
  Journal journal;
  const auto a = std::make_shared<NamedSink>(journal, 'a');
  const auto b = std::make_shared<NamedSink>(journal, 'b');
  const auto subscribeAll = [&](CNoticeSource& source) {
    for (const auto& sink : {a, b})
      for (std::uint32_t number : {1u, 4u}) source.Subscribe(sink, number);
  };
  const struct {
    const char* name;
    bool emptySink;
    std::uint32_t number;
    bool removed;
    Journal left;  // after Notify(1) and Notify(4)
  } rows[] = {
      {"a for 4 keeps a for 1", false, 4, true, {{'a', 1}, {'b', 1}, {'b', 4}}},
      {"a for every number", false, 0, true, {{'b', 1}, {'b', 4}}},
      {"every sink of 1", true, 1, true, {{'a', 4}, {'b', 4}}},
      {"every sink of every number", true, 0, true, {}},
      {"a number nobody holds", true, 9, false, {{'a', 1}, {'b', 1}, {'a', 4}, {'b', 4}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CNoticeSource source;
    subscribeAll(source);
    EXPECT_EQ(source.Unsubscribe(row.emptySink ? nullptr : a, row.number), row.removed);
    journal.clear();
    source.Notify(1);
    source.Notify(4);
    EXPECT_EQ(journal, row.left);
  }
}

TEST(NoticeSource, ASinkRemovedByAnEarlierSinkOfTheSameNoticeIsNotTold) {
  Journal journal;
  CNoticeSource source;
  const auto a = std::make_shared<NamedSink>(journal, 'a');
  auto b = std::make_shared<NamedSink>(journal, 'b');
  source.Subscribe(a, 1);
  source.Subscribe(b, 1);
  a->onNotify = [&] { b.reset(); };  // destroys b from inside the delivery
  source.Notify(1);
  EXPECT_EQ(journal, (Journal{{'a', 1}}));
}

TEST(NoticeSource, AnExceptionFromASinkLeavesNotifyWithTheLockReleased) {
  CNoticeSource source;
  platform::OVERLAPPED broken{};
  const std::shared_ptr<INoticeSink> sink = portlib::MakeNoticeSink(&broken);
  source.Subscribe(sink, 1);
  EXPECT_THROW(source.Notify(1), aux_std::CWinException);
  std::thread other([&] { EXPECT_TRUE(source.Unsubscribe(sink, 1)); });
  other.join();
}

TEST(NoticeSource, ASinkDestroyedWhileSubscribedHasLeftEverySource) {
  Journal journal;
  CNoticeSource first;
  auto second = std::make_unique<CNoticeSource>();
  auto sink = std::make_shared<NamedSink>(journal, 'a');
  first.Subscribe(sink, 1);
  second->Subscribe(sink, 2);
  sink.reset();
  first.Notify(1);
  second->Notify(2);
  EXPECT_TRUE(journal.empty());
  EXPECT_FALSE(first.Unsubscribe(nullptr, 0));
  EXPECT_FALSE(second->Unsubscribe(nullptr, 0));

  // And a source that goes first leaves its sinks nothing to undo.
  auto late = std::make_shared<NamedSink>(journal, 'b');
  second->Subscribe(late, 3);
  second.reset();
  late.reset();
}

// Sinks with their own records come and go on several threads while two
// threads keep raising notices on the buffers they subscribe to. A sink
// that is told anything after its destruction began, or after its record
// is gone, is a fault: the sanitizers see the second, the check the first.
class GuardedSink : public INoticeSink {
 public:
  explicit GuardedSink(std::atomic<int>& lateNotices) : late_(lateNotices) {}
  ~GuardedSink() override {
    LeaveSources();
    gone_.store(true);
  }
  void Notify(std::uint32_t number) override {
    if (gone_.load()) late_.fetch_add(1);
    std::atomic_ref<std::uintptr_t>(record_->Internal).store(number);
  }
  void Bind(platform::OVERLAPPED* record) { record_ = record; }

 private:
  std::atomic<int>& late_;
  std::atomic<bool> gone_{false};
  platform::OVERLAPPED* record_ = nullptr;
};

TEST(NoticeSource, SubscriptionsAndRemovalsFromSeveralThreadsWhileNoticesAreRaised) {
  portlib::CReadBuffer read(64);
  portlib::CWriteBuffer write(64);
  std::atomic<bool> stop{false};
  std::atomic<int> late{0};

  std::thread receiver([&] {
    std::uint8_t bytes[16] = {};
    while (!stop.load()) {
      std::memcpy(read.PrepareReceive(16), bytes, 16);
      read.CommitReceived(16);
      read.Read(bytes, 16);
    }
  });
  std::thread sender([&] {
    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    while (!stop.load()) {
      write.Write(bytes, 8);
      std::uint32_t n = 8;
      write.PrepareSend(n);
      write.CommitSent(n);
    }
  });

  std::vector<std::thread> subscribers;
  for (int t = 0; t < 4; ++t) {
    subscribers.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        auto record = std::make_unique<platform::OVERLAPPED>();
        // Made by MakeSink: its release waits for a notice under way, so the
        // record may go right after it.
        auto sink = portlib::MakeSink<GuardedSink>(late);
        sink->Bind(record.get());
        read.Subscribe(sink, portlib::kNoticeReceived);
        read.Subscribe(sink, portlib::kNoticeReadEmpty);
        write.Subscribe(sink, portlib::kNoticeToSend);
        write.Subscribe(sink, portlib::kNoticeSendEmpty);
        std::this_thread::yield();
        if ((i + t) % 3 == 0) read.Unsubscribe(sink, portlib::kNoticeReceived);
        if ((i + t) % 4 == 0) write.Unsubscribe(sink, 0);
        // The rest is left to the destructor; the record goes right after.
        sink.reset();
        record.reset();
      }
    });
  }
  for (std::thread& subscriber : subscribers) subscriber.join();
  stop.store(true);
  receiver.join();
  sender.join();

  EXPECT_EQ(late.load(), 0);
  EXPECT_FALSE(read.Unsubscribe(nullptr, 0));
  EXPECT_FALSE(write.Unsubscribe(nullptr, 0));
}

// A sink class that never leaves its sources itself: its destructor marks it
// gone and lingers a little, so that a notice let through in that window is
// seen, and it owns memory that a late notice would touch after release.
class ForgetfulSink : public INoticeSink {
 public:
  explicit ForgetfulSink(std::atomic<int>& lateNotices)
      : late_(lateNotices), seen_(std::make_unique<int>(0)) {}
  ~ForgetfulSink() override {
    gone_.store(true);
    for (int i = 0; i < 50; ++i) std::this_thread::yield();
  }
  void Notify(std::uint32_t /*number*/) override {
    if (gone_.load()) late_.fetch_add(1);
    ++*seen_;
  }

 private:
  std::atomic<int>& late_;
  std::atomic<bool> gone_{false};
  std::unique_ptr<int> seen_;
};

TEST(NoticeSource, ASinkThatForgetsToLeaveIsNeverToldOnceItsDestructionBegan) {
  portlib::CReadBuffer read(64);
  CNoticeSource plain;
  std::atomic<bool> stop{false};
  std::atomic<int> late{0};
  std::thread raiser([&] {
    std::uint8_t bytes[8] = {};
    while (!stop.load()) {
      std::memcpy(read.PrepareReceive(8), bytes, 8);
      read.CommitReceived(8);
      read.Read(bytes, 8);
      plain.Notify(7);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Both ways a sink is made: owned plainly, and by MakeSink.
    std::shared_ptr<ForgetfulSink> sink =
        i % 2 == 0 ? std::make_shared<ForgetfulSink>(late) : portlib::MakeSink<ForgetfulSink>(late);
    read.Subscribe(sink, portlib::kNoticeReceived);
    read.Subscribe(sink, portlib::kNoticeReadEmpty);
    plain.Subscribe(sink, 7);
    std::this_thread::yield();
    sink.reset();
  }
  stop.store(true);
  raiser.join();

  EXPECT_EQ(late.load(), 0);
  // The destructor of the base left both sources all the same.
  EXPECT_FALSE(read.Unsubscribe(nullptr, 0));
  EXPECT_FALSE(plain.Unsubscribe(nullptr, 0));
}

}  // namespace
