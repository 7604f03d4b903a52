#include "platform/resume_detector.hpp"

namespace quenvar::platform {

std::chrono::nanoseconds ResumeDetector::gap_since_last(ClockReading now) {
  const auto previous = last_;
  last_ = now;
  if (!previous) return std::chrono::nanoseconds{0};
  return (now.since_boot - previous->since_boot) - (now.awake - previous->awake);
}

bool ResumeDetector::look(ClockReading now) {
  if (gap_since_last(now) <= SLEEP_THRESHOLD) return false;
  last_reported_ = now.awake;
  return true;
}

bool ResumeDetector::notified(ClockReading now) {
  // The clocks show a sleep no look has reported yet: this notice is the first word of it.
  // Otherwise it is a second word about a resume a look just reported, or a sleep too
  // short for the clocks to tell, which the system alone knows of.
  const bool unseen_sleep = gap_since_last(now) > SLEEP_THRESHOLD;
  if (!unseen_sleep && last_reported_ && now.awake - *last_reported_ < SAME_RESUME) return false;
  last_reported_ = now.awake;
  return true;
}

}  // namespace quenvar::platform
