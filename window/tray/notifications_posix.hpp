#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus. Each
// one replaces the last this program showed (replaces_id), so a run of changes updates one
// bubble instead of stacking them. Whether a notification service is there is followed
// from the bus (a running owner of the name, or one the bus can start), never asked while
// the window waits.
#include <cstdint>
#include <string>

#include "window/tray/bus_posix.hpp"
#include "window/tray/tray.hpp"

namespace quenvar::window::tray {

inline constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";

class DesktopNotifications {
 public:
  explicit DesktopNotifications(Bus& bus);
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void start();  // begins following whether a service is there
  bool available() const { return bus_.get() && (running_ || startable_); }
  void notify(const Notice& notice);

  static int owner(sd_bus_message* m, void* self, sd_bus_error* error);
  static int activatable(sd_bus_message* m, void* self, sd_bus_error* error);
  static int owner_changed(sd_bus_message* m, void* self, sd_bus_error* error);
  static int notified(sd_bus_message* m, void* self, sd_bus_error* error);

 private:
  Bus& bus_;
  std::string icon_;  // the program's icon file, for the bubble
  std::uint32_t last_id_ = 0;
  bool running_ = false;
  bool startable_ = false;
};

}  // namespace quenvar::window::tray
