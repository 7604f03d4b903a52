#pragma once
// The user's "Don't show again" for the note that the VPN stays on after the program ends.
// Kept in the program's own state file notes.json in the app data folder, beside the
// session file: the settings file (config.json) is the user's to write, not the program's.
#include <filesystem>

namespace quenvar::window::tray {

std::filesystem::path notes_file();  // APP_DIR / "notes.json"
// False once the user ticked "Don't show again" (a missing or broken file: true).
bool stays_on_note_wanted();
// Records the tick. Raises std::system_error when the file cannot be written.
void stop_stays_on_note();

// The small dialog that says it, in one line, with "Don't show again" (path
// STAYS_ON_DIALOG, its button STAYS_ON_DIALOG.ok). Waits until it is closed; true when
// the box was ticked.
inline constexpr const char* STAYS_ON_DIALOG = ".vpn_stays_on";
}  // namespace quenvar::window::tray
