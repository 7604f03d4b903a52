/*
 * Reads an interface's byte counters from the getifaddrs list and sends single UDP datagrams, each
 * through a socket of its own. No state is kept between calls, and failed system calls come back
 * as nullopt or false.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/if_link.h>
#else
#include <net/if_var.h>
#endif

#include "tunnel/traffic_native.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel::native {

std::optional<Traffic> interface_traffic(const std::string& iface, bool darwin) {
  const std::string name = darwin ? darwin_utun_name(iface) : iface;
  if (name.empty()) return std::nullopt;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<Traffic> found;
  // An interface has one entry per address, so its name can occur several times; the walk ends at
  // the first entry that carries counters.
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_data == nullptr || name != a->ifa_name) continue;
#ifdef __linux__
    // The link's own entry; a tun device has no hardware address, so no sockaddr either.
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* stats = static_cast<const rtnl_link_stats*>(a->ifa_data);
    // The numbers are copied out here because ifa_data belongs to the list and is gone after
    // freeifaddrs.
    found = Traffic{stats->rx_bytes, stats->tx_bytes};
#else
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_LINK) continue;
    const auto* data = static_cast<const if_data*>(a->ifa_data);
    found = Traffic{data->ifi_ibytes, data->ifi_obytes};
#endif
  }
  ::freeifaddrs(list);
  return found;
}

std::optional<Traffic> adapter_traffic(const std::string&) { return std::nullopt; }

bool send_udp(const std::string& ipv4, int port, const unsigned char* data, std::size_t size) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  // Takes dotted-decimal text only: a host name returns false here and is not looked up.
  if (::inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return false;
#ifdef SOCK_CLOEXEC
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
#else
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Keeps programs started later from inheriting the socket.
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  if (fd < 0) return false;
  // True means the system accepted the whole datagram, not that it arrived.
  const bool sent =
      ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(size);
  ::close(fd);
  return sent;
}

}  // namespace quenvar::tunnel::native
