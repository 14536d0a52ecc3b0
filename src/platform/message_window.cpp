#include "platform/message_window.h"

#include <any>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "platform/callback_timers.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/threads.h"
#include "platform/trace.h"

namespace qfutils {

namespace {

constexpr unsigned int kStopLimitMs = 5000;

struct Message {
  std::uint32_t message;
  std::uint32_t wParam;
  std::uint32_t lParam;
};

struct SinkEntry {
  std::shared_ptr<void> identity;  // holds the sink
  PostFunction post;
};

bool SameOwner(const std::shared_ptr<void>& a, const std::shared_ptr<void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

struct CMessageWindow::State {
  std::mutex lock;
  std::condition_variable posted;
  std::deque<Message> queue;
  std::map<std::uint32_t, Handler> handlers;
  std::vector<SinkEntry> sinks;
  bool closed = false;
  vrnutils::ThreadHandle thread = 0;
  std::string name;  // for trace lines
};

namespace {

using State = CMessageWindow::State;

// The window whose thread this is, for a dispatch from inside its handlers.
thread_local State* t_window = nullptr;

void Dispatch(State& state, const Message& m, const CMessageWindow::Handler& handler) {
  try {
    handler(m.wParam, m.lParam);
  } catch (const std::exception& e) {
    vrnutils::TraceA("CMessageWindow %s: handler of message %u threw: %s", state.name.c_str(), m.message,
                     e.what());
  } catch (...) {
    vrnutils::TraceA("CMessageWindow %s: handler of message %u threw", state.name.c_str(), m.message);
  }
}

unsigned long WindowThread(void* parameter) {
  // The thread's own share of the state, so that a window destroyed from
  // its handler, or a thread left running, never reads freed memory.
  const std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(parameter));
  State& state = **holder;
  t_window = &state;
  std::unique_lock guard(state.lock);
  for (;;) {
    state.posted.wait(guard, [&] { return state.closed || !state.queue.empty(); });
    if (state.closed) return 0;
    const Message m = state.queue.front();
    state.queue.pop_front();
    const auto it = state.handlers.find(m.message);
    if (it == state.handlers.end()) continue;
    const CMessageWindow::Handler handler = it->second;
    guard.unlock();
    Dispatch(state, m, handler);
    guard.lock();
  }
}

bool DispatchStateUntil(State& state, const std::function<bool()>& done, std::uint32_t limitMs) {
  if (done()) return true;
  if (t_window != &state) {
    vrnutils::TraceA("CMessageWindow %s: a dispatch off the window's thread is refused", state.name.c_str());
    return false;
  }
  const std::int64_t deadline =
      platform::Clock().nowNs() + static_cast<std::int64_t>(limitMs) * platform::kNsPerMs;
  std::unique_lock guard(state.lock);
  for (;;) {
    if (state.closed) break;
    if (state.queue.empty() && !platform::Clock().waitUntil(state.posted, guard, deadline, [&] {
          return state.closed || !state.queue.empty();
        }))
      break;
    if (state.closed) break;
    const Message m = state.queue.front();
    state.queue.pop_front();
    const auto it = state.handlers.find(m.message);
    const CMessageWindow::Handler handler = it != state.handlers.end() ? it->second : nullptr;
    guard.unlock();
    if (handler) Dispatch(state, m, handler);
    // done() runs outside the window's lock: it may post or take locks of its own.
    if (done()) return true;
    guard.lock();
  }
  guard.unlock();
  return done();
}

// The window timers' one callback: the context is the tick to post.
struct WindowTick {
  const void* target = nullptr;
  std::uint32_t code = 0;
  PostFunction post;
};

void OnWindowTimer(std::uint32_t code, const std::any& context) {
  const WindowTick* tick = std::any_cast<WindowTick>(&context);
  if (tick == nullptr) return;
  if (!tick->post(kWindowTimerMessage, tick->code, 0)) KillCallbackTimer(OnWindowTimer, code, tick->target);
}

}  // namespace

CMessageWindow::CMessageWindow(const std::wstring& windowName, const std::wstring& className)
    : windowName_(windowName), className_(className), state_(std::make_shared<State>()) {
  state_->name = platform::WideToUtf8(windowName);
  auto* share = new std::shared_ptr<State>(state_);
  std::scoped_lock guard(state_->lock);
  state_->thread = vrnutils::CreateNamedThread(__FILE__, __LINE__, state_->name.c_str(), WindowThread, share);
  if (state_->thread == 0) {
    delete share;
    state_->closed = true;
    vrnutils::TraceA("CMessageWindow %s: no window thread; posts are refused", state_->name.c_str());
  }
}

CMessageWindow::~CMessageWindow() { DestroyWindow(); }

void CMessageWindow::DestroyWindow() {
  vrnutils::ThreadHandle thread = 0;
  std::vector<SinkEntry> sinks;
  {
    std::scoped_lock guard(state_->lock);
    state_->closed = true;
    state_->queue.clear();
    thread = std::exchange(state_->thread, 0);
    sinks.swap(state_->sinks);
    state_->posted.notify_all();
  }
  // On the window's own thread this only lets the thread go: it ends after the handler.
  if (thread != 0) vrnutils::StopThread(thread, kStopLimitMs, L"CMessageWindow: window thread left running");
  // A handler under way runs on its own copy.
  std::map<std::uint32_t, Handler> handlers;
  {
    std::scoped_lock guard(state_->lock);
    handlers.swap(state_->handlers);
  }
  // Sinks and handlers are let go here, outside the lock.
}

void CMessageWindow::MapMessage(std::uint32_t message, Handler handler) {
  std::scoped_lock guard(state_->lock);
  state_->handlers[message] = std::move(handler);
}

bool CMessageWindow::PostMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  return PostToWindow(*state_, message, wParam, lParam);
}

bool CMessageWindow::DispatchUntil(const std::function<bool()>& done, std::uint32_t limitMs) {
  return DispatchStateUntil(*state_, done, limitMs);
}

bool DispatchWindowMessagesUntil(const std::function<bool()>& done, std::uint32_t limitMs) {
  if (t_window == nullptr) return done();
  return DispatchStateUntil(*t_window, done, limitMs);
}

bool PostToWindow(CMessageWindow::State& state, std::uint32_t message, std::uint32_t wParam,
                  std::uint32_t lParam) {
  std::scoped_lock guard(state.lock);
  if (state.closed) return false;
  state.queue.push_back({message, wParam, lParam});
  state.posted.notify_one();
  return true;
}

void CMessageWindow::addSink(std::shared_ptr<void> identity, PostFunction post) {
  std::scoped_lock guard(state_->lock);
  if (state_->closed) return;
  for (const SinkEntry& entry : state_->sinks)
    if (SameOwner(entry.identity, identity)) return;
  state_->sinks.push_back({std::move(identity), std::move(post)});
}

void CMessageWindow::removeSink(const std::shared_ptr<void>& identity) {
  std::vector<SinkEntry> removed;  // let go outside the lock
  std::scoped_lock guard(state_->lock);
  std::erase_if(state_->sinks, [&](SinkEntry& entry) {
    if (!SameOwner(entry.identity, identity)) return false;
    removed.push_back(std::move(entry));
    return true;
  });
}

void CMessageWindow::PostToSinks(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  std::vector<SinkEntry> sinks;
  {
    std::scoped_lock guard(state_->lock);
    sinks = state_->sinks;
  }
  for (const SinkEntry& entry : sinks) entry.post(message, wParam, lParam);
}

bool StartWindowTimerFor(const void* target, PostFunction post, std::uint32_t code, std::uint32_t periodMs) {
  if (target == nullptr || !post) return false;
  return SetCallbackTimer(OnWindowTimer, code, periodMs, WindowTick{target, code, std::move(post)}, target);
}

void StopWindowTimerFor(const void* target, std::uint32_t code) {
  KillCallbackTimer(OnWindowTimer, code, target);
}

}  // namespace qfutils
