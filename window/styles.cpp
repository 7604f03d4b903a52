// The dark theme: "clam" with the window's named styles.
#include "window/app.hpp"

namespace quenvar::window {

using tk::Obj;

namespace {
Obj font(const Font& f) { return Obj::list({f.family, f.size}); }
Obj font(const char* family, int size) { return Obj::list({family, size}); }
}  // namespace

void QuenvarApp::_setup_styles() {
  try {
    tk_->call({"ttk::style", "theme", "use", "clam"});
  } catch (const tk::Error&) {
    // Without clam the default theme stays; the colours below still apply where it can.
  }
  auto configure = [this](std::initializer_list<Obj> words) {
    std::vector<Obj> cmd{"ttk::style", "configure"};
    cmd.insert(cmd.end(), words);
    tk_->call(cmd);
  };
  auto map = [this](std::initializer_list<Obj> words) {
    std::vector<Obj> cmd{"ttk::style", "map"};
    cmd.insert(cmd.end(), words);
    tk_->call(cmd);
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
  // clam maps its own highlight colours onto a focused entry; map ours so they show.
  map({"TEntry", "-bordercolor", Obj::list({"focus", BORDER}), "-lightcolor", Obj::list({"focus", BORDER}),
       "-darkcolor", Obj::list({"focus", BORDER})});

  configure({"Accent.TButton", "-background", ACCENT, "-foreground", "#ffffff", "-font",
             font("Segoe UI Semibold", 10), "-padding", Obj::list({16, 10}), "-borderwidth", 0});
  // clam's map would otherwise paint a disabled button's text #999999.
  map({"Accent.TButton", "-background", Obj::list({"disabled", "#334155", "active", ACCENT_HOVER}), "-foreground",
       Obj::list({"disabled", "#94a3b8"})});

  configure({"Ghost.TButton", "-background", BG_PANEL, "-foreground", FG, "-padding", Obj::list({12, 8}),
             "-borderwidth", 0});
  map({"Ghost.TButton", "-background", Obj::list({"active", BG_INPUT})});

  configure({"Danger.TButton", "-background", DANGER, "-foreground", "#ffffff", "-padding", Obj::list({12, 8}),
             "-borderwidth", 0});
  map({"Danger.TButton", "-background", Obj::list({"active", "#dc2626"})});

  configure({"Treeview", "-background", BG_INPUT, "-fieldbackground", BG_INPUT, "-foreground", FG, "-borderwidth", 0,
             "-rowheight", 28, "-font", font(FONT_UI)});
  map({"Treeview", "-background", Obj::list({"selected", ACCENT}), "-foreground", Obj::list({"selected", "#ffffff"})});
  configure({"Treeview.Heading", "-background", BG_PANEL, "-foreground", FG_MUTED, "-font",
             font("Segoe UI Semibold", 9), "-relief", "flat"});

  configure({"Horizontal.TProgressbar", "-troughcolor", BG_INPUT, "-background", ACCENT, "-bordercolor", BG_INPUT,
             "-lightcolor", ACCENT, "-darkcolor", ACCENT});
}

}  // namespace quenvar::window
