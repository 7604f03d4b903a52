#pragma once
// The health line of the connection panel: whether the server answers through the
// tunnel, then the traffic and the time connected, about once a second.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "tunnel/traffic.hpp"

namespace quenvar::window {

inline constexpr const char* SERVER_ANSWERED = "Server answered";
inline constexpr const char* NO_REPLY_YET = "No reply from the server yet \xE2\x80\x94 check your network, or try another server.";
// The detail when the tunnel's interface went away while the window showed it connected.
inline constexpr const char* STOPPED_OUTSIDE =
    "The VPN was stopped outside Quenvar. Your traffic is no longer protected.";
// How long the line waits for a reply before it says there is none.
inline constexpr std::chrono::seconds REPLY_WAIT{10};

// "↓ 12.4 MB  ↑ 1.1 MB  ·  00:12:34": totals in decimal units and the time connected.
std::string traffic_line(const std::optional<tunnel::Traffic>& traffic, std::chrono::seconds connected);

// Shared by the UI thread and the one health worker. Every start and stop bumps the
// epoch; the worker works for the epoch it last saw and ends when the line is stopped.
// Only the UI thread starts a worker, and only when none is alive, so two never run.
struct HealthState {
  std::mutex mutex;
  std::uint64_t epoch = 0;
  bool active = false;
  bool worker_alive = false;
  std::chrono::steady_clock::time_point since;
};

}  // namespace quenvar::window
