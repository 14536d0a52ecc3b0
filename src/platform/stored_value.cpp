#include "platform/stored_value.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace qfutils {
namespace {

using Key = std::array<std::uint8_t, 32>;
static_assert(crypto_secretbox_KEYBYTES == sizeof(Key));

constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kHeaderBytes = 1 + crypto_secretbox_NONCEBYTES;
constexpr std::size_t kOverheadBytes = kHeaderBytes + crypto_secretbox_MACBYTES;
// A key file is read whole; anything bigger than this is not a key.
constexpr std::size_t kKeyFileReadLimit = 4096;

const char kKeyFileName[] = "/stored-value.key";

enum class KeyRead { Ok, Missing, Failed };

// Why a folder or file may not hold this user's secrets; null when it may.
const char* WhyNotPrivate(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return "not owned by this user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return nullptr;
}

// Anyone who may write to the folder may swap the key for one they know.
bool FolderIsPrivate(const std::string& folder) {
  struct stat st {};
  // A folder that is not there cannot be swapped; making the key fails and says so.
  if (::stat(folder.c_str(), &st) != 0) return true;
  const char* why = S_ISDIR(st.st_mode) ? WhyNotPrivate(st) : "not a folder";
  if (why == nullptr) return true;
  vrnutils::TraceA("StoredValueTransform: data folder %s is %s; refused for the key file", folder.c_str(),
                   why);
  return false;
}

KeyRead ReadKeyFile(const std::string& path, Key& key) {
  // No symbolic link is followed: one planted in place of the key could lead anywhere.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return KeyRead::Missing;
    if (error == ELOOP)
      vrnutils::TraceA("StoredValueTransform: key file %s is a symbolic link; refused", path.c_str());
    else
      vrnutils::TraceA("StoredValueTransform: cannot open key file %s (errno %d)", path.c_str(), error);
    return KeyRead::Failed;
  }
  struct stat st {};
  const char* why = ::fstat(fd, &st) != 0  ? "unreadable"
                    : !S_ISREG(st.st_mode) ? "not a plain file"
                                           : WhyNotPrivate(st);
  std::vector<std::uint8_t> bytes;
  const bool read = why == nullptr && platform::ReadAllFromFd(fd, bytes, kKeyFileReadLimit);
  ::close(fd);
  if (why != nullptr) {
    vrnutils::TraceA("StoredValueTransform: key file %s is %s; refused", path.c_str(), why);
    return KeyRead::Failed;
  }
  if (!read) {
    vrnutils::TraceA("StoredValueTransform: cannot read key file %s", path.c_str());
    return KeyRead::Failed;
  }
  // A key of the wrong size is refused, never replaced: values stored under
  // the old key would be lost for good.
  if (bytes.size() != key.size()) {
    vrnutils::TraceA("StoredValueTransform: key file %s holds %zu bytes, not %zu; refused", path.c_str(),
                     bytes.size(), key.size());
    sodium_memzero(bytes.data(), bytes.size());
    return KeyRead::Failed;
  }
  std::memcpy(key.data(), bytes.data(), key.size());
  sodium_memzero(bytes.data(), bytes.size());
  return KeyRead::Ok;
}

// Writes a fresh key to a temporary file and links it into place, so that of
// two processes making the key at once the first link wins and the other
// reads that key. Returns 0 or the errno of the failure (EEXIST: taken first).
int PublishNewKey(const std::string& path) {
  Key key;
  randombytes_buf(key.data(), key.size());
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    sodium_memzero(key.data(), key.size());
    return error;
  }
  int error = 0;
  if (::fchmod(fd, platform::kPrivateFileMode) != 0 || !platform::WriteAllToFd(fd, key.data(), key.size()) ||
      ::fsync(fd) != 0)
    error = errno;
  sodium_memzero(key.data(), key.size());
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temp.c_str());
  if (error != 0) return error;
  platform::SyncFolderOf(path);
  return 0;
}

bool LoadOrMakeKey(const std::string& path, Key& key) {
  switch (ReadKeyFile(path, key)) {
    case KeyRead::Ok:
      return true;
    case KeyRead::Failed:
      return false;
    case KeyRead::Missing:
      break;
  }
  // Said aloud: a key that went missing takes every value stored under it along.
  vrnutils::TraceA(
      "StoredValueTransform: no key file %s; a new key is made, and values stored under a lost key "
      "cannot be revealed",
      path.c_str());
  if (const int error = PublishNewKey(path); error != 0 && error != EEXIST) {
    vrnutils::TraceA("StoredValueTransform: cannot create key file %s (errno %d)", path.c_str(), error);
    return false;
  }
  // Read back what is in place: ours, or the one another process linked first.
  const KeyRead again = ReadKeyFile(path, key);
  if (again == KeyRead::Missing) vrnutils::TraceA("StoredValueTransform: key file %s vanished", path.c_str());
  return again == KeyRead::Ok;
}

bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

struct TransformTable {
  std::mutex lock;
  // One transform per data folder; entries are never removed, because a
  // caller on another thread may still hold the pointer.
  std::map<std::string, std::unique_ptr<StoredValueTransform>> byFolder;
};

TransformTable& Table() {
  static TransformTable* table = new TransformTable;  // never freed: pointers outlive exit handlers
  return *table;
}

}  // namespace

StoredValueTransform::StoredValueTransform(const Key& key) : key_(key) {}

StoredValueTransform* StoredValueTransform::Get() {
  if (!SodiumReady()) {
    vrnutils::TraceA("StoredValueTransform: libsodium cannot be initialised");
    return nullptr;
  }
  const std::string folder = platform::DataFolder();
  if (!FolderIsPrivate(folder)) return nullptr;
  TransformTable& table = Table();
  std::scoped_lock guard(table.lock);
  if (auto it = table.byFolder.find(folder); it != table.byFolder.end()) return it->second.get();
  Key key;
  if (!LoadOrMakeKey(folder + kKeyFileName, key)) return nullptr;
  std::unique_ptr<StoredValueTransform> made(new StoredValueTransform(key));
  sodium_memzero(key.data(), key.size());
  StoredValueTransform* result = made.get();
  table.byFolder.emplace(folder, std::move(made));
  return result;
}

bool StoredValueTransform::Protect(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > crypto_secretbox_MESSAGEBYTES_MAX || bytes.size() > SIZE_MAX - kOverheadBytes)
    return false;
  std::vector<std::uint8_t> out(kOverheadBytes + bytes.size());
  out[0] = kFormatVersion;
  randombytes_buf(out.data() + 1, crypto_secretbox_NONCEBYTES);
  const std::uint8_t none = 0;  // libsodium is not handed a null pointer for an empty value
  const std::uint8_t* plain = bytes.empty() ? &none : bytes.data();
  if (crypto_secretbox_easy(out.data() + kHeaderBytes, plain, bytes.size(), out.data() + 1, key_.data()) != 0)
    return false;
  sodium_memzero(bytes.data(), bytes.size());
  bytes = std::move(out);
  return true;
}

bool StoredValueTransform::Reveal(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < kOverheadBytes || bytes[0] != kFormatVersion) return false;
  std::vector<std::uint8_t> plain(bytes.size() - kOverheadBytes + 1);  // +1: never a zero-sized buffer
  if (crypto_secretbox_open_easy(plain.data(), bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes,
                                 bytes.data() + 1, key_.data()) != 0)
    return false;
  plain.pop_back();
  bytes = std::move(plain);
  return true;
}

}  // namespace qfutils
