/*
 * Times intervals on the steady clock, which wall-clock changes don't affect.
 */
#pragma once
// What every benchmark part reports with: medians of milliseconds.
#include <algorithm>
#include <chrono>
#include <vector>

namespace quenvar::bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point t0, Clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}
inline double ms_since(Clock::time_point t0) { return ms_between(t0, Clock::now()); }

// Sorts its own copy; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty list gives 0.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace quenvar::bench
