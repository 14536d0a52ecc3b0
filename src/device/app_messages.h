#pragma once

#include <cstdint>

#include "platform/export.h"

// The window-message numbers the library posts to the application:
// WM_APP + 5001 to WM_APP + 5248, one per kind of event, without gaps.
namespace app_messages {

inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kFirstOffset = 5001;
inline constexpr std::uint32_t kLastOffset = 5248;

}  // namespace app_messages

// The number the application knows as WM_APP + offset; offset is one of
// 5001 to 5248 (any other offset gives 0, which no event uses).
SONDREL_API std::uint32_t AppMessage(std::uint32_t offset);
