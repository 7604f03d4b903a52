#pragma once
// The health line of the connection panel: whether the server answers through the
// tunnel, then the traffic and the time connected, about once a second (more often
// until the first reply).
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "platform/cancel.hpp"
#include "tunnel/traffic.hpp"

namespace quenvar::window {

inline constexpr const char* SERVER_ANSWERED = "Server answered";
inline constexpr const char* NO_REPLY_YET = "No reply from the server yet — check your network, or try another server.";
// The detail when the tunnel's interface went away while the window showed it connected.
inline constexpr const char* STOPPED_OUTSIDE =
    "The VPN was stopped outside Quenvar. Your traffic is no longer protected.";
// How long the line waits for a reply before it says there is none.
inline constexpr std::chrono::seconds REPLY_WAIT{10};
// After the server answered: how long nothing may arrive before a probe asks, how often
// probes ask, and how long nothing may arrive before the line says the server is silent.
inline constexpr std::chrono::seconds QUIET_BEFORE_PROBE{5};
inline constexpr std::chrono::seconds PROBE_EVERY{3};
inline constexpr std::chrono::seconds SILENCE{15};
// The headline while the server does not answer, and the detail under it.
inline constexpr const char* CONNECTED_NO_REPLY = "Connected — no reply from the server";
inline constexpr const char* NO_REPLY_DETAIL =
    "Your traffic stays inside the VPN, but nothing gets through it. Press Reconnect, or choose another server.";
// How often the counters are read: every FAST_LOOK until the first reply (a server answers
// within milliseconds, and the line should say so as soon), for at most FAST_LOOKS_FOR
// after the start; then every LOOK_EVERY.
inline constexpr std::chrono::milliseconds FAST_LOOK{50};
inline constexpr std::chrono::seconds FAST_LOOKS_FOR{2};
inline constexpr std::chrono::seconds LOOK_EVERY{1};
// How often DNS is looked at while connected (a file read, or one resolver query).
inline constexpr std::chrono::seconds DNS_LOOK_EVERY{3};
std::chrono::milliseconds pause_before_next_look(bool answered, std::chrono::steady_clock::duration since_start);

// "No reply from the server for 15 s — check your network, or try another server."
std::string silent_for(std::chrono::seconds quiet);

// Whether the server answers through the tunnel, from the interface's counters read about
// once a second. Before the first reply it asks with a probe now and then and, after
// REPLY_WAIT, says there is none yet. After a reply it keeps watching: a connection that
// has been quiet a while is asked with probes before it is judged, so a quiet connection
// is no failure; nothing back for SILENCE with probes out says the server is silent, and
// the next bytes that arrive say it answers again. No probe while there is no interface:
// it would leave by another way, in clear.
class ReplyWatch {
 public:
  using Clock = std::chrono::steady_clock;
  struct Step {
    std::string verdict;  // "" while it is too early to say
    bool probe = false;   // send one now
    bool no_reply = false;
  };
  void restart(Clock::time_point now, const std::optional<tunnel::Traffic>& traffic);
  Step step(Clock::time_point now, const std::optional<tunnel::Traffic>& traffic);
  bool answered() const { return last_reply_.has_value(); }  // a reply came since the start

 private:
  bool probe_due(Clock::time_point now, const std::optional<tunnel::Traffic>& traffic);
  Clock::time_point started_, probed_;
  std::optional<Clock::time_point> last_reply_, first_quiet_probe_;
  std::optional<tunnel::Traffic> last_;
};

// "↓ 12.4 MB  ↑ 1.1 MB  ·  00:12:34": totals in decimal units and the time connected,
// which is left out when it is not known (a tunnel found running of unknown age).
std::string traffic_line(const std::optional<tunnel::Traffic>& traffic, std::optional<std::chrono::seconds> connected);

// One run of the health line, from a start to the next start or stop. The UI thread makes
// a fresh one at each start and cancels the one before; a worker and the calls it posts
// look at their own run's flag only, and share nothing else with the window. A worker
// first waits for the one before it to end, so two never read the counters at once.
struct HealthRun {
  platform::CancelFlag stopped;
  std::promise<void> ended;  // set by the run's worker as it returns
  std::shared_future<void> worker_ended = ended.get_future().share();
};

}  // namespace quenvar::window
