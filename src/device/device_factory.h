#pragma once

#include <memory>

#include "device/device_base.h"
#include "device/receiver_model.h"
#include "platform/export.h"

namespace DeviceFactory {

// The driver of a device-type code, or null for a code without one. The
// driver gets the owner's sink of its family (none without an owner) and
// the owner itself. A total station (code 0) is chosen by the owner's
// connection parameters, so without an owner it is not made.
SONDREL_API std::unique_ptr<CComDevice> CreateDevice(int deviceType, CReceiverModel* owner);

}  // namespace DeviceFactory
