// Writing a configuration file into the configuration folder.
#include <string>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "tunnel/safe_name.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {

std::filesystem::path write_config(const std::string& name, const std::string& content, const std::string& suffix) {
  ensure_dirs();
  // Only letters, digits, "-", "_" and "." reach the file name, so it holds no separator.
  const std::string safe = safe_name(name, 80) + suffix;
  const auto path = CONFIG_DIR() / platform::path_from_utf8(safe);
  platform::write_file_whole(path, text::crlf_to_lf(content));
  return path;
}

}  // namespace quenvar::tunnel
