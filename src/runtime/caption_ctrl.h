#pragma once

#include <cstdint>

#include "platform/device_context.h"
#include "platform/export.h"
#include "platform/module.h"
#include "platform/window_tree.h"

// The caption bar that the runtime's full-screen dialogs draw themselves: a
// child window of the class "CaptionCtrl32" over the dialog's top edge with
// a colour gradient, an optional icon, the dialog's title and up to three
// buttons. With h the height and w the width, Close is the square from w - h
// to w, OK the square left of it (or the rightmost one without Close), Help
// the square left of both; each is inset by h / 10. The icon is the square
// from 0 to h.
namespace aux_std {

// The control's help message to its parent: WM_APP + 1000.
inline constexpr std::uint32_t kCaptionHelpMessage = platform::WM_APP + 1000;
inline constexpr std::uint32_t kCaptionControlStyle = 0x50020000;  // child, visible, group
inline constexpr int kHelpCommand = 9;

class SONDREL_API CCaptionCtrl {
 public:
  enum Button : unsigned { kHelp = 1, kOK = 2, kClose = 4 };
  enum class Part { None, Icon, Help, OK, Close };

  CCaptionCtrl() = default;
  // Destroys the window and the icon.
  virtual ~CCaptionCtrl();
  CCaptionCtrl(const CCaptionCtrl&) = delete;
  CCaptionCtrl& operator=(const CCaptionCtrl&) = delete;

  // Makes the control over the parent's top edge, as wide as the parent's
  // client area; an icon id of 0 shows none, a height of 0 takes the scaled
  // caption height. Buttons is a set of Button bits.
  bool Create(platform::HWND parent, std::uint32_t controlId, unsigned iconId, platform::ModuleHandle module,
              unsigned buttons, int height);

  virtual void SetWidth(int width);
  virtual void Redraw();
  virtual void Capture();
  virtual bool GetClientRect(platform::RECT* rect) const;
  virtual bool GetRect(platform::RECT* rect) const;
  virtual void ScreenToClient(platform::POINT* point) const;
  virtual void OnIconClick();
  virtual void OnHelp();
  virtual void OnOK();
  virtual void OnClose();
  // 1 OK, 2 Close, 9 Help; false for any other id.
  virtual bool OnCommand(int id);
  // 1 over the icon or a button (a screen point), -1 elsewhere.
  virtual int HitTest(platform::POINT screenPoint, Part* where) const;
  virtual void OnPaint(platform::HDC dc);
  virtual bool OnLButtonDown(platform::POINT point);
  virtual bool OnLButtonUp(platform::POINT point);
  virtual void OnMouseMove(platform::POINT point);

  void SetActive(bool active);
  bool IsActive() const { return m_active; }
  // A disabled button is drawn grey and cannot be pressed.
  void EnableButton(Button button, bool enable);
  bool IsButtonEnabled(Button button) const;
  bool IsPressed(Button button) const;

  platform::HWND window() const { return m_window; }
  platform::HWND parent() const { return m_parent; }
  int height() const { return m_height; }
  int width() const { return m_width; }
  unsigned buttons() const { return m_buttons; }
  // The square of a button or of the icon in client coordinates; empty when
  // there is no such button.
  platform::RECT PartRect(Part part) const;

 private:
  static platform::LRESULT WindowProc(platform::HWND window, std::uint32_t message, platform::WPARAM wParam,
                                      platform::LPARAM lParam);
  static std::size_t Slot(Button button);
  bool Usable(Button button) const;
  void Destroy();
  bool PushedNow(Button button) const;

  platform::HWND m_parent = nullptr;
  platform::HICON m_icon = nullptr;
  platform::ModuleHandle m_module = nullptr;
  unsigned m_buttons = 0;
  int m_width = 0;
  int m_height = 0;
  bool m_active = true;
  bool m_pressed[3] = {false, false, false};  // Help, OK, Close
  bool m_enabled[3] = {true, true, true};
  platform::HWND m_window = nullptr;
};

// Who a dialog's caption asks first about its buttons.
class SONDREL_API ICaptionOwner {
 public:
  virtual ~ICaptionOwner();
  // True when the owner handled it; else the control's default follows.
  virtual bool OnCaptionIconClick() = 0;
  virtual bool OnCaptionHelp() = 0;
  virtual bool OnCaptionOK() = 0;
  virtual bool OnCaptionClose() = 0;
};

// The caption that the dialogs embed.
class SONDREL_API COwnedCaptionCtrl : public CCaptionCtrl {
 public:
  explicit COwnedCaptionCtrl(ICaptionOwner& owner) : m_owner(owner) {}
  void OnIconClick() override;
  void OnHelp() override;
  void OnOK() override;
  void OnClose() override;

 private:
  ICaptionOwner& m_owner;
};

}  // namespace aux_std
