#include "platform/screen.h"

#include <array>
#include <map>
#include <mutex>

namespace platform {
namespace {

constexpr std::array<COLORREF, 31> kSysColors = {
    RGB(192, 192, 192),  // 0 scroll bar
    RGB(0, 128, 128),    // 1 background
    RGB(0, 0, 128),      // 2 active caption
    RGB(128, 128, 128),  // 3 inactive caption
    RGB(240, 240, 240),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(0, 0, 0),        // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(255, 255, 255),  // 9 caption text
    RGB(192, 192, 192),  // 10 active border
    RGB(192, 192, 192),  // 11 inactive border
    RGB(128, 128, 128),  // 12 application workspace
    RGB(0, 0, 128),      // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(192, 192, 192),  // 15 button face
    RGB(128, 128, 128),  // 16 button shadow
    RGB(128, 128, 128),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(192, 192, 192),  // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
    RGB(0, 0, 0),        // 21 dark shadow
    RGB(223, 223, 223),  // 22 light
    RGB(0, 0, 0),        // 23 tooltip text
    RGB(255, 255, 225),  // 24 tooltip background
    RGB(192, 192, 192),  // 25
    RGB(0, 0, 255),      // 26 hot light
    RGB(16, 132, 208),   // 27 gradient of the active caption
    RGB(181, 181, 181),  // 28 gradient of the inactive caption
    RGB(0, 0, 128),      // 29 menu highlight
    RGB(240, 240, 240),  // 30 menu bar
};

struct Metric {
  int index;
  int at96;  // -1: the screen's own size
};
constexpr Metric kMetrics[] = {
    {SM_CXSCREEN, -1}, {SM_CYSCREEN, -1}, {SM_CYCAPTION, 20}, {SM_CXICON, 32},
    {SM_CYICON, 32},   {SM_CXSMICON, 16}, {SM_CYSMICON, 16},
};

struct State {
  std::mutex lock;
  ScreenInfo screen;
  std::map<int, int> metrics;
  std::map<int, COLORREF> colours;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

void SetVirtualScreen(const ScreenInfo& screen) {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  s.screen = screen;
  s.metrics.clear();
}

ScreenInfo VirtualScreen() {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  return s.screen;
}

int GetSystemMetrics(int index) {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  const auto fixed = s.metrics.find(index);
  if (fixed != s.metrics.end()) return fixed->second;
  if (index == SM_CXSCREEN) return s.screen.width;
  if (index == SM_CYSCREEN) return s.screen.height;
  for (const Metric& row : kMetrics)
    if (row.index == index) return row.at96 * s.screen.dpi / 96;
  return 0;
}

void SetSystemMetricForTest(int index, int value) {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  s.metrics[index] = value;
}

COLORREF GetSysColor(int index) {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  const auto replaced = s.colours.find(index);
  if (replaced != s.colours.end()) return replaced->second;
  return index >= 0 && index < static_cast<int>(kSysColors.size())
             ? kSysColors[static_cast<std::size_t>(index)]
             : 0;
}

void SetSysColorForTest(int index, COLORREF colour) {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  s.colours[index] = colour;
}

void ResetSysColorsForTest() {
  State& s = TheState();
  std::scoped_lock guard(s.lock);
  s.colours.clear();
}

}  // namespace platform
