#pragma once

#include <cstdint>

#include "platform/export.h"

// The window-message numbers the library posts to the application:
// WM_APP + 5001 to WM_APP + 5248, one per kind of event, without gaps.
namespace app_messages {

inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kFirstOffset = 5001;
inline constexpr std::uint32_t kLastOffset = 5248;
inline constexpr std::uint32_t kCount = kLastOffset - kFirstOffset + 1;

}  // namespace app_messages

// The identifiers the application reads after loading the library, one
// variable per value (WM_APP_5001 holds WM_APP + 5001). They are constants
// of the image, so they hold their values before any code of the library runs.
extern "C" {
#define SONDREL_APP_MSG(n) SONDREL_API extern const std::uint32_t WM_APP_##n;
#define SONDREL_APP_MSG_KEPT(n)
#include "device/app_messages.def"
#undef SONDREL_APP_MSG
#undef SONDREL_APP_MSG_KEPT
}

// The number the application knows as WM_APP + offset; offset is one of
// 5001 to 5248 (any other offset gives 0, which no event uses).
SONDREL_API std::uint32_t AppMessage(std::uint32_t offset);
