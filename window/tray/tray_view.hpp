#pragma once
// What the tray shows for a connection state, the same on every system: the icon's image,
// the tooltip, whether it asks for attention, and the menu.
#include <string>
#include <vector>

#include "window/connection_state.hpp"
#include "window/tray/tray.hpp"

namespace quenvar::window::tray {

// The icon's images, one per look (assets/tray/<name>-<size>.png).
enum class Look { NOT_CONNECTED, CONNECTING, CONNECTED, NO_REPLY, TRAFFIC_HELD };
inline constexpr Look LOOKS[] = {Look::NOT_CONNECTED, Look::CONNECTING, Look::CONNECTED, Look::NO_REPLY,
                                 Look::TRAFFIC_HELD};
const char* look_name(Look look);  // "not-connected", "connecting", ...

Look look_of(const ConnectionState& state);
// The state in a few words, with the server where there is one: the menu's first line.
std::string state_line(const ConnectionState& state);
// "Quenvar: Connected to DE · Berlin (2.2.2.2)".
std::string tooltip(const ConnectionState& state);
// No reply, traffic held: something the user should look at.
bool needs_attention(const ConnectionState& state);

struct MenuItem {
  int id = 0;  // stable across states (the D-Bus menu's item ids)
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool has_command = false;
  Command command = Command::SHOW;
  bool operator==(const MenuItem&) const = default;
};
// The state line, Connect (the server) or Disconnect, Show Quenvar, Quit.
std::vector<MenuItem> tray_menu(const ConnectionState& state);

}  // namespace quenvar::window::tray
