#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "support/recording_port.h"

namespace testsupport {

// A recording port that notes the layer's clock, in ms, at every write tried.
class TimedPort : public RecordingPort {
 public:
  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override {
    {
      std::scoped_lock guard(lock_);
      times_.push_back(platform::Clock().nowNs() / platform::kNsPerMs);
    }
    return RecordingPort::send(data, size, timer);
  }
  std::vector<std::int64_t> times() const {
    std::scoped_lock guard(lock_);
    return times_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::int64_t> times_;
};

}  // namespace testsupport
