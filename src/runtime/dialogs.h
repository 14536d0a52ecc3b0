#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/device_context.h"
#include "platform/export.h"
#include "platform/module.h"
#include "platform/window_tree.h"
#include "runtime/caption_ctrl.h"
#include "runtime/error_text.h"

// The runtime's dialog framework and its two full-screen dialogs: the message
// dialog in which an exception presents itself, and the details dialog it
// opens. Templates, icons and button texts are the library's resources; all
// texts pass through the translator.
namespace aux_std {

// The running program's file name without folder and extension.
SONDREL_API std::wstring GetAppName();

class SONDREL_API CWindow {
 public:
  CWindow() = default;
  virtual ~CWindow();
  CWindow(const CWindow&) = delete;
  CWindow& operator=(const CWindow&) = delete;

  // Enters the window in the process's window map; 0.
  virtual int Register();
  // Leaves the map and forgets the handle.
  virtual void Detach();
  // Fills the client area with the menu colour.
  virtual bool OnEraseBkgnd(platform::HDC dc);

  platform::HWND hwnd() const { return m_hWnd; }
  // The object of a window in the map; null when there is none.
  static CWindow* FromHandle(platform::HWND window);

 protected:
  platform::HWND m_hWnd = nullptr;
  platform::HWND m_parent = nullptr;
};

class SONDREL_API CDialog : public CWindow {
 public:
  // Copies template `id` of the module and scales its font to the screen;
  // a missing template leaves the copy empty.
  CDialog(platform::ModuleHandle module, unsigned templateId, platform::HWND parent);
  // Destroys a window that still exists.
  ~CDialog() override;

  // The value that ended the dialog; -1 when it cannot be created.
  virtual std::intptr_t DoModal();
  // Creates the dialog without a modal loop; true when the window exists.
  virtual bool Create();
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void OnAbort();
  virtual void OnRetry();
  virtual void OnIgnore();
  virtual void OnYes();
  virtual void OnNo();
  virtual bool SetItemText(int id, const std::wstring& text);
  virtual bool GetItemText(int id, std::wstring& text) const;
  virtual int GetItemTextLength(int id) const;
  // Sees every message first; true when it handled it.
  virtual bool OnMessage(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                         platform::LPARAM lParam);

  const std::vector<std::uint8_t>& TemplateBytes() const { return m_template; }

  static std::intptr_t DialogProc(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                                  platform::LPARAM lParam);

 protected:
  platform::ModuleHandle m_module;
  std::vector<std::uint8_t> m_template;
};

// What both full-screen dialogs share: the caption, the texts and numbers
// of the exception, and the layout that follows the screen's size.
class SONDREL_API CFullScreenDialog : public CDialog, public ICaptionOwner {
 public:
  struct Texts {
    std::wstring description;
    std::wstring caption;
    std::wstring title;
    std::wstring file;
    std::wstring function;
    int line = 0;
    unsigned style = 0;
    std::wstring contextText;
    int contextNumber = 0;
  };

  CFullScreenDialog(unsigned templateId, platform::HWND parent, Texts texts);

  bool OnMessage(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                 platform::LPARAM lParam) override;
  bool OnCaptionIconClick() override { return false; }
  bool OnCaptionHelp() override { return false; }
  bool OnCaptionOK() override { return false; }
  bool OnCaptionClose() override { return false; }

  CCaptionCtrl& caption() { return m_caption; }
  const Texts& texts() const { return m_texts; }
  // The message-box icon of a style: 0x10 105, 0x20 108, 0x30 106, else 107.
  static unsigned IconOf(unsigned style);

 protected:
  // Translates and marks the dialog, remembering the layout's controls.
  void BeginSetUp(const std::vector<int>& layout);
  // Adds the caption, moves the layout below it and takes the full screen.
  void FinishSetUp();
  // Moves the layout for a client area that changed by (dx, dy) since set-up.
  virtual void Relayout(int dx, int dy) = 0;
  void Place(int id, int dLeft, int dTop, int dWidth, int dHeight);
  platform::HWND Control(int id) const;

  Texts m_texts;
  COwnedCaptionCtrl m_caption{*this};
  platform::RECT m_client;
  std::map<int, platform::RECT> m_rects;
  std::map<int, platform::HWND> m_controls;
  std::vector<int> m_layout;
  bool m_layoutReady = false;
};

class SONDREL_API CMessageDialog : public CFullScreenDialog {
 public:
  CMessageDialog(platform::HWND parent, const std::wstring& description, const std::wstring& caption,
                 const std::wstring& title, const std::wstring& file, const std::wstring& function, int line,
                 unsigned style, const std::wstring& contextText, int contextNumber);
  ~CMessageDialog() override;

  bool OnInitDialog() override;
  // Ends the dialog with 2 unless its buttons are Abort/Retry/Ignore or Yes/No.
  void OnCancel() override;
  bool OnMessage(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                 platform::LPARAM lParam) override;

  platform::HICON icon() const { return m_icon; }

 protected:
  void Relayout(int dx, int dy) override;

 private:
  platform::HICON m_icon = nullptr;
  int m_taps = 0;
};

class SONDREL_API CDetailsDialog : public CFullScreenDialog {
 public:
  CDetailsDialog(platform::HWND parent, const std::wstring& description, const std::wstring& caption,
                 const std::wstring& title, const std::wstring& file, const std::wstring& function, int line,
                 unsigned style, const std::wstring& contextText, int contextNumber);

  bool OnInitDialog() override;

 protected:
  void Relayout(int dx, int dy) override;
};

// Shows the exception record in the message dialog over the parent, with the
// program's name as caption; the button that closed it, or -1 when the
// dialog cannot be created.
SONDREL_API std::intptr_t ShowExceptionDialog(const CExceptionInfo& info, platform::HWND parent,
                                              unsigned style, const wchar_t* contextText, int contextNumber);

}  // namespace aux_std
