#pragma once
// Turns a burst of notices into one event. A burst is reported once it has been quiet for
// `settle`, or `longest_wait` after its first notice if it never quiets down (a flapping
// link still gets looked at). A resume in a burst makes the whole burst a RESUMED: it
// implies a change, and the reader must not lose it under the changes that follow a wake.
// Fed with times, so it holds no clock of its own.
#include <chrono>
#include <optional>

#include "platform/network_watch_event.hpp"

namespace quenvar::platform {

class NetworkWatchDebounce {
 public:
  using Time = std::chrono::steady_clock::time_point;

  NetworkWatchDebounce(std::chrono::milliseconds settle, std::chrono::milliseconds longest_wait);

  void note(NetworkEvent event, Time now);
  // When the pending burst is due; nullopt when nothing is pending.
  std::optional<Time> deadline() const;
  // The burst's event when it is due at `now` (and forgets it), else nullopt.
  std::optional<NetworkEvent> take_due(Time now);

 private:
  std::chrono::milliseconds settle_, longest_wait_;
  std::optional<Time> first_, last_;
  NetworkEvent pending_ = NetworkEvent::CHANGED;
};

}  // namespace quenvar::platform
