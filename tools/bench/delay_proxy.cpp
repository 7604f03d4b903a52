/*
 * Relays loopback connections with added delay. The accept thread pairs each client with a new
 * upstream connection and starts two pumps, one per direction, each with its own queue of chunks
 * stamped with their due times. Descriptors stay open until the destructor has joined the pumps,
 * so no pump can touch a number the system has reused.
 */
#include "tools/bench/delay_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>

namespace quenvar::bench {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Nagle's algorithm could hold small writes back until an acknowledgement, adding time to the
// delay being measured.
void no_delay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// send() may take only part of the data, hence the loop; MSG_NOSIGNAL makes a closed peer an error
// instead of a SIGPIPE.
bool write_all(int fd, const std::string& data) {
  for (std::size_t at = 0; at < data.size();) {
    const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DelayProxy::DelayProxy(int upstream_port, std::chrono::milliseconds delay)
    : upstream_port_(upstream_port), delay_(delay) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

DelayProxy::~DelayProxy() {
  stop_ = true;
  // Joined first: afterwards nothing adds to fds_ or pumps_, so the loops below see them complete.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);  // wakes the pumps
  }
  for (auto& t : pumps_) t.join();
  for (int fd : fds_) ::close(fd);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void DelayProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stop_ when no client comes.
    if (::poll(&p, 1, 100) != 1) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const auto accepted = Clock::now();
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(upstream_port_);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      ::close(client);
      if (upstream >= 0) ::close(upstream);
      continue;
    }
    no_delay(client);
    no_delay(upstream);
    std::lock_guard lock(mutex_);
    fds_.push_back(client);
    fds_.push_back(upstream);
    // With a 25 ms delay, the client's first bytes go out no earlier than 50 + 25 = 75 ms after
    // the accept; the other direction waits only its own 25 ms.
    pumps_.emplace_back([this, client, upstream, accepted] { pump(client, upstream, accepted + 2 * delay_); });
    pumps_.emplace_back([this, client, upstream, accepted] { pump(upstream, client, accepted); });
  }
}

// Reads `from` and writes each chunk to `to` `delay_` after it came (and not before
// `open_at` + `delay_`); passes end-of-stream on the same way.
void DelayProxy::pump(int from, int to, Clock::time_point open_at) {
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  bool ended = false;
  char buf[16384];
  while (!stop_) {
    const auto now = Clock::now();
    while (!queue.empty() && queue.front().first <= now) {
      if (!write_all(to, queue.front().second)) return;
      queue.pop_front();
    }
    if (queue.empty() && ended) {
      ::shutdown(to, SHUT_WR);
      return;
    }
    int wait_ms = 100;
    if (!queue.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(queue.front().first - now).count();
      // Rounded up: 200 µs left gives 1 ms, where truncation would give 0 and spin.
      wait_ms = static_cast<int>((left + 999) / 1000);
    }
    // A socket at end-of-stream polls as readable at once, so the rest of the queue is waited out
    // by sleeping.
    if (ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      continue;
    }
    pollfd p{from, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) continue;
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    // Due times never decrease, so the front of the queue is the next to send.
    const auto due = std::max(Clock::now(), open_at) + delay_;
    if (n <= 0) {
      ended = true;
      queue.emplace_back(due, std::string());  // the end travels as late as data would
    } else {
      queue.emplace_back(due, std::string(buf, static_cast<std::size_t>(n)));
    }
  }
}

}  // namespace quenvar::bench
