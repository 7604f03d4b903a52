// pkexec and sudo pass much of the caller's process state on to the program they run as
// root, and what the user sets there reaches every step:
//   - resource limits: with `ulimit -f 0` the write of the system copy ends the helper
//     with SIGXFSZ, after a tool may have changed the system, and the tools inherit the
//     limits too (a wireguard-go daemon under a CPU or memory limit dies later);
//   - signals: sudo relays the user's signals to the command (SIGUSR1 would end the
//     helper half-way, SIGTSTP stop it), and dispositions set to "ignore" and blocked
//     masks survive exec (an ignored SIGCHLD makes exit codes unreadable);
//   - the environment, the working directory and the umask.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "helper/unix/system.hpp"

extern char** environ;

namespace quenvar::helper::on_unix {
namespace {

struct Limit {
  int resource;
  rlim_t value;
};

// What a root shell normally has, and what the steps and the tools need.
const Limit LIMITS[] = {
    {RLIMIT_CORE, 0},  // a root process's memory holds the private key
    {RLIMIT_FSIZE, RLIM_INFINITY},
    {RLIMIT_NOFILE, 1024},
    {RLIMIT_CPU, RLIM_INFINITY},
    {RLIMIT_DATA, RLIM_INFINITY},
    {RLIMIT_AS, RLIM_INFINITY},
    {RLIMIT_STACK, 8 << 20},
    {RLIMIT_NPROC, RLIM_INFINITY},
};

void reset_limits() {
  for (const auto& limit : LIMITS) {
    rlimit old{};
    if (::getrlimit(limit.resource, &old) != 0) continue;
    rlimit wanted{limit.value, limit.value};
    // A finite soft limit keeps a higher hard one: a tool may raise its own up to it.
    if (limit.value != 0 && limit.value != RLIM_INFINITY &&
        (old.rlim_max == RLIM_INFINITY || old.rlim_max > limit.value))
      wanted.rlim_max = old.rlim_max;
    if (::setrlimit(limit.resource, &wanted) == 0) continue;
    // Without root's right to raise a hard limit (only in tests: the helper stops then),
    // as close as the hard limit allows.
    wanted = {std::min(limit.value, old.rlim_max), old.rlim_max};
    (void)::setrlimit(limit.resource, &wanted);
  }
}

void reset_signals() {
  // Everything blocked but the faults of this process's own code, which the kernel
  // delivers whatever the mask (a handler, a sanitizer's, should still see them).
  // Blocked, a signal stays pending until the helper exits; SIGKILL and SIGSTOP cannot be
  // blocked, and only root could send them here.
  sigset_t blocked;
  sigfillset(&blocked);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&blocked, sig);
  (void)sigprocmask(SIG_SETMASK, &blocked, nullptr);
  // An ignored signal stays ignored through exec; a handler does not. The runner starts
  // every tool with the defaults and an empty mask as well.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    (void)::sigaction(sig, &dfl, nullptr);
  }
  // A write past a limit fails with EFBIG instead of ending the helper.
  (void)::signal(SIGXFSZ, SIG_IGN);
}

// A caller may start us with 0, 1 or 2 closed; a file opened later would then take its
// place and receive output meant for the terminal.
void keep_standard_streams_open() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) < 0) ::_exit(EXIT_USAGE);
  }
}

}  // namespace

void reset_process_state() {
  reset_signals();
  reset_limits();
  ::umask(077);
  keep_standard_streams_open();
  static char* no_environment[] = {nullptr};
  environ = no_environment;
  // Nothing is read or written by a relative name, but the tools start here too.
  if (::chdir("/") != 0) ::_exit(EXIT_USAGE);
}

}  // namespace quenvar::helper::on_unix
