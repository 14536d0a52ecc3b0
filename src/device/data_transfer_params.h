#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "device/connection_records.h"
#include "platform/export.h"

// Parameters of a receiver file transfer.
class SONDREL_API DataTransferParams : public CRecordBase {
 public:
  DataTransferParams() = default;
  DataTransferParams(const DataTransferParams&) = default;
  DataTransferParams& operator=(const DataTransferParams&) = default;
  ~DataTransferParams() override;

  // 1 upload to the receiver, any other value download from it.
  std::int32_t mode = 0;
  std::vector<std::filesystem::path> files;
  std::filesystem::path localFolder;
  std::int32_t blockSize = 2048;
  // Block time-out in seconds.
  std::int32_t word1 = 10;
  // Low byte set: overwrite existing files without asking.
  std::int32_t word2 = 0;
};
