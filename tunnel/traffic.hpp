#pragma once
// What any user may learn of a running tunnel's traffic, without privileges: the
// interface's byte counters, and a small packet sent through it to ask for a reply.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tunnel/paths.hpp"

namespace quenvar::tunnel {

struct Traffic {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

// The byte counters of the tunnel's interface (Linux: the interface named after the
// tunnel; macOS: the utun interface wg-quick recorded for it; Windows: the adapter named
// after the tunnel), or empty when there is none.
std::optional<Traffic> tunnel_traffic(const std::string& tunnel_name = TUNNEL_NAME);

// Sends one small DNS query (UDP port 53) to `ipv4`, which only the tunnel can reach;
// a reply of any kind, an ICMP error included, comes back through the tunnel. False when
// it could not be sent.
bool send_probe(const std::string& ipv4);

namespace seams {
// Test-only: replace the counters' source and where probes go (no packet leaves the
// test); an empty function restores the system's.
void set_traffic_source(std::function<std::optional<Traffic>(const std::string&)> source);
void set_probe_sink(std::function<bool(const std::string&)> sink);
}  // namespace seams

}  // namespace quenvar::tunnel
