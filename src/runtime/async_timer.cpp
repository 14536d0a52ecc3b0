#include "runtime/async_timer.h"

#include "platform/clock.h"

namespace vrn::comm::vrn_ports {

AsyncTimer::AsyncTimer(unsigned int milliseconds)
    : start_(platform::Clock().nowNs()),
      deadline_(start_ + static_cast<std::int64_t>(milliseconds) * platform::kNsPerMs) {}

std::int64_t AsyncTimer::remainingMs() const {
  return (deadline_ - platform::Clock().nowNs()) / platform::kNsPerMs;
}

bool AsyncTimer::isExpired() const { return platform::Clock().nowNs() >= deadline_; }

}  // namespace vrn::comm::vrn_ports
