#include "platform/dialog_box.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/dialog_template.h"
#include "platform/trace.h"
#include "platform/win_error.h"

namespace platform {
namespace {

constexpr const wchar_t* kDialogClass = L"#32770";

struct DialogRecord {
  DLGPROC procedure = nullptr;
  HWND owner = nullptr;
  bool ended = false;
  std::intptr_t result = 0;
};

struct Dialogs {
  std::mutex lock;
  std::shared_ptr<DisplayBackend> backend;
  std::map<HWND, DialogRecord> records;
  std::map<HWND, std::vector<ShellCall>> shellCalls;
};

Dialogs& TheDialogs() {
  static Dialogs* dialogs = new Dialogs;
  return *dialogs;
}

DLGPROC ProcedureOf(HWND dialog) {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  const auto it = d.records.find(dialog);
  return it != d.records.end() ? it->second.procedure : nullptr;
}

void Forget(HWND dialog);

LRESULT DialogWindowProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
  const DLGPROC procedure = ProcedureOf(window);
  std::intptr_t handled = 0;
  if (procedure != nullptr) handled = procedure(window, message, wParam, lParam);
  // A dialog destroyed under its modal loop ends it with -1.
  if (message == WM_DESTROY) Forget(window);
  return handled != 0 ? handled : DefWindowProcW(window, message, wParam, lParam);
}

void RegisterDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSW windowClass;
    windowClass.lpfnWndProc = DialogWindowProc;
    windowClass.lpszClassName = kDialogClass;
    RegisterClassW(windowClass);
  });
}

bool Ended(HWND dialog, std::intptr_t& result) {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  const auto it = d.records.find(dialog);
  if (it == d.records.end()) {  // destroyed under the loop
    result = -1;
    return true;
  }
  if (it->second.ended) result = it->second.result;
  return it->second.ended;
}

void Forget(HWND dialog) {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  d.records.erase(dialog);
  d.shellCalls.erase(dialog);
}

bool IsInside(HWND window, HWND dialog) {
  for (HWND at = window; at != nullptr; at = GetParent(at))
    if (at == dialog) return true;
  return false;
}

bool RecordShellCall(HWND window, const wchar_t* name, std::uint32_t value) {
  if (!IsWindow(window)) return false;
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  d.shellCalls[window].push_back({name, value});
  return true;
}

}  // namespace

DisplayBackend::~DisplayBackend() = default;
bool DisplayBackend::DialogCreated(HWND /*dialog*/) { return true; }

void InstallDisplayBackend(std::shared_ptr<DisplayBackend> backend) {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  d.backend = std::move(backend);
}

std::shared_ptr<DisplayBackend> CurrentDisplayBackend() {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  return d.backend;
}

HWND CreateDialogIndirectParamW(ModuleHandle module, std::span<const std::uint8_t> templateBytes, HWND owner,
                                DLGPROC procedure, LPARAM parameter) {
  const std::shared_ptr<DisplayBackend> backend = CurrentDisplayBackend();
  if (backend == nullptr) {
    SetLastError(kErrorNoDisplay);
    return nullptr;
  }
  DialogTemplate parsed;
  if (!ParseDialogTemplate(templateBytes, parsed)) {
    SetLastError(kErrorInvalidData);
    return nullptr;
  }
  RegisterDialogClass();
  constexpr int k = kPixelsPerDialogUnit;
  const HWND dialog =
      CreateWindowExW(parsed.exStyle, kDialogClass, parsed.title.c_str(), parsed.style & ~WS_VISIBLE,
                      parsed.x * k, parsed.y * k, parsed.cx * k, parsed.cy * k, nullptr, 0, module, nullptr);
  if (dialog == nullptr) return nullptr;
  HWND first = nullptr;
  for (const DialogItemTemplate& item : parsed.items) {
    const HWND control =
        CreateWindowExW(item.exStyle, item.className.c_str(), item.title.c_str(), item.style | WS_CHILD,
                        item.x * k, item.y * k, item.cx * k, item.cy * k, dialog, item.id, module, nullptr);
    if (first == nullptr) first = control;
  }
  {
    Dialogs& d = TheDialogs();
    std::scoped_lock guard(d.lock);
    d.records[dialog] = DialogRecord{procedure, owner, false, 0};
  }
  SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), parameter);
  if (IsWindow(dialog) && (parsed.style & WS_VISIBLE) != 0 && !IsWindowVisible(dialog))
    ShowWindow(dialog, SW_SHOW);
  if (!IsWindow(dialog) || !backend->DialogCreated(dialog)) {
    DestroyWindow(dialog);
    Forget(dialog);
    SetLastError(kErrorNoDisplay);
    return nullptr;
  }
  return dialog;
}

std::intptr_t DialogBoxIndirectParamW(ModuleHandle module, std::span<const std::uint8_t> templateBytes,
                                      HWND owner, DLGPROC procedure, LPARAM parameter) {
  const HWND dialog = CreateDialogIndirectParamW(module, templateBytes, owner, procedure, parameter);
  if (dialog == nullptr) return -1;
  const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
  if (ownerWasEnabled) EnableWindow(owner, false);
  const std::shared_ptr<DisplayBackend> backend = CurrentDisplayBackend();
  std::intptr_t result = -1;
  while (!Ended(dialog, result)) {
    MSG message;
    if (PeekMessageW(&message)) {
      if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && IsInside(message.hwnd, dialog)) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      } else {
        DispatchMessageW(message);
      }
      continue;
    }
    if (PaintMarkedWindows() > 0) continue;
    if (backend == nullptr || !backend->WaitForInput(dialog)) {
      vrnutils::TraceW(L"[DialogBox] the display gave no more input; the dialog ends with -1");
      result = -1;
      break;
    }
  }
  if (ownerWasEnabled) EnableWindow(owner, true);
  DestroyWindow(dialog);
  Forget(dialog);
  return result;
}

bool EndDialog(HWND dialog, std::intptr_t result) {
  {
    Dialogs& d = TheDialogs();
    std::scoped_lock guard(d.lock);
    const auto it = d.records.find(dialog);
    if (it == d.records.end()) {
      SetLastError(kErrorInvalidWindowHandle);
      return false;
    }
    it->second.ended = true;
    it->second.result = result;
  }
  ShowWindow(dialog, SW_HIDE);
  return true;
}

HWND GetDialogOwner(HWND dialog) {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  const auto it = d.records.find(dialog);
  return it != d.records.end() ? it->second.owner : nullptr;
}

bool SHInitDialog(HWND dialog, std::uint32_t flags) {
  return RecordShellCall(dialog, L"SHInitDialog", flags);
}
bool SHDoneButton(HWND window, std::uint32_t state) {
  return RecordShellCall(window, L"SHDoneButton", state);
}
bool SHFullScreen(HWND window, std::uint32_t state) {
  return RecordShellCall(window, L"SHFullScreen", state);
}

std::vector<ShellCall> ShellCallsOf(HWND window) {
  Dialogs& d = TheDialogs();
  std::scoped_lock guard(d.lock);
  const auto it = d.shellCalls.find(window);
  return it != d.shellCalls.end() ? it->second : std::vector<ShellCall>{};
}

}  // namespace platform
