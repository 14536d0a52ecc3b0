#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

namespace vrn::comm::btm {

// The display name of a Bluetooth device type (101 "Rover Receiver", 203
// "Robotic Device", ...); "Bluetooth Device" for a code without one. The name
// of 314 carries its "@@" suffix as it stands.
SONDREL_API const char* GetBluetoothDeviceTypeName(std::int32_t code);

// The device type of a total-station kind: 2 robotic (203), 3 digital level
// (205), 4 motorized (208), any other an optical device (201).
SONDREL_API std::int32_t DeviceTypeForStationKind(std::int32_t kind);

// The text shown when Bluetooth cannot be used, as the controller words it.
SONDREL_API const std::wstring& GetBluetoothDisabledText(std::wstring& out);

}  // namespace vrn::comm::btm
