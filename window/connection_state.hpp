#pragma once
// What the connection is doing, in one value: the panel shows it, and everything that
// shows it elsewhere (the tray icon, its tooltip, notifications) reads the same value from
// QuenvarApp::connection_state(), which update_panel() has just drawn.
#include <string>

namespace quenvar::window {

enum class ConnectionKind {
  NOT_CONNECTED,
  CONNECTING,     // the user's Connect
  DISCONNECTING,  // the user's Disconnect or sign-out
  CONNECTED,      // up, and the server answers (or it is too early to say)
  NO_REPLY,       // up, but the server does not answer
  RECONNECTING,   // a repair: the same server connected again
  TRAFFIC_HELD,   // the tunnel is gone and leak protection holds the traffic back
};

struct ConnectionState {
  ConnectionKind kind = ConnectionKind::NOT_CONNECTED;
  std::string server;        // the server in use, else the one Connect would use ("" when none)
  bool dns_reset = false;    // while connected: names may be looked up outside the VPN
  bool automatic = false;    // RECONNECTING: started by the window itself, not the user
  bool operator==(const ConnectionState&) const = default;
};

}  // namespace quenvar::window
