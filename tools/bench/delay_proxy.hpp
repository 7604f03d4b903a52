#pragma once
// A TCP relay on 127.0.0.1 that holds every chunk for a set time in each direction, so
// that a loopback service looks as far away as a real one: a round trip costs twice the
// delay. The client's connect() completes at once on loopback, so the first bytes it
// sends wait one round trip more, the TCP handshake a real network would cost.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quenvar::bench {

class DelayProxy {
 public:
  DelayProxy(int upstream_port, std::chrono::milliseconds delay);
  ~DelayProxy();  // stops accepting, cuts every relayed connection, joins its threads
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  int port() const { return port_; }  // 0 when it could not listen

 private:
  using Clock = std::chrono::steady_clock;
  void accept_loop();
  void pump(int from, int to, Clock::time_point open_at);

  int upstream_port_;
  std::chrono::milliseconds delay_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<std::thread> pumps_;
};

}  // namespace quenvar::bench
