#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/event_sink.h"

namespace testsupport {

// The application's event sink as the tests see it: every event in the
// order posted, with the thread that posted it. Posting never blocks.
class RecordingEventSink : public vrn::msgs::IEventSink {
 public:
  struct Event {
    std::uint32_t message;
    std::uint32_t wParam;
    std::uint32_t lParam;
    std::thread::id thread;

    bool operator==(const Event& other) const {
      return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
  };

  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;

  std::vector<Event> events() const;
  // The events without their threads, as (message, wParam, lParam).
  std::vector<Event> take();
  std::size_t count() const;
  // True once at least n events have come (bounded in real time).
  bool waitForCount(std::size_t n);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// An event as a test writes it down; the thread is not compared.
inline RecordingEventSink::Event Posted(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) {
  return {message, wParam, lParam, {}};
}

}  // namespace testsupport
