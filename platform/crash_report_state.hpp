#pragma once
// What the crash handlers read (crash_report_posix.cpp, crash_report_windows.cpp): the
// last operation, written by note_operation, and the local time's offset from UTC.
#include <atomic>
#include <cstddef>

namespace quenvar::platform::crash_report::state {

inline constexpr std::size_t OPERATION_BYTES = 160;
extern char operations[2][OPERATION_BYTES];
extern std::atomic<int> current;  // the buffer in use, -1 before the first operation
extern std::atomic<long> utc_offset;

inline const char* last_operation() {
  const int i = current.load();
  return i < 0 ? "" : operations[i];
}

}  // namespace quenvar::platform::crash_report::state
