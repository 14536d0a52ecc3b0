#include "runtime/port_notices.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace portlib {

namespace {

const std::wstring& Source() {
  static const std::wstring source = aux_std::SourceText(L"UniPortAux", L"Notices.cpp");
  return source;
}

}  // namespace

// One subscription. The source holds its sink weakly and takes a strong
// reference for each call, so a sink's destructor never begins during a
// notice and a sink whose last owner let it go is not told again, whether or
// not its class leaves its sources. A sink made by MakeSink leaves its
// sources before its destructor begins: it is called through the key, which
// is alive while its entry is in the table (leaving needs the table's lock).
struct NoticeEntry {
  INoticeSink* key;
  std::weak_ptr<INoticeSink> sink;
  bool leavesOnRelease;
};

// What a source holds, shared with the sinks that subscribed so that a sink
// that goes away can still find it, or see that it is gone.
class NoticeSubscriptions {
 public:
  aux_std::CCriticalSection lock;
  std::multimap<std::uint32_t, NoticeEntry> entries;

  bool Holds(const INoticeSink* sink) const {
    return std::any_of(entries.begin(), entries.end(),
                       [sink](const auto& entry) { return entry.second.key == sink; });
  }
};

struct INoticeSink::Links {
  std::mutex mutex;
  std::vector<std::weak_ptr<NoticeSubscriptions>> sources;

  void Add(const std::shared_ptr<NoticeSubscriptions>& source) {
    const std::scoped_lock hold(mutex);
    std::erase_if(sources, [](const std::weak_ptr<NoticeSubscriptions>& known) { return known.expired(); });
    for (const std::weak_ptr<NoticeSubscriptions>& known : sources)
      if (known.lock() == source) return;
    sources.push_back(source);
  }

  void Remove(const NoticeSubscriptions* source) {
    const std::scoped_lock hold(mutex);
    std::erase_if(sources, [source](const std::weak_ptr<NoticeSubscriptions>& known) {
      const std::shared_ptr<NoticeSubscriptions> alive = known.lock();
      return alive == nullptr || alive.get() == source;
    });
  }
};

// ---- INoticeSink ----

INoticeSink::INoticeSink() : m_links(std::make_unique<Links>()) {}

INoticeSink::~INoticeSink() { LeaveSources(); }

void INoticeSink::LeaveSources() noexcept {
  std::vector<std::weak_ptr<NoticeSubscriptions>> sources;
  {
    const std::scoped_lock hold(m_links->mutex);
    sources.swap(m_links->sources);
  }
  // Each source's lock is held while it delivers, so taking it here also
  // waits for a delivery to this sink that is under way.
  for (const std::weak_ptr<NoticeSubscriptions>& known : sources) {
    const std::shared_ptr<NoticeSubscriptions> source = known.lock();
    if (source == nullptr) continue;
    const CSectionHold hold(source->lock);
    std::erase_if(source->entries, [this](const auto& entry) { return entry.second.key == this; });
  }
}

// ---- CNoticeSink ----

CNoticeSink::CNoticeSink(platform::OVERLAPPED* record) : m_record(record) {}

CNoticeSink::~CNoticeSink() { LeaveSources(); }

void CNoticeSink::Notify(std::uint32_t number) {
  std::atomic_ref<std::uintptr_t>(m_record->Internal).store(number);
  if (!platform::EventModify(m_record->hEvent, platform::kEventSet))
    throw aux_std::CWinException(__LINE__, Source().c_str(), L"SetEvent", platform::GetLastError());
}

std::shared_ptr<INoticeSink> MakeNoticeSink(platform::OVERLAPPED* record) {
  return MakeSink<CNoticeSink>(record);
}

void SinkRelease::operator()(INoticeSink* sink) const noexcept {
  sink->LeaveSources();
  delete sink;
}

// ---- CNoticeSource ----

INoticeSource::~INoticeSource() = default;

CNoticeSource::CNoticeSource() : m_subscriptions(std::make_shared<NoticeSubscriptions>()) {}

CNoticeSource::~CNoticeSource() { ClearSubscriptions(); }

aux_std::CCriticalSection& CNoticeSource::GetLock() const { return m_subscriptions->lock; }

bool CNoticeSource::Subscribe(const std::shared_ptr<INoticeSink>& sink, std::uint32_t number) {
  if (sink == nullptr || number == 0) return false;
  const CSectionHold hold(m_subscriptions->lock);
  auto& entries = m_subscriptions->entries;
  const auto [first, last] = entries.equal_range(number);
  if (std::any_of(first, last, [&sink](const auto& entry) { return entry.second.key == sink.get(); }))
    return false;
  // A multimap inserts behind the entries of an equal key.
  entries.emplace(number, NoticeEntry{sink.get(), sink, std::get_deleter<SinkRelease>(sink) != nullptr});
  sink->m_links->Add(m_subscriptions);
  return true;
}

bool CNoticeSource::Unsubscribe(const std::shared_ptr<INoticeSink>& sink, std::uint32_t number) {
  const CSectionHold hold(m_subscriptions->lock);
  auto& entries = m_subscriptions->entries;
  auto it = number == 0 ? entries.begin() : entries.lower_bound(number);
  const auto end = number == 0 ? entries.end() : entries.upper_bound(number);
  std::vector<INoticeSink*> removed;
  while (it != end) {
    if (sink == nullptr || it->second.key == sink.get()) {
      removed.push_back(it->second.key);
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  // A sink still in the table is alive: its destructor would have had to
  // take the lock held here to leave.
  for (INoticeSink* gone : removed)
    if (!m_subscriptions->Holds(gone)) gone->m_links->Remove(m_subscriptions.get());
  return !removed.empty();
}

void CNoticeSource::Notify(std::uint32_t number) {
  // Declared before the hold: a sink whose last other owner let it go
  // during its call is destroyed once this call has let the lock go.
  std::vector<std::shared_ptr<INoticeSink>> held;
  const CSectionHold hold(m_subscriptions->lock);
  auto& entries = m_subscriptions->entries;
  std::vector<INoticeSink*> sinks;
  const auto [first, last] = entries.equal_range(number);
  for (auto it = first; it != last; ++it) sinks.push_back(it->second.key);
  for (INoticeSink* sink : sinks) {
    // A sink may change the table from inside its call (the lock is
    // re-entrant); one that was removed meanwhile is not told.
    const auto [from, to] = entries.equal_range(number);
    const auto entry = std::find_if(from, to, [sink](const auto& e) { return e.second.key == sink; });
    if (entry == to) continue;
    if (!entry->second.leavesOnRelease) {
      std::shared_ptr<INoticeSink> alive = entry->second.sink.lock();
      // No owner is left: the sink is being destroyed.
      if (alive == nullptr) continue;
      held.push_back(std::move(alive));
    }
    sink->Notify(number);
  }
}

void CNoticeSource::ClearSubscriptions() {
  const CSectionHold hold(m_subscriptions->lock);
  auto& entries = m_subscriptions->entries;
  while (!entries.empty()) {
    INoticeSink* sink = entries.begin()->second.key;
    std::erase_if(entries, [sink](const auto& entry) { return entry.second.key == sink; });
    sink->m_links->Remove(m_subscriptions.get());
  }
}

}  // namespace portlib
