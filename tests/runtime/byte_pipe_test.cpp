/*
 * Checks a bounded byte pipe between a reader and a writer, and the registry that hands out
 * numbers for such pipes. Calls expected to block run through Background on their own thread,
 * while the test thread writes, reads, closes or moves the clock and then asks for the result. In
 * the fixture's tests time moves only when the test advances it; the close test uses the real
 * clock, and the AtDeadline tests one whose waits run to their end. A pipe and the variables a
 * call writes to must be declared before its Background, as the call may run until that object is
 * gone.
 */
#include "runtime/byte_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "support/bytes.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::BlockingBytePipe;
using vrn::comm::vrn_ports::ProxyPipeRegistry;

using testsupport::ByteRun;
using testsupport::Eventually;
using testsupport::kSoon;

// Real time a thread gets to show that it blocks.
constexpr auto kBlockedFor = 20ms;

// Runs one pipe call on its own thread. A call still running at the end is
// ended by closing its pipe and moving a manual clock past any deadline, so a
// faulty pipe fails the test without hanging it.
class Background {
 public:
  // std::launch::async starts the call on a new thread at once. A deferred call would make
  // wait_for() report deferred instead of timeout, and stillBlocked() would return false without
  // the call having run.
  Background(BlockingBytePipe& pipe, platform::ManualClock* clock, std::function<bool()> call)
      : pipe_(pipe), clock_(clock), result_(std::async(std::launch::async, std::move(call))) {}
  // After this body result_ is destroyed, and a future from std::async waits there until its
  // thread ends. The close and the clock step have to come first, so that this wait can finish.
  ~Background() {
    // finishedWith() takes the result with get(), which leaves the future invalid, so nothing is
    // done here after a call whose result was collected.
    if (result_.valid() && result_.wait_for(kSoon) != std::future_status::ready) {
      pipe_.close();
      // One hour, far past the 100 ms timers that the blocked calls use with a manual clock.
      if (clock_ != nullptr) clock_->advanceMs(3600 * 1000);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Spends the full 20 ms when the call blocks and returns false as soon as it has ended. Waiting
  // does not take the result, so finishedWith() can still follow.
  bool stillBlocked() { return result_.wait_for(kBlockedFor) == std::future_status::timeout; }
  // The call's result; fails the test when it does not end within the bound.
  testing::AssertionResult finishedWith(bool expected) {
    if (result_.wait_for(kSoon) != std::future_status::ready)
      return testing::AssertionFailure() << "still blocked";
    // get() works once per future, so this method must not be called again after it got a result.
    // It also makes what the call wrote on its thread, such as a count, visible to the test.
    const bool got = result_.get();
    if (got != expected) return testing::AssertionFailure() << "returned " << got;
    return testing::AssertionSuccess();
  }

 private:
  BlockingBytePipe& pipe_;
  // Null when the call runs on the real clock; then only the close can end it early.
  platform::ManualClock* clock_;
  std::future<bool> result_;
};

// Time stands still unless the test moves it: only data, room or a close ends a wait early.
class BlockingBytePipeTest : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  // Built from clock_, so it is declared after it and destroyed before it.
  platform::ScopedClock scoped_{clock_};
};

TEST_F(BlockingBytePipeTest, ReadOfBytesAlreadyHeldReturnsAtOnceAndLeavesTheRest) {
  BlockingBytePipe pipe(8);
  EXPECT_EQ(pipe.capacity(), 8u);
  const std::vector<unsigned char> data = ByteRun(1, 5);
  ASSERT_TRUE(pipe.write(data.data(), 5, AsyncTimer(100)));
  EXPECT_EQ(pipe.available(), 5u);

  unsigned char out[3] = {};
  // Starts at a value no read here can report, so a read that leaves the count unset shows up. The
  // other tests do the same.
  unsigned int count = 99;
  EXPECT_TRUE(pipe.read(out, 3, AsyncTimer(100), &count));
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 3), ByteRun(1, 3));
  EXPECT_EQ(pipe.available(), 2u);
}

TEST_F(BlockingBytePipeTest, BytesWrittenAcrossTheEndOfStorageComeBackInOrder) {
  // Counted modulo the capacity of 5, the rounds start at 0, 3, 1 and 4, so the second covers 3,
  // 4, 0 and the fourth 4, 0, 1. Each round writes other values, so bytes left from an earlier
  // round would not match.
  BlockingBytePipe pipe(5);
  for (unsigned char round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<unsigned char> data = ByteRun(static_cast<unsigned char>(10 * round), 3);
    ASSERT_TRUE(pipe.write(data.data(), 3, AsyncTimer(100)));
    std::vector<unsigned char> out(3);
    ASSERT_TRUE(pipe.readInto(out, AsyncTimer(100)));
    EXPECT_EQ(out, data);
    EXPECT_EQ(pipe.available(), 0u);
  }
}

TEST_F(BlockingBytePipeTest, WriterOnFullPipeGivesUpAtDeadlineWithWhatFit) {
  BlockingBytePipe pipe(4);
  const std::vector<unsigned char> data = ByteRun(1, 6);
  Background writer(pipe, &clock_, [&] { return pipe.write(data.data(), 6, AsyncTimer(100)); });
  // The timer is made inside the call, on the writer's thread. Seeing four bytes held proves that
  // it already exists; if the clock moved before that, the deadline would count from the later
  // time and never pass.
  ASSERT_TRUE(Eventually([&] { return pipe.available() == 4; }));
  EXPECT_TRUE(writer.stillBlocked());
  // Moves the time exactly onto the deadline, which already counts as passed.
  clock_.advanceMs(100);
  EXPECT_TRUE(writer.finishedWith(false));

  // The failed write is not rolled back: the four of six bytes that fitted stay readable, in
  // order.
  EXPECT_EQ(pipe.available(), 4u);
  std::vector<unsigned char> out(4);
  ASSERT_TRUE(pipe.readInto(out, AsyncTimer(100)));
  EXPECT_EQ(out, ByteRun(1, 4));
}

TEST_F(BlockingBytePipeTest, ShortReadFailsAtDeadlineAndCountsTheBytesItTook) {
  BlockingBytePipe pipe(16);
  const std::vector<unsigned char> data = ByteRun(1, 4);
  ASSERT_TRUE(pipe.write(data.data(), 4, AsyncTimer(100)));
  std::vector<unsigned char> out(10, 0);
  unsigned int count = 99;
  Background reader(pipe, &clock_, [&] { return pipe.read(out.data(), 10, AsyncTimer(100), &count); });
  // An empty pipe shows that the reader has made its timer and taken the four bytes, so the clock
  // may move after this.
  ASSERT_TRUE(Eventually([&] { return pipe.available() == 0; }));
  EXPECT_TRUE(reader.stillBlocked());
  clock_.advanceMs(100);
  // An ASSERT, because count and out belong to the reader's thread until its call has ended.
  ASSERT_TRUE(reader.finishedWith(false));

  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + 4), data);
  EXPECT_EQ(pipe.available(), 0u);
}

TEST_F(BlockingBytePipeTest, BlockedReaderGetsBytesAsTheyAreWritten) {
  BlockingBytePipe pipe(16);
  std::vector<unsigned char> out(6, 0);
  Background reader(pipe, &clock_, [&] { return pipe.readInto(out, AsyncTimer(100)); });
  EXPECT_TRUE(reader.stillBlocked());
  const std::vector<unsigned char> data = ByteRun(1, 6);
  ASSERT_TRUE(pipe.write(data.data(), 3, AsyncTimer(100)));
  // Three of six bytes wake the reader at most for a moment: the call returns only when the whole
  // request is filled.
  EXPECT_TRUE(reader.stillBlocked());
  ASSERT_TRUE(pipe.write(data.data() + 3, 3, AsyncTimer(100)));
  ASSERT_TRUE(reader.finishedWith(true));
  EXPECT_EQ(out, data);
}

TEST_F(BlockingBytePipeTest, BlockedWriterGoesOnAsTheReaderMakesRoom) {
  BlockingBytePipe pipe(4);
  const std::vector<unsigned char> data = ByteRun(1, 10);
  Background writer(pipe, &clock_, [&] { return pipe.write(data.data(), 10, AsyncTimer(100)); });
  ASSERT_TRUE(Eventually([&] { return pipe.available() == 4; }));
  EXPECT_TRUE(writer.stillBlocked());

  std::vector<unsigned char> got;
  // The chunks add up to the 10 bytes written. The first read takes bytes 1 to 3, which lets the
  // writer add 5 to 7; the second takes 4 to 7 and makes room for 8 to 10.
  for (unsigned int chunk : {3u, 4u, 3u}) {
    std::vector<unsigned char> out(chunk);
    ASSERT_TRUE(pipe.readInto(out, AsyncTimer(100)));
    got.insert(got.end(), out.begin(), out.end());
  }
  EXPECT_TRUE(writer.finishedWith(true));
  EXPECT_EQ(got, data);
  EXPECT_EQ(pipe.available(), 0u);
}

// On the real clock with a distant deadline: the manual clock's waits poll,
// which would hide a close that wakes nobody.
TEST(BlockingBytePipeClose, CloseWakesBlockedReaderAndBlockedWriter) {
  BlockingBytePipe empty(4);
  BlockingBytePipe full(4);
  const std::vector<unsigned char> data = ByteRun(1, 8);
  // Fills the pipe to its capacity, so the writer below finds no room for even one byte.
  ASSERT_TRUE(full.write(data.data(), 4, AsyncTimer(100)));

  unsigned char out[4] = {};
  unsigned int count = 99;
  Background reader(empty, nullptr, [&] { return empty.read(out, 4, AsyncTimer(10000), &count); });
  Background writer(full, nullptr, [&] { return full.write(data.data() + 4, 4, AsyncTimer(10000)); });
  EXPECT_TRUE(reader.stillBlocked());
  EXPECT_TRUE(writer.stillBlocked());

  // Closes from a third thread, and the join makes sure both closes are done before the results
  // are awaited.
  std::thread closer([&] {
    empty.close();
    full.close();
  });
  closer.join();
  EXPECT_TRUE(reader.finishedWith(false));
  // A read that fails without taking anything still sets its count, to 0.
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(writer.finishedWith(false));
}

TEST_F(BlockingBytePipeTest, ClosedPipeRefusesTransfersAlsoWithBytesHeld) {
  BlockingBytePipe pipe(8);
  const std::vector<unsigned char> data = ByteRun(1, 3);
  ASSERT_TRUE(pipe.write(data.data(), 3, AsyncTimer(100)));
  pipe.close();
  pipe.close();  // a second close does nothing

  unsigned char out[2] = {};
  unsigned int count = 99;
  EXPECT_FALSE(pipe.read(out, 2, AsyncTimer(100), &count));
  EXPECT_EQ(count, 0u);
  std::vector<unsigned char> vec(1);
  EXPECT_FALSE(pipe.readInto(vec, AsyncTimer(100)));
  EXPECT_FALSE(pipe.write(data.data(), 1, AsyncTimer(100)));
  // Closing does not discard the bytes held, and the refused write added none.
  EXPECT_EQ(pipe.available(), 3u);
}

TEST_F(BlockingBytePipeTest, ZeroByteTransfersSucceedUnlessTheDeadlineHasPassed) {
  struct Row {
    const char* name;
    unsigned int ms;
    bool result;
  };
  // A timer of 0 ms has passed from the start although the clock stands still, as a deadline equal
  // to the present time counts as passed.
  const Row rows[] = {{"deadline ahead", 100, true}, {"deadline passed", 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BlockingBytePipe pipe(4);
    const unsigned char byte = 1;
    EXPECT_EQ(pipe.write(&byte, 0, AsyncTimer(row.ms)), row.result);
    std::vector<unsigned char> none;
    EXPECT_EQ(pipe.readInto(none, AsyncTimer(row.ms)), row.result);
    unsigned int count = 99;
    unsigned char out = 0;
    EXPECT_EQ(pipe.read(&out, 0, AsyncTimer(row.ms), &count), row.result);
    // The count is set to 0 in both rows, whether the read succeeds or fails.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(pipe.available(), 0u);
  }
}

TEST_F(BlockingBytePipeTest, ReaderThatGetsItsLastBytesAsTheDeadlinePassesKeepsThem) {
  BlockingBytePipe pipe(16);
  const std::vector<unsigned char> data = ByteRun(1, 8);
  ASSERT_TRUE(pipe.write(data.data(), 4, AsyncTimer(100)));
  std::vector<unsigned char> out(8, 0);
  unsigned int count = 99;
  Background reader(pipe, &clock_, [&] { return pipe.read(out.data(), 8, AsyncTimer(100), &count); });
  ASSERT_TRUE(Eventually([&] { return pipe.available() == 0; }));
  ASSERT_TRUE(pipe.write(data.data() + 4, 4, AsyncTimer(100)));
  // The reader may wake before or after this step. Both orders must give a full read, since the
  // last four bytes were in the pipe before the deadline passed.
  clock_.advanceMs(100);
  EXPECT_TRUE(reader.finishedWith(true));
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(out, data);
}

// A clock on which every wait lasts until its deadline, even when what it
// waited for is already there: each transfer that waits ends past its deadline.
class LateWakeClock : public platform::IClock {
 public:
  std::int64_t nowNs() override { return now_; }
  void sleepMs(std::uint32_t ms) override { now_ += static_cast<std::int64_t>(ms) * platform::kNsPerMs; }
  // Neither blocks nor releases the lock: it jumps to the deadline and then tests the condition.
  // The comparison keeps time from running backwards when the deadline is already behind.
  bool waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, std::int64_t deadlineNs,
                 const std::function<bool()>& pred) override {
    if (now_ < deadlineNs) now_ = deadlineNs;
    return pred();
  }

 private:
  std::atomic<std::int64_t> now_{1000 * platform::kNsPerMs};
};

TEST(BlockingBytePipeAtDeadline, CompletedTransferIsReportedCompleteAndLosesNoByte) {
  LateWakeClock clock;
  platform::ScopedClock scoped(clock);
  const std::vector<unsigned char> data = ByteRun(1, 4);
  BlockingBytePipe pipe(8);

  // Success must depend on the bytes moved and not on the time afterwards, because a wait on this
  // clock ends with the deadline reached.
  EXPECT_TRUE(pipe.write(data.data(), 4, AsyncTimer(100)));
  EXPECT_EQ(pipe.available(), 4u);

  std::vector<unsigned char> out(4);
  EXPECT_TRUE(pipe.readInto(out, AsyncTimer(100)));
  EXPECT_EQ(out, data);

  ASSERT_TRUE(pipe.write(data.data(), 4, AsyncTimer(100)));
  unsigned char buffer[4] = {};
  unsigned int count = 99;
  EXPECT_TRUE(pipe.read(buffer, 4, AsyncTimer(100), &count));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4), data);
}

TEST(BlockingBytePipeAtDeadline, ShortTransferStillFails) {
  LateWakeClock clock;
  platform::ScopedClock scoped(clock);
  const std::vector<unsigned char> data = ByteRun(1, 6);
  BlockingBytePipe pipe(4);

  // Only four of six bytes fit and nobody reads, so this fails with the pipe full; the read below
  // then finds four of the six it wants.
  EXPECT_FALSE(pipe.write(data.data(), 6, AsyncTimer(100)));
  EXPECT_EQ(pipe.available(), 4u);
  unsigned char buffer[6] = {};
  unsigned int count = 99;
  EXPECT_FALSE(pipe.read(buffer, 6, AsyncTimer(100), &count));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 4), ByteRun(1, 4));
}

TEST_F(BlockingBytePipeTest, SecretSpansComeBackWithTheBytesThatHoldThem) {
  using Spans = std::vector<std::pair<unsigned int, unsigned int>>;
  BlockingBytePipe pipe(64);
  const std::vector<unsigned char> data = ByteRun(0, 10);
  ASSERT_TRUE(pipe.write(data.data(), 10, AsyncTimer(100)));
  ASSERT_TRUE(pipe.writeSecret(data.data(), 10, AsyncTimer(100), 2, 3));   // stream bytes 12 to 14
  ASSERT_TRUE(pipe.writeSecret(data.data(), 10, AsyncTimer(100), 8, 50));  // to its end: 28, 29
  std::vector<BlockingBytePipe::SecretSpan> secrets;
  // Turns the spans into pairs, which can be compared with the expected list in one step.
  const auto spans = [&] {
    Spans out;
    for (const auto& span : secrets) out.emplace_back(span.from, span.length);
    return out;
  };
  unsigned char out[30] = {};
  // A read that ends inside a secret gets its part, the next read the rest.
  ASSERT_TRUE(pipe.readWithSecrets(out, 13, AsyncTimer(100), nullptr, secrets));
  // This read covers stream bytes 0 to 12 and so holds just the first secret byte, at offset 12.
  // The next covers 13 to 22, with 13 and 14 at its start; the third covers 23 to 29, with 28 and
  // 29 at offset 5. Offsets count from the start of each read.
  EXPECT_EQ(spans(), (Spans{{12, 1}}));
  ASSERT_TRUE(pipe.readWithSecrets(out, 10, AsyncTimer(100), nullptr, secrets));
  EXPECT_EQ(spans(), (Spans{{0, 2}}));
  ASSERT_TRUE(pipe.readWithSecrets(out, 7, AsyncTimer(100), nullptr, secrets));
  EXPECT_EQ(spans(), (Spans{{5, 2}}));
  // Plain bytes after them carry none.
  ASSERT_TRUE(pipe.write(data.data(), 4, AsyncTimer(100)));
  ASSERT_TRUE(pipe.readWithSecrets(out, 4, AsyncTimer(100), nullptr, secrets));
  // The vector still held a span from the read before, so the call has to replace its content and
  // not add to it.
  EXPECT_TRUE(secrets.empty());
}

// ---- ProxyPipeRegistry ----

TEST(ProxyPipeRegistry, NumbersCountUpAndAreNeverReused) {
  // The registry is shared by the whole process, so the test assumes no particular first number,
  // only that it is positive and that later ones follow it.
  ProxyPipeRegistry* registry = ProxyPipeRegistry::getInstance();
  ASSERT_EQ(registry, ProxyPipeRegistry::getInstance());
  auto a = std::make_shared<BlockingBytePipe>(4);
  auto b = std::make_shared<BlockingBytePipe>(4);
  const std::int32_t first = registry->add(a);
  EXPECT_GT(first, 0);
  EXPECT_EQ(registry->add(b), first + 1);
  registry->remove(first);
  // The entry is gone although a still keeps its pipe alive, so the null comes from the removal.
  EXPECT_EQ(registry->find(first).lock(), nullptr);
  EXPECT_EQ(registry->find(first + 1).lock(), b);
  // Adding the same pipe again gives it a new number; the removed one stays unused.
  EXPECT_EQ(registry->add(a), first + 2);
  registry->remove(first + 1000);  // unknown: nothing happens
  EXPECT_EQ(registry->find(first + 2).lock(), a);
}

TEST(ProxyPipeRegistry, HoldsPipesWithoutKeepingThemAlive) {
  ProxyPipeRegistry* registry = ProxyPipeRegistry::getInstance();
  auto pipe = std::make_shared<BlockingBytePipe>(4);
  std::weak_ptr<BlockingBytePipe> watch = pipe;
  const std::int32_t number = registry->add(pipe);
  // Drops the only owner. If the registry held a shared pointer, watch would not expire here.
  pipe.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(registry->find(number).lock(), nullptr);
  EXPECT_TRUE(registry->find(-5).expired());
  // Removing a number whose pipe is already destroyed is allowed.
  registry->remove(number);
}

}  // namespace
