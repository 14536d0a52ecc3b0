#include "session/gnss_helper.h"

// Base position and base text monitoring.

namespace vrn::comm {

void GnssHelper::MapBaseMessages() {}

void GnssHelper::UnregisterIgsBaseListener(std::uint32_t, bool) {}

void GnssHelper::UnregisterTxListener(std::uint32_t, bool) {}

void GnssHelper::ResumeOutputs(std::uint32_t) {}

}  // namespace vrn::comm
