#pragma once
// The few facts about the machine that more than one subsystem needs: the system name,
// the program and resource directories, and the app data directory. This unit is shared
// by the service client and tunnel control and depends on neither.
//
// The system name, "running as root", "running as administrator" and the program
// directory are seams: production code asks the operating system once, and tests may
// replace the answer through tests/support/seams.hpp.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quenvar::platform {

// "Windows", "Linux", "Darwin", or whatever else the operating system reports.
std::string system_name();

// Effective user id 0 (POSIX only; false on Windows).
bool running_as_root();

// The process runs with administrator rights (Windows only; asked of the shell).
bool running_as_admin();

// The directory that holds the executable, symbolic links resolved.
std::filesystem::path program_dir();

// The directory of the program's own data files (assets/, config.json, the installer
// package). See the comment in platform.cpp for how a packaged program is told apart.
std::filesystem::path resource_dir();

// True when the program runs from an installed package rather than its build tree.
bool runs_packaged();

// True when `path` (links followed) exists, is owned by this user or root, and no other
// user may write it: neither others nor the group may, except a group that is the
// user's own private group. Always true on Windows. Settings files and resource folders
// that fail this are treated as missing.
bool trusted_path(const std::filesystem::path& path);

// A file that is trusted and lies in a trusted directory.
bool trusted_file(const std::filesystem::path& path);

// The real path of `path` when it is a regular file owned by root that only root may
// change, reached through folders for which the same holds; a symbolic link (at most 8)
// is followed only when it is root's and its target passes the same test. Empty
// otherwise, and always on Windows: only root could have put or changed what runs there.
std::filesystem::path root_owned_file(const std::filesystem::path& path);

// The per-user app data directory, computed afresh from the environment on each call:
// %LOCALAPPDATA%\Quenvar on Windows (the temporary directory when unset), else
// $XDG_CONFIG_HOME/Quenvar when set and non-empty, else ~/.config/Quenvar.
std::filesystem::path app_data_dir();

// Environment lookup that treats "unset" and "set" apart (empty when unset).
std::optional<std::string> env_value(const char* name);

// This process's environment ("NAME=value" entries) with `entry` added, replacing any
// variable of the same name: for a child that needs one variable more or different.
std::vector<std::string> environment_with(const std::string& entry);

// The one pair of conversions between paths and the program's UTF-8 text. On Windows a
// path's narrow form (string(), or a path built from a std::string) is in the ANSI code
// page, which cannot hold every folder name ("Zoë Ωmega 日本"): paths cross into text
// (arguments, messages, Tcl) and back only through these.
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(const std::string& text);

namespace seams {
// Test-only overrides; empty means "ask the system".
void set_system_name(std::optional<std::string> name);
void set_running_as_root(std::optional<bool> root);
void set_running_as_admin(std::optional<bool> admin);
void set_program_dir(std::optional<std::filesystem::path> dir);
}  // namespace seams

}  // namespace quenvar::platform
