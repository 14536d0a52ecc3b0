#include "runtime/screen_scale.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/screen.h"

namespace aux_std {
namespace {

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 96, 128, 256};

// The screen's vertical dots per inch; 0 without a screen context.
int ScreenDpi() {
  const platform::HDC screen = platform::GetDC(nullptr);
  if (screen == nullptr) return 0;
  const int dpi = platform::GetDeviceCaps(screen, platform::LOGPIXELSY);
  platform::ReleaseDC(nullptr, screen);
  return dpi;
}

int RoundedCeil(double value) { return static_cast<int>(std::lround(std::ceil(value))); }

platform::HFONT MakeFont(const platform::LOGFONTW& font) {
  const platform::HFONT made = platform::CreateFontIndirectW(font);
  return made != nullptr ? made : platform::GetStockObject(platform::SYSTEM_FONT);
}

}  // namespace

float GetScreenScale(bool withDpi) {
  const int dpi = ScreenDpi();
  if (dpi <= 0) return 1.0f;
  const int inchesWide = platform::GetSystemMetrics(platform::SM_CXSCREEN) / dpi;
  const int inchesHigh = platform::GetSystemMetrics(platform::SM_CYSCREEN) / dpi;
  const double diagonal = std::sqrt(static_cast<double>(inchesWide * inchesWide + inchesHigh * inchesHigh));
  const double base = std::max(2.53 * diagonal, 12.0);
  if (!withDpi) return static_cast<float>(base / 12.0);
  const double k = dpi / 96.0;
  return static_cast<float>(base / 12.0 / k * std::max(dpi, 96) / 96.0);
}

int GetScaledMetric(int index) {
  const int metric = platform::GetSystemMetrics(index);
  switch (index) {
    case platform::SM_CYCAPTION:
      return RoundedCeil(metric * static_cast<double>(GetScreenScale(true)));
    case platform::SM_CXICON:
    case platform::SM_CYICON:
    case platform::SM_CXSMICON:
    case platform::SM_CYSMICON: {
      const int grown = RoundedCeil(metric * static_cast<double>(GetScreenScale(true)));
      int snapped = kIconSizes[0];
      for (const int size : kIconSizes)
        if (size <= grown) snapped = size;
      return snapped;
    }
    default:
      return metric;
  }
}

CFonts::CFonts() {
  platform::LOGFONTW system;
  platform::GetFontDescription(platform::GetStockObject(platform::SYSTEM_FONT), &system);
  const int dpi = ScreenDpi();
  const int points = RoundedCeil(8.0 * static_cast<double>(GetScreenScale(true)));
  const int height = dpi > 0 ? -static_cast<int>(std::lround(dpi * points / 72.0)) : -12;

  platform::LOGFONTW font = system;
  font.lfHeight = height;
  font.lfCharSet = 0;
  font.lfFaceName = L"Tahoma";
  font.lfWeight = 400;
  normal = MakeFont(font);
  font.lfWeight = 700;
  bold = MakeFont(font);
  font.lfWeight = 600;
  font.lfHeight = static_cast<int>(std::lround(height * 0.75));
  small = MakeFont(font);
  font = system;
  font.lfHeight = height;
  font.lfCharSet = 2;
  font.lfFaceName = L"Wingdings";
  symbol = MakeFont(font);
}

CFonts::~CFonts() {
  for (const platform::HFONT font : {normal, bold, small, symbol}) platform::DeleteObject(font);
}

const CFonts& GetFonts() {
  static std::mutex lock;
  std::scoped_lock guard(lock);
  static const CFonts fonts;
  return fonts;
}

COffscreen::~COffscreen() { Release(); }

bool COffscreen::Prepare(platform::HDC target, platform::SIZE size) {
  if (m_dc != nullptr && target == m_target && size.cx == m_size.cx && size.cy == m_size.cy) return true;
  Release();
  if (size.cx < 1 || size.cy < 1) return false;
  m_dc = platform::CreateCompatibleDC(target);
  if (m_dc == nullptr) return false;
  m_bitmap = platform::CreateDIBSection32(m_dc, size.cx, size.cy, nullptr);
  if (m_bitmap == nullptr) {
    Release();
    return false;
  }
  m_previous = platform::SelectObject(m_dc, m_bitmap);
  m_target = target;
  m_size = size;
  return true;
}

bool COffscreen::CopyTo(platform::HDC target, platform::SIZE destination, platform::SIZE source, int x,
                        int y) {
  if (m_dc == nullptr) return false;
  if (destination.cx == source.cx && destination.cy == source.cy)
    return platform::BitBlt(target, x, y, destination.cx, destination.cy, m_dc, 0, 0, platform::SRCCOPY);
  platform::SetStretchBltMode(target, platform::HALFTONE);
  return platform::StretchBlt(target, x, y, destination.cx, destination.cy, m_dc, 0, 0, source.cx, source.cy,
                              platform::SRCCOPY);
}

void COffscreen::Release() {
  if (m_dc != nullptr && m_previous != nullptr) platform::SelectObject(m_dc, m_previous);
  if (m_dc != nullptr) platform::DeleteDC(m_dc);
  if (m_bitmap != nullptr) platform::DeleteObject(m_bitmap);
  m_dc = nullptr;
  m_bitmap = nullptr;
  m_previous = nullptr;
  m_target = nullptr;
  m_size = {};
}

}  // namespace aux_std
