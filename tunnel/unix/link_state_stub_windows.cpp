// The Linux and macOS routines are built on Windows too (so their argument building is
// tested everywhere); what they read of the system has no meaning there.
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {

bool wireguard_link_up_linux(const std::string&, const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}
bool wireguard_link_up_darwin(const std::string&, const std::filesystem::path&) { return false; }
std::string darwin_utun_name(const std::string&, const std::filesystem::path&) { return {}; }
unsigned current_uid() { return 0; }
bool root_marker(const std::filesystem::path&) { return false; }

}  // namespace quenvar::tunnel
