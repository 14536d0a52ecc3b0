#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "device/message_base.h"
#include "platform/export.h"
#include "runtime/event_sink.h"

// The base of every listener that a listener list holds. On the receiver
// thread a list hands it each message it dispatches; the listener keeps what
// it decodes and posts events (message identifier, wParam, lParam) to the
// application's sink, each identifier throttled when an interval is set.
// Lists delete a listener they remove when it says they own it. Listeners
// are held by identity, so they are not copied.
class SONDREL_API CRTListener {
 public:
  virtual ~CRTListener();
  CRTListener(const CRTListener&) = delete;
  CRTListener& operator=(const CRTListener&) = delete;

  // True when the message was for this listener; lists ignore the result.
  virtual bool handle(CMessageBase* message) = 0;
  // Whether a list that removes this listener deletes it; true in the base.
  virtual bool isOwnedByList();

  // Posts when there is a sink and the throttle lets the identifier pass.
  void post(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam);
  // An interval of 0 passes always. Otherwise a post within the interval of
  // the last passing post of the identifier (unsigned tick difference at
  // most the interval) is dropped and leaves the stamp; any other passes
  // and is stamped. Called by the posting handler only.
  bool passesThrottle(std::uint32_t message);

  // A copy, so the sink lives as long as the caller holds it.
  std::shared_ptr<vrn::msgs::IEventSink> getSink() const;

 protected:
  CRTListener();
  explicit CRTListener(std::shared_ptr<vrn::msgs::IEventSink> sink);

  std::shared_ptr<vrn::msgs::IEventSink> sink;
  // Identifier to the tick of its last passing post.
  std::map<std::uint32_t, std::uint32_t> throttleStamps;
  std::uint32_t throttleInterval = 0;  // ms
};

// What the exported create functions do: a listener over a copy of the sink,
// or null when it cannot be allocated.
template <class Listener, class... Args>
Listener* CreateListenerObject(std::shared_ptr<vrn::msgs::IEventSink> sink, Args&&... args) {
  return new (std::nothrow) Listener(std::move(sink), std::forward<Args>(args)...);
}
