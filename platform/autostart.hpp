#pragma once
// "Start Quenvar when I sign in to this computer": an entry the desktop reads at sign-in
// that starts the program with AUTOSTART_ARGUMENT. Its state is whether the entry exists:
//   Linux and other XDG desktops: $XDG_CONFIG_HOME/autostart/quenvar.desktop
//                                 (~/.config/autostart when unset; autostart_posix.cpp)
//   Windows: the value "Quenvar" of HKCU\Software\Microsoft\Windows\CurrentVersion\Run
//            (autostart_windows.cpp)
// The texts of both entries are built here, on every system, so they are tested here.
#include <filesystem>
#include <optional>
#include <string>

namespace quenvar::platform::autostart {

inline constexpr const char* AUTOSTART_ARGUMENT = "--autostart";
inline constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* RUN_VALUE = L"Quenvar";

// Whether the entry exists (and the desktop is not told to skip it).
bool enabled();
// Writes the entry that starts `program` (written whole), or removes it. Raise
// std::system_error (or std::invalid_argument for a path no entry can hold).
void enable(const std::filesystem::path& program);
void disable();

// The running program's own file: what the entry starts.
std::filesystem::path program_path();
// The XDG entry's file, from the environment now.
std::filesystem::path entry_path();
// The XDG entry's text for `program`, with its path quoted as the Desktop Entry
// specification asks. Raises std::invalid_argument for a path with a line break or other
// control character, which no Exec line can hold.
std::string desktop_entry(const std::filesystem::path& program);
// Whether an entry's text lets it run: Hidden=true or X-GNOME-Autostart-enabled=false
// (the desktop's own switch) turn it off.
bool entry_runs(const std::string& text);
// The Run value's command line for `program` (UTF-8): the quoted path and the argument.
std::string run_command(const std::string& program_utf8);

}  // namespace quenvar::platform::autostart
