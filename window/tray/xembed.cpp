/*
 * Puts a tktray icon and its popup menu on screen and routes their clicks back into C++ through
 * two Tcl commands. create() registers those commands before it binds events to them, then fills
 * the menu and reads the docked state once. Afterwards show() updates image and menu, while the
 * icon's own events keep the docked state current.
 */
#include "window/tray/xembed.hpp"

namespace quenvar::window::tray {

namespace {

using tk::Obj;

// Fixed widget paths allow one icon at a time in an interpreter; the destructor frees them for the
// next create().
constexpr const char* ICON = ".quenvar_tray";
constexpr const char* MENU = ".quenvar_tray_menu";
// XEmbed trays ask for icons of about this size.
constexpr int XEMBED_SIZE = 22;

}  // namespace

XembedIcon::XembedIcon(tk::Interp& tk, const Icons& icons) : tk_(tk), icons_(icons) {}

std::unique_ptr<XembedIcon> XembedIcon::create(tk::Interp& tk, const Icons& icons, std::function<void(Command)> command,
                                               std::function<void()> changed) {
  try {
    // Tried before anything is made, so a missing extension leaves nothing to undo. Tk errors
    // further down leave create() as exceptions instead of a null result.
    tk.call({"package", "require", "tktray"});
  } catch (const tk::Error&) {
    return nullptr;
  }
  std::unique_ptr<XembedIcon> icon(new XembedIcon(tk, icons));
  icon->changed_ = std::move(changed);
  tk.create_command("::quenvar::tray_command", [command](const std::vector<Obj>& args) {
    const std::string what = args.empty() ? "" : args[0].str();
    if (what == "connect") command(Command::CONNECT);
    if (what == "disconnect") command(Command::DISCONNECT);
    if (what == "show") command(Command::SHOW);
    if (what == "quit") command(Command::QUIT);
    return Obj();
  });
  XembedIcon* self = icon.get();
  tk.create_command("::quenvar::tray_docked", [self](const std::vector<Obj>&) {
    self->refresh_docked();
    return Obj();
  });
  // Without the pictures (a broken installation) the icon is an empty square, still a
  // way back to the window.
  std::string image = icons.photo(Look::NOT_CONNECTED, XEMBED_SIZE);
  if (image.empty()) image = tk.call({"image", "create", "photo", "-width", XEMBED_SIZE, "-height", XEMBED_SIZE}).str();
  tk.call({"tktray::icon", ICON, "-class", "Quenvar", "-image", image});
  tk.call({"menu", MENU, "-tearoff", 0});
  tk.call({"bind", ICON, "<ButtonRelease-1>", "::quenvar::tray_command show"});
  tk.call({"bind", ICON, "<ButtonPress-3>", Obj::list({"tk_popup", MENU, "%X", "%Y"})});
  // Both events run the same command, which asks the icon for its state and does not infer it from
  // the event.
  for (const char* event : {"<<IconCreate>>", "<<IconDestroy>>"})
    tk.call({"bind", ICON, event, "::quenvar::tray_docked"});
  icon->show(ConnectionState{});
  icon->refresh_docked();
  return icon;
}

XembedIcon::~XembedIcon() {
  try {
    tk_.call({"destroy", ICON, MENU});
  } catch (const tk::Error&) {
    // Gone with the main window already.
  }
}

void XembedIcon::refresh_docked() {
  bool docked = false;
  try {
    docked = tk_.call({ICON, "docked"}).str() == "1";
  } catch (const tk::Error&) {
  }
  // The callback runs only on a flip, and after docked_ is stored, so visible() already gives the
  // new value inside it.
  if (docked == docked_) return;
  docked_ = docked;
  if (changed_) changed_();
}

void XembedIcon::show(const ConnectionState& state) {
  const std::string image = icons_.photo(look_of(state), XEMBED_SIZE);
  if (!image.empty()) tk_.call({ICON, "configure", "-image", image});
  auto items = tray_menu(state);
  // Labels take part in the comparison, so a new server name rebuilds the menu while a repeated
  // state leaves it alone.
  if (items == items_) return;
  items_ = std::move(items);
  tk_.call({MENU, "delete", 0, "end"});
  for (const auto& item : items_) {
    if (item.separator) {
      tk_.call({MENU, "add", "separator"});
      continue;
    }
    // These words must match the ones tray_command compares. The state line also gets "show" here,
    // but without has_command its script stays empty.
    std::string what = "show";
    if (item.command == Command::CONNECT) what = "connect";
    if (item.command == Command::DISCONNECT) what = "disconnect";
    if (item.command == Command::QUIT) what = "quit";
    tk_.call({MENU, "add", "command", "-label", item.label, "-state", item.enabled ? "normal" : "disabled", "-command",
              item.has_command ? Obj::list({"::quenvar::tray_command", what}) : Obj("")});
  }
}

}  // namespace quenvar::window::tray
