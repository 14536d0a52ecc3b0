#include "device/listener_list.h"

#include <algorithm>

// Registers one walk for its lifetime and, when the outermost ends, deletes
// the listeners removed meanwhile, also when a handle throws.
class ListenerList::WalkScope {
 public:
  WalkScope(ListenerList& list, std::vector<CRTListener*>& pending) : list(list) {
    list.walks.push_back(&pending);
  }
  ~WalkScope() {
    list.walks.pop_back();
    if (!list.walks.empty()) return;
    // A destructor may remove more listeners; with no walk left they go at once.
    std::vector<CRTListener*> doomed;
    doomed.swap(list.pendingDeletes);
    for (CRTListener* listener : doomed) delete listener;
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  ListenerList& list;
};

ListenerList::ListenerList() = default;

ListenerList::~ListenerList() = default;

bool ListenerList::Add(CRTListener* listener) {
  std::scoped_lock lock(mutex);
  if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) {
    listeners.push_back(listener);
  }
  return true;
}

bool ListenerList::Remove(CRTListener* listener) {
  std::scoped_lock lock(mutex);
  const auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it == listeners.end()) return false;
  const bool owned = listener->isOwnedByList();
  // Out of the list before the destructor runs, which may call back into it.
  listeners.erase(it);
  ForgetInWalks(listener);
  if (owned) {
    if (walks.empty()) {
      delete listener;
    } else {
      pendingDeletes.push_back(listener);
    }
  }
  return true;
}

bool ListenerList::Detach(CRTListener* listener) {
  std::scoped_lock lock(mutex);
  const auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it == listeners.end()) return false;
  listeners.erase(it);
  ForgetInWalks(listener);
  return true;
}

bool ListenerList::Notify(CMessageBase* message) {
  std::scoped_lock lock(mutex);
  if (listeners.empty()) return false;
  std::vector<CRTListener*> pending = listeners;
  const WalkScope scope(*this, pending);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (CRTListener* listener = pending[i]) listener->handle(message);
  }
  return true;
}

void ListenerList::TakeAll(std::set<CRTListener*>& out) {
  std::scoped_lock lock(mutex);
  out.insert(listeners.begin(), listeners.end());
  listeners.clear();
  // Every entry a walk still holds was in the list, so none is left to notify.
  for (std::vector<CRTListener*>* pending : walks) std::fill(pending->begin(), pending->end(), nullptr);
}

CRTListener* ListenerList::FindBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  if (!sink) return nullptr;
  std::scoped_lock lock(mutex);
  const auto it = std::find_if(listeners.begin(), listeners.end(),
                               [&](const CRTListener* listener) { return listener->getSink() == sink; });
  return it == listeners.end() ? nullptr : *it;
}

void ListenerList::ForgetInWalks(CRTListener* listener) {
  for (std::vector<CRTListener*>* pending : walks) {
    std::replace(pending->begin(), pending->end(), listener, static_cast<CRTListener*>(nullptr));
  }
}
