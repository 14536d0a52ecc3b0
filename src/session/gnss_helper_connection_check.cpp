#include "session/gnss_helper.h"

// Connection check and connection loss.

namespace vrn::comm {

void GnssHelper::MapConnectionCheckMessages() {}

void GnssHelper::StartConnectionCheckTimer(std::uint32_t) {}

void GnssHelper::HaltConnectionCheck(std::uint32_t) {}

bool GnssHelper::DriverSink::Reconnect() { return false; }

void GnssHelper::DriverSink::SetDeviceBusy() {}

void GnssHelper::DriverSink::ClearDeviceBusy() {}

void GnssHelper::DriverSink::NoteTraffic() {}

void GnssHelper::DriverSink::Disconnect(int) {}

}  // namespace vrn::comm
