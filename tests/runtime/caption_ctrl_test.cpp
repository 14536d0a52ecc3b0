/*
 * Checks a caption bar control that paints its own title, icon and buttons, along with the screen
 * scaling, offscreen surface and fonts. The fixture makes a parent window on a virtual screen of
 * scale 1, and each test creates its caption on that parent. Mouse input is posted and then
 * pumped, and the parent's window procedure notes the resulting messages in g_heard. Painting is
 * checked through the list of drawing operations that the platform layer records. The virtual
 * screen and system colours are shared by all tests, so those that change them put them back.
 */
#include "runtime/caption_ctrl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/device_context.h"
#include "platform/screen.h"
#include "platform/window_tree.h"
#include "runtime/screen_scale.h"

namespace {

using namespace aux_std;
using platform::DrawKind;
using platform::DrawOp;
using platform::HWND;
using platform::POINT;
using platform::RECT;

struct Heard {
  std::uint32_t message;
  platform::WPARAM wParam;
};
// Global because a window procedure is a plain function with no access to the test object. SetUp()
// empties it, and tests that loop over rows with clicks empty it for each row.
std::vector<Heard> g_heard;

// A parent that notes the commands and the help message its caption sends.
platform::LRESULT ParentProc(HWND window, std::uint32_t message, platform::WPARAM wParam,
                             platform::LPARAM lParam) {
  // Messages are noted and still passed on, so the parent otherwise behaves like a default window.
  if (message == platform::WM_COMMAND || message == kCaptionHelpMessage) g_heard.push_back({message, wParam});
  return platform::DefWindowProcW(window, message, wParam, lParam);
}

// Posted mouse input reaches the caption only when it is dispatched here, so a Pump() has to stand
// between a post and the checks on it.
void Pump() {
  platform::MSG message;
  while (platform::PeekMessageW(&message)) platform::DispatchMessageW(message);
}

class CaptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 192 dpi this screen has scale 1, so the sizes the tests expect need no conversion.
    platform::SetVirtualScreen({480, 640, 192});
    // A static local registers the class once per process; registering the same name again for the
    // next test would fail.
    static const bool registered = [] {
      platform::WNDCLASSW windowClass;
      windowClass.lpfnWndProc = ParentProc;
      windowClass.lpszClassName = L"CaptionTestParent";
      return platform::RegisterClassW(windowClass);
    }();
    ASSERT_TRUE(registered);
    // The position (10, 20), the width of 300 and the title are what the expected rectangles and
    // texts below are based on.
    parent_ = platform::CreateWindowExW(0, L"CaptionTestParent", L"Receiver set-up", platform::WS_VISIBLE, 10,
                                        20, 300, 400, nullptr, 0, nullptr, nullptr);
    g_heard.clear();
  }
  void TearDown() override {
    // The captions are locals of the test bodies, so they are destroyed before their parent.
    platform::DestroyWindow(parent_);
    platform::SetVirtualScreen({});
    platform::ResetSysColorsForTest();
  }

  // A point of the caption's client area on the screen.
  POINT OnScreen(const CCaptionCtrl& caption, POINT local) const {
    platform::ClientToScreen(caption.window(), &local);
    return local;
  }
  static POINT Middle(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // Redraw() comes first because UpdateWindow() paints only a window that has something to
  // repaint. The painting happens within that call, so no Pump() is needed.
  std::vector<DrawOp> Paint(CCaptionCtrl& caption) {
    caption.Redraw();
    platform::UpdateWindow(caption.window());
    return platform::LastPainting(caption.window());
  }

  HWND parent_ = nullptr;
};

TEST(ScreenScale, FollowsTheScreensDiagonalInWholeInches) {
  struct Row {
    const char* name;
    platform::ScreenInfo screen;
    float scale;
  };
  // Inches are cut to whole numbers: 640 / 96 is 6.67 and counts as 6. The expected values fit a
  // base of 2.53 times the diagonal, at least 12, divided by 12. For 5 x 6 the diagonal is 7.81,
  // the base 19.76 and the scale 1.6467; for 2 x 3 it is 3.61, whose 9.12 is raised to 12.
  const Row rows[] = {
      {"480x640 at 192 dpi: 2 x 3 in, base 12", {480, 640, 192}, 1.0f},
      {"480x640 at 96 dpi: 5 x 6 in, base 19.76", {480, 640, 96}, 1.6467f},
      {"240x320 at 96 dpi: 2 x 3 in", {240, 320, 96}, 1.0f},
      {"480x640 at 72 dpi: 6 x 8 in, below 96 dpi", {480, 640, 72}, 2.8107f},
  };
  for (const Row& row : rows) {
    platform::SetVirtualScreen(row.screen);
    EXPECT_NEAR(GetScreenScale(true), row.scale, 0.001) << row.name;
  }
  platform::SetVirtualScreen({480, 640, 72});
  // With false the correction for screens below 96 dpi is left out: 2.8107 x 72 / 96 is 2.108.
  EXPECT_NEAR(GetScreenScale(false), 2.108, 0.001);
  platform::SetVirtualScreen({});
}

TEST(ScreenScale, ScalesCaptionAndSnapsIconSizesToTheList) {
  struct Row {
    const char* name;
    int dpi;
    int index;
    int metric;
    int scaled;
  };
  // The product is rounded up before an icon size is snapped: 32 x 1.6467 is 52.7, so 53, and 16 x
  // 1.6467 is 26.3, so 27. Captions are rounded up but not snapped.
  const Row rows[] = {
      {"icon at scale 1.647: 53 snaps to 48", 96, platform::SM_CXICON, 32, 48},
      {"tall icon alike", 96, platform::SM_CYICON, 32, 48},
      {"small icon: 27 snaps to 24", 96, platform::SM_CXSMICON, 16, 24},
      {"small icon height", 96, platform::SM_CYSMICON, 16, 24},
      {"caption: ceil(32.9)", 96, platform::SM_CYCAPTION, 20, 33},
      {"icon at scale 1 keeps 64", 192, platform::SM_CXICON, 64, 64},
      {"icon below 16 becomes 16", 192, platform::SM_CXICON, 10, 16},
      {"icon above 256 becomes 256", 192, platform::SM_CXICON, 300, 256},
      {"caption at scale 1", 192, platform::SM_CYCAPTION, 40, 40},
      {"screen width is not scaled", 96, platform::SM_CXSCREEN, 480, 480},
  };
  for (const Row& row : rows) {
    platform::SetVirtualScreen({480, 640, row.dpi});
    // The screen width comes from the virtual screen set just above, so it is not set as a metric.
    if (row.index != platform::SM_CXSCREEN) platform::SetSystemMetricForTest(row.index, row.metric);
    EXPECT_EQ(GetScaledMetric(row.index), row.scaled) << row.name;
  }
  platform::SetVirtualScreen({});
}

TEST_F(CaptionTest, ButtonsSitInSquaresFromTheRightEdge) {
  struct Row {
    const char* name;
    // A bit mask: the rows show Help as 1, OK as 2 and Close as 4.
    unsigned buttons;
    int height;
    RECT close, ok, help;
  };
  // Width 300: squares of the height, inset by a tenth of it.
  const Row rows[] = {
      {"all three", 7, 30, {273, 3, 297, 27}, {243, 3, 267, 27}, {213, 3, 237, 27}},
      {"Close and OK: OK directly left of Close", 6, 30, {273, 3, 297, 27}, {243, 3, 267, 27}, {}},
      {"OK alone at the right edge", 2, 30, {}, {273, 3, 297, 27}, {}},
      {"Help beside Close", 5, 30, {273, 3, 297, 27}, {}, {243, 3, 267, 27}},
      {"all three at height 40", 7, 40, {264, 4, 296, 36}, {224, 4, 256, 36}, {184, 4, 216, 36}},
  };
  for (const Row& row : rows) {
    CCaptionCtrl caption;
    ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 0, platform::LibraryModule(), row.buttons, row.height))
        << row.name;
    EXPECT_EQ(caption.PartRect(CCaptionCtrl::Part::Close), row.close) << row.name;
    EXPECT_EQ(caption.PartRect(CCaptionCtrl::Part::OK), row.ok) << row.name;
    EXPECT_EQ(caption.PartRect(CCaptionCtrl::Part::Help), row.help) << row.name;
  }
}

// A window of the class made without its control (by another caller or a
// template) is refused rather than followed to a null object.
TEST_F(CaptionTest, AWindowOfTheClassWithoutItsControlIsRefused) {
  CCaptionCtrl caption;  // registers the class
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 0, platform::LibraryModule(), CCaptionCtrl::kClose, 0));
  // The class has to be registered by now, or the creation would fail for an unknown class and
  // prove nothing. The last argument, the creation parameter, is null, so the new window has no
  // control to attach to.
  EXPECT_EQ(platform::CreateWindowExW(0, L"CaptionCtrl32", L"", kCaptionControlStyle, 0, 0, 100, 20, parent_,
                                      7, platform::LibraryModule(), nullptr),
            nullptr);
}

TEST_F(CaptionTest, IsAChildOverTheParentsTopEdgeWithTheDefaultHeight) {
  CCaptionCtrl caption;
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 107, platform::LibraryModule(), CCaptionCtrl::kClose, 0));
  EXPECT_EQ(platform::GetParent(caption.window()), parent_);
  // GetWindowLongW() returns a signed value, so the cast is needed to compare it with the unsigned
  // style.
  EXPECT_EQ(static_cast<std::uint32_t>(platform::GetWindowLongW(caption.window(), platform::GWL_STYLE)),
            kCaptionControlStyle);
  EXPECT_EQ(platform::GetWindowLongW(caption.window(), platform::GWL_ID), 0xFFFE);
  wchar_t className[32] = {};
  platform::GetClassNameW(caption.window(), className, 32);
  EXPECT_EQ(std::wstring(className), L"CaptionCtrl32");
  RECT rect;
  // GetRect() answers in screen coordinates: the left and top are the parent's 10 and 20, and the
  // right is 10 + 300.
  ASSERT_TRUE(caption.GetRect(&rect));
  EXPECT_EQ(rect, (RECT{10, 20, 310, 60}));  // 20 at 96 dpi is 40 at 192, scale 1
  // A second Create replaces the window.
  const HWND first = caption.window();
  // Height 24 instead of 0 also shows that a height given by the caller is used in place of the
  // default.
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 0, platform::LibraryModule(), CCaptionCtrl::kOK, 24));
  EXPECT_FALSE(platform::IsWindow(first));
  EXPECT_EQ(caption.height(), 24);
}

TEST_F(CaptionTest, HitTestFindsTheIconAndTheButtonsOnly) {
  CCaptionCtrl caption;
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 107, platform::LibraryModule(), 7, 30));
  struct Row {
    const char* name;
    POINT local;
    int result;
    CCaptionCtrl::Part part;
  };
  // The last row lies inside the square of Close, which begins at 270, but left of its button at
  // 273, so the inset does not count as a hit.
  const Row rows[] = {
      {"icon", {15, 15}, 1, CCaptionCtrl::Part::Icon},
      {"close", {285, 15}, 1, CCaptionCtrl::Part::Close},
      {"ok", {255, 15}, 1, CCaptionCtrl::Part::OK},
      {"help", {225, 15}, 1, CCaptionCtrl::Part::Help},
      {"title", {120, 15}, -1, CCaptionCtrl::Part::None},
      {"inset edge", {271, 15}, -1, CCaptionCtrl::Part::None},
  };
  for (const Row& row : rows) {
    // Starts as Icon, so a miss passes only if HitTest() itself writes None.
    CCaptionCtrl::Part part = CCaptionCtrl::Part::Icon;
    EXPECT_EQ(caption.HitTest(OnScreen(caption, row.local), &part), row.result) << row.name;
    EXPECT_EQ(part, row.part) << row.name;
  }
}

TEST_F(CaptionTest, ReleaseOverThePressedButtonRunsItsDefaultAction) {
  struct Row {
    const char* name;
    CCaptionCtrl::Part press;
    CCaptionCtrl::Part release;
    bool disableFirst;
    std::vector<std::pair<std::uint32_t, platform::WPARAM>> heard;
  };
  using P = CCaptionCtrl::Part;
  // Close sends command 2 and OK command 1, the Win32 values of IDCANCEL and IDOK. Help sends its
  // own message instead of a command.
  const Row rows[] = {
      {"close", P::Close, P::Close, false, {{platform::WM_COMMAND, 2}}},
      {"ok", P::OK, P::OK, false, {{platform::WM_COMMAND, 1}}},
      {"help", P::Help, P::Help, false, {{kCaptionHelpMessage, 0}}},
      {"close pressed, released over ok", P::Close, P::OK, false, {}},
      {"ok pressed, released on the title", P::OK, P::None, false, {}},
      {"a disabled close", P::Close, P::Close, true, {}},
  };
  for (const Row& row : rows) {
    CCaptionCtrl caption;
    ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 0, platform::LibraryModule(), 7, 30));
    if (row.disableFirst) caption.EnableButton(CCaptionCtrl::kClose, false);
    g_heard.clear();
    // With no icon and buttons starting at 213, the point (100, 15) is plain title area.
    auto at = [&](P part) { return part == P::None ? POINT{100, 15} : Middle(caption.PartRect(part)); };
    platform::PostMouseInput(platform::WM_LBUTTONDOWN, OnScreen(caption, at(row.press)));
    Pump();
    // Pressing an enabled button captures the mouse, so the release reaches the caption wherever
    // the pointer is by then. A disabled button takes no capture.
    EXPECT_EQ(platform::GetCapture() == caption.window(), !row.disableFirst) << row.name;
    platform::PostMouseInput(platform::WM_LBUTTONUP, OnScreen(caption, at(row.release)));
    Pump();
    // The capture must end with the release even if it ran no action, or later input would keep
    // going to this caption.
    EXPECT_EQ(platform::GetCapture(), nullptr) << row.name;
    EXPECT_FALSE(caption.IsPressed(CCaptionCtrl::kClose) || caption.IsPressed(CCaptionCtrl::kOK)) << row.name;
    std::vector<std::pair<std::uint32_t, platform::WPARAM>> heard;
    for (const Heard& h : g_heard) heard.emplace_back(h.message, h.wParam);
    EXPECT_EQ(heard, row.heard) << row.name;
  }
}

TEST_F(CaptionTest, CommandsMapToTheButtonActionsAndTheIconClickDoesNothing) {
  CCaptionCtrl caption;
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 107, platform::LibraryModule(), 7, 30));
  EXPECT_TRUE(caption.OnCommand(1));
  EXPECT_TRUE(caption.OnCommand(2));
  // In Win32 9 is IDHELP; it leads to the help message and not to a WM_COMMAND. The unknown 3 is
  // reported as not handled.
  EXPECT_TRUE(caption.OnCommand(9));
  EXPECT_FALSE(caption.OnCommand(3));
  // True means the click was taken, not that something was sent: the icon accepts it without an
  // action, while the title returns false.
  EXPECT_TRUE(caption.OnLButtonDown({15, 15}));  // the icon
  EXPECT_FALSE(caption.IsPressed(CCaptionCtrl::kClose));
  EXPECT_FALSE(caption.OnLButtonDown({120, 15}));  // the title
  // Three entries for the three accepted commands, so the icon click added none. There is no
  // Pump(), as the messages have reached the parent when the calls return.
  ASSERT_EQ(g_heard.size(), 3u);
  EXPECT_EQ(g_heard[0].wParam, 1u);
  EXPECT_EQ(g_heard[1].wParam, 2u);
  EXPECT_EQ(g_heard[2].message, kCaptionHelpMessage);
}

// Finds the operation of this kind with index n, counted from 0; n goes down only on a matching
// kind. Returns null when there are too few. The pointer leads into ops, so the vector must be
// kept in a variable and left unchanged while it is used.
const DrawOp* Nth(const std::vector<DrawOp>& ops, DrawKind kind, int n = 0) {
  for (const DrawOp& op : ops)
    if (op.kind == kind && n-- == 0) return &op;
  return nullptr;
}

TEST_F(CaptionTest, ActiveCaptionDrawsGradientButtonsIconAndTitleThroughOneBlit) {
  using namespace platform;
  CCaptionCtrl caption;
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 107, LibraryModule(), 7, 30));
  const std::vector<DrawOp> ops = Paint(caption);
  ASSERT_FALSE(ops.empty());
  // The copy to the window is recorded first, followed by what was drawn on the surface it came
  // from.
  EXPECT_EQ(ops[0].kind, DrawKind::Blit);
  EXPECT_EQ(ops[0].rect, (RECT{0, 0, 300, 30}));
  EXPECT_EQ(ops[0].type, SRCCOPY);

  const DrawOp* gradient = Nth(ops, DrawKind::Gradient);
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->colour, GetSysColor(COLOR_ACTIVECAPTION));
  EXPECT_EQ(gradient->colour2, GetSysColor(COLOR_GRADIENTACTIVECAPTION));
  EXPECT_EQ(gradient->flags, GRADIENT_FILL_RECT_H);

  // The buttons are drawn from left to right, so Help has index 0, OK 1 and Close 2.
  const DrawOp* help = Nth(ops, DrawKind::FrameControl, 0);
  const DrawOp* ok = Nth(ops, DrawKind::FrameControl, 1);
  const DrawOp* close = Nth(ops, DrawKind::FrameControl, 2);
  ASSERT_TRUE(help && ok && close);
  EXPECT_EQ(help->type, DFC_CAPTION);
  EXPECT_EQ(help->state, DFCS_CAPTIONHELP);
  EXPECT_EQ(help->rect, (RECT{213, 3, 237, 27}));
  EXPECT_EQ(ok->type, DFC_BUTTON);
  EXPECT_EQ(ok->state, DFCS_BUTTONPUSH);
  EXPECT_EQ(close->type, DFC_CAPTION);
  EXPECT_EQ(close->state, DFCS_CAPTIONCLOSE);

  // The label of OK is drawn before the title, which makes the title text number 1 below.
  const DrawOp* okText = Nth(ops, DrawKind::Text, 0);
  ASSERT_NE(okText, nullptr);
  EXPECT_EQ(okText->text, L"OK");
  EXPECT_EQ(okText->rect, ok->rect);
  EXPECT_EQ(okText->colour, GetSysColor(COLOR_BTNTEXT));
  EXPECT_EQ(okText->font.lfWeight, 600);
  EXPECT_EQ(okText->font.lfFaceName, L"Tahoma");
  EXPECT_EQ(okText->flags, DT_CENTER | DT_VCENTER | DT_SINGLELINE);

  const DrawOp* icon = Nth(ops, DrawKind::Icon);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->iconId, 107u);
  EXPECT_EQ(icon->rect, (RECT{0, 0, 30, 30}));  // the 32-pixel small icon cut to the height

  const DrawOp* title = Nth(ops, DrawKind::Text, 1);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text, L"Receiver set-up");
  EXPECT_EQ(title->colour, GetSysColor(COLOR_CAPTIONTEXT));
  EXPECT_EQ(title->font.lfWeight, 700);
  // The left margin is 7, with 36 more because there is an icon. On the right the three squares of
  // 30 are kept free, so the title ends at 210.
  EXPECT_EQ(title->rect, (RECT{7 + 36, 0, 300 - 90, 30}));
  EXPECT_EQ(title->flags, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

TEST_F(CaptionTest, InactiveCaptionUsesTheInactiveColours) {
  using namespace platform;
  CCaptionCtrl caption;
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 0, LibraryModule(), CCaptionCtrl::kClose, 30));
  caption.SetActive(false);
  const std::vector<DrawOp> ops = Paint(caption);
  const DrawOp* gradient = Nth(ops, DrawKind::Gradient);
  const DrawOp* title = Nth(ops, DrawKind::Text);
  ASSERT_TRUE(gradient && title);
  EXPECT_EQ(gradient->colour, GetSysColor(COLOR_INACTIVECAPTION));
  EXPECT_EQ(gradient->colour2, GetSysColor(COLOR_GRADIENTINACTIVECAPTION));
  EXPECT_EQ(title->colour, GetSysColor(COLOR_INACTIVECAPTIONTEXT));
  EXPECT_EQ(title->rect, (RECT{7, 0, 270, 30}));  // no icon, one button
}

TEST_F(CaptionTest, DisabledAndPushedButtonsAreDrawnSo) {
  using namespace platform;
  CCaptionCtrl caption;
  ASSERT_TRUE(
      caption.Create(parent_, 0xFFFE, 0, LibraryModule(), CCaptionCtrl::kClose | CCaptionCtrl::kOK, 30));
  caption.EnableButton(CCaptionCtrl::kOK, false);
  // The button is not released in this test, so Close stays pressed through the paintings that
  // follow.
  PostMouseInput(WM_LBUTTONDOWN, OnScreen(caption, Middle(caption.PartRect(CCaptionCtrl::Part::Close))));
  Pump();
  std::vector<DrawOp> ops = Paint(caption);
  const DrawOp* ok = Nth(ops, DrawKind::FrameControl, 0);
  const DrawOp* close = Nth(ops, DrawKind::FrameControl, 1);
  ASSERT_TRUE(ok && close);
  EXPECT_EQ(ok->state, DFCS_BUTTONPUSH | DFCS_INACTIVE);
  EXPECT_EQ(close->state, DFCS_CAPTIONCLOSE | DFCS_PUSHED);
  // The first text is the label of OK, as the title is drawn after the buttons.
  EXPECT_EQ(Nth(ops, DrawKind::Text)->colour, GetSysColor(COLOR_GRAYTEXT));

  // The pointer leaves the pressed button: drawn raised again.
  PostMouseInput(WM_MOUSEMOVE, OnScreen(caption, {100, 15}));
  Pump();
  // Assigning the new painting invalidates the pointers ok and close, so the operation is looked
  // up again.
  ops = Paint(caption);
  EXPECT_EQ(Nth(ops, DrawKind::FrameControl, 1)->state, DFCS_CAPTIONCLOSE);

  // Grey text on a grey face takes the middle of the two text colours.
  SetSysColorForTest(COLOR_GRAYTEXT, RGB(200, 100, 50));
  SetSysColorForTest(COLOR_BTNFACE, RGB(200, 100, 50));
  SetSysColorForTest(COLOR_BTNTEXT, RGB(0, 0, 10));
  ops = Paint(caption);
  // The mean of grey text and button text for each channel: (200 + 0) / 2, (100 + 0) / 2 and (50 +
  // 10) / 2.
  EXPECT_EQ(Nth(ops, DrawKind::Text)->colour, RGB(100, 50, 30));
  // No button release was posted, so the capture is still held and has to be given up before the
  // next test.
  ReleaseCapture();
}

TEST_F(CaptionTest, PushedOkTextMovesRightAndDown) {
  using namespace platform;
  CCaptionCtrl caption;
  // The square of 90 has an inset of 9, so the face is {219, 9, 291, 81} and the shifted text
  // {222, 12, 294, 84}.
  ASSERT_TRUE(caption.Create(parent_, 0xFFFE, 0, LibraryModule(), CCaptionCtrl::kOK, 90));
  const RECT face = caption.PartRect(CCaptionCtrl::Part::OK);
  PostMouseInput(WM_LBUTTONDOWN, OnScreen(caption, Middle(face)));
  Pump();
  const std::vector<DrawOp> ops = Paint(caption);
  const DrawOp* text = Nth(ops, DrawKind::Text);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->rect, (RECT{face.left + 3, face.top + 3, face.right + 3, face.bottom + 3}));  // 90 / 30
  ReleaseCapture();
}

TEST(Offscreen, KeepsItsSurfaceAndStretchesInHalftoneWhenSizesDiffer) {
  using namespace platform;
  const HDC screen = GetDC(nullptr);
  COffscreen surface;
  // A surface without width is refused.
  EXPECT_FALSE(surface.Prepare(screen, {0, 10}));
  ASSERT_TRUE(surface.Prepare(screen, {40, 20}));
  const HDC first = surface.dc();
  // Asking for the same size again must keep the device context and not make a new one.
  ASSERT_TRUE(surface.Prepare(screen, {40, 20}));
  EXPECT_EQ(surface.dc(), first);
  FillSolidRect(surface.dc(), {0, 0, 40, 20}, RGB(1, 2, 3));
  // The arguments are the target size, the source size and the target position, so the copy covers
  // 5 to 5 + 80 and 6 to 6 + 40. The equal sizes in the next call need no stretching.
  ASSERT_TRUE(surface.CopyTo(screen, {80, 40}, {40, 20}, 5, 6));
  ASSERT_TRUE(surface.CopyTo(screen, {40, 20}, {40, 20}, 0, 0));
  const std::vector<DrawOp> ops = Recording(screen);
  // Two copies, each followed by the one fill its surface held when it was copied.
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, DrawKind::StretchBlit);
  EXPECT_EQ(ops[0].mode, HALFTONE);
  EXPECT_EQ(ops[0].rect, (RECT{5, 6, 85, 46}));
  EXPECT_EQ(ops[1].kind, DrawKind::Fill);
  EXPECT_EQ(ops[2].kind, DrawKind::Blit);
  surface.Release();
  EXPECT_EQ(surface.dc(), nullptr);
  ReleaseDC(nullptr, screen);
}

TEST(Fonts, AreTahomaAtEightScaledPointsWithASmallerSmallFont) {
  using namespace platform;
  // Must come before GetFonts(), because the screen at the first use decides the sizes if this
  // test runs alone.
  SetVirtualScreen({480, 640, 192});
  const CFonts& fonts = GetFonts();
  LOGFONTW normal, bold, small, symbol;
  ASSERT_TRUE(GetFontDescription(fonts.normal, &normal));
  ASSERT_TRUE(GetFontDescription(fonts.bold, &bold));
  ASSERT_TRUE(GetFontDescription(fonts.small, &small));
  ASSERT_TRUE(GetFontDescription(fonts.symbol, &symbol));
  // The first use fixes the set; every test of this program paints at 192
  // dpi and scale 1, where 8 points are 21.3 pixels.
  EXPECT_EQ(normal.lfHeight, -21);
  // A negative height asks for the character height without internal leading. At 192 dpi 16 pixels
  // are 6 points, against 8 x 192 / 72 = 21.3 for the normal font.
  EXPECT_EQ(small.lfHeight, -16);
  EXPECT_EQ(normal.lfWeight, 400);
  EXPECT_EQ(bold.lfWeight, 700);
  EXPECT_EQ(small.lfWeight, 600);
  EXPECT_EQ(normal.lfFaceName, L"Tahoma");
  EXPECT_EQ(symbol.lfFaceName, L"Wingdings");
  // In Win32 2 is SYMBOL_CHARSET, which Wingdings needs for its glyphs to be chosen.
  EXPECT_EQ(symbol.lfCharSet, 2);
  EXPECT_EQ(bold.lfHeight, normal.lfHeight);
  SetVirtualScreen({});
}

}  // namespace
