#pragma once
// The tray icon's menu as a com.canonical.dbusmenu object on the session bus, at the path
// the StatusNotifierItem names in its Menu property. The menu is flat (tray_menu()):
// the root (id 0) and its items, whose ids stay the same from state to state.
#include <functional>
#include <vector>

#include "window/tray/bus_posix.hpp"
#include "window/tray/tray_view.hpp"

namespace quenvar::window::tray {

inline constexpr const char* MENU_PATH = "/MenuBar";

class DbusMenu {
 public:
  // `clicked` runs for an item with a command, from within the bus's callbacks: it must
  // only schedule the command.
  DbusMenu(Bus& bus, std::function<void(Command)> clicked);
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Exports the menu (again, after the bus was replaced).
  void export_on_bus();
  // The items for `state`; hosts are told the layout changed when it did.
  void show(const ConnectionState& state);

  // Bus callbacks (sd-bus calls them with this object as userdata).
  static int get_layout(sd_bus_message* m, void* self, sd_bus_error* error);
  static int get_group_properties(sd_bus_message* m, void* self, sd_bus_error* error);
  static int get_property(sd_bus_message* m, void* self, sd_bus_error* error);
  static int event(sd_bus_message* m, void* self, sd_bus_error* error);
  static int event_group(sd_bus_message* m, void* self, sd_bus_error* error);
  static int about_to_show(sd_bus_message* m, void* self, sd_bus_error* error);
  static int about_to_show_group(sd_bus_message* m, void* self, sd_bus_error* error);

 private:
  const MenuItem* find(int id) const;
  void clicked(int id) const;

  Bus& bus_;
  std::function<void(Command)> clicked_;
  std::vector<MenuItem> items_ = tray_menu(ConnectionState{});
  std::uint32_t revision_ = 1;
};

}  // namespace quenvar::window::tray
