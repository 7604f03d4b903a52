#pragma once
// The texts of the tunnel configurations, built locally from the account and the server.
#include <string>

#include "service/records.hpp"

namespace quenvar::service {

extern const std::string WG_SERVER_PUBLIC_KEY;
inline constexpr int WG_PORT = 55888;
inline constexpr const char* WG_DNS = "172.16.0.1";

// Full-tunnel WireGuard configuration; raises ApiError when the account lacks a key or
// address, or when a value would break the file's line structure.
std::string build_wireguard_conf(const UserAccount& user, const Server& server);

// The OpenVPN profile with its credential directives replaced by one inline block.
std::string inject_openvpn_auth(const std::string& ovpn_body, const std::string& username,
                                const std::string& password);

}  // namespace quenvar::service
