#include "runtime/dialogs.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/dialog_box.h"
#include "platform/dialog_template.h"
#include "platform/resources.h"
#include "platform/screen.h"
#include "runtime/exceptions.h"
#include "runtime/kernel_objects.h"
#include "runtime/module_path.h"
#include "runtime/screen_scale.h"
#include "runtime/strings.h"
#include "runtime/translator.h"

namespace aux_std {
namespace {

constexpr unsigned kMessageTemplate = 107;
constexpr unsigned kDetailsTemplate = 108;
constexpr int kCaptionId = 0xFFFE;
constexpr int kIconControl = 1004;
constexpr int kTextControl = 1005;
constexpr int kDetailsButton = 1006;
constexpr int kFirstField = 1007;
constexpr int kLastField = 1012;
constexpr std::size_t kSmallestTemplate = 18;
constexpr std::uint32_t kFullScreenRequests =
    platform::SHFS_HIDETASKBAR | platform::SHFS_HIDESIPBUTTON | platform::SHFS_HIDESTARTICON;

// The window map of the process: window handle to object.
struct WindowMap {
  CCriticalSection section;
  std::map<platform::HWND, CWindow*> windows;
};

WindowMap& TheWindowMap() {
  static WindowMap map;
  return map;
}

// Replaces the template's point size by ceil(size x screen scale).
void ScaleTemplateFont(std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  if (!platform::FindPointSize(bytes, at)) return;
  const auto field = std::span(bytes).subspan(at, 2);
  const unsigned size = platform::ByteReader(field).u16();
  const double scaled = std::ceil(size * static_cast<double>(GetScreenScale(true)));
  platform::ByteWriter(field).u16(static_cast<std::uint16_t>(std::min(std::lround(scaled), 0xFFFFL)));
}

platform::RECT RectInParent(platform::HWND window, platform::HWND parent) {
  platform::RECT rect;
  platform::GetWindowRect(window, &rect);
  platform::POINT corner{rect.left, rect.top};
  platform::ScreenToClient(parent, &corner);
  return {corner.x, corner.y, corner.x + rect.width(), corner.y + rect.height()};
}

std::wstring Grouped(int value) {
  const std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(value))
                                            : static_cast<std::uint64_t>(value);
  return (value < 0 ? L"-" : L"") + FormatGroupedNumber(magnitude);
}

// The shown buttons of a style: per row place, the text string and command.
struct ButtonPlace {
  int control;
  unsigned textId;  // 0: hidden
  int command;
};
struct ButtonRow {
  unsigned style;  // low four bits; 0xFF: any other
  ButtonPlace places[5];
};
constexpr ButtonRow kButtonRows[] = {
    {1, {{1001, 0, 0}, {1002, 0, 0}, {1003, 0, 0}, {1007, 106, 1}, {1008, 107, 2}}},
    {2, {{1001, 108, 3}, {1002, 109, 4}, {1003, 110, 5}, {1007, 0, 0}, {1008, 0, 0}}},
    {3, {{1001, 111, 6}, {1002, 112, 7}, {1003, 107, 2}, {1007, 0, 0}, {1008, 0, 0}}},
    {4, {{1001, 0, 0}, {1002, 0, 0}, {1003, 0, 0}, {1007, 111, 6}, {1008, 112, 7}}},
    {5, {{1001, 0, 0}, {1002, 0, 0}, {1003, 0, 0}, {1007, 109, 4}, {1008, 107, 2}}},
    {0xFF, {{1001, 0, 0}, {1002, 106, 1}, {1003, 0, 0}, {1007, 0, 0}, {1008, 0, 0}}},
};

const ButtonRow& ButtonsOf(unsigned style) {
  for (const ButtonRow& row : kButtonRows)
    if (row.style == (style & 0x0F)) return row;
  return kButtonRows[std::size(kButtonRows) - 1];
}

const std::vector<int> kMessageLayout = {kCaptionId, 1004, 1005, 1006, 1001, 1002, 1003, 1007, 1008};
const std::vector<int> kDetailsLayout = {kCaptionId, 1020, 1021, 1022, 1025, 1023, 1026, 1024,
                                         1007,       1008, 1009, 1011, 1010, 1012, 1005, 2};
constexpr int kMovingButtons[] = {1001, 1002, 1003, 1007, 1008};

}  // namespace

std::wstring GetAppName() {
  std::wstring name;
  try {
    GetModulePath(nullptr, name, false);
  } catch (const CStdException&) {
    name.clear();
  }
  return name;
}

// ---- CWindow ----

CWindow::~CWindow() { Detach(); }

int CWindow::Register() {
  WindowMap& map = TheWindowMap();
  map.section.Lock();
  CCriticalSectionLock lock(map.section);
  map.windows[m_hWnd] = this;
  return 0;
}

void CWindow::Detach() {
  WindowMap& map = TheWindowMap();
  map.section.Lock();
  CCriticalSectionLock lock(map.section);
  if (m_hWnd != nullptr) {
    const auto it = map.windows.find(m_hWnd);
    if (it != map.windows.end() && it->second == this) map.windows.erase(it);
  }
  m_hWnd = nullptr;
}

CWindow* CWindow::FromHandle(platform::HWND window) {
  WindowMap& map = TheWindowMap();
  map.section.Lock();
  CCriticalSectionLock lock(map.section);
  const auto it = map.windows.find(window);
  return it != map.windows.end() ? it->second : nullptr;
}

bool CWindow::OnEraseBkgnd(platform::HDC dc) {
  platform::RECT client;
  platform::GetClientRect(m_hWnd, &client);
  return platform::FillSolidRect(dc, client, platform::GetSysColor(platform::COLOR_MENU));
}

// ---- CDialog ----

CDialog::CDialog(platform::ModuleHandle module, unsigned templateId, platform::HWND parent)
    : m_module(module) {
  m_parent = parent;
  if (platform::LoadResourceBytes(module, platform::kResourceDialog, templateId, m_template))
    ScaleTemplateFont(m_template);
}

CDialog::~CDialog() {
  if (m_hWnd != nullptr && platform::IsWindow(m_hWnd)) platform::DestroyWindow(m_hWnd);
  Detach();
}

std::intptr_t CDialog::DoModal() {
  if (m_template.empty()) return -1;
  return platform::DialogBoxIndirectParamW(m_module, m_template, m_parent, &CDialog::DialogProc,
                                           reinterpret_cast<platform::LPARAM>(this));
}

bool CDialog::Create() {
  if (m_template.size() < kSmallestTemplate) return false;
  return platform::CreateDialogIndirectParamW(m_module, m_template, m_parent, &CDialog::DialogProc,
                                              reinterpret_cast<platform::LPARAM>(this)) != nullptr;
}

bool CDialog::OnInitDialog() { return true; }
void CDialog::OnOK() { platform::EndDialog(m_hWnd, platform::IDOK); }
void CDialog::OnCancel() { platform::EndDialog(m_hWnd, platform::IDCANCEL); }
void CDialog::OnAbort() { platform::EndDialog(m_hWnd, platform::IDABORT); }
void CDialog::OnRetry() { platform::EndDialog(m_hWnd, platform::IDRETRY); }
void CDialog::OnIgnore() { platform::EndDialog(m_hWnd, platform::IDIGNORE); }
void CDialog::OnYes() { platform::EndDialog(m_hWnd, platform::IDYES); }
void CDialog::OnNo() { platform::EndDialog(m_hWnd, platform::IDNO); }

bool CDialog::SetItemText(int id, const std::wstring& text) {
  return platform::SetWindowTextW(platform::GetDlgItem(m_hWnd, id), text.c_str());
}

bool CDialog::GetItemText(int id, std::wstring& text) const {
  const platform::HWND item = platform::GetDlgItem(m_hWnd, id);
  text = platform::WindowText(item);
  return item != nullptr;
}

int CDialog::GetItemTextLength(int id) const {
  return platform::GetWindowTextLengthW(platform::GetDlgItem(m_hWnd, id));
}

bool CDialog::OnMessage(platform::HWND, std::uint32_t, platform::WPARAM, platform::LPARAM) { return false; }

std::intptr_t CDialog::DialogProc(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                                  platform::LPARAM lParam) {
  using namespace platform;
  CDialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->m_hWnd = window;
    dialog->Register();
  } else {
    dialog = dynamic_cast<CDialog*>(FromHandle(window));
  }
  if (dialog == nullptr) return 0;
  if (dialog->OnMessage(window, message, wParam, lParam)) return 1;
  switch (message) {
    case WM_DESTROY:
      dialog->Detach();
      return 1;
    case WM_CLOSE:
      EndDialog(window, IDCANCEL);
      return 1;
    case WM_ERASEBKGND:
      dialog->OnEraseBkgnd(reinterpret_cast<HDC>(wParam));
      return 1;
    case WM_INITDIALOG:
      return dialog->OnInitDialog() ? 1 : 0;
    case WM_COMMAND: {
      using Handler = void (CDialog::*)();
      constexpr Handler kHandlers[] = {&CDialog::OnOK,    &CDialog::OnCancel, &CDialog::OnAbort,
                                       &CDialog::OnRetry, &CDialog::OnIgnore, &CDialog::OnYes,
                                       &CDialog::OnNo};
      const int id = LOWORD(wParam);
      if (id < IDOK || id > IDNO) return 0;
      (dialog->*kHandlers[id - IDOK])();
      return 1;
    }
    default:
      return 0;
  }
}

// ---- CFullScreenDialog ----

CFullScreenDialog::CFullScreenDialog(unsigned templateId, platform::HWND parent, Texts texts)
    : CDialog(platform::LibraryModule(), templateId, parent), m_texts(std::move(texts)) {}

unsigned CFullScreenDialog::IconOf(unsigned style) {
  switch (style & 0xF0) {
    case 0x10:
      return 105;
    case 0x20:
      return 108;
    case 0x30:
      return 106;
    default:
      return 107;
  }
}

platform::HWND CFullScreenDialog::Control(int id) const {
  const auto it = m_controls.find(id);
  return it != m_controls.end() ? it->second : nullptr;
}

void CFullScreenDialog::BeginSetUp(const std::vector<int>& layout) {
  GetTranslator().TranslateWindow(m_hWnd);
  Register();
  platform::SetWindowLongW(m_hWnd, platform::GWL_EXSTYLE,
                           static_cast<std::int32_t>(static_cast<std::uint32_t>(platform::GetWindowLongW(
                                                         m_hWnd, platform::GWL_EXSTYLE)) |
                                                     platform::WS_EX_TOPMOST));
  // Handles now: the message dialog renumbers its buttons.
  m_layout = layout;
  for (const int id : layout)
    if (const platform::HWND control = platform::GetDlgItem(m_hWnd, id); control != nullptr)
      m_controls[id] = control;
}

void CFullScreenDialog::FinishSetUp() {
  using namespace platform;
  m_caption.Create(m_hWnd, kCaptionId, IconOf(m_texts.style), LibraryModule(), CCaptionCtrl::kClose, 0);
  m_controls[kCaptionId] = m_caption.window();
  const int h = m_caption.height();
  RECT frame;
  GetWindowRect(m_hWnd, &frame);
  MoveWindow(m_hWnd, frame.left, frame.top - h / 2, frame.width(), frame.height() + h, false);
  GetClientRect(m_hWnd, &m_client);
  for (const int id : m_layout) {
    const HWND control = Control(id);
    if (control == nullptr) continue;
    RECT rect = RectInParent(control, m_hWnd);
    if (id != kCaptionId) {
      rect.top += h;
      rect.bottom += h;
      MoveWindow(control, rect.left, rect.top, rect.width(), rect.height(), false);
    }
    m_rects[id] = rect;
  }
  m_layoutReady = true;

  SHInitDialog(m_hWnd, SHIDIF_FULLSCREENNOMENUBAR);
  SHDoneButton(m_hWnd, SHDB_HIDE);
  SHFullScreen(m_hWnd, kFullScreenRequests);
  ShowWindow(m_hWnd, SW_MAXIMIZE);
  MoveWindow(m_hWnd, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), true);
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CFullScreenDialog::Place(int id, int dLeft, int dTop, int dWidth, int dHeight) {
  const auto it = m_rects.find(id);
  const platform::HWND control = Control(id);
  if (it == m_rects.end() || control == nullptr) return;
  const platform::RECT& r = it->second;
  platform::MoveWindow(control, r.left + dLeft, r.top + dTop, r.width() + dWidth, r.height() + dHeight, true);
}

bool CFullScreenDialog::OnMessage(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                                  platform::LPARAM lParam) {
  using namespace platform;
  switch (message) {
    case WM_SIZE:
      if (!m_layoutReady) return false;
      m_caption.SetWidth(static_cast<int>(LOWORD(static_cast<WPARAM>(lParam))));
      Relayout(LOWORD(static_cast<WPARAM>(lParam)) - m_client.width(),
               HIWORD(static_cast<WPARAM>(lParam)) - m_client.height());
      return true;
    case WM_ACTIVATE:
      m_caption.SetActive(LOWORD(wParam) != 0);
      return true;
    case WM_SETTEXT:
      DefWindowProcW(window, message, wParam, lParam);
      m_caption.Redraw();
      return true;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const bool disabled = (id == IDOK && !m_caption.IsButtonEnabled(CCaptionCtrl::kOK)) ||
                            (id == IDCANCEL && !m_caption.IsButtonEnabled(CCaptionCtrl::kClose)) ||
                            (id == kHelpCommand && !m_caption.IsButtonEnabled(CCaptionCtrl::kHelp));
      return disabled;  // swallowed
    }
    default:
      return false;
  }
}

// ---- CMessageDialog ----

CMessageDialog::CMessageDialog(platform::HWND parent, const std::wstring& description,
                               const std::wstring& caption, const std::wstring& title,
                               const std::wstring& file, const std::wstring& function, int line,
                               unsigned style, const std::wstring& contextText, int contextNumber)
    : CFullScreenDialog(
          kMessageTemplate, parent,
          Texts{description, caption, title, file, function, line, style, contextText, contextNumber}) {}

CMessageDialog::~CMessageDialog() {
  if (m_icon != nullptr) platform::DestroyIcon(m_icon);
}

bool CMessageDialog::OnInitDialog() {
  using namespace platform;
  BeginSetUp(kMessageLayout);
  SetWindowTextW(m_hWnd, m_texts.caption.c_str());
  SetItemText(kTextControl, m_texts.description);

  const int iconWidth = GetScaledMetric(SM_CXICON);
  const int iconHeight = GetScaledMetric(SM_CYICON);
  m_icon = LoadImageW(LibraryModule(), IconOf(m_texts.style), IMAGE_ICON, iconWidth, iconHeight, 0);
  if (const HWND iconControl = Control(kIconControl); iconControl != nullptr && m_icon != nullptr) {
    SendMessageW(iconControl, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(m_icon));
    SetWindowPos(iconControl, nullptr, 0, 0, iconWidth, iconHeight, SWP_NOMOVE | SWP_NOZORDER);
  }

  for (const ButtonPlace& place : ButtonsOf(m_texts.style).places) {
    const HWND button = Control(place.control);
    if (button == nullptr) continue;
    if (place.textId == 0) {
      ShowWindow(button, SW_HIDE);
      continue;
    }
    std::wstring text;
    if (LoadTranslatedString(text, LibraryModule(), place.textId)) SetWindowTextW(button, text.c_str());
    SetWindowLongW(button, GWL_ID, place.command);
    ShowWindow(button, SW_SHOW);
  }
  FinishSetUp();
  return true;
}

void CMessageDialog::OnCancel() {
  // Only the styles 0, 1, 3 and 5 may be cancelled; with any other one of
  // the shown buttons must be chosen.
  const unsigned buttons = m_texts.style & 0x0F;
  if (buttons != 0 && buttons != 1 && buttons != 3 && buttons != 5) return;
  CDialog::OnCancel();
}

bool CMessageDialog::OnMessage(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam) {
  using namespace platform;
  if (message == WM_LBUTTONDOWN) {
    const HWND details = Control(kDetailsButton);
    if (details != nullptr && !IsWindowVisible(details) &&
        RectInParent(details, m_hWnd).contains(PointOf(lParam)) && ++m_taps == 2)
      ShowWindow(details, SW_SHOW);
    return false;
  }
  if (message == WM_COMMAND && LOWORD(wParam) == kDetailsButton) {
    CDetailsDialog details(m_hWnd, m_texts.description, m_texts.caption, m_texts.title, m_texts.file,
                           m_texts.function, m_texts.line, m_texts.style, m_texts.contextText,
                           m_texts.contextNumber);
    details.DoModal();
    return true;
  }
  return CFullScreenDialog::OnMessage(window, message, wParam, lParam);
}

void CMessageDialog::Relayout(int dx, int dy) {
  Place(kTextControl, 0, 0, dx, dy);
  for (const int id : kMovingButtons) Place(id, dx / 2, dy, 0, 0);
}

// ---- CDetailsDialog ----

CDetailsDialog::CDetailsDialog(platform::HWND parent, const std::wstring& description,
                               const std::wstring& caption, const std::wstring& title,
                               const std::wstring& file, const std::wstring& function, int line,
                               unsigned style, const std::wstring& contextText, int contextNumber)
    : CFullScreenDialog(
          kDetailsTemplate, parent,
          Texts{description, caption, title, file, function, line, style, contextText, contextNumber}) {}

bool CDetailsDialog::OnInitDialog() {
  BeginSetUp(kDetailsLayout);
  SetItemText(1007, m_texts.title);
  SetItemText(1008, m_texts.function);
  SetItemText(1009, m_texts.file);
  SetItemText(1010, Grouped(m_texts.line));
  SetItemText(1011, m_texts.contextText);
  SetItemText(1012, Grouped(m_texts.contextNumber));
  SetItemText(kTextControl, m_texts.description);
  FinishSetUp();
  return true;
}

void CDetailsDialog::Relayout(int dx, int dy) {
  for (int id = kFirstField; id <= kLastField; ++id) Place(id, 0, 0, dx, 0);
  Place(kTextControl, 0, 0, dx, dy);
  Place(platform::IDCANCEL, dx / 2, dy, 0, 0);
}

// ---- ShowExceptionDialog ----

std::intptr_t ShowExceptionDialog(const CExceptionInfo& info, platform::HWND parent, unsigned style,
                                  const wchar_t* contextText, int contextNumber) {
  std::wstring description = info.description;
  GetTranslator().Translate(description);
  CMessageDialog dialog(parent, description, GetAppName(), info.title, info.file, info.function, info.line,
                        style, contextText != nullptr ? contextText : L"", contextNumber);
  return dialog.DoModal();
}

}  // namespace aux_std
