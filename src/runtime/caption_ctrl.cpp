#include "runtime/caption_ctrl.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/screen.h"
#include "runtime/screen_scale.h"
#include "runtime/translator.h"

namespace aux_std {
namespace {

constexpr const wchar_t* kClassName = L"CaptionCtrl32";
constexpr unsigned kOkTextId = 106;
constexpr int kTitleLength = 255;

// Window handle to control. Dialogs may run on several threads, so the map
// has a lock of its own; it is never held across a call into a control.
struct CaptionMap {
  std::mutex lock;
  std::map<platform::HWND, CCaptionCtrl*> controls;
};

CaptionMap& TheMap() {
  static CaptionMap map;
  return map;
}

CCaptionCtrl* Lookup(platform::HWND window) {
  CaptionMap& map = TheMap();
  std::scoped_lock guard(map.lock);
  const auto it = map.controls.find(window);
  return it != map.controls.end() ? it->second : nullptr;
}

platform::RECT Square(int left, int h) { return {left, 0, left + h, h}; }

platform::RECT Inset(platform::RECT r, int by) {
  return {r.left + by, r.top + by, r.right - by, r.bottom - by};
}

platform::COLORREF Average(platform::COLORREF a, platform::COLORREF b) {
  return platform::RGB((platform::GetRValue(a) + platform::GetRValue(b)) / 2,
                       (platform::GetGValue(a) + platform::GetGValue(b)) / 2,
                       (platform::GetBValue(a) + platform::GetBValue(b)) / 2);
}

}  // namespace

ICaptionOwner::~ICaptionOwner() = default;

CCaptionCtrl::~CCaptionCtrl() { Destroy(); }

void CCaptionCtrl::Destroy() {
  if (m_window != nullptr) platform::DestroyWindow(m_window);
  m_window = nullptr;
  if (m_icon != nullptr) platform::DestroyIcon(m_icon);
  m_icon = nullptr;
}

bool CCaptionCtrl::Create(platform::HWND parent, std::uint32_t controlId, unsigned iconId,
                          platform::ModuleHandle module, unsigned buttons, int height) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    platform::WNDCLASSW windowClass;
    windowClass.style = platform::CS_HREDRAW | platform::CS_VREDRAW;
    windowClass.lpfnWndProc = &CCaptionCtrl::WindowProc;
    windowClass.hInstance = platform::LibraryModule();
    windowClass.lpszClassName = kClassName;
    platform::RegisterClassW(windowClass);
  });
  Destroy();
  platform::RECT client;
  if (!platform::GetClientRect(parent, &client)) return false;
  m_parent = parent;
  m_module = module;
  m_buttons = buttons & (kHelp | kOK | kClose);
  m_width = client.width();
  std::fill(std::begin(m_pressed), std::end(m_pressed), false);
  std::fill(std::begin(m_enabled), std::end(m_enabled), true);
  if (iconId != 0) {
    m_icon =
        platform::LoadImageW(module, iconId, platform::IMAGE_ICON, GetScaledMetric(platform::SM_CXSMICON),
                             GetScaledMetric(platform::SM_CYSMICON), 0);
  }
  m_height = height != 0 ? height : GetScaledMetric(platform::SM_CYCAPTION);
  const std::wstring title = platform::WindowText(parent);
  platform::CreateWindowExW(0, kClassName, title.c_str(), kCaptionControlStyle, 0, 0, m_width, m_height,
                            parent, controlId, platform::LibraryModule(), this);
  return m_window != nullptr;
}

platform::LRESULT CCaptionCtrl::WindowProc(platform::HWND window, std::uint32_t message,
                                           platform::WPARAM wParam, platform::LPARAM lParam) {
  using namespace platform;
  if (message == WM_CREATE) {
    auto* control =
        static_cast<CCaptionCtrl*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    // A window of the class made without its control object is refused.
    if (control == nullptr) return -1;
    control->m_window = window;
    CaptionMap& map = TheMap();
    std::scoped_lock guard(map.lock);
    map.controls[window] = control;
    return 0;
  }
  CCaptionCtrl* control = Lookup(window);
  if (control == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_DESTROY: {
      CaptionMap& map = TheMap();
      std::scoped_lock guard(map.lock);
      map.controls.erase(window);
      control->m_window = nullptr;
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (BeginPaint(window, &paint) != nullptr) {
        control->OnPaint(paint.hdc);
        EndPaint(window, &paint);
      }
      return 0;
    }
    case WM_COMMAND:
      if (control->OnCommand(LOWORD(wParam))) return 0;
      break;
    case WM_MOUSEMOVE:
      control->OnMouseMove(PointOf(lParam));
      return 0;
    case WM_LBUTTONDOWN:
      if (control->OnLButtonDown(PointOf(lParam))) return 0;
      break;
    case WM_LBUTTONUP:
      if (control->OnLButtonUp(PointOf(lParam))) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::size_t CCaptionCtrl::Slot(Button button) { return button == kHelp ? 0 : button == kOK ? 1 : 2; }

bool CCaptionCtrl::Usable(Button button) const {
  return (m_buttons & button) != 0 && m_enabled[Slot(button)];
}

platform::RECT CCaptionCtrl::PartRect(Part part) const {
  const int h = m_height;
  const int inset = h / 10;
  int right = m_width;
  if (part == Part::Icon) return m_icon != nullptr ? Square(0, h) : platform::RECT{};
  if ((m_buttons & kClose) != 0) {
    if (part == Part::Close) return Inset(Square(right - h, h), inset);
    right -= h;
  }
  if ((m_buttons & kOK) != 0) {
    if (part == Part::OK) return Inset(Square(right - h, h), inset);
    right -= h;
  }
  if ((m_buttons & kHelp) != 0 && part == Part::Help) return Inset(Square(right - h, h), inset);
  return {};
}

void CCaptionCtrl::SetWidth(int width) {
  m_width = width;
  if (m_window != nullptr) platform::MoveWindow(m_window, 0, 0, m_width, m_height, true);
  Redraw();
}

void CCaptionCtrl::Redraw() {
  if (m_window != nullptr) platform::InvalidateRect(m_window, nullptr, false);
}

void CCaptionCtrl::Capture() { platform::SetCapture(m_window); }

bool CCaptionCtrl::GetClientRect(platform::RECT* rect) const {
  return platform::GetClientRect(m_window, rect);
}

bool CCaptionCtrl::GetRect(platform::RECT* rect) const { return platform::GetWindowRect(m_window, rect); }

void CCaptionCtrl::ScreenToClient(platform::POINT* point) const { platform::ScreenToClient(m_window, point); }

void CCaptionCtrl::OnIconClick() {}

void CCaptionCtrl::OnHelp() { platform::SendMessageW(m_parent, kCaptionHelpMessage, 0, 0); }

void CCaptionCtrl::OnOK() {
  platform::SendMessageW(m_parent, platform::WM_COMMAND, platform::MAKEWPARAM(platform::IDOK, 0), 0);
}

void CCaptionCtrl::OnClose() {
  platform::SendMessageW(m_parent, platform::WM_COMMAND, platform::MAKEWPARAM(platform::IDCANCEL, 0), 0);
}

bool CCaptionCtrl::OnCommand(int id) {
  switch (id) {
    case platform::IDOK:
      OnOK();
      return true;
    case platform::IDCANCEL:
      OnClose();
      return true;
    case kHelpCommand:
      OnHelp();
      return true;
    default:
      return false;
  }
}

int CCaptionCtrl::HitTest(platform::POINT screenPoint, Part* where) const {
  platform::POINT point = screenPoint;
  ScreenToClient(&point);
  Part found = Part::None;
  for (const Part part : {Part::Icon, Part::Close, Part::OK, Part::Help})
    if (found == Part::None && PartRect(part).contains(point)) found = part;
  if (where != nullptr) *where = found;
  return found != Part::None ? 1 : -1;
}

bool CCaptionCtrl::OnLButtonDown(platform::POINT point) {
  if (m_icon != nullptr && PartRect(Part::Icon).contains(point)) {
    OnIconClick();
    return true;
  }
  constexpr struct {
    Button button;
    Part part;
  } kOrder[] = {{kClose, Part::Close}, {kOK, Part::OK}, {kHelp, Part::Help}};
  for (const auto& row : kOrder) {
    if (!Usable(row.button) || !PartRect(row.part).contains(point)) continue;
    std::fill(std::begin(m_pressed), std::end(m_pressed), false);
    m_pressed[Slot(row.button)] = true;
    Capture();
    Redraw();
    return true;
  }
  return false;
}

bool CCaptionCtrl::OnLButtonUp(platform::POINT point) {
  platform::ReleaseCapture();
  const bool close = m_pressed[Slot(kClose)];
  const bool ok = m_pressed[Slot(kOK)];
  const bool help = m_pressed[Slot(kHelp)];
  std::fill(std::begin(m_pressed), std::end(m_pressed), false);
  Redraw();
  if (PartRect(Part::Close).contains(point)) {
    if (close) OnClose();
  } else if (PartRect(Part::OK).contains(point)) {
    if (ok) OnOK();
  } else if (PartRect(Part::Help).contains(point)) {
    if (help) OnHelp();
  }
  return true;
}

void CCaptionCtrl::OnMouseMove(platform::POINT /*point*/) { Redraw(); }

void CCaptionCtrl::SetActive(bool active) {
  m_active = active;
  Redraw();
}

void CCaptionCtrl::EnableButton(Button button, bool enable) {
  m_enabled[Slot(button)] = enable;
  Redraw();
}

bool CCaptionCtrl::IsButtonEnabled(Button button) const { return m_enabled[Slot(button)]; }

bool CCaptionCtrl::IsPressed(Button button) const { return m_pressed[Slot(button)]; }

// Pushed while pressed and the pointer of the last message is over it.
bool CCaptionCtrl::PushedNow(Button button) const {
  if (!m_pressed[Slot(button)]) return false;
  platform::POINT pointer = platform::GetMessagePos();
  ScreenToClient(&pointer);
  const Part part = button == kHelp ? Part::Help : button == kOK ? Part::OK : Part::Close;
  return PartRect(part).contains(pointer);
}

void CCaptionCtrl::OnPaint(platform::HDC dc) {
  using namespace platform;
  COffscreen surface;
  const SIZE size{m_width, m_height};
  if (!surface.Prepare(dc, size)) return;
  const HDC out = surface.dc();
  const int h = m_height;
  const RECT all{0, 0, m_width, m_height};
  GradientFillRect(out, all, GetSysColor(m_active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION),
                   GetSysColor(m_active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION),
                   GRADIENT_FILL_RECT_H);
  SetBkMode(out, TRANSPARENT);
  RECT title{h / 4, 0, m_width, m_height};

  auto stateOf = [&](Button button) {
    return (m_enabled[Slot(button)] ? 0u : DFCS_INACTIVE) | (PushedNow(button) ? DFCS_PUSHED : 0u);
  };
  if ((m_buttons & kHelp) != 0) {
    DrawFrameControl(out, PartRect(Part::Help), DFC_CAPTION, DFCS_CAPTIONHELP | stateOf(kHelp));
    title.right -= h;
  }
  if ((m_buttons & kOK) != 0) {
    const unsigned state = stateOf(kOK);
    RECT face = PartRect(Part::OK);
    DrawFrameControl(out, face, DFC_BUTTON, DFCS_BUTTONPUSH | state);
    std::wstring text;
    LoadTranslatedString(text, LibraryModule(), kOkTextId);
    if ((state & DFCS_PUSHED) != 0) {
      const int shift = std::max(1, h / 30);
      face = {face.left + shift, face.top + shift, face.right + shift, face.bottom + shift};
    }
    COLORREF colour = GetSysColor(COLOR_BTNTEXT);
    if (!m_enabled[Slot(kOK)]) {
      colour = GetSysColor(COLOR_GRAYTEXT);
      // Grey on a grey face cannot be read: take the middle of the two text colours.
      if (colour == GetSysColor(COLOR_BTNFACE)) colour = Average(GetSysColor(COLOR_BTNTEXT), colour);
    }
    SetTextColor(out, colour);
    const HGDIOBJ before = SelectObject(out, GetFonts().small);
    DrawTextW(out, text, face, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(out, before);
    title.right -= h;
  }
  if ((m_buttons & kClose) != 0) {
    DrawFrameControl(out, PartRect(Part::Close), DFC_CAPTION, DFCS_CAPTIONCLOSE | stateOf(kClose));
    title.right -= h;
  }
  if (m_icon != nullptr) {
    const int iconWidth = std::min(h, GetScaledMetric(SM_CXSMICON));
    const int iconHeight = std::min(h, GetScaledMetric(SM_CYSMICON));
    DrawIconEx(out, (h - iconWidth) / 2, (h - iconHeight) / 2, m_icon, iconWidth, iconHeight);
    title.left += static_cast<int>(1.2 * std::max(iconWidth, iconHeight));
  }
  wchar_t text[kTitleLength + 1] = {};
  GetWindowTextW(m_parent, text, kTitleLength + 1);
  SetTextColor(out, GetSysColor(m_active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
  const HGDIOBJ before = SelectObject(out, GetFonts().bold);
  DrawTextW(out, text, title, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  SelectObject(out, before);
  surface.CopyTo(dc, size, size, 0, 0);
}

void COwnedCaptionCtrl::OnIconClick() {
  if (!m_owner.OnCaptionIconClick()) CCaptionCtrl::OnIconClick();
}
void COwnedCaptionCtrl::OnHelp() {
  if (!m_owner.OnCaptionHelp()) CCaptionCtrl::OnHelp();
}
void COwnedCaptionCtrl::OnOK() {
  if (!m_owner.OnCaptionOK()) CCaptionCtrl::OnOK();
}
void COwnedCaptionCtrl::OnClose() {
  if (!m_owner.OnCaptionClose()) CCaptionCtrl::OnClose();
}

}  // namespace aux_std
