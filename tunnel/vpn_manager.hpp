#pragma once
// Tunnel control: the only part of the program that touches the system's networking.
// The window calls the public operations below; they dispatch on the system name to the
// Windows routines (windows/) or the Linux/macOS routines (unix/).
#include <filesystem>
#include <optional>
#include <string>

#include "tunnel/config_file.hpp"
#include "tunnel/engine_search.hpp"
#include "tunnel/paths.hpp"
#include "tunnel/results.hpp"

namespace quenvar::tunnel {

bool engine_ready();
ConnectResult ensure_wireguard_engine();

ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name = TUNNEL_NAME);
ConnectResult disconnect_wireguard(const std::string& tunnel_name = TUNNEL_NAME);
bool tunnel_running(const std::string& tunnel_name = TUNNEL_NAME);

// OpenVPN is not used in this release.
std::filesystem::path find_openvpn_exe();
ConnectResult connect_openvpn(const std::string& ovpn_text, const std::string& profile_name = TUNNEL_NAME);
ConnectResult disconnect_openvpn(std::optional<long long> process);

}  // namespace quenvar::tunnel
