// The health line: one worker, while connected, tells whether the server answers through
// the tunnel and then shows the traffic and the time connected about once a second. It
// reads only what any user may (the interface's counters) and reaches the window only
// through post_to_ui; the UI thread starts and stops it without waiting for it.
#include "window/health.hpp"

#include <cstdio>
#include <thread>

#include "service/wireguard_conf.hpp"
#include "platform/activity_log.hpp"
#include "window/app.hpp"

namespace quenvar::window {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string bytes_text(std::uint64_t n) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
  if (n < 1000) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  int unit = 0;
  while (v >= 999.95 && unit < 4) {
    v /= 1000;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[unit]);
  return buf;
}

}  // namespace

std::string traffic_line(const std::optional<tunnel::Traffic>& traffic, std::optional<std::chrono::seconds> connected) {
  const std::string down = traffic ? bytes_text(traffic->received) : "–";
  const std::string up = traffic ? bytes_text(traffic->sent) : "–";
  std::string line = "↓ " + down + "  ↑ " + up;
  if (!connected) return line;
  const long long s = std::max<long long>(0, connected->count());
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return line + "  ·  " + clock;
}

std::string silent_for(std::chrono::seconds quiet) {
  return "No reply from the server for " + std::to_string(quiet.count()) +
         " s — check your network, or try another server.";
}

void ReplyWatch::restart(Clock::time_point now, const std::optional<tunnel::Traffic>& traffic) {
  *this = ReplyWatch{};
  started_ = now;
  last_ = traffic;
}

bool ReplyWatch::probe_due(Clock::time_point now, const std::optional<tunnel::Traffic>& traffic) {
  if (!traffic || (probed_ != Clock::time_point{} && now - probed_ < PROBE_EVERY)) return false;
  probed_ = now;
  return true;
}

ReplyWatch::Step ReplyWatch::step(Clock::time_point now, const std::optional<tunnel::Traffic>& traffic) {
  if (traffic && last_ && traffic->received > last_->received) {
    last_reply_ = now;
    first_quiet_probe_.reset();
  }
  if (traffic) last_ = traffic;  // the adapter may appear a moment after Connect
  Step s;
  if (!last_reply_) {
    s.probe = probe_due(now, traffic);
    if (now - started_ >= REPLY_WAIT) s = {NO_REPLY_YET, s.probe, true};
    return s;
  }
  const auto quiet = now - *last_reply_;
  if (quiet >= QUIET_BEFORE_PROBE && probe_due(now, traffic)) {
    s.probe = true;
    if (!first_quiet_probe_) first_quiet_probe_ = now;
  }
  // Judged only once probes have had time to be answered.
  if (quiet >= SILENCE && first_quiet_probe_ && now - *first_quiet_probe_ >= QUIET_BEFORE_PROBE) {
    s.verdict = silent_for(std::chrono::duration_cast<std::chrono::seconds>(quiet));
    s.no_reply = true;
  } else {
    s.verdict = SERVER_ANSWERED;
  }
  return s;
}

void QuenvarApp::start_health(std::optional<std::chrono::seconds> connected_for) {
  bool spawn = false;
  {
    std::lock_guard lock(health_->mutex);
    ++health_->epoch;
    health_->active = true;
    health_->since.reset();
    if (connected_for) health_->since = Clock::now() - *connected_for;
    spawn = !health_->worker_alive;
    health_->worker_alive = true;
  }
  set_text(lbl_health, "");
  tk_->call({"grid", lbl_health});
  if (spawn) start_worker([this, state = health_](const tk::Poster& ui) { health_worker(ui, state); });
}

void QuenvarApp::stop_health() {
  {
    std::lock_guard lock(health_->mutex);
    ++health_->epoch;
    health_->active = false;
  }
  tk_->call({"grid", "remove", lbl_health});
}

void QuenvarApp::health_worker(const tk::Poster& ui, const std::shared_ptr<HealthState>& state) {
  struct Alive {  // however the loop ends, a later start must be able to start a worker
    HealthState& s;
    ~Alive() {
      std::lock_guard lock(s.mutex);
      s.worker_alive = false;
    }
  } alive{*state};

  std::uint64_t seen = 0;
  std::optional<Clock::time_point> since;
  Clock::time_point waiting_since;
  ReplyWatch watch;
  bool interface_seen = false;
  int missing = 0;  // reads in a row that found no interface
  for (;;) {
    bool restarted = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->active) return;
      if (state->epoch != seen) {
        seen = state->epoch;
        since = state->since;
        restarted = true;
      }
    }
    const auto now = Clock::now();
    auto traffic = tunnel::tunnel_traffic(tunnel::TUNNEL_NAME);
    if (restarted) {
      watch.restart(now, traffic);
      waiting_since = now;
      interface_seen = false;
      missing = 0;
    }
    // Gone: stopped outside the program (another tool, a crash of the daemon, an
    // administrator). Two reads a second apart, and only once the interface was there
    // (or should long have been: a Windows adapter may appear a moment after Connect).
    if (traffic || tunnel::tunnel_running(tunnel::TUNNEL_NAME)) {
      interface_seen = true;
      missing = 0;
    } else if (++missing >= 2 && (interface_seen || now - waiting_since >= 2 * REPLY_WAIT)) {
      ui.post_to_ui([this, state, seen] {
        {
          std::lock_guard lock(state->mutex);
          if (!state->active || state->epoch != seen) return;
        }
        tunnel_stopped_outside();
      });
      return;
    }
    const auto step = watch.step(now, traffic);
    if (step.probe) (void)tunnel::send_probe(service::WG_DNS);
    const bool no_reply = step.no_reply;
    std::optional<std::chrono::seconds> connected;
    if (since) connected = std::chrono::duration_cast<std::chrono::seconds>(now - *since);
    const auto line = traffic_line(traffic, connected);
    const std::string text = step.verdict.empty() ? line : step.verdict + "\n" + line;
    ui.post_to_ui([this, state, seen, text, no_reply] {
      {
        std::lock_guard lock(state->mutex);
        if (!state->active || state->epoch != seen) return;  // stopped or restarted meanwhile
      }
      set_text(lbl_health, text);
      // The headline says it too; an operation's own status stands while it runs.
      if (!_connected || _busy) return;
      no_reply_ = no_reply;
      outcome_.reset();
      update_panel();
    });
    // About a second, in slices, so that a stop or a restart is noticed at once.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard lock(state->mutex);
      if (!state->active || state->epoch != seen) break;
    }
  }
}

void QuenvarApp::tunnel_stopped_outside() {
  // A Disconnect of our own takes the interface down too; its result says what happened.
  if (_busy || !_connected) return;
  platform::activity_log::operation("the tunnel was stopped outside Quenvar");
  show_not_connected(std::string(STOPPED_OUTSIDE) + "\n\n" + _backend_hint());
}

}  // namespace quenvar::window
