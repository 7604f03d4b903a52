// _run on POSIX, against real programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/fake_tools.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/search_path.hpp"
#include "tunnel/terminal.hpp"
#include "tunnel/unix.hpp"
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

TEST(Run, ReturnsExitCodeAndBothStreamsSeparately) {
  const auto r = _run({"sh", "-c", "printf 'to out\\n'; printf 'to err' >&2; exit 7"});
  EXPECT_EQ(r.returncode, 7);
  EXPECT_EQ(r.stdout_text, "to out\n");
  EXPECT_EQ(r.stderr_text, "to err");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // stderr is filled first: a reader that waits for stdout's end would block both sides.
  const auto r = _run({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 250000 /dev/zero | tr '\\0' o"}, 60);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.stderr_text, std::string(300000, 'e'));
  EXPECT_EQ(r.stdout_text, std::string(250000, 'o'));
}

TEST(Run, TimeOutKillsTheProgramWithWhatItStartedAndRaises) {
  testing::TempDir tmp;
  const auto pidfile = tmp / "pid";
  const auto start = clock_type::now();
  EXPECT_THROW(_run({"sh", "-c", "sleep 60 & echo $! > \"$0\"; wait", pidfile.string()}, 1), std::runtime_error);
  EXPECT_LT(clock_type::now() - start, 30s);
  const auto pid = static_cast<pid_t>(std::stol(testing::read_file(pidfile)));
  EXPECT_TRUE(wait_gone(pid)) << "the program's own child survived the time-out";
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
  for (const std::string& path : std::vector<std::string>{":" + none, none + "::" + none, ".:" + none, "bin:" + none, "./bin"}) {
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

// Plain sudo asks on the terminal the program was started from and turns echo off while
// it does. Under a terminal of its own (script(1) gives this test one), a step that
// changes the settings, or is killed while they are changed, leaves them as they were.
TEST(Run, TerminalSettingsArePutBackHoweverTheStepEnds) {
  if (!std::getenv("QVT_UNDER_PTY")) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back("QVT_UNDER_PTY=1");
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto r = _run({"/usr/bin/script", "-qec",
                         _shlex_quote(self) + " --gtest_color=no --gtest_filter=Run.TerminalSettingsArePutBackHoweverTheStepEnds",
                         "/dev/null"},
                        120, env);
    EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("[  PASSED  ] 1 test"), std::string::npos) << r.stdout_text;
    return;
  }
  ASSERT_TRUE(shares_terminal());
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  auto flags = [&] {
    termios t{};
    ::tcgetattr(tty, &t);
    return t.c_lflag & (ECHO | ICANON);
  };
  const auto before = flags();
  ASSERT_EQ(before, static_cast<tcflag_t>(ECHO | ICANON));
  EXPECT_EQ(_run({"sh", "-c", "stty -echo -icanon; exit 3"}, 30).returncode, 3);
  EXPECT_EQ(flags(), before) << "a step that ended";
  EXPECT_THROW(_run({"sh", "-c", "stty -echo; sleep 30"}, 1), std::runtime_error);
  EXPECT_EQ(flags(), before) << "a step killed at its time-out";
  ::close(tty);

  // Where sudo would prompt there, the window is told so.
  testing::ScopedSeams seams;
  seams.system("Linux").root(false);
  testing::FakeTools tools;
  tools.add("sudo");
  EXPECT_TRUE(password_prompt_in_terminal());
  tools.add("pkexec");
  EXPECT_FALSE(password_prompt_in_terminal()) << "pkexec asks in a window of its own";
}

}  // namespace
}  // namespace quenvar::tunnel
