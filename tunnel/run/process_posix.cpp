// Running an external program on Linux and macOS.
//
// The program is started with posix_spawn (no shell), so nothing fork-unsafe runs in a
// child while other worker threads hold locks. A bare program name is looked up with
// find_on_path, which searches only the absolute folders of PATH: posix_spawnp would
// take an empty or relative entry as the current directory. Its two output pipes are
// close-on-exec in this process, so a program started by another
// thread never inherits them. Both pipes are read as data arrives (poll), so a program
// that fills one pipe while we wait on the other cannot deadlock.
//
// Every program starts in a session of its own, without a controlling terminal: when
// Quenvar was started from a terminal, no step can prompt there, and Ctrl+C in it (sent to
// the terminal's foreground group) cannot reach a privileged step half-way. It leads its
// own process group, so a time-out kills whatever it started too. The one exception
// (ChildSession::SHARED_WITHOUT_TERMINAL, for sudo) stays in our session, in a group of
// its own, and only when this process has no controlling terminal: then there is none
// to prompt on or to send Ctrl+C, and sudo's credential cache, keyed on its parent and
// the session, holds from one run to the next. With a terminal, sudo would key its cache
// on that terminal (the user's shell would share the approval) and, as a background
// group there, could be stopped by the terminal: it gets a session of its own instead.
// A program inherits no descriptor but 0-2: curl's internal socket pair, for one, is not
// close-on-exec.
//
// The call ends when the program exits, not when the pipes close: `wg-quick up` leaves a
// wireguard-go daemon behind that may hold them open for as long as the tunnel runs.
// After the exit we take what is already in the pipes, without blocking, and stop.
//
// A program past its time-out is killed and waited for a short while. One that runs as
// another user (pkexec makes it root) cannot be killed: it is then left to a detached
// thread that only reaps it, and the caller gets RunTimeout at once instead of a hang.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/cancel.hpp"
#include "platform/text.hpp"
#include "tunnel/run/run_failures.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/run/run.hpp"

extern char** environ;

namespace quenvar::tunnel {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Moves both descriptors above 2 (close-on-exec), so that dup2 onto 0, 1 or 2 in the
// child always makes a fresh descriptor even when this process runs with 0-2 closed.
void raise_above_stdio(int fds[2], const char* what) {
  for (int k = 0; k < 2; ++k) {
    const int high = ::fcntl(fds[k], F_DUPFD_CLOEXEC, 3);
    const int err = errno;
    ::close(fds[k]);
    fds[k] = high;
    if (high < 0) {
      if (k == 1) ::close(fds[0]);
      throw std::system_error(err, std::generic_category(), what);
    }
  }
}

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
#endif
  raise_above_stdio(fds, "pipe");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
}

// Standard input comes from a socket pair, not a pipe: writing to it after the program
// has gone fails with EPIPE instead of raising SIGPIPE in this whole process.
#ifdef __APPLE__
constexpr int SEND_FLAGS = 0;  // SO_NOSIGPIPE is set on the socket instead
#else
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

void make_input_channel(Fd& child_end, Fd& our_end) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
    throw std::system_error(errno, std::generic_category(), "socketpair");
  raise_above_stdio(fds, "socketpair");
  child_end.reset(fds[0]);
  our_end.reset(fds[1]);
#ifdef __APPLE__
  const int on = 1;
  ::setsockopt(our_end.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  ::fcntl(our_end.get(), F_SETFL, ::fcntl(our_end.get(), F_GETFL) | O_NONBLOCK);
}

// Sends what the program will take now. Returns false when all is sent or the program
// no longer reads (the caller then closes its end, which the program sees as the end).
bool send_available(int fd, const std::string& input, std::size_t& sent) {
  while (sent < input.size()) {
    const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, SEND_FLAGS);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  return false;
}

// Reads what the pipe holds now (at most 1 MiB, so the caller gets to check the clock
// however fast the other side writes). Returns false at end of file.
bool read_available(int fd, std::string& out) {
  char buf[65536];
  for (int reads = 0; reads < 16;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      ++reads;
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

// Waits at most `limit` for the program to exit; true once it is reaped.
bool reap_within(pid_t pid, int exit_fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (exit_fd >= 0) {
      pollfd fd{exit_fd, POLLIN, 0};
      (void)::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    } else {
      ::usleep(10000);
    }
  }
}

// Takes a program that could not be killed off the caller's hands: a detached thread
// waits for it and reaps it, so it leaves no zombie. It touches nothing else.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

[[noreturn]] void time_out(pid_t pid, int exit_fd, const std::vector<std::string>& args, double timeout) {
  (void)::kill(-pid, SIGKILL);  // the program's whole group
  // SIGKILL takes effect at once; the wait covers the time the system takes to end it.
  if (reap_within(pid, exit_fd, std::chrono::milliseconds(2000))) throw timeout_error(args, timeout, false);
  reap_later(pid);
  throw timeout_error(args, timeout, true);
}

// The operation was cancelled: the program is asked to end (its whole group). A program
// still waiting for the user's approval is the user's own and ends; true once it has.
// One that runs as root by now (the approval was given) cannot be signalled, and one
// that does not end at once may be doing what was approved: both are left to finish.
bool cancelled_and_ended(pid_t pid, int exit_fd) {
  if (::kill(-pid, SIGTERM) != 0) return false;
  return reap_within(pid, exit_fd, std::chrono::milliseconds(2000));
}

// Whether this process has a controlling terminal: without one /dev/tty fails with
// ENXIO. Any other failure counts as a terminal (the safer answer: a session of its own).
bool has_controlling_terminal() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno != ENXIO;
  ::close(fd);
  return true;
}

}  // namespace

ProcessResult _run(const std::vector<std::string>& args, double timeout,
                   const std::optional<std::vector<std::string>>& env, const std::optional<std::string>& input,
                   ChildSession session) {
  _refuse_run_in_ui_event(args);
  if (args.empty() || args[0].empty()) throw no_program_error();
  const std::string program = args[0].find('/') != std::string::npos ? args[0] : find_on_path(args[0]).string();
  if (program.empty()) throw start_error(args[0], PROGRAM_NOT_FOUND);

  Fd out_r, out_w, err_r, err_w, in_child, in_ours;
  make_pipe(out_r, out_w);
  make_pipe(err_r, err_w);
  if (input) make_input_channel(in_child, in_ours);

  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (input) posix_spawn_file_actions_adddup2(&actions, in_child.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  // A new session makes the child the leader of a new process group too (pgid = pid);
  // without one, a process group of its own (pgid 0: the child's pid).
  short flags = POSIX_SPAWN_SETSID;
  if (session == ChildSession::SHARED_WITHOUT_TERMINAL && !has_controlling_terminal()) {
    flags = POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
#ifdef __APPLE__
  // pipe() has no close-on-exec flag there; close everything not named above instead.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
  if (!input) posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
#endif
  // Programs start with the default handling of every signal and none blocked: an ignored
  // or blocked signal passes on through exec, and this process may ignore or block some
  // (the root helper blocks them all while its steps run).
  sigset_t defaults, unblocked;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&unblocked);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &unblocked);
  flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw start_error(args[0], std::strerror(rc));
  out_w.reset();
  err_w.reset();
  in_child.reset();
  std::size_t input_sent = 0;
  if (input && !send_available(in_ours.get(), *input, input_sent)) in_ours.reset();

  Fd exit_fd;
#ifdef __linux__
  exit_fd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif

  using clock = std::chrono::steady_clock;
  // Clamped so that the conversion to clock ticks cannot overflow (a year is plenty).
  const double seconds = timeout > 0 ? std::min(timeout, 365.0 * 24 * 3600) : 0.0;
  const auto deadline =
      clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  ProcessResult result;
  bool out_open = true, err_open = true;
  int status = 0;
  bool cancel_tried = false;
  const long long max_wait_ms = platform::cancellable() ? 100 : 1000;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");

    if (!cancel_tried && platform::cancel_requested()) {
      cancel_tried = true;
      if (cancelled_and_ended(pid, exit_fd.get())) {
        _log_step(args, -1, "cancelled");
        throw cancelled_error(args);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) {
      _log_step(args, -1, "did not finish within " + text::seconds_text(timeout) + " s");
      time_out(pid, exit_fd.get(), args, timeout);
    }
    pollfd fds[4];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_r.get(), POLLIN, 0};
    if (err_open) fds[n++] = {err_r.get(), POLLIN, 0};
    if (exit_fd.get() >= 0) fds[n++] = {exit_fd.get(), POLLIN, 0};
    if (in_ours.get() >= 0) fds[n++] = {in_ours.get(), POLLOUT, 0};
    // Without a process descriptor the exit is noticed by polling waitpid.
    const int wait_ms = exit_fd.get() >= 0 ? static_cast<int>(std::min<long long>(left, max_wait_ms))
                                           : static_cast<int>(std::min<long long>(left, 10));
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (out_open) out_open = read_available(out_r.get(), result.stdout_text);
    if (err_open) err_open = read_available(err_r.get(), result.stderr_text);
    if (in_ours.get() >= 0 && !send_available(in_ours.get(), *input, input_sent)) in_ours.reset();
  }
  // Exited: what it wrote is in the pipes now. Take it and stop, even if a daemon it
  // left behind still holds the write ends (bounded, in case that daemon keeps writing).
  for (int round = 0; round < 64 && (out_open || err_open); ++round) {
    const auto before = result.stdout_text.size() + result.stderr_text.size();
    if (out_open) out_open = read_available(out_r.get(), result.stdout_text);
    if (err_open) err_open = read_available(err_r.get(), result.stderr_text);
    if (result.stdout_text.size() + result.stderr_text.size() == before) break;
  }

  if (WIFEXITED(status))
    result.returncode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.returncode = -WTERMSIG(status);
  _log_step(args, result.returncode, result.stderr_text);
  return result;
}

}  // namespace quenvar::tunnel
