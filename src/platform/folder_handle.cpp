#include "platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files.h"

namespace platform {

// ---- File ----------------------------------------------------------------------

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::exchange(other.error_, 0)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

FileHandle FileHandle::openForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  return FileHandle(fd, fd < 0 ? errno : 0);
}

bool FileHandle::isMissing() const { return fd_ < 0 && error_ == ENOENT; }

bool FileHandle::fail() {
  error_ = errno;
  return false;
}

std::ptrdiff_t FileHandle::read(std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, size);
    if (n >= 0) return n;
    if (errno != EINTR) {
      fail();
      return -1;
    }
  }
}

bool FileHandle::writeAll(const std::uint8_t* data, std::size_t size) {
  return WriteAllToFd(fd_, data, size) || fail();
}

bool FileHandle::seekTo(std::uint64_t offset) {
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0 || fail();
}

bool FileHandle::sync() { return ::fsync(fd_) == 0 || fail(); }

bool FileHandle::close() {
  if (fd_ < 0) return true;
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 || fail();
}

// ---- Folder --------------------------------------------------------------------

FolderHandle::FolderHandle(const std::string& path)
    : fd_(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (fd_ < 0) error_ = errno;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderHandle::fail() {
  error_ = errno;
  return false;
}

FileHandle FolderHandle::open(const std::string& name, int flags, unsigned mode) {
  const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  return FileHandle(fd, fd < 0 ? errno : 0);
}

FileHandle FolderHandle::openForReading(const std::string& name) { return open(name, O_RDONLY); }
FileHandle FolderHandle::openForWriting(const std::string& name) { return open(name, O_WRONLY); }
FileHandle FolderHandle::openForAppending(const std::string& name) { return open(name, O_WRONLY | O_APPEND); }

FileHandle FolderHandle::createNew(const std::string& name, unsigned mode) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL, mode);
}

std::optional<std::uint64_t> FolderHandle::sizeOf(const std::string& name) {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool FolderHandle::remove(const std::string& name) {
  return ::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT || fail();
}

bool FolderHandle::rename(const std::string& from, const std::string& to) {
  if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return fail();
  sync();
  return true;
}

bool FolderHandle::sync() { return ::fsync(fd_) == 0 || fail(); }

}  // namespace platform
