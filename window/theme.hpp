#pragma once
// The window's look: its colours, fonts and the dark theme built from them. The password
// dialog (quenvar-askpass) applies the same theme, so it looks like the window.
#include "window/tk.hpp"

namespace quenvar::window {

inline constexpr const char* BG = "#0b1220";
inline constexpr const char* BG_PANEL = "#121a2b";
inline constexpr const char* BG_INPUT = "#1a2438";
inline constexpr const char* FG = "#e8eefc";
inline constexpr const char* FG_MUTED = "#8b9bb8";
inline constexpr const char* ACCENT = "#3b82f6";
inline constexpr const char* ACCENT_HOVER = "#2563eb";
inline constexpr const char* DANGER = "#ef4444";
inline constexpr const char* BORDER = "#243049";
// The look of a disabled button.
inline constexpr const char* DISABLED_BG = "#334155";
inline constexpr const char* DISABLED_FG = "#94a3b8";
// A ttk state of our own: a button that stays enabled while an operation runs (pressed
// then, it does nothing) but looks disabled.
inline constexpr const char* WAITING = "user1";

struct Font {
  const char* family;
  int size;
};
inline constexpr Font FONT_UI{"Segoe UI", 10};
inline constexpr Font FONT_TITLE{"Segoe UI Semibold", 16};
inline constexpr Font FONT_SMALL{"Segoe UI", 9};

// "clam" with the window's named styles, on `tk`'s interpreter.
void apply_theme(tk::Interp& tk);

}  // namespace quenvar::window
