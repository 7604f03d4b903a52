/*
 * Builds the crash line in buffers of fixed size, without the heap, so that a handler can call it
 * after a fault. While the program runs, note_operation stores the latest operation; at a fault
 * line_now names the cause, takes the time and passes both with that operation to format_line. The
 * offset from UTC must have been stored beforehand, as install() does, because no time zone is
 * looked up here.
 */
#include "platform/crash_report.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/crash_report_state.hpp"

namespace quenvar::platform::crash_report {
namespace {

// Appends to a fixed buffer, silently stopping at its end (the line end is kept room for).
struct Line {
  char* out;
  std::size_t size;
  std::size_t len = 0;
  void put(char c) {
    // Stops one byte early: with a size of 256, at most 255 bytes of text and then the line end.
    if (len + 1 < size) out[len++] = c;
  }
  void put(std::string_view s) {
    for (const char c : s) put(c);
  }
  // Collects the digits from the last to the first, pads with zeros up to `width`, then puts them
  // out in reverse; a negative value is written as 0.
  void number(long long value, int width, int base = 10) {
    char digits[24];
    int n = 0;
    if (value < 0) value = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value % base];
      value /= base;
    } while (value > 0 && n < 20);
    while (n < width) digits[n++] = '0';
    while (n > 0) put(digits[--n]);
  }
};

// Days since 1970-01-01 as a civil date (Howard Hinnant's days_from_civil, inverted).
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
  // Counts from 0000-03-01, so that a leap day ends its year, in eras of 400 years (146097 days).
  // Day 0 gives era 4, year 369 of it and day 306 from March: 1 January, which belongs to the next
  // civil year, 1970.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

std::size_t format_line(char* out, std::size_t size, long long seconds, long utc_offset, std::string_view cause,
                        std::string_view operation) noexcept {
  if (size == 0) return 0;
  Line line{out, size};
  const long long local = seconds + utc_offset;
  long long days = local / 86400, rest = local % 86400;
  // Division rounds towards zero: one second before the epoch gives day 0 and rest -1, put right
  // to day -1 and 86399, 23:59:59.
  if (rest < 0) rest += 86400, --days;
  long long year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  line.number(year, 4), line.put('-'), line.number(month, 2), line.put('-'), line.number(day, 2);
  line.put('T'), line.number(rest / 3600, 2), line.put(':'), line.number(rest / 60 % 60, 2), line.put(':');
  line.number(rest % 60, 2);
  line.put(" Quenvar stopped unexpectedly ("), line.put(cause), line.put(')');
  if (!operation.empty()) line.put("; last operation: "), line.put(operation);
  line.out[line.len++] = '\n';  // room was kept for it
  return line.len;
}

std::size_t line_now(char* out, std::size_t size, const char* what, unsigned long code, bool hex) noexcept {
  char cause[40];
  Line text{cause, sizeof cause};
  text.put(what);
  text.put(hex ? " 0x" : " ");
  text.number(static_cast<long long>(code), hex ? 8 : 1, hex ? 16 : 10);
  return format_line(out, size, static_cast<long long>(std::time(nullptr)), state::utc_offset.load(),
                     std::string_view(cause, text.len), state::last_operation());
}

namespace state {

char operations[2][OPERATION_BYTES];
std::atomic<int> current{-1};
std::atomic<long> utc_offset{0};

}  // namespace state

void note_operation(std::string_view entry) noexcept {
  // Only writers take this lock; a handler reads without it, so a fault in here cannot leave it
  // waiting.
  static std::mutex writers;
  std::lock_guard lock(writers);
  // Written into the buffer a handler does not read, then made the one it reads.
  const int next = state::current.load() == 0 ? 1 : 0;
  std::size_t n = std::min(entry.size(), state::OPERATION_BYTES - 1);
  // Never end inside a UTF-8 sequence.
  while (n > 0 && n < entry.size() && (static_cast<unsigned char>(entry[n]) & 0xC0) == 0x80) --n;
  std::memcpy(state::operations[next], entry.data(), n);
  state::operations[next][n] = '\0';
  // Last, once the text and its closing null are in place.
  state::current.store(next);
}

}  // namespace quenvar::platform::crash_report
