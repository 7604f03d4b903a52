/*
 * Turns a ConnectionState into what a tray displays: an image choice, texts and a menu. The
 * functions keep no state and depend on their argument alone, so a caller can compare two menus to
 * learn whether a redraw is needed. state_line() supplies both the tooltip and the menu's first
 * item, which therefore agree.
 */
#include "window/tray/tray_view.hpp"

namespace quenvar::window::tray {

const char* look_name(Look look) {
  switch (look) {
    case Look::NOT_CONNECTED:
      return "not-connected";
    case Look::CONNECTING:
      return "connecting";
    case Look::CONNECTED:
      return "connected";
    case Look::NO_REPLY:
      return "no-reply";
    case Look::TRAFFIC_HELD:
      return "traffic-held";
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler that
  // checks enum switches can point out a look added without a name.
  return "not-connected";
}

Look look_of(const ConnectionState& state) {
  switch (state.kind) {
    case ConnectionKind::NOT_CONNECTED:
      return Look::NOT_CONNECTED;
    // These three share one image; state_line() and tray_menu() still tell them apart.
    case ConnectionKind::CONNECTING:
    case ConnectionKind::DISCONNECTING:
    case ConnectionKind::RECONNECTING:
      return Look::CONNECTING;
    case ConnectionKind::CONNECTED:
      return Look::CONNECTED;
    case ConnectionKind::NO_REPLY:
      return Look::NO_REPLY;
    case ConnectionKind::TRAFFIC_HELD:
      return Look::TRAFFIC_HELD;
  }
  return Look::NOT_CONNECTED;
}

std::string state_line(const ConnectionState& state) {
  const bool named = !state.server.empty();
  switch (state.kind) {
    case ConnectionKind::NOT_CONNECTED:
      return "Not connected";
    case ConnectionKind::CONNECTING:
      return named ? "Connecting to " + state.server + "…" : "Connecting…";
    case ConnectionKind::DISCONNECTING:
      return "Disconnecting…";
    case ConnectionKind::CONNECTED:
      // The DNS warning comes before the server: with server "Berlin" and dns_reset set, the name
      // is left out. look_of() still gives CONNECTED, so needs_attention() is what singles this
      // case out.
      if (state.dns_reset) return "Connected — DNS may go outside the VPN";
      return named ? "Connected to " + state.server : "Connected";
    case ConnectionKind::NO_REPLY:
      return named ? "No reply from " + state.server : "No reply from the server";
    case ConnectionKind::RECONNECTING:
      return named ? "Reconnecting to " + state.server + "…" : "Reconnecting…";
    case ConnectionKind::TRAFFIC_HELD:
      return "Traffic held — the VPN is down";
  }
  return "Not connected";
}

std::string tooltip(const ConnectionState& state) { return "Quenvar: " + state_line(state); }

bool needs_attention(const ConnectionState& state) {
  return state.kind == ConnectionKind::NO_REPLY || state.kind == ConnectionKind::TRAFFIC_HELD ||
         (state.kind == ConnectionKind::CONNECTED && state.dns_reset);
}

std::vector<MenuItem> tray_menu(const ConnectionState& state) {
  MenuItem line{.id = 1, .label = state_line(state), .enabled = false};
  // Id 3 stays with this item whether it reads Connect or Disconnect.
  MenuItem action{.id = 3, .has_command = true};
  switch (state.kind) {
    case ConnectionKind::NOT_CONNECTED:
      // Without a server (or signed out) Connect opens the window, where one is chosen.
      action.label = state.server.empty() ? "Connect" : "Connect to " + state.server;
      action.command = Command::CONNECT;
      break;
    case ConnectionKind::CONNECTING:
      action.label = "Connect";
      action.enabled = false;
      action.command = Command::CONNECT;
      break;
    case ConnectionKind::DISCONNECTING:
      action.label = "Disconnect";
      action.enabled = false;
      action.command = Command::DISCONNECT;
      break;
    // Connected, no reply, reconnecting and traffic held. RECONNECTING thus shares CONNECTING's
    // image but has a Disconnect that can be chosen, not a greyed Connect.
    default:
      action.label = "Disconnect";
      action.command = Command::DISCONNECT;
      break;
  }
  return {line,
          MenuItem{.id = 2, .separator = true},
          action,
          MenuItem{.id = 4, .label = "Show Quenvar", .has_command = true, .command = Command::SHOW},
          MenuItem{.id = 5, .separator = true},
          MenuItem{.id = 6, .label = "Quit", .has_command = true, .command = Command::QUIT}};
}

}  // namespace quenvar::window::tray
