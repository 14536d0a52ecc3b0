#pragma once

#include <functional>
#include <string>

#include "platform/export.h"

// What the library shows a person goes through hooks that the host
// application installs. Without a host, each call writes a trace line and
// answers as a headless host would.
namespace platform {

enum class UserMessageKind { Text = 3, Other = 5 };

struct UiHooks {
  std::function<void(UserMessageKind kind, const std::wstring& text)> showUserMessage;
  std::function<void(const std::wstring& text)> showBusy;
  std::function<void()> hideBusy;
  // Told when a remote-control port opened while the remote-control UI is not shown.
  std::function<void(int code)> remoteControlUi;
  // The window to which the library's own dialogs belong; none when headless.
  std::function<void*(void* window)> referenceWindow;
  // Brings the system's Bluetooth authentication dialog to the front, if it
  // is shown; called every 2 s while a Bluetooth serial port opens.
  std::function<void()> raiseBluetoothAuthDialog;
  // Asks the user a yes-or-no question; answers vrnutils::kAnswerYes or kAnswerNo.
  std::function<int(const std::wstring& text)> askQuestion;
  // The host's mode: 0 makes the total-station model the active one.
  std::function<int()> hostMode;
  // True when the host lets the library go on without asking before it may
  // interrupt raw-data logging.
  std::function<bool()> skipRawLoggingQuestion;
};

// True when the host installed raiseBluetoothAuthDialog.
SONDREL_API bool HasBluetoothAuthDialogHook();
// Calls the host's raiseBluetoothAuthDialog; does nothing without one.
SONDREL_API void RaiseBluetoothAuthDialog();

// Installs the hooks (empty members keep the headless behaviour).
SONDREL_API void SetUiHooks(UiHooks hooks);
SONDREL_API void ClearUiHooks();

}  // namespace platform

namespace vrnutils {

// The user-message service.
class SONDREL_API UserMessageService {
 public:
  void ShowText(const std::wstring& text);
  void ShowOther(const std::wstring& text);
};
SONDREL_API UserMessageService& GetUserMessageService();

// The busy indicator: a text on screen until it is hidden.
class SONDREL_API BusyIndicator {
 public:
  void Show(const std::wstring& text);
  void Hide();
};
SONDREL_API BusyIndicator& GetBusyIndicator();

// The question box (the utility library's ordinal 1476): Yes or No.
// Headless, it cannot ask anyone: it traces the question and answers No.
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;
SONDREL_API int AskQuestion(const std::wstring& text);

// The utility library's check (its ordinal 801), as used before raw-data
// logging may be interrupted: true lets the question be skipped. Headless:
// false, so the question is asked.
SONDREL_API bool CanSkipRawLoggingQuestion();

}  // namespace vrnutils

namespace qfutils {

// The host application's mode; 0 makes the total-station model the active
// one. Headless: 1, a host of receivers.
SONDREL_API int GetHostMode();

}  // namespace qfutils

namespace qfUiUtils {

// Shows a busy message for as long as the object lives.
class SONDREL_API CBusyMessage {
 public:
  CBusyMessage();
  explicit CBusyMessage(const std::wstring& text);
  ~CBusyMessage();
  CBusyMessage(const CBusyMessage&) = delete;
  CBusyMessage& operator=(const CBusyMessage&) = delete;
};

// The host's reference window for the given one; null when headless.
SONDREL_API void* GetReferenceWindow(void* window);
SONDREL_API void NotifyRemoteControlUi(int code);

}  // namespace qfUiUtils
