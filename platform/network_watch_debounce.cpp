/*
 * Folds notices into one pending event: note() opens or extends a burst, and take_due() closes it.
 * A set first_ marks a burst as open.
 */
#include "platform/network_watch_debounce.hpp"

#include <algorithm>

namespace quenvar::platform {

NetworkWatchDebounce::NetworkWatchDebounce(std::chrono::milliseconds settle, std::chrono::milliseconds longest_wait)
    : settle_(settle), longest_wait_(longest_wait) {}

void NetworkWatchDebounce::note(NetworkEvent event, Time now) {
  if (!first_) {
    first_ = now;
    pending_ = event;
  } else if (event == NetworkEvent::RESUMED) {
    pending_ = event;
  }
  last_ = now;
}

std::optional<NetworkWatchDebounce::Time> NetworkWatchDebounce::deadline() const {
  if (!first_) return std::nullopt;
  // With settle 200 and longest_wait 2000, notices at 0 and 100 ms fall due at 300.
  return std::min(*last_ + settle_, *first_ + longest_wait_);
}

std::optional<NetworkEvent> NetworkWatchDebounce::take_due(Time now) {
  const auto due = deadline();
  if (!due || now < *due) return std::nullopt;
  first_.reset();
  last_.reset();
  return pending_;
}

}  // namespace quenvar::platform
