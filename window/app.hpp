#pragma once
// QuenvarApp: the program's one window. Its member functions are spread over files by
// concern: app.cpp (construction, screens, busy state, icon, close, the helpers over the
// bridge, workers and start_op), styles.cpp (the theme, shared with the password dialog:
// theme.hpp), login_screen.cpp / main_screen.cpp
// (layout), sign_in.cpp (sign-in, sign-out, the session file), server_list.cpp (the
// server table, refresh, the main screen's failure report), connection.cpp (the
// connection panel: connect, disconnect, the running-tunnel check, held traffic),
// health.cpp (the health line), repair_ui.cpp (network changes, resumes, DNS resets,
// Reconnect and its tries; the plan itself in repair.hpp), restore_network.cpp (the
// sign-in card's Restore normal internet), tray/app_tray.cpp (the tray icon,
// notifications, close and start at sign-in) and keyboard.cpp (keys and cancel). Beside
// them: connection_state.hpp (what the connection is doing, as one value),
// server_rows.hpp (the table's rows), display_text.hpp (outside text shortened), tk.hpp
// and tk_text.hpp (the Tk bridge) and main.cpp (the program's main).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cancel.hpp"
#include "platform/network_watch.hpp"
#include "service/api_client.hpp"
#include "service/records.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/connection_state.hpp"
#include "window/health.hpp"
#include "window/repair.hpp"
#include "window/server_rows.hpp"
#include "window/theme.hpp"
#include "window/tk.hpp"
#include "window/tray/tray.hpp"

namespace quenvar::window {

// The width (px) at which labels that show outside text wrap at most; the connection
// panel asks for it.
inline constexpr int WRAP_WIDTH = 280;

// The connection panel's text while the session has no selected server.
inline constexpr const char* NO_SERVER_SELECTED = "Select a server, then Connect";
// The panel's server while a tunnel found at sign-in leads to a server not in the list.
inline constexpr const char* EARLIER_CONNECTION = "A connection made earlier";
// What the window says after a cancel.
inline constexpr const char* SIGN_IN_CANCELLED = "Sign-in cancelled.";
inline constexpr const char* CONNECT_CANCELLED = "Connect cancelled: nothing was changed.";
inline constexpr const char* DISCONNECT_CANCELLED = "Disconnect cancelled: the VPN is still running.";
inline constexpr const char* REFRESH_CANCELLED = "Refresh cancelled.";
// The sign-in card after a sign-out whose disconnect failed or was cancelled.
inline constexpr const char* STILL_CONNECTED_AFTER_SIGN_OUT =
    "Signed out. The VPN is still connected: sign in again to disconnect it.";
// The detail while the engine preparation installs the WireGuard tools (Linux, macOS).
inline constexpr const char* INSTALLING_ENGINE = "Installing the WireGuard tools…";
// How long a window started hidden (or hidden in a tray that went away) waits for a tray
// to show the icon before it shows itself.
inline constexpr std::chrono::milliseconds TRAY_WAIT{3000};
// The main screen's check box for the autostart entry.
inline constexpr const char* AUTOSTART_TEXT = "Start Quenvar when I sign in to this computer";
// The headlines while the user's Connect and Disconnect run.
inline constexpr const char* CONNECTING = "Connecting…";
inline constexpr const char* DISCONNECTING = "Disconnecting…";
// After a Disconnect: leak protection and DNS went with the tunnel.
inline constexpr const char* NETWORK_RESTORED = "Your normal internet connection is back.";
// The sign-in card while leak protection holds the traffic with no tunnel up.
inline constexpr const char* TRAFFIC_HELD_AT_SIGN_IN =
    "Leak protection from an earlier VPN connection still holds this computer's traffic back, so Quenvar cannot "
    "reach your account.";
inline constexpr const char* RESTORE_NETWORK = "Restore normal internet";
inline constexpr const char* RESTORING_NETWORK = "Restoring your normal internet connection…";
// What the panel says while a repair connects the same server again (repair_ui.cpp).
inline constexpr const char* RECONNECTING = "Reconnecting…";
inline constexpr const char* RECONNECT_CANCELLED = "Reconnect cancelled: the connection is as it was.";
// The health line while it looks again after a network change or a resume.
inline constexpr const char* CHECKING_CONNECTION = "Checking the connection…";
// The headline and detail when the system changed DNS while connected.
inline constexpr const char* CONNECTED_DNS_OUTSIDE = "Connected — DNS outside the VPN";
inline constexpr const char* DNS_RESET_DETAIL =
    "The system changed this computer's DNS settings: names may now be looked up outside the VPN, where your "
    "network can see them. Reconnect puts the VPN's DNS back.";
// The headline and detail when the tunnel went away while leak protection holds.
inline constexpr const char* TRAFFIC_HELD = "VPN stopped — traffic held back";
inline constexpr const char* TRAFFIC_HELD_DETAIL =
    "The VPN stopped outside Quenvar. Leak protection holds your traffic back: nothing leaves unprotected. "
    "Reconnect, or Disconnect to restore your normal internet connection.";
// Under TRAFFIC_HELD_DETAIL: what the setting for the local network lets through.
inline constexpr const char* LOCAL_NETWORK_ALLOWED =
    "Printers and other devices on your local network stay reachable (setting \"allow_local_network\").";
inline constexpr const char* LOCAL_NETWORK_BLOCKED =
    "Your local network is blocked too (setting \"allow_local_network\").";
// Under the connected detail on macOS, where the tunnel has no leak protection yet.
inline constexpr const char* NO_LEAK_PROTECTION_MACOS =
    "Leak protection is not available on macOS yet: should the VPN stop, traffic leaves unprotected.";
// The detail after the automatic tries ended without an answer.
inline constexpr const char* REPAIR_STOPPED =
    "Connecting again did not help. Press Reconnect to try once more, or choose another server.";
// The status while the sign-in asks whether a tunnel runs already.
inline constexpr const char* CHECKING_FOR_TUNNEL = "Checking for a running VPN…";

class QuenvarApp {
 public:
  // How the program was started: by the user, or at sign-in to the computer
  // (--autostart), when it opens hidden in the tray if there is one.
  enum class Start { WINDOW, AUTOSTART };

  // Starts Tk on the calling thread (the UI thread) and builds the window. Raises
  // tk::Error without a display, and whatever ensure_dirs raises.
  explicit QuenvarApp(const char* argv0 = "quenvar", Start start = Start::WINDOW);
  ~QuenvarApp();
  QuenvarApp(const QuenvarApp&) = delete;
  QuenvarApp& operator=(const QuenvarApp&) = delete;

  // Runs the event loop until the window is destroyed.
  void mainloop();

  static std::filesystem::path resource_dir();

  // Workers started by any window that have not finished yet.
  static int workers_running();

 private:
  friend struct AppProbe;  // test-facing accessor, defined by the tests and the benchmark

  using Server = service::Server;
  using UserAccount = service::UserAccount;

  // Start-up, layout and busy state.
  void _setup_styles();
  void _build_ui();
  void _build_login();
  void _build_main();
  void build_header();            // the account's name and Sign out
  void build_server_panel();      // Refresh, the filter and the table
  void build_server_table();      // the table and its scroll bar
  void bind_server_table_keys();  // Tab, Home, End, Page Up and Page Down in the table
  void build_connection_panel();  // the selected server, Connect, Disconnect, the status
  void build_connection_lines();  // under the status: health, detail, progress, account
  void _show_login();
  void _show_main();
  void _try_load_icon();
  void _set_busy(bool busy, bool login = false);
  // The busy state of a main-screen operation whose headline says `status` meanwhile
  // (empty: the headline stays as it was).
  void start_busy(std::string status);
  void _on_close();
  void _quit();                     // ends the program; the tunnel stays as it is
  void publish_dialog_placement();  // where the password dialog is to open: over the window

  // Sign-in, sign-out and the session file.
  void _restore_session();
  void _on_login();
  void _login_ok(UserAccount account, std::vector<Server> servers);
  void _login_fail(const std::string& message, const std::string& help = "");
  void _save_session();
  void _logout();
  void select_password();  // after a failed or cancelled sign-in

  // The server list, and the main screen's one failure report.
  void _populate_servers(const std::vector<Server>& servers);
  void _apply_filter();
  void _on_select_server();
  std::optional<Server> _find_server(long long server_id) const;
  std::optional<Server> _selected_server();
  void _refresh_servers();
  void _servers_ok(std::vector<Server> servers);
  void _op_fail(const std::string& message, const std::string& help = "");
  void show_failure(const std::string& message, const std::string& help);  // _op_fail without its dialog

  // The connection panel: engine hint, connect, disconnect, the running-tunnel check at
  // sign-in and the engine preparation that follows it.
  std::string _backend_hint();
  void _prepare_engine_bg();  // in the background, beside whatever else runs
  void _on_connect();
  void _connect_done(const tunnel::ConnectResult& result, const std::optional<Server>& server);
  void _on_disconnect();
  void start_disconnect();  // the disconnect worker, in the busy state
  void _disconnect_done(const tunnel::ConnectResult& result);
  void still_connected_after_sign_out();  // the sign-in card says so
  void check_running_tunnel();            // at sign-in, on a worker; the panel is busy meanwhile
  void running_check_done(bool running, bool held, const std::optional<tunnel::LastConfiguration>& last);
  void show_traffic_held(const std::string& server_label);  // the tunnel gone, leak protection holding
  std::string traffic_held_detail() const;

  // The sign-in screen's way out of leak protection left holding without a tunnel
  // (restore_network.cpp): the program was killed, the tunnel crashed meanwhile.
  void check_held_traffic();
  void show_restore_network(bool offered);
  void _on_restore_network();
  // Entering the connected and not-connected states: the detail and the health line with them.
  void show_connected(const std::string& status, const std::string& detail, const std::string& server_label,
                      std::optional<std::chrono::seconds> connected_for);
  void show_not_connected(const std::optional<std::string>& detail);
  // Redraws what the connection panel derives from the state (_connected, _busy and the
  // headlines below): Connect, Disconnect, the headline and the server the panel names.
  // Every change of that state ends here.
  void update_panel();
  std::string panel_status() const;
  ConnectionState connection_state() const;  // what update_panel() shows, as one value
  void show_panel_server();  // lbl_selected: the connected server, else the one Connect will use

  // The health line under the connection panel (health.cpp): started when a connect
  // succeeds or a running tunnel is found, stopped on disconnect, sign-out and close.
  void start_health(std::optional<std::chrono::seconds> connected_for, bool checking = false);
  void stop_health();
  void health_worker(const tk::Poster& ui, const std::shared_ptr<HealthRun>& run,
                     const std::shared_future<void>& before,
                     std::optional<std::chrono::steady_clock::time_point> since, bool checking);
  void tunnel_stopped_outside(bool traffic_held);  // the health worker found the interface gone
  void health_seen(const std::string& text, bool no_reply, bool answered);  // a look of the health worker

  // Repair after a network change, a resume or a DNS reset (repair_ui.cpp; the plan in
  // repair.hpp): the watch while connected, a fresh look, Reconnect and its tries.
  void start_watching();
  void stop_watching();
  void repair_event(Repair::Event event);  // feeds the plan and does what it asks
  void arm_repair_timer();
  void arm_minute_timer();
  void look_again();  // a fresh run of the health line, probing at once
  void dns_state_seen(bool reset);
  void _on_reconnect();  // the Reconnect button
  void start_reconnect(bool automatic);
  void reconnect_done(const tunnel::ConnectResult& result, bool automatic);
  void reconnect_cancelled();
  void cancel_repair();  // the Cancel beside "Reconnecting…" between tries
  bool reconnect_offered() const;
  std::string repair_detail() const;

  // The tray icon and notifications, and starting at sign-in (window/tray/app_tray.cpp).
  void start_tray(Start start);
  void tray_state_changed();  // update_panel()'s last step: the tray follows
  void tray_show(const ConnectionState& state);
  void tray_command(tray::Command command);
  void show_window();  // out of the tray: shown, raised, focused
  void tray_visibility_changed();
  bool vpn_on() const;  // the tunnel (or leak protection) outlives the program if it ends now
  bool hide_in_tray();  // on close: true when the window hid instead
  void tell_vpn_stays_on();
  void build_autostart_check();  // the main screen's "Start Quenvar when I sign in…"
  void sync_autostart_check();
  void toggle_autostart();

  // A way out of long waits and the keys (keyboard.cpp).
  void _bind_keys();
  void on_escape();
  std::shared_ptr<const platform::CancelFlag> new_cancel_flag();  // for the operation starting now
  void cancel_operation();
  void login_cancelled();
  void connect_cancelled();
  void disconnect_cancelled();
  void refresh_cancelled();

  // Small helpers over the bridge.
  void command(const std::string& name, std::function<void()> fn);
  void set_text(const std::string& widget, const std::string& text);
  void set_detail_with_help(const std::string& message, const std::string& help);  // lbl_detail
  std::string entry_text(const std::string& entry);
  void show_dialog(const char* icon, const std::string& title, const std::string& message);
  // Runs `work` on a detached thread; `work` reaches the window only through `ui`.
  void start_worker(std::function<void(const tk::Poster& ui)> work);

  // How an operation on a worker ended without its result.
  struct OpFailure {
    enum Kind { CANCELLED, REPORTED, UNEXPECTED } kind;
    std::string message;  // REPORTED: the service's message; UNEXPECTED: what the exception said
    std::string help;     // REPORTED: one plain line when the cause is known, else empty
  };
  // Runs `work` on a worker, under `cancel` (the operation's flag; none: it cannot be
  // cancelled), then, on the UI thread, done(what `work` returned) or fail(how it failed).
  // `work` sees only the values it holds; once the window has closed, neither call runs.
  template <typename Work, typename Done>
  void start_op(Work work, Done done, std::function<void(const OpFailure&)> fail,
                std::shared_ptr<const platform::CancelFlag> cancel = nullptr) {
    run_op(
        [work = std::move(work), done = std::move(done)]() -> std::function<void()> {
          return [done, result = work()]() mutable { done(std::move(result)); };
        },
        std::move(fail), std::move(cancel));
  }
  // start_op without the result's type: `work` returns the call that hands its result over.
  void run_op(std::function<std::function<void()>()> work, std::function<void(const OpFailure&)> fail,
              std::shared_ptr<const platform::CancelFlag> cancel);
  // A main-screen operation's `fail`: `cancelled` after a cancel, else the failure report.
  std::function<void(const OpFailure&)> op_failed(void (QuenvarApp::*cancelled)());

  std::unique_ptr<tk::Interp> tk_;

  std::shared_ptr<const service::VpnResellersClient> client;  // shared with workers
  service::Session session;
  bool _connected = false;
  std::string connected_status_;  // the headline while connected ("Connected — protected", "Connected")
  std::string connected_detail_;  // and the detail it came with
  std::string connected_label_;   // the server in use, as the panel names it
  bool no_reply_ = false;         // while connected: the health line says the server does not answer
  std::optional<Server> connected_server_;  // the server in use, when the window knows it
  std::optional<std::chrono::steady_clock::time_point> connected_since_;
  bool dns_reset_ = false;     // while connected: the system changed DNS since Connect
  bool traffic_held_ = false;  // the tunnel went away and leak protection holds the traffic
  Repair repair_;
  std::unique_ptr<tk::Timer> repair_timer_;  // wakes the plan at its wake_at(); none when it waits for no time
  std::unique_ptr<tk::Timer> minute_timer_;  // the look once a minute while connected
  std::unique_ptr<platform::NetworkWatch> watch_;  // while connected
  bool _busy = false;
  std::string op_status_;  // the headline while busy (empty: the headline stays as it was)
  // The headline an operation left (an error, the servers loaded) until the state changes.
  std::optional<std::string> outcome_;
  std::shared_ptr<platform::CancelFlag> op_cancel_;  // the running operation's, if it can be cancelled
  bool busy_signing_in_ = false;                     // the busy state is a sign-in's, not a main-screen operation's
  bool asked_to_wait_ = false;                       // the sign-in line asks the user to wait for that operation
  std::optional<std::string> _icon_img;
  // The table's rows: the list last handed to _populate_servers (session.servers, the
  // full list), made ready for the table once; the filter shows those that match.
  std::vector<ServerRow> table_rows_;
  std::shared_ptr<HealthRun> health_;  // the health line's current run; none before the first
  std::unique_ptr<tray::Tray> tray_;
  std::optional<ConnectionState> tray_state_;  // what the tray shows now
  bool hidden_in_tray_ = false;                // withdrawn by the program, for the tray
  bool said_in_tray_ = false;                  // the note that it stays in the tray was shown
  std::unique_ptr<tk::Timer> tray_wait_;       // hidden, waiting for a tray to show the icon
  std::unique_ptr<tk::Timer> tray_update_;     // the tray follows once the event at hand is handled

  // Widget path names, each made from its parent's, and bound variables.
  const std::string container = tk::child(".", "c");
  const std::string login_frame = tk::child(container, "login");
  const std::string login_card = tk::child(login_frame, "card");
  const std::string ent_user = tk::child(login_card, "user");
  const std::string ent_pass = tk::child(login_card, "pass");
  const std::string btn_login = tk::child(login_card, "signin");
  const std::string login_status = tk::child(login_card, "status");
  const std::string login_progress = tk::child(login_card, "progress");
  const std::string btn_cancel_login = tk::child(login_card, "cancel");
  const std::string lbl_held = tk::child(login_card, "held");
  const std::string btn_restore = tk::child(login_card, "restore");
  const std::string var_remember = "::quenvar::var_remember";
  const std::string main_frame = tk::child(container, "main");
  const std::string header = tk::child(main_frame, "header");
  const std::string lbl_user = tk::child(header, "user");
  const std::string btn_sign_out = tk::child(header, "signout");
  const std::string body = tk::child(main_frame, "body");
  const std::string servers_panel = tk::child(body, "servers");
  const std::string servers_top = tk::child(servers_panel, "top");
  const std::string btn_refresh = tk::child(servers_top, "refresh");
  const std::string filter_row = tk::child(servers_panel, "filter");
  const std::string ent_filter = tk::child(filter_row, "entry");
  const std::string tree = tk::child(servers_panel, "tree");
  const std::string tree_scroll = tk::child(servers_panel, "scroll");
  const std::string conn_panel = tk::child(body, "conn");
  const std::string lbl_selected = tk::child(conn_panel, "selected");
  const std::string btn_connect = tk::child(conn_panel, "connect");
  const std::string btn_disconnect = tk::child(conn_panel, "disconnect");
  const std::string lbl_status = tk::child(conn_panel, "status");
  const std::string lbl_detail = tk::child(conn_panel, "detail");
  const std::string main_progress = tk::child(conn_panel, "progress");
  const std::string btn_cancel = tk::child(conn_panel, "cancel");
  const std::string lbl_account = tk::child(conn_panel, "account");
  const std::string lbl_health = tk::child(conn_panel, "health");
  const std::string chk_autostart = tk::child(tk::child(conn_panel, "autostart_row"), "check");
  const std::string var_autostart = "::quenvar::var_autostart";

  static std::atomic<int> workers_;
};

}  // namespace quenvar::window
