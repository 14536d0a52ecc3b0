#include "device/listener_list.h"

#include <algorithm>
#include <array>

// Registers one walk for its lifetime and, when the outermost ends, deletes
// the listeners removed meanwhile, also when a handle throws.
class ListenerList::WalkScope {
 public:
  WalkScope(ListenerList& list, std::span<CRTListener*> pending) : list(list) {
    list.walks.push_back(pending);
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
    CountListeners();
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
  CountListeners();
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
  CountListeners();
  ForgetInWalks(listener);
  return true;
}

bool ListenerList::Notify(CMessageBase* message) {
  if (count.load(std::memory_order_acquire) == 0) return false;
  std::scoped_lock lock(mutex);
  if (listeners.empty()) return false;
  // The entries of the walk: on the stack for a list of a few, as most are.
  constexpr std::size_t kInlineEntries = 16;
  std::array<CRTListener*, kInlineEntries> inlineEntries;
  std::vector<CRTListener*> heapEntries;
  std::span<CRTListener*> pending;
  if (listeners.size() <= kInlineEntries) {
    std::copy(listeners.begin(), listeners.end(), inlineEntries.begin());
    pending = std::span(inlineEntries.data(), listeners.size());
  } else {
    heapEntries = listeners;
    pending = heapEntries;
  }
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
  CountListeners();
  // Every entry a walk still holds was in the list, so none is left to notify.
  for (std::span<CRTListener*> pending : walks) std::fill(pending.begin(), pending.end(), nullptr);
}

CRTListener* ListenerList::FindBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) {
  if (!sink) return nullptr;
  std::scoped_lock lock(mutex);
  const auto it = std::find_if(listeners.begin(), listeners.end(),
                               [&](const CRTListener* listener) { return listener->getSink() == sink; });
  return it == listeners.end() ? nullptr : *it;
}

void ListenerList::ForgetInWalks(CRTListener* listener) {
  for (std::span<CRTListener*> pending : walks) {
    std::replace(pending.begin(), pending.end(), listener, static_cast<CRTListener*>(nullptr));
  }
}
