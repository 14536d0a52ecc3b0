// The transfer job on its own: block frames and their CRC chain, the
// download checks, the upload block kinds, the lines, the local files and
// the status events.
#include "receiver/data_transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "receiver/message_stream.h"
#include "support/fake_transfer.h"
#include "support/sync_log.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::TransferBlock;
using testsupport::WriteText;

constexpr std::uint32_t kBlock = 16;

std::string Pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 13 + 5) & 0xFF);
  return out;
}

void Feed(CKVLMessageStream& stream, const std::string& bytes) {
  ASSERT_TRUE(stream.AppendData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size())));
}

class DataTransferTest : public ::testing::Test {
 protected:
  void Start(std::int32_t mode, std::vector<std::filesystem::path> files, std::uint32_t block = kBlock) {
    DataTransferParams p;
    p.mode = mode;
    p.files = std::move(files);
    p.localFolder =
        mode == CDataTransfer::kUpload ? std::filesystem::path("/log") : std::filesystem::path(folder.path());
    p.blockSize = static_cast<std::int32_t>(block);
    job.SetParameters(p);
    ASSERT_TRUE(job.SelectNextFile());
  }

  TempDir folder;
  CDataTransfer job;
  CKVLMessageBuffer stream;
};

TEST(DataBlockCrc, IsTheReceiverCrcChainedFromItsStart) {
  const unsigned char text[] = "123456789";
  EXPECT_EQ(DataBlockCrc(text, 9, 0), 0x31C3);
  EXPECT_EQ(DataBlockCrc(text + 4, 5, DataBlockCrc(text, 4, 0)), 0x31C3);
}

TEST_F(DataTransferTest, DownloadTakesGoodBlocksAndNaksEveryDamagedOne) {
  Start(CDataTransfer::kDownload, {"/a"});
  const std::string data = Pattern(2 * kBlock + 3);
  std::uint16_t crc0 = 0, crc1 = 0;
  const std::string b0 = TransferBlock(2, 0, data.substr(0, kBlock), kBlock, 0, &crc0);
  const std::string b1 = TransferBlock(2, 1, data.substr(kBlock, kBlock), kBlock, crc0, &crc1);
  const std::string end = TransferBlock(4, 3, data.substr(2 * kBlock), kBlock, crc1);

  std::string badEtx = b1;
  badEtx.back() = 4;
  std::string restartedChain = TransferBlock(2, 1, data.substr(kBlock, kBlock), kBlock, 0);
  std::string wrongNumber = TransferBlock(2, 2, data.substr(kBlock, kBlock), kBlock, crc0);
  // An end block whose count says "nothing" but whose CRC is wrong.
  std::string emptyEndBadCrc = TransferBlock(4, 0, {}, kBlock, crc1);
  emptyEndBadCrc[3 + kBlock] ^= 0x10;
  std::string countAboveBlock = TransferBlock(4, kBlock + 1, data.substr(2 * kBlock), kBlock, crc1);

  struct Row {
    const char* name;
    std::string bytes;
    std::int32_t result;
  };
  const Row rows[] = {
      {"first block", b0, CDataTransfer::kBlockReady},
      {"wrong ETX", badEtx, CDataTransfer::kDamaged},
      {"chain restarted at 0", restartedChain, CDataTransfer::kDamaged},
      {"wrong number", wrongNumber, CDataTransfer::kDamaged},
      {"second block", b1, CDataTransfer::kBlockReady},
      {"empty end with bad CRC", emptyEndBadCrc, CDataTransfer::kDamaged},
      {"count above the block", countAboveBlock, CDataTransfer::kDamaged},
      {"end block", end, CDataTransfer::kFileDone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Feed(stream, row.bytes);
    EXPECT_EQ(job.ReceiveBlock(stream), row.result);
    EXPECT_TRUE(stream.IsEmpty());
  }
  EXPECT_EQ(ReadText(folder.file("a")), data);
}

TEST_F(DataTransferTest, DownloadStepSeesPartialBlocksCancelsAndMessages) {
  Start(CDataTransfer::kDownload, {"/a"});
  const std::string b0 = TransferBlock(2, 0, "abc", kBlock, 0);
  Feed(stream, b0.substr(0, 10));
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kNeedMore);
  Feed(stream, b0.substr(10));
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kBlockReady);
  Feed(stream, "RE002%%");
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kNoBlock);
  EXPECT_EQ(stream.GetUnreadCount(), 7);
  stream.Clear();
  Feed(stream, "#");
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kEndedByReceiver);
  EXPECT_TRUE(stream.IsEmpty());
}

TEST_F(DataTransferTest, EmptyEndBlockWithGoodCrcEndsTheFileAsAnEmptyOne) {
  Start(CDataTransfer::kDownload, {"/a"});
  Feed(stream, TransferBlock(4, 0, {}, kBlock, 0));
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kFileDone);
  EXPECT_TRUE(std::filesystem::exists(folder.file("a")));
  EXPECT_EQ(ReadText(folder.file("a")), "");
}

// The partial file beside the target takes its place only once complete;
// a job that ends before removes it and leaves the target as it was.
TEST_F(DataTransferTest, DownloadReplacesItsTargetOnlyWhenTheFileIsComplete) {
  WriteText(folder.file("a"), "old");
  {
    CDataTransfer unfinished;
    DataTransferParams p;
    p.files = {"/a"};
    p.localFolder = folder.path();
    p.blockSize = kBlock;
    unfinished.SetParameters(p);
    ASSERT_TRUE(unfinished.SelectNextFile());
    ASSERT_TRUE(unfinished.StartLocalTarget(false));
    Feed(stream, TransferBlock(2, 0, Pattern(kBlock), kBlock, 0));
    EXPECT_EQ(unfinished.ReceiveBlock(stream), CDataTransfer::kBlockReady);
    EXPECT_TRUE(std::filesystem::exists(folder.file(".a.part")));
    EXPECT_EQ(ReadText(folder.file("a")), "old");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file(".a.part")));
  EXPECT_EQ(ReadText(folder.file("a")), "old");

  // Going on from what is there copies it first; the target is whole at the end.
  Start(CDataTransfer::kDownload, {"/a"});
  job.SetAnnouncedSize(3 + 2);
  ASSERT_TRUE(job.StartLocalTarget(true));
  EXPECT_EQ(job.GetReceivedSize(), 3u);
  EXPECT_EQ(job.BuildTransferLine(), "%DTP_DOWNLOAD%get,/log/a:{10,16},3");
  Feed(stream, TransferBlock(4, 2, "er", kBlock, 0));
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kFileDone);
  EXPECT_EQ(ReadText(folder.file("a")), "older");
  EXPECT_FALSE(std::filesystem::exists(folder.file(".a.part")));
}

// The file's bytes and then its name in the folder reach the disk before
// the download counts as done, so that a power cut after it keeps the file.
TEST_F(DataTransferTest, FinishedDownloadIsOnDiskUnderItsName) {
  Start(CDataTransfer::kDownload, {"/a"});
  const int folderSyncs = testsupport::SyncCount(folder.path());
  Feed(stream, TransferBlock(4, 3, "abc", kBlock, 0));
  ASSERT_EQ(job.ReceiveBlock(stream), CDataTransfer::kFileDone);
  EXPECT_EQ(ReadText(folder.file("a")), "abc");
  EXPECT_GE(testsupport::SyncCount(folder.file("a")), 1);
  EXPECT_GT(testsupport::SyncCount(folder.path()), folderSyncs);
}

// Descriptors of this process open on the folder or on something in it.
int OpenUnder(const std::string& folder) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(folder, 0) == 0) ++n;
  }
  return n;
}

// However a download's file ends, nothing the job opened for it stays open,
// and starting it over does not leave the first start's files open.
TEST_F(DataTransferTest, DownloadLeavesNothingOpenHoweverItsFileEnds) {
  struct Row {
    const char* name;
    std::function<void(std::optional<CDataTransfer>&, CKVLMessageBuffer&)> end;
    bool kept;
  };
  const std::string data = Pattern(kBlock + 2);
  std::uint16_t crc0 = 0;
  const std::string b0 = TransferBlock(2, 0, data.substr(0, kBlock), kBlock, 0, &crc0);
  const std::string last = TransferBlock(4, 2, data.substr(kBlock), kBlock, crc0);
  const Row rows[] = {
      {"completed",
       [&](std::optional<CDataTransfer>& job, CKVLMessageBuffer& stream) {
         Feed(stream, last);
         EXPECT_EQ(job->ReceiveBlock(stream), CDataTransfer::kFileDone);
       },
       true},
      {"discarded", [](std::optional<CDataTransfer>& job, CKVLMessageBuffer&) { job->DiscardLocalTarget(); }, false},
      {"next file taken", [](std::optional<CDataTransfer>& job, CKVLMessageBuffer&) { EXPECT_FALSE(job->SelectNextFile()); },
       false},
      {"ended by the receiver",
       [](std::optional<CDataTransfer>& job, CKVLMessageBuffer& stream) {
         Feed(stream, "#");
         EXPECT_EQ(job->ReceiveBlock(stream), CDataTransfer::kEndedByReceiver);
         job->DiscardLocalTarget();
       },
       false},
      {"job destroyed", [](std::optional<CDataTransfer>& job, CKVLMessageBuffer&) { job.reset(); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::optional<CDataTransfer> download(std::in_place);
    DataTransferParams p;
    p.files = {"/a"};
    p.localFolder = dir.path();
    p.blockSize = kBlock;
    download->SetParameters(p);
    ASSERT_TRUE(download->SelectNextFile());
    ASSERT_TRUE(download->StartLocalTarget(false));
    const int once = OpenUnder(dir.path());
    ASSERT_TRUE(download->StartLocalTarget(false));
    EXPECT_EQ(OpenUnder(dir.path()), once);
    CKVLMessageBuffer in;
    Feed(in, b0);
    ASSERT_EQ(download->ReceiveBlock(in), CDataTransfer::kBlockReady);
    // The count sees what a download holds, so that 0 below means closed.
    EXPECT_GT(OpenUnder(dir.path()), 0);
    row.end(download, in);
    EXPECT_EQ(OpenUnder(dir.path()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file(".a.part")));
    EXPECT_EQ(std::filesystem::exists(dir.file("a")), row.kept);
    if (row.kept) {
      EXPECT_EQ(ReadText(dir.file("a")), data);
    }
  }
}

TEST_F(DataTransferTest, DownloadIsHeldToTheAnnouncedSize) {
  struct Row {
    const char* name;
    std::uint32_t announced;
    std::int32_t first;
    std::int32_t second;
  };
  const Row rows[] = {
      {"exactly", kBlock + 5, CDataTransfer::kBlockReady, CDataTransfer::kFileDone},
      {"more in the end block", kBlock + 4, CDataTransfer::kBlockReady, CDataTransfer::kTransferFailed},
      {"more in the first block", kBlock - 1, CDataTransfer::kTransferFailed, -1},
      {"less than announced", kBlock + 6, CDataTransfer::kBlockReady, CDataTransfer::kTransferFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(folder.file("a"));
    Start(CDataTransfer::kDownload, {"/a"});
    job.SetAnnouncedSize(row.announced);
    std::uint16_t crc0 = 0;
    Feed(stream, TransferBlock(2, 0, Pattern(kBlock), kBlock, 0, &crc0));
    EXPECT_EQ(job.ReceiveBlock(stream), row.first);
    // Nothing past the announced size reaches the disk.
    EXPECT_LE(job.GetReceivedSize(), row.announced);
    if (row.second >= 0) {
      Feed(stream, TransferBlock(4, 5, Pattern(5), kBlock, crc0));
      EXPECT_EQ(job.ReceiveBlock(stream), row.second);
    }
    EXPECT_EQ(std::filesystem::exists(folder.file("a")), row.second == CDataTransfer::kFileDone);
  }
}

TEST(DataTransferSizes, SizeRepliesReadAsDecimalsThatFit) {
  struct Row {
    std::string text;
    std::optional<std::uint32_t> size;
  };
  const Row rows[] = {
      {"1234", 1234u},    {" 17\r\n", 17u}, {"0", 0u},     {"4294967295", 4294967295u},
      {"4294967296", {}}, {"-5", {}},       {"12abc", {}}, {"", {}},
      {"  ", {}},         {"+5", {}},       {"1 2", {}},   {"0x10", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(CDataTransfer::ParseSizeText(row.text), row.size) << row.text;
}

TEST_F(DataTransferTest, StrayBytesInFrontOfABlockArePassedOverAndTheBlockIsAskedAgain) {
  const std::string strays[] = {std::string(1, '\0'), "\r\n", "R", "xyz"};
  for (const std::string& stray : strays) {
    SCOPED_TRACE(testing::PrintToString(stray));
    std::filesystem::remove(folder.file("a"));
    Start(CDataTransfer::kDownload, {"/a"});
    const std::string b0 = TransferBlock(2, 0, Pattern(kBlock), kBlock, 0);
    Feed(stream, stray + b0);
    EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kDamaged);
    EXPECT_TRUE(stream.IsEmpty());
    EXPECT_EQ(job.GetResendsInARow(), 1u);
    Feed(stream, b0);
    EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kBlockReady);
    EXPECT_EQ(job.GetResendsInARow(), 0u);
    EXPECT_EQ(job.GetReceivedSize(), kBlock);
  }
}

TEST_F(DataTransferTest, LineEndsOfAReplyAreNotStrayBytesHoweverTheyArrive) {
  Start(CDataTransfer::kDownload, {"/a"});
  std::uint16_t crc = 0;
  const std::string b0 = TransferBlock(2, 0, Pattern(kBlock), kBlock, 0, &crc);
  const std::string b1 = TransferBlock(2, 1, Pattern(kBlock), kBlock, crc);
  Feed(stream, "RE002%%\r");
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kNoBlock);
  bool needMore = false;
  ASSERT_NE(stream.ParseNextMessage(needMore), nullptr);
  Feed(stream, "\n");
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kNeedMore);
  Feed(stream, "\r\n" + b0);
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kBlockReady);
  EXPECT_EQ(job.GetResendsInARow(), 0u);
  // Once a block came, line ends are stray again.
  Feed(stream, "\n" + b1);
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kDamaged);
  Feed(stream, b1);
  EXPECT_EQ(job.ReceiveBlock(stream), CDataTransfer::kBlockReady);
}

struct UploadCase {
  const char* name;
  std::size_t size;
  std::uint32_t block;
  std::vector<std::pair<std::uint8_t, std::uint16_t>> frames;  // kind and 16-bit field
};

TEST_F(DataTransferTest, UploadBlockKindsFollowWhereTheReadRanIntoTheEnd) {
  const UploadCase cases[] = {
      {"exactly one block", 2048, 2048, {{2, 0}, {4, 0}}},
      {"one byte more", 2049, 2048, {{2, 0}, {4, 1}}},
      {"short file", 5, 16, {{4, 5}}},
      {"empty file", 0, 16, {{4, 0}}},
      {"three whole blocks", 48, 16, {{2, 0}, {2, 1}, {2, 2}, {4, 0}}},
  };
  for (const UploadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = Pattern(c.size);
    WriteText(folder.file("up"), source);
    CDataTransfer upload;
    DataTransferParams p;
    p.mode = CDataTransfer::kUpload;
    p.files = {folder.file("up")};
    p.localFolder = "/log";
    p.blockSize = static_cast<std::int32_t>(c.block);
    upload.SetParameters(p);
    ASSERT_TRUE(upload.SelectNextFile());
    upload.SetReceiverFileSize(0);
    CKVLMessageBuffer replies;
    std::string reassembled;
    std::uint16_t chain = 0;
    Feed(replies, "\x15");  // the receiver asks for block 0
    for (const auto& [kind, field] : c.frames) {
      std::vector<std::uint8_t> out;
      ASSERT_EQ(upload.PrepareBlock(replies, out), CDataTransfer::kBlockReady);
      ASSERT_EQ(out.size(), c.block + 6);
      EXPECT_EQ(out[0], kind);
      EXPECT_EQ(out[1] | (out[2] << 8), field);
      const std::uint16_t crc = DataBlockCrc(out.data(), c.block + 3, chain);
      EXPECT_EQ(out[c.block + 3] | (out[c.block + 4] << 8), crc);
      EXPECT_EQ(out.back(), 3);
      reassembled.append(reinterpret_cast<const char*>(out.data()) + 3, kind == 4 ? field : c.block);
      chain = crc;
      Feed(replies, "\x06");
    }
    std::vector<std::uint8_t> none;
    EXPECT_EQ(upload.PrepareBlock(replies, none), CDataTransfer::kFileDone);
    EXPECT_EQ(reassembled, source);
    EXPECT_EQ(upload.GetReceiverFileSize(), c.size);
  }
}

TEST_F(DataTransferTest, UploadReplyBytes) {
  WriteText(folder.file("up"), Pattern(40));
  Start(CDataTransfer::kUpload, {folder.file("up")});
  job.SetReceiverFileSize(0);
  std::vector<std::uint8_t> first, again;
  Feed(stream, "\x15");
  ASSERT_EQ(job.PrepareBlock(stream, first), CDataTransfer::kBlockReady);
  Feed(stream, "\x15");
  ASSERT_EQ(job.PrepareBlock(stream, again), CDataTransfer::kBlockReady);
  EXPECT_EQ(first, again) << "a NAK builds the same block again";
  for (const char* end : {"!", "/", "#"}) {
    Feed(stream, end);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(job.PrepareBlock(stream, out), CDataTransfer::kEndedByReceiver) << end;
  }
  // The start of a reply waits for the rest; a whole one goes to the stream.
  Feed(stream, "R");
  std::vector<std::uint8_t> out;
  EXPECT_EQ(job.PrepareBlock(stream, out), CDataTransfer::kNeedMore);
  EXPECT_EQ(stream.GetUnreadCount(), 1);
  Feed(stream, "E002%%");
  EXPECT_EQ(job.PrepareBlock(stream, out), CDataTransfer::kNoBlock);
  EXPECT_EQ(stream.GetUnreadCount(), 7);
  stream.Clear();
  // Stray bytes in front of the answer are passed over.
  for (const std::string& stray : {std::string(1, '\0'), std::string("\r\n"), std::string("x")}) {
    Feed(stream, stray + "\x15");
    std::vector<std::uint8_t> resent;
    EXPECT_EQ(job.PrepareBlock(stream, resent), CDataTransfer::kBlockReady);
    EXPECT_EQ(resent, first);
    EXPECT_TRUE(stream.IsEmpty());
  }
}

TEST_F(DataTransferTest, UnreadableUploadFileIsAReadError) {
  Start(CDataTransfer::kUpload, {folder.file("missing")});
  Feed(stream, "\x15");
  std::vector<std::uint8_t> out;
  EXPECT_EQ(job.PrepareBlock(stream, out), CDataTransfer::kReadError);
  EXPECT_EQ(platform::WideToUtf8(job.CreateStatusEvent(8)->text),
            "An error occurred while reading the \"" + folder.file("missing") + "\" file");
}

TEST(DataTransferNames, ReceiverNamesMustBeOnePlainFileName) {
  struct Row {
    std::string name;
    bool accepted;
  };
  const Row rows[] = {
      {"a.log", true},    {"LOG_0001.jps", true}, {"", false},     {".", false},
      {"..", false},      {"a/b", false},         {"a\\b", false}, {std::string("a\0b", 3), false},
      {"a\rb", false},    {"a\nb", false},        {"\x1b", false}, {"a/../../x", false},
      {"..hidden", true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CDataTransfer::IsAcceptableReceiverName(row.name), row.accepted) << row.name;
}

TEST_F(DataTransferTest, LocalFilesAreNeverReachedThroughALink) {
  const std::filesystem::path outside = std::filesystem::path(folder.path()) / "outside";
  const std::filesystem::path inner = std::filesystem::path(folder.path()) / "in";
  std::filesystem::create_directory(outside);
  std::filesystem::create_directory(inner);
  WriteText((outside / "t").string(), "keep");
  ASSERT_EQ(::symlink((outside / "t").c_str(), (inner / "a").c_str()), 0);
  DataTransferParams p;
  p.files = {"/a"};
  p.localFolder = inner;
  p.blockSize = kBlock;
  job.SetParameters(p);
  ASSERT_TRUE(job.SelectNextFile());
  DataTransferBlock block;
  block.count = 3;
  block.data = {'x', 'y', 'z'};
  EXPECT_FALSE(job.AppendToLocalFile(block));
  EXPECT_EQ(ReadText((outside / "t").string()), "keep");
  EXPECT_TRUE(job.DeleteLocalFile());
  EXPECT_FALSE(std::filesystem::is_symlink(inner / "a"));
  EXPECT_EQ(ReadText((outside / "t").string()), "keep");
  EXPECT_TRUE(job.DeleteLocalFile()) << "a file that is not there is gone";
}

TEST_F(DataTransferTest, LinesCarryTheNamesAndRefuseLineBreaks) {
  WriteText(folder.file("x"), "0123456789");
  Start(CDataTransfer::kDownload, {"/x"});
  EXPECT_EQ(job.BuildSizeQuery(), "%FILE_SIZE%print,/log/x&size");
  EXPECT_EQ(job.BuildCreateLine(), "%CREATE_FILE%create,/log/x");
  EXPECT_EQ(job.BuildRemoveLine(), "%REMOVE_FILE%remove,/log/x");
  EXPECT_EQ(job.BuildTransferLine(), "%DTP_DOWNLOAD%get,/log/x:{10,16},10");
  EXPECT_STREQ(job.GetTransferTag(), "DTP_DOWNLOAD");

  CDataTransfer upload;
  DataTransferParams p;
  p.mode = CDataTransfer::kUpload;
  p.files = {folder.file("x"), std::string("/tmp/a\r\nremove,b")};
  p.localFolder = "/log";
  upload.SetParameters(p);
  ASSERT_TRUE(upload.SelectNextFile());
  upload.SetReceiverFileSize(4096);
  EXPECT_EQ(upload.BuildTransferLine(), "%DTP_UPLOAD%put,/log/x:{10,2048},4096");
  EXPECT_EQ(upload.GetDestinationPath(), std::filesystem::path("x"));
  ASSERT_TRUE(upload.SelectNextFile());
  EXPECT_EQ(upload.BuildSizeQuery(), "");
  EXPECT_EQ(upload.BuildTransferLine(), "");
  EXPECT_FALSE(upload.SelectNextFile());
  EXPECT_TRUE(upload.GetCurrentFile().empty());
}

TEST_F(DataTransferTest, FilesBeyondTheBlockNumberingAreRefused) {
  const std::size_t limit = CDataTransfer::kMaxBlocksPerFile;
  WriteText(folder.file("fits"), std::string(limit, 'a'));
  WriteText(folder.file("big"), std::string(limit + 1, 'a'));
  CDataTransfer upload;
  DataTransferParams p;
  p.mode = CDataTransfer::kUpload;
  p.files = {folder.file("fits"), folder.file("big")};
  p.blockSize = 1;
  upload.SetParameters(p);
  ASSERT_TRUE(upload.SelectNextFile());
  EXPECT_TRUE(upload.FitsBlockNumbering());
  ASSERT_TRUE(upload.SelectNextFile());
  EXPECT_FALSE(upload.FitsBlockNumbering());
  upload.SetReceiverFileSize(1);  // resumed: the rest fits again
  EXPECT_TRUE(upload.FitsBlockNumbering());
}

TEST_F(DataTransferTest, StatusEventsByState) {
  Start(CDataTransfer::kDownload, {"/a", "/b"});
  struct Row {
    std::int32_t state;
    std::int32_t kind;
    std::string text;
  };
  const std::string local = folder.file("a");
  const Row rows[] = {
      {0, 4, "Downloading completed successfully"},
      {1, 2, "Downloading the file \"/a\" (1 of 2) to the directory \"" + folder.path() + "\" in progress"},
      {4, 3, "Data transfer was terminated"},
      {5, 3, "Data transfer terminated by receiver"},
      {6, 3, "A data transfer error has occurred"},
      {7, 3, "An error occurred while writing the \"" + local + "\" file"},
      {9, 0,
       "A file named \"" + local +
           "\" already exists. Do you want to overwrite this file or cancel the data transfer?"},
      {10, 1,
       "A file named \"" + local +
           "\" already exists. Do you want to append this file, overwrite it, or cancel the data transfer?"},
  };
  const CDataTransferEvent* first = job.CreateStatusEvent(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    const CDataTransferEvent* event = job.CreateStatusEvent(row.state);
    ASSERT_EQ(event, first) << "one event, reused";
    EXPECT_EQ(event->id(), 126);
    EXPECT_EQ(event->kind, row.kind);
    EXPECT_EQ(event->title, L"Downloading");
    EXPECT_EQ(platform::WideToUtf8(event->text), row.text);
  }
  for (std::int32_t none : {2, 3, 11, 12, -1}) EXPECT_EQ(job.CreateStatusEvent(none), nullptr) << none;
}

}  // namespace
