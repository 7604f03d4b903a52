// The built quenvar-helper: its verbs, its refusals before anything runs, and root only;
// then, in namespaces of its own where a stand-in sits at one of wg-quick's fixed places,
// what a caller of pkexec or sudo can set for it and what it takes down. Outside those
// namespaces only inputs it must refuse are given to it: as root it would otherwise run
// the system's real wg-quick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper/skeleton.hpp"
#include "service/wireguard_conf.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

#if !defined(QUENVAR_HELPER_PATH) || !defined(QUENVAR_AS_INSTALLED_SCRIPT)
#error "the build names the helper and as_installed.sh"
#endif

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;

// Puts the helper's path in front, so `args` holds only what follows the program name. Without
// `input` the helper gets an empty text.
tunnel::ProcessResult run_helper(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), QUENVAR_HELPER_PATH);
  return tunnel::_run(args, 30, std::nullopt, input);
}

TEST(HelperProgram, AnythingButOneVerbIsAUsageError) {
  // clang-format off
  const std::vector<std::vector<std::string>> cases = {
      {}, {"up"}, {"CONNECT"}, {"--help"}, {""}, {"connect", "extra"}, {"disconnect", "quenvar"}, {"connect", "connect"},
      {"connect", "block-local-network", "block-local-network"}, {"connect", "BLOCK-LOCAL-NETWORK"},
      {"block-local-network", "connect"}, {"disconnect", "block-local-network"},
  };
  // clang-format on
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto r = run_helper(args);
    EXPECT_EQ(r.returncode, helper::EXIT_USAGE);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text,
              "usage: quenvar-helper connect [block-local-network] | quenvar-helper disconnect (connect reads the "
              "configuration on standard input)\n");
  }
}

// 8 KiB is 8192 bytes, so 8193 is the smallest size refused for its length. Both long inputs would
// be bad configurations anyway; the expected message shows that the size is judged first.
TEST(HelperProgram, RefusesABadConfigurationBeforeAnythingRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "as an ordinary user the helper stops before reading";
  struct Case {
    const char* name;
    std::string input;
    std::string message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"over 8 KiB", std::string(8193, 'A'), "The configuration was refused: it is larger than 8 KiB.\n"},
      {"far over 8 KiB", std::string(1 << 20, '\n'), "The configuration was refused: it is larger than 8 KiB.\n"},
      {"empty", "", "The configuration was refused: it is empty.\n"},
      {"a hook", "[Interface]\nPostUp = touch /tmp/quenvar-helper-owned\n",
       "The configuration was refused: the key PostUp is not allowed in [Interface].\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_helper({"connect"}, c.input);
    EXPECT_EQ(r.returncode, helper::EXIT_REFUSED);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, c.message);
  }
  // The hook would have created this file, so its absence shows that the refused text was not run.
  // A file left there by anything else also fails the test.
  EXPECT_FALSE(fs::exists("/tmp/quenvar-helper-owned"));
}

TEST(HelperProgram, RefusesToRunAsAnOrdinaryUser) {
  const auto setpriv = tunnel::find_fixed_or_on_path("setpriv", {"/usr/bin/setpriv", "/bin/setpriv"});
  if (::geteuid() != 0 || setpriv.empty()) GTEST_SKIP() << "needs root and setpriv";
  // A copy that nobody can reach: the build folder may be closed to other users.
  TempDir dir;
  // User and group 65534 count as "others" here: they need execute permission on the folder to
  // reach the copy, and on the copy to start it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = dir / "quenvar-helper";
  fs::copy_file(QUENVAR_HELPER_PATH, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const char* verb : {"connect", "disconnect"}) {
    SCOPED_TRACE(verb);
    // Root's supplementary groups are dropped too, so no group right remains from the caller.
    const auto r =
        tunnel::_run({setpriv.string(), "--reuid=65534", "--regid=65534", "--clear-groups", copy.string(), verb}, 30,
                     std::nullopt, std::string("[Interface]\n"));
    EXPECT_EQ(r.returncode, helper::EXIT_USAGE);
    // The exit code is the same as for a wrong verb, so only this text shows that the refusal was
    // about the user.
    EXPECT_EQ(r.stderr_text, "quenvar-helper must run as root.\n");
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string valid_conf() {
  service::UserAccount user;
  user.wg_private_key = "MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=";
  user.wg_ip = "10.8.0.2";
  service::Server server;
  server.ip = "192.0.2.7";
  return service::build_wireguard_conf(user, server);
}

// The helper as the system runs it (as_installed.sh): a stand-in wg-quick at
// /usr/local/bin/wg-quick that records its calls and the state it started in, an empty
// /etc/wireguard and a network without interfaces, all seen by the helper alone.
class InstalledHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (namespaces, mounts)";
    unshare = tunnel::find_fixed_or_on_path("unshare", {"/usr/bin/unshare", "/bin/unshare"});
    ip = tunnel::find_fixed_or_on_path("ip", {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"});
    if (unshare.empty() || ip.empty()) GTEST_SKIP() << "needs unshare and ip";
    const auto probe = tunnel::_run({unshare.string(), "-m", "-n", "true"}, 30);
    if (probe.returncode != 0) GTEST_SKIP() << "cannot make namespaces here: " << probe.stderr_text;
    const fs::path tool = work.write("bin/wg-quick", stand_in());
    fs::permissions(work / "bin", fs::perms(0755));
    fs::permissions(tool, fs::perms(0755));
  }

  // wg-quick: records "VERB quenvar" in calls and its limits and signal state in
  // state-VERB; `up` waits while the test holds the gate (at most 5 s), then answers.
  std::string stand_in() const {
    const std::string w = work.path().string();
    return "#!/bin/sh\n"
           "echo \"$*\" >> '" +
           w +
           "/calls'\n"
           // Read by the shell itself: while a child such as grep reads it, the shell waits
           // with every signal blocked, and that is what the file would show.
           "{ ulimit -f; ulimit -c; ulimit -n; while read -r l; do case $l in SigBlk:*|SigIgn:*) echo \"$l\";; esac; "
           "done < /proc/$$/status; } > '" +
           w +
           "/state-'\"$1\"\n"
           "if [ \"$1\" = up ]; then\n"
           "  : > '" +
           w +
           "/up-started'\n"
           "  i=0; while [ -e '" +
           w +
           "/gate' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done\n"
           "  echo 'up said this'\n"
           "fi\n";
  }
  tunnel::ProcessResult run(const std::string& verb, const std::string& prepare) const {
    return tunnel::_run({unshare.string(), "-m", "-n", "/bin/sh", QUENVAR_AS_INSTALLED_SCRIPT, work.path().string(),
                         QUENVAR_HELPER_PATH, verb, prepare},
                        60, std::nullopt, valid_conf());
  }
  std::string interface_quenvar() const { return ip.string() + " link add quenvar type veth peer name qvt-peer"; }
  std::vector<std::string> calls() const { return lines(read_file(work / "calls")); }
  std::vector<std::string> left_in_etc_wireguard() const { return lines(read_file(work / "left")); }

  TempDir work;
  fs::path unshare, ip;
};

// Whether this process's root may raise a hard limit (CAP_SYS_RESOURCE; containers may
// withhold it).
bool may_raise_hard_limits() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("CapEff:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> 24) & 1;
  return false;
}

// With `ulimit -f 0` the helper died of SIGXFSZ writing the system copy, after the old
// tunnel was down, and left its temporary file; the tools inherited the limits too.
TEST_F(InstalledHelper, TheCallersResourceLimitsReachNeitherTheStepsNorTheTools) {
  struct Case {
    const char* name;
    std::string limits;
    bool resettable;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"soft limits", "ulimit -S -f 0 && ulimit -S -c \"$(ulimit -H -c)\" && ulimit -S -n 16", true},
      // Where root may not raise a hard limit, the write fails whole and nothing goes down.
      {"hard limits", "ulimit -f 0 && ulimit -n 16", may_raise_hard_limits()},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / "calls");
    const auto r = run("connect", interface_quenvar() + " && " + c.limits);
    if (c.resettable) {
      EXPECT_EQ(r.returncode, 0) << r.stderr_text;
      EXPECT_EQ(r.stdout_text, "up said this\n");
      EXPECT_EQ(calls(), (std::vector<std::string>{"down quenvar", "up quenvar"}));
      EXPECT_EQ(left_in_etc_wireguard(), std::vector<std::string>{"quenvar.conf"}) << "a temporary file was left";
      // Files of any size, no core file of a process that held the private key, 1024 files.
      const auto state = lines(read_file(work / "state-up"));
      EXPECT_EQ(std::vector<std::string>(state.begin(), state.begin() + std::min<std::size_t>(3, state.size())),
                (std::vector<std::string>{"unlimited", "0", "1024"}));
    } else {
      EXPECT_EQ(r.returncode, helper::EXIT_CANNOT_WRITE) << r.stderr_text;
      EXPECT_EQ(calls(), std::vector<std::string>{});
      EXPECT_EQ(left_in_etc_wireguard(), std::vector<std::string>{}) << "a temporary file was left";
    }
  }
}

// sudo relays the user's signals to the command: SIGUSR1 ended the helper half-way while
// wg-quick went on, SIGTSTP stopped it. Ignored and blocked signals pass through exec, so
// the tools must start with the defaults whatever the caller or the helper set.
TEST_F(InstalledHelper, TheCallersSignalsNeitherEndNorStopTheSteps) {
  work.write("gate", "");
  tunnel::ProcessResult r;
  std::thread helper([&] { r = run("connect", "trap '' USR2 PIPE"); });
  for (int i = 0; i < 600 && !fs::exists(work / "up-started"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool stopped = false;
  if (fs::exists(work / "up-started")) {
    const pid_t pid = std::stoi(read_file(work / "helper.pid"));
    for (int sig = 1; sig < 32; ++sig) {
      // SIGKILL and SIGSTOP cannot be held off, and only root can send them to root; the
      // faults stay the kernel's to deliver for the process's own code.
      if (sig == SIGKILL || sig == SIGSTOP || sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL)
        continue;
      EXPECT_EQ(::kill(pid, sig), 0) << "signal " << sig;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    stopped = stat.find(") T ") != std::string::npos;
    if (stopped) ::kill(pid, SIGCONT);
  } else {
    ADD_FAILURE() << "wg-quick up did not start";
  }
  fs::remove(work / "gate");
  helper.join();
  EXPECT_FALSE(stopped);
  EXPECT_EQ(r.returncode, 0) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "up said this\n");
  const auto state = lines(read_file(work / "state-up"));
  ASSERT_EQ(state.size(), 5u);
  // Signals 1 to 31: glibc's posix_spawn leaves its two internal ones (32, 33) ignored in
  // every program it starts, and nothing else sets them.
  const auto standard = [](const std::string& line) {
    return std::stoull(line.substr(line.find('\t')), nullptr, 16) & 0x7FFFFFFFu;
  };
  EXPECT_EQ(state[3].rfind("SigBlk:", 0), 0u);
  EXPECT_EQ(standard(state[3]), 0u) << "blocked: " << state[3];
  EXPECT_EQ(state[4].rfind("SigIgn:", 0), 0u);
  EXPECT_EQ(standard(state[4]), 0u) << "ignored: " << state[4];
}

// The copy is checked and written before the old tunnel goes down: a refused write leaves
// it up, and no temporary file behind.
TEST_F(InstalledHelper, ARefusedWriteTakesNothingDown) {
  struct Case {
    const char* name;
    std::string prepare;
    std::vector<std::string> left;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"a folder others may change", "chmod 777 /etc/wireguard", {}},
      {"a full file system", "mount -o remount,size=4k /etc/wireguard && { head -c 8192 /dev/zero > /etc/wireguard/full 2>/dev/null || true; }", {"full"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / "calls");
    const auto r = run("connect", interface_quenvar() + " && " + c.prepare);
    EXPECT_EQ(r.returncode, helper::EXIT_CANNOT_WRITE) << r.stderr_text;
    EXPECT_EQ(r.stderr_text.rfind("Could not write the system copy of the configuration: ", 0), 0u) << r.stderr_text;
    EXPECT_EQ(calls(), std::vector<std::string>{});
    EXPECT_EQ(left_in_etc_wireguard(), c.left);
  }
}

// Without an interface of the tunnel's name wg-quick down only fails, at the cost of a run.
TEST_F(InstalledHelper, ConnectTakesDownOnlyAnInterfaceOfTheTunnelsName) {
  struct Case {
    const char* name;
    std::string prepare;
    std::vector<std::string> calls;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no interface", "", {"up quenvar"}},
      {"another name", ip.string() + " link add quenvar0 type veth peer name qvt-peer", {"up quenvar"}},
      {"an interface quenvar", interface_quenvar(), {"down quenvar", "up quenvar"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / "calls");
    const auto r = run("connect", c.prepare);
    EXPECT_EQ(r.returncode, 0) << r.stderr_text;
    EXPECT_EQ(calls(), c.calls);
  }
}

}  // namespace
}  // namespace quenvar::testing
