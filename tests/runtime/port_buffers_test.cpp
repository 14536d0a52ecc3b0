#include "runtime/port_buffers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "runtime/kernel_objects.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace {

using portlib::CByteRing;
using portlib::CReadBuffer;
using portlib::CWriteBuffer;
using Bytes = std::vector<std::uint8_t>;
using Numbers = std::vector<std::uint32_t>;

// Notes the numbers a buffer raises.
class NoticeJournal : public portlib::INoticeSink {
 public:
  ~NoticeJournal() override { LeaveSources(); }
  void Notify(std::uint32_t number) override { numbers.push_back(number); }
  Numbers Take() { return std::exchange(numbers, {}); }

  Numbers numbers;
};

// A journal subscribed to every number a buffer can raise.
std::shared_ptr<NoticeJournal> Watching(portlib::CNoticeSource& source) {
  auto journal = std::make_shared<NoticeJournal>();
  for (std::uint32_t n = 1; n <= 10; ++n) source.Subscribe(journal, n);
  return journal;
}

Bytes Count(std::uint8_t from, std::size_t n) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

void Receive(CReadBuffer& buffer, const Bytes& bytes) {
  std::uint8_t* staging = buffer.PrepareReceive(static_cast<std::uint32_t>(bytes.size()));
  std::memcpy(staging, bytes.data(), bytes.size());
  buffer.CommitReceived(static_cast<std::uint32_t>(bytes.size()));
}

Bytes ReadOut(CReadBuffer& buffer, std::uint32_t n) {
  Bytes bytes(n);
  bytes.resize(buffer.Read(bytes.data(), n));
  return bytes;
}

// ---- The ring ----

TEST(ByteRing, BytesThatWrapAroundTheStorageComeOutInTheOrderTheyWentIn) {
  CByteRing ring(8);
  const Bytes first = Count(1, 6);
  const Bytes second = Count(7, 5);
  EXPECT_EQ(ring.Put(first.data(), 6), 6u);
  std::uint8_t out[8] = {};
  EXPECT_EQ(ring.Skip(ring.Peek(out, 4)), 4u);
  EXPECT_EQ(ring.Put(second.data(), 5), 5u);
  EXPECT_EQ(ring.Peek(out, 8), 7u);
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(ring.GetCount(), 7u);  // Peek removed nothing
  EXPECT_EQ(ring.Put(first.data(), 6), 1u);
}

TEST(ByteRing, ResizingUnwrapsTheHeldBytesAndDropsWhatNoLongerFits) {
  CByteRing ring(4);
  const Bytes bytes = Count(1, 4);
  ring.Put(bytes.data(), 3);
  ring.Skip(2);
  ring.Put(bytes.data(), 3);  // holds 3, 1, 2, 3 with a wrap
  ring.Resize(6);
  std::uint8_t out[6] = {};
  EXPECT_EQ(ring.Peek(out, 6), 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 1, 2, 3}));
  ring.Resize(2);
  EXPECT_EQ(ring.Peek(out, 6), 2u);
  EXPECT_EQ(Bytes(out, out + 2), (Bytes{3, 1}));
}

TEST(ByteRing, ARingWithoutCapacityMovesNothing) {
  CByteRing ring(0);
  const Bytes bytes = Count(1, 3);
  std::uint8_t out[3] = {};
  EXPECT_EQ(ring.Put(bytes.data(), 3), 0u);
  EXPECT_EQ(ring.Peek(out, 3), 0u);
  EXPECT_EQ(ring.Skip(3), 0u);
}

// ---- The read buffer ----

TEST(ReadBuffer, ReadsRaiseOneWhileBytesRemainAndTwoWhenNone) {
  const struct {
    const char* name;
    std::uint32_t held;
    bool nullDestination;
    std::uint32_t asked;
    std::uint32_t returned;
    Numbers raised;
  } rows[] = {
      {"part of the bytes", 5, false, 3, 3, {1}},       {"all of them", 5, false, 5, 5, {2}},
      {"more than held", 5, false, 9, 5, {2}},          {"an empty buffer", 0, false, 4, 0, {2}},
      {"no destination: the count", 5, true, 4, 5, {}}, {"length 0: the count", 5, false, 0, 5, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CReadBuffer buffer(16);
    if (row.held != 0) Receive(buffer, Count(1, row.held));
    const auto journal = Watching(buffer);
    std::uint8_t out[16] = {};
    EXPECT_EQ(buffer.Read(row.nullDestination ? nullptr : out, row.asked), row.returned);
    EXPECT_EQ(journal->numbers, row.raised);
  }
}

TEST(ReadBuffer, CommittedBytesThatDoNotFitAreDroppedWithNoticesOneAndThree) {
  CReadBuffer buffer(6);
  const auto journal = Watching(buffer);
  Receive(buffer, Count(1, 4));
  EXPECT_EQ(journal->Take(), (Numbers{1}));

  std::uint8_t* staging = buffer.PrepareReceive(5);
  const Bytes more = Count(5, 5);
  std::memcpy(staging, more.data(), 5);
  EXPECT_EQ(buffer.CommitReceived(9), 2u);  // at most the 5 pending, 2 of them fit
  EXPECT_EQ(journal->Take(), (Numbers{1, 3}));
  EXPECT_EQ(ReadOut(buffer, 8), Count(1, 6));

  buffer.PrepareReceive(3);
  EXPECT_EQ(buffer.CommitReceived(0), 0u);
  EXPECT_EQ(buffer.GetPending(), 0u);
  journal->Take();
  buffer.Read(nullptr, 0);
  EXPECT_TRUE(journal->numbers.empty());
}

TEST(ReadBuffer, HasNoStagingAreaUntilOneIsAskedFor) {
  CReadBuffer buffer(8);
  EXPECT_EQ(buffer.PrepareReceive(0), nullptr);
  EXPECT_NE(buffer.PrepareReceive(4), nullptr);
  EXPECT_NE(buffer.PrepareReceive(0), nullptr);
}

TEST(ReadBuffer, PurgeEmptiesAndRaisesTwo) {
  CReadBuffer buffer(8);
  Receive(buffer, Count(1, 3));
  const auto journal = Watching(buffer);
  buffer.Purge();
  EXPECT_EQ(buffer.GetCount(), 0u);
  EXPECT_EQ(journal->numbers, (Numbers{2}));
}

// ---- A full read buffer holds its source back ----

TEST(ReadBuffer, AReservationTakesOnlyTheRoomAndAFullBufferRaisesThreeOnce) {
  CReadBuffer buffer(8);
  const auto journal = Watching(buffer);
  std::uint32_t n = 5;
  std::memcpy(buffer.ReserveReceive(n), Count(1, 5).data(), 5);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(buffer.GetRoom(), 3u);  // the staged bytes count against the room
  EXPECT_EQ(buffer.CommitReceived(5), 5u);

  n = 6;
  std::uint8_t* staging = buffer.ReserveReceive(n);
  ASSERT_EQ(n, 3u);
  std::memcpy(staging, Count(6, 3).data(), 3);
  EXPECT_EQ(buffer.CommitReceived(3), 3u);
  EXPECT_EQ(journal->Take(), (Numbers{1, 1, 3}));  // the commit that filled it raised 3

  n = 4;
  EXPECT_EQ(buffer.ReserveReceive(n), nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(journal->Take().empty());  // still the same full buffer

  EXPECT_EQ(ReadOut(buffer, 2), Count(1, 2));
  journal->Take();
  n = 4;
  staging = buffer.ReserveReceive(n);
  ASSERT_EQ(n, 2u);
  std::memcpy(staging, Count(9, 2).data(), 2);
  buffer.CommitReceived(2);
  EXPECT_EQ(journal->Take(), (Numbers{1, 3}));  // full again: 3 again
  EXPECT_EQ(ReadOut(buffer, 16), Count(3, 8));
}

TEST(ReadBuffer, BytesStagedWhileTheBufferShrinksStillFitWhenCommitted) {
  CReadBuffer buffer(16);
  Receive(buffer, Count(1, 4));
  std::uint32_t n = 10;
  std::memcpy(buffer.ReserveReceive(n), Count(5, 10).data(), 10);
  buffer.Resize(6);
  EXPECT_EQ(buffer.GetCapacity(), 14u);
  EXPECT_EQ(buffer.CommitReceived(10), 10u);
  EXPECT_EQ(ReadOut(buffer, 16), Count(1, 14));
}

TEST(ReadBuffer, AStoreTakesWhatFitsAndTheRestGoesInOnceTheUserRead) {
  CReadBuffer buffer(6);
  const auto journal = Watching(buffer);
  const Bytes data = Count(1, 10);
  EXPECT_EQ(buffer.Store(data.data(), 10), 6u);
  EXPECT_EQ(journal->Take(), (Numbers{1, 3}));
  EXPECT_EQ(buffer.Store(data.data() + 6, 4), 0u);
  EXPECT_TRUE(journal->Take().empty());
  EXPECT_FALSE(buffer.WaitForRoom(0));

  EXPECT_EQ(ReadOut(buffer, 4), Count(1, 4));
  EXPECT_TRUE(buffer.WaitForRoom(0));
  EXPECT_EQ(buffer.Store(data.data() + 6, 4), 4u);
  EXPECT_EQ(ReadOut(buffer, 16), Count(5, 6));
  EXPECT_EQ(buffer.Store(nullptr, 4), 0u);
}

// The room event follows every change of the room: reads, purges, resizes
// and resets free it; stores and reservations take it.
TEST(ReadBuffer, TheRoomEventIsSetExactlyWhileThereIsRoom) {
  CReadBuffer buffer(4);
  const auto roomSignalled = [&] { return platform::WaitForSingleObject(buffer.GetRoomEvent(), 0) == 0; };
  const Bytes data = Count(1, 4);
  const struct {
    const char* name;
    std::function<void()> fill;
    std::function<void()> free;
  } rows[] = {
      {"store, read", [&] { buffer.Store(data.data(), 4); }, [&] { ReadOut(buffer, 1); }},
      {"store, purge", [&] { buffer.Store(data.data(), 4); }, [&] { buffer.Purge(); }},
      {"store, grow", [&] { buffer.Store(data.data(), 4); }, [&] { buffer.Resize(8); }},
      {"reserve, reset",
       [&] {
         std::uint32_t n = 8;
         buffer.ReserveReceive(n);
       },
       [&] { buffer.Reset(false); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    buffer.Reset(false);
    buffer.Resize(4);
    EXPECT_TRUE(roomSignalled());
    row.fill();
    EXPECT_FALSE(roomSignalled());
    row.free();
    EXPECT_TRUE(roomSignalled());
  }
}

TEST(ReadBuffer, AWaitForRoomEndsWhenTheUserReadsAtItsStopOrAtItsTimeOut) {
  platform::ManualClock clock(1000 * platform::kNsPerMs, false);
  platform::ScopedClock scoped(clock);
  CReadBuffer buffer(4);
  const Bytes data = Count(1, 4);
  buffer.Store(data.data(), 4);
  aux_std::CEvent stop(nullptr, true, false);

  auto read = std::async(std::launch::async,
                         [&] { return buffer.WaitForRoom(platform::kInfinite, stop.GetHandle()); });
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  ReadOut(buffer, 1);
  EXPECT_TRUE(read.get());

  buffer.Store(data.data(), 1);
  auto stopped = std::async(std::launch::async,
                            [&] { return buffer.WaitForRoom(platform::kInfinite, stop.GetHandle()); });
  stop.Set();
  EXPECT_FALSE(stopped.get());

  auto timed = std::async(std::launch::async, [&] { return buffer.WaitForRoom(500); });
  EXPECT_GE(testsupport::AdvanceUntilReady(clock, timed), 500);
  EXPECT_FALSE(timed.get());
}

// ---- The write buffer ----

TEST(WriteBuffer, AWriteIntoFourFreeBytesStoresFourAndRaisesFourThenSix) {
  CWriteBuffer buffer(10);
  const Bytes six = Count(1, 6);
  buffer.Write(six.data(), 6);
  const auto journal = Watching(buffer);
  const Bytes ten = Count(20, 10);
  EXPECT_EQ(buffer.Write(ten.data(), 10), 4u);
  EXPECT_EQ(journal->Take(), (Numbers{4, 6}));
  EXPECT_EQ(buffer.Write(ten.data(), 0), 0u);
  EXPECT_EQ(buffer.Write(ten.data(), 3), 0u);
  EXPECT_EQ(journal->Take(), (Numbers{6}));
}

TEST(WriteBuffer, StagedBytesStayInTheRingUntilTheyAreCommitted) {
  CWriteBuffer buffer(16);
  const auto journal = Watching(buffer);
  const Bytes bytes = Count(1, 10);
  buffer.Write(bytes.data(), 10);
  std::uint32_t n = 4;
  const std::uint8_t* staged = buffer.PrepareSend(n);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(Bytes(staged, staged + 4), Count(1, 4));
  EXPECT_EQ(buffer.GetCount(), 10u);
  EXPECT_EQ(buffer.GetPending(), 4u);
  journal->Take();

  EXPECT_EQ(buffer.CommitSent(3), 3u);  // the worker sent 3 of the 4
  EXPECT_EQ(journal->Take(), (Numbers{4}));
  n = 100;
  staged = buffer.PrepareSend(n);
  ASSERT_EQ(n, 7u);
  EXPECT_EQ(Bytes(staged, staged + 7), Count(4, 7));
  EXPECT_EQ(buffer.CommitSent(0), 0u);
  EXPECT_EQ(journal->Take(), (Numbers{4}));
  EXPECT_EQ(buffer.GetPending(), 0u);

  n = 100;
  buffer.PrepareSend(n);
  EXPECT_EQ(buffer.CommitSent(n), 7u);
  EXPECT_EQ(journal->Take(), (Numbers{5}));
  n = 100;
  EXPECT_EQ(buffer.PrepareSend(n), nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(WriteBuffer, APurgeBetweenStagingAndCommitLeavesTheCommitNothingToRemove) {
  CWriteBuffer buffer(16);
  const Bytes bytes = Count(1, 5);
  buffer.Write(bytes.data(), 5);
  std::uint32_t n = 5;
  buffer.PrepareSend(n);
  const auto journal = Watching(buffer);
  buffer.Purge();
  EXPECT_EQ(buffer.GetPending(), 0u);
  EXPECT_EQ(journal->Take(), (Numbers{5}));
  buffer.Write(bytes.data(), 2);  // added after the purge: not the staged bytes
  EXPECT_EQ(buffer.CommitSent(5), 0u);
  EXPECT_EQ(buffer.GetCount(), 2u);
}

// ---- Both ----

TEST(PortBuffer, ResizingBelowTheBytesHeldKeepsEveryByte) {
  CReadBuffer buffer(8);
  Receive(buffer, Count(1, 6));
  buffer.Resize(2);
  EXPECT_EQ(buffer.GetCapacity(), 6u);
  EXPECT_EQ(ReadOut(buffer, 8), Count(1, 6));
  buffer.Resize(12);
  EXPECT_EQ(buffer.GetCapacity(), 12u);
}

TEST(PortBuffer, AStoredErrorIsThrownByEveryReadAndWriteUntilReset) {
  CReadBuffer read(8);
  CWriteBuffer write(8);
  const auto readJournal = Watching(read);
  const auto writeJournal = Watching(write);
  Receive(read, Count(1, 2));
  readJournal->Take();
  const aux_std::CWinException failure(7, L"file", L"ReadFile", 1167);
  read.SetError(failure);
  write.SetError(failure);
  EXPECT_EQ(readJournal->Take(), (Numbers{9}));
  EXPECT_EQ(writeJournal->Take(), (Numbers{9}));

  std::uint8_t out[4] = {};
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(testsupport::Thrown([&] { read.Read(out, 4); }).GetError(), 1167u);
    EXPECT_EQ(testsupport::Thrown([&] { read.Read(nullptr, 0); }).GetFunction(), L"ReadFile");
    EXPECT_EQ(testsupport::Thrown([&] { write.Write(out, 4); }).GetError(), 1167u);
  }

  read.Reset(false);
  write.Reset(false);
  EXPECT_TRUE(readJournal->numbers.empty());
  EXPECT_EQ(read.Read(out, 4), 0u);  // emptied too
  EXPECT_EQ(write.Write(out, 4), 4u);
  EXPECT_EQ(readJournal->Take(), (Numbers{2}));  // the subscriptions stayed
}

TEST(PortBuffer, ResetCanDropTheSubscriptions) {
  CWriteBuffer buffer(8);
  const auto journal = Watching(buffer);
  buffer.SetLineState(0x30);
  EXPECT_EQ(buffer.GetLineState(), 0x30u);
  EXPECT_EQ(journal->Take(), (Numbers{8}));
  buffer.Reset(true);
  EXPECT_EQ(buffer.GetLineState(), 0u);
  const Bytes bytes = Count(1, 2);
  buffer.Write(bytes.data(), 2);
  EXPECT_TRUE(journal->numbers.empty());
}

TEST(PortBuffer, ARecordSinkSeesTheLastNoticeOfAWriteThatWasCutShort) {
  CWriteBuffer buffer(2);
  aux_std::COverlapped record;
  const std::shared_ptr<portlib::INoticeSink> sink = portlib::MakeNoticeSink(&record);
  buffer.Subscribe(sink, portlib::kNoticeToSend);
  buffer.Subscribe(sink, portlib::kNoticeWriteShort);
  const Bytes bytes = Count(1, 3);
  buffer.Write(bytes.data(), 3);
  EXPECT_TRUE(record.GetEvent().Wait(0));
  EXPECT_EQ(record.Internal, portlib::kNoticeWriteShort);
}

}  // namespace
