#pragma once
// The system calls behind tunnel_traffic and send_probe (traffic_posix.cpp,
// traffic_windows.cpp).
#include <cstddef>
#include <optional>
#include <string>

#include "tunnel/traffic.hpp"

namespace quenvar::tunnel::native {

// Linux: the interface `iface`. macOS (`darwin`): the utun interface named in
// /var/run/wireguard/<iface>.name.
std::optional<Traffic> interface_traffic(const std::string& iface, bool darwin);
// Windows: the adapter whose alias is `name`.
std::optional<Traffic> adapter_traffic(const std::string& name);
bool send_udp(const std::string& ipv4, int port, const unsigned char* data, std::size_t size);

}  // namespace quenvar::tunnel::native
