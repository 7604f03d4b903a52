#include "tunnel/engine_search.hpp"

#include "tunnel/paths.hpp"
#include "tunnel/run/search_path.hpp"

namespace quenvar::tunnel {

std::filesystem::path find_wg_quick() { return find_on_path_or("wg-quick", WG_QUICK_PLACES); }

std::filesystem::path find_wireguard_exe() {
  if (SYSTEM() != "Windows") return find_on_path("wg-quick");
  const std::filesystem::path candidates[] = {
      find_on_path("wireguard"),
      "C:\\Program Files\\WireGuard\\wireguard.exe",
      "C:\\Program Files (x86)\\WireGuard\\wireguard.exe",
  };
  for (const auto& c : candidates)
    if (!c.empty() && regular_file_exists(c)) return c;
  return {};
}

}  // namespace quenvar::tunnel
