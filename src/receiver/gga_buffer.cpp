#include "receiver/gga_buffer.h"

#include "platform/clock.h"

namespace {
constexpr std::uint32_t kGgaPollMs = 100;
}  // namespace

CSyncReceiveBuffer* GetGgaBuffer() {
  // Never destroyed: a thread still writing at exit must not find it gone.
  static CSyncReceiveBuffer* const buffer = new CSyncReceiveBuffer(kGgaBufferBytes, false);
  return buffer;
}

bool WaitForGgaBuffer(std::uint32_t timeoutMs) {
  platform::IClock& clock = platform::Clock();
  const std::int64_t start = clock.nowNs();
  const std::int64_t limitNs = std::int64_t{timeoutMs} * platform::kNsPerMs;
  for (;;) {
    if (!GetGgaBuffer()->IsEmpty()) return true;
    if (clock.nowNs() - start >= limitNs) return false;
    clock.sleepMs(kGgaPollMs);
  }
}
