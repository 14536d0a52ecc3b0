#pragma once

#include <cstdint>

#include "platform/export.h"

// The utility library's time span: a signed count of whole seconds.
namespace vrnutils {

struct SONDREL_API TimeSpan {
  std::int64_t totalSeconds = 0;

  bool operator==(const TimeSpan&) const = default;
};

constexpr TimeSpan TimeSpanFromSeconds(std::int64_t seconds) { return TimeSpan{seconds}; }

}  // namespace vrnutils
