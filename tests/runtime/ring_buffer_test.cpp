#include "runtime/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/bytes.h"

namespace {

using testsupport::ByteRun;
using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::BufferedPortReader;
using vrn::comm::vrn_ports::IByteSource;
using vrn::comm::vrn_ports::RingBuffer;

std::vector<unsigned char> PeekAll(const RingBuffer& ring) {
  std::vector<unsigned char> out(ring.size());
  const int n = ring.peek(out.data(), static_cast<int>(out.size()), 0);
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

// ---- RingBuffer ----

TEST(RingBuffer, HoldsAtMostCapacityMinusOneBytes) {
  struct Row {
    std::uint32_t capacity;
    std::uint32_t offered;
    std::uint32_t taken;
  };
  const Row rows[] = {{8, 10, 7}, {8, 7, 7}, {8, 3, 3}, {8, 0, 0}, {1, 5, 0}, {0, 5, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE("capacity " + std::to_string(row.capacity) + ", offered " + std::to_string(row.offered));
    RingBuffer ring(row.capacity);
    EXPECT_EQ(ring.size(), 0u);
    const std::vector<unsigned char> data = ByteRun(1, row.offered);
    EXPECT_EQ(ring.write(data.data(), row.offered), row.taken);
    EXPECT_EQ(ring.size(), row.taken);
    EXPECT_EQ(PeekAll(ring), ByteRun(1, row.taken));
  }
}

TEST(RingBuffer, FullRingTakesNothingMore) {
  RingBuffer ring(8);
  const std::vector<unsigned char> data = ByteRun(1, 7);
  ASSERT_EQ(ring.write(data.data(), 7), 7u);
  const unsigned char more = 99;
  EXPECT_EQ(ring.write(&more, 1), 0u);
  EXPECT_EQ(PeekAll(ring), data);
}

TEST(RingBuffer, WriteWrapsPastTheEndAndPeekReturnsBytesInOrder) {
  RingBuffer ring(8);
  const std::vector<unsigned char> first = ByteRun(1, 5);
  ASSERT_EQ(ring.write(first.data(), 5), 5u);
  ring.skip(3);
  const std::vector<unsigned char> second = ByteRun(6, 5);
  EXPECT_EQ(ring.write(second.data(), 5), 5u);
  EXPECT_EQ(ring.size(), 7u);

  std::vector<unsigned char> out(7);
  EXPECT_EQ(ring.peek(out.data(), 7, 0), 7);
  EXPECT_EQ(out, ByteRun(4, 7));
  // Peeking consumes nothing.
  EXPECT_EQ(ring.size(), 7u);

  // Skipping to the end and past it follows the wrap.
  ring.skip(5);
  EXPECT_EQ(PeekAll(ring), ByteRun(9, 2));
  ring.skip(1);
  EXPECT_EQ(PeekAll(ring), ByteRun(10, 1));
}

TEST(RingBuffer, WriteThatFillsToTheEndContinuesAtTheStart) {
  RingBuffer ring(8);
  const std::vector<unsigned char> fill = ByteRun(1, 7);
  ASSERT_EQ(ring.write(fill.data(), 7), 7u);
  ring.skip(7);
  // Exactly the room up to the end: head must come back to 0, not stop at 8.
  const unsigned char last = 50;
  ASSERT_EQ(ring.write(&last, 1), 1u);
  EXPECT_EQ(ring.size(), 1u);
  ring.skip(1);
  EXPECT_EQ(ring.size(), 0u);

  const std::vector<unsigned char> next = ByteRun(60, 7);
  EXPECT_EQ(ring.write(next.data(), 7), 7u);
  EXPECT_EQ(PeekAll(ring), next);
}

TEST(RingBuffer, PeekCopiesToDestinationOffsetAndLeavesBytesHeld) {
  struct Row {
    const char* name;
    std::uint32_t held;
    int n;
    int offset;
    int copied;
  };
  const Row rows[] = {
      {"n equal to offset copies nothing", 5, 1, 1, 0},
      {"fewer held than asked", 2, 4, 0, 2},
      {"more held than asked", 5, 3, 0, 3},
      {"offset is into the destination", 5, 4, 2, 2},
      {"n below offset copies nothing", 5, 1, 3, 0},
      {"negative offset copies nothing", 5, 4, -2, 0},
      {"empty ring", 0, 4, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RingBuffer ring(8);
    const std::vector<unsigned char> data = ByteRun(1, row.held);
    ring.write(data.data(), row.held);
    std::vector<unsigned char> dest(12, 0xEE);
    // A margin before the destination shows a write in front of it.
    EXPECT_EQ(ring.peek(dest.data() + 4, row.n, row.offset), row.copied);
    std::vector<unsigned char> expected(12, 0xEE);
    const int at = 4 + std::max(row.offset, 0);
    for (int i = 0; i < row.copied; ++i)
      expected[static_cast<std::size_t>(at + i)] = data[static_cast<std::size_t>(i)];
    EXPECT_EQ(dest, expected);
    EXPECT_EQ(ring.size(), row.held);
  }
}

TEST(RingBuffer, SkipDropsFromTheReadSide) {
  struct Row {
    const char* name;
    int skip;
    std::vector<unsigned char> left;
  };
  const Row rows[] = {
      {"negative does nothing", -1, ByteRun(1, 5)},
      {"zero does nothing", 0, ByteRun(1, 5)},
      {"part", 2, ByteRun(3, 3)},
      {"all", 5, {}},
      {"more than held empties", 9, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RingBuffer ring(8);
    const std::vector<unsigned char> data = ByteRun(1, 5);
    ring.write(data.data(), 5);
    ring.skip(row.skip);
    EXPECT_EQ(PeekAll(ring), row.left);
    // The ring stays usable: its free space is what the size says.
    const std::vector<unsigned char> more = ByteRun(100, 7);
    EXPECT_EQ(ring.write(more.data(), 7), 7u - static_cast<std::uint32_t>(row.left.size()));
  }
}

TEST(RingBuffer, ClearDropsEverythingHeld) {
  RingBuffer ring(8);
  const std::vector<unsigned char> data = ByteRun(1, 6);
  ring.write(data.data(), 6);
  ring.skip(4);
  ring.write(data.data(), 3);
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
  EXPECT_EQ(ring.write(data.data(), 6), 6u);
  EXPECT_EQ(PeekAll(ring), data);
}

// ---- BufferedPortReader ----

// A byte source that hands out what it holds and records how it was asked.
class FakeSource : public IByteSource {
 public:
  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override {
    ++byteCalls;
    byteDeadlineNs = timer.deadlineNs();
    if (!byteArrives) return false;
    *byte = arrivingByte;
    return true;
  }
  int receiveImmediately(unsigned char* buffer, unsigned int size) override {
    ++immediateCalls;
    lastImmediateSize = size;
    const auto n = static_cast<unsigned int>(std::min<std::size_t>(size, held.size()));
    std::copy_n(held.begin(), n, buffer);
    held.erase(held.begin(), held.begin() + n);
    return static_cast<int>(n) + overclaim;
  }
  int receiveFast(unsigned char*, unsigned int, const AsyncTimer&) override {
    ++fastCalls;
    return 0;
  }

  std::deque<unsigned char> held;
  int overclaim = 0;  // a faulty source reports more than it copied
  bool byteArrives = false;
  unsigned char arrivingByte = 0;
  int immediateCalls = 0;
  unsigned int lastImmediateSize = 0;
  int byteCalls = 0;
  std::int64_t byteDeadlineNs = 0;
  int fastCalls = 0;
};

class BufferedPortReaderTest : public ::testing::Test {
 protected:
  platform::ManualClock clock_;
  platform::ScopedClock scoped_{clock_};
  FakeSource source_;
  unsigned char buffer_[16] = {};
  BufferedPortReader reader_{&source_, buffer_, sizeof buffer_};
};

TEST_F(BufferedPortReaderTest, OneBulkReadServesTheFollowingBytes) {
  source_.held = {'A', 'B', 'C'};
  const AsyncTimer timer(10);
  unsigned char byte = 0;
  ASSERT_TRUE(reader_.receiveByte(&byte, timer));
  EXPECT_EQ(byte, 'A');
  EXPECT_EQ(source_.immediateCalls, 1);
  EXPECT_EQ(source_.lastImmediateSize, sizeof buffer_);
  ASSERT_TRUE(reader_.receiveByte(&byte, timer));
  EXPECT_EQ(byte, 'B');
  ASSERT_TRUE(reader_.receiveByte(&byte, timer));
  EXPECT_EQ(byte, 'C');
  EXPECT_EQ(source_.immediateCalls, 1);
  EXPECT_EQ(source_.byteCalls, 0);

  // Used up: the next byte refills again.
  source_.held = {'D'};
  ASSERT_TRUE(reader_.receiveByte(&byte, timer));
  EXPECT_EQ(byte, 'D');
  EXPECT_EQ(source_.immediateCalls, 2);
}

TEST_F(BufferedPortReaderTest, EmptySourceLeavesTheWaitForOneByteToTheSource) {
  struct Row {
    const char* name;
    bool arrives;
  };
  const Row rows[] = {{"deadline passes", false}, {"a byte comes in time", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    source_.byteArrives = row.arrives;
    source_.arrivingByte = 'Z';
    const int callsBefore = source_.byteCalls;
    const AsyncTimer timer(250);
    unsigned char byte = 0;
    EXPECT_EQ(reader_.receiveByte(&byte, timer), row.arrives);
    EXPECT_EQ(source_.byteCalls, callsBefore + 1);
    EXPECT_EQ(source_.byteDeadlineNs, timer.deadlineNs());
    if (row.arrives) {
      EXPECT_EQ(byte, 'Z');
    }
  }
  // The window stayed empty: the next byte comes from a fresh bulk read.
  const int immediateBefore = source_.immediateCalls;
  source_.held = {'Q'};
  unsigned char byte = 0;
  ASSERT_TRUE(reader_.receiveByte(&byte, AsyncTimer(10)));
  EXPECT_EQ(byte, 'Q');
  EXPECT_EQ(source_.immediateCalls, immediateBefore + 1);
}

TEST_F(BufferedPortReaderTest, BulkReadsEmptyTheWindowBeforeAskingTheSource) {
  const std::vector<unsigned char> data = ByteRun(1, 11);
  source_.held.assign(data.begin(), data.end());
  unsigned char byte = 0;
  ASSERT_TRUE(reader_.receiveByte(&byte, AsyncTimer(10)));  // the window now holds 10

  unsigned char out[32] = {};
  EXPECT_EQ(reader_.receiveImmediately(out, 4), 4);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), ByteRun(2, 4));
  // The timer plays no part: an expired one still gets what the window holds.
  const AsyncTimer expired(0);
  EXPECT_EQ(reader_.receiveFast(out, sizeof out, expired), 6);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6), ByteRun(6, 6));
  EXPECT_EQ(source_.immediateCalls, 1);

  // An empty window hands the call straight to the source.
  source_.held = {'x', 'y'};
  EXPECT_EQ(reader_.receive(out, sizeof out, AsyncTimer(10)), 2);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(out[1], 'y');
  EXPECT_EQ(source_.immediateCalls, 2);
  EXPECT_EQ(source_.lastImmediateSize, sizeof out);
  EXPECT_EQ(source_.fastCalls, 0);
}

TEST_F(BufferedPortReaderTest, CountAboveTheBufferFromTheSourceIsCutToTheBuffer) {
  const std::vector<unsigned char> data = ByteRun(1, sizeof buffer_);
  source_.held.assign(data.begin(), data.end());
  source_.overclaim = 100;
  unsigned char byte = 0;
  for (unsigned char expected : data) {
    ASSERT_TRUE(reader_.receiveByte(&byte, AsyncTimer(10)));
    EXPECT_EQ(byte, expected);
  }
  EXPECT_EQ(source_.immediateCalls, 1);
  source_.overclaim = 0;
  source_.held = {'N'};
  ASSERT_TRUE(reader_.receiveByte(&byte, AsyncTimer(10)));
  EXPECT_EQ(byte, 'N');
  EXPECT_EQ(source_.immediateCalls, 2);
}

}  // namespace
