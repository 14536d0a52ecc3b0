#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel.h"
#include "platform/kernel_object.h"
#include "platform/text_codec.h"
#include "platform/win_error.h"

// Files over POSIX descriptors, the calls every file handle takes (a serial
// device answers them in kernel_comm.cpp), and the module's file name.
namespace platform {
namespace {

using kernel::Fail;
using kernel::FailOpen;
using kernel::Succeed;

std::uint32_t ErrnoResult() { return Win32ErrorFromErrno(errno); }

// A plain file with an overlapped record: at the record's offset, at once.
bool FileTransferAt(int fd, void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped,
                    bool isWrite) {
  kernel::BeginOverlapped(overlapped);
  const off_t offset = static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
  std::uint32_t done = 0;
  std::uint32_t rc = kErrorSuccess;
  while (done < size) {
    const ssize_t n = isWrite
                          ? ::pwrite(fd, static_cast<const char*>(buffer) + done, size - done, offset + done)
                          : ::pread(fd, static_cast<char*>(buffer) + done, size - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      rc = ErrnoResult();
      break;
    }
    if (n == 0) {
      if (!isWrite && done == 0) rc = kErrorHandleEof;
      break;
    }
    done += static_cast<std::uint32_t>(n);
    if (!isWrite) break;
  }
  kernel::CompleteOverlapped(overlapped, rc, done);
  if (count != nullptr) *count = done;
  return kernel::ResultOf(rc);
}

class FileObject final : public kernel::IoObject {
 public:
  explicit FileObject(int descriptor) : fd(descriptor) {}
  ~FileObject() override { ::close(fd); }

  bool read(void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) override {
    if (overlapped != nullptr) return FileTransferAt(fd, buffer, size, count, overlapped, false);
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(ErrnoResult());
      *count = static_cast<std::uint32_t>(n);
      return Succeed();
    }
  }

  bool write(const void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) override {
    if (overlapped != nullptr)
      return FileTransferAt(fd, const_cast<void*>(buffer), size, count, overlapped, true);
    std::uint32_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, static_cast<const char*>(buffer) + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *count = done;
        return Fail(n < 0 ? ErrnoResult() : kErrorWriteFault);
      }
      done += static_cast<std::uint32_t>(n);
    }
    *count = done;
    return Succeed();
  }

  bool flush() override {
    if (::fsync(fd) != 0) return Fail(ErrnoResult());
    return Succeed();
  }

  const int fd;
};

bool ParentMissing(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st {};
  return ::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::uint32_t OpenErrorFromErrno(int err, const std::string& path) {
  if (err == ENOENT && ParentMissing(path)) return kErrorPathNotFound;
  return Win32ErrorFromErrno(err);
}

}  // namespace

HANDLE CreateFileW(const wchar_t* name, std::uint32_t access, std::uint32_t, void*, std::uint32_t creation,
                   std::uint32_t, HANDLE) {
  if (name == nullptr) return FailOpen(kErrorInvalidParameter);
  const std::wstring wideName(name);
  HANDLE device = nullptr;
  if (kernel::OpenSerialDevice(wideName, device)) return device;

  std::string path = WideToUtf8(wideName);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return FailOpen(kErrorPathNotFound);
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) return FailOpen(kErrorPathNotFound);

  const bool read = access & (kGenericRead | 0x10000000u);
  const bool write = access & (kGenericWrite | 0x10000000u);
  int flags = O_CLOEXEC | (read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY));
  bool reportExisting = false;
  switch (creation) {
    case kCreateNew:
      flags |= O_CREAT | O_EXCL;
      break;
    case kCreateAlways:
      flags |= O_CREAT | O_TRUNC;
      reportExisting = true;
      break;
    case kOpenExisting:
      break;
    case kOpenAlways:
      flags |= O_CREAT;
      reportExisting = true;
      break;
    case kTruncateExisting:
      if (!write) return FailOpen(kErrorInvalidParameter);
      flags |= O_TRUNC;
      break;
    default:
      return FailOpen(kErrorInvalidParameter);
  }
  bool existed = false;
  int fd = -1;
  if (reportExisting) {
    // Try to create first, so an existing file can be told apart (183).
    fd = ::open(path.c_str(), flags | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
      existed = true;
      fd = ::open(path.c_str(), flags, 0666);
    }
  } else {
    fd = ::open(path.c_str(), flags, 0666);
  }
  if (fd < 0) return FailOpen(OpenErrorFromErrno(errno, path));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return FailOpen(kErrorAccessDenied);
  }
  HANDLE handle = kernel::Insert(std::make_shared<FileObject>(fd));
  if (handle == nullptr) return FailOpen(kErrorTooManyOpenFiles);
  SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return handle;
}

bool ReadFile(HANDLE file, void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) {
  if (count != nullptr) *count = 0;
  std::shared_ptr<kernel::IoObject> object = kernel::Get<kernel::IoObject>(file);
  if (!object) return false;
  if (count == nullptr && overlapped == nullptr) return Fail(kErrorInvalidParameter);
  return object->read(buffer, size, count, overlapped);
}

bool WriteFile(HANDLE file, const void* buffer, std::uint32_t size, std::uint32_t* count,
               OVERLAPPED* overlapped) {
  if (count != nullptr) *count = 0;
  std::shared_ptr<kernel::IoObject> object = kernel::Get<kernel::IoObject>(file);
  if (!object) return false;
  if (count == nullptr && overlapped == nullptr) return Fail(kErrorInvalidParameter);
  return object->write(buffer, size, count, overlapped);
}

bool CancelIo(HANDLE file) {
  std::shared_ptr<kernel::IoObject> object = kernel::Get<kernel::IoObject>(file);
  if (!object) return false;
  object->cancel();
  return Succeed();
}

bool FlushFileBuffers(HANDLE file) {
  std::shared_ptr<kernel::IoObject> object = kernel::Get<kernel::IoObject>(file);
  if (!object) return false;
  return object->flush();
}

std::uint32_t SetFilePointer(HANDLE file, std::int32_t distanceLow, std::int32_t* distanceHigh,
                             std::uint32_t method) {
  std::shared_ptr<FileObject> f = kernel::Get<FileObject>(file);
  if (!f) return kInvalidSetFilePointer;
  const std::int64_t distance =
      distanceHigh != nullptr
          ? static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                static_cast<std::uint32_t>(distanceLow))
          : distanceLow;
  std::int64_t base = 0;
  if (method == kFileCurrent) {
    base = ::lseek(f->fd, 0, SEEK_CUR);
  } else if (method == kFileEnd) {
    struct stat st {};
    base = ::fstat(f->fd, &st) == 0 ? st.st_size : -1;
  } else if (method != kFileBegin) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  if (base < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidSetFilePointer;
  }
  std::int64_t position = 0;
  if (__builtin_add_overflow(base, distance, &position)) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  if (position < 0) {
    SetLastError(kErrorNegativeSeek);
    return kInvalidSetFilePointer;
  }
  if (distanceHigh == nullptr && position > 0xFFFFFFFFll) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  if (::lseek(f->fd, position, SEEK_SET) < 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidSetFilePointer;
  }
  if (distanceHigh != nullptr)
    *distanceHigh = static_cast<std::int32_t>(static_cast<std::uint64_t>(position) >> 32);
  SetLastError(kErrorSuccess);
  return static_cast<std::uint32_t>(position);
}

std::uint32_t GetFileSize(HANDLE file, std::uint32_t* sizeHigh) {
  std::shared_ptr<FileObject> f = kernel::Get<FileObject>(file);
  if (!f) return kInvalidFileSize;
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return kInvalidFileSize;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<std::uint32_t>(size >> 32);
  SetLastError(kErrorSuccess);
  return static_cast<std::uint32_t>(size);
}

bool SetEndOfFile(HANDLE file) {
  std::shared_ptr<FileObject> f = kernel::Get<FileObject>(file);
  if (!f) return false;
  const off_t position = ::lseek(f->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(f->fd, position) != 0) return Fail(ErrnoResult());
  return Succeed();
}

// ---- Modules ----

std::uint32_t GetModuleFileNameW(ModuleHandle module, wchar_t* buffer, std::uint32_t size) {
  std::string path;
  if (!ModuleFileName(module, path)) {
    SetLastError(kErrorModNotFound);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  const std::wstring wide = Utf8ToWide(path);
  if (wide.size() >= size) {
    std::copy_n(wide.begin(), size - 1, buffer);
    buffer[size - 1] = L'\0';
    SetLastError(kErrorInsufficientBuffer);
    return size;
  }
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = L'\0';
  SetLastError(kErrorSuccess);
  return static_cast<std::uint32_t>(wide.size());
}

}  // namespace platform
