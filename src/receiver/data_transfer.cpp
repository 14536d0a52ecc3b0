#include "receiver/data_transfer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/conversions.h"
#include "platform/files.h"
#include "platform/folder_handle.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/command_line.h"
#include "receiver/message_stream.h"

namespace {

constexpr const char* kSizeTag = "FILE_SIZE";
constexpr const char* kCreateTag = "CREATE_FILE";
constexpr const char* kRemoveTag = "REMOVE_FILE";
constexpr const char* kDownloadTag = "DTP_DOWNLOAD";
constexpr const char* kUploadTag = "DTP_UPLOAD";

constexpr std::size_t kHeadBytes = 3;  // kind and the 16-bit field
constexpr std::size_t kTailBytes = 3;  // CRC and ETX
constexpr unsigned kNewFileMode = 0644;

struct StatusRow {
  std::int32_t state;
  std::int32_t kind;
  const wchar_t* download;
  const wchar_t* upload;
};

constexpr StatusRow kStatusRows[] = {
    {0, CDataTransferEvent::kCompleted, L"Downloading completed successfully",
     L"Uploading completed successfully"},
    {1, CDataTransferEvent::kProgress,
     L"Downloading the file \"{1}\" ({2} of {3}) to the directory \"{4}\" in progress",
     L"Uploading the file \"{1}\" ({2} of {3}) in progress"},
    {4, CDataTransferEvent::kInformation, L"Data transfer was terminated", nullptr},
    {5, CDataTransferEvent::kInformation, L"Data transfer terminated by receiver", nullptr},
    {6, CDataTransferEvent::kInformation, L"A data transfer error has occurred", nullptr},
    {7, CDataTransferEvent::kInformation, L"An error occurred while writing the \"{1}\" file", nullptr},
    {8, CDataTransferEvent::kInformation, L"An error occurred while reading the \"{1}\" file", nullptr},
    {9, CDataTransferEvent::kAskOverwrite,
     L"A file named \"{1}\" already exists. Do you want to overwrite this file or cancel the data transfer?",
     nullptr},
    {10, CDataTransferEvent::kAskAppendOrOverwrite,
     L"A file named \"{1}\" already exists. Do you want to append this file, overwrite it, or cancel the "
     L"data "
     L"transfer?",
     nullptr},
};

const StatusRow* StatusRowOf(std::int32_t state) {
  for (const StatusRow& row : kStatusRows)
    if (row.state == state) return &row;
  return nullptr;
}

std::wstring WideOf(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }

// How the bytes at p (n of them) may start a reply ("RE" or "ER" and three
// length digits): 1 they do, 0 they may once more bytes came, -1 they do not.
int ReplyStartAt(const std::uint8_t* p, std::size_t n) {
  static constexpr std::size_t kHead = 5;
  for (std::size_t i = 0; i < std::min(n, kHead); ++i) {
    const bool fits = i == 0   ? p[0] == 'R' || p[0] == 'E'
                      : i == 1 ? (p[0] == 'R' && p[1] == 'E') || (p[0] == 'E' && p[1] == 'R')
                               : vrnutils::IsHexDigit(static_cast<wchar_t>(p[i]));
    if (!fits) return -1;
  }
  return n >= kHead ? 1 : 0;
}

// A line as the receiver takes it: "%tag%" and the body.
std::string TaggedLine(const char* tag, const std::string& body) {
  std::string line = "%";
  line.append(tag).append("%").append(body);
  return line;
}

}  // namespace

std::uint16_t DataBlockCrc(const std::uint8_t* data, std::size_t count, std::uint16_t init) {
  return ReceiverCrc16(data, count, init);
}

// ---- Event ---------------------------------------------------------------------

CDataTransferEvent::CDataTransferEvent() { valid = true; }
CDataTransferEvent::CDataTransferEvent(const CDataTransferEvent& other) : CMessageBase(other) {
  CopyFields(other);
}
CDataTransferEvent& CDataTransferEvent::operator=(const CDataTransferEvent& other) {
  if (this != &other) {
    CMessageBase::operator=(other);
    CopyFields(other);
  }
  return *this;
}
CDataTransferEvent::~CDataTransferEvent() = default;

void CDataTransferEvent::CopyFields(const CDataTransferEvent& other) {
  valid = other.valid;
  title = other.title;
  text = other.text;
  done = other.done;
  total = other.total;
  kind = other.kind;
}

std::int32_t CDataTransferEvent::id() const { return message_ids::kDataTransferEvent; }

// ---- Transfer ------------------------------------------------------------------

struct CDataTransfer::Impl : DataTransferParams {
  std::deque<std::filesystem::path> queue;
  std::filesystem::path currentFile;
  std::uint8_t awaitingReply = 1;
  std::uint32_t receiverFileSize = 0;
  std::uint16_t blockNumber = 0;
  std::uint16_t lastBlockCrc = 0;
  std::uint16_t crcChain = 0;
  std::uint8_t lastBlock = 0;
  std::unique_ptr<CDataTransferEvent> event;
  // Download: the receiver announced the size, and the partial file.
  bool sizeAnnounced = false;
  bool partialStarted = false;
  std::uint32_t partialSize = 0;
  // Download: the local folder and the partial file, open from the start of
  // the file to its commit or discard.
  std::optional<platform::FolderHandle> folder;
  platform::FileHandle partial;
  // Download: bytes in front of the block were passed over.
  bool resync = false;
  // Download: a reply was handed on; the line ends that close it may still
  // be on their way and are not stray bytes.
  bool replyLineEnds = false;
  // Upload: a block went and has not been acknowledged.
  bool blockInFlight = false;
  std::uint32_t resends = 0;
  Wait waitFor = Wait::kNone;
  std::int64_t waitDeadlineNs = 0;
  bool currentSkipped = false;
  std::filesystem::path firstSkipped;

  std::uint32_t BlockSize() const { return static_cast<std::uint32_t>(std::max(blockSize, 1)); }
};

CDataTransfer::CDataTransfer() : impl(std::make_unique<Impl>()) {}
CDataTransfer::~CDataTransfer() { DiscardLocalTarget(); }

void CDataTransfer::SetParameters(const DataTransferParams& params) {
  static_cast<DataTransferParams&>(*impl) = params;
  impl->queue.assign(params.files.begin(), params.files.end());
  vrnutils::TraceA("Transfer mode - %s", params.mode == kUpload ? "Upload" : "Download");
  vrnutils::TraceA("Data block size - %d", static_cast<int>(params.blockSize));
}

const DataTransferParams& CDataTransfer::GetParameters() const { return *impl; }
std::int32_t CDataTransfer::GetMode() const { return impl->mode; }

bool CDataTransfer::SelectNextFile() {
  DiscardLocalTarget();
  ResetFileState();
  impl->currentSkipped = false;
  if (impl->queue.empty()) {
    impl->currentFile.clear();
    return false;
  }
  impl->currentFile = impl->queue.front();
  impl->queue.pop_front();
  vrnutils::TraceA("Processing the \"%s\" file", impl->currentFile.string().c_str());
  return true;
}

const std::filesystem::path& CDataTransfer::GetCurrentFile() const { return impl->currentFile; }

std::string CDataTransfer::GetReceiverName() const {
  if (impl->mode == kUpload) return impl->currentFile.filename().string();
  return impl->currentFile.relative_path().string();
}

bool CDataTransfer::IsAcceptableReceiverName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || c == '/' || c == '\\';
  });
}

std::filesystem::path CDataTransfer::GetLocalPath() const {
  if (impl->mode == kUpload) return impl->currentFile;
  return impl->localFolder / impl->currentFile.filename();
}

std::filesystem::path CDataTransfer::GetDestinationPath() const {
  if (impl->mode == kUpload) return impl->currentFile.filename();
  return GetLocalPath();
}

std::uint32_t CDataTransfer::GetLocalFileSize() const {
  std::optional<std::uint64_t> size;
  if (impl->mode == kUpload) {
    size = platform::SizeAtPath(impl->currentFile.string());
  } else {
    const std::string name = GetReceiverName();
    if (!IsAcceptableReceiverName(name)) return 0;
    platform::FolderHandle folder(impl->localFolder.string());
    if (folder.isOpen()) size = folder.sizeOf(name);
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size.value_or(0), UINT32_MAX));
}

bool CDataTransfer::DeleteLocalFile() {
  const std::string name = GetReceiverName();
  if (impl->mode == kUpload || !IsAcceptableReceiverName(name)) return false;
  platform::FolderHandle folder(impl->localFolder.string());
  // A link is removed itself, never what it points at.
  return folder.isOpen() && folder.remove(name);
}

bool CDataTransfer::AppendToLocalFile(const DataTransferBlock& block) {
  const std::size_t count = static_cast<std::size_t>(std::max<int>(block.count, 0));
  if (count > block.data.size()) return false;
  if (!impl->partialStarted && !StartLocalTarget(true)) return false;
  platform::FileHandle& file = impl->partial;
  if (!file.isOpen()) return false;
  if (!file.writeAll(block.data.data(), count)) {
    // The file's end is no longer known: it takes no more blocks.
    file.close();
    return false;
  }
  impl->partialSize += static_cast<std::uint32_t>(count);
  return true;
}

std::string CDataTransfer::GetPartialName() const {
  std::string name = ".";
  name.append(GetReceiverName()).append(".part");
  return name;
}

bool CDataTransfer::StartLocalTarget(bool keepExisting) {
  DiscardLocalTarget();
  const std::string name = GetReceiverName();
  if (impl->mode == kUpload || !IsAcceptableReceiverName(name)) return false;
  platform::FolderHandle& folder = impl->folder.emplace(impl->localFolder.string());
  if (!folder.isOpen()) {
    impl->folder.reset();
    return false;
  }
  const std::string partial = GetPartialName();
  // A partial file left by an earlier run (or a link planted there) goes first.
  if (!folder.remove(partial)) {
    impl->folder.reset();
    return false;
  }
  impl->partial = folder.createNew(partial, kNewFileMode);
  platform::FileHandle& file = impl->partial;
  if (!file.isOpen()) {
    vrnutils::TraceA("Open failure as expected: %i", file.error());
    impl->folder.reset();
    return false;
  }
  impl->partialStarted = true;
  impl->partialSize = 0;
  bool ok = true;
  if (keepExisting) {
    platform::FileHandle from = folder.openForReading(name);
    if (!from.isOpen()) {
      ok = from.isMissing();
      if (!ok) vrnutils::TraceA("Open failure as expected: %i", from.error());
    } else {
      std::vector<std::uint8_t> chunk(std::size_t{64} << 10);
      for (;;) {
        const std::ptrdiff_t n = from.read(chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0 || !file.writeAll(chunk.data(), static_cast<std::size_t>(n)) ||
            impl->partialSize > UINT32_MAX - static_cast<std::uint32_t>(n)) {
          ok = false;
          break;
        }
        impl->partialSize += static_cast<std::uint32_t>(n);
      }
    }
  }
  if (!ok) DiscardLocalTarget();
  return ok;
}

std::uint32_t CDataTransfer::GetReceivedSize() const {
  return impl->partialStarted ? impl->partialSize : GetLocalFileSize();
}

bool CDataTransfer::CommitLocalTarget() {
  // An empty file was never appended to: it still becomes the local file.
  if (!impl->partialStarted && !StartLocalTarget(true)) return false;
  platform::FolderHandle& folder = *impl->folder;
  platform::FileHandle& file = impl->partial;
  // A write that failed late shows in the flush or in the close.
  const bool synced = file.isOpen() && file.sync() && file.close();
  // The file takes the place of a link, never goes through it; the folder
  // is flushed after, so that the finished file outlasts a power cut.
  if (!synced || !folder.rename(GetPartialName(), GetReceiverName())) {
    vrnutils::TraceA("Open failure as expected: %i", synced ? folder.error() : file.error());
    return false;
  }
  impl->partialStarted = false;
  impl->folder.reset();
  return true;
}

void CDataTransfer::DiscardLocalTarget() {
  if (!impl->partialStarted) return;
  impl->partialStarted = false;
  impl->partialSize = 0;
  impl->partial.close();
  if (impl->folder) impl->folder->remove(GetPartialName());
  impl->folder.reset();
}

bool CDataTransfer::FitsBlockNumbering() const {
  const std::uint64_t size = impl->mode == kUpload ? GetLocalFileSize() : impl->receiverFileSize;
  const std::uint64_t from = impl->mode == kUpload ? impl->receiverFileSize : GetReceivedSize();
  const std::uint64_t rest = size > from ? size - from : 0;
  // Kind-2 blocks carry numbers; the last (kind 4) block follows them.
  return rest / impl->BlockSize() <= kMaxBlocksPerFile;
}

// ---- Lines ---------------------------------------------------------------------

std::string CDataTransfer::BuildFileLine(const char* tag, const char* format) const {
  const std::string name = GetReceiverName();
  if (!kvl_command::IsSafeCommandText(name)) return {};
  return TaggedLine(tag, platform::Format(format, name.c_str()));
}

std::string CDataTransfer::BuildSizeQuery() const { return BuildFileLine(kSizeTag, "print,/log/%s&size"); }
std::string CDataTransfer::BuildCreateLine() const { return BuildFileLine(kCreateTag, "create,/log/%s"); }
std::string CDataTransfer::BuildRemoveLine() const { return BuildFileLine(kRemoveTag, "remove,/log/%s"); }

std::string CDataTransfer::BuildTransferLine() const {
  const auto word1 = static_cast<unsigned>(impl->word1);
  const auto block = static_cast<unsigned>(impl->blockSize);
  if (impl->mode == kUpload) {
    const std::string path = impl->localFolder.string() + "/" + GetReceiverName();
    if (!kvl_command::IsSafeCommandText(path)) return {};
    return TaggedLine(kUploadTag, platform::Format("put,%s:{%u,%u},%u", path.c_str(), word1, block,
                                                   impl->receiverFileSize));
  }
  std::string path = "/log/";
  path.append(GetReceiverName());
  if (!kvl_command::IsSafeCommandText(path)) return {};
  return TaggedLine(kDownloadTag,
                    platform::Format("get,%s:{%u,%u},%u", path.c_str(), word1, block, GetReceivedSize()));
}

const char* CDataTransfer::GetSizeQueryTag() { return kSizeTag; }
const char* CDataTransfer::GetCreateTag() { return kCreateTag; }
const char* CDataTransfer::GetRemoveTag() { return kRemoveTag; }

const char* CDataTransfer::GetTransferTag() const {
  if (impl->mode == kDownload) return kDownloadTag;
  if (impl->mode == kUpload) return kUploadTag;
  return "";
}

// ---- State ---------------------------------------------------------------------

void CDataTransfer::ResetFileState() {
  impl->awaitingReply = 1;
  impl->receiverFileSize = 0;
  impl->blockNumber = 0;
  impl->lastBlockCrc = 0;
  impl->crcChain = 0;
  impl->lastBlock = 0;
  impl->sizeAnnounced = false;
  impl->resync = false;
  impl->replyLineEnds = false;
  impl->blockInFlight = false;
  impl->resends = 0;
  impl->waitFor = Wait::kNone;
}

void CDataTransfer::SetReceiverFileSize(std::uint32_t size) {
  impl->receiverFileSize = size;
  impl->awaitingReply = 0;
}

void CDataTransfer::SetAnnouncedSize(std::uint32_t size) {
  SetReceiverFileSize(size);
  impl->sizeAnnounced = true;
}

std::optional<std::uint32_t> CDataTransfer::ParseSizeText(std::string_view text) {
  const std::size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos) return std::nullopt;
  const std::size_t to = text.find_last_not_of(" \t\r\n");
  const char* first = text.data() + from;
  const char* last = text.data() + to + 1;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::uint32_t CDataTransfer::GetReceiverFileSize() const { return impl->receiverFileSize; }
bool CDataTransfer::IsAwaitingReply() const { return impl->awaitingReply != 0; }
std::uint32_t CDataTransfer::GetBlockFrameSize() const {
  return impl->BlockSize() + static_cast<std::uint32_t>(kHeadBytes + kTailBytes);
}

// ---- Waits ---------------------------------------------------------------------

void CDataTransfer::ExpectAnswer(Wait what, std::int64_t deadlineNs) {
  impl->waitFor = what;
  impl->waitDeadlineNs = deadlineNs;
}

CDataTransfer::Wait CDataTransfer::GetExpectedAnswer() const { return impl->waitFor; }

bool CDataTransfer::IsAnswerOverdue(std::int64_t nowNs) const {
  return impl->waitFor != Wait::kNone && nowNs >= impl->waitDeadlineNs;
}

std::uint32_t CDataTransfer::GetResendsInARow() const { return impl->resends; }
void CDataTransfer::CountResend() { ++impl->resends; }

// ---- Files passed over -----------------------------------------------------------

std::int32_t CDataTransfer::SkipCurrentFile() {
  impl->currentSkipped = true;
  if (impl->firstSkipped.empty()) impl->firstSkipped = impl->currentFile;
  return kWriteError;
}

std::int32_t CDataTransfer::GetFinalStatus() const { return impl->firstSkipped.empty() ? 0 : kWriteError; }

// ---- Blocks --------------------------------------------------------------------

std::int32_t CDataTransfer::ReadUploadBlock(DataTransferBlock& block) {
  const std::uint32_t size = impl->BlockSize();
  block.data.assign(size, 0);
  platform::FileHandle file = platform::FileHandle::openForReading(impl->currentFile.string());
  if (!file.isOpen()) {
    vrnutils::TraceA("Open failure as expected: %i", file.error());
    return kReadError;
  }
  std::size_t got = 0;
  bool hitEnd = false;
  bool failed = !file.seekTo(impl->receiverFileSize);
  while (!failed && got < size) {
    const std::ptrdiff_t n = file.read(block.data.data() + got, size - got);
    if (n < 0) failed = true;
    if (n <= 0) {
      hitEnd = n == 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (failed) {
    vrnutils::TraceA("Open failure as expected: %i", file.error());
    return kReadError;
  }
  // A read that stops exactly at the end has not run into it: only a short
  // read does, so a file of k whole blocks ends with an empty kind-4 block.
  const bool last = got < size || hitEnd;
  block.kind = last ? kBlockLast : kBlockMore;
  block.count = static_cast<std::int16_t>(got);
  block.number = last ? static_cast<std::uint16_t>(got) : impl->blockNumber;
  return kBlockReady;
}

std::vector<std::uint8_t> CDataTransfer::BuildUploadBlock(const DataTransferBlock& block) {
  std::vector<std::uint8_t> out;
  out.reserve(GetBlockFrameSize());
  const std::size_t size = impl->BlockSize();
  const std::size_t n = std::min(block.data.size(), size);
  platform::ByteWriter w(out);
  w.u8(block.kind).u16(block.number).bytes(std::span(block.data).first(n)).zeros(size - n);
  const std::uint16_t crc = DataBlockCrc(out.data(), out.size(), impl->crcChain);
  impl->lastBlockCrc = crc;
  w.u16(crc).u8(kEtx);
  if (block.kind == kBlockLast) impl->lastBlock = 1;
  vrnutils::TraceA("Prepared data block with number %d", static_cast<int>(impl->blockNumber));
  return out;
}

std::int32_t CDataTransfer::PrepareBlock(CKVLMessageStream& stream, std::vector<std::uint8_t>& out) {
  // Stray bytes in front of the reply byte are passed over; a reply stays.
  int skipped = 0;
  while (stream.GetUnreadCount() > skipped) {
    const std::uint8_t* at = stream.GetReadPointer() + skipped;
    const std::uint8_t b = *at;
    if (b == kAck || b == kNak || (b >= 33 && b <= 47)) break;
    if (ReplyStartAt(at, static_cast<std::size_t>(stream.GetUnreadCount() - skipped)) >= 0) break;
    ++skipped;
  }
  if (skipped > 0) {
    vrnutils::TraceA("Passed over %d bytes in front of the receiver's answer", skipped);
    stream.Consume(skipped);
  }
  if (stream.GetUnreadCount() < 1) return skipped > 0 ? kNeedMore : kNoBlock;
  const std::uint8_t reply = stream.GetReadPointer()[0];
  if (reply == kAck) {
    ++impl->blockNumber;
    impl->crcChain = impl->lastBlockCrc;
    impl->receiverFileSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t{impl->receiverFileSize} + impl->BlockSize(), GetLocalFileSize()));
    impl->blockInFlight = false;
    impl->resends = 0;
    stream.Consume(1);
    if (impl->lastBlock != 0) return kFileDone;
  } else if (reply == kNak) {
    if (impl->blockInFlight) ++impl->resends;
    stream.Consume(1);
  } else if (reply >= 33 && reply <= 47) {
    stream.Consume(1);
    return kEndedByReceiver;
  } else {
    return ReplyStartAt(stream.GetReadPointer(), static_cast<std::size_t>(stream.GetUnreadCount())) > 0
               ? kNoBlock
               : kNeedMore;
  }
  return RebuildUploadBlock(out);
}

std::int32_t CDataTransfer::RebuildUploadBlock(std::vector<std::uint8_t>& out) {
  DataTransferBlock block;
  const std::int32_t read = ReadUploadBlock(block);
  if (read != kBlockReady) return read;
  out = BuildUploadBlock(block);
  impl->blockInFlight = true;
  return kBlockReady;
}

DataTransferBlock CDataTransfer::ParseDownloadBlock(const std::uint8_t* frame) const {
  const std::uint32_t size = impl->BlockSize();
  DataTransferBlock block;
  platform::ByteReader r(frame, kHeadBytes + size + kTailBytes);
  block.kind = r.u8();
  const std::uint16_t field = r.u16();
  block.number = block.kind == kBlockMore ? field : impl->blockNumber;
  block.count = block.kind == kBlockLast ? static_cast<std::int16_t>(field) : static_cast<std::int16_t>(size);
  block.data.assign(size, 0);
  if (block.count >= 1 && static_cast<std::uint32_t>(block.count) <= size)
    std::memcpy(block.data.data(), frame + kHeadBytes, static_cast<std::size_t>(block.count));
  r.skip(size);
  block.crc = r.u16();
  block.etx = r.u8();
  return block;
}

std::int32_t CDataTransfer::ReceiveBlock(CKVLMessageStream& stream) {
  // The line ends after a reply belong to it, however the line split them.
  if (impl->replyLineEnds) {
    int ends = 0;
    const std::uint8_t* p = stream.GetReadPointer();
    while (ends < stream.GetUnreadCount() && (p[ends] == '\r' || p[ends] == '\n')) ++ends;
    stream.Consume(ends);
    if (stream.GetUnreadCount() < 1) return kNeedMore;
    impl->replyLineEnds = false;
  }
  // Bytes that start neither a block nor a reply are passed over up to the
  // next block start, so that a stray byte never stalls the exchange.
  int skipped = 0;
  int replyStart = -1;
  while (stream.GetUnreadCount() > skipped) {
    const std::uint8_t* at = stream.GetReadPointer() + skipped;
    const std::uint8_t b = *at;
    if (b == kCancel || b == kBlockMore || b == kBlockLast) break;
    replyStart = ReplyStartAt(at, static_cast<std::size_t>(stream.GetUnreadCount() - skipped));
    if (replyStart >= 0) break;
    ++skipped;
  }
  if (skipped > 0) {
    vrnutils::TraceA("Passed over %d bytes in front of data block %d", skipped,
                     static_cast<int>(impl->blockNumber));
    stream.Consume(skipped);
    stream.Compact();
    impl->resync = true;
  }
  if (stream.GetUnreadCount() < 1) return kNeedMore;
  const std::uint8_t first = stream.GetReadPointer()[0];
  if (first == kCancel) {
    stream.Consume(1);
    return kEndedByReceiver;
  }
  if (first != kBlockMore && first != kBlockLast) {
    if (replyStart <= 0) return kNeedMore;
    impl->replyLineEnds = true;
    return kNoBlock;
  }
  const std::uint32_t frameSize = GetBlockFrameSize();
  if (static_cast<std::uint32_t>(stream.GetUnreadCount()) < frameSize) return kNeedMore;
  const std::vector<std::uint8_t> frame(stream.GetReadPointer(), stream.GetReadPointer() + frameSize);
  stream.Consume(static_cast<int>(frameSize));
  stream.Compact();
  if (impl->resync) {
    // What came in front of it may have been part of it: the receiver sends it again.
    impl->resync = false;
    ++impl->resends;
    return kDamaged;
  }
  const DataTransferBlock block = ParseDownloadBlock(frame.data());
  const std::uint32_t size = impl->BlockSize();
  // The check comes before the count is believed: a damaged count must not
  // end the file early.
  const std::uint16_t crc = DataBlockCrc(frame.data(), kHeadBytes + size, impl->crcChain);
  if (crc != block.crc || block.etx != kEtx || block.number != impl->blockNumber ||
      (block.kind == kBlockLast && (block.count < 0 || static_cast<std::uint32_t>(block.count) > size))) {
    ++impl->resends;
    return kDamaged;
  }
  impl->resends = 0;
  const std::uint32_t count = static_cast<std::uint32_t>(std::max<int>(block.count, 0));
  if (impl->sizeAnnounced && std::uint64_t{GetReceivedSize()} + count > impl->receiverFileSize) {
    vrnutils::TraceA("Data block %d passes the announced size %u", static_cast<int>(block.number),
                     static_cast<unsigned>(impl->receiverFileSize));
    return kTransferFailed;
  }
  if (count > 0) {
    vrnutils::TraceA("Received data block with number %d", static_cast<int>(block.number));
    if (!AppendToLocalFile(block)) return kWriteError;
    ++impl->blockNumber;
    impl->crcChain = crc;
  }
  impl->lastBlock = block.kind == kBlockLast || count == 0 ? 1 : 0;
  if (impl->lastBlock == 0) return kBlockReady;
  if (impl->sizeAnnounced && GetReceivedSize() != impl->receiverFileSize) {
    vrnutils::TraceA("The file ended at %u bytes of the %u announced",
                     static_cast<unsigned>(GetReceivedSize()), static_cast<unsigned>(impl->receiverFileSize));
    return kTransferFailed;
  }
  return CommitLocalTarget() ? kFileDone : kWriteError;
}

// ---- Events --------------------------------------------------------------------

CDataTransferEvent* CDataTransfer::CreateStatusEvent(std::int32_t state) {
  const StatusRow* row = StatusRowOf(state);
  if (row == nullptr) return nullptr;
  if (!impl->event) impl->event = std::make_unique<CDataTransferEvent>();
  CDataTransferEvent& event = *impl->event;
  const bool upload = impl->mode == kUpload;
  event.title = upload ? L"Uploading" : L"Downloading";
  event.kind = row->kind;
  event.done = 0;
  event.total = 0;
  std::wstring values[4];
  switch (state) {
    case 1: {
      const auto& files = impl->files;
      const std::size_t place = files.size() - std::min(files.size(), impl->queue.size());
      values[0] = WideOf(impl->currentFile);
      values[1] = std::to_wstring(place);
      values[2] = std::to_wstring(files.size());
      values[3] = WideOf(impl->localFolder);
      event.done = upload ? impl->receiverFileSize : GetReceivedSize();
      event.total = upload ? GetLocalFileSize() : impl->receiverFileSize;
      break;
    }
    case 7:
      // A file passed over for its name is named as listed, also at the end.
      if (impl->currentSkipped)
        values[0] = WideOf(impl->currentFile);
      else if (impl->currentFile.empty() && !impl->firstSkipped.empty())
        values[0] = WideOf(impl->firstSkipped);
      else
        values[0] = WideOf(GetLocalPath());
      break;
    case 8:
      values[0] = WideOf(GetLocalPath());
      break;
    case 9:
    case 10:
      values[0] = WideOf(GetDestinationPath());
      break;
    default:
      break;
  }
  const wchar_t* text = upload && row->upload != nullptr ? row->upload : row->download;
  event.text = platform::FillTemplate(text, values);
  return &event;
}
