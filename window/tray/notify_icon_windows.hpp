#pragma once
// The tray icon on Windows: Shell_NotifyIconW on a hidden window of the UI thread, whose
// window procedure Tcl's event loop reaches (it dispatches every message of the thread).
// A click shows the window, the context menu holds tray_menu()'s items, notifications are
// the icon's balloons; when Explorer starts again (TaskbarCreated) the icon is added again.
#include <windows.h>

#include <vector>

#include "window/tray/icons.hpp"
#include "window/tray/tray.hpp"

namespace quenvar::window::tray {

// The icon's callback message, and the menu's command ids (MENU_COMMAND_BASE + item id).
inline constexpr UINT TRAY_MESSAGE = WM_APP + 1;
inline constexpr UINT MENU_COMMAND_BASE = 100;

class NotifyIconTray final : public Tray {
 public:
  NotifyIconTray(tk::Interp& tk, Handlers handlers);
  ~NotifyIconTray() override;

  void show(const ConnectionState& state) override;
  bool visible() const override { return added_; }
  bool can_notify() const override { return added_; }
  void notify(const Notice& notice) override;

  // For the tests: the hidden window, whether the last Shell_NotifyIconW call succeeded,
  // and the icon taken away (as the destructor does).
  HWND window() const { return hwnd_; }
  bool last_call_ok() const { return last_ok_; }
  bool remove();

  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  bool add();
  bool call(DWORD message, NOTIFYICONDATAW& data);
  NOTIFYICONDATAW base() const;
  void popup_menu();

  tk::Interp& tk_;
  Handlers handlers_;
  Icons icons_;
  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  std::vector<HICON> icons_by_look_;
  ConnectionState state_;
  bool added_ = false;
  bool last_ok_ = false;
};

}  // namespace quenvar::window::tray
