// The dark theme: "clam" with the window's named styles. Its own library, so that the
// password dialog links it without the rest of the window.
#include "window/theme.hpp"

namespace quenvar::window {

using tk::Obj;

namespace {
Obj font(const Font& f) { return Obj::list({f.family, f.size}); }
Obj font(const char* family, int size) { return Obj::list({family, size}); }
}  // namespace

void apply_theme(tk::Interp& tk) {
  // clang-format off: one style per statement, its options in pairs.
  try {
    tk.call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::Error&) {
    // Without clam the default theme stays; the colours below still apply where it can.
  }
  auto configure = [&tk](std::initializer_list<Obj> words) {
    std::vector<Obj> cmd{"ttk::style", "configure"};
    cmd.insert(cmd.end(), words);
    tk.call(cmd);
  };
  auto map = [&tk](std::initializer_list<Obj> words) {
    std::vector<Obj> cmd{"ttk::style", "map"};
    cmd.insert(cmd.end(), words);
    tk.call(cmd);
  };

  configure({".", "-background", BG, "-foreground", FG, "-font", font(FONT_UI)});
  configure({"TFrame", "-background", BG});
  configure({"Panel.TFrame", "-background", BG_PANEL});
  configure({"TLabel", "-background", BG, "-foreground", FG, "-font", font(FONT_UI)});
  configure({"Muted.TLabel", "-background", BG, "-foreground", FG_MUTED, "-font", font(FONT_SMALL)});
  configure({"Title.TLabel", "-background", BG, "-foreground", FG, "-font", font(FONT_TITLE)});
  configure({"Panel.TLabel", "-background", BG_PANEL, "-foreground", FG, "-font", font(FONT_UI)});
  configure({"PanelMuted.TLabel", "-background", BG_PANEL, "-foreground", FG_MUTED, "-font", font(FONT_SMALL)});

  configure({"TEntry", "-fieldbackground", BG_INPUT, "-foreground", FG, "-insertcolor", FG, "-bordercolor", BORDER,
             "-lightcolor", BORDER, "-darkcolor", BORDER, "-padding", 8});
  // A focused entry shows it by an accent border (clam's own highlight is light blue).
  map({"TEntry", "-bordercolor", Obj::list({"focus", ACCENT}), "-lightcolor", Obj::list({"focus", ACCENT}),
       "-darkcolor", Obj::list({"focus", ACCENT})});

  configure({"Accent.TButton", "-background", ACCENT, "-foreground", "#ffffff", "-font", font("Segoe UI Semibold", 10),
             "-padding", Obj::list({16, 10}), "-borderwidth", 0});
  // clam's map would otherwise paint a disabled button's text #999999.
  map({"Accent.TButton", "-background", Obj::list({"disabled", DISABLED_BG, "active", ACCENT_HOVER}), "-foreground",
       Obj::list({"disabled", DISABLED_FG})});

  configure(
      {"Ghost.TButton", "-background", BG_PANEL, "-foreground", FG, "-padding", Obj::list({12, 8}), "-borderwidth", 0});
  map({"Ghost.TButton", "-background", Obj::list({"active", BG_INPUT})});

  // A small text button ("Cancel") beside a status line: it must not change the line's height.
  configure({"Link.TButton", "-background", BG_PANEL, "-foreground", ACCENT, "-padding", Obj::list({4, 0}),
             "-borderwidth", 0, "-font", font(FONT_SMALL), "-focuscolor", FG, "-focusthickness", 1});
  map({"Link.TButton", "-background", Obj::list({"active", BG_INPUT})});

  configure({"Danger.TButton", "-background", DANGER, "-foreground", "#ffffff", "-padding", Obj::list({12, 8}),
             "-borderwidth", 0});
  // Disabled, or waiting for an operation to end, it looks like the disabled Connect, not
  // like a live red button.
  map({"Danger.TButton", "-background", Obj::list({"disabled", DISABLED_BG, WAITING, DISABLED_BG, "active", "#dc2626"}),
       "-foreground", Obj::list({"disabled", DISABLED_FG, WAITING, DISABLED_FG})});
  // The keyboard focus shows on every button as a light dotted ring.
  for (const char* style : {"Accent.TButton", "Ghost.TButton", "Danger.TButton"})
    configure({style, "-focuscolor", FG, "-focusthickness", 1});

  configure({"Treeview",
             "-background",
             BG_INPUT,
             "-fieldbackground",
             BG_INPUT,
             "-foreground",
             FG,
             "-borderwidth",
             0,
             "-rowheight",
             28,
             "-font",
             font(FONT_UI),
             "-bordercolor",
             BORDER,
             "-lightcolor",
             BG_INPUT,
             "-darkcolor",
             BG_INPUT,
             "-focuscolor",
             FG});
  // The table's frame turns accent when it has the keyboard focus.
  map({"Treeview", "-bordercolor", Obj::list({"focus", ACCENT})});
  map({"Treeview", "-background", Obj::list({"selected", ACCENT}), "-foreground", Obj::list({"selected", "#ffffff"})});
  configure({"Treeview.Heading", "-background", BG_PANEL, "-foreground", FG_MUTED, "-font",
             font("Segoe UI Semibold", 9), "-relief", "flat"});

  // The table's scroll bar and the sign-in card's check box in the dark colours too.
  configure({"Vertical.TScrollbar", "-background", BG_INPUT, "-troughcolor", BG_PANEL, "-bordercolor", BORDER,
             "-lightcolor", BG_INPUT, "-darkcolor", BG_INPUT, "-arrowcolor", FG_MUTED});
  map({"Vertical.TScrollbar", "-background", Obj::list({"active", BORDER})});
  configure({"TCheckbutton", "-background", BG_PANEL, "-foreground", FG, "-indicatorbackground", BG_INPUT,
             "-indicatorforeground", FG, "-upperbordercolor", BORDER, "-lowerbordercolor", BORDER, "-focuscolor", FG});
  map({"TCheckbutton", "-background", Obj::list({"active", BG_PANEL}), "-indicatorbackground",
       Obj::list({"pressed", BG_INPUT, "disabled", BG_PANEL})});

  configure({"Horizontal.TProgressbar", "-troughcolor", BG_INPUT, "-background", ACCENT, "-bordercolor", BG_INPUT,
             "-lightcolor", ACCENT, "-darkcolor", ACCENT});
  // clang-format on
}

}  // namespace quenvar::window
