#pragma once
// Serves an httplib server (plain or TLS) on 127.0.0.1 from a thread of its own, from
// construction until destruction. Declare it after the server and everything its
// handlers use, so that it stops first.
#include <httplib.h>

#include <chrono>
#include <thread>

namespace quenvar::testing {

class ServerThread {
 public:
  // `port` 0 binds any free port; a given one may be taken, then port() is -1.
  explicit ServerThread(httplib::Server& server, int port = 0) : server_(server) {
    port_ = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ < 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 1000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ServerThread() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  int port() const { return port_; }

 private:
  httplib::Server& server_;
  int port_ = -1;
  std::thread thread_;
};

}  // namespace quenvar::testing
