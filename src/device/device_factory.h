#pragma once

#include <memory>

#include "device/device_base.h"
#include "device/device_types.h"
#include "device/receiver_model.h"
#include "platform/export.h"

namespace DeviceFactory {

// The driver of a device-type code, or null for a code without a maker. The
// driver gets the owner's sink of its row's family (none without an owner)
// and the owner itself. A total station (code 0) is chosen by the owner's
// connection parameters, so without an owner it is not made.
SONDREL_API std::unique_ptr<CComDevice> CreateDevice(int deviceType, CReceiverModel* owner);

// Installs the maker of a known device type, in place of the one it had;
// null removes it. False, and nothing changes, for a code without a row.
// The drivers' own layers register theirs when the library loads.
SONDREL_API bool RegisterMaker(int deviceType, DeviceMaker maker);
// The maker a code has now; null for none.
SONDREL_API DeviceMaker MakerOf(int deviceType);

// The maker of a driver that needs nothing of its owner to be built.
template <class Driver>
std::unique_ptr<CComDevice> Construct(CReceiverModel*) {
  return std::make_unique<Driver>();
}

}  // namespace DeviceFactory
