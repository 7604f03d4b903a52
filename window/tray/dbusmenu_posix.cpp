/*
 * Offers the tray's menu on the session bus as a dbusmenu object, which the panel reads and draws
 * itself. show() turns a connection state into the item list, raises the revision and signals the
 * change; the panel then asks for the layout or single properties, and each handler answers from
 * that same list. Clicks come back through Event or EventGroup and end in clicked(), which hands
 * the item's command to the callback given at construction. The menu is flat: id 0 is the root,
 * passed around as a null item, and the entries are its only children. The handlers are static and
 * get the object as a raw pointer, so it must keep its address until the Bus is closed.
 */
#include "window/tray/dbusmenu_posix.hpp"

#include <string>

namespace quenvar::window::tray {

namespace {

constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";

// Menus read "_" as the mark of an access key: a server's name keeps its own.
std::string menu_label(const std::string& text) {
  // Doubled, an underscore is drawn as one: "my_server" goes out as "my__server".
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

DbusMenu& menu(void* self) { return *static_cast<DbusMenu*>(self); }

// Every sd_bus_message_* call below returns a negative errno on failure; the first one
// ends the reply and sd-bus answers the caller with that error.
struct Check {
  int r = 0;
  // Later calls still run after a failure, but their results no longer count: 0, -22, -12 leaves r
  // at -22. Positive results are dropped, so r stays 0 on success.
  Check& operator<<(int result) {
    if (r >= 0 && result < 0) r = result;
    return *this;
  }
};

// Writes one {sv} entry: the name, then the value wrapped in a variant. `value` goes straight to
// sd_bus_message_append_basic, so it must be a pointer of the kind `type` asks for: the characters
// themselves for 's', the address of an int for 'b'.
template <typename T>
void property(Check& c, sd_bus_message* reply, const char* name, char type, const char* signature, T value) {
  c << sd_bus_message_open_container(reply, 'e', "sv");
  c << sd_bus_message_append(reply, "s", name);
  c << sd_bus_message_open_container(reply, 'v', signature);
  c << sd_bus_message_append_basic(reply, type, value);
  c << sd_bus_message_close_container(reply);
  c << sd_bus_message_close_container(reply);
}

// The properties of an item: those that differ from dbusmenu's defaults.
void properties(Check& c, sd_bus_message* reply, const MenuItem* item) {
  c << sd_bus_message_open_container(reply, 'a', "{sv}");
  if (!item) {
    property(c, reply, "children-display", 's', "s", "submenu");
  } else if (item->separator) {
    property(c, reply, "type", 's', "s", "separator");
  } else {
    const std::string label = menu_label(item->label);
    property(c, reply, "label", 's', "s", label.c_str());
    if (!item->enabled) {
      // sd-bus reads a 'b' as a whole int, so a pointer to a bool would not do here.
      const int no = 0;
      property(c, reply, "enabled", 'b', "b", &no);
    }
  }
  c << sd_bus_message_close_container(reply);
}

}  // namespace

DbusMenu::DbusMenu(Bus& bus, std::function<void(Command)> clicked) : bus_(bus), clicked_(std::move(clicked)) {}

void DbusMenu::export_on_bus() {
  // Static because sd-bus keeps the pointer to the table rather than a copy; it has to outlive the
  // registration.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", DbusMenu::get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", DbusMenu::get_group_properties,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetProperty", "is", "v", DbusMenu::get_property, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Event", "isvu", "", DbusMenu::event, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", DbusMenu::event_group, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShow", "i", "b", DbusMenu::about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", DbusMenu::about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_PROPERTY(
          "Version", "u",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            return sd_bus_message_append(reply, "u", 3u);
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY(
          "TextDirection", "s",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            return sd_bus_message_append(reply, "s", "ltr");
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY(
          "Status", "s",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            return sd_bus_message_append(reply, "s", "normal");
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY(
          "IconThemePath", "as",
          [](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
            // The 0 is the number of strings that follow: an empty array.
            return sd_bus_message_append(reply, "as", 0);
          },
          0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
      SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
      SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
      SD_BUS_VTABLE_END};
  // With a null slot the registration belongs to the connection, and `this` comes back to each
  // handler as its `self`.
  if (bus_.get()) (void)sd_bus_add_object_vtable(bus_.get(), nullptr, MENU_PATH, MENU_INTERFACE, vtable, this);
}

void DbusMenu::show(const ConnectionState& state) {
  auto items = tray_menu(state);
  // An equal list sends nothing, so the panel does not fetch the menu again for a state that
  // changes no item.
  if (items == items_) return;
  items_ = std::move(items);
  // List and revision change before the signal goes out, and also without a bus, so a GetLayout
  // that answers the signal finds both new.
  ++revision_;
  if (!bus_.get()) return;
  (void)sd_bus_emit_signal(bus_.get(), MENU_PATH, MENU_INTERFACE, "LayoutUpdated", "ui", revision_, 0);
  // The signal is only queued so far; arming has the descriptor watched for writing. The method
  // handlers need no such call, as they run inside the Bus's process(), which arms when it is
  // done.
  bus_.arm();
}

// The pointer is into items_ and holds only until show() replaces the list.
const MenuItem* DbusMenu::find(int id) const {
  for (const auto& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

void DbusMenu::clicked(int id) const {
  const MenuItem* item = find(id);
  // The panel may still draw an older menu, so a click on an id that is gone, or on an item now
  // disabled, does nothing.
  if (item && item->has_command && item->enabled) clicked_(item->command);
}

int DbusMenu::get_layout(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto& me = menu(self);
  int parent = 0, depth = 0;
  if (int r = sd_bus_message_read(m, "ii", &parent, &depth); r < 0) return r;
  // A null item past the next check means the root, never an unknown id.
  const MenuItem* item = parent == 0 ? nullptr : me.find(parent);
  if (parent != 0 && !item) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  sd_bus_message* reply = nullptr;
  if (int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
  Check c;
  c << sd_bus_message_append(reply, "u", me.revision_);
  c << sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  c << sd_bus_message_append(reply, "i", parent);
  properties(c, reply, item);
  c << sd_bus_message_open_container(reply, 'a', "v");
  // Depth 0 asks for the parent alone; any other value, such as -1 for no limit, gets the entries.
  // An entry asked for as parent gets an empty child array.
  if (parent == 0 && depth != 0) {
    for (const auto& child : me.items_) {
      c << sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
      c << sd_bus_message_open_container(reply, 'r', "ia{sv}av");
      c << sd_bus_message_append(reply, "i", child.id);
      properties(c, reply, &child);
      c << sd_bus_message_append(reply, "av", 0);
      c << sd_bus_message_close_container(reply);
      c << sd_bus_message_close_container(reply);
    }
  }
  c << sd_bus_message_close_container(reply);
  c << sd_bus_message_close_container(reply);
  // A reply with a failed part is not sent; the negative return makes sd-bus answer with an error,
  // while 1 says the call has been answered.
  if (c.r >= 0) c << sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return c.r < 0 ? c.r : 1;
}

int DbusMenu::get_group_properties(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& me = menu(self);
  const int32_t* ids = nullptr;
  size_t size = 0;
  if (int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size); r < 0) return r;
  // sd-bus gives the size in bytes: 12 bytes are 3 ids. The array lies within the message `m` and
  // is not freed here.
  const size_t count = size / sizeof(int32_t);
  sd_bus_message* reply = nullptr;
  if (int r = sd_bus_message_new_method_return(m, &reply); r < 0) return r;
  Check c;
  c << sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  auto one = [&](int id, const MenuItem* item) {
    c << sd_bus_message_open_container(reply, 'r', "ia{sv}");
    c << sd_bus_message_append(reply, "i", id);
    properties(c, reply, item);
    c << sd_bus_message_close_container(reply);
  };
  // An empty id list asks for everything, root included. In a given list, unknown ids are left out
  // and do not fail the call.
  if (count == 0) {
    one(0, nullptr);
    for (const auto& item : me.items_) one(item.id, &item);
  } else {
    for (size_t i = 0; i < count; ++i) {
      if (ids[i] == 0)
        one(0, nullptr);
      else if (const MenuItem* item = me.find(ids[i]))
        one(ids[i], item);
    }
  }
  c << sd_bus_message_close_container(reply);
  if (c.r >= 0) c << sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return c.r < 0 ? c.r : 1;
}

int DbusMenu::get_property(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto& me = menu(self);
  int id = 0;
  const char* name = nullptr;
  if (int r = sd_bus_message_read(m, "is", &id, &name); r < 0) return r;
  const MenuItem* item = me.find(id);
  if (!item) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  const std::string what = name;
  if (what == "label") return sd_bus_reply_method_return(m, "v", "s", menu_label(item->label).c_str());
  if (what == "enabled") return sd_bus_reply_method_return(m, "v", "b", item->enabled ? 1 : 0);
  // GetProperty names the default "standard" outright, where properties() leaves it out.
  if (what == "type") return sd_bus_reply_method_return(m, "v", "s", item->separator ? "separator" : "standard");
  return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
}

int DbusMenu::event(sd_bus_message* m, void* self, sd_bus_error*) {
  int id = 0;
  const char* what = nullptr;
  if (int r = sd_bus_message_read(m, "is", &id, &what); r < 0) return r;
  // Other events are answered and otherwise ignored; the event's data and time stamp stay unread.
  if (std::string(what) == "clicked") menu(self).clicked(id);
  return sd_bus_reply_method_return(m, "");
}

int DbusMenu::event_group(sd_bus_message* m, void* self, sd_bus_error*) {
  if (int r = sd_bus_message_enter_container(m, 'a', "(isvu)"); r < 0) return r;
  // Clicks are gathered first and run after the whole message has been read, so a malformed one
  // runs no command at all.
  std::vector<int> clicked;
  for (;;) {
    int r = sd_bus_message_enter_container(m, 'r', "isvu");
    if (r < 0) return r;
    if (r == 0) break;
    int id = 0;
    const char* what = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &what)) < 0) return r;
    if (std::string(what) == "clicked") clicked.push_back(id);
    // A struct can only be left once all its members are read, so the unused data and time stamp
    // are skipped.
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  for (int id : clicked) menu(self).clicked(id);
  return sd_bus_reply_method_return(m, "ai", 0);
}

int DbusMenu::about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
  // The menu is always up to date: nothing to refresh before it opens.
  return sd_bus_reply_method_return(m, "b", 0);
}

int DbusMenu::about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
  // Two empty arrays, each 0 being a count: no menu needs an update and no id is reported as
  // unknown.
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

}  // namespace quenvar::window::tray
