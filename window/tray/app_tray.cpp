// The window's side of the tray (QuenvarApp's members for it): what the icon shows after
// each change of the connection panel and which change is told in a notification, the
// icon's commands, closing the window while the VPN is on, starting hidden at sign-in to
// the computer, and the check box for that.
#include <system_error>

#include "platform/autostart.hpp"
#include "platform/text.hpp"
#include "service/preferences.hpp"
#include "window/app.hpp"
#include "window/tray/notes.hpp"
#include "window/tray/notices.hpp"

namespace quenvar::window {

using tk::Obj;

namespace {

// A server's name from the service, as the tray and notifications may carry it (valid
// UTF-8 is all the bus takes, and a tooltip is short).
std::string for_tray(const std::string& server) { return text::first_chars(text::decode_utf8(server), 60); }

}  // namespace

void QuenvarApp::start_tray(Start start) {
  tray_ = tray::make_tray(*tk_, {[this](tray::Command c) { tray_command(c); }, [this] { tray_visibility_changed(); }});
  tray_show(connection_state());
  if (start == Start::AUTOSTART) {
    // Before the window is first drawn: it never flashes up. Where no tray takes the icon
    // soon, it shows after all (a program hidden where nothing leads back to it is lost).
    tk_->call({"wm", "withdraw", "."});
    hidden_in_tray_ = true;
    tray_visibility_changed();
  }
}

void QuenvarApp::tray_state_changed() {
  // Taken up once the event at hand is handled: an operation's end passes through
  // states that last no longer than its handler (a Disconnect's end shows "connected"
  // for a moment before "not connected"), which the tray must not take for changes.
  if (tray_update_ && tray_update_->pending()) return;
  tray_update_ = std::make_unique<tk::Timer>(std::chrono::milliseconds(0), [this] { tray_show(connection_state()); });
}

void QuenvarApp::tray_show(const ConnectionState& shown) {
  ConnectionState state = shown;
  state.server = for_tray(shown.server);
  if (tray_state_ && *tray_state_ == state) return;
  const auto before = tray_state_;
  tray_state_ = state;
  if (!tray_) return;
  tray_->show(state);
  if (!before) return;
  const auto notice = tray::notice_for(*before, state);
  if (notice && tray_->can_notify() && service::load_preferences().notifications) tray_->notify(*notice);
}

void QuenvarApp::tray_command(tray::Command command) {
  switch (command) {
    case tray::Command::CONNECT:
      // Without an account or a server, the window is where one is chosen.
      if (!session.user || !_selected_server()) return show_window();
      return _on_connect();
    case tray::Command::DISCONNECT:
      return _on_disconnect();
    case tray::Command::SHOW:
      return show_window();
    case tray::Command::QUIT:
      if (vpn_on() && tray_ && tray_->can_notify()) tray_->notify(tray::vpn_stays_on());
      return _quit();
  }
}

void QuenvarApp::show_window() {
  hidden_in_tray_ = false;
  tray_wait_.reset();
  tk_->call({"wm", "deiconify", "."});
  tk_->call({"raise", "."});
  tk_->call({"focus", "-force", "."});
}

void QuenvarApp::tray_visibility_changed() {
  if (!hidden_in_tray_ || (tray_ && tray_->visible())) return;
  if (tray_wait_ && tray_wait_->pending()) return;
  // A panel that restarts takes its icons back within moments; a tray that is gone for
  // good leaves the window nowhere: then it shows.
  tray_wait_ = std::make_unique<tk::Timer>(TRAY_WAIT, [this] {
    if (hidden_in_tray_ && !(tray_ && tray_->visible())) show_window();
  });
}

bool QuenvarApp::vpn_on() const {
  const auto kind = connection_state().kind;
  return _connected || kind == ConnectionKind::TRAFFIC_HELD || kind == ConnectionKind::RECONNECTING;
}

bool QuenvarApp::hide_in_tray() {
  if (!tray_ || !tray_->visible() || !vpn_on()) return false;
  tk_->call({"wm", "withdraw", "."});
  hidden_in_tray_ = true;
  if (!said_in_tray_ && tray_->can_notify()) {
    said_in_tray_ = true;
    tray_->notify(tray::still_in_tray());
  }
  return true;
}

void QuenvarApp::tell_vpn_stays_on() {
  if (tray_ && tray_->can_notify()) return tray_->notify(tray::vpn_stays_on());
  if (!tray::stays_on_note_wanted()) return;
  tk_->eval_script(R"tcl(
    proc ::quenvar::stays_on_note {w message} {
      catch {destroy $w}
      toplevel $w -background #121a2b -padx 20 -pady 16
      wm title $w Quenvar
      wm resizable $w 0 0
      if {[winfo viewable .]} {wm transient $w .}
      set ::quenvar::var_dont_show 0
      ttk::label $w.msg -text $message -style Panel.TLabel -wraplength 380
      ttk::checkbutton $w.again -text "Don't show again" -variable ::quenvar::var_dont_show
      ttk::button $w.ok -text OK -style Accent.TButton -command [list destroy $w]
      grid $w.msg -sticky w -pady {0 12}
      grid $w.again -sticky w -pady {0 12}
      grid $w.ok -sticky e
      bind $w <Return> [list $w.ok invoke]
      bind $w <Escape> [list $w.ok invoke]
      focus $w.ok
      catch {grab $w}
      tkwait window $w
      return $::quenvar::var_dont_show
    }
  )tcl");
  const bool dont_show =
      tk_->call({"::quenvar::stays_on_note", tray::STAYS_ON_DIALOG, tray::VPN_STAYS_ON_LINE}).str() == "1";
  if (!dont_show) return;
  try {
    tray::stop_stays_on_note();
  } catch (const std::exception&) {
    // Not remembered: the note comes again next time, which is all that is lost.
  }
}

void QuenvarApp::build_autostart_check() {
  // The box and, beside it, its text in a label that wraps within the panel (a check
  // button's own text cannot wrap to the width it is given); a click on the text ticks it.
  const std::string row = tk::child(conn_panel, "autostart_row");
  const std::string text = tk::child(row, "text");
  tk_->call({"ttk::frame", row, "-style", "Panel.TFrame"});
  tk_->call({"grid", row, "-row", 10, "-column", 0, "-sticky", "ew", "-pady", Obj::list({12, 0})});
  tk_->call({"grid", "columnconfigure", row, 1, "-weight", 1});
  command("::quenvar::toggle_autostart", [this] { toggle_autostart(); });
  tk_->call({"ttk::checkbutton", chk_autostart, "-variable", var_autostart, "-command", "::quenvar::toggle_autostart"});
  tk_->call({"grid", chk_autostart, "-row", 0, "-column", 0, "-sticky", "nw"});
  tk_->call({"ttk::label", text, "-text", AUTOSTART_TEXT, "-style", "PanelMuted.TLabel", "-width", 1, "-wraplength",
             WRAP_WIDTH - 24, "-justify", "left"});
  tk_->call({"grid", text, "-row", 0, "-column", 1, "-sticky", "ew"});
  tk_->call({"bind", text, "<Configure>", Obj::list({"::quenvar::wrap_label", text, "%w", WRAP_WIDTH - 24})});
  tk_->call({"bind", text, "<Button-1>", Obj::list({chk_autostart, "invoke"})});
  sync_autostart_check();
}

void QuenvarApp::sync_autostart_check() { tk_->set_var(var_autostart, platform::autostart::enabled() ? 1 : 0); }

void QuenvarApp::toggle_autostart() {
  const bool want = tk_->get_var(var_autostart).value_or("0") == "1";
  try {
    if (want)
      platform::autostart::enable(platform::autostart::program_path());
    else
      platform::autostart::disable();
  } catch (const std::exception& e) {
    sync_autostart_check();
    show_dialog("error", "Start at sign-in", std::string("The setting could not be changed: ") + e.what());
    return;
  }
  sync_autostart_check();
}

}  // namespace quenvar::window
