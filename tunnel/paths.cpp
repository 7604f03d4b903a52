/*
 * Derives the configuration folder and the session file from one base folder, computing each path
 * once on first use.
 */
#include "tunnel/paths.hpp"

#include <filesystem>

#include "platform/platform.hpp"
#include "tunnel/private_dir.hpp"

namespace quenvar::tunnel {

std::string SYSTEM() { return platform::system_name(); }

const std::filesystem::path& APP_DIR() {
  static const std::filesystem::path dir = platform::app_data_dir();
  return dir;
}

const std::filesystem::path& CONFIG_DIR() {
  static const std::filesystem::path dir = APP_DIR() / "configs";
  return dir;
}

const std::filesystem::path& STATE_FILE() {
  static const std::filesystem::path file = APP_DIR() / "session.json";
  return file;
}

void ensure_dirs() {
  // Parent first: the base folder's ownership is checked before anything is created inside it.
  ensure_private_dir(APP_DIR());
  ensure_private_dir(CONFIG_DIR());
}

}  // namespace quenvar::tunnel
