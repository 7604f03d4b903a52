#pragma once
// Tunnel control: the only part of the program that touches the system's networking.
// The window calls the public operations below; they dispatch on the system name to the
// Windows routines (windows/) or the Linux/macOS routines (unix/).
#include <filesystem>
#include <optional>
#include <string>

#include "tunnel/config_file.hpp"
#include "tunnel/connect_options.hpp"
#include "tunnel/engine_search.hpp"
#include "tunnel/paths.hpp"
#include "tunnel/results.hpp"

namespace quenvar::tunnel {

bool engine_ready();
ConnectResult ensure_wireguard_engine();

ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name = TUNNEL_NAME);
// The same with the caller's choices (the two-argument form means the defaults). On Linux
// with the installed helper, allow_local_network=false blocks the local network too; on
// Windows the tunnel service blocks everything outside the tunnel whatever is chosen.
ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name,
                                const ConnectOptions& options);
ConnectResult disconnect_wireguard(const std::string& tunnel_name = TUNNEL_NAME);
bool tunnel_running(const std::string& tunnel_name = TUNNEL_NAME);

// Read without privileges, from the markers the installed helper leaves in /run/quenvar
// (root's files: nobody else can fake them); any user may call these, off the UI thread.
// Whether the leak protection table is loaded (Linux); false on Windows and macOS.
bool leak_protection_on();
enum class DnsState {
  NOT_APPLIED,     // no name server of the helper's is applied (no marker, or not Linux)
  THROUGH_TUNNEL,  // the tunnel's name server is the one in use
  RESET,           // the system has put another name server first since connect
};
// resolvconf and file methods: RESET when /etc/resolv.conf's first nameserver is not one
// of the marker's; resolved: RESET when `resolvectl dns quenvar` (asked over D-Bus,
// without root, bounded) no longer lists them.
DnsState dns_state();

// OpenVPN is not used in this release.
std::filesystem::path find_openvpn_exe();
ConnectResult connect_openvpn(const std::string& ovpn_text, const std::string& profile_name = TUNNEL_NAME);
ConnectResult disconnect_openvpn(std::optional<long long> process);

}  // namespace quenvar::tunnel
