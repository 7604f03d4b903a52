#pragma once
// The configuration files tunnel control keeps in CONFIG_DIR.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tunnel/paths.hpp"

namespace quenvar::tunnel {

// Writes a configuration file into CONFIG_DIR (owner-only from the first byte) and
// returns its path. Raises when the folder or the file cannot be written.
std::filesystem::path write_config(const std::string& name, const std::string& content, const std::string& suffix);

// The program's own record of its last connect for `tunnel_name` (the user's copy of the
// configuration in CONFIG_DIR): where the tunnel leads and how long ago it was written.
// Empty when there is no copy in the program's form.
struct LastConfiguration {
  std::string endpoint_host;
  std::optional<std::chrono::seconds> age;  // empty when the file's time cannot be read
};
std::optional<LastConfiguration> last_configuration(const std::string& tunnel_name = TUNNEL_NAME);

}  // namespace quenvar::tunnel
