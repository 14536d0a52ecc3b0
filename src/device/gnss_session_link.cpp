#include "device/gnss_session_link.h"

#include <atomic>

namespace {

std::atomic<GnssHelperDriverSink*> sinks[2] = {nullptr, nullptr};

}  // namespace

GnssHelperDriverSink::~GnssHelperDriverSink() = default;

namespace GnssHelper {

GnssHelperDriverSink* GetDriverSink(int receiverIndex) { return sinks[receiverIndex == 1 ? 1 : 0].load(); }

void SetDriverSinks(GnssHelperDriverSink* first, GnssHelperDriverSink* second) {
  sinks[0].store(first);
  sinks[1].store(second);
}

}  // namespace GnssHelper
