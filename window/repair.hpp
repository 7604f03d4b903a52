#pragma once
// What the window does about a connection that may have broken: the network changed, the
// machine woke from sleep, the system rewrote DNS. One small state machine, fed with the
// events and the health line's verdicts, that says when to look again and when to
// connect the same server again, and that stops on its own after a bounded number of
// tries. It knows no widgets and no tunnel: the window carries out what it asks
// (repair_ui.cpp) and tells it how that went.
//
//   phase         event                         → phase, what the window does
//   ───────────── ───────────────────────────── ─────────────────────────────────────────
//   any but below network changed               → checking (answer within ANSWER_WITHIN), look now
//   any but below resumed                       → settling (SETTLE_AFTER_RESUME), nothing yet
//   settling      its time is up                → checking, look now
//   idle          a minute passed               → idle, look now (no automatic repair)
//   checking      the server answered           → idle
//   checking      no answer within its time     → waiting for try 1
//   idle/checking DNS reset (once per event)    → trying 1, reconnect
//   waiting n     the server answered           → idle (it came back by itself)
//   waiting n     its time is up                → trying n, reconnect
//   trying n      reconnected                   → checking after try n
//   trying n      reconnect failed              → waiting for try n+1, or stopped after the last
//   after try n   the server answered           → idle (repaired)
//   after try n   no answer within its time     → waiting for try n+1, or stopped after the last
//   stopped       the server answered           → idle
//   any           cancelled, the user acted     → idle
// "Any but below": while a try runs, an event only asks for a fresh look afterwards (the
// reconnect re-applies routes and DNS anyway); once stopped, only a new network event or
// resume starts again. A DNS reset is repaired once per connection, network event or
// resume: a system that keeps rewriting DNS is not fought for ever (the panel offers
// Reconnect instead).
#include <array>
#include <chrono>
#include <optional>

namespace quenvar::window {

struct RepairTiming {
  std::chrono::milliseconds settle_after_resume{5000};  // the network comes back after a resume
  std::chrono::milliseconds answer_within{15000};       // a healthy connection answers within this
  std::array<std::chrono::milliseconds, 3> waits{std::chrono::milliseconds{5000}, std::chrono::milliseconds{15000},
                                                 std::chrono::milliseconds{45000}};  // before each try
  std::chrono::milliseconds look_every{60000};  // a fresh look without any event
};

class Repair {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase { IDLE, SETTLING, CHECKING, WAITING, TRYING, AFTER_TRY, STOPPED };
  enum class Event { NETWORK_CHANGED, RESUMED, MINUTE, DNS_RESET, ANSWERED, RECONNECTED, RECONNECT_FAILED, TIME_UP };
  enum class Do { NOTHING, LOOK, RECONNECT };

  explicit Repair(RepairTiming timing = {}) : timing_(timing) {}

  // The window's answer to `event` at `now`. TIME_UP is the call for the time wake_at()
  // named; an early or stale one changes nothing.
  Do on(Event event, Clock::time_point now);
  // Cancelled by the user: no repair is running any more.
  void reset();
  // A connection made, ended or lost by other means: reset(), and a DNS reset may be
  // repaired again.
  void new_connection();

  Phase phase() const { return phase_; }
  int attempt() const { return attempt_; }  // the try running or next, 1 to TRIES; 0 when none
  static constexpr int TRIES = 3;
  // When the window must call on(TIME_UP); none while nothing waits for a time.
  std::optional<Clock::time_point> wake_at() const { return wake_at_; }
  // A repair shows itself in the panel: from the first wait to the end of the last check.
  bool reconnecting() const { return phase_ == Phase::WAITING || phase_ == Phase::TRYING || phase_ == Phase::AFTER_TRY; }
  const RepairTiming& timing() const { return timing_; }

 private:
  Do wait_for_try(int attempt, Clock::time_point now);
  void enter(Phase phase, std::optional<Clock::time_point> wake = std::nullopt);
  RepairTiming timing_;
  Phase phase_ = Phase::IDLE;
  int attempt_ = 0;
  bool dns_repaired_ = false;  // a DNS reset was repaired since the last event
  std::optional<Clock::time_point> wake_at_;
};

}  // namespace quenvar::window
