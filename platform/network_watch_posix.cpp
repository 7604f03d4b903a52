// The network watch's system side on Linux (an rtnetlink socket) and macOS (a routing
// socket). Both are read on the watch's thread, which polls the socket and a pipe that
// wake() writes to. Neither needs root: any process may listen to these groups.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#ifdef __linux__
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#endif
#ifdef __APPLE__
#include "platform/network_watch_route_messages.hpp"
#endif

#include "platform/network_watch_interfaces.hpp"
#include "platform/network_watch_native.hpp"

namespace quenvar::platform::network_watch_native {
namespace {

// Reads one wait drains at most: a storm of messages is still a bounded amount of work
// before the clocks are looked at again.
constexpr int MOST_READS = 64;
constexpr std::size_t READ_SIZE = 64 * 1024;

std::optional<std::string> name_of_index(unsigned long long index) {
  char name[IF_NAMESIZE] = {};
  if (index > 0xffffffffULL || ::if_indextoname(static_cast<unsigned>(index), name) == nullptr) return std::nullopt;
  return std::string(name);
}

bool set_flags(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  return fl >= 0 && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

#ifdef __linux__

int open_socket() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

const rtattr* find_attribute(const rtattr* attribute, int length, unsigned short type) {
  for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
    if (attribute->rta_type == type) return attribute;
  }
  return nullptr;
}

bool link_changed(const nlmsghdr* message, NetworkWatchInterfaces& interfaces) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
  const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(message));
  const int length = static_cast<int>(IFLA_PAYLOAD(message));
  // Wireless extensions report scans and the like as link messages carrying this
  // attribute; the link itself did not change.
  if (find_attribute(IFLA_RTA(link), length, IFLA_WIRELESS) != nullptr) return false;
  const auto index = static_cast<unsigned>(link->ifi_index);
  if (const rtattr* name = find_attribute(IFLA_RTA(link), length, IFLA_IFNAME)) {
    const auto* text = static_cast<const char*>(RTA_DATA(name));
    interfaces.learn(index, std::string(text, ::strnlen(text, RTA_PAYLOAD(name))));
  }
  return !interfaces.ignored(index);
}

// An address whose lifetime was only renewed (a DHCP renewal, a router advertisement)
// counts too: that is when the system rewrites its DNS settings, which the caller checks.
bool address_changed(const nlmsghdr* message, NetworkWatchInterfaces& interfaces) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return false;
  return !interfaces.ignored(static_cast<const ifaddrmsg*>(NLMSG_DATA(message))->ifa_index);
}

// Which table a route is in does not matter: a route through the tunnel, in whatever
// table (wg-quick keeps its own), is ignored by its interface, and a route through any
// other interface, in whatever table, can change where traffic goes. Routes without an
// outgoing interface (multipath, unreachable, blackhole) are changes.
bool route_changed(const nlmsghdr* message, NetworkWatchInterfaces& interfaces) {
  if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
  // Cached clones (path MTU exceptions, redirects) come and go with traffic.
  if (route->rtm_flags & RTM_F_CLONED) return false;
  const rtattr* out = find_attribute(RTM_RTA(route), static_cast<int>(RTM_PAYLOAD(message)), RTA_OIF);
  if (out == nullptr || RTA_PAYLOAD(out) < sizeof(std::uint32_t)) return true;
  std::uint32_t index = 0;
  std::memcpy(&index, RTA_DATA(out), sizeof index);
  return !interfaces.ignored(index);
}

bool message_changed(const nlmsghdr* message, NetworkWatchInterfaces& interfaces) {
  switch (message->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
      return link_changed(message, interfaces);
    case RTM_NEWADDR:
    case RTM_DELADDR:
      return address_changed(message, interfaces);
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
      return route_changed(message, interfaces);
    case NLMSG_OVERRUN:
      return true;
    default:
      return false;
  }
}

// Reads what is waiting; `broken` when the socket failed for good.
bool read_changes(int fd, std::vector<std::byte>& buffer, NetworkWatchInterfaces& interfaces, bool& broken) {
  bool changed = false;
  for (int i = 0; i < MOST_READS; ++i) {
    sockaddr_nl from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // The kernel dropped messages for want of room: something changed, unknown what.
      if (errno == ENOBUFS) {
        changed = true;
        continue;
      }
      broken = true;
      break;
    }
    // Only the kernel's word counts (another process can write to this socket's address).
    if (from.nl_pid != 0) continue;
    int length = static_cast<int>(n);
    for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
      if (message_changed(message, interfaces)) changed = true;
    }
  }
  return changed;
}

#elif defined(__APPLE__)

int open_socket() {
  const int fd = ::socket(PF_ROUTE, SOCK_RAW, AF_UNSPEC);
  if (fd >= 0 && !set_flags(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_changes(int fd, std::vector<std::byte>& buffer, NetworkWatchInterfaces& interfaces, bool& broken) {
  bool changed = false;
  for (int i = 0; i < MOST_READS; ++i) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == ENOBUFS) {
        changed = true;
        continue;
      }
      broken = true;
      break;
    }
    if (n == 0) break;
    if (route_messages::any_change(std::span(buffer.data(), static_cast<std::size_t>(n)), interfaces)) changed = true;
  }
  return changed;
}

#else

// No known way to watch here: the watch notices resumes only.
int open_socket() { return -1; }
bool read_changes(int, std::vector<std::byte>&, NetworkWatchInterfaces&, bool& broken) {
  broken = true;
  return false;
}

#endif

}  // namespace

struct Source::State {
  explicit State(const std::vector<std::string>& ignored) : interfaces(ignored, name_of_index) {}

  NetworkWatchInterfaces interfaces;
  std::vector<std::byte> buffer = std::vector<std::byte>(READ_SIZE);
  int socket = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::atomic<bool> watching{false};
};

Source::Source(const std::vector<std::string>& ignored_interfaces)
    : state_(std::make_unique<State>(ignored_interfaces)) {
  int ends[2];
  if (::pipe(ends) == 0) {
    state_->wake_read = ends[0];
    state_->wake_write = ends[1];
    set_flags(ends[0]);
    set_flags(ends[1]);
  }
  // Names of the links there now, for the messages about them that carry only an index
  // (their removal's among them).
  if (!ignored_interfaces.empty()) {
    if (struct if_nameindex* all = ::if_nameindex()) {
      for (const struct if_nameindex* i = all; i->if_index != 0; ++i) state_->interfaces.learn(i->if_index, i->if_name);
      ::if_freenameindex(all);
    }
  }
  state_->socket = open_socket();
  state_->watching.store(state_->socket >= 0 && state_->wake_read >= 0);
}

Source::~Source() {
  for (int fd : {state_->socket, state_->wake_read, state_->wake_write}) {
    if (fd >= 0) ::close(fd);
  }
}

bool Source::watching() const { return state_->watching.load(); }

Noticed Source::wait(std::chrono::milliseconds timeout) {
  State& s = *state_;
  pollfd fds[2] = {{s.wake_read, POLLIN, 0}, {s.socket, POLLIN, 0}};
  // A closed socket (-1) is skipped by poll itself.
  const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  Noticed noticed;
  if (ready <= 0) return noticed;
  if (fds[0].revents != 0) {
    char drain[64];
    while (::read(s.wake_read, drain, sizeof drain) > 0) {
    }
  }
  if (fds[1].revents != 0) {
    // An overrun shows as an error on the socket, which the next read returns (ENOBUFS).
    bool broken = false;
    noticed.changed = read_changes(s.socket, s.buffer, s.interfaces, broken);
    if (broken) {
      ::close(s.socket);
      s.socket = -1;
      s.watching.store(false);
    }
  }
  return noticed;
}

void Source::wake() {
  const char byte = 1;
  // A full pipe already holds a wake-up.
  if (state_->wake_write >= 0) (void)!::write(state_->wake_write, &byte, 1);
}

}  // namespace quenvar::platform::network_watch_native
