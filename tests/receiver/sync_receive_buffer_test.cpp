#include "receiver/sync_receive_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/bytes.h"
#include "support/counting_clock.h"
#include "support/wait.h"

namespace {

using testsupport::kSoon;

// What the buffer holds, read the way a consumer reads it.
std::string Contents(CSyncReceiveBuffer& buffer) {
  int count = -1;
  const unsigned char* data = buffer.LockData(count);
  std::string held = testsupport::Text(data, count);
  buffer.UnlockData();
  return held;
}

bool Write(CSyncReceiveBuffer& buffer, const std::string& bytes,
           int timeoutUs = CSyncReceiveBuffer::kNoTimeout) {
  return buffer.Write(bytes.data(), static_cast<int>(bytes.size()), timeoutUs);
}

// A write from another thread, started now.
std::future<bool> WriteElsewhere(CSyncReceiveBuffer& buffer, std::string bytes, int timeoutUs) {
  return std::async(std::launch::async, [&buffer, bytes = std::move(bytes), timeoutUs] {
    return Write(buffer, bytes, timeoutUs);
  });
}

// The consumer's hold on the lock; released at the latest at the end of its
// scope, so that a failed check never leaves another thread waiting on it.
class Consumer {
 public:
  explicit Consumer(CSyncReceiveBuffer& buffer) : buffer_(buffer) { buffer_.LockData(count_); }
  ~Consumer() { release(); }
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  void release() {
    if (held_) buffer_.UnlockData();
    held_ = false;
  }

 private:
  CSyncReceiveBuffer& buffer_;
  int count_ = 0;
  bool held_ = true;
};

bool Ready(std::future<bool>& f, std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
  return f.wait_for(wait) == std::future_status::ready;
}

TEST(SyncReceiveBufferTest, AppendsWhileThereIsRoomThenKeepsOnlyTheWriteThatDidNotFit) {
  CSyncReceiveBuffer buffer(4096, false);
  EXPECT_TRUE(Write(buffer, "abc"));
  EXPECT_TRUE(Write(buffer, "de"));
  EXPECT_EQ(Contents(buffer), "abcde");

  ASSERT_TRUE(Write(buffer, std::string(3000 - 5, 'x')));
  EXPECT_EQ(Contents(buffer).size(), 3000u);
  ASSERT_TRUE(Write(buffer, std::string(2000, 'y')));
  EXPECT_EQ(Contents(buffer), std::string(2000, 'y'));

  // Exactly full is still an append; one byte more starts over.
  CSyncReceiveBuffer small(8, false);
  ASSERT_TRUE(Write(small, "1234"));
  ASSERT_TRUE(Write(small, "5678"));
  EXPECT_EQ(Contents(small), "12345678");
  ASSERT_TRUE(Write(small, "9"));
  EXPECT_EQ(Contents(small), "9");
}

TEST(SyncReceiveBufferTest, RefusesBadWritesAndKeepsWhatItHolds) {
  struct Row {
    const char* what;
    const void* data;
    int length;
  };
  const std::string big(17, 'z');
  const Row rows[] = {
      {"empty", "q", 0},
      {"negative length", "q", -5},
      {"no bytes", nullptr, 3},
      {"more than the capacity", big.data(), 17},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CSyncReceiveBuffer buffer(16, false);
    ASSERT_TRUE(Write(buffer, "kept"));
    EXPECT_FALSE(buffer.Write(row.data, row.length, CSyncReceiveBuffer::kNoTimeout));
    EXPECT_EQ(Contents(buffer), "kept");
  }
  // The whole capacity in one write fits.
  CSyncReceiveBuffer buffer(16, false);
  ASSERT_TRUE(Write(buffer, "kept"));
  EXPECT_TRUE(Write(buffer, std::string(16, 'f')));
  EXPECT_EQ(Contents(buffer), std::string(16, 'f'));
}

TEST(SyncReceiveBufferTest, BufferOfNoCapacityHandsOutNoData) {
  CSyncReceiveBuffer buffer(0, false);
  EXPECT_FALSE(Write(buffer, "a"));
  int count = -1;
  EXPECT_EQ(buffer.LockData(count), nullptr);
  EXPECT_EQ(count, 0);
  buffer.UnlockData();
  EXPECT_TRUE(buffer.IsEmpty());
}

TEST(SyncReceiveBufferTest, FrozenBufferTakesWritesWithoutStoringThem) {
  CSyncReceiveBuffer frozen(64, true);
  EXPECT_TRUE(frozen.IsFrozen());
  EXPECT_TRUE(Write(frozen, "lost"));
  EXPECT_TRUE(frozen.IsEmpty());

  CSyncReceiveBuffer buffer(64, false);
  ASSERT_TRUE(Write(buffer, "held"));
  buffer.Freeze(true);
  EXPECT_TRUE(buffer.IsFrozen());
  EXPECT_TRUE(Write(buffer, "more"));
  EXPECT_EQ(Contents(buffer), "held");

  buffer.Freeze(false);
  EXPECT_FALSE(buffer.IsFrozen());
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_TRUE(Write(buffer, "new"));
  EXPECT_EQ(Contents(buffer), "new");
}

TEST(SyncReceiveBufferTest, IsEmptyAfterClearWhateverTheFrozenFlag) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "frozen" : "not frozen");
    CSyncReceiveBuffer buffer(64, false);
    ASSERT_TRUE(Write(buffer, "data"));
    buffer.Freeze(frozen);
    ASSERT_EQ(buffer.IsEmpty(), !frozen);
    buffer.Clear();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.IsFrozen(), frozen);
  }
}

// The consumer's pattern: the lock is held across the use of the bytes, and
// the thread holding it may write and clear at once.
TEST(SyncReceiveBufferTest, HolderOfTheLockWritesAndClearsWhileOthersAreKeptOut) {
  CSyncReceiveBuffer buffer(64, false);
  ASSERT_TRUE(Write(buffer, "first"));
  int count = 0;
  const unsigned char* data = buffer.LockData(count);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(count, 5);

  auto other = WriteElsewhere(buffer, "other", 0);
  ASSERT_TRUE(Ready(other, kSoon));
  EXPECT_FALSE(other.get());

  ASSERT_TRUE(Write(buffer, "+mine", 0));
  EXPECT_EQ(Contents(buffer), "first+mine");  // a second level, released again
  buffer.Clear();
  EXPECT_TRUE(buffer.IsEmpty());

  // Still held: Contents, Clear and IsEmpty each released only their own level.
  auto stillOut = WriteElsewhere(buffer, "other", 0);
  ASSERT_TRUE(Ready(stillOut, kSoon));
  EXPECT_FALSE(stillOut.get());

  buffer.UnlockData();
  auto nowIn = WriteElsewhere(buffer, "other", 0);
  ASSERT_TRUE(Ready(nowIn, kSoon));
  EXPECT_TRUE(nowIn.get());
  EXPECT_EQ(Contents(buffer), "other");
}

TEST(SyncReceiveBufferTest, UnlockByAThreadThatHoldsNothingLeavesTheHolderItsLock) {
  CSyncReceiveBuffer buffer(64, false);
  int count = 0;
  buffer.LockData(count);
  std::async(std::launch::async, [&] { buffer.UnlockData(); }).get();
  auto other = WriteElsewhere(buffer, "other", 0);
  ASSERT_TRUE(Ready(other, kSoon));
  EXPECT_FALSE(other.get());
  buffer.UnlockData();
  EXPECT_TRUE(Write(buffer, "mine", 0));
}

class SyncReceiveBufferClockTest : public ::testing::Test {
 protected:
  testsupport::CountingClock clock;
  platform::ScopedClock scoped{clock};
  CSyncReceiveBuffer buffer{64, false};
};

// A waiting write reads the clock once for its deadline and again on every
// look at the time, so two reads after a mark mean it has seen the clock as
// it was at the mark.
TEST_F(SyncReceiveBufferClockTest, TimedWriteFailsExactlyWhenTheClockPassesItsTimeout) {
  ASSERT_TRUE(Write(buffer, "held"));
  std::future<bool> waiting;
  Consumer consumer(buffer);
  waiting = WriteElsewhere(buffer, "late", 5000);
  ASSERT_TRUE(clock.awaitMoreReads(2));
  clock.advanceNs(5000 * 1000 - 1);
  ASSERT_TRUE(clock.awaitMoreReads(2));
  EXPECT_FALSE(Ready(waiting));

  clock.advanceNs(1);
  ASSERT_TRUE(Ready(waiting, kSoon));
  EXPECT_FALSE(waiting.get());
  consumer.release();
  EXPECT_EQ(Contents(buffer), "held");
}

TEST_F(SyncReceiveBufferClockTest, WaitingWriteSucceedsWhenTheLockIsReleasedInTime) {
  struct Row {
    const char* what;
    int timeoutUs;
    std::int64_t advanceNs;  // how far the clock moves while the write waits
  };
  const Row rows[] = {
      {"within its time-out", 5000, 5000 * 1000 - 1},
      {"without limit", CSyncReceiveBuffer::kNoTimeout, 3600 * 1000 * platform::kNsPerMs},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    buffer.Clear();
    std::future<bool> waiting;
    Consumer consumer(buffer);
    waiting = WriteElsewhere(buffer, "in", row.timeoutUs);
    ASSERT_TRUE(clock.awaitMoreReads(2));
    clock.advanceNs(row.advanceNs);
    ASSERT_TRUE(clock.awaitMoreReads(2));
    EXPECT_FALSE(Ready(waiting));

    consumer.release();
    ASSERT_TRUE(Ready(waiting, kSoon));
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(Contents(buffer), "in");
  }
}

// Clear, IsEmpty and Freeze wait for the consumer without limit; they never
// change the bytes it is using.
TEST_F(SyncReceiveBufferClockTest, OperationsOfOtherThreadsWaitForTheConsumer) {
  struct Row {
    const char* what;
    std::function<void(CSyncReceiveBuffer&)> operation;
    const char* after;
  };
  const Row rows[] = {
      {"Clear", [](CSyncReceiveBuffer& b) { b.Clear(); }, ""},
      {"IsEmpty", [](CSyncReceiveBuffer& b) { EXPECT_FALSE(b.IsEmpty()); }, "used"},
      {"Freeze(false)", [](CSyncReceiveBuffer& b) { b.Freeze(false); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    buffer.Clear();
    ASSERT_TRUE(Write(buffer, "used"));
    std::future<bool> waiting;
    Consumer consumer(buffer);
    waiting = std::async(std::launch::async, [&] {
      row.operation(buffer);
      return true;
    });
    ASSERT_TRUE(clock.awaitMoreReads(2));
    clock.advanceMs(3600 * 1000);
    ASSERT_TRUE(clock.awaitMoreReads(2));
    EXPECT_FALSE(Ready(waiting));

    consumer.release();
    ASSERT_TRUE(Ready(waiting, kSoon));
    EXPECT_EQ(Contents(buffer), row.after);
  }
}

}  // namespace
