#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "device/listener.h"
#include "device/message_base.h"
#include "platform/export.h"
#include "runtime/event_sink.h"

// A thread-safe list of listeners, added from the application's thread and
// notified from the receiver thread. It owns none of them: Remove deletes a
// listener that asks for it, and whoever takes them all deletes those that
// ask for it too.
//
// Notify holds the lock for its whole walk, so other threads wait for it to
// end. A handle on the notifying thread may call back into the list: the walk
// goes over the entries present when it began, skips those removed since, and
// deletes a listener removed during it only once the outermost walk is over.
class SONDREL_API ListenerList {
 public:
  ListenerList();
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;

  // Moves every listener into `out`, where one shared with another list is
  // counted once, and empties the list; deletes nothing.
  virtual void TakeAll(std::set<CRTListener*>& out);
  // Deletes no listener.
  virtual ~ListenerList();

  // Appends the listener unless it is already there; always true.
  bool Add(CRTListener* listener);
  // False when the listener is not in the list.
  bool Remove(CRTListener* listener);
  // Takes the listener out without ever deleting it; false when it was not there.
  bool Detach(CRTListener* listener);
  // False when the list is empty; the listeners' results are ignored.
  bool Notify(CMessageBase* message);
  // The first listener whose sink is the same object as `sink`; null for an
  // empty sink.
  CRTListener* FindBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink);

 private:
  class WalkScope;

  // Stops the walks in progress from reaching a listener that left the list.
  void ForgetInWalks(CRTListener* listener);

  // The size of `listeners`, written under the mutex: an empty list is
  // passed over without taking it.
  void CountListeners() { count.store(listeners.size(), std::memory_order_release); }

  std::recursive_mutex mutex;
  std::vector<CRTListener*> listeners;
  std::atomic<std::size_t> count{0};
  // The entries still to notify of each walk in progress, innermost last; a
  // listener that left the list is nulled there.
  std::vector<std::span<CRTListener*>> walks;
  // Removed during a walk, deleted when the outermost one ends.
  std::vector<CRTListener*> pendingDeletes;
};
