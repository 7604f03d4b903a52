#pragma once
// Serves an httplib server (plain or TLS) on 127.0.0.1 from a thread of its own, from
// construction until destruction. Declare it after the server and everything its
// handlers use, so that it stops first. Before the stop, the client lets go of the
// connections it keeps for reuse: the server's stop would otherwise wait out its
// keep-alive time-out on them (5 s).
#include <httplib.h>

#include <chrono>
#include <thread>

#include "service/http.hpp"

namespace quenvar::testing {

class ServerThread {
 public:
  // `port` 0 binds any free port; a given one may be taken, then port() is -1. Without
  // `client_lets_go` the client keeps its connections to this server past the stop.
  explicit ServerThread(httplib::Server& server, int port = 0, bool client_lets_go = true)
      : server_(server), client_lets_go_(client_lets_go) {
    port_ = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ < 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ServerThread() {
    if (client_lets_go_) service::http::forget_connections();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  int port() const { return port_; }

 private:
  httplib::Server& server_;
  bool client_lets_go_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quenvar::testing
