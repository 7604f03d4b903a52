/*
 * Moves one phase machine from event to event and returns the action the caller must carry out.
 * on() picks the transition, wait_for_try() turns a failed check or try into a timed wait or the
 * stop, and both change phase through enter(). No clock is read here: the caller passes the time
 * and calls back with TIME_UP.
 */
#include "window/repair.hpp"

namespace quenvar::window {

// The wake time is replaced on each call, so entering a phase without one also drops the old
// deadline. The attempt number survives the other phases, as the next try is counted from it.
void Repair::enter(Phase phase, std::optional<Clock::time_point> wake) {
  phase_ = phase;
  wake_at_ = wake;
  if (phase == Phase::IDLE || phase == Phase::STOPPED) attempt_ = 0;
}

void Repair::reset() { enter(Phase::IDLE); }

void Repair::new_connection() {
  reset();
  dns_repaired_ = false;
}

Repair::Do Repair::wait_for_try(int attempt, Clock::time_point now) {
  if (attempt > TRIES) {
    enter(Phase::STOPPED);
    return Do::NOTHING;
  }
  attempt_ = attempt;
  // Tries count from 1 and waits from 0: try 2 uses waits[1], 15 s by default.
  enter(Phase::WAITING, now + timing_.waits[static_cast<std::size_t>(attempt - 1)]);
  return Do::NOTHING;
}

Repair::Do Repair::on(Event event, Clock::time_point now) {
  switch (event) {
    case Event::NETWORK_CHANGED:
      dns_repaired_ = false;
      if (phase_ == Phase::TRYING) return Do::NOTHING;  // the try's own look follows
      if (reconnecting()) return Do::LOOK;              // the tries' clock runs on
      enter(Phase::CHECKING, now + timing_.answer_within);
      return Do::LOOK;
    case Event::RESUMED:
      dns_repaired_ = false;
      if (phase_ == Phase::TRYING) return Do::NOTHING;
      enter(Phase::SETTLING, now + timing_.settle_after_resume);
      return Do::NOTHING;
    case Event::MINUTE:
      return phase_ == Phase::IDLE || phase_ == Phase::STOPPED ? Do::LOOK : Do::NOTHING;
    case Event::DNS_RESET:
      if ((phase_ != Phase::IDLE && phase_ != Phase::CHECKING) || dns_repaired_) return Do::NOTHING;
      dns_repaired_ = true;
      // This repair skips the first wait; if it fails, the next is try 2.
      attempt_ = 1;
      enter(Phase::TRYING);
      return Do::RECONNECT;
    case Event::ANSWERED:
      if (phase_ == Phase::CHECKING || phase_ == Phase::WAITING || phase_ == Phase::AFTER_TRY ||
          phase_ == Phase::STOPPED)
        enter(Phase::IDLE);
      return Do::NOTHING;
    case Event::RECONNECTED:
      if (phase_ != Phase::TRYING) return Do::NOTHING;
      enter(Phase::AFTER_TRY, now + timing_.answer_within);
      return Do::NOTHING;
    case Event::RECONNECT_FAILED:
      if (phase_ != Phase::TRYING) return Do::NOTHING;
      return wait_for_try(attempt_ + 1, now);
    case Event::TIME_UP:
      if (!wake_at_ || now < *wake_at_) return Do::NOTHING;
      switch (phase_) {
        case Phase::SETTLING:
          enter(Phase::CHECKING, now + timing_.answer_within);
          return Do::LOOK;
        case Phase::CHECKING:
          return wait_for_try(1, now);
        case Phase::WAITING:
          enter(Phase::TRYING);
          return Do::RECONNECT;
        case Phase::AFTER_TRY:
          return wait_for_try(attempt_ + 1, now);
        default:
          return Do::NOTHING;
      }
  }
  return Do::NOTHING;
}

}  // namespace quenvar::window
