#pragma once
// The Windows routines: elevation, installing WireGuard for Windows from the bundled
// package, and the tunnel service. They only build arguments and read exit codes, so
// they compile (and are tested against stand-ins) on every system.
#include <filesystem>
#include <string>
#include <vector>

#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {

bool _win_is_admin();
int _win_run_elevated(const std::string& exe, const std::vector<std::string>& args, double timeout = 180);
std::vector<std::filesystem::path> resource_search_paths();
std::filesystem::path find_bundled_wireguard_msi();
ConnectResult install_wireguard_engine_windows(const std::filesystem::path& msi_path = {});

int _win_wg_call(const std::string& wg, const std::string& switch_, const std::string& arg);
ConnectResult _connect_windows(const std::string& conf_text, const std::string& tunnel_name);
ConnectResult _disconnect_windows(const std::string& tunnel_name);
bool _tunnel_running_windows(const std::string& tunnel_name);

}  // namespace quenvar::tunnel
