#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"

// Whole-file reads and atomic whole-file writes.
namespace platform {

// Files that the layer reads whole are never larger than this.
inline constexpr std::size_t kMaxWholeFileBytes = 16u << 20;

inline constexpr unsigned kPrivateFileMode = 0600;

// Reads the file; false when it cannot be read or is larger than the limit.
SONDREL_API bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out,
                               std::size_t limit = kMaxWholeFileBytes);

// Replaces the file with the bytes: a temporary file beside it is written,
// flushed to disk and renamed over it, so a failure leaves the old file intact.
SONDREL_API bool WriteFileAtomically(const std::string& path, const std::uint8_t* data, std::size_t size,
                                     unsigned mode = kPrivateFileMode);

// Reads an open descriptor to its end; false on a read error or past limit bytes.
SONDREL_API bool ReadAllFromFd(int fd, std::vector<std::uint8_t>& out,
                               std::size_t limit = kMaxWholeFileBytes);

// Writes all bytes to an open descriptor, retrying short and interrupted writes.
SONDREL_API bool WriteAllToFd(int fd, const std::uint8_t* data, std::size_t size);
// Flushes the folder that holds path, so a rename or link into it lasts.
SONDREL_API void SyncFolderOf(const std::string& path);

// Whether something is at path (a link followed to what it names).
SONDREL_API bool PathExists(const std::string& path);
// The size of what path names, a link followed; none when nothing is there.
SONDREL_API std::optional<std::uint64_t> SizeAtPath(const std::string& path);

// Creates the folder and any missing parents (mode 0700 for new ones).
SONDREL_API bool MakeFolders(const std::string& path);

}  // namespace platform
