/*
 * Runs a private D-Bus daemon and desktop programs as child processes of a test. The SessionBus
 * constructor writes the daemon's configuration, starts it and polls its output file for the
 * address; the start methods hand that address to their programs through the environment, then ask
 * the bus by busctl until the expected name has an owner. Background holds each long-running child
 * from fork to the final wait. The polling loops are bounded, so a program that fails to start
 * yields an empty address or false instead of a hang.
 */
#include "tests/window/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tunnel/run/run.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace quenvar::testing {

namespace {

using namespace std::chrono_literals;

// A file that does not exist yet reads as "", which lets the constructor below poll for output
// before the daemon has created it.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Strings and pointer arrays are built before the fork, because the child of a threaded process
// must not allocate. argv[0] has to be a full path, as execve does not search PATH. A failed fork
// leaves pid_ at -1, while a failed exec shows only as a child that exits with 127.
Background::Background(const std::vector<std::string>& argv, const std::filesystem::path& output,
                       const std::vector<std::string>& extra_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& add : extra_env) {
    // The name keeps its "=", so replacing A= leaves AB= alone. Each added entry must contain one:
    // without it the name is empty and matches every variable. The inherited value is removed
    // first, since with duplicates the program might read the old one.
    const auto name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(add);
  }
  // These arrays point into argv and env, so neither may change from here to the exec.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const std::string out = output.string();
  pid_ = fork();
  if (pid_ == 0) {
    // Only what is safe after fork in a threaded program. The program ends with the test
    // even when the test dies before its destructors run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || fd < 0) _exit(127);
    dup2(in, 0);
    dup2(fd, 1);
    // Both streams share one open file and its offset, so they do not overwrite each other.
    dup2(fd, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

// waitpid gives 0 only while the child lives. The call that finds it ended also reaps it, and
// later calls get -1, which is false too.
bool Background::running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

Background::~Background() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Up to 100 × 20 ms = 2 s to end on TERM. Nonzero covers both a child that has just ended and
  // one running() has already reaped.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

SessionBus::SessionBus() {
  std::ofstream(dir_ / "bus.conf")
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
      << dir_.path().string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // --nofork keeps the daemon under the process id that Background knows. The address goes to
  // descriptor 1, and so into daemon.out.
  daemon_ =
      std::make_unique<Background>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--print-address=1",
                                                            "--config-file=" + (dir_ / "bus.conf").string()},
                                   dir_ / "daemon.out");
  for (int i = 0; i < 250 && address_.empty(); ++i) {
    const auto out = slurp(dir_ / "daemon.out");
    // Waits for the newline, so a half-written address is not taken.
    if (auto end = out.find('\n'); end != std::string::npos) address_ = out.substr(0, end);
    if (address_.empty()) std::this_thread::sleep_for(20ms);
  }
}

std::string SessionBus::busctl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"/usr/bin/busctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env{"DBUS_SESSION_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"};
  try {
    auto r = tunnel::_run(argv, 10, env);
    return r.returncode == 0 ? r.stdout_text : "";
  } catch (const std::exception&) {
    return "";
  }
}

// busctl prints the reply as type and value. A failed call gives "", so it counts as no owner.
bool SessionBus::has_name(const std::string& name) const {
  return busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", "s",
                 name}) == "b true\n";
}

bool SessionBus::wait_for_name(const std::string& name) const {
  for (int i = 0; i < 250; ++i) {
    if (has_name(name)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool SessionBus::start_watcher() {
  watcher_.reset();
  // The bus may drop the old watcher's name a little after its process ends. Without this wait,
  // the check at the end could see the old owner and report success too early.
  for (int i = 0; i < 250 && has_name("org.kde.StatusNotifierWatcher"); ++i) std::this_thread::sleep_for(20ms);
  watcher_ = std::make_unique<Background>(std::vector<std::string>{"/usr/bin/status-notifier-watcher"},
                                          dir_ / ("watcher" + std::to_string(++watchers_started_) + ".out"),
                                          std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
  return wait_for_name("org.kde.StatusNotifierWatcher");
}

bool SessionBus::start_notification_daemon() {
  std::ofstream(dir_ / "dunstrc") << "[global]\n    font = DejaVu Sans 9\n";
  // Only the bus address is replaced; the display comes from the inherited environment.
  notifications_ = std::make_unique<Background>(
      std::vector<std::string>{"/usr/bin/dunst", "-config", (dir_ / "dunstrc").string()}, dir_ / "dunst.out",
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
  return wait_for_name("org.freedesktop.Notifications");
}

}  // namespace quenvar::testing
