#include "window/tray/sni_posix.hpp"

#include <unistd.h>

#include <cstring>

#include "window/tray/dbusmenu_posix.hpp"

namespace quenvar::window::tray {

namespace {

constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* DBUS = "org.freedesktop.DBus";
constexpr const char* DBUS_PATH = "/org/freedesktop/DBus";

StatusNotifierItem& item(void* self) { return *static_cast<StatusNotifierItem*>(self); }

// ARGB32 in network byte order, as the protocol has it: A, R, G, B for each pixel.
std::vector<std::uint8_t> argb32(const tk::Pixels& p) {
  std::vector<std::uint8_t> out(p.rgba.size());
  for (std::size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    out[i] = p.rgba[i + 3];
    out[i + 1] = p.rgba[i];
    out[i + 2] = p.rgba[i + 1];
    out[i + 3] = p.rgba[i + 2];
  }
  return out;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(Bus& bus, const Icons& icons, std::function<void(Command)> activated,
                                       std::function<void()> changed)
    : bus_(bus),
      icons_(icons),
      activated_(std::move(activated)),
      changed_(std::move(changed)),
      name_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {}

void StatusNotifierItem::start() {
  sd_bus* bus = bus_.get();
  if (!bus) return;
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Category", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("Id", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("Title", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("Status", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("WindowId", "i", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("IconName", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("IconPixmap", "a(iiay)", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("OverlayIconName", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("AttentionIconName", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("AttentionMovieName", "s", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("ItemIsMenu", "b", StatusNotifierItem::property, 0, 0),
      SD_BUS_PROPERTY("Menu", "o", StatusNotifierItem::property, 0, 0),
      SD_BUS_METHOD("Activate", "ii", "", StatusNotifierItem::activate, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SecondaryActivate", "ii", "", StatusNotifierItem::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ContextMenu", "ii", "", StatusNotifierItem::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Scroll", "is", "", StatusNotifierItem::ignore, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NewTitle", "", 0),
      SD_BUS_SIGNAL("NewIcon", "", 0),
      SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
      SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
      SD_BUS_SIGNAL("NewToolTip", "", 0),
      SD_BUS_SIGNAL("NewStatus", "s", 0),
      SD_BUS_VTABLE_END};
  (void)sd_bus_add_object_vtable(bus, nullptr, ITEM_PATH, ITEM_INTERFACE, vtable, this);
  (void)sd_bus_request_name_async(bus, nullptr, name_.c_str(), 0, nullptr, nullptr);
  // A panel that starts (or starts again) later: its watcher's name gets an owner.
  const std::string rule = std::string("type='signal',sender='") + DBUS + "',interface='" + DBUS +
                           "',member='NameOwnerChanged',arg0='" + WATCHER_NAME + "'";
  (void)sd_bus_add_match_async(bus, nullptr, rule.c_str(), StatusNotifierItem::owner_changed, nullptr, this);
  for (const char* member : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
    (void)sd_bus_match_signal_async(bus, nullptr, nullptr, WATCHER_PATH, WATCHER_NAME, member,
                                    StatusNotifierItem::host_changed, nullptr, this);
  (void)sd_bus_call_method_async(bus, nullptr, DBUS, DBUS_PATH, DBUS, "GetNameOwner", StatusNotifierItem::watcher_owner,
                                 this, "s", WATCHER_NAME);
  bus_.arm();
}

void StatusNotifierItem::set(bool registered, bool host, bool missing) {
  const bool was_visible = visible(), was_missing = watcher_missing_;
  registered_ = registered;
  host_ = host;
  watcher_missing_ = missing;
  if ((visible() != was_visible || missing != was_missing) && changed_) changed_();
}

void StatusNotifierItem::register_with_watcher() {
  if (!bus_.get()) return;
  (void)sd_bus_call_method_async(bus_.get(), nullptr, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                 "RegisterStatusNotifierItem", StatusNotifierItem::registered, this, "s",
                                 name_.c_str());
  bus_.arm();
}

void StatusNotifierItem::ask_for_host() {
  if (!bus_.get()) return;
  (void)sd_bus_call_method_async(bus_.get(), nullptr, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties",
                                 "Get", StatusNotifierItem::host_property, this, "ss", WATCHER_NAME,
                                 "IsStatusNotifierHostRegistered");
  bus_.arm();
}

int StatusNotifierItem::watcher_owner(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& me = item(self);
  if (sd_bus_message_is_method_error(m, nullptr)) {
    me.set(false, false, true);
    return 0;
  }
  me.register_with_watcher();
  return 0;
}

int StatusNotifierItem::owner_changed(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& me = item(self);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (new_owner && *new_owner) {
    // A new watcher knows nothing of this item yet.
    me.set(false, false, false);
    me.register_with_watcher();
  } else {
    me.set(false, false, true);
  }
  return 0;
}

int StatusNotifierItem::registered(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& me = item(self);
  if (sd_bus_message_is_method_error(m, nullptr)) {
    me.set(false, false, me.watcher_missing_);
    return 0;
  }
  me.set(true, me.host_, false);
  me.ask_for_host();
  return 0;
}

int StatusNotifierItem::host_property(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& me = item(self);
  int host = 0;
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "v", "b", &host) >= 0)
    me.set(me.registered_, host != 0, false);
  return 0;
}

int StatusNotifierItem::host_changed(sd_bus_message*, void* self, sd_bus_error*) {
  item(self).ask_for_host();
  return 0;
}

int StatusNotifierItem::append_pixmaps(sd_bus_message* reply) const {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  for (const auto& p : icons_.pixels(look_of(state_))) {
    if (r < 0) break;
    const auto bytes = argb32(p);
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(reply, "ii", p.width, p.height);
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_message_close_container(reply);
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int StatusNotifierItem::property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* self,
                                 sd_bus_error*) {
  const auto& me = item(self);
  const std::string p = name;
  if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (p == "Id") return sd_bus_message_append(reply, "s", "quenvar");
  if (p == "Title") return sd_bus_message_append(reply, "s", "Quenvar");
  if (p == "Status") return sd_bus_message_append(reply, "s", needs_attention(me.state_) ? "NeedsAttention" : "Active");
  if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
  if (p == "IconPixmap" || p == "AttentionIconPixmap") return me.append_pixmaps(reply);
  if (p == "OverlayIconPixmap") return sd_bus_message_append(reply, "a(iiay)", 0);
  if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
  if (p == "Menu") return sd_bus_message_append(reply, "o", MENU_PATH);
  if (p == "ToolTip") {
    const std::string line = state_line(me.state_);
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_append(reply, "s", "");
    if (r >= 0) r = sd_bus_message_append(reply, "a(iiay)", 0);
    if (r >= 0) r = sd_bus_message_append(reply, "ss", "Quenvar", line.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
  }
  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName: the pixmaps say it.
  return sd_bus_message_append(reply, "s", "");
}

int StatusNotifierItem::activate(sd_bus_message* m, void* self, sd_bus_error*) {
  item(self).activated_(Command::SHOW);
  return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItem::ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

void StatusNotifierItem::show(const ConnectionState& state) {
  const ConnectionState before = state_;
  state_ = state;
  sd_bus* bus = bus_.get();
  if (!bus) return;
  if (look_of(before) != look_of(state)) {
    (void)sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewIcon", "");
    (void)sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewAttentionIcon", "");
  }
  if (state_line(before) != state_line(state))
    (void)sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewToolTip", "");
  if (needs_attention(before) != needs_attention(state))
    (void)sd_bus_emit_signal(bus, ITEM_PATH, ITEM_INTERFACE, "NewStatus", "s",
                             needs_attention(state) ? "NeedsAttention" : "Active");
  bus_.arm();
}

}  // namespace quenvar::window::tray
