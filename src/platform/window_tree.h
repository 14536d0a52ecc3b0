#pragma once

#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/module.h"
#include "platform/window_messages.h"

// A headless window layer in the manner of the original system: windows with
// a class, a text, styles, an id, a rectangle, a parent and ordered children,
// visibility, a window procedure and user data; messages sent at once or
// posted to the queue of the thread that created the window. Nothing reaches
// a screen: a display back-end (dialog_box.h) stands in for the user.
//
// A handle that was destroyed or never existed gives 1400
// (ERROR_INVALID_WINDOW_HANDLE) as last error. Window procedures run without
// the layer's lock, so they may call back into it.
namespace platform {

inline constexpr std::uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kErrorClassAlreadyExists = 1410;

struct WNDCLASSW {
  std::uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  ModuleHandle hInstance = nullptr;
  const wchar_t* lpszClassName = nullptr;
};

// False (1410) when the class exists or the record lacks a name or procedure.
// Classes are found without regard to case; a window of a class that nobody
// registered gets the built-in behaviour ("Button" sends its click to the
// parent, others DefWindowProcW).
SONDREL_API bool RegisterClassW(const WNDCLASSW& windowClass);
SONDREL_API bool UnregisterClassW(const wchar_t* className, ModuleHandle module);

// A new window, the last child of parent (null: a top-level window). The
// rectangle is in the parent's client coordinates (screen ones for a
// top-level window). Sends WM_CREATE with a CREATESTRUCTW; an answer of -1
// destroys the window again and gives null. Null when the parent is not a
// window.
SONDREL_API HWND CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                                 std::uint32_t style, int x, int y, int width, int height, HWND parent,
                                 std::uint32_t id, ModuleHandle module, void* createParams);
// The same without a place, a module or parameters.
SONDREL_API HWND CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                                 std::uint32_t style, HWND parent, std::uint32_t id);
// Sends WM_DESTROY to the window and then to its descendants, and removes them.
SONDREL_API bool DestroyWindow(HWND window);
SONDREL_API bool IsWindow(HWND window);

SONDREL_API int GetWindowTextLengthW(HWND window);
// Copies at most maxCount - 1 characters and a 0; the count copied.
SONDREL_API int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount);
// Sends WM_SETTEXT, which DefWindowProcW answers by keeping the text.
SONDREL_API bool SetWindowTextW(HWND window, const wchar_t* text);
// The text as a string; empty for a stale handle.
SONDREL_API std::wstring WindowText(HWND window);
// As GetWindowTextW, for the class name.
SONDREL_API int GetClassNameW(HWND window, wchar_t* buffer, int maxCount);

// GWL_STYLE, GWL_EXSTYLE, GWL_ID or GWL_USERDATA (its low 32 bits); 0 with
// 1413 (invalid index) otherwise. The setters answer the previous value.
SONDREL_API std::int32_t GetWindowLongW(HWND window, int index);
SONDREL_API std::int32_t SetWindowLongW(HWND window, int index, std::int32_t value);
// GWL_USERDATA at its full width.
SONDREL_API std::intptr_t GetWindowLongPtrW(HWND window, int index);
SONDREL_API std::intptr_t SetWindowLongPtrW(HWND window, int index, std::intptr_t value);

// GW_CHILD: the first child; GW_HWNDNEXT: the next sibling. Null when there
// is none (last error 0) or for another relation (87).
SONDREL_API HWND GetWindow(HWND window, std::uint32_t relation);
SONDREL_API HWND GetParent(HWND window);
// The first child with the id; null when there is none.
SONDREL_API HWND GetDlgItem(HWND parent, int id);

// Answers whether the window was visible before.
SONDREL_API bool ShowWindow(HWND window, int command);
SONDREL_API bool IsWindowVisible(HWND window);
// The last ShowWindow command given to the window; -1 when none was.
SONDREL_API int LastShowCommand(HWND window);
SONDREL_API bool EnableWindow(HWND window, bool enable);
SONDREL_API bool IsWindowEnabled(HWND window);

// A change of size sends WM_SIZE (wParam 0, lParam width and height).
SONDREL_API bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
// HWND_TOPMOST as insertAfter adds WS_EX_TOPMOST; z-order is otherwise not kept.
SONDREL_API bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                              std::uint32_t flags);
// The client area is the whole window: the layer draws no frames.
SONDREL_API bool GetClientRect(HWND window, RECT* rect);
// In screen coordinates.
SONDREL_API bool GetWindowRect(HWND window, RECT* rect);
SONDREL_API bool ScreenToClient(HWND window, POINT* point);
SONDREL_API bool ClientToScreen(HWND window, POINT* point);
// The deepest visible, enabled window under a screen point; top-level
// windows made later lie above earlier ones. Null when none is there.
SONDREL_API HWND WindowFromPoint(POINT screenPoint);

// Calls the window's procedure on the calling thread; 0 for a stale handle.
SONDREL_API LRESULT SendMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
SONDREL_API LRESULT DefWindowProcW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);
// Queues the message for the thread that created the window.
SONDREL_API bool PostMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam);

struct MSG {
  HWND hwnd = nullptr;
  std::uint32_t message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // Mouse input: the screen point, which picks the window when it is dispatched.
  POINT pt;
  bool input = false;
};
// Takes the next message of the calling thread's queue; false when it is
// empty. Never waits.
SONDREL_API bool PeekMessageW(MSG* message);
// Sends the message to its window. Mouse input goes to the window that has
// the capture, else to the window under its point, in that window's client
// coordinates, and sets the message position.
SONDREL_API LRESULT DispatchMessageW(const MSG& message);
// Where the pointer was at the last dispatched mouse input of this thread, in
// screen coordinates.
SONDREL_API POINT GetMessagePos();

// Mouse and key input of a user, queued for the calling thread as a display
// would deliver it: WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE at a screen
// point; a key as WM_KEYDOWN to the window that is given.
SONDREL_API void PostMouseInput(std::uint32_t message, POINT screenPoint);
SONDREL_API void PostKeyInput(HWND window, std::uint32_t virtualKey);
// A tap on the middle of the window: button down and up.
SONDREL_API bool PostClickOn(HWND window);

// Mouse capture of the calling thread.
SONDREL_API HWND SetCapture(HWND window);
SONDREL_API bool ReleaseCapture();
SONDREL_API HWND GetCapture();

// Marks the window for painting; the modal loop paints marked windows when
// its queue is empty, as the system does.
SONDREL_API bool InvalidateRect(HWND window, const RECT* rect, bool erase);
// Sends WM_PAINT now when the window is marked.
SONDREL_API bool UpdateWindow(HWND window);
// Sends WM_PAINT to every marked window of the calling thread; how many.
SONDREL_API int PaintMarkedWindows();
// Called by BeginPaint: clears the mark and says whether erasing was asked for.
SONDREL_API bool ValidateWindow(HWND window);

}  // namespace platform
