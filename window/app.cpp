#include "window/app.hpp"

#include <system_error>
#include <thread>

#include "platform/activity_log.hpp"
#include "platform/dialog_placement.hpp"
#include "platform/platform.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/display_text.hpp"

namespace quenvar::window {

using tk::Obj;

std::atomic<int> QuenvarApp::workers_{0};

QuenvarApp::QuenvarApp(const char* argv0, Start start) : tk_(std::make_unique<tk::Interp>(argv0)) {
  // Every tool runs on a worker: in checking builds, one run from an event handler stops
  // the program at once, in tests too, rather than freezing a user's window some day.
  if constexpr (tk::CHECKS_UI_THREAD) tunnel::set_ui_event_test(&tk::handling_event);
  tk_->call({"wm", "title", ".", "Quenvar"});
  tk_->call({"wm", "geometry", ".", "920x640"});
  tk_->call({"wm", "minsize", ".", 780, 520});
  tk_->call({".", "configure", "-background", BG});
  client = std::make_shared<const service::VpnResellersClient>();
  session = service::Session{};
  _connected = false;
  _busy = false;
  try {
    tunnel::ensure_dirs();
  } catch (const std::exception& e) {
    // Started from a menu, nobody would see a line on standard error.
    tk_->call({"wm", "withdraw", "."});
    tk_->call({"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "Quenvar", "-message", e.what()});
    throw;
  }
  // The record for support lives beside the settings.
  platform::activity_log::open(tunnel::APP_DIR());
  platform::activity_log::operation("Quenvar started");
  _setup_styles();
  _build_ui();
  _try_load_icon();
  _restore_session();
  command("::quenvar::on_close", [this] { _on_close(); });
  tk_->call({"wm", "protocol", ".", "WM_DELETE_WINDOW", "::quenvar::on_close"});
  // However the window goes (close button, `destroy .`), results that arrive later
  // must find the mailbox closed rather than touch dead widgets.
  tk_->create_command("::quenvar::on_destroy", [this](const std::vector<Obj>& args) {
    if (!args.empty() && args[0].str() == ".") {
      tk_->close_mailbox();
      platform::set_dialog_placement({});
    }
    return Obj();
  });
  tk_->eval_script("bind . <Destroy> {+::quenvar::on_destroy %W}");
  // The password dialog opens over the window: it learns where from the place published
  // here (platform/dialog_placement.hpp). Bound on ".", these see every child's events too.
  tk_->create_command("::quenvar::on_placed", [this](const std::vector<Obj>& args) {
    if (!args.empty() && args[0].str() == ".") publish_dialog_placement();
    return Obj();
  });
  tk_->eval_script(
      "bind . <Configure> {+::quenvar::on_placed %W}\n"
      "bind . <Map> {+::quenvar::on_placed %W}\n"
      "bind . <Unmap> {+::quenvar::on_placed %W}");
  start_tray(start);
}

QuenvarApp::~QuenvarApp() {
  // The tray's handlers hold `this` and its bus callbacks the tray: both go first.
  tray_wait_.reset();
  tray_update_.reset();
  tray_.reset();
  watch_.reset();  // its thread ends before anything it could post to
  repair_timer_.reset();
  minute_timer_.reset();
  // The health worker ends at its next look (the widgets may be gone already).
  if (health_) health_->stopped.cancel();
  // The interpreter goes while the rest of this object is still alive; it deletes the
  // commands that hold `this` first.
  tk_.reset();
  // The log is the window's: a worker that finishes later writes nothing, and on Windows
  // the file is no longer held open (its folder can then be removed).
  platform::activity_log::close();
}

void QuenvarApp::mainloop() { tk_->mainloop(); }

std::filesystem::path QuenvarApp::resource_dir() { return platform::resource_dir(); }

int QuenvarApp::workers_running() { return workers_.load(); }

void QuenvarApp::_setup_styles() { apply_theme(*tk_); }

void QuenvarApp::_build_ui() {
  tk_->call({"grid", "columnconfigure", ".", 0, "-weight", 1});
  tk_->call({"grid", "rowconfigure", ".", 0, "-weight", 1});
  tk_->call({"ttk::frame", container});
  tk_->call({"grid", container, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk_->call({"grid", "columnconfigure", container, 0, "-weight", 1});
  tk_->call({"grid", "rowconfigure", container, 0, "-weight", 1});
  // The two screens ask for very different sizes (the sign-in screen's card is placed,
  // so it asks for none). Were that passed up, each switch would ask the fixed-size
  // window to resize, and grid would wait for a resize that never comes before it maps
  // the screen: after sign-out the window stayed empty.
  tk_->call({"grid", "propagate", container, 0});
  _build_login();
  _build_main();
  _bind_keys();
  _show_login();
}

void QuenvarApp::publish_dialog_placement() {
  // Unmapped (withdrawn, iconified), the window is no place to open a dialog over.
  if (tk_->call({"winfo", "ismapped", "."}).str() != "1") return platform::set_dialog_placement({});
  auto number = [this](const char* what) { return std::stoi(tk_->call({"winfo", what, "."}).str()); };
  platform::set_dialog_placement(
      platform::format_dialog_placement({number("rootx"), number("rooty"), number("width"), number("height")}));
}

void QuenvarApp::_show_login() {
  tk_->call({"grid", "forget", main_frame});
  tk_->call({"grid", login_frame, "-row", 0, "-column", 0, "-sticky", "nsew"});
  tk_->call({"focus", ent_user});
  check_held_traffic();
}

void QuenvarApp::_show_main() {
  tk_->call({"grid", "forget", login_frame});
  tk_->call({"grid", main_frame, "-row", 0, "-column", 0, "-sticky", "nsew"});
  sync_autostart_check();  // the entry may have been removed (or made) outside meanwhile
}

void QuenvarApp::_try_load_icon() {
  const auto path = resource_dir() / "assets" / "icon.png";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  if (!platform::trusted_file(path)) return;  // planted by another user: as if missing
  try {
    // Tcl takes file names as UTF-8; path.string() would be the ANSI code page on Windows.
    Obj image = tk_->call({"image", "create", "photo", "-file", platform::path_to_utf8(path)});
    tk_->call({"wm", "iconphoto", ".", "-default", image});
    _icon_img = image.str();
  } catch (const std::exception&) {
    // A broken icon is no reason to stop: the toolkit's default icon stays.
  }
}

void QuenvarApp::_set_busy(bool busy, bool login) {
  _busy = busy;
  busy_signing_in_ = busy && login;
  if (!busy) op_status_.clear();
  // An operation that ran on behind the sign-in screen has ended: the sign-in screen's
  // request to wait no longer holds.
  if (!busy && asked_to_wait_) {
    asked_to_wait_ = false;
    set_text(login_status, "");
  }
  const std::string& progress = login ? login_progress : main_progress;
  const std::string& cancel = login ? btn_cancel_login : btn_cancel;
  const std::string& beside = login ? login_status : lbl_status;
  if (busy) {
    tk_->call({"grid", progress});  // back into the place `grid remove` remembered
    tk_->call({progress, "start", 12});
    if (login) tk_->call({btn_login, "state", "disabled"});
    if (op_cancel_) {
      tk_->call({cancel, "state", "!disabled"});
      tk_->call({"place", cancel, "-in", beside, "-relx", 1.0, "-rely", 0.5, "-anchor", "e"});
    }
  } else {
    op_cancel_.reset();
    tk_->call({progress, "stop"});
    tk_->call({"grid", "remove", progress});
    tk_->call({"place", "forget", cancel});
    if (login) tk_->call({btn_login, "state", "!disabled"});
  }
  update_panel();
}

void QuenvarApp::start_busy(std::string status) {
  op_status_ = std::move(status);
  _set_busy(true);
}

void QuenvarApp::_on_close() {
  // With the icon in a tray the program stays there while the VPN is on; without one the
  // user learns that ending it leaves the VPN on.
  if (hide_in_tray()) return;
  if (vpn_on()) tell_vpn_stays_on();
  _quit();
}

void QuenvarApp::_quit() {
  if (tray_) tray_->flush();
  stop_health();
  stop_watching();
  tk_->close_mailbox();
  // Timers still pending (a running progress bar's) would fire into a dead window.
  tk_->eval_script("foreach id [after info] {after cancel $id}");
  tk_->call({"destroy", "."});
}

void QuenvarApp::command(const std::string& name, std::function<void()> fn) {
  tk_->create_command(name, [fn = std::move(fn)](const std::vector<Obj>&) {
    fn();
    return Obj();
  });
}

// Every text reaches a label or dialog through these two; the program's own texts are
// far inside the limits, so only text from outside is ever shortened.
void QuenvarApp::set_text(const std::string& widget, const std::string& text) {
  tk_->call({widget, "configure", "-text", shorten_for_display(text)});
}

void QuenvarApp::set_detail_with_help(const std::string& message, const std::string& help) {
  // The help, our own text, follows the (shortened) message so that no cut can take it away.
  if (help.empty()) return set_text(lbl_detail, message);
  tk_->call({lbl_detail, "configure", "-text", shorten_for_display(message) + "\n" + help});
}

std::string QuenvarApp::entry_text(const std::string& entry) { return tk_->call({entry, "get"}).str(); }

void QuenvarApp::show_dialog(const char* icon, const std::string& title, const std::string& message) {
  // A dialog over a window hidden in the tray would be hidden with it (and hold the grab).
  if (hidden_in_tray_) show_window();
  tk_->call({"tk_messageBox", "-parent", ".", "-icon", icon, "-type", "ok", "-title", title, "-message",
             shorten_for_display(message)});
}

void QuenvarApp::start_worker(std::function<void(const tk::Poster& ui)> work) {
  ++workers_;
  std::thread([work = std::move(work), ui = tk_->poster()] {
    struct Done {
      ~Done() {
        tk::release_thread_data();
        --workers_;
      }
    } done;
    try {
      work(ui);
    } catch (...) {
      // Each worker reports its own failures through `ui`; nothing may escape a thread.
    }
  }).detach();
}

void QuenvarApp::run_op(std::function<std::function<void()>()> work, std::function<void(const OpFailure&)> fail,
                        std::shared_ptr<const platform::CancelFlag> cancel) {
  start_worker([work = std::move(work), fail = std::move(fail), cancel = std::move(cancel)](const tk::Poster& ui) {
    platform::CancelScope scope(cancel);
    OpFailure failure;
    try {
      ui.post_to_ui(work());
      return;
    } catch (const platform::Cancelled&) {
      failure = {OpFailure::CANCELLED, "", ""};
    } catch (const service::ApiError& e) {
      failure = {OpFailure::REPORTED, e.message(), e.help};
    } catch (const std::exception& e) {
      failure = {OpFailure::UNEXPECTED, e.what(), ""};
    } catch (...) {
      failure = {OpFailure::UNEXPECTED, "unknown failure", ""};
    }
    ui.post_to_ui([fail, failure] { fail(failure); });
  });
}

}  // namespace quenvar::window
