#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/module.h"
#include "platform/screen.h"
#include "platform/window_messages.h"

// Device contexts of the headless window layer. Nothing is rasterised: a
// context records what would be drawn (gradients, frame controls, texts with
// their font, icons, fills and blits), and a blit carries the recording of
// its source along, so that what reached a window can be asserted. Memory
// bitmaps keep a real 32-bit pixel buffer.
namespace platform {

struct GdiObject;
using HGDIOBJ = GdiObject*;
using HFONT = GdiObject*;
using HBITMAP = GdiObject*;
using HICON = GdiObject*;
struct DeviceContext;
using HDC = DeviceContext*;

struct LOGFONTW {
  int lfHeight = 0;
  int lfWeight = 0;
  int lfCharSet = 0;
  std::wstring lfFaceName;
  friend bool operator==(const LOGFONTW&, const LOGFONTW&) = default;
};

enum class DrawKind { Fill, Gradient, FrameControl, Text, Icon, Blit, StretchBlit };

struct DrawOp {
  DrawKind kind = DrawKind::Fill;
  RECT rect;             // where it was drawn
  COLORREF colour = 0;   // fill, text, first gradient colour
  COLORREF colour2 = 0;  // second gradient colour
  unsigned type = 0;     // frame control type; blit raster operation
  unsigned state = 0;    // frame control state
  unsigned flags = 0;    // text flags; gradient direction
  std::wstring text;
  LOGFONTW font;  // of a text
  unsigned iconId = 0;
  int mode = 0;  // stretch mode of a StretchBlit
  RECT source;   // of a blit, in the source context
};

// Contexts. GetDC(null) is the screen's.
SONDREL_API HDC GetDC(HWND window);
SONDREL_API bool ReleaseDC(HWND window, HDC dc);
SONDREL_API HDC CreateCompatibleDC(HDC dc);
SONDREL_API bool DeleteDC(HDC dc);

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;
  RECT rcPaint;
};
// Validates the window and, when erasing was asked for, sends WM_ERASEBKGND
// with the context.
SONDREL_API HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
// Keeps what was drawn as the window's last painting.
SONDREL_API bool EndPaint(HWND window, const PAINTSTRUCT* paint);
// What the window's last BeginPaint/EndPaint drew; empty when it never painted.
SONDREL_API std::vector<DrawOp> LastPainting(HWND window);
// What was drawn into a context so far.
SONDREL_API std::vector<DrawOp> Recording(HDC dc);

inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
SONDREL_API int GetDeviceCaps(HDC dc, int index);

// Objects.
inline constexpr int SYSTEM_FONT = 13;
SONDREL_API HGDIOBJ GetStockObject(int index);
SONDREL_API HFONT CreateFontIndirectW(const LOGFONTW& font);
SONDREL_API bool GetFontDescription(HFONT font, LOGFONTW* out);
// A top-down bitmap of 32 bits per pixel; bits, when given, receives its buffer.
SONDREL_API HBITMAP CreateDIBSection32(HDC dc, int width, int height, std::uint32_t** bits);
SONDREL_API bool GetBitmapSize(HBITMAP bitmap, SIZE* size);
// Selects a font or a bitmap; the one of the same kind selected before.
SONDREL_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Stock objects and objects still selected are not deleted (false).
SONDREL_API bool DeleteObject(HGDIOBJ object);

// Icons of a module's resources.
inline constexpr unsigned IMAGE_ICON = 1;
SONDREL_API HICON LoadImageW(ModuleHandle module, unsigned id, unsigned type, int width, int height,
                             unsigned flags);
SONDREL_API bool DestroyIcon(HICON icon);
// The resource id and size of an icon; false for anything else.
SONDREL_API bool GetIconInfo(HICON icon, unsigned* id, SIZE* size);

// Drawing.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
SONDREL_API COLORREF SetTextColor(HDC dc, COLORREF colour);
SONDREL_API int SetBkMode(HDC dc, int mode);
SONDREL_API int GetBkMode(HDC dc);
inline constexpr int HALFTONE = 5;  // the stretch mode of the controller's system
SONDREL_API int SetStretchBltMode(HDC dc, int mode);

SONDREL_API bool FillSolidRect(HDC dc, const RECT& rect, COLORREF colour);
inline constexpr unsigned GRADIENT_FILL_RECT_H = 0;
inline constexpr unsigned GRADIENT_FILL_RECT_V = 1;
SONDREL_API bool GradientFillRect(HDC dc, const RECT& rect, COLORREF from, COLORREF to, unsigned direction);

inline constexpr unsigned DFC_CAPTION = 1;
inline constexpr unsigned DFC_BUTTON = 4;
inline constexpr unsigned DFCS_CAPTIONCLOSE = 0x0;
inline constexpr unsigned DFCS_CAPTIONHELP = 0x4;
inline constexpr unsigned DFCS_BUTTONPUSH = 0x10;
inline constexpr unsigned DFCS_INACTIVE = 0x100;
inline constexpr unsigned DFCS_PUSHED = 0x200;
SONDREL_API bool DrawFrameControl(HDC dc, const RECT& rect, unsigned type, unsigned state);

inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_NOPREFIX = 0x800;
inline constexpr unsigned DT_END_ELLIPSIS = 0x8000;
// Records the text with the selected font and text colour.
SONDREL_API int DrawTextW(HDC dc, const std::wstring& text, const RECT& rect, unsigned flags);

SONDREL_API bool DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height);

inline constexpr unsigned SRCCOPY = 0x00CC0020;
SONDREL_API bool BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                        unsigned rop);
SONDREL_API bool StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX,
                            int sourceY, int sourceWidth, int sourceHeight, unsigned rop);

}  // namespace platform
