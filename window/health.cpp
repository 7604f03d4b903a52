// The health line: one worker, while connected, tells whether the server answers through
// the tunnel and then shows the traffic and the time connected about once a second. It
// reads only what any user may (the interface's counters) and reaches the window only
// through post_to_ui; the UI thread starts and stops it without waiting for it.
#include "window/health.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "platform/activity_log.hpp"
#include "service/wireguard_conf.hpp"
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

std::chrono::milliseconds pause_before_next_look(bool answered, std::chrono::steady_clock::duration since_start) {
  if (!answered && since_start < FAST_LOOKS_FOR) return FAST_LOOK;
  return LOOK_EVERY;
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

void QuenvarApp::start_health(std::optional<std::chrono::seconds> connected_for, bool checking) {
  std::shared_future<void> before;
  if (health_) {
    health_->stopped.cancel();
    before = health_->worker_ended;
  }
  health_ = std::make_shared<HealthRun>();
  std::optional<Clock::time_point> since;
  if (connected_for) since = Clock::now() - *connected_for;
  // A fresh look at the same connection keeps the line until it has something to say.
  if (!checking) set_text(lbl_health, "");
  tk_->call({"grid", lbl_health});
  start_worker([this, run = health_, before, since, checking](const tk::Poster& ui) {
    health_worker(ui, run, before, since, checking);
  });
}

void QuenvarApp::stop_health() {
  if (health_) health_->stopped.cancel();
  tk_->call({"grid", "remove", lbl_health});
}

void QuenvarApp::health_worker(const tk::Poster& ui, const std::shared_ptr<HealthRun>& run,
                               const std::shared_future<void>& before, std::optional<Clock::time_point> since,
                               bool checking) {
  struct Ended {  // however the loop ends, the next run's worker may begin
    std::promise<void>& ended;
    ~Ended() { ended.set_value(); }
  } ended{run->ended};
  // The worker before sees its flag within a tenth of a second; the bound is for a read
  // that hangs.
  if (before.valid()) before.wait_for(5s);

  const platform::CancelFlag& stopped = run->stopped;
  const auto started = Clock::now();
  ReplyWatch watch;
  bool first = true;
  // A fresh look at a connection that was up: its interface was there, and may be gone
  // already (the network event was its going).
  bool interface_seen = checking;
  int missing = 0;  // reads in a row that found no interface
  auto next_dns_look = started;
  struct {
    std::string text;
    bool no_reply = false, answered = false;
  } shown;  // what the window was last sent
  while (!stopped.cancelled()) {
    const auto now = Clock::now();
    auto traffic = tunnel::tunnel_traffic(tunnel::TUNNEL_NAME);
    if (first) watch.restart(now, traffic);
    first = false;
    // Gone: stopped outside the program (another tool, a crash of the daemon, an
    // administrator). Two reads a second apart, and only once the interface was there
    // (or should long have been: a Windows adapter may appear a moment after Connect).
    if (traffic || tunnel::tunnel_running(tunnel::TUNNEL_NAME)) {
      interface_seen = true;
      missing = 0;
    } else if (++missing >= 2 && (interface_seen || now - started >= 2 * REPLY_WAIT)) {
      const bool held = tunnel::leak_protection_on();
      ui.post_to_ui([this, run, held] {
        if (!run->stopped.cancelled()) tunnel_stopped_outside(held);
      });
      return;
    }
    // DNS as the helper left it, looked at every few seconds: a rewrite by the system
    // comes without any network event.
    if (now >= next_dns_look) {
      next_dns_look = now + DNS_LOOK_EVERY;
      const bool reset = tunnel::dns_state() == tunnel::DnsState::RESET;
      ui.post_to_ui([this, run, reset] {
        if (!run->stopped.cancelled()) dns_state_seen(reset);
      });
    }
    const auto step = watch.step(now, traffic);
    if (step.probe && !stopped.cancelled()) (void)tunnel::send_probe(service::WG_DNS);
    const bool no_reply = step.no_reply;
    const bool answered = watch.answered();
    std::optional<std::chrono::seconds> connected;
    if (since) connected = std::chrono::duration_cast<std::chrono::seconds>(now - *since);
    const auto line = traffic_line(traffic, connected);
    // A fresh look after a network event says so until the first reply.
    const std::string verdict = checking && !answered && !no_reply ? CHECKING_CONNECTION : step.verdict;
    const std::string text = verdict.empty() ? line : verdict + "\n" + line;
    // Only what changed reaches the window: before the first reply the looks come fast.
    if (text != shown.text || no_reply != shown.no_reply || answered != shown.answered) {
      shown = {text, no_reply, answered};
      ui.post_to_ui([this, run, text, no_reply, answered] {
        if (!run->stopped.cancelled()) health_seen(text, no_reply, answered);  // else stopped or restarted meanwhile
      });
    }
    // Fast only while there are counters to read: without them each look asks the system
    // whether the tunnel runs, which may start a program. Slept in slices, so that a stop
    // or a restart is noticed at once.
    const auto pause = traffic ? pause_before_next_look(answered, Clock::now() - started) : LOOK_EVERY;
    for (auto waited = 0ms; waited < pause && !stopped.cancelled(); waited += 50ms)
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(50ms, pause - waited));
  }
}

void QuenvarApp::health_seen(const std::string& text, bool no_reply, bool answered) {
  set_text(lbl_health, text);
  if (answered && repair_.phase() != Repair::Phase::IDLE) repair_event(Repair::Event::ANSWERED);
  // The headline and the detail say it too; an operation's own status stands while it
  // runs.
  if (!_connected || _busy) return;
  if (no_reply != no_reply_) {
    platform::activity_log::operation(no_reply ? "the server does not answer" : "the server answers again");
    no_reply_ = no_reply;
    set_text(lbl_detail, repair_detail());
  }
  outcome_.reset();
  update_panel();
}

void QuenvarApp::tunnel_stopped_outside(bool traffic_held) {
  // A Disconnect of our own takes the interface down too; its result says what happened.
  if (_busy || !_connected) return;
  if (traffic_held) {
    // Not "Not connected": the network is not as it was. Disconnect removes the
    // protection; Reconnect brings the tunnel back.
    platform::activity_log::operation("the tunnel stopped outside Quenvar; leak protection holds the traffic");
    return show_traffic_held(connected_label_);
  }
  platform::activity_log::operation("the tunnel was stopped outside Quenvar");
  show_not_connected(std::string(STOPPED_OUTSIDE) + "\n\n" + _backend_hint());
}

}  // namespace quenvar::window
