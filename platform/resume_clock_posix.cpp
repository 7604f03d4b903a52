// The two clocks on Linux and macOS. On macOS CLOCK_MONOTONIC goes on during sleep and
// CLOCK_UPTIME_RAW stops; on Linux CLOCK_BOOTTIME goes on and CLOCK_MONOTONIC stops.
#include <time.h>

#include "platform/resume_detector.hpp"

namespace quenvar::platform {
namespace {

std::chrono::nanoseconds read(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

}  // namespace

ClockReading read_clocks() {
#ifdef __APPLE__
  return {read(CLOCK_MONOTONIC), read(CLOCK_UPTIME_RAW)};
#else
  return {read(CLOCK_BOOTTIME), read(CLOCK_MONOTONIC)};
#endif
}

}  // namespace quenvar::platform
