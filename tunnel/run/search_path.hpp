#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace quenvar::tunnel {

// The first program called `name` (UTF-8) in the directories of PATH (on Windows also
// with the extensions of PATHEXT), or empty. Empty and relative PATH entries are skipped:
// a program is never picked up from whatever the current directory happens to be.
std::filesystem::path find_on_path(const std::string& name);

// The program that a run of `name` starts: a name with a directory is taken as it is (on
// Windows also with the extensions of PATHEXT), any other is looked for on PATH. Empty
// when there is none.
std::filesystem::path find_program(const std::string& name);

// `name` found by find_on_path, else the first of `fixed` that is a regular file, else
// empty: for tools that live in known places an ordinary user's PATH may lack.
std::filesystem::path find_on_path_or(const std::string& name, const std::vector<std::string>& fixed);

// The first of `fixed` that is a regular file, else `name` found by find_on_path: for the
// system's own tools (its bash, its osascript), which must win over whatever PATH names.
std::filesystem::path find_fixed_or_on_path(const std::string& name, const std::vector<std::string>& fixed);

// True when `p` names an existing regular file (links followed).
bool regular_file_exists(const std::filesystem::path& p);

}  // namespace quenvar::tunnel
