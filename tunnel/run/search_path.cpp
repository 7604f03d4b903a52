// The one search for programs. On Windows a name without an extension is tried with each
// extension of PATHEXT (so "wireguard" finds wireguard.exe), and a PATH entry may be
// quoted (a folder whose name holds ";" can only be written that way). On every system
// empty and relative PATH entries are skipped: a program is never picked up from
// whatever the current directory happens to be.
#include "tunnel/run/search_path.hpp"

#include <vector>

#include "platform/platform.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quenvar::tunnel {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr char PATH_SEP = ';';
#else
constexpr char PATH_SEP = ':';
#endif

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = s.find(sep, start);
    parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// PATH entries split at the separator; on Windows a separator inside double quotes does
// not split, and the quotes are removed.
std::vector<std::string> path_entries(const std::string& path) {
#ifdef _WIN32
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (const char c : path) {
    if (c == '"')
      quoted = !quoted;
    else if (c == PATH_SEP && !quoted)
      entries.emplace_back();
    else
      entries.back() += c;
  }
  return entries;
#else
  return split(path, PATH_SEP);
#endif
}

bool is_program(const fs::path& p) {
  if (!regular_file_exists(p)) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

// The file names that `name` may stand for, in the order they are tried.
std::vector<std::string> program_names(const std::string& name) {
  std::vector<std::string> names;
#ifdef _WIN32
  // Only names with an extension run as they are ("wireguard" means wireguard.exe).
  if (platform::path_from_utf8(name).has_extension()) names.push_back(name);
  const auto pathext = platform::env_value("PATHEXT");
  for (const auto& ext : split(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD", ';'))
    if (!ext.empty()) names.push_back(name + ext);
#else
  names.push_back(name);
#endif
  return names;
}

}  // namespace

bool regular_file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

fs::path find_on_path(const std::string& name) {
  if (name.empty()) return {};
  const auto path = platform::env_value("PATH");
  if (!path) return {};
  const auto names = program_names(name);
  for (const auto& entry : path_entries(*path)) {
    const fs::path dir = platform::path_from_utf8(entry);
    if (entry.empty() || !dir.is_absolute()) continue;
    for (const auto& n : names) {
      const fs::path candidate = dir / platform::path_from_utf8(n);
      if (is_program(candidate)) return candidate;
    }
  }
  return {};
}

namespace {
fs::path first_existing(const std::vector<std::string>& places) {
  for (const auto& place : places)
    if (regular_file_exists(place)) return place;
  return {};
}
}  // namespace

fs::path find_on_path_or(const std::string& name, const std::vector<std::string>& fixed) {
  if (auto p = find_on_path(name); !p.empty()) return p;
  return first_existing(fixed);
}

fs::path find_fixed_or_on_path(const std::string& name, const std::vector<std::string>& fixed) {
  if (auto p = first_existing(fixed); !p.empty()) return p;
  return find_on_path(name);
}

fs::path find_program(const std::string& name) {
  const fs::path given = platform::path_from_utf8(name);
  if (!given.has_parent_path()) return find_on_path(name);
  for (const auto& n : program_names(name)) {
    const fs::path candidate = platform::path_from_utf8(n);
    if (is_program(candidate)) return candidate;
  }
  return {};
}

}  // namespace quenvar::tunnel
