#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/export.h"

// The product library's hidden message window, its event sinks and its
// window timers. A window is a thread of its own with a queue of
// (message, wParam, lParam) and a message map; posting never waits for it.
//
// Sinks are the application's event sinks, an interface of a layer above
// this one: the templates below take any type with
// bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam).
// The number after a name is the library's ordinal.
namespace qfutils {

// What a window timer delivers, with the timer's code in wParam (WM_APP + 3101).
inline constexpr std::uint32_t kWindowTimerMessage = 0x8C1D;

// A post to one sink; false when the sink is gone.
using PostFunction = std::function<bool(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam)>;

class SONDREL_API CMessageWindow {
 public:
  using Handler = std::function<void(std::uint32_t wParam, std::uint32_t lParam)>;
  struct State;

  // 28. Starts the window's thread, named after the window.
  CMessageWindow(const std::wstring& windowName, const std::wstring& className);
  // 45. Destroys the window (DestroyWindow).
  virtual ~CMessageWindow();
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;

  // Ends the window's thread after the handler under way and drops what is
  // still queued; later posts are refused. A derived class calls it first
  // in its destructor, so that no handler runs on a half-destroyed object.
  // Called from a handler, it returns at once and the thread ends after it.
  void DestroyWindow();

  // The handler of a message; it runs on the window's thread. Unmapped
  // messages are dropped. An exception a handler throws is caught and traced.
  void MapMessage(std::uint32_t message, Handler handler);
  // Queues the message for the window; false once the window is destroyed.
  bool PostMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);

  // The window's own event sink, of the application's sink type: its
  // PostEvent is PostMessage. Make it once and keep it: window timers know
  // their target by the sink.
  template <class Sink>
  std::shared_ptr<Sink> MakeEventSink();

  // 699, 708. Adds and removes an application sink (the same sink is added
  // once); the window holds it until it is removed or the window goes.
  template <class Sink>
  void AddEventSink(const std::shared_ptr<Sink>& sink);
  template <class Sink>
  void RemoveEventSink(const std::shared_ptr<Sink>& sink);
  // 648. Posts to every added sink on the calling thread.
  void PostToSinks(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);

  // Runs this window's queued messages from inside one of its handlers until
  // done() holds or limitMs have passed on the layer's clock, as a modal
  // wait does. done() is looked at before each message and whenever one is
  // posted: whoever changes its answer from another thread posts a message
  // (an unmapped one will do) to wake the wait. Returns done(); false at once
  // on any other thread than the window's own and once the window is closed.
  bool DispatchUntil(const std::function<bool()>& done, std::uint32_t limitMs);

  const std::wstring& windowName() const { return windowName_; }
  const std::wstring& className() const { return className_; }

 private:
  void addSink(std::shared_ptr<void> identity, PostFunction post);
  void removeSink(const std::shared_ptr<void>& identity);

  std::wstring windowName_;
  std::wstring className_;
  std::shared_ptr<State> state_;  // shared with the thread and the window's sinks
};

// DispatchUntil of the window whose handler runs on the calling thread; on a
// thread that is no window's, done() at once.
SONDREL_API bool DispatchWindowMessagesUntil(const std::function<bool()>& done, std::uint32_t limitMs);

// Queues a message on a window's state; false once the window is destroyed.
SONDREL_API bool PostToWindow(CMessageWindow::State& state, std::uint32_t message, std::uint32_t wParam,
                              std::uint32_t lParam);

// The core of the window timers below; target is the sink's address.
SONDREL_API bool StartWindowTimerFor(const void* target, PostFunction post, std::uint32_t code,
                                     std::uint32_t periodMs);
SONDREL_API void StopWindowTimerFor(const void* target, std::uint32_t code);

// 684. Posts kWindowTimerMessage with the code to the target sink (a
// window's own sink) every periodMs on the timer thread, until stopped or
// until the sink is gone; the timer holds no reference to the sink. A timer
// is known by (target, code): starting a running one restarts it. A period
// of 0 starts nothing and gives false.
template <class Sink>
bool StartWindowTimer(const std::shared_ptr<Sink>& target, std::uint32_t code, std::uint32_t periodMs) {
  if (!target) return false;
  std::weak_ptr<Sink> weak = target;
  return StartWindowTimerFor(
      target.get(),
      [weak](std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
        const std::shared_ptr<Sink> sink = weak.lock();
        if (!sink) return false;
        sink->PostEvent(message, wParam, lParam);
        return true;
      },
      code, periodMs);
}

// 626. Stops the timer; harmless when it does not run. As KillCallbackTimer:
// no tick is posted after it returns.
template <class Sink>
void StopWindowTimer(const std::shared_ptr<Sink>& target, std::uint32_t code) {
  StopWindowTimerFor(target.get(), code);
}

namespace detail {

template <class Sink>
class WindowSink final : public Sink {
 public:
  explicit WindowSink(std::shared_ptr<CMessageWindow::State> state) : state_(std::move(state)) {}
  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    return PostToWindow(*state_, message, wParam, lParam);
  }

 private:
  std::shared_ptr<CMessageWindow::State> state_;
};

}  // namespace detail

template <class Sink>
std::shared_ptr<Sink> CMessageWindow::MakeEventSink() {
  return std::make_shared<detail::WindowSink<Sink>>(state_);
}

template <class Sink>
void CMessageWindow::AddEventSink(const std::shared_ptr<Sink>& sink) {
  if (!sink) return;
  Sink* target = sink.get();
  addSink(sink, [target](std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
    return target->PostEvent(message, wParam, lParam);
  });
}

template <class Sink>
void CMessageWindow::RemoveEventSink(const std::shared_ptr<Sink>& sink) {
  if (sink) removeSink(sink);
}

}  // namespace qfutils
