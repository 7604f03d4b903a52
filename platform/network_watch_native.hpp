#pragma once
// The system's side of the network watch, one implementation per platform
// (network_watch_posix.cpp, network_watch_windows.cpp): what the system says changed,
// waited for on the watch's thread, with a way to wake that wait from another thread.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quenvar::platform::network_watch_native {

struct Noticed {
  bool changed = false;  // on an interface not ignored
  bool resumed = false;  // the system said it woke from sleep
};

class Source {
 public:
  // Subscribes to the system's notifications; never raises (watching() says whether it could).
  explicit Source(const std::vector<std::string>& ignored_interfaces);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  bool watching() const;
  // On the watch's thread: waits up to `timeout` for notifications, and returns what they
  // said (nothing when the time ran out or wake() was called).
  Noticed wait(std::chrono::milliseconds timeout);
  // From any thread: ends the current or the next wait() at once.
  void wake();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quenvar::platform::network_watch_native
