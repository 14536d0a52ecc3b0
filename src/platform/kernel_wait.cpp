#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "platform/kernel_object.h"
#include "platform/win_error.h"

// Events, mutexes, critical sections, the waits on them, and overlapped
// records (whose completion sets their event).
namespace platform {
namespace kernel {

namespace {

// The states below are guarded by State::lock.
class EventObject final : public WaitableObject {
 public:
  EventObject(bool manualReset, bool initial) : manual(manualReset), signalled(initial) {}
  bool ready(std::uint32_t) const override { return signalled; }
  bool acquire(std::uint32_t, OwnedMutexes&) override {
    if (!manual) signalled = false;
    return false;
  }

  const bool manual;
  bool signalled;
};

class MutexObject final : public WaitableObject, public std::enable_shared_from_this<MutexObject> {
 public:
  bool ready(std::uint32_t me) const override { return owner == 0 || owner == me; }
  bool acquire(std::uint32_t me, OwnedMutexes& owned) override;

  std::uint32_t owner = 0;  // thread id, 0 when free
  std::uint32_t count = 0;
  bool abandoned = false;
};

}  // namespace

// The mutexes a thread holds. When the thread ends holding one, the mutex
// is freed and marked abandoned for its next owner.
struct OwnedMutexes {
  OwnedMutexes() : id(GetCurrentThreadId()) {}
  ~OwnedMutexes() {
    State& s = Shared();
    std::scoped_lock guard(s.lock);
    for (const std::shared_ptr<MutexObject>& m : list) {
      if (m->owner != id) continue;
      m->owner = 0;
      m->count = 0;
      m->abandoned = true;
    }
    s.changed.notify_all();
  }
  const std::uint32_t id;
  std::vector<std::shared_ptr<MutexObject>> list;  // guarded by State::lock
};

namespace {

OwnedMutexes& Owned() {
  thread_local OwnedMutexes owned;
  return owned;
}

std::int64_t DeadlineFor(std::uint32_t milliseconds) {
  if (milliseconds == kInfinite) return std::numeric_limits<std::int64_t>::max();
  return Clock().nowNs() + static_cast<std::int64_t>(milliseconds) * kNsPerMs;
}

}  // namespace

bool MutexObject::acquire(std::uint32_t me, OwnedMutexes& owned) {
  if (owner == 0) {
    owner = me;
    count = 1;
    owned.list.push_back(shared_from_this());
  } else {
    ++count;
  }
  const bool wasAbandoned = abandoned;
  abandoned = false;
  return wasAbandoned;
}

// ---- Overlapped records ----

void BeginOverlapped(OVERLAPPED* overlapped) {
  std::shared_ptr<EventObject> event = overlapped->hEvent ? FindAs<EventObject>(overlapped->hEvent) : nullptr;
  State& s = Shared();
  std::scoped_lock guard(s.lock);
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  if (event) event->signalled = false;
}

void CompleteOverlapped(OVERLAPPED* overlapped, std::uint32_t error, std::uint32_t count,
                        std::uint32_t* eventMask, std::uint32_t events) {
  State& s = Shared();
  {
    std::scoped_lock guard(s.lock);
    if (eventMask != nullptr) *eventMask = events;
    overlapped->InternalHigh = count;
    overlapped->Internal = error;
    if (overlapped->hEvent != nullptr) {
      std::shared_ptr<EventObject> event = FindAs<EventObject>(overlapped->hEvent);
      if (event) event->signalled = true;
    }
  }
  s.changed.notify_all();
}

}  // namespace kernel

using kernel::EventObject;
using kernel::Fail;
using kernel::Get;
using kernel::MutexObject;
using kernel::OwnedMutexes;
using kernel::Succeed;

// ---- Waits ----

std::uint32_t WaitForMultipleObjects(std::uint32_t count, const HANDLE* handles, bool waitAll,
                                     std::uint32_t milliseconds) {
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return kWaitFailed;
  }
  std::vector<std::shared_ptr<kernel::WaitableObject>> objects;
  objects.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<kernel::WaitableObject> object = kernel::FindAs<kernel::WaitableObject>(handles[i]);
    if (!object) {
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
  OwnedMutexes& owned = kernel::Owned();
  const std::int64_t deadline = kernel::DeadlineFor(milliseconds);
  kernel::State& s = kernel::Shared();
  std::unique_lock<std::mutex> lock(s.lock);
  std::uint32_t hit = 0;
  const auto satisfied = [&] {
    if (waitAll)
      return std::all_of(objects.begin(), objects.end(), [&](const auto& o) { return o->ready(me); });
    for (std::uint32_t i = 0; i < count; ++i)
      if (objects[i]->ready(me)) {
        hit = i;
        return true;
      }
    return false;
  };
  if (!Clock().waitUntil(s.changed, lock, deadline, satisfied)) {
    SetLastError(kErrorSuccess);
    return kWaitTimeout;
  }
  bool abandoned = false;
  if (waitAll) {
    for (const auto& object : objects) abandoned = object->acquire(me, owned) || abandoned;
    hit = 0;
  } else {
    abandoned = objects[hit]->acquire(me, owned);
  }
  SetLastError(kErrorSuccess);
  return (abandoned ? kWaitAbandoned0 : kWaitObject0) + hit;
}

std::uint32_t WaitForSingleObject(HANDLE handle, std::uint32_t milliseconds) {
  return WaitForMultipleObjects(1, &handle, false, milliseconds);
}

bool GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
  if (count != nullptr) *count = 0;
  if (!Get<kernel::IoObject>(file)) return false;
  if (overlapped == nullptr) return Fail(kErrorInvalidParameter);
  kernel::State& s = kernel::Shared();
  std::unique_lock<std::mutex> lock(s.lock);
  if (overlapped->Internal == kStatusPending) {
    if (!wait) return Fail(kErrorIoIncomplete);
    Clock().waitUntil(s.changed, lock, std::numeric_limits<std::int64_t>::max(),
                      [&] { return overlapped->Internal != kStatusPending; });
  }
  const auto error = static_cast<std::uint32_t>(overlapped->Internal);
  if (count != nullptr) *count = static_cast<std::uint32_t>(overlapped->InternalHigh);
  return kernel::ResultOf(error);
}

// ---- Events ----

HANDLE CreateEventW(void*, bool manualReset, bool initialState, const wchar_t*) {
  HANDLE handle = kernel::Insert(std::make_shared<EventObject>(manualReset, initialState));
  SetLastError(handle != nullptr ? kErrorSuccess : kErrorNotEnoughMemory);
  return handle;
}

bool EventModify(HANDLE event, std::uint32_t action) {
  std::shared_ptr<EventObject> e = Get<EventObject>(event);
  if (!e) return false;
  if (action != kEventSet && action != kEventReset) return Fail(kErrorInvalidParameter);
  kernel::State& s = kernel::Shared();
  {
    std::scoped_lock guard(s.lock);
    e->signalled = action == kEventSet;
  }
  if (action == kEventSet) s.changed.notify_all();
  return Succeed();
}

// ---- Mutexes ----

HANDLE CreateMutexW(void*, bool initialOwner, const wchar_t*) {
  auto mutex = std::make_shared<MutexObject>();
  if (initialOwner) {
    OwnedMutexes& owned = kernel::Owned();
    std::scoped_lock guard(kernel::Shared().lock);
    mutex->owner = owned.id;
    mutex->count = 1;
    owned.list.push_back(mutex);
  }
  HANDLE handle = kernel::Insert(mutex);
  SetLastError(handle != nullptr ? kErrorSuccess : kErrorNotEnoughMemory);
  return handle;
}

bool ReleaseMutex(HANDLE handle) {
  std::shared_ptr<MutexObject> m = Get<MutexObject>(handle);
  if (!m) return false;
  OwnedMutexes& owned = kernel::Owned();
  kernel::State& s = kernel::Shared();
  {
    std::scoped_lock guard(s.lock);
    if (m->owner != owned.id || m->count == 0) return Fail(kErrorNotOwner);
    if (--m->count == 0) {
      m->owner = 0;
      const auto it = std::find(owned.list.begin(), owned.list.end(), m);
      if (it != owned.list.end()) owned.list.erase(it);
    }
  }
  s.changed.notify_all();
  return Succeed();
}

// ---- Critical sections ----

void InitializeCriticalSection(CRITICAL_SECTION*) {}
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }
bool TryEnterCriticalSection(CRITICAL_SECTION* section) { return section->mutex.try_lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { section->mutex.unlock(); }

}  // namespace platform
