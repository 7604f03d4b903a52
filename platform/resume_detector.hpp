#pragma once
// Telling that the machine slept. Each system has a clock that stops while it sleeps and
// one that does not (Linux: CLOCK_MONOTONIC and CLOCK_BOOTTIME; macOS: CLOCK_UPTIME_RAW and
// CLOCK_MONOTONIC; Windows: QueryUnbiasedInterruptTime and GetTickCount64). When the
// second runs ahead of the first by more than a few seconds between two looks, the machine
// slept in between. Windows also says so itself (a power notification); a resume is
// reported once, whichever of the two notices it first.
#include <chrono>
#include <optional>

namespace quenvar::platform {

struct ClockReading {
  std::chrono::nanoseconds since_boot;  // runs on while the machine sleeps
  std::chrono::nanoseconds awake;       // stops while it sleeps
};

// Both clocks, read now.
ClockReading read_clocks();

class ResumeDetector {
 public:
  // Less than this between two looks is clock jitter or a scheduling delay, not a sleep.
  static constexpr std::chrono::seconds SLEEP_THRESHOLD{3};
  // A notification this soon (in awake time) after a reported resume is about that resume.
  static constexpr std::chrono::seconds SAME_RESUME{10};

  // A periodic look: true when the machine slept since the previous look or notice.
  bool look(ClockReading now);
  // The system said it resumed: true unless a look already reported this resume.
  bool notified(ClockReading now);

 private:
  // How far the boot clock ran ahead since the previous reading; takes `now` as the new base.
  std::chrono::nanoseconds gap_since_last(ClockReading now);

  std::optional<ClockReading> last_;
  std::optional<std::chrono::nanoseconds> last_reported_;  // awake time of the last resume reported
};

}  // namespace quenvar::platform
