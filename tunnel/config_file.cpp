// Writing a configuration file into the configuration folder.
#include "tunnel/config_file.hpp"

#include <string>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/safe_name.hpp"
#include "tunnel/unix/unix_routines.hpp"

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

std::optional<LastConfiguration> last_configuration(const std::string& tunnel_name) {
  // The routines name the file as they name the tunnel to the system.
  const auto name = SYSTEM() == "Windows" ? tunnel_name : _wg_quick_interface_name(tunnel_name);
  const auto path = config_path(name, ".conf");
  std::string why;
  const auto form = platform::parse_wireguard_form(platform::read_file_whole(path).value_or(""), why);
  if (!form) return std::nullopt;
  LastConfiguration last{.endpoint_host = form->endpoint_host, .age = std::nullopt};
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    // A clock set back since then would make it negative: no age rather than a wrong one.
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() - written);
    if (age.count() >= 0) last.age = age;
  }
  return last;
}

}  // namespace quenvar::tunnel
