// The counters' seam and the probe's packet, shared by every system.
#include <mutex>

#include "tunnel/traffic.hpp"
#include "tunnel/traffic_native.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

std::mutex source_mutex;
std::function<std::optional<Traffic>(const std::string&)> source;
std::function<bool(const std::string&)> sink;

}  // namespace

std::optional<Traffic> tunnel_traffic(const std::string& tunnel_name) {
  {
    std::lock_guard lock(source_mutex);
    if (source) return source(tunnel_name);
  }
  if (SYSTEM() == "Windows") return native::adapter_traffic(tunnel_name);
  return native::interface_traffic(_wg_quick_interface_name(tunnel_name), SYSTEM() == "Darwin");
}

bool send_probe(const std::string& ipv4) {
  {
    std::lock_guard lock(source_mutex);
    if (sink) return sink(ipv4);
  }
  // A standard query for the root's NS records: 17 bytes of header and question.
  static const unsigned char query[] = {0x51, 0x56, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
  return native::send_udp(ipv4, 53, query, sizeof query);
}

namespace seams {
void set_traffic_source(std::function<std::optional<Traffic>(const std::string&)> s) {
  std::lock_guard lock(source_mutex);
  source = std::move(s);
}
void set_probe_sink(std::function<bool(const std::string&)> s) {
  std::lock_guard lock(source_mutex);
  sink = std::move(s);
}
}  // namespace seams

}  // namespace quenvar::tunnel
