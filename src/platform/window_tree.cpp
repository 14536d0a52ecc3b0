#include "platform/window_tree.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_error.h"

namespace platform {
namespace {

constexpr std::uint32_t kErrorInvalidIndex = 1413;

struct Window {
  std::wstring className;
  std::wstring text;
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t id = 0;
  std::uintptr_t parent = 0;
  std::vector<std::uintptr_t> children;
};

// Handles are numbers that are never reused, so a stale handle stays invalid.
struct Tree {
  std::mutex lock;
  std::map<std::uintptr_t, Window> windows;
  std::uintptr_t next = 1;
};

Tree& TheTree() {
  static Tree tree;
  return tree;
}

std::uintptr_t KeyOf(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND HandleOf(std::uintptr_t key) { return reinterpret_cast<HWND>(key); }

// The window under the tree's lock, or null with 1400 as last error.
Window* Find(Tree& tree, HWND window) {
  const auto it = tree.windows.find(KeyOf(window));
  if (it == tree.windows.end()) {
    SetLastError(kErrorInvalidWindowHandle);
    return nullptr;
  }
  return &it->second;
}

int CopyOut(const std::wstring& text, wchar_t* buffer, int maxCount) {
  if (buffer == nullptr || maxCount <= 0) return 0;
  const std::size_t count = std::min(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = L'\0';
  return static_cast<int>(count);
}

void Erase(Tree& tree, std::uintptr_t key) {
  const auto it = tree.windows.find(key);
  if (it == tree.windows.end()) return;
  const std::vector<std::uintptr_t> children = it->second.children;
  tree.windows.erase(it);
  for (const std::uintptr_t child : children) Erase(tree, child);
}

}  // namespace

HWND CreateWindowExW(std::uint32_t exStyle, const wchar_t* className, const wchar_t* windowName,
                     std::uint32_t style, HWND parent, std::uint32_t id) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* parentWindow = nullptr;
  if (parent != nullptr && (parentWindow = Find(tree, parent)) == nullptr) return nullptr;
  const std::uintptr_t key = tree.next++;
  Window& window = tree.windows[key];
  window.className = className != nullptr ? className : L"";
  window.text = windowName != nullptr ? windowName : L"";
  window.style = style;
  window.exStyle = exStyle;
  window.id = id;
  window.parent = KeyOf(parent);
  if (parentWindow != nullptr) parentWindow->children.push_back(key);
  return HandleOf(key);
}

bool DestroyWindow(HWND window) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) return false;
  if (found->parent != 0) {
    const auto parent = tree.windows.find(found->parent);
    if (parent != tree.windows.end()) std::erase(parent->second.children, KeyOf(window));
  }
  Erase(tree, KeyOf(window));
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
    CopyOut(std::wstring(), buffer, maxCount);
    return 0;
  }
  return CopyOut(found->text, buffer, maxCount);
}

bool SetWindowTextW(HWND window, const wchar_t* text) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  Window* found = Find(tree, window);
  if (found == nullptr) return false;
  found->text = text != nullptr ? text : L"";
  return true;
}

int GetClassNameW(HWND window, wchar_t* buffer, int maxCount) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  return found != nullptr ? CopyOut(found->className, buffer, maxCount) : 0;
}

std::int32_t GetWindowLongW(HWND window, int index) {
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

HWND GetWindow(HWND window, std::uint32_t relation) {
  Tree& tree = TheTree();
  std::scoped_lock guard(tree.lock);
  const Window* found = Find(tree, window);
  if (found == nullptr) return nullptr;
  SetLastError(kErrorSuccess);
  if (relation == GW_CHILD) return found->children.empty() ? nullptr : HandleOf(found->children.front());
  if (relation != GW_HWNDNEXT) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  if (found->parent == 0) return nullptr;
  const auto parent = tree.windows.find(found->parent);
  if (parent == tree.windows.end()) return nullptr;
  const std::vector<std::uintptr_t>& siblings = parent->second.children;
  const auto at = std::find(siblings.begin(), siblings.end(), KeyOf(window));
  if (at == siblings.end() || at + 1 == siblings.end()) return nullptr;
  return HandleOf(*(at + 1));
}

}  // namespace platform
