#pragma once
// Where the password dialog (quenvar-askpass) opens and what it names. sudo runs its
// askpass program as the user with the caller's environment, so the program hands both
// over as two variables in sudo -A's environment:
//   QUENVAR_ASKPASS_OVER    the window's place on the screen, "x,y,width,height" (root
//                           coordinates, pixels); the dialog is centred over it
//   QUENVAR_ASKPASS_ACTION  "connect", "disconnect" or "engine": the dialog's title line
// Either one absent or malformed, the dialog does without it (centred on the screen, a
// general title).
//
// The window publishes its place on the UI thread whenever it is mapped or moves; the
// tunnel's workers read it when they start sudo -A. Empty while the window is not shown.
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::platform {

inline constexpr const char* DIALOG_OVER_VARIABLE = "QUENVAR_ASKPASS_OVER";
inline constexpr const char* DIALOG_ACTION_VARIABLE = "QUENVAR_ASKPASS_ACTION";

struct DialogPlacement {
  int x, y, width, height;
  bool operator==(const DialogPlacement&) const = default;
};

// "x,y,width,height" in decimal; the text parse_dialog_placement reads.
std::string format_dialog_placement(const DialogPlacement& p);
// Exactly four decimal integers separated by commas, nothing else (no blanks, no plus
// sign), each at most six digits; width and height above zero. Anything else: none.
std::optional<DialogPlacement> parse_dialog_placement(std::string_view text);

// Thread-safe: the window's latest place as format_dialog_placement wrote it, or empty.
void set_dialog_placement(std::string placement);
std::string dialog_placement();

}  // namespace quenvar::platform
