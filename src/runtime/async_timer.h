#pragma once

#include <cstdint>

#include "platform/export.h"

namespace vrn::comm::vrn_ports {

// A deadline on the layer's steady clock, fixed at construction.
class SONDREL_API AsyncTimer {
 public:
  explicit AsyncTimer(unsigned int milliseconds);

  // Whole milliseconds left, truncated toward zero; below 1 the deadline has passed.
  std::int64_t remainingMs() const;
  bool isExpired() const;

  std::int64_t startNs() const { return start_; }
  std::int64_t deadlineNs() const { return deadline_; }

 private:
  std::int64_t start_;
  std::int64_t deadline_;
};

}  // namespace vrn::comm::vrn_ports
