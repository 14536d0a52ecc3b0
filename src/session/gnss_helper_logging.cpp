#include "session/gnss_helper.h"

// Receiver logging control.

namespace vrn::comm {

void GnssHelper::MapLoggingMessages() {}

void GnssHelper::StopLoggingTimer(std::uint32_t) {}

bool GnssHelperRequestSink::StopLogging() { return false; }

}  // namespace vrn::comm
