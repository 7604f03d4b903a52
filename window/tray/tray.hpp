#pragma once
// The program's presence outside its window: an icon in the desktop's tray that shows the
// connection's state and offers Connect, Disconnect, the window and Quit, and desktop
// notifications. One interface, one implementation per system, chosen by make_tray():
//   Linux (tray_posix.cpp)        a StatusNotifierItem with a com.canonical.dbusmenu menu on
//                                 the session bus (sni_posix.cpp, dbusmenu_posix.cpp), else an
//                                 XEmbed icon through Tk's tktray (xembed.cpp); notifications
//                                 through org.freedesktop.Notifications (notifications_posix.cpp)
//   Windows (notify_icon_windows.cpp)  Shell_NotifyIconW on a hidden window of the UI
//                                 thread, its balloons for notifications
//   macOS (not built yet)         status_item_darwin.mm: an NSStatusItem in the menu bar
//                                 whose button shows the same images as template-free
//                                 NSImages and whose NSMenu holds tray_menu()'s items; clicks
//                                 come in on the main thread, where Tk runs, and go to
//                                 Handlers::command as here; notifications through
//                                 UNUserNotificationCenter. Same interface, no other change.
// Everything runs on the UI thread; no implementation runs a loop of its own or a thread.
#include <functional>
#include <memory>
#include <string>

#include "window/connection_state.hpp"
#include "window/tk.hpp"

namespace quenvar::window::tray {

enum class Command { CONNECT, DISCONNECT, SHOW, QUIT };

// A desktop notification: a title and one or two plain sentences.
struct Notice {
  std::string summary;
  std::string body;
  bool operator==(const Notice&) const = default;
};

struct Handlers {
  // A menu item or a click on the icon. Runs on the UI thread, never inside the tray's own
  // callbacks (it may open a modal dialog).
  std::function<void(Command)> command;
  // The icon appeared on screen or went away (visible() changed).
  std::function<void()> visibility_changed;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows `state`: the icon's image, its tooltip and its menu.
  virtual void show(const ConnectionState& state) = 0;
  // The icon is on screen now (a tray draws it): the window may hide in it.
  virtual bool visible() const = 0;
  // Whether notify() would reach the user now (a notification service is there).
  virtual bool can_notify() const = 0;
  // Shows `notice`, in place of the one this tray showed last if that is still there.
  virtual void notify(const Notice& notice) = 0;
  // Hands over what is still queued, as the program ends (bounded, a local socket).
  virtual void flush() {}
};

// This system's tray; one without an icon where the desktop offers none.
std::unique_ptr<Tray> make_tray(tk::Interp& tk, Handlers handlers);

}  // namespace quenvar::window::tray
