#pragma once
// Reaching into a real QuenvarApp from tests and benchmarks: its private state, and typing
// into it one key event per character as a user would.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "window/app.hpp"

namespace quenvar::window {

// The way of tests and benchmarks into the window's private state (QuenvarApp's friend).
struct AppProbe {
  QuenvarApp& app;

  tk::Interp& tk() { return *app.tk_; }
  service::Session& session() { return app.session; }
  bool busy() const { return app._busy; }
  bool connected() const { return app._connected; }
  void set_connected(bool c) { app._connected = c; }
  const std::optional<std::string>& icon_img() const { return app._icon_img; }
  void set_busy(bool busy, bool login = false) { app._set_busy(busy, login); }
  std::optional<service::Server> selected_server() { return app._selected_server(); }
  void populate(const std::vector<service::Server>& servers) { app._populate_servers(servers); }
  void on_close() { app._on_close(); }
  std::string backend_hint() { return app._backend_hint(); }
  void save_session() { app._save_session(); }
  void apply_filter() { app._apply_filter(); }
  void show_main() { app._show_main(); }
  void login_ok(service::UserAccount account, std::vector<service::Server> servers) {
    app._login_ok(std::move(account), std::move(servers));
  }
  // The calls a connect's or disconnect's worker makes with its result.
  void connect_done(const tunnel::ConnectResult& result, const std::optional<service::Server>& server) {
    app._connect_done(result, server);
  }
  void disconnect_done(const tunnel::ConnectResult& result) { app._disconnect_done(result); }
  // The tray: whether its icon is on screen, the window hidden in it, and the changes the
  // health line would make (no reply, answering again, the tunnel gone with or without
  // leak protection holding the traffic), without waiting for its time-outs.
  bool tray_visible() const { return app.tray_ && app.tray_->visible(); }
  bool hidden_in_tray() const { return app.hidden_in_tray_; }
  void show_no_reply(bool no_reply) {
    app.stop_health();
    app.no_reply_ = no_reply;
    app.update_panel();
  }
  void tunnel_stopped_outside(bool traffic_held) { app.tunnel_stopped_outside(traffic_held); }
  void show_in_tray(const ConnectionState& state) { app.tray_show(state); }  // any state, for pictures
  // Repair: the plan's times (shorter in tests), and an event as the network watch posts it.
  void set_repair_timing(const window::RepairTiming& timing) { app.repair_ = window::Repair(timing); }
  const window::Repair& repair() const { return app.repair_; }
  void network_event(platform::NetworkEvent event) {
    app.repair_event(event == platform::NetworkEvent::RESUMED ? window::Repair::Event::RESUMED
                                                                : window::Repair::Event::NETWORK_CHANGED);
  }
  bool watching() const { return app.watch_ != nullptr; }

  // Widget paths.
  const std::string& ent_user() const { return app.ent_user; }
  const std::string& ent_pass() const { return app.ent_pass; }
  const std::string& btn_login() const { return app.btn_login; }
  const std::string& login_status() const { return app.login_status; }
  const std::string& login_progress() const { return app.login_progress; }
  const std::string& btn_cancel_login() const { return app.btn_cancel_login; }
  const std::string& login_frame() const { return app.login_frame; }
  const std::string& login_card() const { return app.login_card; }
  const std::string& var_remember() const { return app.var_remember; }
  const std::string& main_frame() const { return app.main_frame; }
  const std::string& lbl_user() const { return app.lbl_user; }
  const std::string& btn_sign_out() const { return app.btn_sign_out; }
  const std::string& btn_refresh() const { return app.btn_refresh; }
  const std::string& ent_filter() const { return app.ent_filter; }
  const std::string& tree() const { return app.tree; }
  const std::string& lbl_selected() const { return app.lbl_selected; }
  const std::string& btn_connect() const { return app.btn_connect; }
  const std::string& btn_disconnect() const { return app.btn_disconnect; }
  const std::string& lbl_status() const { return app.lbl_status; }
  const std::string& lbl_detail() const { return app.lbl_detail; }
  const std::string& main_progress() const { return app.main_progress; }
  const std::string& btn_cancel() const { return app.btn_cancel; }
  const std::string& lbl_account() const { return app.lbl_account; }
  const std::string& lbl_health() const { return app.lbl_health; }
  const std::string& chk_autostart() const { return app.chk_autostart; }
  const std::string& lbl_held() const { return app.lbl_held; }
  const std::string& btn_restore() const { return app.btn_restore; }
};

}  // namespace quenvar::window

namespace quenvar::testing {

// One key press and release on a widget, behind whatever events are already queued.
inline void press_key(window::tk::Interp& tk, const std::string& widget, const std::string& keysym) {
  tk.call({"event", "generate", widget, "<KeyPress>", "-keysym", keysym, "-when", "tail"});
  tk.call({"event", "generate", widget, "<KeyRelease>", "-keysym", keysym, "-when", "tail"});
}

// Runs the window's events until `pred` holds or `timeout_ms` has passed; the last
// answer of `pred`. Each wait for an event is bounded by the time left (and 100 ms, so a
// condition that changes without an event is seen too).
template <typename Pred>
bool wait_until(window::tk::Interp& tk, Pred pred, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return pred();
    tk.do_one_event(static_cast<int>(std::min<long long>(left, 100)));
  }
  return true;
}

// The keysym that types an ASCII character, or empty for one without a mapping here.
inline std::string keysym_for(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, c);
  if (c == ' ') return "space";
  if (c == '.') return "period";
  if (c == '-') return "minus";
  return {};
}

}  // namespace quenvar::testing
