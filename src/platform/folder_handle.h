#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/export.h"

// Files reached through an open folder. A name given to a folder is one plain
// name inside it, and no call follows a link at that name: a link planted in
// the folder cannot send a read or a write elsewhere. Errors are kept as the
// system's error numbers, for the trace.
namespace platform {

inline constexpr unsigned kSharedFileMode = 0644;

// An open file, closed with the object.
class SONDREL_API FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens the path for reading; a link there is followed.
  static FileHandle openForReading(const std::string& path);

  bool isOpen() const { return fd_ >= 0; }
  // The error number of the last call that failed (the open too); 0 while none did.
  int error() const { return error_; }
  // True when the open failed for want of a file at the name.
  bool isMissing() const;

  // Reads up to size bytes, retrying an interrupted read: the count, 0 at
  // the end of the file, -1 on an error.
  std::ptrdiff_t read(std::uint8_t* data, std::size_t size);
  // Writes all bytes, retrying short and interrupted writes.
  bool writeAll(const std::uint8_t* data, std::size_t size);
  // The next read starts at offset.
  bool seekTo(std::uint64_t offset);
  // Flushes what was written to the disk.
  bool sync();
  // Closes it now; false when the close reports a failed write.
  bool close();

 private:
  friend class FolderHandle;
  FileHandle(int fd, int error) : fd_(fd), error_(error) {}
  // Keeps errno as the error; false.
  bool fail();

  int fd_ = -1;
  int error_ = 0;
};

// An open folder, closed with the object.
class SONDREL_API FolderHandle {
 public:
  // An empty path is the current folder.
  explicit FolderHandle(const std::string& path);
  ~FolderHandle();
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // The error number of the last call that failed (the open too); 0 while none did.
  int error() const { return error_; }

  FileHandle openForReading(const std::string& name);
  FileHandle openForWriting(const std::string& name);
  // Every write goes to the end of the file.
  FileHandle openForAppending(const std::string& name);
  // A new file; fails when the name is taken, by a link as well.
  FileHandle createNew(const std::string& name, unsigned mode = kSharedFileMode);

  // The size of what the name holds (of a link itself when it is one); none
  // when nothing is there.
  std::optional<std::uint64_t> sizeOf(const std::string& name);
  // Removes the name (a link itself, never what it points at); true also
  // when nothing was there.
  bool remove(const std::string& name);
  // Gives `from` the name `to`, in place of what held it (a link is
  // replaced, never written through), then flushes the folder so that the
  // new name outlasts a power cut. True once renamed: a file system that
  // cannot flush a folder keeps the rename.
  bool rename(const std::string& from, const std::string& to);
  // Flushes the folder's names to the disk.
  bool sync();

 private:
  FileHandle open(const std::string& name, int flags, unsigned mode = 0);
  // Keeps errno as the error; false.
  bool fail();

  int fd_;
  int error_ = 0;
};

}  // namespace platform
