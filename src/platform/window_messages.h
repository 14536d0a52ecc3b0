#pragma once

#include <cstdint>

// The window layer's value types and the message, style and command numbers
// of the original system, as the runtime's windows and dialogs use them.
namespace platform {

struct WindowObject;
using HWND = WindowObject*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// Answers TRUE (1) when it handled the message.
using DLGPROC = std::intptr_t (*)(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam);

struct POINT {
  int x = 0;
  int y = 0;
};
struct SIZE {
  int cx = 0;
  int cy = 0;
};
struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  friend bool operator==(const RECT&, const RECT&) = default;
};

// What WM_CREATE carries in lParam.
struct CREATESTRUCTW {
  void* lpCreateParams = nullptr;
  HWND hwndParent = nullptr;
  std::uint32_t id = 0;
  RECT rect;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
};

inline constexpr std::uint16_t LOWORD(std::uintptr_t value) {
  return static_cast<std::uint16_t>(value & 0xFFFF);
}
inline constexpr std::uint16_t HIWORD(std::uintptr_t value) {
  return static_cast<std::uint16_t>((value >> 16) & 0xFFFF);
}
inline constexpr WPARAM MAKEWPARAM(std::uint16_t low, std::uint16_t high) {
  return static_cast<WPARAM>(low) | static_cast<WPARAM>(high) << 16;
}
// Mouse positions: signed 16-bit x and y, as the system packs them.
inline constexpr LPARAM MAKELPARAM(int x, int y) {
  return static_cast<LPARAM>(static_cast<std::uint16_t>(x) |
                             static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16);
}
inline constexpr POINT PointOf(LPARAM lParam) {
  return {static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>((lParam >> 16) & 0xFFFF)};
}

inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_MOVE = 0x0003;
inline constexpr std::uint32_t WM_SIZE = 0x0005;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_SETTEXT = 0x000C;
inline constexpr std::uint32_t WM_PAINT = 0x000F;
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_ERASEBKGND = 0x0014;
inline constexpr std::uint32_t WM_KEYDOWN = 0x0100;
inline constexpr std::uint32_t WM_INITDIALOG = 0x0110;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_APP = 0x8000;
// A static control shows an image: wParam the image kind, lParam the handle.
inline constexpr std::uint32_t STM_SETIMAGE = 0x0172;
inline constexpr std::uint32_t STM_GETIMAGE = 0x0173;

inline constexpr std::uint32_t VK_RETURN = 0x0D;
inline constexpr std::uint32_t VK_ESCAPE = 0x1B;

// Command identifiers of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr std::uint16_t BN_CLICKED = 0;

inline constexpr std::uint32_t WS_POPUP = 0x80000000u;
inline constexpr std::uint32_t WS_CHILD = 0x40000000u;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000u;
inline constexpr std::uint32_t WS_DISABLED = 0x08000000u;
inline constexpr std::uint32_t WS_GROUP = 0x00020000u;
inline constexpr std::uint32_t WS_TABSTOP = 0x00010000u;
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008u;
inline constexpr std::uint32_t DS_SETFONT = 0x40;
inline constexpr std::uint32_t SS_ICON = 0x3;
inline constexpr std::uint32_t ES_MULTILINE = 0x4;
inline constexpr std::uint32_t ES_READONLY = 0x800;
// Style of an edit box that takes digits only.
inline constexpr std::uint32_t ES_NUMBER = 0x2000;

// Class styles: redraw on a change of width or height.
inline constexpr std::uint32_t CS_VREDRAW = 0x1;
inline constexpr std::uint32_t CS_HREDRAW = 0x2;

// GetWindowLongW indexes.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_USERDATA = -21;

// GetWindow relations.
inline constexpr std::uint32_t GW_HWNDNEXT = 2;
inline constexpr std::uint32_t GW_CHILD = 5;

// ShowWindow commands; 12 is the maximised show of the controller's system.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MAXIMIZE = 12;

// SetWindowPos.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
inline constexpr std::uint32_t SWP_NOSIZE = 0x1;
inline constexpr std::uint32_t SWP_NOMOVE = 0x2;
inline constexpr std::uint32_t SWP_NOZORDER = 0x4;
inline constexpr std::uint32_t SWP_SHOWWINDOW = 0x40;
inline constexpr std::uint32_t SWP_HIDEWINDOW = 0x80;

}  // namespace platform
