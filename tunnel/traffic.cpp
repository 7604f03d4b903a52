// The counters' seam and the probe's packet, shared by every system.
#include <atomic>
#include <mutex>
#include <random>

#include "tunnel/traffic.hpp"
#include "tunnel/traffic_native.hpp"
#include "tunnel/unix/unix_routines.hpp"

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
  // A standard query for the root's NS records: 17 bytes of header and question, under a
  // new query id each time (a fixed one would mark every probe as the same client's).
  unsigned char query[] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
  static std::atomic<std::uint16_t> next_id{static_cast<std::uint16_t>(std::random_device{}())};
  const std::uint16_t id = next_id.fetch_add(1);
  query[0] = static_cast<unsigned char>(id >> 8);
  query[1] = static_cast<unsigned char>(id & 0xFF);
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
