// Receiver file transfers as the application runs them: the model's
// commands over a pseudo-terminal to the scripted receiver, which serves
// and takes files in blocks, and the status events that come back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_base.h"
#include "device/listener.h"
#include "device/receiver_command.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "receiver/data_transfer.h"
#include "support/counting_clock.h"
#include "support/device_settings_scope.h"
#include "support/fake_transfer.h"
#include "support/receiver_road.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using testsupport::Eventually;
using testsupport::FakeTransfer;
using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

constexpr unsigned kComNumber = 76;
// The scripted receiver is built with this size and every transfer asks for it, so the block
// arithmetic in the tests holds for both ends. It also appears as the 64 in the expected get and
// put commands.
constexpr std::uint32_t kBlock = 64;
constexpr std::chrono::milliseconds kTransferLimit{10000};
// Carries the answer to a question event: 0 continues the existing file, 2 cancels.
constexpr std::int32_t kContinueCommand = 22;

struct Event {
  std::int32_t kind;
  std::string text;
};

// Keeps every transfer event its list hands it.
class EventRecorder : public CRTListener {
 public:
  bool handle(CMessageBase* message) override {
    // The list can hand over messages of other types. Returning false for those marks them as not
    // handled here.
    const auto* event = dynamic_cast<const CDataTransferEvent*>(message);
    if (event == nullptr) return false;
    // Tests read the events while the model may still be delivering more, so every access to the
    // vector takes this lock.
    std::scoped_lock guard(lock_);
    events_.push_back({event->kind, platform::WideToUtf8(event->text)});
    return true;
  }
  // The recorder is a member of the fixture, so the list must not delete it. TearDown takes it off
  // the list instead.
  bool isOwnedByList() override { return false; }

  // Tests that run several transfers call this before each one. Otherwise waitFor would find the
  // end event of the previous transfer and return at once.
  void clear() {
    std::scoped_lock guard(lock_);
    events_.clear();
  }
  // Returns a copy made under the lock, so a caller can index and iterate it while new events
  // arrive.
  std::vector<Event> events() const {
    std::scoped_lock guard(lock_);
    return events_;
  }
  // The events that end a transfer or report a failure (kinds 3 and 4).
  std::vector<Event> ends() const {
    std::scoped_lock guard(lock_);
    std::vector<Event> out;
    for (const Event& e : events_)
      if (e.kind == CDataTransferEvent::kInformation || e.kind == CDataTransferEvent::kCompleted)
        out.push_back(e);
    return out;
  }
  // The last event that ends a transfer or asks a question, once there is one.
  bool waitFor(std::int32_t kind, std::string& text) const {
    // The scan starts at the oldest event, so text receives the first one of the kind since the
    // last clear. If the time runs out, text is left as it was and the result is false.
    return Eventually(
        [&] {
          std::scoped_lock guard(lock_);
          for (const Event& e : events_)
            if (e.kind == kind) {
              text = e.text;
              return true;
            }
          return false;
        },
        kTransferLimit);
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

// Bytes that differ from block to block and are not all printable.
std::string Pattern(std::size_t n, unsigned seed = 1) {
  std::string out(n, '\0');
  // The i / 64 term keeps blocks apart: i * 31 alone repeats every 256 bytes, which would make
  // block 4 equal to block 0. With seed 1, byte 0 is 7, byte 64 is 200 and byte 256 is 11 instead
  // of 7 again. A block that is lost, repeated or swapped therefore shows in a byte comparison.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 31 + seed * 7 + i / 64) & 0xFF);
  return out;
}

// A model over a pseudo-terminal with the scripted transfer receiver at the
// far end, its transfer events recorded.
class TransferRoadKit : public testsupport::ReceiverRoad {
 protected:
  TransferRoadKit() : ReceiverRoad(kComNumber) {}
  // The recorder is attached before the port opens, so no transfer event can come before it. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(StartModel());
    ASSERT_TRUE(model.AddTransferEventListener(&recorder));
    ASSERT_TRUE(Open());
  }
  // After a failure, prints the lines the far end received, which shows how far the exchange got.
  // The recorder leaves the model before the base class tears down, while both still exist.
  void TearDown() override {
    if (HasFailure())
      for (const std::string& l : far.lines()) std::cerr << "line: " << l << "\n";
    model.RemoveTransferEventListener(&recorder);
    ReceiverRoad::TearDown();
  }
  bool SentLineStarting(const std::string& start) const {
    // The copy gives begin and end the same container and holds still while the search runs.
    const auto lines = far.lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }

  // Built over the base class's far end, so it is created after that and destroyed before it.
  FakeTransfer fake{far, kBlock};
  EventRecorder recorder;
  TempDir folder;  // where downloads go
};

class TransferRoad : public TransferRoadKit {
 protected:

  // Sets what a download in these tests needs and leaves the other fields at their defaults. Tests
  // that want no question about an existing file set word2 to 1 afterwards.
  DataTransferParams Download(std::vector<std::filesystem::path> files) const {
    DataTransferParams p;
    p.mode = CDataTransfer::kDownload;
    p.files = std::move(files);
    p.localFolder = folder.path();
    p.blockSize = kBlock;
    return p;
  }
  // For an upload the roles swap: files are local paths and localFolder names the directory at the
  // receiver.
  DataTransferParams Upload(std::vector<std::filesystem::path> files) const {
    DataTransferParams p = Download(std::move(files));
    p.mode = CDataTransfer::kUpload;
    p.localFolder = "/log";
    return p;
  }
  // The final event's text once a transfer ended with the kind.
  std::string EndsWith(std::int32_t kind) {
    std::string text;
    EXPECT_TRUE(recorder.waitFor(kind, text)) << "no event of kind " << kind;
    return text;
  }
};

// One download with at most one fault. naks is how many times the block requests must be repeated
// because of it.
struct DownloadRow {
  const char* name;
  std::size_t size;
  int corruptBlock;  // -1 none
  bool damageEnd;
  int naks;
};

TEST_F(TransferRoad, DownloadGivesByteIdenticalFileThroughResends) {
  // Sizes cover an end block with data (209 bytes is three blocks and 17) and an exact multiple
  // (192 bytes). The faults hit a middle block in one row and the end block in another, and each
  // happens once, so a single resend must repair it.
  const DownloadRow rows[] = {
      {"clean", 3 * kBlock + 17, -1, false, 0},
      {"badcrc", 3 * kBlock + 17, 1, false, 1},
      {"whole", 3 * kBlock, -1, false, 0},
      {"damagedend", 2 * kBlock + 5, -1, true, 1},
  };
  for (const DownloadRow& row : rows) {
    SCOPED_TRACE(row.name);
    recorder.clear();
    const std::string source = Pattern(row.size, static_cast<unsigned>(row.size));
    fake.serve(row.name, source);
    if (row.corruptBlock >= 0) fake.corruptBlockOnce(static_cast<unsigned>(row.corruptBlock));
    if (row.damageEnd) fake.damageEndBlockOnce();
    // The count runs on through all rows of the test, so each row compares the difference.
    const int naksBefore = fake.naksSeen();
    model.StartFileTransfer(Download({std::string("/") + row.name}));
    EXPECT_EQ(EndsWith(CDataTransferEvent::kCompleted), "Downloading completed successfully");
    EXPECT_EQ(ReadText(folder.file(row.name)), source);
    EXPECT_EQ(fake.naksSeen() - naksBefore, row.naks);
  }
  // The name "/clean" is asked for under /log. The last number is the offset to start from, 0 for
  // a file that is not there yet.
  EXPECT_TRUE(SentLineStarting("%DTP_DOWNLOAD%get,/log/clean:{10,64},0"));
}

TEST_F(TransferRoad, DownloadOfSeveralFilesReportsProgressAndCompletesOnce) {
  // Both files need a second, partly filled block: 100 is 64 + 36 and 70 is 64 + 6. The different
  // seeds would show data written to the wrong file.
  fake.serve("a", Pattern(100, 1));
  fake.serve("b", Pattern(70, 2));
  model.StartFileTransfer(Download({"/a", "/b"}));
  EndsWith(CDataTransferEvent::kCompleted);
  EXPECT_EQ(ReadText(folder.file("a")), Pattern(100, 1));
  EXPECT_EQ(ReadText(folder.file("b")), Pattern(70, 2));
  const std::vector<Event> events = recorder.events();
  ASSERT_FALSE(events.empty());
  // Progress events have kind 2. The one event of another kind is the completion awaited above, so
  // the first file's end does not report a completion of its own.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind != 2; }), 1);
  const std::string second =
      "Downloading the file \"/b\" (2 of 2) to the directory \"" + folder.path() + "\" in progress";
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.text == second; }));
}

TEST_F(TransferRoad, ExistingLocalFileAsksAndAnswerZeroContinuesFromItsSize) {
  const std::string source = Pattern(3 * kBlock + 9, 3);
  fake.serve("part", source);
  // The local file holds exactly the first block of the 201 bytes, so a correct continuation needs
  // only the remaining 137.
  WriteText(folder.file("part"), source.substr(0, kBlock));
  model.StartFileTransfer(Download({"/part"}));
  EXPECT_EQ(
      EndsWith(CDataTransferEvent::kAskAppendOrOverwrite),
      "A file named \"" + folder.file("part") +
          "\" already exists. Do you want to append this file, overwrite it, or cancel the data transfer?");
  model.SubmitCommand(CReceiverCommand(kContinueCommand, 0));
  EndsWith(CDataTransferEvent::kCompleted);
  EXPECT_EQ(ReadText(folder.file("part")), source);
  // The offset 64 is the size of the local part. It proves the transfer continued, since a full
  // download would leave the same bytes on disk.
  EXPECT_TRUE(SentLineStarting("%DTP_DOWNLOAD%get,/log/part:{10,64},64"));
}

TEST_F(TransferRoad, AnswerTwoToTheQuestionCancelsWithHash) {
  fake.serve("same", Pattern(80));
  // Local and remote sizes are equal, so there is nothing to append and the question is the
  // overwrite one, unlike for the shorter file in the test before.
  WriteText(folder.file("same"), Pattern(80));
  model.StartFileTransfer(Download({"/same"}));
  EndsWith(CDataTransferEvent::kAskOverwrite);
  model.SubmitCommand(CReceiverCommand(kContinueCommand, 2));
  EXPECT_EQ(EndsWith(CDataTransferEvent::kInformation), "Data transfer was terminated");
  EXPECT_EQ(ReadText(folder.file("same")), Pattern(80));
  // Both copies hold the same bytes, so the file comparison could not reveal a repeated download.
  // The missing get command shows that the cancel came before any block was requested.
  EXPECT_FALSE(SentLineStarting("%DTP_DOWNLOAD%"));
}

TEST_F(TransferRoad, HashFromReceiverMidDownloadEndsTheTransfer) {
  fake.serve("long", Pattern(4 * kBlock));
  // Two of the four blocks come before the cancel, so the transfer already has data in hand that
  // it must discard.
  fake.cancelAtBlock(2);
  model.StartFileTransfer(Download({"/long"}));
  EXPECT_EQ(EndsWith(CDataTransferEvent::kInformation), "Data transfer terminated by receiver");
  // No part of the file is left under its name, nor beside it.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(TransferRoad, HostileReceiverNamesAreRefusedAndNothingLeavesTheFolder) {
  const std::filesystem::path outside = std::filesystem::path(folder.path()) / "outside";
  std::filesystem::create_directory(outside);
  // Downloads go to a subfolder, so a path that climbs out of it still lands in the temporary
  // folder, where the test can look. From here "/a/../../x" would resolve to x directly in folder.
  const std::filesystem::path inner = std::filesystem::path(folder.path()) / "in";
  std::filesystem::create_directory(inner);
  WriteText((outside / "target").string(), "keep");
  // A planted link of the name the download writes to.
  ASSERT_EQ(::symlink((outside / "target").c_str(), (inner / "ok").c_str()), 0);
  fake.serve("ok", Pattern(90));
  DataTransferParams p = Download({"/..", "/a/../../x", "/ok"});
  p.localFolder = inner;
  model.StartFileTransfer(p);
  // The link answers the size query as a file of another size: append it.
  EndsWith(CDataTransferEvent::kAskAppendOrOverwrite);
  model.SubmitCommand(CReceiverCommand(kContinueCommand, 0));
  const std::string linkRefused =
      "An error occurred while writing the \"" + (inner / "ok").string() + "\" file";
  EXPECT_TRUE(Eventually([&] { return recorder.events().back().text == linkRefused; }, kTransferLimit));
  const std::vector<Event> events = recorder.events();
  // Guards the indexing below. Names are handled in list order, so the two refusals stand ahead of
  // the question about "/ok".
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].text, "An error occurred while writing the \"/..\" file");
  EXPECT_EQ(events[1].text, "An error occurred while writing the \"/a/../../x\" file");
  // The link itself stays and its target keeps the four bytes: continuing the file must not write
  // through the link.
  EXPECT_EQ(ReadText((outside / "target").string()), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(inner / "ok"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder.path()) / "x"));
  // A refused name is rejected before anything about it is sent, so the receiver sees no size
  // query for it either.
  EXPECT_FALSE(SentLineStarting("%FILE_SIZE%print,/log/.."));
  EXPECT_FALSE(SentLineStarting("%FILE_SIZE%print,/log/a/"));
}

TEST_F(TransferRoad, OverwriteWithoutAskingReplacesALinkNotItsTarget) {
  const std::filesystem::path outside = std::filesystem::path(folder.path()) / "outside";
  const std::filesystem::path inner = std::filesystem::path(folder.path()) / "in";
  std::filesystem::create_directory(outside);
  std::filesystem::create_directory(inner);
  WriteText((outside / "target").string(), "keep");
  ASSERT_EQ(::symlink((outside / "target").c_str(), (inner / "ok").c_str()), 0);
  fake.serve("ok", Pattern(90));
  DataTransferParams p = Download({"/ok"});
  p.localFolder = inner;
  // With this set, an existing file is overwritten without a question.
  p.word2 = 1;
  model.StartFileTransfer(p);
  EndsWith(CDataTransferEvent::kCompleted);
  EXPECT_EQ(ReadText((outside / "target").string()), "keep");
  // The name now belongs to a regular file with the 90 downloaded bytes. Opening the link for
  // writing would have changed the target instead.
  EXPECT_FALSE(std::filesystem::is_symlink(inner / "ok"));
  EXPECT_EQ(ReadText((inner / "ok").string()), Pattern(90));
  // The size query serves to choose the question, so it is left out when none is asked.
  EXPECT_FALSE(SentLineStarting("%FILE_SIZE%"));
}

// One upload. blocks is size / 64 + 1, because the last block must be shorter than a full one,
// even if empty: 158 bytes give 3, 128 give 3, 193 give 4 and 0 give 1.
struct UploadRow {
  const char* name;
  std::size_t size;
  int nakBlock;  // -1 none
  unsigned blocks;
};

TEST_F(TransferRoad, UploadIsReassembledByteIdentically) {
  const UploadRow rows[] = {
      {"short", 2 * kBlock + 30, -1, 3},
      {"exact", 2 * kBlock, -1, 3},  // ends with an empty last block
      {"resent", 3 * kBlock + 1, 1, 4},
      {"empty", 0, -1, 1},
  };
  for (const UploadRow& row : rows) {
    SCOPED_TRACE(row.name);
    recorder.clear();
    const std::string source = Pattern(row.size, 5);
    WriteText(folder.file(row.name), source);
    // The receiver rejects an intact block once, so the sender must send the same block again.
    if (row.nakBlock >= 0) fake.nakUploadBlockOnce(static_cast<unsigned>(row.nakBlock));
    const unsigned before = fake.uploadBlocks();
    model.StartFileTransfer(Upload({folder.file(row.name)}));
    EXPECT_EQ(EndsWith(CDataTransferEvent::kCompleted), "Uploading completed successfully");
    std::string got;
    EXPECT_TRUE(fake.file(row.name, got));
    EXPECT_EQ(got, source);
    // A block sent again is not counted twice: the "resent" row still expects 4.
    EXPECT_EQ(fake.uploadBlocks() - before, row.blocks);
    EXPECT_EQ(fake.damagedUploads(), 0);
  }
  EXPECT_TRUE(SentLineStarting("%DTP_UPLOAD%put,/log/short:{10,64},0"));
}

TEST_F(TransferRoad, ByteFromReceiverMidUploadEndsTheTransfer) {
  WriteText(folder.file("up"), Pattern(4 * kBlock));
  fake.endUploadAtBlock(1, '!');
  model.StartFileTransfer(Upload({folder.file("up")}));
  // This text names the receiver as the one who ended the transfer, apart from the general
  // transfer error that a silent or lost receiver leads to.
  EXPECT_EQ(EndsWith(CDataTransferEvent::kInformation), "Data transfer terminated by receiver");
}

TEST_F(TransferRoad, RefusedDeleteBeforeUploadEndsWithTransferError) {
  WriteText(folder.file("up"), Pattern(100));
  // The receiver already has a file of this name, so overwriting it starts with a remove command.
  fake.serve("up", "stale receiver copy, longer than what replaces it .............................");
  fake.refuseRemove();
  DataTransferParams p = Upload({folder.file("up")});
  // Overwrite without asking. The upload may start only once the old file is gone, so a refused
  // remove must end it before any put command.
  p.word2 = 1;
  model.StartFileTransfer(p);
  EXPECT_EQ(EndsWith(CDataTransferEvent::kInformation), "A data transfer error has occurred");
  EXPECT_TRUE(SentLineStarting("%REMOVE_FILE%remove,/log/up"));
  EXPECT_FALSE(SentLineStarting("%DTP_UPLOAD%"));
}

// ---- A receiver that misbehaves, on the layer's clock ----------------------------

// Installed before the model's threads start and removed after they stop.
struct TransferTestClock {
  testsupport::CountingClock clock{1000 * platform::kNsPerMs, true};
  // Declared after the clock it installs, so it is undone before that clock is destroyed.
  platform::ScopedClock useClock{clock};
};

constexpr std::uint32_t kAnswerMs = 1000;
constexpr std::uint32_t kResends = 2;
// 273 bytes in all, which is why announced sizes of 100 and 300 are too small and too large.
constexpr std::size_t kFileSize = 4 * kBlock + 17;  // blocks 0 to 3 and an end block of 17
// One step is as long as the answer timeout, so a single step is enough to let a wait expire once
// it has begun.
constexpr std::int64_t kStepMs = 1000;

enum class Fault { None, Silent, HangUp, Stray, Announce };

// One faulty exchange. The block number counts from 0 and matters only for the silent, hang-up and
// stray faults; bytes is read only for stray and announce.
struct FaultRow {
  const char* name;
  std::int32_t mode;
  Fault fault;
  unsigned block;         // where the fault meets the exchange
  std::string bytes;      // the stray bytes, or the size text the receiver announces
  bool refusedAmongGood;  // a file whose name is refused between two good ones
  // 0 is a completed transfer, 6 the general transfer error and 7 an error that names the refused
  // file.
  std::int32_t status;    // how the transfer ends: 0, 6 or 7
};

constexpr std::int32_t kDown = CDataTransfer::kDownload;
constexpr std::int32_t kUp = CDataTransfer::kUpload;

// Each fault is tried in both directions where it applies. The NUL rows build their string by
// length, since a literal would end at the NUL and be empty. 4294967296 is one more than an
// unsigned 32-bit number can hold, so a size cut to 32 bits would read as 0.
const FaultRow kFaultRows[] = {
    {"DownloadSilentAtBlock0", kDown, Fault::Silent, 0, "", false, 6},
    {"DownloadSilentAtBlock2", kDown, Fault::Silent, 2, "", false, 6},
    {"UploadSilentAtBlock0", kUp, Fault::Silent, 0, "", false, 6},
    {"UploadSilentAtBlock2", kUp, Fault::Silent, 2, "", false, 6},
    {"DownloadHangUpAtBlock2", kDown, Fault::HangUp, 2, "", false, 6},
    {"UploadHangUpAtBlock2", kUp, Fault::HangUp, 2, "", false, 6},
    {"DownloadNulBeforeBlock2", kDown, Fault::Stray, 2, std::string(1, '\0'), false, 0},
    {"DownloadCrLfBeforeBlock2", kDown, Fault::Stray, 2, "\r\n", false, 0},
    {"DownloadLetterBeforeBlock2", kDown, Fault::Stray, 2, "R", false, 0},
    {"DownloadLetterBeforeBlock0", kDown, Fault::Stray, 0, "x", false, 0},
    {"UploadNulBeforeBlock2", kUp, Fault::Stray, 2, std::string(1, '\0'), false, 0},
    {"UploadCrLfBeforeBlock2", kUp, Fault::Stray, 2, "\r\n", false, 0},
    {"UploadLetterBeforeBlock2", kUp, Fault::Stray, 2, "R", false, 0},
    {"UploadLetterBeforeBlock0", kUp, Fault::Stray, 0, "x", false, 0},
    {"DownloadAnnouncedSmallerThanTheData", kDown, Fault::Announce, 0, "100", false, 6},
    {"DownloadAnnouncedLargerThanTheData", kDown, Fault::Announce, 0, "300", false, 6},
    {"DownloadSizeTooLarge", kDown, Fault::Announce, 0, "4294967296", false, 6},
    {"DownloadSizeNegative", kDown, Fault::Announce, 0, "-5", false, 6},
    {"DownloadSizeWithTrailingText", kDown, Fault::Announce, 0, "273 bytes", false, 6},
    {"UploadSizeTooLarge", kUp, Fault::Announce, 0, "4294967296", false, 6},
    {"UploadSizeNegative", kUp, Fault::Announce, 0, "-5", false, 6},
    {"UploadSizeWithTrailingText", kUp, Fault::Announce, 0, "12x", false, 6},
    {"DownloadRefusedNameAmongGoodOnes", kDown, Fault::None, 0, "", true, 7},
    {"UploadRefusedNameAmongGoodOnes", kUp, Fault::None, 0, "", true, 7},
};

// The clock is the first base, so it is in place before the kit's model is built and outlives it.
// Bases are constructed in the order listed and destroyed in reverse.
class TransferFaultRoad : private TransferTestClock,
                          public TransferRoadKit,
                          public ::testing::WithParamInterface<FaultRow> {
 protected:
  // Moves the clock a step at a time, each step taken by the receiver
  // thread before the next, until the transfer reports its end; the time
  // that took.
  std::int64_t AdvanceUntilEnded() {
    std::int64_t moved = 0;
    // The step cap stops a transfer that never ends from hanging the test; the checks after the
    // call then fail.
    for (int i = 0; i < 200 && recorder.ends().empty(); ++i) {
      // Waits for a thread to settle in its wait before time moves. Several steps taken at once
      // could skip past timeouts that should expire one by one.
      if (!clock.awaitSettledWaiter()) break;
      clock.advanceMs(kStepMs);
      moved += kStepMs;
    }
    return moved;
  }

  // Members are built before SetUp runs, so the short timeout and the resend limit are in force
  // when the model starts.
  testsupport::ScopedDeviceSettings settings{[](qfutils::DeviceSettings& s) {
    s.transferAnswerTimeoutMs = kAnswerMs;
    s.transferResendLimit = kResends;
  }};
  TempDir sources;  // what uploads send
};

TEST_P(TransferFaultRoad, EndsWithinItsBoundAndSaysHowOnDisk) {
  const FaultRow& row = GetParam();
  const bool upload = row.mode == kUp;
  const std::string source = Pattern(kFileSize, 9);
  // Rows without a refused name use the single file "f", the name the announce fault refers to.
  const std::vector<std::string> good =
      row.refusedAmongGood ? std::vector<std::string>{"g1", "g2"} : std::vector<std::string>{"f"};
  // The upload name contains a backslash, which is an ordinary character in a POSIX file name; the
  // download name has a parent step in it.
  const std::string refused = upload ? sources.file("a\\b") : "/a/../x";
  std::vector<std::filesystem::path> list;
  for (const std::string& name : good) {
    if (upload) {
      WriteText(sources.file(name), source);
      list.emplace_back(sources.file(name));
    } else {
      fake.serve(name, source);
      list.emplace_back("/" + name);
    }
    // True just after the first good file, so the list becomes g1, the refused name, g2. The
    // second good file shows that a refusal does not stop the rest.
    if (row.refusedAmongGood && list.size() == 1) {
      // The file really exists, so the refusal must come from its name and not from a failed open.
      if (upload) WriteText(refused, source);
      list.emplace_back(refused);
    }
  }
  // Faults are set before the transfer starts, as the exchange may reach block 0 right away.
  switch (row.fault) {
    case Fault::Silent:
      fake.silentAtBlock(row.block);
      break;
    case Fault::HangUp:
      fake.hangUpAtBlock(row.block);
      break;
    case Fault::Stray:
      fake.strayBeforeBlock(row.block, row.bytes);
      break;
    case Fault::Announce:
      fake.announceSize("f", row.bytes);
      break;
    case Fault::None:
      break;
  }
  DataTransferParams p;
  p.mode = row.mode;
  p.files = list;
  p.localFolder = upload ? std::filesystem::path("/log") : std::filesystem::path(folder.path());
  p.blockSize = kBlock;
  model.StartFileTransfer(p);

  // Only silence takes time, and only once the receiver has fallen silent.
  std::int64_t movedMs = 0;
  if (row.fault == Fault::Silent) {
    // Moving the clock earlier could expire a wait in the healthy part of the exchange and add
    // resends that the counts below do not expect.
    ASSERT_TRUE(Eventually([&] { return fake.silenced(); }, kTransferLimit));
    movedMs = AdvanceUntilEnded();
  }
  // With a refused name there are two such events. The last one, checked below, still names the
  // refused file even though g2 came after it, so the transfer does not claim success.
  ASSERT_TRUE(
      Eventually([&] { return recorder.ends().size() == (row.refusedAmongGood ? 2u : 1u); }, kTransferLimit));
  const Event end = recorder.ends().back();
  const std::string texts[] = {
      std::string(upload ? "Uploading" : "Downloading") + " completed successfully",
      "A data transfer error has occurred",
      "An error occurred while writing the \"" + refused + "\" file",
  };
  EXPECT_EQ(end.text, texts[row.status == 0 ? 0 : row.status == 6 ? 1 : 2]);
  EXPECT_EQ(end.kind, row.status == 0 ? CDataTransferEvent::kCompleted : CDataTransferEvent::kInformation);

  // The files as the end left them: whole ones only, under their own names.
  for (const std::string& name : good) {
    SCOPED_TRACE(name);
    std::string got;
    // For an upload the copy is looked up at the receiver, for a download in the local folder.
    const bool there = upload ? fake.file(name, got) : std::filesystem::exists(folder.file(name));
    if (!upload && there) got = ReadText(folder.file(name));
    if (row.status != 6) {
      EXPECT_EQ(got, source);
    } else if (upload) {
      // A broken upload may leave a part at the receiver, or nothing, so the test asks only that
      // the copy is not complete.
      EXPECT_LT(got.size(), source.size());
    } else {
      // A broken download leaves no file under its name, so a file that is there can be taken as
      // whole.
      EXPECT_FALSE(there);
    }
  }
  if (!upload) {
    // Counting the entries also catches leftovers under other names, such as a partial file or
    // something written for the refused name.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, row.status == 6 ? 0u : good.size()) << "nothing but whole files in the folder";
  }

  switch (row.fault) {
    case Fault::Silent:
      // Asked again as often as the limit allows, told to stop, all within the
      // bound. The "#" may reach the far end after the end event: the far end
      // reads in order, so once it has it, it has every resend before it.
      EXPECT_TRUE(Eventually([&] { return fake.cancelWhileSilent(); }, kTransferLimit));
      // With a limit of 2 there is the first wait plus one after each resend, three waits in all.
      EXPECT_EQ(fake.resendsWhileSilent(), static_cast<int>(kResends));
      // Three full timeouts must pass, 3000 ms, so giving up early fails here.
      EXPECT_GE(movedMs, static_cast<std::int64_t>((kResends + 1) * kAnswerMs));
      // Each of the three waits may take the pass window and its timeout, plus one step because
      // the clock moves in whole steps.
      EXPECT_LE(movedMs,
                static_cast<std::int64_t>(kResends + 1) * (CComDevice::kPassWindowMs + kAnswerMs + kStepMs));
      break;
    case Fault::HangUp:  // ended without the clock moving: at once
      break;
    case Fault::Stray:
      // The block behind the stray bytes is asked for again, as a damaged one.
      EXPECT_EQ(upload ? fake.damagedUploads() : fake.naksSeen(), upload ? 0 : 1);
      break;
    case Fault::Announce:
      // 100 and 300 are valid sizes that only disagree with the data, so blocks may be requested
      // before the mismatch shows. The other texts are not usable sizes and must end the transfer
      // first, in either direction.
      if (row.bytes != "100" && row.bytes != "300") {
        EXPECT_FALSE(SentLineStarting("%DTP_")) << "no block is asked for";
      }
      break;
    case Fault::None:
      // Only the refused name would give a path starting with /log/a, as the good files are g1 and
      // g2. The check fits both the download and the upload name.
      EXPECT_FALSE(SentLineStarting("%FILE_SIZE%print,/log/a"));
      break;
  }
}

// Each row's name becomes part of the test name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, TransferFaultRoad, ::testing::ValuesIn(kFaultRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; });

}  // namespace
