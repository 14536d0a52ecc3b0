#include "platform/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/trace.h"

namespace vrnutils {
namespace {

// Shared by the thread and its handle, so a detached thread keeps it alive.
struct ThreadRecord {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  bool registered = false;
  unsigned long exitCode = 0;
  std::string name;
  std::thread thread;
};

struct ThreadTable {
  std::mutex lock;
  std::map<ThreadHandle, std::shared_ptr<ThreadRecord>> records;
  ThreadHandle next = 1;
};

ThreadTable& Table() {
  static ThreadTable* table = new ThreadTable;  // never freed: threads may outlive static destruction
  return *table;
}

std::shared_ptr<ThreadRecord> Find(ThreadHandle handle) {
  ThreadTable& t = Table();
  std::scoped_lock guard(t.lock);
  const auto it = t.records.find(handle);
  return it == t.records.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadRecord> Take(ThreadHandle handle) {
  ThreadTable& t = Table();
  std::scoped_lock guard(t.lock);
  const auto it = t.records.find(handle);
  if (it == t.records.end()) return nullptr;
  auto record = it->second;
  t.records.erase(it);
  return record;
}

// The functions of StopThreadsAtExit; never freed, as exit may come from anywhere.
struct ExitStops {
  std::mutex lock;
  std::vector<void (*)()> stops;
  bool atexitRegistered = false;
};

ExitStops& Stops() {
  static ExitStops* stops = new ExitStops;
  return *stops;
}

// Each function once, the latest first; one registered while they run waits
// for the next run.
void RunExitStops() {
  std::vector<void (*)()> due;
  {
    ExitStops& s = Stops();
    std::scoped_lock guard(s.lock);
    due.swap(s.stops);
  }
  for (auto it = due.rbegin(); it != due.rend(); ++it) (*it)();
}

// Made on the main thread only: exit runs the exiting thread's thread-local
// destructors before any static one.
struct MainThreadExit {
  ~MainThreadExit() { RunExitStops(); }
};

bool OnMainThread() { return ::gettid() == ::getpid(); }

void Finish(ThreadRecord& record, bool join) {
  if (!record.thread.joinable()) return;
  if (join)
    record.thread.join();
  else
    record.thread.detach();
}

}  // namespace

ThreadHandle CreateNamedThread(const char* sourcePath, int line, const char* name, ThreadProc proc,
                               void* parameter, unsigned, unsigned long* threadId) {
  if (proc == nullptr) return 0;
  auto record = std::make_shared<ThreadRecord>();
  record->name = std::string(name != nullptr ? name : "").substr(0, 15);
  ThreadTable& t = Table();
  ThreadHandle handle = 0;
  {
    std::scoped_lock guard(t.lock);
    handle = t.next++;
    t.records.emplace(handle, record);
  }
  try {
    std::scoped_lock guard(record->lock);  // the thread waits until its record is complete
    record->thread = std::thread([record, proc, parameter] {
      { std::scoped_lock wait(record->lock); }
      if (!record->name.empty()) pthread_setname_np(pthread_self(), record->name.c_str());
      const unsigned long code = proc(parameter);
      std::scoped_lock done(record->lock);
      record->exitCode = code;
      record->done = true;
      record->ended.notify_all();
    });
  } catch (const std::system_error& e) {
    Take(handle);
    TraceA("CreateNamedThread(%s) at %s:%d failed: %s", record->name.c_str(), sourcePath ? sourcePath : "?",
           line, e.what());
    return 0;
  }
  if (threadId != nullptr) *threadId = static_cast<unsigned long>(handle);
  return handle;
}

void RegisterThread(ThreadHandle handle) {
  if (auto record = Find(handle)) {
    std::scoped_lock guard(record->lock);
    record->registered = true;
  }
}

bool StopThread(ThreadHandle handle, unsigned int limitMs, const wchar_t* text) {
  auto record = Take(handle);
  if (!record) return true;
  if (record->thread.get_id() == std::this_thread::get_id()) {
    // A thread stopping itself cannot join itself.
    Finish(*record, false);
    return true;
  }
  const std::int64_t deadline =
      platform::Clock().nowNs() + static_cast<std::int64_t>(limitMs) * platform::kNsPerMs;
  bool ended = false;
  {
    std::unique_lock guard(record->lock);
    ended = platform::Clock().waitUntil(record->ended, guard, deadline, [&] { return record->done; });
  }
  if (!ended) {
    Trace(L"%ls", text != nullptr ? text : L"");
    TraceA("StopThread: thread '%s' did not end within %u ms; left running, detached", record->name.c_str(),
           limitMs);
  }
  Finish(*record, ended);
  return ended;
}

bool IsThreadRunning(ThreadHandle handle) {
  auto record = Find(handle);
  if (!record) return false;
  std::scoped_lock guard(record->lock);
  return !record->done;
}

bool GetThreadExitCode(ThreadHandle handle, unsigned long& code) {
  auto record = Find(handle);
  if (!record) return false;
  std::scoped_lock guard(record->lock);
  if (!record->done) return false;
  code = record->exitCode;
  return true;
}

void CloseThreadHandle(ThreadHandle handle) {
  auto record = Take(handle);
  if (!record) return;
  bool done = false;
  {
    std::scoped_lock guard(record->lock);
    done = record->done;
  }
  Finish(*record, done);
}

void StopThreadsAtExit(void (*stop)()) {
  if (stop == nullptr) return;
  ExitStops& s = Stops();
  bool registerAtexit = false;
  {
    std::scoped_lock guard(s.lock);
    if (std::find(s.stops.begin(), s.stops.end(), stop) == s.stops.end()) s.stops.push_back(stop);
    registerAtexit = !std::exchange(s.atexitRegistered, true);
  }
  if (OnMainThread()) {
    thread_local MainThreadExit atMainThreadExit;
    (void)atMainThreadExit;
  }
  // For a registration off the main thread; whichever comes first runs them.
  if (registerAtexit) std::atexit(&RunExitStops);
}

std::size_t OpenThreadHandles(const char* name) {
  const std::string wanted = std::string(name != nullptr ? name : "").substr(0, 15);
  ThreadTable& t = Table();
  std::scoped_lock guard(t.lock);
  std::size_t count = 0;
  for (const auto& [handle, record] : t.records)
    if (record->name == wanted) ++count;
  return count;
}

}  // namespace vrnutils
