/*
 * Keeps a window system in memory: one process-wide tree of windows, registered classes,
 * per-thread message queues and mouse captures, all behind one mutex. Functions look a handle up
 * under the lock, change or copy what they need, and release it before a window procedure runs,
 * because procedures call back into the same functions. Posted messages and mouse input wait in a
 * thread's queue until PeekMessageW takes them and DispatchMessageW hands them to SendMessageW,
 * which runs the window's procedure or the built-in behaviour. Changes mark windows, and
 * UpdateWindow or PaintMarkedWindows turn the marks into WM_PAINT.
 */
#include "platform/window_tree.h"

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_context.h"
#include "platform/kernel.h"
#include "platform/win_error.h"

namespace platform {
namespace {

constexpr std::uint32_t kErrorInvalidIndex = 1413;
constexpr WPARAM kLeftButtonDown = 0x1;  // MK_LBUTTON

// The state behind one handle. Parent and child links are keys, not pointers, so a link to a
// window that is gone is found missing on lookup instead of dangling.
struct Window {
  std::wstring className;
  std::wstring text;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t id = 0;
  // Relative to the parent's top left corner; for a window without a parent these are screen
  // coordinates. Right and bottom are exclusive.
  RECT rect;
  std::uintptr_t parent = 0;
  // In order of creation, which is also the stacking order from bottom to top.
  std::vector<std::uintptr_t> children;
  // Copied from the class at creation; null sends messages to BuiltInProc.
  WNDPROC proc = nullptr;
  std::intptr_t userData = 0;
  // The creating thread: posted messages go to its queue, and only it finds the window for mouse
  // input or in PaintMarkedWindows.
  std::uint32_t thread = 0;
  // The last ShowWindow command, -1 until there has been one.
  int showCommand = -1;
  // Needs a WM_PAINT; ValidateWindow clears it together with erase.
  bool marked = false;
  bool erase = false;
};

struct ClassRow {
  std::uint32_t style = 0;
  WNDPROC proc = nullptr;
  ModuleHandle module = nullptr;
};

// Handles are numbers that are never reused, so a stale handle stays invalid.
struct Tree {
  // Guards everything below. It is not recursive: code that holds it must not send a message or
  // call a public function that locks.
  std::mutex lock;
  std::map<std::uintptr_t, Window> windows;
  std::map<std::wstring, ClassRow> classes;  // by lower-case name
  std::map<std::uint32_t, std::deque<MSG>> queues;
  // For each thread the window that holds the mouse; a thread without capture normally has no row.
  std::map<std::uint32_t, std::uintptr_t> captures;
  // Starts at 1, so 0 stays free to mean no window or no parent.
  std::uintptr_t next = 1;
};

// Never destroyed: windows may still be torn down by other statics at exit.
Tree& TheTree() {
  static Tree* tree = new Tree;
  return *tree;
}

// Set by DispatchMessageW just before mouse input is delivered, so a procedure can ask for the
// screen point while its lParam holds the local one.
thread_local POINT messagePos;

std::uintptr_t KeyOf(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND HandleOf(std::uintptr_t key) { return reinterpret_cast<HWND>(key); }

// Gives class names one spelling for lookup, so "Button" and "BUTTON" meet in the same row. Null
// becomes an empty name.
std::wstring Lower(const wchar_t* name) {
  std::wstring text = name != nullptr ? name : L"";
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// The window under the tree's lock, or null with 1400 as last error.
Window* Find(Tree& tree, HWND window) {
  // The caller holds the lock, and the pointer may be used only as long as it does: once released,
  // another thread can destroy the window.
  const auto it = tree.windows.find(KeyOf(window));
  if (it == tree.windows.end()) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  return &it->second;
}

// maxCount includes the terminator: "Ready" with maxCount 4 writes "Rea" and a zero and returns 3.
// Without a buffer or room nothing is written.
int CopyOut(const std::wstring& text, wchar_t* buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = L'\0';
  return static_cast<int>(count);
}

// The window's origin on the screen: the sum of its own and its ancestors' places.
POINT Origin(Tree& tree, std::uintptr_t key) {
  POINT origin;
  // Climbs by parent key. A child at (10, 20) in a window at (100, 50) gives (110, 70).
  for (auto it = tree.windows.find(key); it != tree.windows.end();
       it = tree.windows.find(it->second.parent)) {
    origin.x += it->second.rect.left;
    origin.y += it->second.rect.top;
    if (it->second.parent == 0) break;
  }
  return origin;
}

// Lists a window before its descendants, which gives DestroyWindow its order of notification. The
// caller holds the lock.
void CollectSubtree(Tree& tree, std::uintptr_t key, std::vector<std::uintptr_t>& out) {
  const auto it = tree.windows.find(key);
  if (it == tree.windows.end()) return;
  out.push_back(key);
  for (const std::uintptr_t child : it->second.children) CollectSubtree(tree, child, out);
}

// Looks at the window's own style only; hidden or disabled ancestors matter because the hit test
// never descends into them.
bool Usable(const Window& window) {
  return (window.style & WS_VISIBLE) != 0 && (window.style & WS_DISABLED) == 0;
}

// Children made later lie above earlier ones.
std::uintptr_t DeepestAt(Tree& tree, std::uintptr_t key, POINT local) {
  // The key must exist, since at() throws otherwise; both callers have just found it under the
  // same lock.
  const Window& window = tree.windows.at(key);
  for (auto child = window.children.rbegin(); child != window.children.rend(); ++child) {
    const auto it = tree.windows.find(*child);
    if (it == tree.windows.end() || !Usable(it->second) || !it->second.rect.contains(local)) continue;
    // The point is made relative to the child before going deeper: (30, 25) over a child at (10,
    // 20) becomes (20, 5). Skipped children let the point fall through to a sibling below or to
    // this window.
    return DeepestAt(tree, *child, {local.x - it->second.rect.left, local.y - it->second.rect.top});
  }
  return key;
}

// The behaviour of the classes nobody registered.
LRESULT BuiltInProc(const std::wstring& lowerClass, HWND window, std::uint32_t message, WPARAM wParam,
                    LPARAM lParam) {
  // A button clicks when it is released over itself after it was pressed.
  if (lowerClass == L"button" && message == WM_LBUTTONDOWN) {
    // With the capture held, the release reaches this button even when the pointer has left it by
    // then.
    SetCapture(window);
    return 0;
  }
  if (lowerClass == L"button" && message == WM_LBUTTONUP) {
    if (GetCapture() != window) return 0;
    // Given up before the command is sent, so the parent's handler, which may open or destroy
    // windows, does not run with the mouse still captured.
    ReleaseCapture();
    RECT client;
    // The release position is signed and local: for an 80 by 20 button x = -3 or x = 80 is outside
    // and cancels the click. Enabled is checked again because that may have changed since the
    // press.
    if (GetClientRect(window, &client) && client.contains(PointOf(lParam)) && IsWindowEnabled(window)) {
      const auto id = static_cast<std::uint16_t>(GetWindowLongW(window, GWL_ID));
      SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(window));
    }
    return 0;
  }
  // A static control keeps its image in its user data.
  if (lowerClass == L"static" && (message == STM_SETIMAGE || message == STM_GETIMAGE)) {
    // Both messages return the image held before, so whoever sets a new one gets the old handle
    // back.
    const std::intptr_t before = GetWindowLongPtrW(window, GWL_USERDATA);
    if (message == STM_SETIMAGE) SetWindowLongPtrW(window, GWL_USERDATA, lParam);
    return before;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The caller holds the lock. The first message for a thread creates its queue.
void Enqueue(Tree& tree, std::uint32_t thread, const MSG& message) { tree.queues[thread].push_back(message); }

}  // namespace

bool RegisterClassW(const WNDCLASSW& windowClass) {
  if (windowClass.lpszClassName == nullptr || *windowClass.lpszClassName == 0 ||
      windowClass.lpfnWndProc == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  // try_emplace leaves an existing row as it was, so a second registration under the same name, in
  // any letter case, fails without changing the first.
  const auto [it, added] =
      tree.classes.try_emplace(Lower(windowClass.lpszClassName),
                               ClassRow{windowClass.style, windowClass.lpfnWndProc, windowClass.hInstance});
  if (!added) SetLastError(kErrorClassAlreadyExists);
  return added;
}

// Existing windows keep working, as each copied the procedure when it was created; later ones of
// this class get the built-in behaviour.
bool UnregisterClassW(const wchar_t* className, ModuleHandle /*module*/) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  return tree.classes.erase(Lower(className)) != 0;
}

HWND CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                     std::uint32_t style, int x, int y, int width, int height, HWND parent, std::uint32_t id,
                     ModuleHandle /*module*/, void* createParams) {
  Tree& tree = TheTree();
  CREATESTRUCTW create;
  std::uintptr_t key = 0;
  {
    std::scoped_lock guard(tree.lock);
    Window* parentWindow = nullptr;
    if (parent != nullptr && (parentWindow = Find(tree, parent)) == nullptr) return nullptr;
    key = tree.next++;
    // Adding to a std::map does not move other entries, so parentWindow stays valid across this
    // insertion.
    Window& window = tree.windows[key];
    window.className = className != nullptr ? className : L"";
    window.text = windowName != nullptr ? windowName : L"";
    window.style = style;
    window.exStyle = exStyle;
    window.id = id;
    // A negative width or height counts as 0, which keeps right and bottom from falling before
    // left and top.
    window.rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
    window.parent = KeyOf(parent);
    window.thread = GetCurrentThreadId();
    // A window created visible starts out needing paint and erase; a hidden one gets its marks
    // when it is shown.
    window.marked = (style & WS_VISIBLE) != 0;
    window.erase = window.marked;
    const auto row = tree.classes.find(Lower(className));
    // An unregistered class is no error here: proc stays null and BuiltInProc answers.
    if (row != tree.classes.end()) window.proc = row->second.proc;
    if (parentWindow != nullptr) parentWindow->children.push_back(key);
    create = {createParams, parent, id, window.rect, style, exStyle};
  }
  // Sent after the lock is released and with the window already in the tree, so the handler can
  // use its handle and create children. The CREATESTRUCTW lives on this stack and must not be
  // kept. An answer of -1 refuses the creation.
  if (SendMessageW(HandleOf(key), WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(HandleOf(key));
    return nullptr;
  }
  return HandleOf(key);
}

HWND CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                     std::uint32_t style, HWND parent, std::uint32_t id) {
  return CreateWindowExW(exStyle, className, windowName, style, 0, 0, 0, 0, parent, id, nullptr, nullptr);
}

bool DestroyWindow(HWND window) {
  Tree& tree = TheTree();
  // Keys rather than pointers, because the procedures called below run without the lock and may
  // change the tree.
  std::vector<std::uintptr_t> doomed;
  {
    std::scoped_lock guard(tree.lock);
    if (Find(tree, window) == nullptr) return false;
    CollectSubtree(tree, KeyOf(window), doomed);
  }
  // The parent hears it first, then its descendants, while all still exist.
  for (const std::uintptr_t key : doomed) SendMessageW(HandleOf(key), WM_DESTROY, 0, 0);
  std::scoped_lock guard(tree.lock);
  // Looked up afresh, since a WM_DESTROY handler may already have destroyed this window or its
  // parent.
  const auto it = tree.windows.find(KeyOf(window));
  if (it != tree.windows.end() && it->second.parent != 0) {
    const auto parent = tree.windows.find(it->second.parent);
    if (parent != tree.windows.end()) std::erase(parent->second.children, KeyOf(window));
  }
  for (const std::uintptr_t key : doomed) tree.windows.erase(key);
  // Frees the mouse on every thread whose capture lay in the subtree. Messages still queued for
  // these windows need no cleanup: their handles are never reused, so SendMessageW finds nothing
  // and returns 0.
  std::erase_if(tree.captures, [&](const auto& row) {
    return std::find(doomed.begin(), doomed.end(), row.second) != doomed.end();
  });
  return true;
}

bool IsWindow(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  return tree.windows.count(KeyOf(window)) != 0;
}

int GetWindowTextLengthW(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr ? static_cast<int>(found->text.size()) : 0;
}

int GetWindowTextW(HWND window, wchar_t* buffer, int maxCount) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) {
    // Leaves the caller an empty string rather than old buffer content.
    CopyOut(std::wstring(), buffer, maxCount);
    return 0;
  }
  return CopyOut(found->text, buffer, maxCount);
}

bool SetWindowTextW(HWND window, const wchar_t* text) {
  if (!IsWindow(window)) {
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  // The text changes only when the message gets to DefWindowProcW, so a procedure can intercept
  // it. Its answer decides the result.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text != nullptr ? text : L"")) != 0;
}

std::wstring WindowText(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr ? found->text : std::wstring();
}

int GetClassNameW(HWND window, wchar_t* buffer, int maxCount) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr ? CopyOut(found->className, buffer, maxCount) : 0;
}

std::int32_t GetWindowLongW(HWND window, int index) {
  // Delegated before locking, as GetWindowLongPtrW takes the same mutex. The value is cut to 32
  // bits; pointers need the Ptr form.
  if (index == GWL_USERDATA) return static_cast<std::int32_t>(GetWindowLongPtrW(window, index));
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) return 0;
  switch (index) {
    case GWL_STYLE:
      return static_cast<std::int32_t>(found->style);
    case GWL_EXSTYLE:
      return static_cast<std::int32_t>(found->exStyle);
    case GWL_ID:
      return static_cast<std::int32_t>(found->id);
    default:
      SetLastError(kErrorInvalidIndex);
      return 0;
  }
}

std::int32_t SetWindowLongW(HWND window, int index, std::int32_t value) {
  if (index == GWL_USERDATA) return static_cast<std::int32_t>(SetWindowLongPtrW(window, index, value));
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return 0;
  // Picks the field once, so reading the old value and writing the new one is the same code for
  // all three indexes. The change sends no message and marks nothing for painting.
  std::uint32_t* field = index == GWL_STYLE     ? &found->style
                         : index == GWL_EXSTYLE ? &found->exStyle
                         : index == GWL_ID      ? &found->id
                                                : nullptr;
  if (field == nullptr) {
    SetLastError(kErrorInvalidIndex);
    return 0;
  }
  const std::uint32_t before = *field;
  *field = static_cast<std::uint32_t>(value);
  return static_cast<std::int32_t>(before);
}

std::intptr_t GetWindowLongPtrW(HWND window, int index) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) return 0;
  if (index != GWL_USERDATA) {
    SetLastError(kErrorInvalidIndex);
    return 0;
  }
  return found->userData;
}

std::intptr_t SetWindowLongPtrW(HWND window, int index, std::intptr_t value) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return 0;
  if (index != GWL_USERDATA) {
    SetLastError(kErrorInvalidIndex);
    return 0;
  }
  return std::exchange(found->userData, value);
}

HWND GetWindow(HWND window, std::uint32_t relation) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) return nullptr;
  // Clears the last error so that null can be read: 0 means there is no such window, anything else
  // that the handle or relation was wrong.
  SetLastError(kErrorSuccess);
  if (relation == GW_CHILD) return found->children.empty() ? nullptr : HandleOf(found->children.front());
  if (relation != GW_HWNDNEXT) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // Top-level windows have no sibling list and so no next window.
  if (found->parent == 0) return nullptr;
  const auto parent = tree.windows.find(found->parent);
  if (parent == tree.windows.end()) return nullptr;
  const std::vector<std::uintptr_t>& siblings = parent->second.children;
  const auto at = std::find(siblings.begin(), siblings.end(), KeyOf(window));
  if (at == siblings.end() || at + 1 == siblings.end()) return nullptr;
  return HandleOf(*(at + 1));
}

HWND GetParent(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr ? HandleOf(found->parent) : nullptr;
}

HWND GetDlgItem(HWND parent, int id) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, parent);
  if (found == nullptr) return nullptr;
  // Searches direct children only; with duplicate ids the one created first wins.
  for (const std::uintptr_t child : found->children) {
    const auto it = tree.windows.find(child);
    if (it != tree.windows.end() && it->second.id == static_cast<std::uint32_t>(id)) return HandleOf(child);
  }
  return nullptr;
}

bool ShowWindow(HWND window, int command) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return false;
  // The result is the visibility before the call, not success: showing a hidden window returns
  // false.
  const bool before = (found->style & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    found->style &= ~WS_VISIBLE;
  } else {
    found->style |= WS_VISIBLE;
    found->marked = found->erase = true;
  }
  found->showCommand = command;
  return before;
}

bool IsWindowVisible(HWND window) {
  // Only the window's own bit counts, not its ancestors'. An unknown handle reads as style 0 and
  // so as not visible.
  return (static_cast<std::uint32_t>(GetWindowLongW(window, GWL_STYLE)) & WS_VISIBLE) != 0;
}

int LastShowCommand(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr ? found->showCommand : -1;
}

bool EnableWindow(HWND window, bool enable) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return false;
  // The result tells whether the window was disabled before, so enabling an already enabled one
  // returns false.
  const bool wasDisabled = (found->style & WS_DISABLED) != 0;
  found->style = enable ? found->style & ~WS_DISABLED : found->style | WS_DISABLED;
  return wasDisabled;
}

bool IsWindowEnabled(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr && (found->style & WS_DISABLED) == 0;
}

// A moved window is marked for painting whether or not repaint is asked for.
bool MoveWindow(HWND window, int x, int y, int width, int height, bool /*repaint*/) {
  return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
}

bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, std::uint32_t flags) {
  Tree& tree = TheTree();
  bool resized = false;
  SIZE size;
  {
    std::scoped_lock guard(tree.lock);
    Window* found = Find(tree, window);
    if (found == nullptr) return false;
    RECT& rect = found->rect;
    // The new rectangle is built from the old size before it is assigned: {10, 10, 110, 60} moved
    // to (30, 40) becomes {30, 40, 130, 90}.
    if ((flags & SWP_NOMOVE) == 0) rect = {x, y, x + rect.width(), y + rect.height()};
    if ((flags & SWP_NOSIZE) == 0) {
      // Compared before right and bottom change, so that setting the same size again sends no
      // WM_SIZE.
      resized = width != rect.width() || height != rect.height();
      rect.right = rect.left + std::max(width, 0);
      rect.bottom = rect.top + std::max(height, 0);
    }
    size = {rect.width(), rect.height()};
    if ((flags & SWP_NOZORDER) == 0 && insertAfter == HWND_TOPMOST) found->exStyle |= WS_EX_TOPMOST;
    if ((flags & SWP_SHOWWINDOW) != 0) found->style |= WS_VISIBLE;
    if ((flags & SWP_HIDEWINDOW) != 0) found->style &= ~WS_VISIBLE;
    found->marked = found->erase = true;
  }
  // Sent once the lock is released, from the copied size, because the handler may resize or
  // destroy the window.
  if (resized) SendMessageW(window, WM_SIZE, 0, MAKELPARAM(size.cx, size.cy));
  return true;
}

// Windows have no frame here, so the client area is the whole window moved to (0, 0).
bool GetClientRect(HWND window, RECT* rect) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr || rect == nullptr) return false;
  *rect = {0, 0, found->rect.width(), found->rect.height()};
  return true;
}

bool GetWindowRect(HWND window, RECT* rect) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr || rect == nullptr) return false;
  const POINT origin = Origin(tree, KeyOf(window));
  *rect = {origin.x, origin.y, origin.x + found->rect.width(), origin.y + found->rect.height()};
  return true;
}

bool ScreenToClient(HWND window, POINT* point) {
  RECT rect;
  if (point == nullptr || !GetWindowRect(window, &rect)) return false;
  // With the window's corner at (110, 70) on the screen, (115, 75) becomes (5, 5). ClientToScreen
  // adds the same corner back.
  point->x -= rect.left;
  point->y -= rect.top;
  return true;
}

bool ClientToScreen(HWND window, POINT* point) {
  RECT rect;
  if (point == nullptr || !GetWindowRect(window, &rect)) return false;
  point->x += rect.left;
  point->y += rect.top;
  return true;
}

namespace {

// thread 0: any thread's windows.
HWND TopmostAt(POINT screenPoint, std::uint32_t thread) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  // Keys grow with each creation, so walking the map backwards meets the newest top-level window
  // first and treats it as the topmost.
  for (auto it = tree.windows.rbegin(); it != tree.windows.rend(); ++it) {
    const Window& window = it->second;
    if (window.parent != 0 || !Usable(window) || !window.rect.contains(screenPoint)) continue;
    if (thread != 0 && window.thread != thread) continue;
    return HandleOf(
        DeepestAt(tree, it->first, {screenPoint.x - window.rect.left, screenPoint.y - window.rect.top}));
  }
  return nullptr;
}

}  // namespace

HWND WindowFromPoint(POINT screenPoint) { return TopmostAt(screenPoint, 0); }

LRESULT SendMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  std::wstring lowerClass;
  {
    Tree& tree = TheTree();
    std::scoped_lock guard(tree.lock);
    const Window* found = Find(tree, window);
    if (found == nullptr) return 0;
    // Only the procedure, or the class name when there is none, is copied out, and the call
    // happens after unlocking. It runs on the calling thread, whichever thread created the window.
    proc = found->proc;
    if (proc == nullptr) lowerClass = Lower(found->className.c_str());
  }
  return proc != nullptr ? proc(window, message, wParam, lParam)
                         : BuiltInProc(lowerClass, window, message, wParam, lParam);
}

LRESULT DefWindowProcW(HWND window, std::uint32_t message, WPARAM /*wParam*/, LPARAM lParam) {
  // Handled before the lock is taken, because painting goes through calls of its own on this
  // window.
  if (message == WM_PAINT) {
    // Validates the window, erasing its background when that was asked for.
    PAINTSTRUCT paint;
    if (BeginPaint(window, &paint) != nullptr) EndPaint(window, &paint);
    return 0;
  }
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return 0;
  switch (message) {
    case WM_SETTEXT:
      // Copies the text, so the sender's buffer need only last for the call. Null empties it.
      found->text = lParam != 0 ? reinterpret_cast<const wchar_t*>(lParam) : L"";
      found->marked = true;
      return 1;
    case WM_ERASEBKGND:
      return 1;
    default:
      return 0;
  }
}

bool PostMessageW(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) return false;
  MSG posted;
  posted.hwnd = window;
  posted.message = message;
  posted.wParam = wParam;
  posted.lParam = lParam;
  // Queued for the thread that created the window, whoever posts. A pointer in lParam must
  // therefore stay valid until that thread dispatches the message.
  Enqueue(tree, found->thread, posted);
  return true;
}

bool PeekMessageW(MSG* message) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const auto it = tree.queues.find(GetCurrentThreadId());
  // Never waits: false means the calling thread has nothing queued.
  if (it == tree.queues.end() || it->second.empty()) return false;
  // A null argument still removes the message and drops it.
  if (message != nullptr) *message = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) tree.queues.erase(it);
  return true;
}

LRESULT DispatchMessageW(const MSG& message) {
  if (!message.input) return SendMessageW(message.hwnd, message.message, message.wParam, message.lParam);
  // The target is chosen now, not when the input was posted. That way a press can set the capture
  // and the release queued right behind it follows that capture.
  HWND target = GetCapture();
  // Input belongs to the thread's own windows, as each thread has its own input queue.
  if (target == nullptr) target = TopmostAt(message.pt, GetCurrentThreadId());
  if (target == nullptr) return 0;
  messagePos = message.pt;
  POINT local = message.pt;
  // A captured window may get a point outside itself, even a negative one; MAKELPARAM and PointOf
  // carry it as signed 16-bit values.
  ScreenToClient(target, &local);
  return SendMessageW(target, message.message, message.wParam, MAKELPARAM(local.x, local.y));
}

POINT GetMessagePos() { return messagePos; }

void PostMouseInput(std::uint32_t message, POINT screenPoint) {
  MSG input;
  input.message = message;
  input.wParam = message == WM_LBUTTONDOWN ? kLeftButtonDown : 0;
  input.pt = screenPoint;
  input.input = true;
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  // Goes to the calling thread's queue without a window, so call it on the thread that owns the
  // windows and dispatches their messages.
  Enqueue(tree, GetCurrentThreadId(), input);
}

// Unlike mouse input this names its window and goes to the queue of that window's thread.
void PostKeyInput(HWND window, std::uint32_t virtualKey) { PostMessageW(window, WM_KEYDOWN, virtualKey, 0); }

bool PostClickOn(HWND window) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  // A window at {100, 50, 180, 70} is clicked at (140, 60). Whatever usable window lies on top
  // there at dispatch receives it, and nothing happens until the thread dispatches both messages.
  const POINT middle{rect.left + rect.width() / 2, rect.top + rect.height() / 2};
  PostMouseInput(WM_LBUTTONDOWN, middle);
  PostMouseInput(WM_LBUTTONUP, middle);
  return true;
}

HWND SetCapture(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  if (Find(tree, window) == nullptr) return nullptr;
  std::uintptr_t& slot = tree.captures[GetCurrentThreadId()];
  // Returns the previous holder; a new slot starts at 0, which reads as null.
  return HandleOf(std::exchange(slot, KeyOf(window)));
}

bool ReleaseCapture() {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  return tree.captures.erase(GetCurrentThreadId()) != 0;
}

HWND GetCapture() {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const auto it = tree.captures.find(GetCurrentThreadId());
  return it != tree.captures.end() ? HandleOf(it->second) : nullptr;
}

bool InvalidateRect(HWND window, const RECT* /*rect*/, bool erase) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return false;
  found->marked = true;
  // Requests add up: a later call without erase does not cancel an erase still pending.
  found->erase = found->erase || erase;
  return true;
}

bool UpdateWindow(HWND window) {
  bool marked = false;
  {
    Tree& tree = TheTree();
    std::scoped_lock guard(tree.lock);
    const Window* found = Find(tree, window);
    if (found == nullptr) return false;
    // A hidden window keeps its mark and is not painted now. The call still returns true, as it
    // does when nothing was marked.
    marked = found->marked && (found->style & WS_VISIBLE) != 0;
  }
  if (marked) SendMessageW(window, WM_PAINT, 0, 0);
  return true;
}

int PaintMarkedWindows() {
  std::vector<std::uintptr_t> marked;
  {
    Tree& tree = TheTree();
    std::scoped_lock guard(tree.lock);
    const std::uint32_t thread = GetCurrentThreadId();
    // Keys are collected first because paint handlers may create or destroy windows. Key order
    // puts parents before their children, as a parent must exist when its child is created.
    for (const auto& [key, window] : tree.windows)
      if (window.marked && window.thread == thread && (window.style & WS_VISIBLE) != 0) marked.push_back(key);
  }
  for (const std::uintptr_t key : marked) {
    SendMessageW(HandleOf(key), WM_PAINT, 0, 0);
    ValidateWindow(HandleOf(key));  // a window that does not paint is not asked again
  }
  // Counts the windows that were marked at the start, including one destroyed by an earlier
  // handler in the same pass.
  return static_cast<int>(marked.size());
}

bool ValidateWindow(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return false;
  found->marked = false;
  // Tells whether an erase was pending and resets it, so one request is reported to one caller
  // only.
  return std::exchange(found->erase, false);
}

}  // namespace platform
