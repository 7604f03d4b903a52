#pragma once
// Which change of the connection's state the user is told of in a notification, and the
// texts of the notes about closing the window. The rule is one pure function so that
// every transition can be held to it in a table.
#include <optional>

#include "window/connection_state.hpp"
#include "window/tray/tray.hpp"

namespace quenvar::window::tray {

// The notification for the change from `before` to `after`, if it came about without the
// user's own Connect or Disconnect and is worth telling: at most one per change.
std::optional<Notice> notice_for(const ConnectionState& before, const ConnectionState& after);

// The window was closed while connected and the program stays in the tray (said once).
Notice still_in_tray();
// The program ends while connected: the tunnel goes on without it.
Notice vpn_stays_on();
// The same in the one line of the small dialog shown where no notification can be.
inline constexpr const char* VPN_STAYS_ON_LINE =
    "Quenvar closes, but the VPN stays on. Open Quenvar again to disconnect.";

}  // namespace quenvar::window::tray
