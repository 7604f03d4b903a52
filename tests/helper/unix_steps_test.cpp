// The helper's steps against a stand-in wg-quick and a system folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "helper/unix/steps.hpp"
#include "helper/unix/system.hpp"
#include "platform/platform.hpp"
#include "service/wireguard_conf.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/support/temp_dir.hpp"

#ifndef QUENVAR_TRUST_TEST_BASE
#error "the build names a folder for the trust tests"
#endif

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;
namespace on_unix = helper::on_unix;
using helper::Outcome;
using on_unix::Settings;
using Calls = std::vector<ToolCall>;

const std::string K = "MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=";

// Built by the program's own build_wireguard_conf, so these tests also fail if the helper's checks
// start refusing what the program itself writes.
std::string valid_conf() {
  service::UserAccount user;
  user.wg_private_key = K;
  user.wg_ip = "10.8.0.2";
  service::Server server;
  server.ip = "192.0.2.7";
  return service::build_wireguard_conf(user, server);
}

// Uses lstat, so a link left in place of a file shows its own mode and not its target's. The mask
// keeps the permission bits together with set-user-ID, set-group-ID and sticky. A missing path
// gives 0, which matches neither 0600 nor 0700, so the mode checks fail on it.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// wg-quick gets the bare interface name, not a path, and looks the configuration up in its own
// folder.
const Calls DOWN = {{"wg-quick", {"down", "quenvar"}}};
const Calls UP = {{"wg-quick", {"up", "quenvar"}}};
// The order matters: wg-quick up refuses an interface that already exists, so the old one has to
// go first.
const Calls DOWN_UP = {{"wg-quick", {"down", "quenvar"}}, {"wg-quick", {"up", "quenvar"}}};

// The system's own checks of the folder, with a stand-in wg-quick, a folder of the test's
// own and an interface "quenvar" that exists until a test says otherwise. wg-quick's own
// steps, as on macOS: network_steps_test.cpp adds the table and the name server of Linux.
class HelperSteps : public ::testing::Test {
 protected:
  // Starts from the system's own settings and replaces only what would touch the machine. Limits
  // and checks that no test overrides stay as the helper really uses them.
  HelperSteps() {
    settings.network_steps = false;
    settings.wg_quick = tools.add("wg-quick");
    // Not created here: connect has to make the folder itself, and tests of refusals check that it
    // is still absent afterwards.
    settings.config_dir = tmp / "wireguard";
    // Reads interface_there through the fixture at each call, so a test can change the answer
    // after the settings are built. Any name but "quenvar" counts as absent.
    settings.interface_exists = [this](const std::string& iface) { return iface == "quenvar" && interface_there; };
  }
  fs::path system_copy() const { return settings.config_dir / "quenvar.conf"; }

  FakeTools tools;
  TempDir tmp;
  // Members are initialised before the constructor's body runs, so the body can replace single
  // settings and already use tools and tmp.
  Settings settings = on_unix::system_settings();
  bool interface_there = true;
};

// The copy first, so that a refused write leaves a running tunnel up; down only where
// there is an interface to take down (it would only fail, at the cost of a wg-quick run).
TEST_F(HelperSteps, ConnectWritesTheSystemCopyThenTakesAnOldInterfaceDownAndRunsUp) {
  // Text on both streams shows that each comes back on its own stream and unchanged.
  const ToolAnswer up = reply(0, "up said this\n", "[#] ip link add quenvar type wireguard\n");
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "an interface quenvar exists" : "no interface quenvar");
    interface_there = there;
    // Only the recorded calls are cleared. The second pass finds the folder and the copy left by
    // the first, so it also covers writing over an existing copy.
    tools.clear_calls();
    // Answers are used in call order. With an interface, down takes reply(0) and up takes the
    // second answer; without one, the only call is up, so it must find its answer first in the
    // list.
    tools.answer("wg-quick", there ? std::vector<ToolAnswer>{reply(0), up} : std::vector<ToolAnswer>{up});
    const std::string conf = valid_conf();
    const Outcome out = on_unix::connect(settings, conf);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.stdout_text, "up said this\n");
    EXPECT_EQ(out.stderr_text, "[#] ip link add quenvar type wireguard\n");
    EXPECT_EQ(tools.calls(), there ? DOWN_UP : UP);
    EXPECT_EQ(read_file(system_copy()), conf);
    // The copy holds the private key, so neither the group nor others may read it, and the folder
    // is closed to them too.
    EXPECT_EQ(mode_of(system_copy()), 0600u);
    EXPECT_EQ(mode_of(settings.config_dir), 0700u);
    // Counts the folder's entries: the one allowed is quenvar.conf. A leftover temporary file
    // would be a second copy of the private key.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings.config_dir), fs::directory_iterator()), 1)
        << "temp file left";
  }
}

TEST_F(HelperSteps, AFailingDownDoesNotStopConnectAndUpsAnswerComesBack) {
  // Both calls fail, with different codes and texts. The expected 3 and the RTNETLINK line can
  // only come from up, so down's 1 and its message must have been dropped.
  tools.answer("wg-quick", {reply(1, "", "wg-quick: `quenvar' is not a WireGuard interface\n"),
                            reply(3, "", "RTNETLINK answers: Operation not permitted\n")});
  const Outcome out = on_unix::connect(settings, valid_conf());
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(out.stderr_text, "RTNETLINK answers: Operation not permitted\n");
  EXPECT_EQ(tools.calls(), DOWN_UP);
}

TEST_F(HelperSteps, ARefusedConfigurationRunsAndWritesNothing) {
  // The generated text ends inside [Peer], so the added line belongs to that section, which is why
  // the message names it. wg-quick would run a PostUp value as a shell command, here with root's
  // rights.
  const std::string hostile = valid_conf() + "PostUp = touch /tmp/owned\n";
  const Outcome out = on_unix::connect(settings, hostile);
  EXPECT_EQ(out.exit_code, helper::EXIT_REFUSED);
  EXPECT_EQ(out.stderr_text, "The configuration was refused: the key PostUp is not allowed in [Peer].\n");
  EXPECT_EQ(tools.calls(), Calls{});
  // The folder did not exist before the call, so its absence shows that the text is checked before
  // anything is created on disk.
  EXPECT_FALSE(fs::exists(settings.config_dir));
}

// The command line: one verb, root only, the configuration from standard input.
TEST_F(HelperSteps, RunTakesOneVerbAsRootOnly) {
  const std::string conf = valid_conf();
  // Takes the place of standard input. Returning true means that the text was read; the unused
  // Outcome is where a refusal would go.
  settings.read_input = [&](std::string& text, Outcome&) {
    text = conf;
    return true;
  };
  const std::string usage =
      "usage: quenvar-helper connect [block-local-network] | quenvar-helper disconnect (connect reads the "
      "configuration on standard input)\n";
  // One command line and everything it should lead to. For a refused line the calls are empty, so
  // a case fails if wg-quick ran even once. The network steps are off in this fixture, so
  // "block-local-network" shows here only that the word is accepted, not what it does.
  struct Case {
    std::vector<std::string> args;
    bool root;
    int exit_code;
    std::string stderr_text;
    Calls calls;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{"connect"}, true, 0, "", DOWN_UP},
      {{"connect", "block-local-network"}, true, 0, "", DOWN_UP},
      {{"disconnect"}, true, 0, "", DOWN},
      {{"connect", "block-local-network"}, false, helper::EXIT_USAGE, "quenvar-helper must run as root.\n", {}},
      {{"connect", "allow-local-network"}, true, helper::EXIT_USAGE, usage, {}},
      {{"connect", "block-local-network", "x"}, true, helper::EXIT_USAGE, usage, {}},
      {{"connect"}, false, helper::EXIT_USAGE, "quenvar-helper must run as root.\n", {}},
      {{"disconnect"}, false, helper::EXIT_USAGE, "quenvar-helper must run as root.\n", {}},
      {{}, true, helper::EXIT_USAGE, usage, {}},
      {{"up"}, true, helper::EXIT_USAGE, usage, {}},
      {{"connect", "/tmp/q.conf"}, true, helper::EXIT_USAGE, usage, {}},
      {{"disconnect", "quenvar"}, true, helper::EXIT_USAGE, usage, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.root ? " as root" : " as a user"));
    tools.clear_calls();
    // Without this, the copy written by an earlier connect would still be there and the exists
    // check at the end of the loop would say nothing about this case.
    std::error_code ec;
    fs::remove_all(settings.config_dir, ec);
    // Whether the caller is root is passed in, not asked of the system, so both answers can be
    // tried whoever runs the tests.
    const Outcome out = on_unix::run(c.args, c.root, settings);
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_EQ(out.stderr_text, c.stderr_text);
    EXPECT_EQ(tools.calls(), c.calls);
    // The exit code is tested first, so args[0] is not read for the case with no arguments, which
    // ends in a usage error.
    EXPECT_EQ(fs::exists(system_copy()), c.exit_code == 0 && c.args[0] == "connect");
  }
}

TEST_F(HelperSteps, NoTrustedWgQuickRunsAndWritesNothing) {
  // An empty path is what find_wg_quick returns when no place passes its checks.
  settings.wg_quick.clear();
  // Both verbs need the tool, so both must give the same answer. connect gets a valid
  // configuration, which leaves the missing tool as the only reason to stop.
  for (const Outcome& out : {on_unix::connect(settings, valid_conf()), on_unix::disconnect(settings)}) {
    EXPECT_EQ(out.exit_code, helper::EXIT_NO_TOOL);
    EXPECT_EQ(out.stderr_text,
              "No wg-quick that only root can change was found (looked at /usr/bin/wg-quick, /bin/wg-quick, "
              "/usr/sbin/wg-quick, /usr/local/bin/wg-quick).\n");
  }
  // The search result is checked before the write: a connect that cannot run wg-quick leaves no
  // private key behind in the system folder.
  EXPECT_FALSE(fs::exists(settings.config_dir));
}

TEST_F(HelperSteps, DisconnectRunsDownAndPassesItsAnswerOn) {
  // A failure with text on both streams. Unlike in connect, where down's result is dropped, here
  // it is the whole answer and has to reach the caller.
  tools.answer("wg-quick", {reply(1, "out\n", "wg-quick: `quenvar' is not a WireGuard interface\n")});
  const Outcome out = on_unix::disconnect(settings);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stdout_text, "out\n");
  EXPECT_EQ(out.stderr_text, "wg-quick: `quenvar' is not a WireGuard interface\n");
  EXPECT_EQ(tools.calls(), DOWN);
}

TEST_F(HelperSteps, AnUpThatOverrunsItsTimeIsStopped) {
  // Short enough for a quick test, and fractional, so the message must print the limit as 0.5 and
  // not round it.
  settings.up_timeout = 0.5;
  // down answers at once; up would take 30 seconds. The limit of 0.5 therefore runs out in up, the
  // step that the message names.
  tools.answer("wg-quick", {reply(0), reply(0, "", "", 30)});
  const auto start = std::chrono::steady_clock::now();
  const Outcome out = on_unix::connect(settings, valid_conf());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(out.exit_code, helper::EXIT_TIMED_OUT);
  EXPECT_EQ(out.stderr_text, "wg-quick up did not finish within 0.5 seconds.\n");
}

// wg-quick is a bash script: BASH_ENV, a PATH of the caller's or LD_PRELOAD would run
// the caller's code as root.
TEST_F(HelperSteps, ToolsGetTheFixedEnvironmentOnly) {
  if (!fs::exists("/proc/self/environ")) GTEST_SKIP() << "needs /proc";
  const fs::path record = tmp / "environ";
  settings.wg_quick = tmp / "wg-quick";
  // The shell's own environment as it was started, before it adds PWD.
  tmp.write("wg-quick", "#!/bin/sh\ntr '\\0' '\\n' < /proc/$$/environ > '" + record.string() + "'\n");
  // The script needs its execute bit, or it could not be started at all.
  fs::permissions(settings.wg_quick, fs::perms::owner_all);
  ScopedEnv env;
  // Set in the test's own process, from which a child started without an explicit environment
  // would inherit them.
  env.set("BASH_ENV", "/tmp/evil").set("LD_PRELOAD", "/tmp/evil.so").set("WG_QUICK_USERSPACE_IMPLEMENTATION", "evil");
  EXPECT_EQ(on_unix::disconnect(settings).exit_code, 0);
  // The whole record is compared, so one inherited variable more, whatever its name, fails the
  // test.
  EXPECT_EQ(read_file(record), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
}

// The system folder must be root's alone, or someone else could replace the file
// between the write and wg-quick's read of it.
TEST_F(HelperSteps, AnUntrustedSystemFolderIsRefused) {
  // Each make builds one bad folder at the path it is given, which is config_dir. The modes are
  // set with chmod because the umask would take bits away from those given at creation.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"writable by others", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 0777); }},
      {"writable by the group", [](const fs::path& d) { fs::create_directory(d); ::chmod(d.c_str(), 0770); }},
      {"another user's", [](const fs::path& d) { fs::create_directory(d); ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); }},
      {"a link to a good folder", [&](const fs::path& d) { fs::create_directory(tmp / "real"); fs::create_directory_symlink(tmp / "real", d); }},
      {"a file", [&](const fs::path& d) { tmp.write(d.filename().string(), "x"); }},
  };
  // clang-format on
  if (::geteuid() != 0) GTEST_SKIP() << "the folder must be owned by the user the helper runs as: root";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removing a link leaves its target alone, so the folder "real" behind it needs a removal of
    // its own before the link case can create it.
    fs::remove_all(settings.config_dir, ec);
    fs::remove_all(tmp / "real", ec);
    tools.clear_calls();
    c.make(settings.config_dir);
    const Outcome out = on_unix::connect(settings, valid_conf());
    EXPECT_EQ(out.exit_code, helper::EXIT_CANNOT_WRITE);
    EXPECT_EQ(out.stderr_text, "Could not write the system copy of the configuration: " + settings.config_dir.string() +
                                   " is not a folder of root's that only root may change.\n");
    // interface_there is true here, so a connect that ran down before writing would show up as a
    // recorded call, with the user's tunnel gone and nothing to replace it.
    EXPECT_EQ(tools.calls(), Calls{}) << "a refused write takes nothing down";
    EXPECT_FALSE(fs::exists(settings.config_dir / "quenvar.conf"));
    // In the link case a write that followed the link would land here, under the other name.
    EXPECT_FALSE(fs::exists(tmp / "real" / "quenvar.conf"));
  }
}

TEST_F(HelperSteps, AnOldSystemCopyOrALinkInItsPlaceIsReplacedNotWrittenThrough) {
  fs::create_directory(settings.config_dir);
  // The folder has to pass the root-only check, or connect would refuse it before reaching the
  // link that this test is about.
  fs::permissions(settings.config_dir, fs::perms::owner_all);
  const fs::path victim = tmp.write("victim", "untouched");
  // Opening this path for writing in the usual way would follow the link and overwrite the victim.
  // Replacing the directory entry itself leaves the victim as it was.
  fs::create_symlink(victim, system_copy());
  const std::string conf = valid_conf();
  EXPECT_EQ(on_unix::connect(settings, conf).exit_code, 0);
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(system_copy()));
  EXPECT_EQ(read_file(system_copy()), conf);
  EXPECT_EQ(mode_of(system_copy()), 0600u);
}

TEST(HelperInput, ReadsToTheEndWithinItsLimits) {
  // close says whether the writer ends its input. bytes is both what is sent and, when ok, what
  // must come back unchanged.
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    bool ok;
    std::string refusal;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"empty", "", true, true, ""},
      {"exactly the limit", std::string(8192, 'a'), true, true, ""},
      {"one byte more", std::string(8193, 'a'), true, false, "The configuration was refused: it is larger than 8 KiB.\n"},
      {"never closed", "[Interface]\n", false, false, "No configuration arrived on standard input within 0.3 seconds.\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Everything is written before anyone reads. At most 8193 bytes fit into the pipe's buffer, so
    // the write does not block.
    ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // The reader sees the end of input only once the write end is closed. Left open, the 12 bytes
    // of "[Interface]" and its line end do arrive, but the read waits for more until the 0.3
    // seconds are over.
    if (c.close) ::close(fds[1]);
    std::string text;
    Outcome refusal;
    EXPECT_EQ(on_unix::read_input(fds[0], helper::MAX_CONFIG_BYTES, 0.3, text, refusal), c.ok);
    // After a refusal the text is empty: a part of the input is never handed on as if it were the
    // whole.
    EXPECT_EQ(text, c.ok ? c.bytes : "");
    EXPECT_EQ(refusal.stderr_text, c.refusal);
    if (!c.ok) {
      EXPECT_EQ(refusal.exit_code, helper::EXIT_REFUSED);
    }
    ::close(fds[0]);
    // Each descriptor is closed once. A second close could hit an unrelated file that had been
    // given the same number in the meantime.
    if (!c.close) ::close(fds[1]);
  }
}

// A tree in the build folder, which (unlike /tmp) only root may change when the tests
// run as root.
class TrustedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the walk trusts root's files only";
    // mkdtemp writes the final name over the X's in place, so it needs a string that can be
    // changed.
    std::string tmpl = QUENVAR_TRUST_TEST_BASE "/trust-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Set only after mkdtemp has succeeded, so TearDown does not remove a path that was never
    // made.
    base = tmpl;
    fs::create_directory(base / "bin");
    // mkdtemp creates the folder as 0700. Opening it to 0755 gives the tree the usual mode of a
    // system folder, which others may read but not change.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The umask decided the mode of "bin" and might have left it writable by the group, so it is
    // set explicitly.
    fs::permissions(base / "bin", fs::status(base).permissions());
    tool = base / "bin" / "wg-quick";
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0755);
    // The check covers the folders above the file as well. If the build lies below one that others
    // may change, even the good cases would be refused, so there is nothing to test.
    if (platform::root_owned_file(tool).empty()) GTEST_SKIP() << base << " lies in a folder others may change";
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown runs after a skipped SetUp too, and base is still empty if the skip came before
    // mkdtemp.
    if (!base.empty()) fs::remove_all(base, ec);
  }
  fs::path base, tool;
};

TEST_F(TrustedTree, FollowsOnlyRootOnlyFoldersFilesAndLinks) {
  TempDir outside;  // under /tmp, which everyone may write
  // Created by root with the same content as the good tool, so only the place where it lies can
  // make the check refuse it.
  const fs::path foreign = outside.write("wg-quick", "#!/bin/sh\n");
  struct Case {
    const char* name;
    // Changes the tree as its case needs and returns the path to check. It runs inside the loop,
    // just before the check, so that the changes of different cases do not mix.
    std::function<fs::path()> make;  // the path to check
    bool trusted;                    // resolves to `tool`
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"the file", [&] { return tool; }, true},
      {"through \"..\"", [&] { return base / "bin" / ".." / "bin" / "wg-quick"; }, true},
      {"absolute link", [&] { fs::create_symlink(tool, base / "abs"); return base / "abs"; }, true},
      {"relative link to a linked folder", [&] {
         fs::create_directory_symlink("bin", base / "sbin");
         fs::create_symlink("../sbin/wg-quick", base / "bin" / "rel");
         return base / "bin" / "rel";
       }, true},
      {"group-writable file", [&] { ::chmod(tool.c_str(), 0775); return tool; }, false},
      {"file in a folder others may write", [&] { ::chmod((base / "bin").c_str(), 0777); return tool; }, false},
      {"another user's file", [&] { EXPECT_EQ(::chown(tool.c_str(), 65534, 65534), 0); return tool; }, false},
      {"another user's folder", [&] { EXPECT_EQ(::chown((base / "bin").c_str(), 65534, 0), 0); return tool; }, false},
      {"another user's link", [&] {
         fs::create_symlink(tool, base / "theirs");
         EXPECT_EQ(::lchown((base / "theirs").c_str(), 65534, 65534), 0);
         return base / "theirs";
       }, false},
      {"link to a file under /tmp", [&] { fs::create_symlink(foreign, base / "out"); return base / "out"; }, false},
      {"link loop", [&] {
         fs::create_symlink(base / "b", base / "a");
         fs::create_symlink(base / "a", base / "b");
         return base / "a";
       }, false},
      {"a folder", [&] { return base / "bin"; }, false},
      {"missing", [&] { return base / "bin" / "none"; }, false},
      {"relative path", [&] { return fs::path("bin/wg-quick"); }, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path checked = c.make();
    // A trusted path comes back fully resolved. "bin/rel" points to "../sbin/wg-quick", read from
    // the folder "bin"; "sbin" leads back to "bin", so the answer is base/bin/wg-quick. A refused
    // path gives an empty one.
    EXPECT_EQ(platform::root_owned_file(checked), c.trusted ? tool : fs::path());
    // Back to the plain tree for the next case.
    ::chmod(tool.c_str(), 0755);
    ::chmod((base / "bin").c_str(), 0755);
    EXPECT_EQ(::chown(tool.c_str(), 0, 0), 0);
    EXPECT_EQ(::chown((base / "bin").c_str(), 0, 0), 0);
    // remove takes away the link itself, not its target, and does nothing for a missing name, so
    // the full list can run after each case.
    for (const char* link : {"abs", "sbin", "bin/rel", "theirs", "out", "a", "b"}) fs::remove(base / link);
  }
  // The first trusted place wins; missing and untrusted ones are passed over.
  EXPECT_EQ(on_unix::find_wg_quick({(base / "none").string(), foreign.string(), tool.string()}), tool);
  // With no place trusted the result is empty, the value for which connect and disconnect answer
  // EXIT_NO_TOOL.
  EXPECT_EQ(on_unix::find_wg_quick({foreign.string()}), fs::path());
}

// Debian and others link /bin to usr/bin: the fixed place /bin/wg-quick resolves there.
TEST(HelperTrust, SystemWgQuickThroughTheMergedUsrLink) {
  // The order matters: read_symlink throws on a path that is not a link, so is_symlink has to come
  // first.
  if (::geteuid() != 0 || !fs::is_symlink("/bin") || fs::read_symlink("/bin") != "usr/bin" ||
      !fs::is_regular_file("/usr/bin/wg-quick"))
    GTEST_SKIP() << "needs root, /bin -> usr/bin and /usr/bin/wg-quick";
  EXPECT_EQ(platform::root_owned_file("/bin/wg-quick"), fs::path("/usr/bin/wg-quick"));
  // The same answer is due whichever of /usr/bin and /bin is tried first, since both lead to one
  // file.
  EXPECT_EQ(on_unix::find_wg_quick(on_unix::WG_QUICK_PLACES), fs::path("/usr/bin/wg-quick"));
}

}  // namespace
}  // namespace quenvar::testing
