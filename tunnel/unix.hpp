#pragma once
// The Linux and macOS routines: running commands as root, provisioning wireguard-tools,
// and bringing the wg-quick interface up and down.
#include <string>
#include <vector>

#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {

std::string _shlex_quote(const std::string& s);
std::string _applescript_quote(const std::string& s);
ProcessResult _unix_run_privileged(const std::vector<std::string>& cmd, double timeout = 120);
ConnectResult ensure_wireguard_engine_unix();

std::string _wg_quick_interface_name(const std::string& tunnel_name);
ConnectResult _connect_unix(const std::string& conf_text, const std::string& tunnel_name);
ConnectResult _disconnect_unix(const std::string& tunnel_name);
bool _tunnel_running_unix(const std::string& tunnel_name);

}  // namespace quenvar::tunnel
