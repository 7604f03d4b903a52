/*
 * Decides by name whether an interface known by index is left out, through a cache of names. Even
 * ignored() may write to that cache, so calls on one object must not overlap between threads.
 */
#include "platform/network_watch_interfaces.hpp"

#include <algorithm>
#include <utility>

namespace quenvar::platform {

NetworkWatchInterfaces::NetworkWatchInterfaces(std::vector<std::string> ignored, Resolve resolve)
    : ignored_(std::move(ignored)), resolve_(std::move(resolve)) {}

void NetworkWatchInterfaces::learn(unsigned long long index, std::string name) {
  if (index != 0) names_[index] = std::move(name);
}

void NetworkWatchInterfaces::refresh(unsigned long long index) {
  if (index == 0 || !resolve_) return;
  if (auto name = resolve_(index)) names_[index] = std::move(*name);
}

bool NetworkWatchInterfaces::ignored_name(std::string_view name) const {
  return std::find(ignored_.begin(), ignored_.end(), name) != ignored_.end();
}

bool NetworkWatchInterfaces::ignored(unsigned long long index) {
  if (index == 0 || ignored_.empty()) return false;
  auto it = names_.find(index);
  if (it == names_.end()) {
    auto name = resolve_ ? resolve_(index) : std::nullopt;
    // A failed lookup is not remembered, so the next message with this index asks again.
    if (!name) return false;
    it = names_.emplace(index, std::move(*name)).first;
  }
  return ignored_name(it->second);
}

}  // namespace quenvar::platform
