#include "session/gnss_helper.h"

// Bluetooth client handlers.

namespace vrn::comm {

void GnssHelper::MapBtClientMessages() {}

void GnssHelper::RegisterBluetoothListeners(std::uint32_t) {}

void GnssHelper::UnregisterBluetoothListeners(std::uint32_t) {}

void GnssHelper::StoreLastDevice(std::uint32_t, std::uint32_t) {}

}  // namespace vrn::comm
