// _run on POSIX, against real programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "service/http.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"

extern char** environ;

namespace quenvar::tunnel {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

bool process_gone(pid_t pid) {
  // A zombie has exited too; its parent may not be there to reap it.
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

bool wait_gone(pid_t pid) {
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
    if (process_gone(pid)) return true;
  return false;
}

// This process's environment with `extra` entries added.
std::vector<std::string> environment_with(std::initializer_list<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra);
  return env;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Runs `f`, which must throw RunTimeout, and returns it.
template <typename F>
std::optional<RunTimeout> run_timeout_of(F&& f) {
  try {
    f();
  } catch (const RunTimeout& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "expected RunTimeout, got: " << e.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "expected RunTimeout, nothing was thrown";
  return std::nullopt;
}

TEST(Run, ReturnsExitCodeAndBothStreamsSeparately) {
  const auto r = _run({"sh", "-c", "printf 'to out\\n'; printf 'to err' >&2; exit 7"});
  EXPECT_EQ(r.returncode, 7);
  EXPECT_EQ(r.stdout_text, "to out\n");
  EXPECT_EQ(r.stderr_text, "to err");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // stderr is filled first: a reader that waits for stdout's end would block both sides.
  const auto r =
      _run({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 250000 /dev/zero | tr '\\0' o"}, 60);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stderr_text, std::string(300000, 'e'));
  EXPECT_EQ(r.stdout_text, std::string(250000, 'o'));
}

TEST(Run, TimeOutKillsTheProgramWithWhatItStartedAndRaises) {
  testing::TempDir tmp;
  const auto pidfile = tmp / "pid";
  const auto start = clock_type::now();
  const auto e = run_timeout_of([&] { _run({"sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pidfile.string()}, 1); });
  EXPECT_LT(clock_type::now() - start, 30s);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->still_running());
  EXPECT_EQ(std::string(e->what()),
            "'sh -c sleep 60 & echo $! > \"$0\"; wait " + pidfile.string() + "' did not finish within 1 second");
  const auto pid = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
  EXPECT_TRUE(wait_gone(pid)) << "the program's own child survived the time-out";
}

// A step that runs as another user (pkexec's, as root) cannot be killed at its time-out:
// _run must not wait for it. A root test process without CAP_KILL meets the same refusal
// when it signals a program that runs as nobody; the outer run, which keeps CAP_KILL,
// cleans up after it.
TEST(Run, TimeOutOfAProgramThatCannotBeKilledReturnsAtOnce) {
  const char* pidfile_var = std::getenv("QVT_UNKILLABLE_PIDFILE");
  if (!pidfile_var) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a program as another user";
    if (!std::filesystem::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv";
    testing::TempDir tmp;
    // The program, running as nobody, writes its process id here.
    std::filesystem::permissions(tmp.path(), std::filesystem::perms::all);
    const auto pidfile = tmp / "pid";
    const auto r = _run({"/usr/bin/setpriv", "--bounding-set=-kill", "--inh-caps=-kill", self_path(),
                         "--gtest_color=no", "--gtest_filter=Run.TimeOutOfAProgramThatCannotBeKilledReturnsAtOnce"},
                        120, environment_with({"QVT_UNKILLABLE_PIDFILE=" + pidfile.string()}));
    if (std::filesystem::exists(pidfile)) {
      const auto pid = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
      EXPECT_EQ(::kill(pid, SIGKILL), 0) << "the program should still have been running";
      EXPECT_TRUE(wait_gone(pid));
    }
    EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout_text;
    return;
  }
  const std::string pidfile = pidfile_var;
  const auto start = clock_type::now();
  const auto e = run_timeout_of([&] {
    _run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
          "echo $$ > \"$0\"; exec sleep 20", pidfile},
         1);
  });
  EXPECT_LT(clock_type::now() - start, 10s);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->still_running());
  EXPECT_NE(
      std::string(e->what()).find("' did not finish within 1 second and could not be stopped; it is still running."),
      std::string::npos)
      << e->what();
  const auto pid = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
  errno = 0;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, EPERM) << "the program should be running and out of this process's reach";
}

TEST(Run, ProgramThatCannotStartRaises) {
  EXPECT_THROW(_run({"quenvar-no-such-program"}), std::runtime_error);
  testing::TempDir tmp;
  const auto not_executable = tmp.write("script", "#!/bin/sh\nexit 0\n");
  EXPECT_THROW(_run({not_executable.string()}), std::runtime_error);
  EXPECT_THROW(_run({}), std::runtime_error);
}

TEST(Run, EnvReplacesTheWholeEnvironment) {
  // The program is still found on this process's PATH, as execvp finds it.
  const auto r = _run({"env"}, 10, std::vector<std::string>{"A=1", "B=two words"});
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stdout_text, "A=1\nB=two words\n");
  const auto inherited = _run({"env"}, 10);
  EXPECT_NE(inherited.stdout_text.find("PATH="), std::string::npos);
}

TEST(Run, ReturnsWhenTheProgramExitsThoughAGrandchildHoldsThePipes) {
  const auto start = clock_type::now();
  const auto r = _run({"sh", "-c", "sleep 60 & echo $!; echo started >&2"}, 60);
  const auto took = clock_type::now() - start;
  const auto pid = static_cast<pid_t>(std::stol(r.stdout_text));
  ::kill(pid, SIGKILL);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(r.stderr_text, "started\n");
}

TEST(Run, ConcurrentRunsDoNotLeakPipesIntoEachOther) {
  // Lists the child's descriptors above 2. A pipe of another thread's run would show up
  // beside what this process itself inherited (the baseline, taken alone).
  const std::string script = "cd /proc/$$/fd && for f in *; do [ \"$f\" -gt 2 ] && readlink \"$f\"; done; echo";
  const std::string baseline = _run({"sh", "-c", script}, 30).stdout_text;
  std::vector<std::string> leaks;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        const auto r = _run({"sh", "-c", script + " " + std::to_string(t)}, 30);
        std::lock_guard lock(m);
        if (r.stdout_text != baseline.substr(0, baseline.size() - 1) + std::to_string(t) + "\n")
          leaks.push_back(r.stdout_text);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(leaks.empty()) << "baseline:\n" << baseline << "got:\n" << leaks.front();
}

// curl's internal socket pair is not close-on-exec; after one request through the
// service's HTTP client, a program run then still inherits only 0, 1 and 2.
TEST(Run, ProgramsInheritNoDescriptorAboveStandardErrorAfterAnHttpRequest) {
  testing::FakeHttpServer server([](const testing::RecordedRequest&) { return testing::FakeResponse{.body = "{}"}; });
  ASSERT_EQ(service::http::perform({.url = server.url("/ping"), .timeout = 10}).status, 200);
  // ls runs as a child of the shell (the `:` keeps sh from exec'ing it), so the
  // directory it reads is not among the descriptors it lists.
  const auto r = _run({"/bin/sh", "-c", "ls /proc/$$/fd; :"}, 30);
  EXPECT_EQ(r.stdout_text, "0\n1\n2\n");
}

TEST(Run, StandardInputIsPassedAndClosed) {
  const auto r = _run({"sh", "-c", "cat; echo end"}, 10, std::nullopt, std::string("line 1\nline 2"));
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stdout_text, "line 1\nline 2end\n");
  // Far more than a socket buffer holds, to a program that reads it all.
  const std::string big(3 << 20, 'x');
  EXPECT_EQ(_run({"wc", "-c"}, 30, std::nullopt, big).stdout_text.find(std::to_string(big.size())), 0u);
  // A program that reads nothing and exits: no SIGPIPE reaches this process.
  EXPECT_EQ(_run({"true"}, 10, std::nullopt, big).returncode, 0);
}

// Empty and relative PATH entries name the current directory, where anyone may have put
// a program of the same name: it is never found and never run.
TEST(Run, NeverStartsAProgramFromTheCurrentDirectory) {
  testing::TempDir cwd;
  std::filesystem::create_directories(cwd / "bin");
  for (const auto& dir : {cwd.path(), cwd / "bin"}) {
    for (const char* name : {"qvt-planted", "pkexec", "sudo"}) {
      const auto p = dir / name;
      std::ofstream(p) << "#!/bin/sh\ntouch \"" << (cwd / "ran").string() << "\"\n";
      std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    }
  }
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  testing::ScopedSeams seams;
  seams.system("Linux").root(false);
  // Besides the current directory, only a folder without any helper.
  const std::string none = (cwd / "empty").string();
  std::filesystem::create_directories(none);
  for (const std::string& path :
       std::vector<std::string>{":" + none, none + "::" + none, ".:" + none, "bin:" + none, "./bin"}) {
    SCOPED_TRACE("PATH=" + path);
    testing::ScopedEnv env("PATH", path);
    EXPECT_TRUE(find_on_path("qvt-planted").empty());
    EXPECT_THROW(_run({"qvt-planted"}, 10), std::runtime_error);
    const auto r = _unix_run_privileged({"/bin/true"}, 10);
    EXPECT_EQ(r.returncode, 1);
    EXPECT_EQ(r.stderr_text, "No privilege helper (pkexec/sudo) found.");
  }
  std::filesystem::current_path(old_cwd);
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran")) << "a planted program ran";
}

// Every step runs in a session of its own. Under a terminal of its own (script(1) gives
// this test one), Ctrl+C there signals the terminal's foreground group, this process, but
// not the step, which finishes; and the step cannot open the terminal to prompt on it.
TEST(Run, StepsAreOutOfReachOfTheStartingTerminal) {
  if (!std::getenv("QVT_UNDER_PTY")) {
    // exec: script(1) starts the command through $SHELL, and a shell left waiting in the
    // foreground group would itself die of the Ctrl+C below (dash does; bash execs).
    const auto r = _run({"/usr/bin/script", "-qec",
                         "exec " + _shlex_quote(self_path()) +
                             " --gtest_color=no --gtest_filter=Run.StepsAreOutOfReachOfTheStartingTerminal",
                         "/dev/null"},
                        120, environment_with({"QVT_UNDER_PTY=1"}));
    EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout_text;
    return;
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  ASSERT_EQ(::tcgetpgrp(tty), ::getpgrp()) << "this test must run in the terminal's foreground";

  static std::atomic<int> interrupts{0};
  struct sigaction count {
  }, old{};
  count.sa_handler = [](int) { interrupts.fetch_add(1); };
  ::sigemptyset(&count.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &count, &old), 0);

  testing::TempDir tmp;
  const auto started = tmp / "started", done = tmp / "done";
  std::thread ctrl_c([&] {
    for (int i = 0; i < 200 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(50ms);
    ::kill(-::tcgetpgrp(tty), SIGINT);  // what the terminal does on Ctrl+C
  });
  const auto r =
      _run({"/bin/sh", "-c", ": > \"$0\"; sleep 1; echo done > \"$1\"", started.string(), done.string()}, 30);
  ctrl_c.join();
  ::sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(r.returncode, 0) << r.stderr_text;
  EXPECT_EQ(testing::read_file(done), "done\n");
  EXPECT_EQ(interrupts.load(), 1) << "Ctrl+C should have reached this process";

  // A step that would share our session gets a session of its own while we have a terminal.
  for (const auto session : {ChildSession::OWN, ChildSession::SHARED_WITHOUT_TERMINAL}) {
    const auto prompt =
        _run({"/bin/sh", "-c", "exec 3<>/dev/tty && echo opened"}, 30, std::nullopt, std::nullopt, session);
    EXPECT_NE(prompt.returncode, 0);
    EXPECT_EQ(prompt.stdout_text, "");
  }
  ::close(tty);
}

// Without a terminal (a desktop start), a shared step stays in our session (sudo's
// credential cache is keyed on it) but leads a process group of its own, which a time-out
// or a cancel signals as a whole.
TEST(Run, ASharedStepWithoutATerminalKeepsOurSessionInAGroupOfItsOwn) {
  if (!std::getenv("QVT_NO_TERMINAL")) {
    // Started by _run, the test itself has no terminal, whatever ran ctest.
    const auto r = _run({self_path(), "--gtest_color=no",
                         "--gtest_filter=Run.ASharedStepWithoutATerminalKeepsOurSessionInAGroupOfItsOwn"},
                        120, environment_with({"QVT_NO_TERMINAL=1"}));
    EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout_text;
    return;
  }
  // The shell's pid, process group and session, from /proc/<pid>/stat.
  const auto ids = [](ChildSession session) {
    const auto r =
        _run({"/bin/sh", "-c", "read -r l < /proc/$$/stat; echo \"$l\""}, 30, std::nullopt, std::nullopt, session);
    EXPECT_EQ(r.returncode, 0) << r.stderr_text;
    std::istringstream in(r.stdout_text.substr(r.stdout_text.rfind(')') + 1));
    std::string state;
    long ppid = 0, pgrp = 0, sid = 0;
    in >> state >> ppid >> pgrp >> sid;
    return std::array<long, 3>{std::stol(r.stdout_text), pgrp, sid};
  };
  const auto shared = ids(ChildSession::SHARED_WITHOUT_TERMINAL);
  EXPECT_EQ(shared[1], shared[0]) << "not the leader of its own group";
  EXPECT_NE(shared[1], static_cast<long>(::getpgrp()));
  EXPECT_EQ(shared[2], static_cast<long>(::getsid(0))) << "not in our session";
  const auto own = ids(ChildSession::OWN);
  EXPECT_EQ(own[2], own[0]) << "not in a session of its own";
}

}  // namespace
}  // namespace quenvar::tunnel
