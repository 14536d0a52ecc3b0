#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"

// The names serial devices are opened by: "COMn" mapped to a device path,
// or a path under /dev/ taken as it is.
namespace platform {

// "COMn:" (or "COMn") names device path `path` from now on; an empty path
// removes the setting.
SONDREL_API void SetComPortPath(unsigned int number, const std::string& path);
// True when the name is a serial device name: "COMn" or "COMn:" (any case),
// or a path under /dev/. For "COMn" the path is the one set by
// SetComPortPath, else the text value "COMn" of the registry key
// HKEY_LOCAL_MACHINE\Drivers\SerialDevices; a "/dev/..." path is taken as it
// is, without a trailing ':'. A COM name with no path gives false with
// error 2; a name of another form gives false with error 0.
SONDREL_API bool ResolveSerialDeviceName(const std::wstring& name, std::string& path, std::uint32_t& error);

}  // namespace platform
