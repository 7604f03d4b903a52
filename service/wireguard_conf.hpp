#pragma once
// The texts of the tunnel configurations, built locally from the account and the server.
#include <string>

#include "platform/wireguard_form.hpp"
#include "service/records.hpp"

namespace quenvar::service {

// The form's fixed values live with the form, which the root helper checks against.
using platform::WG_DNS;
using platform::WG_PORT;
using platform::WG_SERVER_PUBLIC_KEY;

// Full-tunnel WireGuard configuration (platform::format_wireguard_form); raises ApiError
// when the account lacks a key or address, or when a value would break the file's line
// structure. An IPv6 server address is put in brackets before the port.
std::string build_wireguard_conf(const UserAccount& user, const Server& server);

// The OpenVPN profile with its credential directives replaced by one inline block.
std::string inject_openvpn_auth(const std::string& ovpn_body, const std::string& username, const std::string& password);

}  // namespace quenvar::service
