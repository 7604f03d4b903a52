// The connection panel: the engine hint, Connect and Disconnect, the check for a tunnel
// left running at sign-in, and the engine preparation after every sign-in.
//
// Connect and Disconnect take the busy flag; the engine preparation does not, so it may
// overlap a connect (tunnel control serialises provisioning itself).
#include "service/http.hpp"
#include "service/wireguard_conf.hpp"
#include "platform/platform.hpp"
#include "tunnel/vpn_manager.hpp"

#include "platform/activity_log.hpp"
#include "service/preferences.hpp"
#include "window/app.hpp"

namespace quenvar::window {

using tk::Obj;

namespace {

// The system name is asked anew each time: a hint or tip is picked when it is shown.
std::string ready_hint(const std::string& system) {
  std::string hint = "Ready. Choose a location and press Connect.\n";
  if (system == "Windows") return hint + "Windows may ask once for permission to enable the VPN.";
  if (system == "Darwin") return hint + "macOS may ask for your password to enable the VPN.";
  return hint + "You may be asked for your password to enable the VPN.";
}

std::string connect_tip(const std::string& system) {
  if (system == "Windows") return "If Windows asks for permission, choose Yes.";
  if (system == "Darwin") return "If macOS asks for your password, enter it to allow the VPN.";
  return "If asked for your password, enter it to allow the VPN.";
}

// An approval the user cancelled or was refused changed nothing: one quiet line, as after
// the window's own Cancel, and no error dialog.
bool approval_withheld(const tunnel::ConnectResult& result) {
  return !result.ok && result.approval != tunnel::Approval::NOT_IN_QUESTION;
}

// The activity log's line for the result of `step` ("connect"), `done` when it went through.
std::string result_entry(const char* step, const char* done, const tunnel::ConnectResult& result) {
  if (approval_withheld(result))
    return std::string(step) + " approval " +
           (result.approval == tunnel::Approval::CANCELLED ? "cancelled" : "refused") + ": " + result.message;
  return result.ok ? std::string(done) : std::string(step) + " failed: " + result.message;
}

}  // namespace

std::string QuenvarApp::_backend_hint() {
  const std::string system = platform::system_name();
  if (tunnel::engine_ready()) return ready_hint(system);
  // Only Windows ships the engine with the program; the others get it from where it is kept.
  if (system == "Linux")
    return "The WireGuard tools will be installed from your distribution's packages on first Connect.";
  if (system == "Darwin") return "The WireGuard tools will be installed with Homebrew on first Connect.";
  return "VPN engine will be prepared on first Connect (included with Quenvar).";
}

void QuenvarApp::_prepare_engine_bg() {
  const std::string system = platform::system_name();
  // Linux and macOS install the WireGuard tools now, and may ask for a password for it:
  // the panel says what the prompt is about.
  const bool installs = system != "Windows" && !tunnel::engine_ready();
  if (installs && !_connected && !_busy) set_text(lbl_detail, INSTALLING_ENGINE);
  start_op([] { return tunnel::ensure_wireguard_engine(); },
           // While connected, or while an operation runs, the detail is theirs.
           [this, installs](const tunnel::ConnectResult& result) {
             if (_connected || _busy) return;
             // A failed install names its cause; the next Connect tries again.
             if (installs && !result.ok)
               set_detail_with_help(result.message, result.help);
             else
               set_text(lbl_detail, _backend_hint());
           },
           // A convenience only: a failed preparation is retried by the next Connect.
           [this, installs](const OpFailure&) {
             if (installs && !_connected && !_busy) set_text(lbl_detail, _backend_hint());
           });
}

void QuenvarApp::_on_connect() {
  if (_busy) return;
  // While a connection that needs repair is up, the same button reconnects it.
  if (reconnect_offered()) return _on_reconnect();
  const auto server = _selected_server();
  if (!server || !session.user) {
    show_dialog("info", "Select a server", "Choose a server first.");
    return;
  }
  const UserAccount account = *session.user;
  if (account.wg_private_key.empty() || account.wg_ip.empty()) {
    show_dialog("error", "Account not ready", "This account has no VPN credentials. Contact support.");
    return;
  }
  platform::activity_log::operation("connect to " + server->label() + " started");
  auto cancel = new_cancel_flag();
  start_busy(CONNECTING);
  set_text(lbl_detail, "Starting secure tunnel…\n" + connect_tip(platform::system_name()));
  tunnel::ConnectOptions options;
  options.allow_local_network = service::load_preferences().allow_local_network;
  start_op(
      [account, server = *server, options] {
        return tunnel::connect_wireguard(service::build_wireguard_conf(account, server), tunnel::TUNNEL_NAME, options);
      },
      [this, server = *server](const tunnel::ConnectResult& result) { _connect_done(result, server); },
      op_failed(&QuenvarApp::connect_cancelled), cancel);
}

void QuenvarApp::_connect_done(const tunnel::ConnectResult& result, const std::optional<Server>& server) {
  // The routes changed (or may have): kept connections to the service would lead nowhere.
  service::http::forget_connections();
  if (!session.user && result.ok) {
    // Signed out while the tunnel came up: nobody asked for it any more. Take it down
    // again, still busy, so a new sign-in waits for that to finish.
    start_disconnect();
    return;
  }
  outcome_.reset();  // the headline says connected or not
  _set_busy(false);
  platform::activity_log::operation(result_entry("connect", "connected", result));
  // A connect that finishes after sign-out has no account to record: saving then would
  // replace the remembered username with an empty one.
  if (session.user) _save_session();
  if (result.ok) {
    const std::string label = server ? server->label() : std::string("VPN");
    connected_server_ = server;
    repair_.new_connection();  // the user's own connection: no repair of an earlier one goes on
    // Linux's helper and the Windows tunnel service hold traffic back should the tunnel
    // die; macOS's wg-quick does not.
    const std::string unprotected =
        platform::system_name() == "Darwin" ? std::string("\n") + NO_LEAK_PROTECTION_MACOS : std::string();
    show_connected("Connected — protected", result.message + unprotected + "\n\n" + label, label,
                   std::chrono::seconds{0});
  } else {
    // The dialog keeps the message as it is; the panel adds the line of plain help.
    set_detail_with_help(result.message, result.help);
    if (!approval_withheld(result)) show_dialog("error", "Could not connect", result.message);
  }
}

void QuenvarApp::_on_disconnect() {
  if (_busy) return;
  platform::activity_log::operation("disconnect started");
  start_disconnect();
}

void QuenvarApp::start_disconnect() {
  auto cancel = new_cancel_flag();
  start_busy(DISCONNECTING);  // also when already busy: the cancel is now this step's
  start_op([] { return tunnel::disconnect_wireguard(tunnel::TUNNEL_NAME); },
           [this](const tunnel::ConnectResult& result) { _disconnect_done(result); },
           [this, failed = op_failed(&QuenvarApp::disconnect_cancelled)](const OpFailure& failure) {
             // Behind the sign-in screen the card says what that leaves: no dialog.
             if (failure.kind == OpFailure::CANCELLED || session.user) return failed(failure);
             show_failure(failure.message, failure.help);
             still_connected_after_sign_out();
           },
           cancel);
}

void QuenvarApp::still_connected_after_sign_out() { set_text(login_status, STILL_CONNECTED_AFTER_SIGN_OUT); }

void QuenvarApp::_disconnect_done(const tunnel::ConnectResult& result) {
  service::http::forget_connections();
  platform::activity_log::operation(result_entry("disconnect", "disconnected", result));
  if (!result.ok) {
    // The tunnel is still up (also one that came up after sign-out): the window keeps
    // saying so and offers Disconnect again. An approval withheld changed nothing: the
    // headline stays the connection's, as after the window's own Cancel.
    _connected = true;
    if (approval_withheld(result))
      outcome_.reset();
    else
      outcome_ = "Disconnect issue";
    _set_busy(false);
    set_detail_with_help(result.message, result.help);
    // Behind the sign-in screen nobody sees the panel: the sign-in card says it instead.
    if (!session.user) still_connected_after_sign_out();
    return;
  }
  _set_busy(false);
  // Leak protection went with the tunnel: the user's network is as it was.
  show_not_connected(result.message + " " + NETWORK_RESTORED + "\n\n" + _backend_hint());
}

void QuenvarApp::check_running_tunnel() {
  // Asking may run a program (sc on Windows, wg as root) that takes seconds: a worker asks,
  // and until the answer is in the panel is busy, so Connect is not offered for a tunnel
  // that may already run.
  start_busy(CHECKING_FOR_TUNNEL);
  start_op(
      [] {
        struct Found {
          bool running = false, held = false;
          std::optional<tunnel::LastConfiguration> last;
        } found;
        found.running = tunnel::tunnel_running(tunnel::TUNNEL_NAME);
        found.held = !found.running && tunnel::leak_protection_on();
        try {
          if (found.running || found.held) found.last = tunnel::last_configuration(tunnel::TUNNEL_NAME);
        } catch (...) {
          // Without the program's record the panel names no server.
        }
        return found;
      },
      [this](const auto& found) { running_check_done(found.running, found.held, found.last); },
      // No answer is taken as "none runs": Connect then replaces whatever there is.
      [this](const OpFailure&) { running_check_done(false, false, std::nullopt); });
}

void QuenvarApp::running_check_done(bool running, bool held, const std::optional<tunnel::LastConfiguration>& last) {
  _set_busy(false);
  // Signed out while asking: the next sign-in asks again.
  if (!session.user) return;
  // The engine preparation may ask for an approval of its own: only after this answer.
  _prepare_engine_bg();
  // The program's own record of its last Connect names the server, when the list has it.
  std::optional<Server> server;
  if (last)
    for (const auto& s : session.servers)
      if (!last->endpoint_host.empty() && s.ip == last->endpoint_host) {
        server = s;
        break;
      }
  if (!running && held) {
    platform::activity_log::operation("leak protection holds the traffic without a tunnel");
    connected_server_ = server;
    return show_traffic_held(server ? server->label() : std::string(EARLIER_CONNECTION));
  }
  if (!running) {
    // A sign-out while busy skips its disconnect and leaves the old state behind; with
    // no tunnel up, that state would offer Disconnect and refuse Connect.
    show_not_connected(std::nullopt);
    return;
  }
  platform::activity_log::operation("a connection made earlier is running");
  connected_server_ = server;
  show_connected("Connected",
                 "A VPN connection made earlier is running, through " +
                     (server ? server->label() : std::string("a server")) + ".\nDisconnect ends it.",
                 server ? server->label() : std::string(EARLIER_CONNECTION), last ? last->age : std::nullopt);
}

void QuenvarApp::show_connected(const std::string& status, const std::string& detail, const std::string& server_label,
                                std::optional<std::chrono::seconds> connected_for) {
  _connected = true;
  connected_status_ = status;
  connected_detail_ = detail;
  connected_label_ = server_label;
  connected_since_.reset();
  if (connected_for) connected_since_ = std::chrono::steady_clock::now() - *connected_for;
  no_reply_ = false;
  dns_reset_ = false;
  traffic_held_ = false;
  outcome_.reset();
  update_panel();
  set_text(lbl_detail, detail);
  start_health(connected_for);
  start_watching();
}

void QuenvarApp::show_traffic_held(const std::string& server_label) {
  // The window stays in the connected state: Disconnect is what restores the network.
  _connected = true;
  traffic_held_ = true;
  no_reply_ = dns_reset_ = false;
  connected_label_ = server_label;
  outcome_.reset();
  stop_health();
  stop_watching();
  update_panel();
  set_text(lbl_detail, traffic_held_detail());
}

std::string QuenvarApp::traffic_held_detail() const {
  const bool local = service::load_preferences().allow_local_network;
  return std::string(TRAFFIC_HELD_DETAIL) + "\n" + (local ? LOCAL_NETWORK_ALLOWED : LOCAL_NETWORK_BLOCKED) + "\n\n" +
         connected_label_;
}

void QuenvarApp::show_not_connected(const std::optional<std::string>& detail) {
  _connected = false;
  connected_server_.reset();
  no_reply_ = dns_reset_ = traffic_held_ = false;
  outcome_.reset();
  stop_health();
  stop_watching();
  update_panel();
  if (detail) set_text(lbl_detail, *detail);
}

void QuenvarApp::update_panel() {
  const bool reconnect = reconnect_offered();
  tk_->call({btn_connect, "configure", "-text", reconnect ? "Reconnect" : "Connect"});
  tk_->call({btn_connect, "state", (_connected && !reconnect) || _busy ? "disabled" : "!disabled"});
  // Disconnect stays enabled while an operation runs (the press is ignored then), but a
  // red button would offer what the window does not do now: it looks disabled.
  // (append: GCC 12 warns wrongly, -Wrestrict bug 105651, on "!" + a string.)
  const std::string waiting = _busy ? std::string(WAITING) : std::string("!").append(WAITING);
  tk_->call({btn_disconnect, "state", Obj::list({_connected ? "!disabled" : "disabled", waiting})});
  set_text(lbl_status, panel_status());
  // Between the tries of a repair, its way out stands beside the headline as an
  // operation's does.
  if (!_busy) {
    if (repair_.reconnecting()) {
      tk_->call({btn_cancel, "state", "!disabled"});
      tk_->call({"place", btn_cancel, "-in", lbl_status, "-relx", 1.0, "-rely", 0.5, "-anchor", "e"});
    } else {
      tk_->call({"place", "forget", btn_cancel});
    }
  }
  show_panel_server();
}

std::string QuenvarApp::panel_status() const {
  if (_busy && !op_status_.empty()) return op_status_;
  if (outcome_) return *outcome_;
  if (_connected && traffic_held_) return TRAFFIC_HELD;
  if (_connected && repair_.reconnecting()) return RECONNECTING;
  // Also once the tries have stopped: the server did not answer them.
  if (_connected && (no_reply_ || repair_.phase() == Repair::Phase::STOPPED)) return CONNECTED_NO_REPLY;
  if (_connected && dns_reset_) return CONNECTED_DNS_OUTSIDE;
  if (_connected) return connected_status_;
  return "Not connected";
}

ConnectionState QuenvarApp::connection_state() const {
  ConnectionState state;
  if (_busy && busy_signing_in_)
    state.kind = ConnectionKind::NOT_CONNECTED;
  else if (_busy && op_status_ == CONNECTING)
    state.kind = ConnectionKind::CONNECTING;
  else if (_busy && op_status_ == DISCONNECTING)
    state.kind = ConnectionKind::DISCONNECTING;
  else if (_connected && traffic_held_)
    state.kind = ConnectionKind::TRAFFIC_HELD;
  else if (_connected && ((_busy && op_status_ == RECONNECTING) || repair_.reconnecting()))
    state.kind = ConnectionKind::RECONNECTING;
  else if (_connected)
    state.kind = no_reply_ || repair_.phase() == Repair::Phase::STOPPED ? ConnectionKind::NO_REPLY
                                                                         : ConnectionKind::CONNECTED;
  state.dns_reset = _connected && dns_reset_;
  state.automatic = state.kind == ConnectionKind::RECONNECTING && repair_.reconnecting();
  if (_connected) {
    state.server = connected_label_;
  } else if (session.selected_server_id) {
    if (const auto server = _find_server(*session.selected_server_id)) state.server = server->label();
  }
  return state;
}

void QuenvarApp::show_panel_server() {
  // Last of update_panel(), and after a new pick in the table: the tray shows the same.
  tray_state_changed();
  if (_connected) {
    set_text(lbl_selected, connected_label_);
    return;
  }
  const auto server = session.selected_server_id ? _find_server(*session.selected_server_id) : std::nullopt;
  set_text(lbl_selected, server ? server->label() : std::string(NO_SERVER_SELECTED));
}

}  // namespace quenvar::window
