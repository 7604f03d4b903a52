// Elevation routes, quoting and engine provisioning, with stand-in tools on PATH.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

TEST(Quote, ShellAndAppleScript) {
  // A single-quoted shell string cannot contain an apostrophe, so the quoting closes the string,
  // adds the apostrophe in double quotes and reopens it: 'it' then "'" then 's'.
  EXPECT_EQ(_shlex_quote("it's"), "'it'\"'\"'s'");
  EXPECT_EQ(_shlex_quote("plain"), "'plain'");
  EXPECT_EQ(_shlex_quote(""), "''");
  EXPECT_EQ(_applescript_quote("say \"hi\" \\ there"), "\"say \\\"hi\\\" \\\\ there\"");
  // The two input characters, a backslash and a quote, each gain a backslash of their own, which
  // makes six characters with the enclosing quotes. Escaping the quote first and the backslashes
  // afterwards would double the wrong ones.
  EXPECT_EQ(_applescript_quote("\\\""), "\"\\\\\\\"\"");
}

TEST(Quote, HostileArgumentsSurviveARealShell) {
  FakeTools tools;
  const auto recorder = tools.add("recorder");
  const std::vector<std::string> hostile = {
      "it's", "'", "''", "\"", "\\", "\\'", "$(touch pwned)", "`id`", "${HOME}", "$HOME", "a b  c", " ",
      "", "*", "~", ";|&<>", "#x", "line\nbreak", "tab\there", "ünï 名前", "-n", "--",
  };
  // The program's path goes through the same quoting, because the shell parses it along with the
  // arguments.
  std::string line = _shlex_quote(recorder.string());
  for (const auto& h : hostile) {
    line += ' ';
    line += _shlex_quote(h);
  }
  const auto r = _run({"/bin/sh", "-c", line}, 30);
  ASSERT_EQ(r.returncode, 0) << r.stderr_text;
  // The recorded arguments must equal the input list exactly, so an expanded variable, a split
  // blank or a lost empty argument shows up as a difference.
  EXPECT_EQ(tools.calls(), (Calls{{"recorder", hostile}}));
  // The name is relative, so this looks in the test's current directory, and a file of that name
  // left there earlier would also fail the test.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// One route of _unix_run_privileged: the tools present, what they answer, what runs.
struct RouteCase {
  std::string label;
  std::string system;
  bool root;
  // Answers are used in call order: the row with two sudo answers gives the first to "sudo -n" and
  // the second to plain sudo.
  std::vector<std::pair<std::string, std::vector<ToolAnswer>>> tools;
  std::vector<std::string> cmd;
  Calls calls;
  int returncode;
  std::string stderr_text;  // "*" when only non-empty matters
};

TEST(RunPrivileged, Routes) {
  const std::vector<std::string> cmd = {"wg-quick", "up", "quenvar"};
  // Takes head by value so it can be extended and returned; with({"-n"}, cmd) gives -n wg-quick up
  // quenvar.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Two layers of quoting: each argument is quoted for the shell, then the whole line is escaped
  // as an AppleScript string. The apostrophe in it's therefore becomes '"'"' first, and its double
  // quotes then gain backslashes.
  const std::string mac_line =
      "do shell script \"'/x/wg-quick' 'up' 'it'\\\"'\\\"'s \\\\ \\\"q\\\"'\" with administrator privileges";
  // Helpers that a row expects to stay idle are still put in place, so that a wrong call to them
  // would be recorded. An exit code from pkexec, even 126, ends the search, but a time-out moves
  // on to sudo.
  const std::vector<RouteCase> cases = {
      {"root runs directly", "Linux", true,
       {{"wg-quick", {reply(3, "out", "err")}}, {"pkexec", {}}, {"sudo", {}}},
       cmd, {{"wg-quick", {"up", "quenvar"}}}, 3, "err"},
      {"root run that cannot start falls through to pkexec", "Linux", true,
       {{"pkexec", {reply(0)}}, {"sudo", {}}},
       cmd, {{"pkexec", cmd}}, 0, ""},
      {"macOS asks osascript with the quoted line", "Darwin", false,
       {{"osascript", {reply(0, "", "")}}, {"pkexec", {}}, {"sudo", {}}},
       {"/x/wg-quick", "up", "it's \\ \"q\""}, {{"osascript", {"-e", mac_line}}}, 0, ""},
      {"macOS without osascript fails and tries nothing else", "Darwin", false,
       {{"pkexec", {}}, {"sudo", {}}},
       cmd, {}, 1, "*"},
      {"dismissed pkexec dialog stands; sudo is not tried", "Linux", false,
       {{"pkexec", {reply(126, "", "Error executing command as another user: Not authorized")}}, {"sudo", {}}},
       cmd, {{"pkexec", cmd}}, 126, "Error executing command as another user: Not authorized"},
      {"pkexec that overruns the time-out passes the turn to sudo", "Linux", false,
       {{"pkexec", {reply(0, "", "", 20)}}, {"sudo", {reply(0, "ok")}}},
       cmd, {{"pkexec", cmd}, {"sudo", with({"-n"}, cmd)}}, 0, ""},
      {"sudo -n with cached credentials", "Linux", false,
       {{"sudo", {reply(0, "ok")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}}, 0, ""},
      {"sudo -n refused, then plain sudo's failure", "Linux", false,
       {{"sudo", {reply(1, "", "sudo: a password is required"), reply(1, "", "sudo: a terminal is required")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", cmd}}, 1, "sudo: a terminal is required"},
      {"no helper", "Linux", false, {}, cmd, {}, 1, "No privilege helper (pkexec/sudo) found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTools tools;
    ScopedSeams seams;
    seams.system(c.system).root(c.root);
    for (const auto& [name, answers] : c.tools) tools.add(name, answers);
    // The limit of 2 seconds must stay well below the 20 seconds the slow pkexec takes, or that
    // row would no longer time out.
    const auto r = _unix_run_privileged(c.cmd, 2);
    EXPECT_EQ(tools.calls(), c.calls);
    EXPECT_EQ(r.returncode, c.returncode);
    if (c.stderr_text == "*") EXPECT_FALSE(r.stderr_text.empty());
    else EXPECT_EQ(r.stderr_text, c.stderr_text);
  }
}

class Provisioning : public testing::TunnelTest {};

struct ProvisionCase {
  std::string label;
  std::string system;
  std::vector<std::pair<std::string, std::vector<ToolAnswer>>> tools;
  std::vector<std::string> ran;  // tools called, in order
  bool ok;
  std::string message;
  // "service" when the engine was already there, "repair" in the other rows, failures included.
  std::string method;
};

TEST_F(Provisioning, Table) {
  // A wg-quick installed on the host could pass for the engine and spoil the rows that expect it
  // to be missing.
  QVT_HIDE_HOST_WG_QUICK(hidden);
  const ToolAnswer installs = reply(0, "", "", 0, {"wg-quick"});
  const ToolAnswer fails = reply(100, "", "E: Unable to locate package");
  const std::string linux_missing =
      "VPN engine not found. Re-run install.sh, or install wireguard-tools (e.g. sudo apt install wireguard "
      "wireguard-tools).";
  // Success depends on wg-quick being found afterwards, not on the exit code: with apt-get and
  // zypper both answering 0 but installing nothing, both are tried and the result is still a
  // failure. Homebrew's error text comes back without its final line break.
  const std::vector<ProvisionCase> cases = {
      {"already there", "Linux", {{"wg-quick", {}}, {"apt-get", {installs}}}, {}, true, "Engine OK", "service"},
      {"apt-get", "Linux", {{"apt-get", {installs}}}, {"apt-get"}, true, "Secure tunnel engine ready.", "repair"},
      {"dnf", "Linux", {{"dnf", {installs}}}, {"dnf"}, true, "Secure tunnel engine ready.", "repair"},
      {"pacman", "Linux", {{"pacman", {installs}}}, {"pacman"}, true, "Secure tunnel engine ready.", "repair"},
      {"zypper", "Linux", {{"zypper", {installs}}}, {"zypper"}, true, "Secure tunnel engine ready.", "repair"},
      {"apt-get installs, dnf not needed", "Linux", {{"apt-get", {installs}}, {"dnf", {installs}}},
       {"apt-get"}, true, "Secure tunnel engine ready.", "repair"},
      {"apt-get fails, dnf follows", "Linux", {{"apt-get", {fails}}, {"dnf", {installs}}},
       {"apt-get", "dnf"}, true, "Secure tunnel engine ready.", "repair"},
      {"exit code 0 without wg-quick is no success", "Other", {{"apt-get", {reply(0)}}, {"zypper", {reply(0)}}},
       {"apt-get", "zypper"}, false, linux_missing, "repair"},
      {"no package manager", "Linux", {}, {}, false, linux_missing, "repair"},
      {"Homebrew installs", "Darwin", {{"brew", {installs}}}, {"brew"}, true, "Secure tunnel engine ready.", "repair"},
      {"Homebrew fails", "Darwin", {{"brew", {reply(1, "", "Error: no network\n")}}}, {"brew"}, false, "Error: no network",
       "repair"},
      {"Homebrew fails silently", "Darwin", {{"brew", {reply(1)}}}, {"brew"}, false,
       "Could not install wireguard-tools via Homebrew.", "repair"},
      {"no Homebrew", "Darwin", {{"apt-get", {installs}}}, {}, false,
       "VPN engine not found. Re-run the Quenvar installer, or install: brew install wireguard-tools", "repair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTools tools;
    ScopedSeams seams;
    // As root, so the package managers run directly and their argv is what gets recorded.
    seams.system(c.system).root(true);
    // Present so that a needless elevation would appear in the list of tools run and fail the
    // comparison.
    tools.add("pkexec");
    tools.add("sudo");
    for (const auto& [name, answers] : c.tools) tools.add(name, answers);
    const auto r = ensure_wireguard_engine_unix();
    std::vector<std::string> ran;
    for (const auto& call : tools.calls()) ran.push_back(call.tool);
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.method, c.method);
  }
}

TEST_F(Provisioning, ExactCommands) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  // Without this, a resolvconf on the host would make the "missing" round look like the "present"
  // one.
  QVT_HIDE_HOST_FILES(no_resolvconf, testing::HOST_RESOLVCONF);
  ScopedSeams seams;
  seams.system("Linux").root(false);
  // A resolvconf provider is asked for only where no resolvconf command exists, and no
  // manager may remove a package (systemd-resolved provides resolvconf and conflicts).
  for (const bool resolvconf : {false, true}) {
    SCOPED_TRACE(resolvconf ? "resolvconf present" : "resolvconf missing");
    FakeTools tools;
    tools.add("pkexec");  // answers 0 but installs nothing
    std::map<std::string, std::string> pm;
    // The full paths are kept because the elevated commands name each manager by its path, not by
    // its bare name.
    for (const char* name : {"apt-get", "dnf", "pacman", "zypper"}) pm[name] = tools.add(name).string();
    if (resolvconf) tools.add("resolvconf");
    // As pkexec installs nothing, each manager fails in turn, so a single call records all four
    // commands in their order of preference.
    EXPECT_FALSE(ensure_wireguard_engine_unix().ok);
    const std::vector<std::string> provider = resolvconf ? std::vector<std::string>{} : std::vector<std::string>{"openresolv"};
    const auto with_provider = [&](std::vector<std::string> cmd) {
      cmd.insert(cmd.end(), provider.begin(), provider.end());
      return cmd;
    };
    EXPECT_EQ(tools.calls(),
              (Calls{
                  {"pkexec", with_provider({pm["apt-get"], "install", "-y", "--no-remove", "--no-install-recommends",
                                            "wireguard-tools"})},
                  {"pkexec", with_provider({pm["dnf"], "install", "-y", "wireguard-tools"})},
                  {"pkexec", with_provider({pm["pacman"], "-S", "--noconfirm", "wireguard-tools"})},
                  {"pkexec", with_provider({pm["zypper"], "--non-interactive", "install", "--no-force-resolution",
                                            "wireguard-tools"})},
              }));
  }

  // Homebrew runs as the user even when root would be available.
  FakeTools mac;
  seams.system("Darwin").root(false);
  const auto brew = mac.add("brew");
  mac.add("pkexec");
  mac.add("sudo");
  EXPECT_FALSE(ensure_wireguard_engine_unix().ok);
  // The recorded call is brew itself, with no pkexec or sudo in front, though both were available.
  EXPECT_EQ(mac.calls(), (Calls{{"brew", {"install", "wireguard-tools"}}}));
}

TEST_F(Provisioning, SecondCallerWaitsAndFindsTheFirstOnesEngine) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  FakeTools tools;
  ScopedSeams seams;
  seams.system("Linux").root(true);
  // The installation lasts a second, leaving time for the other thread to call in while it is
  // still running.
  tools.add("apt-get", {reply(0, "", "", 1.0, {"wg-quick"})});
  // Each result is written by one thread and read only after both joins, so no lock is needed.
  ConnectResult a, b;
  std::thread first([&] { a = ensure_wireguard_engine_unix(); });
  std::thread second([&] { b = ensure_wireguard_engine_unix(); });
  first.join();
  second.join();
  EXPECT_EQ(tools.calls().size(), 1u) << "two package-manager runs overlapped";
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(b.ok);
  // Either thread may get there first, so the two messages are compared without regard to order.
  std::multiset<std::string> messages{a.message, b.message};
  EXPECT_EQ(messages, (std::multiset<std::string>{"Engine OK", "Secure tunnel engine ready."}));
}

}  // namespace
}  // namespace quenvar::tunnel
