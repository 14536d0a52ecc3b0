#pragma once

#include <cstdint>

#include "platform/export.h"

// The fixed names of device kinds. They are keys of stored settings (the
// last-used devices, the Wi-Fi credentials per model), so each is returned
// exactly as listed. Never null; the texts live as long as the process.
namespace vrn::comm::vrn_ports {

// "TSmodel_<brand>_<model, three digits>" for a known pair, else "default".
SONDREL_API const wchar_t* GetTotalStationModelName(std::uint32_t brand, std::uint32_t model);
// The name of a GNSS receiver model code, else "default".
SONDREL_API const wchar_t* GetGnssReceiverModelName(std::int32_t model);
// The name of a device role (101 "GPSRover", 309 "DepthSounder", ...), else "Periphery".
SONDREL_API const wchar_t* GetDeviceRoleName(std::int32_t role);

}  // namespace vrn::comm::vrn_ports
