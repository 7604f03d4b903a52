#include "platform/platform.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/platform_native.hpp"

namespace quenvar::platform {
namespace {

struct Overrides {
  std::optional<std::string> system_name;
  std::optional<bool> root;
  std::optional<bool> admin;
  std::optional<std::filesystem::path> program_dir;
};

std::mutex overrides_mutex;
Overrides overrides;

template <typename T>
std::optional<T> read_override(std::optional<T> Overrides::*field) {
  std::lock_guard lock(overrides_mutex);
  return overrides.*field;
}

template <typename T>
void write_override(std::optional<T> Overrides::*field, std::optional<T> value) {
  std::lock_guard lock(overrides_mutex);
  overrides.*field = std::move(value);
}

}  // namespace

std::optional<std::string> env_value(const char* name) { return native::env_value(name); }

std::vector<std::string> environment_with(const std::string& entry) {
  const auto prefix = entry.substr(0, entry.find('=') + 1);
  std::vector<std::string> env;
  for (auto& e : native::environment())
    if (e.compare(0, prefix.size(), prefix) != 0) env.push_back(std::move(e));
  env.push_back(entry);
  return env;
}

std::string path_to_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path path_from_utf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string system_name() {
  if (auto o = read_override(&Overrides::system_name)) return *o;
  static const std::string native = native::system_name();
  return native;
}

bool running_as_root() {
  if (auto o = read_override(&Overrides::root)) return *o;
  return native::running_as_root();
}

bool running_as_admin() {
  if (auto o = read_override(&Overrides::admin)) return *o;
  return native::running_as_admin();
}

std::filesystem::path program_dir() {
  if (auto o = read_override(&Overrides::program_dir)) return *o;
  static const std::filesystem::path native = native::executable_path().parent_path();
  return native;
}

// How the program tells that it runs packaged: an installed executable sits in
// <prefix>/bin and its data in <prefix>/share/quenvar (which holds assets/). When that
// directory exists beside the executable's bin folder, it is the resource directory.
// Otherwise the program runs from its build tree (or a flat Windows folder): the
// resource directory is the parent of the executable's directory when that parent holds
// assets/ (the source tree above build/), else the executable's directory itself. A
// candidate that another user could have written into is passed over as if it were
// missing.
static std::optional<std::filesystem::path> packaged_resource_dir() {
  const auto dir = program_dir();
  if (dir.filename() != "bin") return std::nullopt;
  auto share = dir.parent_path() / "share" / "quenvar";
  std::error_code ec;
  if (std::filesystem::is_directory(share / "assets", ec) && trusted_path(share) && trusted_path(share / "assets"))
    return share;
  return std::nullopt;
}

bool runs_packaged() { return packaged_resource_dir().has_value(); }

std::filesystem::path resource_dir() {
  if (auto packaged = packaged_resource_dir()) return *packaged;
  const auto dir = program_dir();
  std::error_code ec;
  const auto parent = dir.parent_path();
  if (std::filesystem::is_directory(parent / "assets", ec) && trusted_path(parent) && trusted_path(parent / "assets"))
    return parent;
  return dir;
}

bool trusted_file(const std::filesystem::path& path) {
  return trusted_path(path) && trusted_path(path.parent_path().empty() ? "." : path.parent_path());
}

std::filesystem::path app_data_dir() {
  namespace fs = std::filesystem;
  if (system_name() == "Windows") {
    auto local = env_value("LOCALAPPDATA");
    if (local && !local->empty()) return path_from_utf8(*local) / "Quenvar";
    std::error_code ec;
    return fs::temp_directory_path(ec) / "Quenvar";
  }
  auto xdg = env_value("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) return path_from_utf8(*xdg) / "Quenvar";
  return native::home_dir() / ".config" / "Quenvar";
}

namespace seams {
void set_system_name(std::optional<std::string> name) { write_override(&Overrides::system_name, std::move(name)); }
void set_running_as_root(std::optional<bool> root) { write_override(&Overrides::root, root); }
void set_running_as_admin(std::optional<bool> admin) { write_override(&Overrides::admin, admin); }
void set_program_dir(std::optional<std::filesystem::path> dir) {
  write_override(&Overrides::program_dir, std::move(dir));
}
}  // namespace seams

}  // namespace quenvar::platform
