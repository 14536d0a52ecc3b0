#include "session/gnss_helper.h"

// Bluetooth receiver connection.

namespace vrn::comm {

void GnssHelper::MapBluetoothMessages() {}

void GnssHelper::ReleaseBluetooth() {}

GnssHelperBtFacade* GnssHelper::GetBluetoothFacade() { return nullptr; }

GnssHelperBtFacadeEx* GnssHelper::GetBluetoothFacadeEx() { return nullptr; }

void GnssHelper::RequestBluetoothReconnect(std::uint32_t, std::uint32_t) {}

}  // namespace vrn::comm
