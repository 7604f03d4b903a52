#pragma once
// Noticing that the machine's network changed or that it woke from sleep, without root.
// The watch runs a thread of its own that waits on the system's change notifications
// (rtnetlink on Linux, the routing socket on macOS, iphlpapi's change callbacks on
// Windows) and looks at the clocks about once a second for a sleep; what it notices is
// debounced (network_watch_debounce.hpp) and handed to `on_event` on that thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_watch_event.hpp"

namespace quenvar::platform {

namespace network_watch_native {
class Source;
}

class NetworkWatch {
 public:
  struct Options {
    // Changes that concern only these interfaces (by name) are no event: the tunnel's own.
    std::vector<std::string> ignored_interfaces;
    // A burst ends after this much quiet...
    std::chrono::milliseconds settle{200};
    // ...but is reported after this at the latest, however long it goes on.
    std::chrono::milliseconds longest_wait{2000};
  };

  // Starts watching. `on_event` runs on the watch's thread: it must not wait for the
  // watch's owner, and the watch must not be destroyed from inside it.
  NetworkWatch(std::function<void(NetworkEvent)> on_event, Options options);
  // Stops and joins the thread: returns within a few milliseconds plus whatever the
  // current `on_event` call takes; it never waits on the system.
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // False when the system offered no way to watch network changes (resumes are still
  // noticed through the clocks).
  bool watching() const;

 private:
  void run();

  std::function<void(NetworkEvent)> on_event_;
  Options options_;
  std::unique_ptr<network_watch_native::Source> source_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace quenvar::platform
