#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/kernel.h"
#include "platform/kernel_object.h"
#include "platform/trace.h"
#include "platform/win_error.h"

// Threads and their handles.
namespace platform {
namespace {

std::atomic<std::uint32_t> g_nextThreadId{1};
thread_local std::uint32_t t_threadId = 0;

class ThreadObject final : public kernel::WaitableObject {
 public:
  // Signalled when the procedure has returned.
  bool ready(std::uint32_t) const override { return ended; }

  // A thread that still runs goes on detached: it owns a reference to its
  // object, so nothing is freed under it.
  void handleClosed() override {
    bool hasEnded = false;
    {
      std::scoped_lock guard(kernel::Shared().lock);
      hasEnded = ended;
    }
    std::scoped_lock guard(threadLock);
    if (!thread.joinable()) return;
    if (hasEnded || thread.get_id() == std::this_thread::get_id()) {
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else
        thread.join();
    } else {
      vrnutils::TraceA("[CloseHandle] thread %u still runs; its handle is closed and it runs on detached",
                       id);
      thread.detach();
    }
  }

  std::mutex threadLock;  // the std::thread member
  std::thread thread;
  std::uint32_t id = 0;
  // Guarded by kernel::State::lock.
  bool ended = false;
  std::uint32_t exitCode = kStillActive;
};

}  // namespace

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
  HANDLE handle = kernel::Insert(t);
  if (handle == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  try {
    std::scoped_lock guard(t->threadLock);
    t->thread = std::thread([t, procedure, parameter] {
      t_threadId = t->id;
      const std::uint32_t code = procedure(parameter);
      kernel::State& s = kernel::Shared();
      {
        std::scoped_lock lock(s.lock);
        t->exitCode = code;
        t->ended = true;
      }
      s.changed.notify_all();
    });
  } catch (const std::system_error&) {
    kernel::Remove(handle);
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (threadId != nullptr) *threadId = t->id;
  SetLastError(kErrorSuccess);
  return handle;
}

bool GetExitCodeThread(HANDLE thread, std::uint32_t* exitCode) {
  std::shared_ptr<ThreadObject> t = kernel::Get<ThreadObject>(thread);
  if (!t) return false;
  if (exitCode == nullptr) return kernel::Fail(kErrorInvalidParameter);
  std::scoped_lock guard(kernel::Shared().lock);
  *exitCode = t->exitCode;
  return kernel::Succeed();
}

}  // namespace platform
