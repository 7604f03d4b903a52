#include "window/tray/notifications_posix.hpp"

#include <cstring>
#include <system_error>

#include "platform/platform.hpp"

namespace quenvar::window::tray {

namespace {

constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* DBUS = "org.freedesktop.DBus";
constexpr const char* DBUS_PATH = "/org/freedesktop/DBus";
// Normal urgency: the daemon's own time-out applies.
constexpr std::uint8_t URGENCY_NORMAL = 1;

DesktopNotifications& me(void* self) { return *static_cast<DesktopNotifications*>(self); }

}  // namespace

DesktopNotifications::DesktopNotifications(Bus& bus) : bus_(bus) {
  const auto icon = platform::resource_dir() / "assets" / "icon.png";
  std::error_code ec;
  if (std::filesystem::is_regular_file(icon, ec)) icon_ = platform::path_to_utf8(icon);
}

void DesktopNotifications::start() {
  sd_bus* bus = bus_.get();
  if (!bus) return;
  const std::string rule = std::string("type='signal',sender='") + DBUS + "',interface='" + DBUS +
                           "',member='NameOwnerChanged',arg0='" + NOTIFICATIONS_NAME + "'";
  (void)sd_bus_add_match_async(bus, nullptr, rule.c_str(), DesktopNotifications::owner_changed, nullptr, this);
  (void)sd_bus_call_method_async(bus, nullptr, DBUS, DBUS_PATH, DBUS, "NameHasOwner", DesktopNotifications::owner, this,
                                 "s", NOTIFICATIONS_NAME);
  (void)sd_bus_call_method_async(bus, nullptr, DBUS, DBUS_PATH, DBUS, "ListActivatableNames",
                                 DesktopNotifications::activatable, this, "");
  bus_.arm();
}

int DesktopNotifications::owner(sd_bus_message* m, void* self, sd_bus_error*) {
  int has = 0;
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "b", &has) >= 0)
    me(self).running_ = has != 0;
  return 0;
}

int DesktopNotifications::activatable(sd_bus_message* m, void* self, sd_bus_error*) {
  if (sd_bus_message_is_method_error(m, nullptr)) return 0;
  if (sd_bus_message_enter_container(m, 'a', "s") < 0) return 0;
  const char* name = nullptr;
  while (sd_bus_message_read(m, "s", &name) > 0)
    if (std::strcmp(name, NOTIFICATIONS_NAME) == 0) me(self).startable_ = true;
  return 0;
}

int DesktopNotifications::owner_changed(sd_bus_message* m, void* self, sd_bus_error*) {
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  me(self).running_ = new_owner && *new_owner;
  // A new daemon knows no earlier notification to replace.
  me(self).last_id_ = 0;
  return 0;
}

int DesktopNotifications::notified(sd_bus_message* m, void* self, sd_bus_error*) {
  std::uint32_t id = 0;
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &id) >= 0) me(self).last_id_ = id;
  return 0;
}

void DesktopNotifications::notify(const Notice& notice) {
  sd_bus* bus = bus_.get();
  if (!bus) return;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "Notify") <
      0)
    return;
  int r = sd_bus_message_append(call, "susss", "Quenvar", last_id_, icon_.c_str(), notice.summary.c_str(),
                                notice.body.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "as", 0);
  if (r >= 0)
    r = sd_bus_message_append(call, "a{sv}", 2, "urgency", "y", URGENCY_NORMAL, "desktop-entry", "s", "quenvar");
  if (r >= 0) r = sd_bus_message_append(call, "i", -1);
  if (r >= 0) (void)sd_bus_call_async(bus, nullptr, call, DesktopNotifications::notified, this, 0);
  sd_bus_message_unref(call);
  bus_.arm();
}

}  // namespace quenvar::window::tray
