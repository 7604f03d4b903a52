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

namespace quenvar::platform::crash_report {

// The line for a fault now: `what` and `code` ("signal 11", "exception 0xC0000005") and the
// last operation, through format_line. Makes no library call but time().
std::size_t line_now(char* out, std::size_t size, const char* what, unsigned long code, bool hex) noexcept;

}  // namespace quenvar::platform::crash_report
