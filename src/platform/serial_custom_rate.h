#pragma once

#include <cstdint>

// Line rates that termios has no constant for (153600 and the like), set
// through termios2. Kept apart: its kernel header clashes with <termios.h>.
namespace platform {

// Sets the rate in both directions; false (errno set) when the device refuses it.
bool SetCustomLineRate(int fd, std::uint32_t rate);
// The output rate the device runs at; false when it cannot be read.
bool GetLineRate(int fd, std::uint32_t& rate);

}  // namespace platform
