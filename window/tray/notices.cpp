#include "window/tray/notices.hpp"

namespace quenvar::window::tray {

namespace {

using Kind = ConnectionKind;

bool up(Kind k) { return k == Kind::CONNECTED || k == Kind::NO_REPLY; }

std::string server_or(const ConnectionState& s, const char* fallback) { return s.server.empty() ? fallback : s.server; }

}  // namespace

std::optional<Notice> notice_for(const ConnectionState& before, const ConnectionState& after) {
  // The user's own Connect and Disconnect end in the state they asked for: the window and
  // its dialogs say how they went.
  if (before.kind == Kind::CONNECTING || before.kind == Kind::DISCONNECTING) return std::nullopt;
  if (after.kind != before.kind) {
    switch (after.kind) {
      case Kind::NO_REPLY:
        if (before.kind != Kind::CONNECTED) break;
        return Notice{"No reply from the server", "The VPN is on, but " + server_or(after, "the server") +
                                                      " does not answer. Nothing gets through."};
      case Kind::CONNECTED:
        if (before.kind == Kind::NO_REPLY)
          return Notice{"The server answers again", "Traffic goes through the VPN again."};
        if ((before.kind == Kind::RECONNECTING && before.automatic) || before.kind == Kind::TRAFFIC_HELD)
          return Notice{"Connected again", "Quenvar connected again to " + server_or(after, "the server") + "."};
        break;
      case Kind::NOT_CONNECTED:
        if (up(before.kind))
          return Notice{"The VPN was stopped", "It was stopped outside Quenvar. Your traffic is no longer protected."};
        if (before.kind == Kind::RECONNECTING && before.automatic)
          return Notice{"The VPN is off", "Quenvar could not connect again. Your traffic is no longer protected."};
        break;
      case Kind::TRAFFIC_HELD:
        return Notice{"Traffic held", "The VPN is down. Leak protection holds your traffic back until it is up again."};
      default:
        break;
    }
  }
  if (!before.dns_reset && after.dns_reset && (up(after.kind) || after.kind == Kind::RECONNECTING))
    return Notice{"DNS settings were changed", "Names may now be looked up outside the VPN."};
  return std::nullopt;
}

Notice still_in_tray() {
  return {"Quenvar is still running", "The VPN stays on. Quenvar is in the tray: open it from there."};
}

Notice vpn_stays_on() { return {"The VPN stays on", "Quenvar has closed. Open Quenvar again to disconnect."}; }

}  // namespace quenvar::window::tray
