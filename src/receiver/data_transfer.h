#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/connection_records.h"
#include "device/data_transfer_params.h"
#include "device/message_base.h"
#include "platform/export.h"

class CKVLMessageStream;

// A file-transfer status event (id 126): progress, completion, errors and
// the overwrite questions of a receiver file transfer.
class SONDREL_API CDataTransferEvent : public CMessageBase {
 public:
  enum Kind : std::int32_t {
    kAskOverwrite = 0,
    kAskAppendOrOverwrite = 1,
    kProgress = 2,
    kInformation = 3,
    kCompleted = 4,
  };

  CDataTransferEvent();
  CDataTransferEvent(const CDataTransferEvent& other);
  CDataTransferEvent& operator=(const CDataTransferEvent& other);
  ~CDataTransferEvent() override;
  void CopyFields(const CDataTransferEvent& other);
  std::int32_t id() const override;

  std::wstring title;
  std::wstring text;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::int32_t kind = kInformation;
};

// One block of the transfer protocol: kind, number or count, B data bytes,
// the CRC and the closing byte.
struct DataTransferBlock {
  std::uint8_t kind = 0;
  std::uint16_t number = 0;
  std::int16_t count = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t crc = 0;
  std::uint8_t etx = 0;
};

// One transfer job between the controller and the receiver's "/log/"
// folder: the queue of files, the per-file block state, the command lines,
// the local files and the status events.
//
// Download targets are opened relative to the local folder's descriptor
// without following links, and only under a receiver name that is one
// plain file name (IsAcceptableReceiverName). A download writes a partial
// file beside its target ("." name ".part") that is renamed over the target
// once the file is complete; a transfer that ends otherwise removes it.
class SONDREL_API CDataTransfer {
 public:
  enum Mode : std::int32_t { kDownload = 0, kUpload = 1 };
  // Results of the block steps.
  enum Result : std::int32_t {
    kFileDone = 0,
    kBlockReady = 1,
    kNeedMore = 2,
    kDamaged = 3,
    kEndedByReceiver = 5,
    // The receiver's data broke the transfer (more than it announced).
    kTransferFailed = 6,
    kWriteError = 7,
    kReadError = 8,
    kNoBlock = 11,
  };
  static constexpr std::uint8_t kBlockMore = 2;
  static constexpr std::uint8_t kBlockLast = 4;
  static constexpr std::uint8_t kEtx = 3;
  static constexpr std::uint8_t kAck = 6;
  static constexpr std::uint8_t kNak = 21;
  static constexpr std::uint8_t kCancel = '#';
  // The count field is signed 16-bit.
  static constexpr std::int32_t kMaxBlockSize = 32767;
  // Block numbers are 16-bit: a file may take this many blocks at most.
  static constexpr std::uint64_t kMaxBlocksPerFile = 65536;

  // What the transfer waits for from the receiver.
  enum class Wait { kNone, kReply, kBlock };

  CDataTransfer();
  ~CDataTransfer();
  CDataTransfer(const CDataTransfer&) = delete;
  CDataTransfer& operator=(const CDataTransfer&) = delete;

  void SetParameters(const DataTransferParams& params);
  const DataTransferParams& GetParameters() const;
  std::int32_t GetMode() const;

  // ---- Files ----
  bool SelectNextFile();
  const std::filesystem::path& GetCurrentFile() const;
  // The current file's name as it goes after "/log/": for a download its
  // path without the root, for an upload its file name.
  std::string GetReceiverName() const;
  // Not empty, ".", ".." and holding no "/", "\", NUL or control byte.
  static bool IsAcceptableReceiverName(std::string_view name);
  std::filesystem::path GetLocalPath() const;
  std::filesystem::path GetDestinationPath() const;
  // 0 when the local file does not exist (a link counts as itself).
  std::uint32_t GetLocalFileSize() const;
  bool DeleteLocalFile();
  // Appends to the partial file, which is started from the local file when
  // none was started.
  bool AppendToLocalFile(const DataTransferBlock& block);
  // The partial file's name beside the local path.
  std::string GetPartialName() const;
  // Starts the partial file of a download afresh: empty, or with
  // keepExisting a copy of the local file, from whose size the download
  // goes on. False when it cannot be made.
  bool StartLocalTarget(bool keepExisting);
  // What a download holds locally: the partial file once started, else the
  // local file.
  std::uint32_t GetReceivedSize() const;
  // The partial file made durable and renamed over the local path.
  bool CommitLocalTarget();
  // Removes a partial file still there; the destructor does it too.
  void DiscardLocalTarget();
  // True when the rest of the current file, from the offset the transfer
  // starts at, fits the 16-bit block numbering.
  bool FitsBlockNumbering() const;

  // ---- Lines ----
  // Empty when a name that goes into the line holds CR, LF or NUL.
  std::string BuildFileLine(const char* tag, const char* format) const;
  std::string BuildSizeQuery() const;
  std::string BuildCreateLine() const;
  std::string BuildRemoveLine() const;
  std::string BuildTransferLine() const;
  static const char* GetSizeQueryTag();
  static const char* GetCreateTag();
  static const char* GetRemoveTag();
  const char* GetTransferTag() const;

  // ---- State ----
  void ResetFileState();
  void SetReceiverFileSize(std::uint32_t size);
  // The size the receiver announced for a download: the file is held to it.
  void SetAnnouncedSize(std::uint32_t size);
  // A size reply's text, trimmed on both sides, as a decimal that fits 32
  // bits; nothing for any other text.
  static std::optional<std::uint32_t> ParseSizeText(std::string_view text);
  std::uint32_t GetReceiverFileSize() const;
  bool IsAwaitingReply() const;
  std::uint32_t GetBlockFrameSize() const;

  // ---- Waits for the receiver ----
  void ExpectAnswer(Wait what, std::int64_t deadlineNs);
  Wait GetExpectedAnswer() const;
  bool IsAnswerOverdue(std::int64_t nowNs) const;
  // Resends of the block in flight (damaged, refused or overdue ones) since
  // a block was last taken.
  std::uint32_t GetResendsInARow() const;
  void CountResend();

  // ---- Files passed over ----
  // The current file passed over for its name; the status it is reported
  // with (7, naming the file as listed).
  std::int32_t SkipCurrentFile();
  // 0 when no file was passed over, else the status of the first one.
  std::int32_t GetFinalStatus() const;

  // ---- Blocks ----
  std::int32_t ReadUploadBlock(DataTransferBlock& block);
  std::vector<std::uint8_t> BuildUploadBlock(const DataTransferBlock& block);
  // The upload step on the receiver's reply byte at the read position.
  // Bytes that are neither a reply byte nor the start of a reply are
  // passed over.
  std::int32_t PrepareBlock(CKVLMessageStream& stream, std::vector<std::uint8_t>& out);
  // The block in flight built again, as after a NAK.
  std::int32_t RebuildUploadBlock(std::vector<std::uint8_t>& out);
  DataTransferBlock ParseDownloadBlock(const std::uint8_t* frame) const;
  // The download step on the stream's unread bytes. Bytes in front of a
  // block that start neither a block nor a reply are passed over, and the
  // block behind them is answered as a damaged one.
  std::int32_t ReceiveBlock(CKVLMessageStream& stream);

  // ---- Events ----
  // The transfer's one event filled for the state; nullptr for states
  // without one. The event stays owned by the transfer.
  CDataTransferEvent* CreateStatusEvent(std::int32_t state);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The block CRC: the receiver's CRC-16 chained from init.
SONDREL_API std::uint16_t DataBlockCrc(const std::uint8_t* data, std::size_t count, std::uint16_t init);
