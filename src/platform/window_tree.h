#pragma once

#include <cstdint>

#include "platform/export.h"

// The window tree of the original system, as far as the support runtime walks
// it: windows with a class name, a text, a style and an id, each with a parent
// and its children in creation order. Nothing is drawn and no messages flow.
// A handle that was destroyed or never existed gives 1400
// (ERROR_INVALID_WINDOW_HANDLE) as last error.
namespace platform {

struct WindowObject;
using HWND = WindowObject*;

inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;

// GetWindowLongW indexes.
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_ID = -12;

// GetWindow relations.
inline constexpr std::uint32_t GW_HWNDNEXT = 2;
inline constexpr std::uint32_t GW_CHILD = 5;

// Style of an edit box that takes digits only.
inline constexpr std::uint32_t ES_NUMBER = 0x2000;

// A new window, the last child of parent (null: a top-level window). Null
// when the parent is not a window.
SONDREL_API HWND CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                                 std::uint32_t style, HWND parent, std::uint32_t id);
// Destroys the window and all its descendants.
SONDREL_API bool DestroyWindow(HWND window);
SONDREL_API bool IsWindow(HWND window);

SONDREL_API int GetWindowTextLengthW(HWND window);
// Copies at most maxCount - 1 characters and a 0; the count copied.
SONDREL_API int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount);
SONDREL_API bool SetWindowTextW(HWND window, const wchar_t* text);
// As GetWindowTextW, for the class name.
SONDREL_API int GetClassNameW(HWND window, wchar_t* buffer, int maxCount);

// GWL_STYLE, GWL_EXSTYLE or GWL_ID; 0 with 1413 (invalid index) otherwise.
SONDREL_API std::int32_t GetWindowLongW(HWND window, int index);

// GW_CHILD: the first child; GW_HWNDNEXT: the next sibling. Null when there
// is none (last error 0) or for another relation (87).
SONDREL_API HWND GetWindow(HWND window, std::uint32_t relation);

}  // namespace platform
