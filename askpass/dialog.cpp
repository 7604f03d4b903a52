#include "askpass/dialog.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "window/theme.hpp"

namespace quenvar::askpass {

using window::tk::Interp;
using window::tk::Obj;

namespace {

int number(Interp& tk, std::initializer_list<Obj> words) { return std::stoi(tk.call(words).str()); }

// Centred over `over`, but kept on the screen: a window partly off it must not take the
// dialog along.
void place_over(Interp& tk, const platform::DialogPlacement& over) {
  tk.call({"update", "idletasks"});
  const int w = number(tk, {"winfo", "reqwidth", "."});
  const int h = number(tk, {"winfo", "reqheight", "."});
  const int screen_w = number(tk, {"winfo", "screenwidth", "."});
  const int screen_h = number(tk, {"winfo", "screenheight", "."});
  const int x = std::clamp(over.x + (over.width - w) / 2, 0, std::max(0, screen_w - w));
  const int y = std::clamp(over.y + (over.height - h) / 2, 0, std::max(0, screen_h - h));
  std::string at = "+";  // piece by piece: GCC 12 warns wrongly (-Wrestrict, bug 105651) on "+" + a string
  at += std::to_string(x);
  at += "+";
  at += std::to_string(y);
  tk.call({"wm", "geometry", ".", at});
}

}  // namespace

std::string title_for(const char* action) {
  const std::string a = action ? action : "";
  if (a == "connect") return "Connect the VPN";
  if (a == "reconnect") return "Reconnect the VPN";
  if (a == "disconnect") return "Disconnect the VPN";
  if (a == "engine") return "Install the WireGuard tools";
  return "Approve a change to this computer";
}

Request request_from_environment(const std::string& prompt) {
  Request r{prompt, title_for(std::getenv(platform::DIALOG_ACTION_VARIABLE)), std::nullopt};
  if (const char* over = std::getenv(platform::DIALOG_OVER_VARIABLE)) r.over = platform::parse_dialog_placement(over);
  return r;
}

void build_dialog(Interp& tk, const Request& request) {
  using namespace window;
  apply_theme(tk);
  // The dialog's own heading: the window's title font is too large for a dialog line.
  tk.call({"ttk::style", "configure", "DialogTitle.TLabel", "-background", BG_PANEL, "-foreground", FG, "-font",
           Obj::list({FONT_TITLE.family, 13})});
  tk.call({"wm", "title", ".", "Quenvar"});
  tk.call({"wm", "resizable", ".", 0, 0});
  // A thin border around the card, as the window's panels stand out from its background.
  tk.call({".", "configure", "-background", BORDER});
  tk.call({"ttk::frame", ".f", "-style", "Panel.TFrame", "-padding", 24});
  tk.call({"pack", ".f", "-fill", "both", "-expand", 1, "-padx", 1, "-pady", 1});
  tk.call({"ttk::label", ".f.title", "-text", request.title, "-style", "DialogTitle.TLabel"});
  // The prompt is sudo's text: a word of its own, never script.
  tk.call({"ttk::label", ".f.prompt", "-text", request.prompt, "-style", "Panel.TLabel", "-wraplength", 360, "-justify",
           "left"});
  tk.call({"ttk::entry", ".f.pw", "-show", "\xE2\x80\xA2", "-width", 32, "-style", "TEntry"});
  tk.call({"ttk::frame", ".f.buttons", "-style", "Panel.TFrame"});
  tk.call({"ttk::button", ".f.buttons.cancel", "-text", "Cancel", "-style", "Ghost.TButton", "-command",
           "::askpass::cancel"});
  tk.call({"ttk::button", ".f.buttons.ok", "-text", "OK", "-style", "Accent.TButton", "-default", "active", "-command",
           "::askpass::ok"});
  tk.eval_script(
      "grid .f.title -row 0 -column 0 -sticky w -pady {0 8}\n"
      "grid .f.prompt -row 1 -column 0 -sticky w -pady {0 12}\n"
      "grid .f.pw -row 2 -column 0 -sticky ew\n"
      "grid .f.buttons -row 3 -column 0 -sticky e -pady {16 0}\n"
      "pack .f.buttons.ok .f.buttons.cancel -side right -padx {8 0}\n"
      "grid columnconfigure .f 0 -weight 1\n"
      "bind . <Return> ::askpass::ok\n"
      "bind . <KP_Enter> ::askpass::ok\n"
      "bind . <Escape> ::askpass::cancel\n"
      "wm protocol . WM_DELETE_WINDOW ::askpass::cancel\n"
      // Above the window it is asked for, and above whatever else is there.
      "wm attributes . -topmost 1\n"
      // The keyboard goes to the entry once the window can take it: under a window
      // manager that is when it is mapped, not when Tk asks for the mapping.
      "bind . <Map> {if {\"%W\" eq \".\"} {focus -force .f.pw}}\n"
      "focus .f.pw\n");
  if (request.over)
    place_over(tk, *request.over);
  else
    tk.eval_script("::tk::PlaceWindow . center");
  tk.call({"raise", "."});
}

}  // namespace quenvar::askpass
