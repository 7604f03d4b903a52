#pragma once
// The last line of the activity log when the program dies of a fault: a fatal signal
// (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL) on Linux and macOS, an unhandled exception on
// Windows. The line is
//   2027-01-03T10:00:00 Quenvar stopped unexpectedly (signal 11); last operation: connect to DE · Berlin started
// written with nothing but a write(2) on a descriptor that was opened beforehand (a
// handler may run with the heap in pieces), and then the fault takes its course: the
// handler that was there before (a sanitizer's) or the system's default action, so the
// exit status still names the signal.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quenvar::platform::crash_report {

// Installs the handlers; once, at start-up, on the main thread.
void install() noexcept;

// The activity log hands over its file as it opened and checked it (after open and after
// each rotation; a descriptor, or a HANDLE on Windows, which the report copies) and every
// operation it records, already scrubbed.
void log_file_opened(std::intptr_t native_file) noexcept;
void log_file_closed() noexcept;
void note_operation(std::string_view entry) noexcept;

// The line for `cause` ("signal 11") at `seconds` since the epoch, local time being
// `utc_offset` seconds ahead of UTC, into `out` (at most `size` bytes, line end
// included). Returns its length. Uses no library call: handlers call it.
std::size_t format_line(char* out, std::size_t size, long long seconds, long utc_offset, std::string_view cause,
                        std::string_view operation) noexcept;

}  // namespace quenvar::platform::crash_report
