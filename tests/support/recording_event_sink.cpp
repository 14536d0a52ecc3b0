/*
 * Stores posted events under one mutex and wakes waiting tests through a condition variable.
 */
#include "support/recording_event_sink.h"

#include <chrono>

namespace testsupport {

bool RecordingEventSink::PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  {
    std::scoped_lock guard(lock_);
    events_.push_back({message, wParam, lParam, std::this_thread::get_id()});
  }
  // Notified after the lock is released, so a woken waiter need not block on it.
  changed_.notify_all();
  return true;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::scoped_lock guard(lock_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::take() {
  std::scoped_lock guard(lock_);
  std::vector<Event> out;
  // The swap leaves events_ empty, so count and waitForCount start again from zero.
  out.swap(events_);
  return out;
}

std::size_t RecordingEventSink::count() const {
  std::scoped_lock guard(lock_);
  return events_.size();
}

bool RecordingEventSink::waitForCount(std::size_t n) {
  std::unique_lock guard(lock_);
  // Returns at once when n events are already held.
  return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return events_.size() >= n; });
}

}  // namespace testsupport
