// The two clocks on Windows: GetTickCount64 counts the time asleep, the unbiased interrupt
// time leaves it out. (QueryInterruptTime would be finer, but Wine has none, and a
// tick of about 16 ms is plenty for a threshold of seconds.)
#include <windows.h>

#include "platform/resume_detector.hpp"

namespace quenvar::platform {

ClockReading read_clocks() {
  ULONGLONG unbiased = 0;  // in 100 ns units
  ::QueryUnbiasedInterruptTime(&unbiased);
  const ULONGLONG ticks = ::GetTickCount64();  // in ms
  return {std::chrono::milliseconds{static_cast<long long>(ticks)},
          std::chrono::nanoseconds{static_cast<long long>(unbiased) * 100}};
}

}  // namespace quenvar::platform
