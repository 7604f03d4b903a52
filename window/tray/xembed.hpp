#pragma once
// The tray icon for X11 trays that speak only XEmbed (the system tray protocol), through
// Tk's own tktray extension: the image of the state, a left click for the window, the menu
// on a right click. Used where no StatusNotifierWatcher is on the session bus. Compiled
// everywhere; where tktray cannot be loaded there is no icon.
#include <functional>
#include <memory>
#include <string>

#include "window/tk.hpp"
#include "window/tray/icons.hpp"
#include "window/tray/tray_view.hpp"

namespace quenvar::window::tray {

class XembedIcon {
 public:
  // Null when Tk has no tktray. `command` and `changed` (docked() changed) run from Tk's
  // event bindings.
  static std::unique_ptr<XembedIcon> create(tk::Interp& tk, const Icons& icons, std::function<void(Command)> command,
                                            std::function<void()> changed);
  ~XembedIcon();
  XembedIcon(const XembedIcon&) = delete;
  XembedIcon& operator=(const XembedIcon&) = delete;

  void show(const ConnectionState& state);
  // Embedded in a tray now.
  bool visible() const { return docked_; }

 private:
  XembedIcon(tk::Interp& tk, const Icons& icons);
  void refresh_docked();

  tk::Interp& tk_;
  const Icons& icons_;
  std::function<void()> changed_;
  std::vector<MenuItem> items_;
  bool docked_ = false;
};

}  // namespace quenvar::window::tray
