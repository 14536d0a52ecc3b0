#pragma once

#include <cstdint>

#include "platform/export.h"

// The virtual screen the window layer reports: its size in pixels, its dots
// per inch, the system metrics and the fixed table of system colours.
namespace platform {

using COLORREF = std::uint32_t;
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}
constexpr unsigned GetRValue(COLORREF c) { return c & 0xFF; }
constexpr unsigned GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr unsigned GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

struct ScreenInfo {
  int width = 480;
  int height = 640;
  int dpi = 192;
};

// Replaces the screen; the metrics that follow from it are computed anew,
// and metrics set for a test are dropped.
SONDREL_API void SetVirtualScreen(const ScreenInfo& screen);
SONDREL_API ScreenInfo VirtualScreen();

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;

// Metrics at 96 dpi are the system's: caption 20, icons 32, small icons 16;
// they grow with the dpi. Unknown indexes give 0.
SONDREL_API int GetSystemMetrics(int index);
// Fixes one metric until the screen is set again.
SONDREL_API void SetSystemMetricForTest(int index, int value);

inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;

// The system colours, a fixed table (indexes 0 to 30; others give black).
SONDREL_API COLORREF GetSysColor(int index);
// Replaces one colour until ResetSysColorsForTest.
SONDREL_API void SetSysColorForTest(int index, COLORREF colour);
SONDREL_API void ResetSysColorsForTest();

}  // namespace platform
