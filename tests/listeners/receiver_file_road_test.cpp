// The receiver's files as the application follows them: the model's receiver
// driver over a pseudo-terminal, a scripted receiver at the far end, and the
// file and transfer listeners on the lists the model routes to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/app_messages.h"
#include "device/receiver_command.h"
#include "listeners/data_transfer_event_listener.h"
#include "listeners/receiver_file_listener.h"
#include "receiver/data_transfer.h"
#include "support/fake_transfer.h"
#include "support/receiver_road.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::FakeTransfer;
using testsupport::Posted;
using testsupport::ReadText;
using testsupport::RecordingEventSink;
using testsupport::ReplyFrame;
using testsupport::ReplyKind;
using testsupport::TempDir;
using testsupport::WriteText;
using Events = std::vector<RecordingEventSink::Event>;

constexpr unsigned kComNumber = 63;
constexpr std::int32_t kIndex = 1;
constexpr std::uint32_t kBlock = 64;
constexpr std::chrono::milliseconds kTransferLimit{10000};
constexpr std::int32_t kContinueCommand = 22;

// The step 13 is odd, so the bytes run through 256 different values before they repeat, beginning
// 5, 18, 31. Neighbouring 64-byte blocks therefore differ, and a block lost, doubled or misplaced
// shows when the whole file is compared.
std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return out;
}

class TransferEventRoad : public testsupport::ReceiverRoad {
 protected:
  TransferEventRoad() : ReceiverRoad(kComNumber) {}
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use listener
    // without a null check. The listener joins its list before Open, so it is in place for
    // whatever opening sets off.
    ASSERT_TRUE(StartModel());
    // The model owns it and deletes it when it ends.
    listener = CreateDataTransferEventListener(sink, kIndex, 1);
    ASSERT_TRUE(model.List(CDataTransferEventListener::kList).Add(listener));
    ASSERT_TRUE(Open());
  }
  // One name serves both ends: with a leading slash at the receiver, and plain in the temporary
  // folder, where the test looks for the result. The block size has to stay the one the fake was
  // built with.
  DataTransferParams Download(const std::string& name) const {
    DataTransferParams p;
    p.mode = CDataTransfer::kDownload;
    p.files = {"/" + name};
    p.localFolder = folder.path();
    p.blockSize = kBlock;
    return p;
  }
  // True once the message was posted.
  bool WaitForEvent(std::uint32_t message) {
    // Looks through events(), which leaves the record as it is for the take() that follows. The
    // message may stand anywhere in the record, and its parameters are not compared.
    return Eventually(
        [&] {
          const auto events = sink->events();
          return std::any_of(events.begin(), events.end(),
                             [&](const auto& e) { return e.message == message; });
        },
        kTransferLimit);
  }

  FakeTransfer fake{far, kBlock};
  TempDir folder;
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CDataTransferEventListener* listener = nullptr;
};

TEST_F(TransferEventRoad, ADownloadAsksShowsProgressAndEndsOnce) {
  // 203 bytes: three full blocks of 64 and a tail of 11, so the last block is a short one.
  const std::string source = Pattern(3 * kBlock + 11);
  fake.serve("log0412a", source);
  // A local file of the same name makes the download stop and ask. Its 64 bytes match the source,
  // so going on after them and starting over both end in the same 203 bytes, while adding the
  // whole file behind them would give 267 and fail the last check.
  WriteText(folder.file("log0412a"), source.substr(0, kBlock));
  model.StartFileTransfer(Download("log0412a"));

  ASSERT_TRUE(WaitForEvent(AppMessage(5136)));
  // The exact match shows that no progress was posted before the question. Emptying the sink here
  // keeps the question out of the list checked after the answer.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5136), kIndex, 0)}));
  EXPECT_EQ(listener->getLastEvent().kind, CDataTransferEvent::kAskAppendOrOverwrite);
  model.SubmitCommand(CReceiverCommand(kContinueCommand, 0));

  ASSERT_TRUE(WaitForEvent(AppMessage(5138)));
  const Events events = sink->take();
  // The number of progress messages is left open, so one before the end is enough. The check is
  // fatal because back() needs a filled list.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), Posted(AppMessage(5138), kIndex, 0));
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    EXPECT_EQ(events[i], Posted(AppMessage(5137), kIndex, 0)) << "event " << i;
  // The posted message carries only the index and 0, so the outcome has to be read from the
  // listener.
  const CDataTransferEvent last = listener->getLastEvent();
  EXPECT_EQ(last.kind, CDataTransferEvent::kCompleted);
  EXPECT_EQ(last.text, L"Downloading completed successfully");
  EXPECT_EQ(ReadText(folder.file("log0412a")), source);
}

TEST_F(TransferEventRoad, AReceiverThatEndsTheDownloadPostsTheSameEndWithAnotherKind) {
  fake.serve("long", Pattern(4 * kBlock));
  // Set before the start, so that the stop falls inside a file of four blocks. No local file
  // exists here, hence no question comes first.
  fake.cancelAtBlock(2);
  model.StartFileTransfer(Download("long"));
  ASSERT_TRUE(WaitForEvent(AppMessage(5138)));
  const Events events = sink->take();
  EXPECT_EQ(events.back(), Posted(AppMessage(5138), kIndex, 0));
  EXPECT_EQ(std::count(events.begin(), events.end(), Posted(AppMessage(5138), kIndex, 0)), 1);
  const CDataTransferEvent last = listener->getLastEvent();
  EXPECT_EQ(last.kind, CDataTransferEvent::kInformation);
  EXPECT_EQ(last.text, L"Data transfer terminated by receiver");
}

// The file queries answered one reply per file, as a receiver lists its log folder.
class FileListRoad : public testsupport::ReceiverRoad {
 protected:
  FileListRoad() : ReceiverRoad(kComNumber) {}
  void SetUp() override {
    far.answer("RESETLIST", "");
    far.answer("LISTUPTODATE", "");
    // 64 GiB, 5 GiB free.
    far.answer("FILEINFO", "{68719476736,5368709120,0}");
    // Sends one listing as two replies: the first opens the outer brace and the second closes it,
    // so neither is a complete list alone. Comparing rfind at position 0 is a test for the prefix;
    // other lines are left to the prepared answers.
    far.setLineHook([this](const std::string& line) {
      if (line.rfind("%FILELIST%", 0) != 0) return;
      far.post(ReplyFrame(ReplyKind::RE, "FILELIST", "{{a.log,100,1009843200},"));
      far.post(ReplyFrame(ReplyKind::RE, "FILELIST", "{b.log,5000000000,1016289000}}"));
    });
    ASSERT_TRUE(StartModel());
    listener = CreateReceiverFileListener(sink, kIndex, 1);
    ASSERT_TRUE(model.List(CReceiverFileListener::kList).Add(listener));
    ASSERT_TRUE(Open());
  }
  std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
  CReceiverFileListener* listener = nullptr;
};

TEST_F(FileListRoad, TheListingAndTheStorageReachTheApplication) {
  ASSERT_TRUE(model.QueryFileList());
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 3; }));
  // Two messages for the two one-file replies, then a single different one, in that order and with
  // nothing between.
  EXPECT_EQ(sink->take(), (Events{Posted(AppMessage(5081), kIndex, 0), Posted(AppMessage(5081), kIndex, 0),
                                  Posted(AppMessage(5082), kIndex, 0)}));
  ASSERT_EQ(listener->GetFileCount(), 2);

  std::wstring name, sizeText, date, time;
  ASSERT_TRUE(ParseFileEntryDateTime(listener->GetFileEntry(0), name, sizeText, date, time));
  EXPECT_EQ(name + L" " + sizeText + L" " + date + L" " + time, L"a.log 100 01.01.2020 00:00");
  ASSERT_TRUE(ParseFileEntryDateTime(listener->GetFileEntry(1), name, sizeText, date, time));
  // The times are in seconds: 1016289000 - 1009843200 = 6445800, which is 74 days and 52200
  // seconds after the first file's 01.01.2020 00:00. That gives March 15 at 14:30, with the month
  // written first.
  EXPECT_EQ(name + L" " + sizeText + L" " + date + L" " + time, L"b.log 5000000000 03.15.2020 14:30");
  // Too large for the 32-bit size: refused, not wrapped.
  std::int32_t size = 0;
  // 5000000000 is above 2147483647; cut to 32 bits it would read 705032704, a believable but false
  // size.
  EXPECT_FALSE(ParseFileEntry(listener->GetFileEntry(1), name, size, date));
  EXPECT_EQ(size, 0);

  ASSERT_TRUE(model.QueryFileSystemInfo());
  ASSERT_TRUE(Eventually([&] { return sink->count() >= 2; }));
  // Total and free space arrive in units of 1024 bytes: 68719476736 / 1024 = 67108864 and
  // 5368709120 / 1024 = 5242880. Here the receiver index is the second parameter, not the first as
  // in the listing messages.
  EXPECT_EQ(sink->take(),
            (Events{Posted(AppMessage(5010), 67108864, kIndex), Posted(AppMessage(5131), 5242880, kIndex)}));
}

}  // namespace
