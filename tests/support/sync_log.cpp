#include "support/sync_log.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
};

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

std::vector<FileId>& Synced() {
  static std::vector<FileId> synced;
  return synced;
}

}  // namespace

// Found before the C library's by every caller in the process, the library
// included: notes what the descriptor names, then flushes it.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    const std::scoped_lock hold(LogLock());
    Synced().push_back({st.st_dev, st.st_ino});
  }
  return next(fd);
}

namespace testsupport {

int SyncCount(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  const std::scoped_lock hold(LogLock());
  int count = 0;
  for (const FileId& id : Synced())
    if (id.device == st.st_dev && id.inode == st.st_ino) ++count;
  return count;
}

}  // namespace testsupport
