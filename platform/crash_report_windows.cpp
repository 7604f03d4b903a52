// Unhandled exceptions on Windows: the filter writes the line with WriteFile on a handle
// opened beforehand, then lets the system go on (its error report, the process ends).
#include <windows.h>

#include <atomic>
#include <ctime>

#include "platform/crash_report.hpp"
#include "platform/crash_report_state.hpp"

namespace quenvar::platform::crash_report {
namespace {

// The report's own duplicate, which stays open when the log closes its handle.
std::atomic<HANDLE> log_file{INVALID_HANDLE_VALUE};
std::atomic_flag handling = ATOMIC_FLAG_INIT;
LPTOP_LEVEL_EXCEPTION_FILTER previous = nullptr;

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const HANDLE file = log_file.load();
  // The flag is never cleared, so one line is written per process; it is tested second, so that a
  // fault with no log open does not use it up.
  if (file != INVALID_HANDLE_VALUE && !handling.test_and_set()) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr ? info->ExceptionRecord->ExceptionCode : 0;
    char line[256];
    const std::size_t len = line_now(line, sizeof line, "exception", code, true);
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(len), &written, nullptr);
  }
  // A filter set earlier decides what follows; without one the system's own handling does.
  return previous != nullptr ? previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

long local_utc_offset() {
  TIME_ZONE_INFORMATION tz{};
  const DWORD kind = GetTimeZoneInformation(&tz);
  // Windows gives the minutes to add to local time to reach UTC, hence the change of sign: -60 and
  // a daylight bias of -60 make 7200 seconds.
  long bias = tz.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? tz.DaylightBias : 0);
  return -bias * 60;
}

}  // namespace

void install() noexcept {
  static bool installed = false;
  // A second call would record this filter as its own predecessor, and it would call itself
  // without end.
  if (installed) return;
  installed = true;
  state::utc_offset.store(local_utc_offset());
  previous = SetUnhandledExceptionFilter(on_unhandled_exception);
}

void log_file_opened(std::intptr_t native_file) noexcept {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(native_file), GetCurrentProcess(), &handle, 0,
                       FALSE, DUPLICATE_SAME_ACCESS))
    return;
  // The new handle is in place before the old one is closed, so a fault in between still finds a
  // file.
  const HANDLE old = log_file.exchange(handle);
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
}

void log_file_closed() noexcept {
  const HANDLE old = log_file.exchange(INVALID_HANDLE_VALUE);
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
}

}  // namespace quenvar::platform::crash_report
