#include "tunnel/search_path.hpp"

#include <vector>

#include "tunnel/platform.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace quenvar::tunnel {
namespace {

#ifdef _WIN32
constexpr char kPathSep = ';';
#else
constexpr char kPathSep = ':';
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

bool is_program(const std::filesystem::path& p) {
  if (!regular_file_exists(p)) return false;
#ifdef _WIN32
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

}  // namespace

bool regular_file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

std::filesystem::path find_on_path(const std::string& name) {
  if (name.empty()) return {};
  const auto path = platform::env_value("PATH");
  if (!path) return {};
  std::vector<std::string> names;
#ifdef _WIN32
  // Only names with an extension run as they are ("wireguard" means wireguard.exe).
  if (std::filesystem::path(name).has_extension()) names.push_back(name);
  const auto pathext = platform::env_value("PATHEXT");
  for (const auto& ext : split(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD", ';'))
    if (!ext.empty()) names.push_back(name + ext);
#else
  names.push_back(name);
#endif
  for (const auto& entry : split(*path, kPathSep)) {
    // UTF-8 both: a narrow path on Windows would read them in another code page.
    const std::filesystem::path dir(std::u8string(entry.begin(), entry.end()));
    // Empty and relative entries name whatever the current directory happens to be.
    if (!dir.is_absolute()) continue;
    for (const auto& n : names) {
      const auto candidate = dir / std::filesystem::path(std::u8string(n.begin(), n.end()));
      if (is_program(candidate)) return candidate;
    }
  }
  return {};
}

}  // namespace quenvar::tunnel
