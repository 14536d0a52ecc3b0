#include "platform/callback_timers.h"

#include <pthread.h>

#include <compare>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/trace.h"

namespace qfutils {
namespace {

struct TimerKey {
  std::uintptr_t callback = 0;
  std::uint32_t id = 0;
  std::uintptr_t owner = 0;
  auto operator<=>(const TimerKey&) const = default;
};

TimerKey KeyOf(TimerCallback callback, std::uint32_t id, const void* owner) {
  return {reinterpret_cast<std::uintptr_t>(callback), id, reinterpret_cast<std::uintptr_t>(owner)};
}

// Everything but dueNs is fixed once the timer is published, so the timer
// thread reads it without the lock while the callback runs.
struct Timer {
  TimerKey key;
  TimerCallback callback = nullptr;
  std::uint32_t id = 0;
  std::int64_t periodNs = 0;
  std::any context;
  std::uint64_t order = 0;  // start order: the earlier of two due timers goes first
  std::int64_t dueNs = 0;   // under the service's lock
};

void Invoke(const Timer& timer) {
  try {
    timer.callback(timer.id, timer.context);
  } catch (const std::exception& e) {
    vrnutils::TraceA("qfutils::SetCallbackTimer: callback of timer %u threw: %s", timer.id, e.what());
  } catch (...) {
    vrnutils::TraceA("qfutils::SetCallbackTimer: callback of timer %u threw", timer.id);
  }
}

class TimerService {
 public:
  bool start(TimerCallback callback, std::uint32_t id, std::uint32_t periodMs, const std::any& context,
             const void* owner);
  void stop(TimerCallback callback, std::uint32_t id, const void* owner);

 private:
  void run();
  // With the lock held: the due timer that comes first.
  std::shared_ptr<Timer> earliest() const;

  std::mutex lock_;
  std::condition_variable wake_;   // the timers changed: the thread looks again
  std::condition_variable ended_;  // a callback returned, or the thread ends
  std::map<TimerKey, std::shared_ptr<Timer>> timers_;
  std::shared_ptr<Timer> running_;  // whose callback runs now
  bool changed_ = false;
  bool alive_ = false;  // the thread runs its loop
  std::thread thread_;
  std::thread::id threadId_;
  std::uint64_t starts_ = 0;
};

std::shared_ptr<Timer> TimerService::earliest() const {
  std::shared_ptr<Timer> first;
  for (const auto& [key, timer] : timers_)
    if (!first || timer->dueNs < first->dueNs ||
        (timer->dueNs == first->dueNs && timer->order < first->order))
      first = timer;
  return first;
}

bool TimerService::start(TimerCallback callback, std::uint32_t id, std::uint32_t periodMs,
                         const std::any& context, const void* owner) {
  if (callback == nullptr) return false;
  if (periodMs == 0) {
    stop(callback, id, owner);
    return false;
  }
  auto timer = std::make_shared<Timer>();
  timer->key = KeyOf(callback, id, owner);
  timer->callback = callback;
  timer->id = id;
  timer->periodNs = static_cast<std::int64_t>(periodMs) * platform::kNsPerMs;
  timer->context = context;
  std::shared_ptr<Timer> replaced;  // released after the lock: its context may run anything
  std::thread finished;
  {
    std::scoped_lock guard(lock_);
    timer->order = ++starts_;
    timer->dueNs = platform::Clock().nowNs() + timer->periodNs;
    std::shared_ptr<Timer>& slot = timers_[timer->key];
    replaced = std::exchange(slot, timer);
    changed_ = true;
    wake_.notify_all();
    if (!alive_) {
      finished = std::move(thread_);  // a thread that left its loop, or none
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error& e) {
        timers_.erase(timer->key);
        vrnutils::TraceA("qfutils::SetCallbackTimer: no timer thread: %s", e.what());
        return false;
      }
      alive_ = true;
      threadId_ = thread_.get_id();
    }
  }
  if (finished.joinable()) finished.join();
  return true;
}

void TimerService::stop(TimerCallback callback, std::uint32_t id, const void* owner) {
  const TimerKey key = KeyOf(callback, id, owner);
  std::shared_ptr<Timer> removed;
  std::thread finished;
  {
    std::unique_lock guard(lock_);
    if (const auto it = timers_.find(key); it != timers_.end()) {
      removed = std::move(it->second);
      timers_.erase(it);
      changed_ = true;
      wake_.notify_all();
    }
    const bool fromCallback = alive_ && std::this_thread::get_id() == threadId_;
    if (!fromCallback) {
      ended_.wait(guard, [&] { return !running_ || running_->key != key; });
      // The last timer gone: the thread leaves its loop (it may have left
      // already); join it here, so that it no longer looks at a test clock
      // that is about to go.
      if (timers_.empty()) {
        ended_.wait(guard, [&] { return !alive_ || !timers_.empty(); });
        if (!alive_ && thread_.joinable()) finished = std::move(thread_);
      }
    }
  }
  if (finished.joinable()) finished.join();
}

void TimerService::run() {
  pthread_setname_np(pthread_self(), "qfTimers");
  std::unique_lock guard(lock_);
  for (;;) {
    if (timers_.empty()) {
      alive_ = false;
      // Nobody may be left to join it (the last timer stopped itself from
      // its callback); from here on it touches nothing of the service.
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      ended_.notify_all();
      return;
    }
    std::shared_ptr<Timer> next = earliest();
    const std::int64_t now = platform::Clock().nowNs();
    if (next->dueNs > now) {
      const std::int64_t due = next->dueNs;
      next.reset();
      changed_ = false;
      platform::Clock().waitUntil(wake_, guard, due, [&] { return changed_; });
      continue;
    }
    next->dueNs += next->periodNs;
    if (next->dueNs <= now) next->dueNs = now + next->periodNs;
    running_ = next;
    guard.unlock();
    Invoke(*next);
    guard.lock();
    running_.reset();
    ended_.notify_all();
    // A timer stopped while it ran holds the last copy of its context:
    // let it go outside the lock, as its destructor may run anything.
    guard.unlock();
    next.reset();
    guard.lock();
  }
}

TimerService& Service() {
  static TimerService* service = new TimerService;  // never freed: its thread may run at exit
  return *service;
}

}  // namespace

bool SetCallbackTimer(TimerCallback callback, std::uint32_t id, std::uint32_t periodMs,
                      const std::any& context, const void* owner) {
  return Service().start(callback, id, periodMs, context, owner);
}

void KillCallbackTimer(TimerCallback callback, std::uint32_t id, const void* owner) {
  Service().stop(callback, id, owner);
}

}  // namespace qfutils
