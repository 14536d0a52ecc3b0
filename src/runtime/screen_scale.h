#pragma once

#include "platform/device_context.h"
#include "platform/export.h"

// How the runtime sizes fonts, icons and its caption bar by the size of the
// physical screen, its shared fonts and an off-screen painting surface.
namespace aux_std {

// The factor by which the runtime's dialogs grow on this screen: 1/12 of
// 2.53 times the diagonal in whole inches (at least 12), so that a screen
// of about 5 inches or less gives 1. withDpi also corrects for screens of
// less than 96 dpi; every caller asks with it.
SONDREL_API float GetScreenScale(bool withDpi = true);

// The caption height (4) grows with the scale; the icon sizes (11, 12, 49,
// 50) grow and are then snapped down to 16, 24, 32, 48, 64, 96, 128 or 256;
// other metrics are returned as the system gives them.
SONDREL_API int GetScaledMetric(int index);

// The four fonts of the process, made once from the system font's
// description at ceil(8 x scale) points, in "Tahoma" (the symbol font in
// "Wingdings"). A font that cannot be made is the system font.
class SONDREL_API CFonts {
 public:
  platform::HFONT normal = nullptr;
  platform::HFONT bold = nullptr;
  platform::HFONT small = nullptr;
  platform::HFONT symbol = nullptr;

  CFonts();
  ~CFonts();
  CFonts(const CFonts&) = delete;
  CFonts& operator=(const CFonts&) = delete;
};
SONDREL_API const CFonts& GetFonts();

// A memory surface of 32-bit pixels for painting without flicker.
class SONDREL_API COffscreen {
 public:
  COffscreen() = default;
  ~COffscreen();
  COffscreen(const COffscreen&) = delete;
  COffscreen& operator=(const COffscreen&) = delete;

  // Keeps the surface when target and size are unchanged; false for an
  // empty size or when the surface cannot be made.
  bool Prepare(platform::HDC target, platform::SIZE size);
  // A plain copy when the sizes agree, else a stretch in halftone mode.
  bool CopyTo(platform::HDC target, platform::SIZE destination, platform::SIZE source, int x, int y);
  void Release();

  platform::HDC dc() const { return m_dc; }

 private:
  platform::HDC m_dc = nullptr;
  platform::HBITMAP m_bitmap = nullptr;
  platform::HGDIOBJ m_previous = nullptr;
  platform::HDC m_target = nullptr;
  platform::SIZE m_size;
};

}  // namespace aux_std
