// quenvar-helper: the only code of Quenvar that runs as root on Linux. The program starts
// it through pkexec or sudo to bring its one tunnel up or down, so an approval for it
// grants exactly that and nothing more (an approval for wg-quick itself would let any
// configuration's PostUp run as root).
//
//   quenvar-helper connect      configuration on standard input (at most 8 KiB)
//   quenvar-helper disconnect
//
// connect checks the configuration against the one form the program writes
// (platform/wireguard_form.hpp: the fixed keys and values, the server's built-in key, a
// numeric endpoint) and refuses anything else, before anything runs. Then it runs
// `wg-quick down quenvar` (its answer ignored: it only removes a tunnel left from before),
// writes /etc/wireguard/quenvar.conf (mode 0600, in a folder of root's that only root may
// change) and runs `wg-quick up quenvar`. disconnect runs `wg-quick down quenvar`. wg-quick's
// output is passed on and its exit code is the helper's.
//
// It refuses other verbs and extra arguments (exit 2), to run as anyone but root (exit 2),
// and a wg-quick that is not at a fixed system place owned by root and changeable by root
// only, down to every folder above it (exit 69). The caller's environment is dropped at
// once; the tools get PATH=/usr/sbin:/usr/bin:/sbin:/bin and LC_ALL=C, nothing else. Every
// wait is bounded: 30 s for the configuration, 60 s for down, 90 s for up (exit 75).
// Other exit codes: 65 configuration refused, 73 the system copy could not be written.
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "helper/steps.hpp"

extern char** environ;

namespace {

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// A caller may start us with 0, 1 or 2 closed; a file opened later would then take its
// place and receive output meant for the terminal.
void keep_standard_streams_open() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) < 0) ::_exit(quenvar::helper::EXIT_USAGE);
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace helper = quenvar::helper;
  ::umask(077);
  // Once approved, the steps run to their end (each is bounded): a signal relayed by
  // sudo when the user cancels must not cut a step off half-way.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_IGN);
  keep_standard_streams_open();
  static char* no_environment[] = {nullptr};
  environ = no_environment;

  const std::string_view verb = argc == 2 ? argv[1] : "";
  if (verb != "connect" && verb != "disconnect") {
    write_all(2, "usage: quenvar-helper connect|disconnect (connect reads the configuration on standard input)\n");
    return helper::EXIT_USAGE;
  }
  if (::geteuid() != 0) {
    write_all(2, "quenvar-helper must run as root.\n");
    return helper::EXIT_USAGE;
  }

  const helper::Settings settings{.wg_quick = helper::find_wg_quick(helper::WG_QUICK_PLACES)};
  helper::Outcome outcome;
  if (verb == "connect") {
    std::string conf;
    if (helper::read_input(STDIN_FILENO, helper::MAX_CONFIG_BYTES, helper::INPUT_TIMEOUT, conf, outcome))
      outcome = helper::connect(settings, conf);
  } else {
    outcome = helper::disconnect(settings);
  }
  write_all(1, outcome.stdout_text);
  write_all(2, outcome.stderr_text);
  return outcome.exit_code;
}
