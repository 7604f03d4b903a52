// Elevation routes, quoting and engine provisioning, with stand-in tools on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "platform/dialog_placement.hpp"
#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {
namespace {

TEST(Quote, ShellAndAppleScript) {
  // A single quote cannot be escaped within single quotes, so the quoted text is closed, the quote
  // is added inside double quotes, and the text is opened again: it's becomes 'it', then "'", then
  // 's', with nothing between them.
  EXPECT_EQ(_shlex_quote("it's"), "'it'\"'\"'s'");
  // Words that need no quoting are quoted too. The macOS lines expected further down ('wg-quick'
  // 'up' 'quenvar') rely on this.
  EXPECT_EQ(_shlex_quote("plain"), "'plain'");
  // Without the pair of quotes an empty argument would vanish from the line, and the arguments
  // after it would move up by one.
  EXPECT_EQ(_shlex_quote(""), "''");
  EXPECT_EQ(_applescript_quote("say \"hi\" \\ there"), "\"say \\\"hi\\\" \\\\ there\"");
  // Two characters in, a backslash and a double quote, and four out between the outer quotes.
  // Escaping the quote first and the backslash second would double the backslash just added and
  // give five.
  EXPECT_EQ(_applescript_quote("\\\""), "\"\\\\\\\"\"");
}

TEST(Quote, HostileArgumentsSurviveARealShell) {
  FakeTools tools;
  const auto recorder = tools.add("recorder");
  // clang-format off
  const std::vector<std::string> hostile = {
      "it's", "'", "''", "\"", "\\", "\\'", "$(touch pwned)", "`id`", "${HOME}", "$HOME", "a b  c", " ",
      "", "*", "~", ";|&<>", "#x", "line\nbreak", "tab\there", "ünï 名前", "-n", "--",
  };
  // clang-format on
  std::string line = _shlex_quote(recorder.string());
  // One plain space separates the words, so the entries that are empty, a lone space or hold a
  // line break stay single arguments only through their quotes.
  for (const auto& h : hostile) {
    line += ' ';
    line += _shlex_quote(h);
  }
  const auto r = _run({"/bin/sh", "-c", line}, 30);
  ASSERT_EQ(r.returncode, 0) << r.stderr_text;
  // The whole list is compared in order, so a word that was split, dropped, expanded or merged
  // with its neighbour shows up here.
  EXPECT_EQ(tools.calls(), (Calls{{"recorder", hostile}}));
  // The $(touch pwned) entry would leave this file in the current directory if the shell had run
  // it instead of passing it on as text.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// One route of _unix_run_privileged: the tools present, what they answer, what runs.
struct RouteCase {
  std::string label;
  std::string system;
  // Set through the seam, so a row does not depend on the account that runs the tests.
  bool root;
  std::vector<std::pair<std::string, std::vector<ToolAnswer>>> tools;
  std::vector<std::string> cmd;
  // Expected calls in order, with the arguments after the tool's name. A tool that is present but
  // must not be tried is simply missing from this list.
  Calls calls;
  // What _unix_run_privileged returns, which is not always the tool's own code: a tool stopped at
  // the time-out gives 1, though its scripted reply says 0.
  int returncode;
  std::string stderr_text;  // "*" when only non-empty matters
  // NONE does not mean success. A command that was approved and then failed by itself has a
  // non-zero return code and NONE, so that it is not reported as a refusal.
  ApprovalFailure failure;
};

TEST(RunPrivileged, Routes) {
  const std::vector<std::string> cmd = {"wg-quick", "up", "quenvar"};
  // Takes head by value and extends that copy, so cmd stays as it is for the next row:
  // with({"-n"}, cmd) gives -n, wg-quick, up, quenvar.
  const auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Two layers of quoting, in this order: each word is quoted for the shell and joined with
  // spaces, then the whole line is quoted for AppleScript. The quote in it's first becomes '"'"'
  // and then each double quote in that gets a backslash.
  const std::string mac_line =
      "do shell script \"'/x/wg-quick' 'up' 'it'\\\"'\\\"'s \\\\ \\\"q\\\"'\" with administrator privileges";
  // The exit code 127 alone does not decide the route: a password that was not accepted ends with
  // 127 as well. With these words sudo is tried next; with "Not authorized" the answer stands, and
  // the user is not asked a second time.
  const std::string no_agent =
      "Error creating textual authentication agent: Error opening current controlling terminal for the process "
      "(`/dev/tty'): No such device or address\n";
  // Counts as sudo's request for a password only together with exit code 1. The row where the same
  // words come with code 2 expects them to be taken as the command's own, with no second call.
  const std::string needs_password = "sudo: a password is required\n";
  // No step is given, because the call in the loop below passes none either; the two must agree
  // for the -p argument to match.
  const std::string PROMPT = sudo_prompt(std::nullopt);
  // What real tools print on an ordinary machine's noise (captured from sudo 1.9.13 and
  // pkexec of polkit 122 on Debian 12).
  const std::string no_host = "sudo: unable to resolve host vm: Name or service not known\n";
  // Comes ahead of the command's own error text in one row, together with the locale warning. The
  // expected stderr there holds just the wg-quick line, so both have to be removed without
  // touching what follows them.
  const std::string lecture =
      "\nWe trust you have received the usual lecture from the local System\n"
      "Administrator. It usually boils down to these three things:\n\n"
      "    #1) Respect the privacy of others.\n    #2) Think before you type.\n"
      "    #3) With great power comes great responsibility.\n\n";
  const std::string locale = "/bin/bash: warning: setlocale: LC_ALL: cannot change locale (de_DE.UTF-8)\n";
  // Another 127 that means nothing was run, so going on to sudo cannot run the command twice.
  // Without sudo the text is handed back and the result is NO_WAY_TO_ASK.
  const std::string no_authority =
      "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n";
  // clang-format off
  const std::vector<RouteCase> cases = {
      {"root runs directly", "Linux", true,
       {{"wg-quick", {reply(3, "out", "err")}}, {"pkexec", {}}, {"sudo", {}}},
       cmd, {{"wg-quick", {"up", "quenvar"}}}, 3, "err", ApprovalFailure::NONE},
      {"root run that cannot start falls through to pkexec", "Linux", true,
       {{"pkexec", {reply(0)}}, {"sudo", {}}},
       cmd, {{"pkexec", cmd}}, 0, "", ApprovalFailure::NONE},
      {"macOS asks osascript with the quoted line", "Darwin", false,
       {{"osascript", {reply(0, "", "")}}, {"pkexec", {}}, {"sudo", {}}},
       {"/x/wg-quick", "up", "it's \\ \"q\""}, {{"osascript", {"-e", mac_line}}}, 0, "", ApprovalFailure::NONE},
      {"macOS dialog cancelled", "Darwin", false,
       {{"osascript", {reply(1, "", "0:120: execution error: User canceled. (-128)\n")}}},
       cmd, {{"osascript", {"-e", "do shell script \"'wg-quick' 'up' 'quenvar'\" with administrator privileges"}}}, 1,
       "0:120: execution error: User canceled. (-128)\n", ApprovalFailure::CANCELLED},
      {"macOS without osascript fails and tries nothing else", "Darwin", false,
       {{"pkexec", {}}, {"sudo", {}}},
       cmd, {}, 1, "*", ApprovalFailure::OTHER},
      {"dismissed pkexec dialog stands; sudo is not tried", "Linux", false,
       {{"pkexec", {reply(126, "", "Error executing command as another user: Request dismissed")}}, {"sudo", {}}},
       cmd, {{"pkexec", cmd}}, 126, "Error executing command as another user: Request dismissed", ApprovalFailure::CANCELLED},
      {"the command's own failure under pkexec is no refusal", "Linux", false,
       {{"pkexec", {reply(1, "", "wg-quick: `quenvar' already exists")}}, {"sudo", {}}},
       cmd, {{"pkexec", cmd}}, 1, "wg-quick: `quenvar' already exists", ApprovalFailure::NONE},
      {"pkexec that overruns the time-out is a failure; sudo is not tried", "Linux", false,
       {{"pkexec", {reply(0, "", "", 20)}}, {"sudo", {reply(0, "ok")}}},
       cmd, {{"pkexec", cmd}}, 1, "The administrator step did not finish within 2 seconds.", ApprovalFailure::OTHER},
      {"pkexec without an agent showed nothing: sudo asks", "Linux", false,
       {{"pkexec", {reply(127, "", no_agent)}}, {"sudo", {reply(0, "ok")}}},
       cmd, {{"pkexec", cmd}, {"sudo", with({"-n"}, cmd)}}, 0, "", ApprovalFailure::NONE},
      {"pkexec without an agent and no sudo: its words stand", "Linux", false,
       {{"pkexec", {reply(127, "", no_agent)}}},
       cmd, {{"pkexec", cmd}}, 127, no_agent, ApprovalFailure::NO_WAY_TO_ASK},
      {"pkexec without a polkit authority ran nothing: sudo asks", "Linux", false,
       {{"pkexec", {reply(127, "", no_authority)}}, {"sudo", {reply(0, "ok")}}},
       cmd, {{"pkexec", cmd}, {"sudo", with({"-n"}, cmd)}}, 0, "", ApprovalFailure::NONE},
      {"pkexec without a polkit authority and no sudo", "Linux", false,
       {{"pkexec", {reply(127, "", no_authority)}}},
       cmd, {{"pkexec", cmd}}, 127, no_authority, ApprovalFailure::NO_WAY_TO_ASK},
      {"an unresolvable host name before sudo's answer: the dialog still asks", "Linux", false,
       {{"sudo", {reply(1, "", no_host + needs_password), reply(0, "up", no_host)}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 0, "", ApprovalFailure::NONE},
      {"the warning stays out of a refusal's words", "Linux", false,
       {{"sudo", {reply(1, "", no_host + needs_password), reply(1, "", no_host + "sudo: no password was provided\n" + needs_password)}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1,
       "sudo: no password was provided\n" + needs_password, ApprovalFailure::CANCELLED},
      {"the lecture and a locale warning before the command's own failure", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(1, "", lecture + locale + "wg-quick: `quenvar' already exists\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1, "wg-quick: `quenvar' already exists\n", ApprovalFailure::NONE},
      {"a command whose last line only looks like sudo's is no request", "Linux", false,
       {{"sudo", {reply(2, "", "sudo: a password is required\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}}, 2, "sudo: a password is required\n", ApprovalFailure::NONE},
      {"sudo -n: no password needed", "Linux", false,
       {{"sudo", {reply(0, "ok")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}}, 0, "", ApprovalFailure::NONE},
      {"sudo -n: the command itself fails, and runs once", "Linux", false,
       {{"sudo", {reply(1, "", "wg-quick: `quenvar' already exists\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}}, 1, "wg-quick: `quenvar' already exists\n", ApprovalFailure::NONE},
      {"sudo needs a password: the dialog asks, once", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(0, "up")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 0, "", ApprovalFailure::NONE},
      {"sudo needs a password: the dialog is cancelled", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(1, "", "sudo: no password was provided\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1, "sudo: no password was provided\n", ApprovalFailure::CANCELLED},
      {"sudo needs a password: three wrong ones", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(1, "", "sudo: 3 incorrect password attempts\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1, "sudo: 3 incorrect password attempts\n", ApprovalFailure::WRONG_PASSWORD},
      {"sudo needs a password: one wrong, then cancelled", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(1, "", "Sorry, try again.\nsudo: no password was provided\nsudo: 1 incorrect password attempt\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1, "*", ApprovalFailure::CANCELLED},
      {"sudo: the account is not in the sudoers file", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(1, "", "bob is not in the sudoers file.  This incident will be reported.\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1, "*", ApprovalFailure::NOT_ALLOWED},
      {"sudo: the account may not run this command", "Linux", false,
       {{"sudo", {reply(1, "", "Sorry, user bob is not allowed to execute '/usr/bin/wg-quick up quenvar' as root on vm.\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}}, 1, "*", ApprovalFailure::NOT_ALLOWED},
      {"sudo -A without a dialog to ask through", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(1, "", "sudo: no askpass program specified, try setting SUDO_ASKPASS\n")}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1, "*", ApprovalFailure::NO_WAY_TO_ASK},
      {"pkexec: the password was not accepted", "Linux", false,
       {{"pkexec", {reply(127, "", "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")}}, {"sudo", {}}},
       cmd, {{"pkexec", cmd}}, 127, "*", ApprovalFailure::WRONG_PASSWORD},
      // sudo is stopped, the command it started as root is not.
      {"sudo that overruns the time-out runs once and leaves the command running", "Linux", false,
       {{"sudo", {reply(0, "", "", 20)}}},
       cmd, {{"sudo", with({"-n"}, cmd)}}, 1,
       "The administrator step did not finish within 2 seconds. It is still running as administrator.", ApprovalFailure::OTHER},
      {"sudo -A that overruns the time-out: the time may have gone on its dialog", "Linux", false,
       {{"sudo", {reply(1, "", needs_password), reply(0, "", "", 20)}}},
       cmd, {{"sudo", with({"-n"}, cmd)}, {"sudo", with({"-A", "-p", PROMPT}, cmd)}}, 1,
       "The administrator step did not finish within 2 seconds. It may still be running as administrator.", ApprovalFailure::OTHER},
      {"no helper", "Linux", false, {}, cmd, {}, 1, "No privilege helper (pkexec/sudo) found.", ApprovalFailure::NO_WAY_TO_ASK},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each row: tools, unused answers and recorded calls of one row must not reach
    // the next.
    FakeTools tools;
    ScopedSeams seams;
    seams.system(c.system).root(c.root);
    for (const auto& [name, answers] : c.tools) tools.add(name, answers);
    const auto started = std::chrono::steady_clock::now();
    // The time-out is 2 seconds, the number the expected messages name. The slow rows answer after
    // 20, so they overrun it by a wide margin.
    const auto r = _unix_run_privileged(c.cmd, 2);
    // The limit lies between the two: a row that sits out the 20-second answer fails here, while a
    // slow machine still has room beyond the 2-second time-out, even where sudo is called twice.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << "did not hang";
    // Comparing the full list also proves what did not happen: no second dialog after a refusal,
    // and no second run of a command that had already started.
    EXPECT_EQ(tools.calls(), c.calls);
    EXPECT_EQ(r.returncode, c.returncode);
    if (c.stderr_text == "*")
      EXPECT_FALSE(r.stderr_text.empty());
    else
      EXPECT_EQ(r.stderr_text, c.stderr_text);
    EXPECT_EQ(r.approval_failure, c.failure);
    // approval_failed() has to agree with the enum in both directions, so a command's own failure,
    // even with a non-zero code, must give false.
    EXPECT_EQ(r.approval_failed(), c.failure != ApprovalFailure::NONE);
  }
}

// sudo's words are read in the C locale; its dialog is Quenvar's own askpass, found
// beside the program and only where nobody else could have put it.
TEST(RunPrivileged, SudoAsksThroughTheAskpassBesideTheProgram) {
  FakeTools tools;
  ScopedSeams seams;
  testing::TempDir program;
  seams.system("Linux").root(false).program_dir(program.path());
  ToolAnswer refused_n = reply(1, "", "sudo: a password is required\n");
  // The recorded environment holds variables that are set. The first call's expected map has
  // LC_ALL alone, which also says that SUDO_ASKPASS is not passed along with -n.
  refused_n.record_env = {"LC_ALL", "SUDO_ASKPASS"};
  ToolAnswer asked = reply(0);
  asked.record_env = {"LC_ALL", "SUDO_ASKPASS", platform::DIALOG_OVER_VARIABLE, platform::DIALOG_ACTION_VARIABLE};
  // The dialog opens over the window and names the step; what the caller's environment
  // says of either is not passed on.
  platform::set_dialog_placement("10,20,300,400");
  // Differs from the placement set above, so the recorded value tells which of the two reached the
  // dialog: 10,20,300,400 from the program or 0,0,1,1 from the caller.
  testing::ScopedEnv planted_place(platform::DIALOG_OVER_VARIABLE, std::string("0,0,1,1"));
  const auto askpass = program.path() / "quenvar-askpass";
  std::filesystem::copy_file("/bin/true", askpass);
  // The order matters: the second pass adds write permission for others to the same file and
  // nothing takes it away again, so the accepted case has to come first.
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "askpass others may change" : "the program's own askpass");
    if (planted)
      std::filesystem::permissions(askpass, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    // Each pass uses up both answers, the refusal of -n and the reply to -A, so they are queued
    // again and the calls of the pass before are dropped.
    tools.add("sudo", {refused_n, asked});
    tools.clear_calls();
    testing::ScopedEnv lc("LC_ALL", std::string("de_DE.UTF-8"));
    // Unset for the caller, so a value seen in the dialog's call can only have been put there by
    // the code under test.
    testing::ScopedEnv inherited("SUDO_ASKPASS", std::nullopt);
    EXPECT_EQ(_unix_run_privileged({"/bin/true"}, 10, std::nullopt, Step::CONNECT).returncode, 0);
    // With a file others may change, sudo -A is still called, but without SUDO_ASKPASS and with
    // the caller's environment as it was, including 0,0,1,1. With the accepted file, the askpass
    // path, the program's placement and the step's name are added or replace what was there.
    const std::map<std::string, std::string> dialog_env =
        planted
            ? std::map<std::string, std::string>{{"LC_ALL", "de_DE.UTF-8"}, {platform::DIALOG_OVER_VARIABLE, "0,0,1,1"}}
            : std::map<std::string, std::string>{{"LC_ALL", "de_DE.UTF-8"},
                                                 {"SUDO_ASKPASS", askpass.string()},
                                                 {platform::DIALOG_OVER_VARIABLE, "10,20,300,400"},
                                                 {platform::DIALOG_ACTION_VARIABLE, "connect"}};
    EXPECT_EQ(tools.calls(), (Calls{{"sudo", {"-n", "/bin/true"}, "", {{"LC_ALL", "C"}}},
                                    {"sudo", {"-A", "-p", sudo_prompt(Step::CONNECT), "/bin/true"}, "", dialog_env}}));
  }
  // The placement outlives this test's objects, so it is cleared by hand for the tests that
  // follow.
  platform::set_dialog_placement("");
}

class Provisioning : public testing::TunnelTest {};

struct ProvisionCase {
  std::string label;
  std::string system;
  std::vector<std::pair<std::string, std::vector<ToolAnswer>>> tools;
  std::vector<std::string> ran;  // tools called, in order
  bool ok;
  std::string message;
  // "service" when the engine was already there, "repair" once an installation was called for,
  // whether or not it worked or a package manager was even found.
  std::string method;
};

TEST_F(Provisioning, Table) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  // The last argument names the tools that appear when this one runs. That is what makes it an
  // installation: exit code 0 without a new wg-quick is expected to count as a failure.
  const ToolAnswer installs = reply(0, "", "", 0, {"wg-quick"});
  const ToolAnswer fails = reply(100, "", "E: Unable to locate package");
  // Expected for the system "Other" too: whatever is not Darwin takes the package manager route.
  const std::string linux_missing =
      "VPN engine not found: install wireguard-tools from your distribution's packages (for example: sudo apt "
      "install wireguard-tools), then connect again.";
  // apt-get's words without a network (captured: Debian 12, an empty network namespace).
  const auto no_network = testing::read_file(QUENVAR_TOOL_OUTPUTS_DIR "/apt-get-no-network.txt");
  // clang-format off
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
      {"no network to the archive", "Linux", {{"apt-get", {reply(100, "", no_network)}}}, {"apt-get"}, false,
       "Could not install the VPN engine: the package archive could not be reached.", "repair"},
      {"Homebrew installs", "Darwin", {{"brew", {installs}}}, {"brew"}, true, "Secure tunnel engine ready.", "repair"},
      {"Homebrew fails", "Darwin", {{"brew", {reply(1, "", "Error: no network\n")}}}, {"brew"}, false, "Error: no network",
       "repair"},
      {"Homebrew fails silently", "Darwin", {{"brew", {reply(1)}}}, {"brew"}, false,
       "Could not install wireguard-tools via Homebrew.", "repair"},
      {"no Homebrew", "Darwin", {{"apt-get", {installs}}}, {}, false,
       "VPN engine not found: install wireguard-tools with Homebrew (brew install wireguard-tools), then connect again.",
       "repair"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A successful row leaves a wg-quick behind. Sharing the tools between rows would turn the
    // next one into "already there".
    FakeTools tools;
    ScopedSeams seams;
    // As root, so the package managers run directly and their argv is what gets recorded.
    seams.system(c.system).root(true);
    // Present though they should stay unused: if root went through either of them, its name would
    // appear in ran and the comparison would fail.
    tools.add("pkexec");
    tools.add("sudo");
    for (const auto& [name, answers] : c.tools) tools.add(name, answers);
    const auto r = ensure_wireguard_engine_unix();
    std::vector<std::string> ran;
    for (const auto& call : tools.calls()) ran.push_back(call.tool);
    // Only names and order are checked here; the arguments are the subject of ExactCommands.
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.method, c.method);
  }
}

TEST_F(Provisioning, ExactCommands) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  // A resolvconf of the host would otherwise be found in the first pass, and openresolv would not
  // be asked for.
  QVT_HIDE_HOST_FILES(no_resolvconf, testing::HOST_RESOLVCONF);
  ScopedSeams seams;
  seams.system("Linux").root(false);
  // A resolvconf provider is asked for only where no resolvconf command exists, and no
  // manager may remove a package (systemd-resolved provides resolvconf and conflicts).
  for (const bool resolvconf : {false, true}) {
    SCOPED_TRACE(resolvconf ? "resolvconf present" : "resolvconf missing");
    FakeTools tools;
    // Because it reports success while wg-quick stays missing, the provisioning moves on to the
    // next manager, and a single call shows the command lines of all four.
    tools.add("pkexec");  // answers 0 but installs nothing
    std::map<std::string, std::string> pm;
    for (const char* name : {"apt-get", "dnf", "pacman", "zypper"}) pm[name] = tools.add(name).string();
    if (resolvconf) tools.add("resolvconf");
    EXPECT_FALSE(ensure_wireguard_engine_unix().ok);
    const std::vector<std::string> provider =
        resolvconf ? std::vector<std::string>{} : std::vector<std::string>{"openresolv"};
    // Puts the provider last, if there is one: the dnf command ends in "wireguard-tools
    // openresolv" without a resolvconf command and in "wireguard-tools" with one.
    const auto with_provider = [&](std::vector<std::string> cmd) {
      cmd.insert(cmd.end(), provider.begin(), provider.end());
      return cmd;
    };
    EXPECT_EQ(tools.calls(), (Calls{
                                 {"pkexec", with_provider({pm["apt-get"], "install", "-y", "--no-remove",
                                                           "--no-install-recommends", "wireguard-tools"})},
                                 {"pkexec", with_provider({pm["dnf"], "install", "-y", "wireguard-tools"})},
                                 {"pkexec", with_provider({pm["pacman"], "-S", "--noconfirm", "wireguard-tools"})},
                                 {"pkexec", with_provider({pm["zypper"], "--non-interactive", "install",
                                                           "--no-force-resolution", "wireguard-tools"})},
                             }));
  }

  // Homebrew runs as the user even when root would be available.
  FakeTools mac;
  seams.system("Darwin").root(false);
  const auto brew = mac.add("brew");
  mac.add("pkexec");
  mac.add("sudo");
  EXPECT_FALSE(ensure_wireguard_engine_unix().ok);
  // brew is called directly although both helpers are present. The result above is still a
  // failure, since this brew makes no wg-quick appear.
  EXPECT_EQ(mac.calls(), (Calls{{"brew", {"install", "wireguard-tools"}}}));
}

// The first refused approval ends the provisioning: the next manager would only ask again.
TEST_F(Provisioning, ARefusedApprovalStopsAtTheFirstManager) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  FakeTools tools;
  ScopedSeams seams;
  seams.system("Linux").root(false);
  tools.add("pkexec", {reply(126, "", "Error executing command as another user: Request dismissed\n")});
  tools.add("apt-get");
  // Gives the provisioning somewhere to go, so that stopping after apt-get is a decision and not
  // just the end of the list.
  tools.add("dnf");
  const auto r = ensure_wireguard_engine_unix();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "VPN engine setup cancelled: nothing was changed.");
  EXPECT_EQ(r.approval, Approval::CANCELLED);
  EXPECT_EQ(r.method, "repair");
  // An ASSERT, because the next line reads the first element and must not run on an empty list.
  ASSERT_EQ(tools.calls().size(), 1u);
  EXPECT_EQ(tools.calls()[0].argv[0], (tools.dir() / "apt-get").string());
}

TEST_F(Provisioning, SecondCallerWaitsAndFindsTheFirstOnesEngine) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  FakeTools tools;
  ScopedSeams seams;
  seams.system("Linux").root(true);
  // Takes a second before wg-quick appears, long enough for the other thread to arrive while the
  // engine is still missing. Without mutual exclusion both would start apt-get.
  tools.add("apt-get", {reply(0, "", "", 1.0, {"wg-quick"})});
  // Each thread writes its own result, and both are read only after the joins, so they need no
  // lock.
  ConnectResult a, b;
  std::thread first([&] { a = ensure_wireguard_engine_unix(); });
  std::thread second([&] { b = ensure_wireguard_engine_unix(); });
  first.join();
  second.join();
  EXPECT_EQ(tools.calls().size(), 1u) << "two package-manager runs overlapped";
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(b.ok);
  std::multiset<std::string> messages{a.message, b.message};
  // Which thread goes first is not fixed, so the messages are compared without regard to order.
  // The one that waited has to look for the engine again after its wait: it reports "Engine OK"
  // and does not install a second time.
  EXPECT_EQ(messages, (std::multiset<std::string>{"Engine OK", "Secure tunnel engine ready."}));
}

}  // namespace
}  // namespace quenvar::tunnel
