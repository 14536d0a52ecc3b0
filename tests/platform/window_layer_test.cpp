#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_context.h"
#include "platform/dialog_box.h"
#include "platform/dialog_template.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "platform/win_error.h"
#include "platform/window_tree.h"

namespace {

using namespace platform;

// What the journal window class heard, in order.
struct Heard {
  HWND window;
  std::uint32_t message;
  WPARAM wParam;
  bool operator==(const Heard&) const = default;
};
thread_local std::vector<Heard> t_heard;
thread_local LRESULT t_createAnswer = 0;

LRESULT JournalProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT && message != WM_ERASEBKGND) t_heard.push_back({window, message, wParam});
  if (message == WM_CREATE) return t_createAnswer;
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterJournal() {
  static const bool registered = [] {
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = JournalProc;
    windowClass.lpszClassName = L"Journal";
    return RegisterClassW(windowClass);
  }();
  ASSERT_TRUE(registered);
}

HWND Journal(HWND parent, RECT r, std::uint32_t style = WS_VISIBLE, std::uint32_t id = 0) {
  return CreateWindowExW(0, L"Journal", L"", style | (parent != nullptr ? WS_CHILD : 0), r.left, r.top,
                         r.width(), r.height(), parent, id, nullptr, nullptr);
}

void Pump() {
  MSG message;
  while (PeekMessageW(&message)) DispatchMessageW(message);
}

DialogTemplate SampleTemplate() {
  DialogTemplate dialog;
  dialog.style = WS_POPUP | DS_SETFONT;
  dialog.cx = 100;
  dialog.cy = 50;
  dialog.title = L"Sample";
  dialog.pointSize = 8;
  dialog.face = L"Tahoma";
  dialog.items.push_back({WS_CHILD | WS_VISIBLE, 0, 5, 5, 40, 12, 1, L"Button", L"OK"});
  dialog.items.push_back({WS_CHILD | WS_VISIBLE | ES_NUMBER, 0, 5, 20, 40, 12, 10, L"Edit", L"12"});
  dialog.items.push_back({WS_CHILD, 0, 50, 5, 40, 12, 11, L"MyClass", L"label"});
  return dialog;
}

TEST(DialogTemplate, WrittenTemplateReadsBackWithClassNames) {
  const std::vector<std::uint8_t> bytes = WriteDialogTemplate(SampleTemplate());
  DialogTemplate parsed;
  ASSERT_TRUE(ParseDialogTemplate(bytes, parsed));
  EXPECT_EQ(parsed.title, L"Sample");
  EXPECT_EQ(parsed.pointSize, 8);
  EXPECT_EQ(parsed.face, L"Tahoma");
  ASSERT_EQ(parsed.items.size(), 3u);
  EXPECT_EQ(parsed.items[0].className, L"Button");
  EXPECT_EQ(parsed.items[1].className, L"Edit");
  EXPECT_EQ(parsed.items[1].style, WS_CHILD | WS_VISIBLE | ES_NUMBER);
  EXPECT_EQ(parsed.items[2].className, L"MyClass");
  EXPECT_EQ(parsed.items[2].id, 11);
  EXPECT_EQ(parsed.items[2].x, 50);
}

TEST(DialogTemplate, EveryCutOfATemplateIsRefusedWithoutReadingPastIt) {
  for (const unsigned id : {107u, 108u}) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(LoadResourceBytes(nullptr, kResourceDialog, id, bytes));
    DialogTemplate parsed;
    ASSERT_TRUE(ParseDialogTemplate(bytes, parsed)) << id;
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      // A copy of exactly that size, so that the sanitizer sees any read past it.
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
      EXPECT_FALSE(ParseDialogTemplate(cut, parsed)) << id << " cut at " << size;
    }
  }
}

TEST(DialogTemplate, BadFieldsAreRefused) {
  std::vector<std::uint8_t> bytes = WriteDialogTemplate(SampleTemplate());
  DialogTemplate parsed;
  struct Row {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> put;
  };
  const Row rows[] = {
      {"extended layout", 0, {1, 0, 0xFF, 0xFF}},
      {"more items than there are", 8, {0x40, 0x00}},
      {"an item count of 65535", 8, {0xFF, 0xFF}},
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> bad = bytes;
    std::copy(row.put.begin(), row.put.end(), bad.begin() + static_cast<long>(row.at));
    EXPECT_FALSE(ParseDialogTemplate(bad, parsed)) << row.name;
  }
  // A last title without its terminating 0.
  std::vector<std::uint8_t> open = bytes;
  open.resize(open.size() - 4);  // drops the terminator and the creation-data size
  EXPECT_FALSE(ParseDialogTemplate(open, parsed));
}

TEST(DialogTemplate, FindsThePointSizeInBothLayouts) {
  std::size_t at = 0;
  const std::vector<std::uint8_t> standard = WriteDialogTemplate(SampleTemplate());
  ASSERT_TRUE(FindPointSize(standard, at));
  EXPECT_EQ(at, 18u + 2 + 2 + 14);  // empty menu and class, "Sample" and its 0
  EXPECT_EQ(standard[at], 8);

  // Version 1 of the extended layout: its style at byte 12, its menu from byte 26.
  std::vector<std::uint8_t> extended = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0,
                                        0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 'A',  0, 0, 0, 9, 0};
  ASSERT_TRUE(FindPointSize(extended, at));
  EXPECT_EQ(at, 34u);
  struct Row {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  };
  for (const Row& row : {Row{"version 2", 0, 2}, Row{"no font", 12, 0}}) {
    std::vector<std::uint8_t> other = extended;
    other[row.at] = row.value;
    EXPECT_FALSE(FindPointSize(other, at)) << row.name;
  }
  for (std::size_t size = 0; size < extended.size(); ++size)
    EXPECT_FALSE(FindPointSize(
        std::vector<std::uint8_t>(extended.begin(), extended.begin() + static_cast<long>(size)), at))
        << size;
}

class WindowLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterJournal();
    t_heard.clear();
    t_createAnswer = 0;
  }
};

TEST_F(WindowLayerTest, CreateAndDestroySendTheirMessagesParentFirst) {
  const HWND top = Journal(nullptr, {0, 0, 100, 100});
  const HWND child = Journal(top, {10, 10, 20, 20});
  const HWND grandchild = Journal(child, {1, 1, 5, 5});
  ASSERT_NE(grandchild, nullptr);
  t_heard.clear();
  ASSERT_TRUE(DestroyWindow(top));
  const std::vector<Heard> expected = {
      {top, WM_DESTROY, 0}, {child, WM_DESTROY, 0}, {grandchild, WM_DESTROY, 0}};
  EXPECT_EQ(t_heard, expected);
  EXPECT_FALSE(IsWindow(grandchild));

  t_createAnswer = -1;
  EXPECT_EQ(Journal(nullptr, {0, 0, 1, 1}), nullptr);
}

TEST_F(WindowLayerTest, PlacesSizesAndTheSizeMessage) {
  const HWND top = Journal(nullptr, {100, 200, 400, 500});
  const HWND child = Journal(top, {10, 20, 60, 70});
  RECT rect;
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect, (RECT{110, 220, 160, 270}));
  ASSERT_TRUE(GetClientRect(child, &rect));
  EXPECT_EQ(rect, (RECT{0, 0, 50, 50}));
  POINT p{115, 225};
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 5);

  t_heard.clear();
  MoveWindow(child, 0, 0, 50, 50, true);  // same size: no WM_SIZE
  EXPECT_TRUE(t_heard.empty());
  MoveWindow(child, 0, 0, 80, 40, true);
  ASSERT_EQ(t_heard.size(), 1u);
  EXPECT_EQ(t_heard[0].message, WM_SIZE);
  SetWindowPos(child, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_NE(static_cast<std::uint32_t>(GetWindowLongW(child, GWL_EXSTYLE)) & WS_EX_TOPMOST, 0u);
  ASSERT_TRUE(GetWindowRect(child, &rect));
  EXPECT_EQ(rect, (RECT{100, 200, 180, 240}));
  DestroyWindow(top);
}

TEST_F(WindowLayerTest, PostedMessagesWaitInTheQueueOfTheCreatingThread) {
  HWND other = nullptr;
  std::thread([&] {
    other = Journal(nullptr, {0, 0, 10, 10});
    t_heard.clear();
  }).join();
  const HWND here = Journal(nullptr, {0, 0, 10, 10});
  t_heard.clear();
  ASSERT_TRUE(PostMessageW(other, WM_APP, 1, 0));
  ASSERT_TRUE(PostMessageW(here, WM_APP, 2, 0));
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message));
  EXPECT_EQ(message.hwnd, here);
  EXPECT_EQ(message.wParam, 2u);
  EXPECT_FALSE(PeekMessageW(&message));  // the other window's message is not ours
  DestroyWindow(other);
  DestroyWindow(here);
  EXPECT_FALSE(PostMessageW(here, WM_APP, 3, 0));
  EXPECT_EQ(GetLastError(), kErrorInvalidWindowHandle);
}

TEST_F(WindowLayerTest, InputGoesToTheVisibleEnabledWindowOnTopOrToTheCapture) {
  const HWND top = Journal(nullptr, {0, 0, 100, 100});
  const HWND under = Journal(top, {10, 10, 50, 50});
  const HWND over = Journal(top, {30, 30, 70, 70});
  const HWND hidden = Journal(top, {0, 0, 100, 100}, 0);
  const HWND disabled = Journal(top, {80, 80, 90, 90}, WS_VISIBLE | WS_DISABLED);
  ASSERT_NE(hidden, nullptr);
  ASSERT_NE(disabled, nullptr);
  EXPECT_EQ(WindowFromPoint({20, 20}), under);
  EXPECT_EQ(WindowFromPoint({40, 40}), over);  // made later, lies above
  EXPECT_EQ(WindowFromPoint({85, 85}), top);
  EXPECT_EQ(WindowFromPoint({200, 200}), nullptr);

  t_heard.clear();
  PostMouseInput(WM_LBUTTONDOWN, {40, 40});
  Pump();
  ASSERT_EQ(t_heard.size(), 1u);
  EXPECT_EQ(t_heard[0].window, over);
  EXPECT_EQ(GetMessagePos().x, 40);

  SetCapture(under);
  t_heard.clear();
  PostMouseInput(WM_LBUTTONUP, {95, 95});
  Pump();
  ASSERT_EQ(t_heard.size(), 1u);
  EXPECT_EQ(t_heard[0].window, under);
  ReleaseCapture();
  DestroyWindow(top);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowLayerTest, ButtonClicksOnlyWhenPressedAndReleasedOverIt) {
  const HWND top = Journal(nullptr, {0, 0, 100, 100});
  const HWND button =
      CreateWindowExW(0, L"Button", L"OK", WS_CHILD | WS_VISIBLE, 10, 10, 40, 20, top, 7, nullptr, nullptr);
  struct Row {
    const char* name;
    POINT down, up;
    bool clicks;
  };
  const Row rows[] = {
      {"down and up on it", {20, 20}, {25, 25}, true},
      {"pressed, released beside it", {20, 20}, {80, 80}, false},
      {"pressed beside it, released on it", {80, 80}, {20, 20}, false},
  };
  for (const Row& row : rows) {
    t_heard.clear();
    PostMouseInput(WM_LBUTTONDOWN, row.down);
    PostMouseInput(WM_LBUTTONUP, row.up);
    Pump();
    int clicks = 0;
    for (const Heard& h : t_heard)
      if (h.message == WM_COMMAND && h.wParam == MAKEWPARAM(7, BN_CLICKED)) ++clicks;
    EXPECT_EQ(clicks, row.clicks ? 1 : 0) << row.name;
    ReleaseCapture();
  }
  EnableWindow(button, false);
  t_heard.clear();
  PostClickOn(button);
  Pump();
  for (const Heard& h : t_heard) EXPECT_NE(h.message, WM_COMMAND);
  DestroyWindow(top);
}

TEST(WindowLayerDialogs, WithoutADisplayNoDialogCanBeCreated) {
  InstallDisplayBackend(nullptr);
  const std::vector<std::uint8_t> bytes = WriteDialogTemplate(SampleTemplate());
  auto procedure = [](HWND, std::uint32_t, WPARAM, LPARAM) -> std::intptr_t { return 0; };
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes, nullptr, procedure, 0), -1);
  EXPECT_EQ(GetLastError(), kErrorNoDisplay);
  EXPECT_EQ(CreateDialogIndirectParamW(nullptr, bytes, nullptr, procedure, 0), nullptr);
  EXPECT_EQ(GetLastError(), kErrorNoDisplay);
}

// Plays steps; the procedure below notes what the dialog heard.
class Steps : public DisplayBackend {
 public:
  std::vector<std::function<void(HWND)>> steps;
  std::size_t next = 0;
  bool refuse = false;
  HWND created = nullptr;
  bool DialogCreated(HWND dialog) override {
    created = dialog;
    return !refuse;
  }
  bool WaitForInput(HWND dialog) override {
    if (next == steps.size()) return false;
    steps[next++](dialog);
    return true;
  }
};

thread_local std::vector<std::uint32_t> t_dialogHeard;

std::intptr_t NotingProc(HWND dialog, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  t_dialogHeard.push_back(message);
  if (message == WM_INITDIALOG) return lParam == 77 ? 1 : 0;
  if (message == WM_COMMAND) {
    EndDialog(dialog, 100 + static_cast<std::intptr_t>(LOWORD(wParam)));
    return 1;
  }
  return 0;
}

TEST(WindowLayerDialogs, ModalLoopRunsTheQueueUntilEndDialog) {
  auto display = std::make_shared<Steps>();
  InstallDisplayBackend(display);
  const HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_VISIBLE, nullptr, 0);
  const std::vector<std::uint8_t> bytes = WriteDialogTemplate(SampleTemplate());
  display->steps.push_back([&](HWND dialog) {
    EXPECT_FALSE(IsWindowEnabled(owner));
    EXPECT_EQ(GetDialogOwner(dialog), owner);
    EXPECT_EQ(WindowText(GetDlgItem(dialog, 10)), L"12");
    RECT rect;
    GetWindowRect(GetDlgItem(dialog, 10), &rect);
    EXPECT_EQ(rect, (RECT{10, 40, 90, 64}));  // two pixels per dialog unit
    PostKeyInput(GetDlgItem(dialog, 10), VK_ESCAPE);
  });
  t_dialogHeard.clear();
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes, owner, NotingProc, 77), 100 + IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(owner));
  ASSERT_FALSE(t_dialogHeard.empty());
  EXPECT_EQ(t_dialogHeard.front(), WM_INITDIALOG);
  EXPECT_EQ(t_dialogHeard.back(), WM_DESTROY);
  EXPECT_FALSE(IsWindow(display->created));

  // A dialog destroyed under its loop ends it with -1.
  display->steps.push_back([](HWND dialog) { DestroyWindow(dialog); });
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes, owner, NotingProc, 0), -1);
  EXPECT_TRUE(IsWindowEnabled(owner));

  // A back-end that refuses the dialog: it cannot be created.
  display->refuse = true;
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, bytes, owner, NotingProc, 0), -1);
  EXPECT_FALSE(IsWindow(display->created));
  // Bytes that do not parse.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 20);
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, cut, owner, NotingProc, 0), -1);
  EXPECT_EQ(GetLastError(), kErrorInvalidData);
  InstallDisplayBackend(nullptr);
  DestroyWindow(owner);
}

TEST(DeviceContext, ABlitCarriesWhatWasDrawnIntoItsSource) {
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  std::uint32_t* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection32(memory, 4, 3, &bits);
  ASSERT_NE(bits, nullptr);
  bits[11] = 0xFFFFFFFF;  // the buffer is the bitmap's, 4 x 3 pixels
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  ASSERT_NE(previous, nullptr);
  EXPECT_FALSE(DeleteObject(bitmap));  // still selected
  GradientFillRect(memory, {0, 0, 4, 3}, RGB(1, 0, 0), RGB(0, 1, 0), GRADIENT_FILL_RECT_H);
  ASSERT_TRUE(BitBlt(screen, 2, 2, 4, 3, memory, 0, 0, SRCCOPY));
  const std::vector<DrawOp> ops = Recording(screen);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, DrawKind::Blit);
  EXPECT_EQ(ops[0].rect, (RECT{2, 2, 6, 5}));
  EXPECT_EQ(ops[1].kind, DrawKind::Gradient);
  SelectObject(memory, previous);
  EXPECT_TRUE(DeleteObject(bitmap));
  EXPECT_TRUE(DeleteDC(memory));
  EXPECT_FALSE(DeleteDC(memory));
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), VirtualScreen().dpi);
  ReleaseDC(nullptr, screen);

  EXPECT_EQ(CreateDIBSection32(nullptr, 0, 10, nullptr), nullptr);
  EXPECT_EQ(CreateDIBSection32(nullptr, 100000, 10, nullptr), nullptr);
  EXPECT_FALSE(DeleteObject(GetStockObject(SYSTEM_FONT)));
}

TEST(DeviceContext, IconsComeFromTheLibrarysResources) {
  for (const unsigned id : {105u, 106u, 107u, 108u}) {
    const HICON icon = LoadImageW(nullptr, id, IMAGE_ICON, 48, 48, 0);
    unsigned found = 0;
    SIZE size;
    ASSERT_TRUE(GetIconInfo(icon, &found, &size)) << id;
    EXPECT_EQ(found, id);
    EXPECT_EQ(size.cx, 48);
    EXPECT_TRUE(DestroyIcon(icon));
  }
  EXPECT_EQ(LoadImageW(nullptr, 109, IMAGE_ICON, 48, 48, 0), nullptr);
}

TEST(Screen, MetricsFollowTheDpiUntilATestFixesOne) {
  struct Row {
    int dpi;
    int caption, icon, smallIcon;
  };
  for (const Row& row : {Row{96, 20, 32, 16}, Row{192, 40, 64, 32}}) {
    SetVirtualScreen({240, 320, row.dpi});
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 320);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), row.caption) << row.dpi;
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), row.icon) << row.dpi;
    EXPECT_EQ(GetSystemMetrics(SM_CYSMICON), row.smallIcon) << row.dpi;
  }
  SetSystemMetricForTest(SM_CXICON, 17);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 17);
  SetVirtualScreen({});
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 64);
  EXPECT_EQ(GetSysColor(COLOR_MENU), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(99), 0u);
}

}  // namespace
