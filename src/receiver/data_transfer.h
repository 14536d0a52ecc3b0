#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/connection_records.h"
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
// plain file name (IsAcceptableReceiverName).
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
  bool AppendToLocalFile(const DataTransferBlock& block);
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
  std::uint32_t GetReceiverFileSize() const;
  bool IsAwaitingReply() const;
  std::uint32_t GetBlockFrameSize() const;

  // ---- Blocks ----
  std::int32_t ReadUploadBlock(DataTransferBlock& block);
  std::vector<std::uint8_t> BuildUploadBlock(const DataTransferBlock& block);
  // The upload step on the receiver's reply byte at the read position.
  std::int32_t PrepareBlock(CKVLMessageStream& stream, std::vector<std::uint8_t>& out);
  DataTransferBlock ParseDownloadBlock(const std::uint8_t* frame) const;
  // The download step on the stream's unread bytes.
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
