// The tray on Linux (and other systems with a session bus): a StatusNotifierItem where
// the desktop has a StatusNotifierWatcher, else an XEmbed icon where an X11 tray takes
// one, else none; notifications through the session bus either way. Without a session
// bus there are neither, and the program behaves as without a tray.
#include <memory>

#include "window/tray/bus_posix.hpp"
#include "window/tray/dbusmenu_posix.hpp"
#include "window/tray/icons.hpp"
#include "window/tray/notifications_posix.hpp"
#include "window/tray/sni_posix.hpp"
#include "window/tray/tray.hpp"
#include "window/tray/xembed.hpp"

namespace quenvar::window::tray {

namespace {

class LinuxTray final : public Tray {
 public:
  LinuxTray(tk::Interp& tk, Handlers handlers) : tk_(tk), handlers_(std::move(handlers)), icons_(tk) {
    // The tray's calls come in while the bus is being read or a Tk binding runs: each
    // command and change is taken up by the event loop afterwards, as the window's own.
    later_ = [poster = tk.poster(), command = handlers_.command](Command c) {
      poster.post_to_ui([command, c] { command(c); });
    };
    bus_ = Bus::open_session();
    if (!bus_) {
      start_xembed();
      return;
    }
    bus_->on_lost([this] { bus_lost(); });
    menu_ = std::make_unique<DbusMenu>(*bus_, later_);
    sni_ = std::make_unique<StatusNotifierItem>(*bus_, icons_, later_, [this] { sni_changed(); });
    notifications_ = std::make_unique<DesktopNotifications>(*bus_);
    menu_->export_on_bus();
    sni_->start();
    notifications_->start();
  }

  // The bus goes first: no reply may reach the objects below once they are gone.
  ~LinuxTray() override {
    if (bus_) bus_->close();
  }

  void show(const ConnectionState& state) override {
    state_ = state;
    if (menu_) menu_->show(state);
    if (sni_) sni_->show(state);
    if (xembed_) xembed_->show(state);
  }

  bool visible() const override { return (sni_ && sni_->visible()) || (xembed_ && xembed_->visible()); }
  bool can_notify() const override { return notifications_ && notifications_->available(); }
  void notify(const Notice& notice) override {
    if (notifications_) notifications_->notify(notice);
  }
  void flush() override {
    if (bus_) bus_->flush();
  }

 private:
  void start_xembed() {
    if (xembed_) return;
    xembed_ = XembedIcon::create(tk_, icons_, later_, [this] { changed(); });
    if (xembed_) xembed_->show(state_);
  }

  void sni_changed() {
    // No watcher: perhaps a tray of the older protocol. A watcher's icon is shown: the
    // older one would be a second icon.
    if (sni_->watcher_missing())
      start_xembed();
    else if (sni_->visible())
      xembed_.reset();
    changed();
  }

  void bus_lost() {
    menu_.reset();
    sni_.reset();
    notifications_.reset();
    start_xembed();
    changed();
  }

  void changed() {
    const bool now = visible();
    if (now == was_visible_) return;
    was_visible_ = now;
    if (handlers_.visibility_changed) tk_.poster().post_to_ui(handlers_.visibility_changed);
  }

  tk::Interp& tk_;
  Handlers handlers_;
  std::function<void(Command)> later_;
  Icons icons_;
  ConnectionState state_;
  std::unique_ptr<Bus> bus_;
  std::unique_ptr<DbusMenu> menu_;
  std::unique_ptr<StatusNotifierItem> sni_;
  std::unique_ptr<DesktopNotifications> notifications_;
  std::unique_ptr<XembedIcon> xembed_;
  bool was_visible_ = false;
};

}  // namespace

std::unique_ptr<Tray> make_tray(tk::Interp& tk, Handlers handlers) {
  return std::make_unique<LinuxTray>(tk, std::move(handlers));
}

}  // namespace quenvar::window::tray
