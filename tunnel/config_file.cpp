// Writing a configuration file into the configuration folder.
#include <string>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/safe_name.hpp"
#include "tunnel/unix.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {

namespace {

// Only letters, digits, "-", "_" and "." reach the file name, so it holds no separator.
std::filesystem::path config_path(const std::string& name, const std::string& suffix) {
  return CONFIG_DIR() / platform::path_from_utf8(safe_name(name, 80) + suffix);
}

}  // namespace

std::filesystem::path write_config(const std::string& name, const std::string& content, const std::string& suffix) {
  ensure_dirs();
  const auto path = config_path(name, suffix);
  platform::write_file_whole(path, text::crlf_to_lf(content));
  return path;
}

std::string configured_endpoint(const std::string& tunnel_name) {
  // The routines name the file as they name the tunnel to the system.
  const auto name = SYSTEM() == "Windows" ? tunnel_name : _wg_quick_interface_name(tunnel_name);
  std::string why;
  const auto form =
      platform::parse_wireguard_form(platform::read_file_whole(config_path(name, ".conf")).value_or(""), why);
  return form ? form->endpoint_host : std::string();
}

}  // namespace quenvar::tunnel
