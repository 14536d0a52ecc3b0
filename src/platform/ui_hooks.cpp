/*
 * Holds one process-wide set of host callbacks and routes the library's user-facing requests to
 * it. Each request copies the whole set under the lock, then runs its callback outside the lock or
 * falls back to a trace line, a fixed answer or nothing. Installing a set replaces the previous
 * one entirely rather than merging, and a request that has already taken its copy still uses the
 * old callback.
 */
#include "platform/ui_hooks.h"

#include <mutex>

#include "platform/trace.h"

namespace platform {
namespace {

struct HookState {
  std::mutex lock;
  UiHooks hooks;
};

// Never destroyed: threads left running may call a hook while the process exits.
HookState& State() {
  static HookState& state = *new HookState;
  return state;
}

// Returns a copy so that callbacks run with the mutex released: it is not recursive, and a hook
// that called back into this code would otherwise block its own thread. What a hook captures must
// stay valid after SetUiHooks or ClearUiHooks returns, since a copy may still be running.
UiHooks Hooks() {
  HookState& s = State();
  std::scoped_lock guard(s.lock);
  return s.hooks;
}

}  // namespace

void SetUiHooks(UiHooks hooks) {
  HookState& s = State();
  std::scoped_lock guard(s.lock);
  s.hooks = std::move(hooks);
}

void ClearUiHooks() { SetUiHooks({}); }

bool HasBluetoothAuthDialogHook() { return static_cast<bool>(Hooks().raiseBluetoothAuthDialog); }

void RaiseBluetoothAuthDialog() {
  // One copy serves both the test and the call, so a ClearUiHooks on another thread cannot empty
  // the function between them.
  const auto hooks = Hooks();
  if (hooks.raiseBluetoothAuthDialog) hooks.raiseBluetoothAuthDialog();
}

}  // namespace platform

namespace vrnutils {

void UserMessageService::ShowText(const std::wstring& text) {
  const auto hooks = platform::Hooks();
  if (hooks.showUserMessage)
    hooks.showUserMessage(platform::UserMessageKind::Text, text);
  else
    Trace(L"[user message] %ls", text.c_str());
}

void UserMessageService::ShowOther(const std::wstring& text) {
  const auto hooks = platform::Hooks();
  if (hooks.showUserMessage)
    hooks.showUserMessage(platform::UserMessageKind::Other, text);
  else
    Trace(L"[user notice] %ls", text.c_str());
}

UserMessageService& GetUserMessageService() {
  static UserMessageService service;
  return service;
}

void BusyIndicator::Show(const std::wstring& text) {
  const auto hooks = platform::Hooks();
  if (hooks.showBusy)
    hooks.showBusy(text);
  else
    Trace(L"[busy] %ls", text.c_str());
}

void BusyIndicator::Hide() {
  const auto hooks = platform::Hooks();
  if (hooks.hideBusy)
    hooks.hideBusy();
  else
    Trace(L"[busy] done");
}

BusyIndicator& GetBusyIndicator() {
  static BusyIndicator indicator;
  return indicator;
}

int AskQuestion(const std::wstring& text) {
  const auto hooks = platform::Hooks();
  // Any answer other than 6 becomes No: a hook that returns 1 yields 7.
  if (hooks.askQuestion) return hooks.askQuestion(text) == kAnswerYes ? kAnswerYes : kAnswerNo;
  Trace(L"[question] %ls -> No", text.c_str());
  return kAnswerNo;
}

bool CanSkipRawLoggingQuestion() {
  const auto hooks = platform::Hooks();
  return hooks.skipRawLoggingQuestion ? hooks.skipRawLoggingQuestion() : false;
}

}  // namespace vrnutils

namespace qfutils {

int GetHostMode() {
  const auto hooks = platform::Hooks();
  return hooks.hostMode ? hooks.hostMode() : 1;
}

}  // namespace qfutils

namespace qfUiUtils {

// Still calls Show, with an empty text, so that the destructor's Hide has its counterpart.
CBusyMessage::CBusyMessage() : CBusyMessage(std::wstring()) {}
CBusyMessage::CBusyMessage(const std::wstring& text) { vrnutils::GetBusyIndicator().Show(text); }
CBusyMessage::~CBusyMessage() { vrnutils::GetBusyIndicator().Hide(); }

void* GetReferenceWindow(void* window) {
  const auto hooks = platform::Hooks();
  return hooks.referenceWindow ? hooks.referenceWindow(window) : nullptr;
}

void NotifyRemoteControlUi(int code) {
  const auto hooks = platform::Hooks();
  if (hooks.remoteControlUi)
    hooks.remoteControlUi(code);
  else
    vrnutils::TraceA("[remote-control ui] %d", code);
}

}  // namespace qfUiUtils
