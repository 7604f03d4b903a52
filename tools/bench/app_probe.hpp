/*
 * Hands the benchmarks direct access to the window's internals, so they can fill, filter and read
 * the server table by plain calls. It holds only a reference, so the app must outlive the probe
 * and the strings it returns.
 */
#pragma once
// The benchmark's way into QuenvarApp (the same friend the tests use).
#include "window/app.hpp"

namespace quenvar::window {
struct AppProbe {
  QuenvarApp& app;
  tk::Interp& tk() { return *app.tk_; }
  const std::string& login_card() const { return app.login_card; }
  const std::string& tree() const { return app.tree; }
  const std::string& ent_filter() const { return app.ent_filter; }
  void populate(const std::vector<service::Server>& servers) { app._populate_servers(servers); }
  void apply_filter() { app._apply_filter(); }
  void show_main() { app._show_main(); }
  // Both arguments are moved on into the app, so a caller passing a named object pays for one
  // copy.
  void login_ok(service::UserAccount account, std::vector<service::Server> servers) {
    app._login_ok(std::move(account), std::move(servers));
  }
  bool busy() const { return app._busy; }
  const std::string& btn_connect() const { return app.btn_connect; }
  const std::string& btn_disconnect() const { return app.btn_disconnect; }
  const std::string& lbl_status() const { return app.lbl_status; }
  const std::string& lbl_detail() const { return app.lbl_detail; }
};
}  // namespace quenvar::window
