#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/window_tree.h"

// Dialogs of the headless window layer: created from template bytes
// (dialog_template.h), run modally on the calling thread's queue, and fed
// with user input by a display back-end. With no back-end installed (the
// default) no dialog can be created: the calls fail as they would on a
// system without a display.
namespace platform {

// Dialog creation without a display.
inline constexpr std::uint32_t kErrorNoDisplay = 50;  // ERROR_NOT_SUPPORTED

// What stands in for the screen and the user. Its calls come on the thread
// that runs the dialog.
class SONDREL_API DisplayBackend {
 public:
  virtual ~DisplayBackend();
  // A dialog was created and has had WM_INITDIALOG; false refuses it, and
  // its creation fails.
  virtual bool DialogCreated(HWND dialog);
  // The modal loop of the dialog has nothing queued and nothing to paint:
  // queue what the user does next (PostMouseInput, PostKeyInput, PostClickOn,
  // PostMessageW). False when nothing more will come: the loop ends with -1.
  virtual bool WaitForInput(HWND dialog) = 0;
};

// Installs the back-end for the process (null removes it).
SONDREL_API void InstallDisplayBackend(std::shared_ptr<DisplayBackend> backend);
SONDREL_API std::shared_ptr<DisplayBackend> CurrentDisplayBackend();

// A dialog window (class "#32770") with its controls, not yet run: the
// procedure has had WM_INITDIALOG with the parameter. The owner is recorded,
// the dialog is a top-level window. Null without a display back-end (50),
// for template bytes that do not parse (13) or when the back-end refuses it.
SONDREL_API HWND CreateDialogIndirectParamW(ModuleHandle module, std::span<const std::uint8_t> templateBytes,
                                            HWND owner, DLGPROC procedure, LPARAM parameter);
// Creates the dialog and runs its modal loop until EndDialog: posted
// messages are dispatched, the Escape key becomes the command IDCANCEL,
// marked windows are painted, and the back-end is asked for input when there
// is nothing else. The owner is disabled meanwhile. The value given to
// EndDialog, or -1 when the dialog could not be created or the input ended.
SONDREL_API std::intptr_t DialogBoxIndirectParamW(ModuleHandle module,
                                                  std::span<const std::uint8_t> templateBytes, HWND owner,
                                                  DLGPROC procedure, LPARAM parameter);
// Ends a modal dialog with the result; hides a modeless one.
SONDREL_API bool EndDialog(HWND dialog, std::intptr_t result);
SONDREL_API HWND GetDialogOwner(HWND dialog);

// Shell calls of the controller, recorded only.
struct ShellCall {
  std::wstring name;  // "SHInitDialog", "SHDoneButton", "SHFullScreen"
  std::uint32_t value = 0;
};
inline constexpr std::uint32_t SHIDIF_FULLSCREENNOMENUBAR = 16;
inline constexpr std::uint32_t SHDB_HIDE = 2;
inline constexpr std::uint32_t SHFS_HIDETASKBAR = 0x02;
inline constexpr std::uint32_t SHFS_HIDESIPBUTTON = 0x08;
inline constexpr std::uint32_t SHFS_HIDESTARTICON = 0x20;
SONDREL_API bool SHInitDialog(HWND dialog, std::uint32_t flags);
SONDREL_API bool SHDoneButton(HWND window, std::uint32_t state);
SONDREL_API bool SHFullScreen(HWND window, std::uint32_t state);
SONDREL_API std::vector<ShellCall> ShellCallsOf(HWND window);

}  // namespace platform
