#include "platform/kernel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/win_error.h"

namespace platform {
namespace {

static_assert(sizeof(void*) == 8, "handles carry a 32-bit generation above a 24-bit index");

enum class Kind { Event, Mutex, Thread, File, Comm };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

// The states below are guarded by Kernel::lock.
struct EventObject : Object {
  EventObject(bool manualReset, bool initial)
      : Object(Kind::Event), manual(manualReset), signalled(initial) {}
  const bool manual;
  bool signalled;
};

struct MutexObject : Object {
  MutexObject() : Object(Kind::Mutex) {}
  std::uint32_t owner = 0;  // thread id, 0 when free
  std::uint32_t count = 0;
  bool abandoned = false;
};

struct ThreadObject : Object {
  ThreadObject() : Object(Kind::Thread) {}
  std::mutex threadLock;  // the std::thread member
  std::thread thread;
  std::uint32_t id = 0;
  bool ended = false;
  std::uint32_t exitCode = kStillActive;
};

struct FileObject : Object {
  explicit FileObject(int descriptor) : Object(Kind::File), fd(descriptor) {}
  ~FileObject() override { ::close(fd); }
  const int fd;
};

struct CommObject : Object {
  CommObject() : Object(Kind::Comm) {}
  ~CommObject() override { endOperations(); }

  // Ends the pending overlapped operations (995) and waits until they have
  // written their results.
  void endOperations() {
    device.cancel();
    std::vector<Operation> ending;
    {
      std::scoped_lock guard(opsLock);
      ending.swap(ops);
    }
    for (Operation& op : ending) op.thread.join();
  }
  // Joins the operations that have ended.
  void reap() {
    std::scoped_lock guard(opsLock);
    for (auto it = ops.begin(); it != ops.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = ops.erase(it);
      } else {
        ++it;
      }
    }
  }

  struct Operation {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  SerialDevice device;
  std::mutex opsLock;
  std::vector<Operation> ops;
};

struct Slot {
  std::uint32_t generation = 1;
  std::shared_ptr<Object> object;
};

constexpr unsigned kIndexBits = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;

struct Kernel {
  std::mutex lock;  // waitable states and overlapped records
  std::condition_variable changed;

  std::mutex tableLock;
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeSlots;
};

// Never destroyed: threads may still end, and close handles, while the process exits.
Kernel& K() {
  static Kernel* kernel = new Kernel;
  return *kernel;
}

HANDLE Insert(std::shared_ptr<Object> object) {
  Kernel& k = K();
  std::scoped_lock guard(k.tableLock);
  std::uint32_t index = 0;
  if (!k.freeSlots.empty()) {
    index = k.freeSlots.back();
    k.freeSlots.pop_back();
  } else {
    if (k.slots.size() >= kIndexMask) return nullptr;
    index = static_cast<std::uint32_t>(k.slots.size());
    k.slots.emplace_back();
  }
  Slot& slot = k.slots[index];
  slot.object = std::move(object);
  return reinterpret_cast<HANDLE>((std::uintptr_t{slot.generation} << kIndexBits) | (index + 1));
}

bool Decode(HANDLE handle, std::uint32_t& index, std::uint32_t& generation) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if ((value & kIndexMask) == 0 || handle == kInvalidHandle) return false;
  index = static_cast<std::uint32_t>((value & kIndexMask) - 1);
  generation = static_cast<std::uint32_t>(value >> kIndexBits);
  return (value >> kIndexBits) <= std::numeric_limits<std::uint32_t>::max();
}

std::shared_ptr<Object> Find(HANDLE handle) {
  std::uint32_t index = 0, generation = 0;
  if (!Decode(handle, index, generation)) return nullptr;
  Kernel& k = K();
  std::scoped_lock guard(k.tableLock);
  if (index >= k.slots.size() || k.slots[index].generation != generation) return nullptr;
  return k.slots[index].object;
}

std::shared_ptr<Object> Remove(HANDLE handle) {
  std::uint32_t index = 0, generation = 0;
  if (!Decode(handle, index, generation)) return nullptr;
  Kernel& k = K();
  std::scoped_lock guard(k.tableLock);
  if (index >= k.slots.size()) return nullptr;
  Slot& slot = k.slots[index];
  if (slot.generation != generation || !slot.object) return nullptr;
  std::shared_ptr<Object> object = std::move(slot.object);
  slot.object.reset();
  if (++slot.generation == 0) slot.generation = 1;
  k.freeSlots.push_back(index);
  return object;
}

// The object behind the handle when it is of the kind; else last error 6.
template <typename T>
std::shared_ptr<T> Get(HANDLE handle, Kind kind) {
  std::shared_ptr<Object> object = Find(handle);
  if (!object || object->kind != kind) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

bool Succeed() {
  SetLastError(kErrorSuccess);
  return true;
}

// ---- Threads and mutex ownership ----

std::atomic<std::uint32_t> g_nextThreadId{1};
thread_local std::uint32_t t_threadId = 0;

// The mutexes this thread holds. When the thread ends holding one, the mutex
// is freed and marked abandoned for its next owner.
struct OwnedMutexes {
  OwnedMutexes() : id(GetCurrentThreadId()) {}
  ~OwnedMutexes() {
    Kernel& k = K();
    std::scoped_lock guard(k.lock);
    for (const std::shared_ptr<MutexObject>& m : list) {
      if (m->owner != id) continue;
      m->owner = 0;
      m->count = 0;
      m->abandoned = true;
    }
    k.changed.notify_all();
  }
  const std::uint32_t id;
  std::vector<std::shared_ptr<MutexObject>> list;  // guarded by Kernel::lock
};

OwnedMutexes& Owned() {
  thread_local OwnedMutexes owned;
  return owned;
}

// ---- Waits ----

bool Waitable(Kind kind) { return kind == Kind::Event || kind == Kind::Mutex || kind == Kind::Thread; }

bool Ready(const Object& object, std::uint32_t me) {
  switch (object.kind) {
    case Kind::Event:
      return static_cast<const EventObject&>(object).signalled;
    case Kind::Mutex: {
      const auto& m = static_cast<const MutexObject&>(object);
      return m.owner == 0 || m.owner == me;
    }
    case Kind::Thread:
      return static_cast<const ThreadObject&>(object).ended;
    default:
      return false;
  }
}

// Takes what a satisfied wait takes; true when a mutex came abandoned.
bool Acquire(const std::shared_ptr<Object>& object, std::uint32_t me, OwnedMutexes& owned) {
  if (object->kind == Kind::Event) {
    auto& e = static_cast<EventObject&>(*object);
    if (!e.manual) e.signalled = false;
    return false;
  }
  if (object->kind != Kind::Mutex) return false;
  auto& m = static_cast<MutexObject&>(*object);
  if (m.owner == 0) {
    m.owner = me;
    m.count = 1;
    owned.list.push_back(std::static_pointer_cast<MutexObject>(object));
  } else {
    ++m.count;
  }
  const bool abandoned = m.abandoned;
  m.abandoned = false;
  return abandoned;
}

std::int64_t DeadlineFor(std::uint32_t milliseconds) {
  if (milliseconds == kInfinite) return std::numeric_limits<std::int64_t>::max();
  return Clock().nowNs() + static_cast<std::int64_t>(milliseconds) * kNsPerMs;
}

// ---- Overlapped records ----

void SetEventLocked(HANDLE event) {
  std::shared_ptr<Object> object = Find(event);
  if (object && object->kind == Kind::Event) static_cast<EventObject&>(*object).signalled = true;
}

// An operation starts: the record is pending and its event reset.
void BeginOverlapped(OVERLAPPED* overlapped) {
  std::shared_ptr<Object> event = overlapped->hEvent ? Find(overlapped->hEvent) : nullptr;
  Kernel& k = K();
  std::scoped_lock guard(k.lock);
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  if (event && event->kind == Kind::Event) static_cast<EventObject&>(*event).signalled = false;
}

// An operation ended: its result, then its event.
void CompleteOverlapped(OVERLAPPED* overlapped, std::uint32_t error, std::uint32_t count,
                        std::uint32_t* eventMask = nullptr, std::uint32_t events = 0) {
  Kernel& k = K();
  {
    std::scoped_lock guard(k.lock);
    if (eventMask != nullptr) *eventMask = events;
    overlapped->InternalHigh = count;
    overlapped->Internal = error;
    if (overlapped->hEvent != nullptr) SetEventLocked(overlapped->hEvent);
  }
  k.changed.notify_all();
}

// Runs work on a thread of its own; the record completes with its result.
bool StartOverlapped(CommObject& comm, OVERLAPPED* overlapped,
                     std::function<std::uint32_t(std::uint32_t& count, std::uint32_t& events)> work,
                     std::uint32_t* eventMask) {
  comm.reap();
  BeginOverlapped(overlapped);
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([overlapped, work = std::move(work), eventMask, done] {
      std::uint32_t count = 0, events = 0;
      const std::uint32_t rc = work(count, events);
      CompleteOverlapped(overlapped, rc, count, eventMask, events);
      done->store(true);
    });
    std::scoped_lock guard(comm.opsLock);
    comm.ops.push_back({std::move(thread), done});
  } catch (const std::system_error&) {
    CompleteOverlapped(overlapped, kErrorNotEnoughMemory, 0);
    return Fail(kErrorNotEnoughMemory);
  }
  return Fail(kErrorIoPending);
}

// ---- Files ----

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

HANDLE FailOpen(std::uint32_t code) {
  SetLastError(code);
  return kInvalidHandle;
}

}  // namespace

// ---- Handles and waits ----

bool CloseHandle(HANDLE handle) {
  std::shared_ptr<Object> object = Remove(handle);
  if (!object) return Fail(kErrorInvalidHandle);
  if (object->kind == Kind::Thread) {
    auto& t = static_cast<ThreadObject&>(*object);
    bool ended = false;
    {
      std::scoped_lock guard(K().lock);
      ended = t.ended;
    }
    std::scoped_lock guard(t.threadLock);
    if (t.thread.joinable()) {
      if (ended || t.thread.get_id() == std::this_thread::get_id()) {
        if (t.thread.get_id() == std::this_thread::get_id())
          t.thread.detach();
        else
          t.thread.join();
      } else {
        // The thread owns a reference to its object, so nothing is freed under it.
        vrnutils::TraceA("[CloseHandle] thread %u still runs; its handle is closed and it runs on detached",
                         t.id);
        t.thread.detach();
      }
    }
  } else if (object->kind == Kind::Comm) {
    static_cast<CommObject&>(*object).endOperations();
  }
  return Succeed();
}

std::uint32_t WaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool waitAll,
                                     std::uint32_t milliseconds) {
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  std::vector<std::shared_ptr<Object>> objects;
  objects.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<Object> object = Find(handles[i]);
    if (!object || !Waitable(object->kind)) {
      SetLastError(kErrorInvalidHandle);
      return kWaitFailed;
    }
    if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
      SetLastError(kErrorInvalidParameter);
      return kWaitFailed;
    }
    objects.push_back(std::move(object));
  }
  const std::uint32_t me = GetCurrentThreadId();
  OwnedMutexes& owned = Owned();
  const std::int64_t deadline = DeadlineFor(milliseconds);
  Kernel& k = K();
  std::unique_lock<std::mutex> lock(k.lock);
  std::uint32_t hit = 0;
  const auto satisfied = [&] {
    if (waitAll)
      return std::all_of(objects.begin(), objects.end(), [&](const auto& o) { return Ready(*o, me); });
    for (std::uint32_t i = 0; i < count; ++i)
      if (Ready(*objects[i], me)) {
        hit = i;
        return true;
      }
    return false;
  };
  if (!Clock().waitUntil(k.changed, lock, deadline, satisfied)) {
    SetLastError(kErrorSuccess);
    return kWaitTimeout;
  }
  bool abandoned = false;
  if (waitAll) {
    for (const auto& object : objects) abandoned = Acquire(object, me, owned) || abandoned;
    hit = 0;
  } else {
    abandoned = Acquire(objects[hit], me, owned);
  }
  SetLastError(kErrorSuccess);
  return (abandoned ? kWaitAbandoned0 : kWaitObject0) + hit;
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

// ---- Events ----

HANDLE CreateEventW(void*, bool manualReset, bool initialState, const wchar_t*) {
  HANDLE handle = Insert(std::make_shared<EventObject>(manualReset, initialState));
  SetLastError(handle != nullptr ? kErrorSuccess : kErrorNotEnoughMemory);
  return handle;
}

bool EventModify(HANDLE event, std::uint32_t action) {
  std::shared_ptr<EventObject> e = Get<EventObject>(event, Kind::Event);
  if (!e) return false;
  if (action != kEventSet && action != kEventReset) return Fail(kErrorInvalidParameter);
  Kernel& k = K();
  {
    std::scoped_lock guard(k.lock);
    e->signalled = action == kEventSet;
  }
  if (action == kEventSet) k.changed.notify_all();
  return Succeed();
}

// ---- Mutexes ----

HANDLE CreateMutexW(void*, bool initialOwner, const wchar_t*) {
  auto mutex = std::make_shared<MutexObject>();
  if (initialOwner) {
    OwnedMutexes& owned = Owned();
    std::scoped_lock guard(K().lock);
    mutex->owner = owned.id;
    mutex->count = 1;
    owned.list.push_back(mutex);
  }
  HANDLE handle = Insert(mutex);
  SetLastError(handle != nullptr ? kErrorSuccess : kErrorNotEnoughMemory);
  return handle;
}

bool ReleaseMutex(HANDLE handle) {
  std::shared_ptr<MutexObject> m = Get<MutexObject>(handle, Kind::Mutex);
  if (!m) return false;
  OwnedMutexes& owned = Owned();
  Kernel& k = K();
  {
    std::scoped_lock guard(k.lock);
    if (m->owner != owned.id || m->count == 0) return Fail(kErrorNotOwner);
    if (--m->count == 0) {
      m->owner = 0;
      const auto it = std::find(owned.list.begin(), owned.list.end(), m);
      if (it != owned.list.end()) owned.list.erase(it);
    }
  }
  k.changed.notify_all();
  return Succeed();
}

// ---- Critical sections ----

void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }
bool TryEnterCriticalSection(CRITICAL_SECTION* section) { return section->mutex.try_lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex.unlock(); }

// ---- Threads ----

std::uint32_t GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

HANDLE CreateThread(void*, std::size_t, ThreadStartRoutine procedure, void* parameter, std::uint32_t flags,
                    std::uint32_t* threadId) {
  if (procedure == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (flags & kCreateSuspended) {
    SetLastError(kErrorNotSupported);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->id = g_nextThreadId.fetch_add(1);
  HANDLE handle = Insert(t);
  if (handle == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  try {
    std::scoped_lock guard(t->threadLock);
    t->thread = std::thread([t, procedure, parameter] {
      t_threadId = t->id;
      const std::uint32_t code = procedure(parameter);
      Kernel& k = K();
      {
        std::scoped_lock lock(k.lock);
        t->exitCode = code;
        t->ended = true;
      }
      k.changed.notify_all();
    });
  } catch (const std::system_error&) {
    Remove(handle);
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = t->id;
  SetLastError(kErrorSuccess);
  return handle;
}

bool GetExitCodeThread(HANDLE thread, std::uint32_t* exitCode) {
  std::shared_ptr<ThreadObject> t = Get<ThreadObject>(thread, Kind::Thread);
  if (!t) return false;
  if (exitCode == nullptr) return Fail(kErrorInvalidParameter);
  std::scoped_lock guard(K().lock);
  *exitCode = t->exitCode;
  return Succeed();
}

// ---- Files ----

HANDLE CreateFileW(const wchar_t* name, std::uint32_t access, std::uint32_t, void*, std::uint32_t creation,
                   std::uint32_t, HANDLE) {
  if (name == nullptr) return FailOpen(kErrorInvalidParameter);
  const std::wstring wideName(name);
  std::string path;
  std::uint32_t error = kErrorSuccess;
  if (ResolveSerialDeviceName(wideName, path, error)) {
    struct stat st {};
    std::wstring slashed = wideName;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    const bool comName = slashed.rfind(L"/dev/", 0) != 0;
    if (comName || (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode))) {
      auto comm = std::make_shared<CommObject>();
      const std::uint32_t rc = comm->device.open(path);
      if (rc == kErrorSuccess) {
        HANDLE handle = Insert(std::move(comm));
        if (handle == nullptr) return FailOpen(kErrorTooManyOpenFiles);
        SetLastError(kErrorSuccess);
        return handle;
      }
      // A character device that is no tty (/dev/null) opens as a file.
      if (rc != kErrorInvalidFunction || comName) return FailOpen(rc);
    }
  } else if (error != kErrorSuccess) {
    return FailOpen(error);
  }

  path = WideToUtf8(wideName);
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
  HANDLE handle = Insert(std::make_shared<FileObject>(fd));
  if (handle == nullptr) return FailOpen(kErrorTooManyOpenFiles);
  SetLastError(existed ? kErrorAlreadyExists : kErrorSuccess);
  return handle;
}

namespace {

std::shared_ptr<Object> FindFileOrComm(HANDLE handle) {
  std::shared_ptr<Object> object = Find(handle);
  if (!object || (object->kind != Kind::File && object->kind != Kind::Comm)) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  return object;
}

std::uint32_t ErrnoResult() { return Win32ErrorFromErrno(errno); }

// A plain file with an overlapped record: at the record's offset, at once.
bool FileTransferAt(int fd, void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped,
                    bool isWrite) {
  BeginOverlapped(overlapped);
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
  CompleteOverlapped(overlapped, rc, done);
  if (count != nullptr) *count = done;
  return rc == kErrorSuccess ? Succeed() : Fail(rc);
}

}  // namespace

bool ReadFile(HANDLE file, void* buffer, std::uint32_t size, std::uint32_t* count, OVERLAPPED* overlapped) {
  if (count != nullptr) *count = 0;
  std::shared_ptr<Object> object = FindFileOrComm(file);
  if (!object) return false;
  if (count == nullptr && overlapped == nullptr) return Fail(kErrorInvalidParameter);
  if (object->kind == Kind::File) {
    const int fd = static_cast<FileObject&>(*object).fd;
    if (overlapped != nullptr) return FileTransferAt(fd, buffer, size, count, overlapped, false);
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(ErrnoResult());
      *count = static_cast<std::uint32_t>(n);
      return Succeed();
    }
  }
  auto comm = std::static_pointer_cast<CommObject>(object);
  SerialDevice& device = comm->device;
  if (overlapped == nullptr) {
    const std::uint32_t rc = device.read(buffer, size, *count);
    return rc == kErrorSuccess ? Succeed() : Fail(rc);
  }
  if (device.readCompletesNow(size)) {
    BeginOverlapped(overlapped);
    std::uint32_t n = 0;
    const std::uint32_t rc = device.read(buffer, size, n);
    CompleteOverlapped(overlapped, rc, n);
    if (count != nullptr) *count = n;
    return rc == kErrorSuccess ? Succeed() : Fail(rc);
  }
  const SerialDevice::Ticket from = device.ticket();
  SerialDevice* dev = &device;  // the object joins its operations before it goes
  return StartOverlapped(
      *comm, overlapped,
      [dev, buffer, size, from](std::uint32_t& n, std::uint32_t&) {
        return dev->read(buffer, size, n, from);
      },
      nullptr);
}

bool WriteFile(HANDLE file, const void* buffer, std::uint32_t size, std::uint32_t* count,
               OVERLAPPED* overlapped) {
  if (count != nullptr) *count = 0;
  std::shared_ptr<Object> object = FindFileOrComm(file);
  if (!object) return false;
  if (count == nullptr && overlapped == nullptr) return Fail(kErrorInvalidParameter);
  if (object->kind == Kind::File) {
    const int fd = static_cast<FileObject&>(*object).fd;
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
  // Serial writes end by the write time-outs; an overlapped one completes at once.
  SerialDevice& device = static_cast<CommObject&>(*object).device;
  std::uint32_t n = 0;
  if (overlapped != nullptr) BeginOverlapped(overlapped);
  const std::uint32_t rc = device.write(buffer, size, n);
  if (overlapped != nullptr) CompleteOverlapped(overlapped, rc, n);
  if (count != nullptr) *count = n;
  return rc == kErrorSuccess ? Succeed() : Fail(rc);
}

bool GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
  if (count != nullptr) *count = 0;
  if (!FindFileOrComm(file)) return false;
  if (overlapped == nullptr) return Fail(kErrorInvalidParameter);
  Kernel& k = K();
  std::unique_lock<std::mutex> lock(k.lock);
  if (overlapped->Internal == kStatusPending) {
    if (!wait) return Fail(kErrorIoIncomplete);
    Clock().waitUntil(k.changed, lock, std::numeric_limits<std::int64_t>::max(),
                      [&] { return overlapped->Internal != kStatusPending; });
  }
  const auto error = static_cast<std::uint32_t>(overlapped->Internal);
  if (count != nullptr) *count = static_cast<std::uint32_t>(overlapped->InternalHigh);
  return error == kErrorSuccess ? Succeed() : Fail(error);
}

bool CancelIo(HANDLE file) {
  std::shared_ptr<Object> object = FindFileOrComm(file);
  if (!object) return false;
  if (object->kind == Kind::Comm) static_cast<CommObject&>(*object).endOperations();
  return Succeed();
}

bool FlushFileBuffers(HANDLE file) {
  std::shared_ptr<Object> object = FindFileOrComm(file);
  if (!object) return false;
  if (object->kind == Kind::Comm) {
    const std::uint32_t rc = static_cast<CommObject&>(*object).device.drain();
    return rc == kErrorSuccess ? Succeed() : Fail(rc);
  }
  if (::fsync(static_cast<FileObject&>(*object).fd) != 0) return Fail(ErrnoResult());
  return Succeed();
}

std::uint32_t SetFilePointer(HANDLE file, std::int32_t distanceLow, std::int32_t* distanceHigh,
                             std::uint32_t method) {
  std::shared_ptr<FileObject> f = Get<FileObject>(file, Kind::File);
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
  std::shared_ptr<FileObject> f = Get<FileObject>(file, Kind::File);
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
  std::shared_ptr<FileObject> f = Get<FileObject>(file, Kind::File);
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

// ---- Serial devices ----

namespace {

template <typename F>
bool CommCall(HANDLE file, F call) {
  std::shared_ptr<CommObject> comm = Get<CommObject>(file, Kind::Comm);
  if (!comm) return false;
  const std::uint32_t rc = call(comm->device);
  return rc == kErrorSuccess ? Succeed() : Fail(rc);
}

}  // namespace

bool SetupComm(HANDLE file, std::uint32_t inQueue, std::uint32_t outQueue) {
  return CommCall(file, [&](SerialDevice& d) { return d.setupComm(inQueue, outQueue); });
}

bool PurgeComm(HANDLE file, std::uint32_t flags) {
  return CommCall(file, [&](SerialDevice& d) { return d.purge(flags); });
}

bool EscapeCommFunction(HANDLE file, std::uint32_t function) {
  return CommCall(file, [&](SerialDevice& d) { return d.escape(function); });
}

bool ClearCommError(HANDLE file, std::uint32_t* errors, COMSTAT* status) {
  return CommCall(file, [&](SerialDevice& d) {
    std::uint32_t e = 0;
    const std::uint32_t rc = d.clearError(e, status);
    if (errors != nullptr) *errors = e;
    return rc;
  });
}

bool GetCommModemStatus(HANDLE file, std::uint32_t* status) {
  return CommCall(file, [&](SerialDevice& d) {
    if (status == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.modemStatus(*status);
  });
}

bool GetCommProperties(HANDLE file, COMMPROP* properties) {
  return CommCall(file, [&](SerialDevice& d) {
    if (properties == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.properties(*properties);
  });
}

bool GetCommState(HANDLE file, DCB* dcb) {
  return CommCall(file, [&](SerialDevice& d) {
    if (dcb == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.getState(*dcb);
  });
}

bool SetCommState(HANDLE file, const DCB* dcb) {
  return CommCall(file, [&](SerialDevice& d) {
    if (dcb == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.setState(*dcb);
  });
}

bool GetCommMask(HANDLE file, std::uint32_t* mask) {
  return CommCall(file, [&](SerialDevice& d) {
    if (mask == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.getMask(*mask);
  });
}

bool SetCommMask(HANDLE file, std::uint32_t mask) {
  return CommCall(file, [&](SerialDevice& d) { return d.setMask(mask); });
}

bool GetCommTimeouts(HANDLE file, COMMTIMEOUTS* timeouts) {
  return CommCall(file, [&](SerialDevice& d) {
    if (timeouts == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.getTimeouts(*timeouts);
  });
}

bool SetCommTimeouts(HANDLE file, const COMMTIMEOUTS* timeouts) {
  return CommCall(file, [&](SerialDevice& d) {
    if (timeouts == nullptr) return static_cast<std::uint32_t>(kErrorInvalidParameter);
    return d.setTimeouts(*timeouts);
  });
}

bool WaitCommEvent(HANDLE file, std::uint32_t* eventMask, OVERLAPPED* overlapped) {
  std::shared_ptr<CommObject> comm = Get<CommObject>(file, Kind::Comm);
  if (!comm) return false;
  if (eventMask == nullptr) return Fail(kErrorInvalidParameter);
  SerialDevice& device = comm->device;
  if (overlapped == nullptr) {
    const std::uint32_t rc = device.waitEvent(*eventMask);
    return rc == kErrorSuccess ? Succeed() : Fail(rc);
  }
  const SerialDevice::Ticket from = device.ticket();
  std::uint32_t mask = 0;
  device.getMask(mask);
  if (mask == 0) return Fail(kErrorInvalidParameter);
  std::uint32_t events = 0;
  const std::uint32_t rc = device.pendingEvents(events);
  if (rc != kErrorSuccess) return Fail(rc);
  if (events != 0) {
    BeginOverlapped(overlapped);
    CompleteOverlapped(overlapped, kErrorSuccess, 0, eventMask, events);
    return Succeed();
  }
  SerialDevice* dev = &device;  // the object joins its operations before it goes
  return StartOverlapped(
      *comm, overlapped, [dev, from](std::uint32_t&, std::uint32_t& ev) { return dev->waitEvent(ev, from); },
      eventMask);
}

}  // namespace platform
