#include "receiver/data_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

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
constexpr mode_t kNewFileMode = 0644;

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

// "{1}".."{4}" replaced by their values; other text kept.
std::wstring FillTemplate(std::wstring_view text, const std::wstring (&values)[4]) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'{' && i + 2 < text.size() && text[i + 2] == L'}' && text[i + 1] >= L'1' &&
        text[i + 1] <= L'4') {
      out += values[text[i + 1] - L'1'];
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::wstring WideOf(const std::filesystem::path& path) { return platform::Utf8ToWide(path.string()); }

std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (static_cast<std::uint16_t>(p[1]) << 8));
}

void WriteLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The local folder opened for *at calls; -1 when it cannot be.
class FolderFd {
 public:
  explicit FolderFd(const std::filesystem::path& folder)
      : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

  std::uint32_t BlockSize() const { return static_cast<std::uint32_t>(std::max(blockSize, 1)); }
};

CDataTransfer::CDataTransfer() : impl(std::make_unique<Impl>()) {}
CDataTransfer::~CDataTransfer() = default;

void CDataTransfer::SetParameters(const DataTransferParams& params) {
  static_cast<DataTransferParams&>(*impl) = params;
  impl->queue.assign(params.files.begin(), params.files.end());
  vrnutils::TraceA("Transfer mode - %s", params.mode == kUpload ? "Upload" : "Download");
  vrnutils::TraceA("Data block size - %d", static_cast<int>(params.blockSize));
}

const DataTransferParams& CDataTransfer::GetParameters() const { return *impl; }
std::int32_t CDataTransfer::GetMode() const { return impl->mode; }

bool CDataTransfer::SelectNextFile() {
  ResetFileState();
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
  struct stat st {};
  if (impl->mode == kUpload) {
    if (::stat(impl->currentFile.c_str(), &st) != 0) return 0;
  } else {
    const std::string name = GetReceiverName();
    if (!IsAcceptableReceiverName(name)) return 0;
    const FolderFd folder(impl->localFolder);
    if (folder.get() < 0 || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  }
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), UINT32_MAX));
}

bool CDataTransfer::DeleteLocalFile() {
  const std::string name = GetReceiverName();
  if (impl->mode == kUpload || !IsAcceptableReceiverName(name)) return false;
  const FolderFd folder(impl->localFolder);
  if (folder.get() < 0) return false;
  // unlinkat removes a link itself, never what it points at.
  return ::unlinkat(folder.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool CDataTransfer::AppendToLocalFile(const DataTransferBlock& block) {
  const std::string name = GetReceiverName();
  if (impl->mode == kUpload || !IsAcceptableReceiverName(name)) return false;
  const std::size_t count = static_cast<std::size_t>(std::max<int>(block.count, 0));
  if (count > block.data.size()) return false;
  const FolderFd folder(impl->localFolder);
  if (folder.get() < 0) return false;
  const int fd = ::openat(folder.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          kNewFileMode);
  if (fd < 0) {
    vrnutils::TraceA("Open failure as expected: %i", errno);
    return false;
  }
  std::size_t written = 0;
  while (written < count) {
    const ssize_t n = ::write(fd, block.data.data() + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  return written == count && closed;
}

bool CDataTransfer::FitsBlockNumbering() const {
  const std::uint64_t size = impl->mode == kUpload ? GetLocalFileSize() : impl->receiverFileSize;
  const std::uint64_t from = impl->mode == kUpload ? impl->receiverFileSize : GetLocalFileSize();
  const std::uint64_t rest = size > from ? size - from : 0;
  // Kind-2 blocks carry numbers; the last (kind 4) block follows them.
  return rest / impl->BlockSize() <= kMaxBlocksPerFile;
}

// ---- Lines ---------------------------------------------------------------------

std::string CDataTransfer::BuildFileLine(const char* tag, const char* format) const {
  const std::string name = GetReceiverName();
  if (!kvl_command::IsSafeCommandText(name)) return {};
  return "%" + std::string(tag) + "%" + platform::Format(format, name.c_str());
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
    return "%" + std::string(kUploadTag) + "%" +
           platform::Format("put,%s:{%u,%u},%u", path.c_str(), word1, block, impl->receiverFileSize);
  }
  const std::string path = "/log/" + GetReceiverName();
  if (!kvl_command::IsSafeCommandText(path)) return {};
  return "%" + std::string(kDownloadTag) + "%" +
         platform::Format("get,%s:{%u,%u},%u", path.c_str(), word1, block, GetLocalFileSize());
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
}

void CDataTransfer::SetReceiverFileSize(std::uint32_t size) {
  impl->receiverFileSize = size;
  impl->awaitingReply = 0;
}

std::uint32_t CDataTransfer::GetReceiverFileSize() const { return impl->receiverFileSize; }
bool CDataTransfer::IsAwaitingReply() const { return impl->awaitingReply != 0; }
std::uint32_t CDataTransfer::GetBlockFrameSize() const {
  return impl->BlockSize() + static_cast<std::uint32_t>(kHeadBytes + kTailBytes);
}

// ---- Blocks --------------------------------------------------------------------

std::int32_t CDataTransfer::ReadUploadBlock(DataTransferBlock& block) {
  const std::uint32_t size = impl->BlockSize();
  block.data.assign(size, 0);
  const int fd = ::open(impl->currentFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    vrnutils::TraceA("Open failure as expected: %i", errno);
    return kReadError;
  }
  std::size_t got = 0;
  bool hitEnd = false;
  bool failed = ::lseek(fd, static_cast<off_t>(impl->receiverFileSize), SEEK_SET) < 0;
  while (!failed && got < size) {
    const ssize_t n = ::read(fd, block.data.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) {
      hitEnd = n == 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  const int error = errno;
  ::close(fd);
  if (failed) {
    vrnutils::TraceA("Open failure as expected: %i", error);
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
  out.push_back(block.kind);
  WriteLe16(out, block.number);
  out.insert(out.end(), block.data.begin(), block.data.end());
  out.resize(kHeadBytes + impl->BlockSize(), 0);
  const std::uint16_t crc = DataBlockCrc(out.data(), out.size(), impl->crcChain);
  impl->lastBlockCrc = crc;
  WriteLe16(out, crc);
  out.push_back(kEtx);
  if (block.kind == kBlockLast) impl->lastBlock = 1;
  vrnutils::TraceA("Prepared data block with number %d", static_cast<int>(impl->blockNumber));
  return out;
}

std::int32_t CDataTransfer::PrepareBlock(CKVLMessageStream& stream, std::vector<std::uint8_t>& out) {
  if (stream.GetUnreadCount() < 1) return kNoBlock;
  const std::uint8_t reply = stream.GetReadPointer()[0];
  if (reply == kAck) {
    ++impl->blockNumber;
    impl->crcChain = impl->lastBlockCrc;
    impl->receiverFileSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::uint64_t{impl->receiverFileSize} + impl->BlockSize(), GetLocalFileSize()));
    stream.Consume(1);
    if (impl->lastBlock != 0) return kFileDone;
  } else if (reply == kNak) {
    stream.Consume(1);
  } else if (reply >= 33 && reply <= 47) {
    stream.Consume(1);
    return kEndedByReceiver;
  } else {
    return kNoBlock;
  }
  DataTransferBlock block;
  const std::int32_t read = ReadUploadBlock(block);
  if (read != kBlockReady) return read;
  out = BuildUploadBlock(block);
  return kBlockReady;
}

DataTransferBlock CDataTransfer::ParseDownloadBlock(const std::uint8_t* frame) const {
  const std::uint32_t size = impl->BlockSize();
  DataTransferBlock block;
  block.kind = frame[0];
  const std::uint16_t field = ReadLe16(frame + 1);
  block.number = block.kind == kBlockMore ? field : impl->blockNumber;
  block.count = block.kind == kBlockLast ? static_cast<std::int16_t>(field) : static_cast<std::int16_t>(size);
  block.data.assign(size, 0);
  if (block.count >= 1 && static_cast<std::uint32_t>(block.count) <= size)
    std::memcpy(block.data.data(), frame + kHeadBytes, static_cast<std::size_t>(block.count));
  block.crc = ReadLe16(frame + kHeadBytes + size);
  block.etx = frame[kHeadBytes + size + 2];
  return block;
}

std::int32_t CDataTransfer::ReceiveBlock(CKVLMessageStream& stream) {
  if (stream.GetUnreadCount() < 1) return kNeedMore;
  const std::uint8_t first = stream.GetReadPointer()[0];
  if (first == kCancel) {
    stream.Consume(1);
    return kEndedByReceiver;
  }
  if (first != kBlockMore && first != kBlockLast) return kNoBlock;
  const std::uint32_t frameSize = GetBlockFrameSize();
  if (static_cast<std::uint32_t>(stream.GetUnreadCount()) < frameSize) return kNeedMore;
  const std::vector<std::uint8_t> frame(stream.GetReadPointer(), stream.GetReadPointer() + frameSize);
  stream.Consume(static_cast<int>(frameSize));
  stream.Compact();
  const DataTransferBlock block = ParseDownloadBlock(frame.data());
  const std::uint32_t size = impl->BlockSize();
  // The check comes before the count is believed: a damaged count must not
  // end the file early.
  const std::uint16_t crc = DataBlockCrc(frame.data(), kHeadBytes + size, impl->crcChain);
  if (crc != block.crc || block.etx != kEtx) return kDamaged;
  if (block.number != impl->blockNumber) return kDamaged;
  if (block.kind == kBlockLast && (block.count < 0 || static_cast<std::uint32_t>(block.count) > size))
    return kDamaged;
  if (block.count < 1) return kFileDone;
  vrnutils::TraceA("Received data block with number %d", static_cast<int>(block.number));
  if (!AppendToLocalFile(block)) return kWriteError;
  ++impl->blockNumber;
  impl->crcChain = crc;
  impl->lastBlock = block.kind == kBlockLast ? 1 : 0;
  return impl->lastBlock != 0 ? kFileDone : kBlockReady;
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
      event.done = upload ? impl->receiverFileSize : GetLocalFileSize();
      event.total = upload ? GetLocalFileSize() : impl->receiverFileSize;
      break;
    }
    case 7:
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
  event.text = FillTemplate(text, values);
  return &event;
}
