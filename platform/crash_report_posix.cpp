// Fatal signals on Linux and macOS. The handler runs on its own stack (a stack overflow
// leaves none) and calls only what POSIX lists as async-signal-safe: time, write,
// sigaction, raise.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/crash_report.hpp"
#include "platform/crash_report_state.hpp"

namespace quenvar::platform::crash_report {
namespace {

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
constexpr int MAX_SIGNAL = 64;

std::atomic<int> log_fd{-1};
std::atomic_flag handling = ATOMIC_FLAG_INIT;
struct sigaction previous[MAX_SIGNAL];

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n, size -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // A second fault while writing, or one on another thread meanwhile, only takes its course.
  if (!handling.test_and_set()) {
    const int fd = log_fd.load();
    if (fd >= 0) {
      char line[256];
      write_all(fd, line, line_now(line, sizeof line, "signal", static_cast<unsigned long>(sig), false));
    }
  }
  // Hand on to what was there before: a sanitizer's handler reports, the default action
  // ends the process with the signal (for a fault, when the instruction runs again).
  const struct sigaction& before = previous[sig];
  sigaction(sig, &before, nullptr);
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(sig, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
  } else {
    if (before.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
    raise(sig);
  }
}

long local_utc_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm.tm_gmtoff;
}

}  // namespace

void install() noexcept {
  static bool installed = false;
  if (installed) return;
  installed = true;
  state::utc_offset.store(local_utc_offset());
  // The main thread's alternate stack, for a fault that is a stack overflow; never freed.
  static char* alt_stack = new (std::nothrow) char[1 << 16];
  if (alt_stack != nullptr) {
    stack_t ss{};
    ss.ss_sp = alt_stack;
    ss.ss_size = 1 << 16;
    sigaltstack(&ss, nullptr);
  }
  for (const int sig : FATAL_SIGNALS) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previous[sig]);
  }
}

void log_file_opened(std::intptr_t native_file) noexcept {
  const int fd = ::fcntl(static_cast<int>(native_file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  int current = log_fd.load();
  if (current < 0 && log_fd.compare_exchange_strong(current, fd)) return;
  // Keeps the number a handler may have read: the same descriptor now means the new file.
  ::dup2(fd, current);
  ::close(fd);
}

void log_file_closed() noexcept {
  const int fd = log_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace quenvar::platform::crash_report
