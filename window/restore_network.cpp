// The sign-in screen's way out when leak protection holds the traffic and no tunnel is
// up (the program was killed, the tunnel crashed or was removed meanwhile): signing in
// needs the network the protection blocks, so the card offers to remove it first. Any
// user can tell (the helper's marker in /run is readable by all); removing it is the
// helper's disconnect, one approval.
#include "platform/activity_log.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

namespace quenvar::window {

void QuenvarApp::check_held_traffic() {
  start_op([] { return tunnel::leak_protection_on() && !tunnel::tunnel_running(tunnel::TUNNEL_NAME); },
           [this](bool held) {
             // Signed in meanwhile: the main screen says it in its own panel.
             if (!session.user) show_restore_network(held);
           },
           [](const OpFailure&) {});
}

void QuenvarApp::show_restore_network(bool offered) {
  for (const auto& w : {lbl_held, btn_restore}) {
    if (offered)
      tk_->call({"grid", w});  // back into the place `grid remove` remembered
    else
      tk_->call({"grid", "remove", w});
  }
  if (offered) platform::activity_log::operation("leak protection holds the traffic without a tunnel");
}

void QuenvarApp::_on_restore_network() {
  if (_busy) return;
  platform::activity_log::operation("restoring the normal internet connection");
  _set_busy(true, true);
  set_text(login_status, RESTORING_NETWORK);
  start_op([] { return tunnel::disconnect_wireguard(tunnel::TUNNEL_NAME); },
           [this](const tunnel::ConnectResult& result) {
             _set_busy(false, true);
             platform::activity_log::operation(result.ok ? "normal internet connection restored"
                                                         : "restoring the internet connection failed: " + result.message);
             if (result.ok) {
               show_restore_network(false);
               set_text(login_status, NETWORK_RESTORED);
             } else {
               set_text(login_status, result.help.empty() ? result.message : result.message + "\n" + result.help);
             }
           },
           [this](const OpFailure& failure) {
             _set_busy(false, true);
             set_text(login_status, failure.message);
           });
}

}  // namespace quenvar::window
