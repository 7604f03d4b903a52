#pragma once
// The tray icon as a StatusNotifierItem: the object /StatusNotifierItem on the session
// bus, under the name org.kde.StatusNotifierItem-<pid>-1, registered with the desktop's
// StatusNotifierWatcher. It registers again whenever the watcher's name gets a new owner
// (the panel restarted), and counts as on screen only while registered with a watcher
// that has a host (the part of a panel that draws the items).
#include <functional>
#include <string>

#include "window/tray/bus_posix.hpp"
#include "window/tray/icons.hpp"
#include "window/tray/tray_view.hpp"

namespace quenvar::window::tray {

inline constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
inline constexpr const char* ITEM_PATH = "/StatusNotifierItem";

class StatusNotifierItem {
 public:
  // `activated` schedules a command (it runs inside the bus's callbacks); `changed` runs
  // when visible() or watcher_missing() changed.
  StatusNotifierItem(Bus& bus, const Icons& icons, std::function<void(Command)> activated,
                     std::function<void()> changed);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // Takes the name, exports the object and looks for the watcher.
  void start();
  void show(const ConnectionState& state);
  bool visible() const { return registered_ && host_; }
  // The bus has answered that no watcher is there (until one appears).
  bool watcher_missing() const { return watcher_missing_; }

  // Bus callbacks, with this object as userdata.
  static int watcher_owner(sd_bus_message* m, void* self, sd_bus_error* error);
  static int owner_changed(sd_bus_message* m, void* self, sd_bus_error* error);
  static int registered(sd_bus_message* m, void* self, sd_bus_error* error);
  static int host_property(sd_bus_message* m, void* self, sd_bus_error* error);
  static int host_changed(sd_bus_message* m, void* self, sd_bus_error* error);
  static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* self,
                      sd_bus_error* error);
  static int activate(sd_bus_message* m, void* self, sd_bus_error* error);
  static int ignore(sd_bus_message* m, void* self, sd_bus_error* error);

 private:
  void register_with_watcher();
  void ask_for_host();
  void set(bool registered, bool host, bool missing);
  int append_pixmaps(sd_bus_message* reply) const;

  Bus& bus_;
  const Icons& icons_;
  std::function<void(Command)> activated_;
  std::function<void()> changed_;
  std::string name_;
  ConnectionState state_;
  bool registered_ = false;
  bool host_ = false;
  bool watcher_missing_ = false;
};

}  // namespace quenvar::window::tray
