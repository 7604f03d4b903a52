// Connect, disconnect and the running check on Linux/macOS, and the public dispatch,
// with stand-in tools on PATH.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/wireguard_form.hpp"
#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/failure_help.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {
namespace {

// The program's own configuration form, with Windows line ends as a service might send.
std::string conf(const std::string& eol = "\r\n", const std::string& extra = {}) {
  // `extra` lands at the end of the [Interface] section, before the blank line that closes it, and
  // must bring its own line end. Left empty, it adds nothing.
  return "[Interface]" + eol + "PrivateKey = AQBPDPPGJosQGbeWIF8RUIWUAkTEOslSROadLV6rVfP=" + eol +
         "Address = 10.66.0.2/32" + eol + "DNS = 172.16.0.1" + eol + extra + eol + "[Peer]" + eol +
         "PublicKey = " + std::string(platform::WG_SERVER_PUBLIC_KEY) + eol + "AllowedIPs = 0.0.0.0/0, ::/0" + eol +
         "Endpoint = 192.0.2.7:55888" + eol + "PersistentKeepalive = 25" + eol;
}
// Connects are given CONF with "\r\n" ends, while the saved file and the text piped to the root
// step are compared with LF_CONF. A passing connect therefore also proves that the line ends were
// normalised.
const std::string CONF = conf();
const std::string LF_CONF = conf("\n");

// The name is lower-cased, loses its spaces and is cut to 15 characters, the longest interface
// name Linux accepts: "My Long Tunnel Name Here" becomes "mylongtunnelnamehere", then
// "mylongtunnelnam". A name with nothing left, empty or all spaces, falls back to "qv0" so that
// there is still an interface to name.
TEST(InterfaceName, FromTunnelName) {
  EXPECT_EQ(_wg_quick_interface_name(TUNNEL_NAME), "quenvar");
  EXPECT_EQ(_wg_quick_interface_name("My Long Tunnel Name Here"), "mylongtunnelnam");
  EXPECT_EQ(_wg_quick_interface_name("   "), "qv0");
  EXPECT_EQ(_wg_quick_interface_name(""), "qv0");
}

// A Linux user without root whose helper is pkexec; wg-quick is a stand-in on PATH.
class UnixTunnel : public testing::TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    seams.system("Linux").root(false);
    wg_quick = tools.add("wg-quick").string();
  }
  std::filesystem::path user_copy() const { return CONFIG_DIR() / "quenvar.conf"; }
  // The one root step of a connect without the helper, as pkexec receives it: the
  // system's bash and the script; the text on standard input (recorded when the
  // stand-in's answer reads it).
  ToolCall script_call(const std::string& input = {}) const {
    return {"pkexec",
            {root_shell().string(), "-c", connect_script(wg_quick, "quenvar", "/etc/wireguard/quenvar.conf")},
            input};
  }
  // Takes the answer by value, so marking it leaves the caller's answer as it was.
  static ToolAnswer reads_input(ToolAnswer a) {
    a.read_stdin = true;
    return a;
  }
  FakeTools tools;
  ScopedSeams seams;
  std::string wg_quick;
};

// One connect must leave the normalised text in two places, the user's copy and the standard input
// of the single pkexec call. Comparing the whole call list also rules out a second approval.
TEST_F(UnixTunnel, WithoutTheHelperAConnectIsOneApprovalOfOneScript) {
  tools.add("pkexec", {reads_input(reply(0))});
  const auto r = connect_wireguard(CONF);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Connected. Your traffic is protected.");
  EXPECT_EQ(r.method, "service");
  EXPECT_EQ(r.config_path, user_copy());
  EXPECT_EQ(testing::read_file(user_copy()), LF_CONF);
  EXPECT_EQ(tools.calls(), (Calls{script_call(LF_CONF)}));
  // Other users can read command lines: neither the key nor the user's folder is on one.
  for (const auto& call : tools.calls())
    for (const auto& arg : call.argv) {
      // The field name is searched for rather than the key, so a configuration line placed in the
      // script would be found whatever its value. The wg-quick path may appear in the arguments;
      // the user's configuration folder may not.
      EXPECT_EQ(arg.find("PrivateKey"), std::string::npos) << arg;
      EXPECT_EQ(arg.find(CONFIG_DIR().string()), std::string::npos) << arg;
    }
}

// The helper replaces the script as pkexec's first argument and gets one word, "connect" or
// "disconnect". The configuration still travels on standard input, and a disconnect sends none.
TEST_F(UnixTunnel, WithTheHelperInstalledConnectAndDisconnectAreOneHelperRunEach) {
  testing::TrustedHelper helper;
  if (!helper.available()) GTEST_SKIP() << helper.why();
  tools.add("pkexec", {reads_input(reply(0))});
  EXPECT_TRUE(connect_wireguard(CONF).ok);
  tools.add("pkexec", {reply(0)});
  EXPECT_TRUE(disconnect_wireguard().ok);
  // The calls were not cleared between the two steps, so this list proves both their order and
  // that neither step asked for a second approval.
  EXPECT_EQ(tools.calls(), (Calls{{"pkexec", {helper.path().string(), "connect"}, LF_CONF},
                                  {"pkexec", {helper.path().string(), "disconnect"}}}));

  // Only the tunnel the helper serves goes through it.
  tools.add("pkexec", {reply(0)});
  // Without this the two helper calls above would still be in the list and the count of one below
  // would fail.
  tools.clear_calls();
  EXPECT_TRUE(connect_wireguard(CONF, "Other").ok);
  ASSERT_EQ(tools.calls().size(), 1u);
  // The first argument is enough to tell the two routes apart: the helper's path for a tunnel it
  // serves, the root shell for the script used with "Other".
  EXPECT_EQ(tools.calls()[0].argv[0], root_shell().string());

  // A helper that someone other than root could have changed is never run.
  helper.allow_group_write();
  // With the helper group-writable, the same tunnel name that used it above must fall back to the
  // script. The expected input is empty here because this pkexec answer does not read standard
  // input.
  tools.clear_calls();
  EXPECT_TRUE(connect_wireguard(CONF).ok);
  EXPECT_EQ(tools.calls(), (Calls{script_call()}));
}

TEST_F(UnixTunnel, AConfigurationOutsideTheProgramsFormAsksForNothing) {
  // pkexec is on PATH so that an approval asked for by mistake would be recorded and fail the
  // empty-list check below.
  tools.add("pkexec");
  // clang-format off
  const struct {
    std::string label, text;
  } cases[] = {
      {"a command to run", conf("\n", "PostUp = touch /tmp/pwned\n")},
      {"a hostname endpoint", std::string(LF_CONF).replace(LF_CONF.find("192.0.2.7"), 9, "vpn.example")},
      {"not WireGuard at all", "x"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = connect_wireguard(c.text);
    EXPECT_FALSE(r.ok);
    // rfind with position 0 tests for a prefix only; what follows is the reason, which may differ
    // from row to row.
    EXPECT_EQ(r.message.rfind("Could not start VPN: the configuration was refused: ", 0), 0u) << r.message;
    EXPECT_EQ(r.method, "failed");
    // The searched text is only the start of the key in conf(), so a message that quoted a
    // shortened form of the line would be caught as well.
    EXPECT_EQ(r.message.find("AQIDBAUG"), std::string::npos) << "the key is never shown";
    EXPECT_TRUE(tools.calls().empty());
    // The refusal has to come before anything is saved, otherwise a rejected configuration would
    // be left in the user's folder.
    EXPECT_FALSE(std::filesystem::exists(user_copy()));
  }
}

// The error text is chosen in the order stderr, stdout, "failed", and a text of only white space
// counts as absent. Trimming comes before the cut: "  \n" followed by 500 x gives 400 x, not 397.
TEST_F(UnixTunnel, ErrorTextOrderAndCut) {
  const std::string x500(500, 'x');
  // In UTF-8 "é" takes two bytes, so e500 is 1000 bytes and its expected cut, e400, is 800. A cut
  // at 400 bytes would leave only 200 characters, and one at an odd byte would split a character.
  std::string e500, e400;
  for (int i = 0; i < 500; ++i) e500 += "é";
  for (int i = 0; i < 400; ++i) e400 += "é";
  // clang-format off
  const struct {
    std::string label;
    ToolAnswer run;
    std::string error;
    // Left empty, it means that no help at all is expected, not that the help is unchecked.
    std::string help_starts = "";
  } cases[] = {
      // The help is matched before the cut: here the banner alone is longer than 400.
      {"the cause, not the echo and banner of the userspace fallback",
       reply(1, "", testing::read_file(QUENVAR_TOOL_OUTPUTS_DIR "/wg-quick-userspace-no-resolvconf.txt")),
       "RTNETLINK answers: Network is unreachable\n/usr/bin/wg-quick: line 32: resolvconf: command not found",
       "Your system lacks resolvconf"},
      {"its stderr", reply(1, "out", " err\n"), "err"},
      {"then its stdout", reply(1, "out", ""), "out"},
      {"silently", reply(1), "failed"},
      {"blank texts do not count; trimmed", reply(1, " \n out \n", "\n  \n"), "out"},
      {"cut to 400 after trimming", reply(1, "", "  \n" + x500 + "\n"), x500.substr(0, 400)},
      {"cut counts characters", reply(1, "", e500), e400},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tools.add("pkexec", {c.run});
    tools.clear_calls();
    const auto r = connect_wireguard(CONF);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not start VPN: " + c.error);
    EXPECT_EQ(r.help.substr(0, c.help_starts.size()), c.help_starts);
    // The prefix comparison above passes for any help when help_starts is empty, so those rows
    // need this separate check.
    if (c.help_starts.empty()) {
      EXPECT_EQ(r.help, "");
    }
    EXPECT_EQ(r.method, "failed");
    // The configuration was valid and is saved before the root step, so its path is reported even
    // though that step failed. A refused configuration, by contrast, leaves no file.
    EXPECT_EQ(r.config_path, user_copy());
    // A failed root step is not tried again, which would put a second password dialog in front of
    // the user.
    EXPECT_EQ(tools.calls().size(), 1u);
  }
}

// An approval the user cancelled or that was refused, in the real tools' words: one plain
// line (the window shows it quietly), the help says where things stand, and the tools'
// words stay in the support log. The disconnect's texts are met with real sudo in the
// ordinary-user test (a stand-in cannot leave a real tunnel up).
TEST_F(UnixTunnel, ARefusedOrCancelledApprovalIsOnePlainLine) {
  // The engine rows need wg-quick to be absent, which a copy installed on the machine running the
  // test would spoil.
  QVT_HIDE_HOST_WG_QUICK(hidden);
  // sudo's first answer in the connect rows: a run that fails for want of a password. The second
  // answer in those rows is the attempt with the dialog, and its words decide the outcome.
  const auto needs = reply(1, "", "sudo: a password is required\n");
  const std::string not_authorized =
      "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n";
  const std::string not_allowed =
      "Your account may not approve this on this computer: ask an administrator, or sign in to the computer as one.";
  const std::string wrong = "The password was not accepted.";
  // clang-format off
  const struct {
    std::string label, system;
    // Selects which step is refused. The result's method follows from it: "repair" when the
    // refused step was installing the tools, "failed" when it was the connect.
    bool engine;  // wg-quick is missing: the package manager's install asks
    std::vector<std::pair<std::string, std::vector<ToolAnswer>>> tools;
    // A cancelled approval has no help, since the message already says that nothing was changed. A
    // denied one has help, and it suggests another try only where a different password could
    // change the result.
    std::string message, help;
    Approval approval;
  } cases[] = {
      {"pkexec dismissed", "Linux", false, {{"pkexec", {reply(126, "", "Error executing command as another user: Request dismissed\n")}}},
       "Connect cancelled: nothing was changed.", "", Approval::CANCELLED},
      {"pkexec: not authorized", "Linux", false, {{"pkexec", {reply(127, "", not_authorized)}}},
       wrong, "Nothing was changed: press Connect to try again.", Approval::DENIED},
      {"pkexec: no polkit authority, no sudo", "Linux", false,
       {{"pkexec", {reply(127, "", "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n")}}},
       "The system's approval service (polkit) is not running, so no password dialog could be shown: start it (or "
       "install sudo), then try again.", "Nothing was changed.", Approval::DENIED},
      {"sudo: the dialog cancelled", "Linux", false,
       {{"sudo", {needs, reply(1, "", "sudo: no password was provided\nsudo: a password is required\n")}}},
       "Connect cancelled: nothing was changed.", "", Approval::CANCELLED},
      {"sudo: three wrong passwords", "Linux", false,
       {{"sudo", {needs, reply(1, "", "Sorry, try again.\nSorry, try again.\nsudo: 3 incorrect password attempts\n")}}},
       wrong, "Nothing was changed: press Connect to try again.", Approval::DENIED},
      {"sudo: not in the sudoers file", "Linux", false,
       {{"sudo", {needs, reply(1, "", "bob is not in the sudoers file.  This incident will be reported.\n")}}},
       not_allowed, "Nothing was changed.", Approval::DENIED},
      {"sudo: no dialog of Quenvar's", "Linux", false,
       {{"sudo", {needs, reply(1, "", "sudo: no askpass program specified, try setting SUDO_ASKPASS\n")}}},
       "No password dialog could be shown: Quenvar's own (quenvar-askpass) is missing. Reinstall Quenvar.",
       "Nothing was changed.", Approval::DENIED},
      {"macOS dialog cancelled", "Darwin", false, {{"osascript", {reply(1, "", "0:120: execution error: User canceled. (-128)\n")}}},
       "Connect cancelled: nothing was changed.", "", Approval::CANCELLED},
      {"engine: pkexec dismissed", "Linux", true,
       {{"apt-get", {}}, {"pkexec", {reply(126, "", "Error executing command as another user: Request dismissed\n")}}},
       "VPN engine setup cancelled: nothing was changed.", "", Approval::CANCELLED},
      {"engine: sudo, not allowed to run the package manager", "Linux", true,
       {{"apt-get", {}}, {"sudo", {reply(1, "", "Sorry, user bob is not allowed to execute '/usr/bin/apt-get install -y' as root on vm.\n")}}},
       not_allowed, "The WireGuard tools were not installed.", Approval::DENIED},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets its own set of tools. The engine rows must not find the fixture's wg-quick,
    // and a sudo row must not find the pkexec of an earlier row.
    FakeTools own;
    seams.system(c.system);
    if (!c.engine) own.add("wg-quick");
    for (const auto& [name, answers] : c.tools) own.add(name, answers);
    const auto r = connect_wireguard(CONF);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.help, c.help);
    EXPECT_EQ(r.approval, c.approval);
    EXPECT_EQ(r.method, c.engine ? "repair" : "failed");
  }
}

// The result rests on whether the tunnel still runs, not on the exit code. No interface named
// "quenvar" is up here, so a "down" that answers 1 is still reported as disconnected.
TEST_F(UnixTunnel, DisconnectTakesDownByNameOnlyAndReportsDisconnected) {
  for (int exit : {0, 1}) {
    SCOPED_TRACE("down answers " + std::to_string(exit));
    // A saved configuration is present, yet the expected call passes the interface name and not
    // this file's path.
    write_config("quenvar", "x", ".conf");
    tools.add("pkexec", {reply(exit)});
    tools.clear_calls();
    const auto r = disconnect_wireguard();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Disconnected.");
    EXPECT_EQ(r.method, "service");
    EXPECT_EQ(tools.calls(), (Calls{{"pkexec", {wg_quick, "down", "quenvar"}}}));
  }
}

TEST_F(UnixTunnel, ADownThatLeavesTheTunnelUpIsAFailureWithTheToolsReason) {
  // As root the running check may also ask wg, whose stand-in keeps showing the tunnel.
  seams.root(true);
  tools.add("wg", {reply(0, "interface: quenvar\n")});
  // clang-format off
  const struct {
    std::string label;
    ToolAnswer down;
    // Trimmed stderr is used as the reason when there is one. The "[#]" line in the last row only
    // echoes a command, so it gives no reason and the fixed sentence is shown, although the tool
    // answered 0.
    std::string message;
  } cases[] = {
      {"the tool says why", reply(1, "", "  RTNETLINK answers: Operation not permitted\n"),
       "RTNETLINK answers: Operation not permitted"},
      {"the tool says nothing", reply(1), "The VPN is still running."},
      {"the tool claims success", reply(0, "", "[#] ip link delete dev quenvar\n"), "The VPN is still running."},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tools.add("wg-quick", {c.down});
    const auto r = disconnect_wireguard();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.method, "failed");
  }
}

TEST_F(UnixTunnel, WithoutWgQuickNothingRuns) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  tools.remove("wg-quick");
  tools.add("pkexec");
  const auto down = disconnect_wireguard();
  EXPECT_TRUE(down.ok);
  EXPECT_EQ(down.message, "Disconnected.");
  const auto up = connect_wireguard(CONF);
  EXPECT_FALSE(up.ok);
  EXPECT_EQ(up.method, "repair");
  EXPECT_EQ(up.message.rfind("VPN engine not found: install wireguard-tools from your distribution's packages", 0), 0u)
      << up.message;
  EXPECT_TRUE(tools.calls().empty());
  // A connect that stops for want of the engine also stops before the configuration is saved.
  EXPECT_FALSE(std::filesystem::exists(user_copy()));
}

// A listening Unix socket at `path`, as wireguard-go leaves for its interface.
class ControlSocket {
 public:
  // bind is what creates the socket file at `path`. The path has to fit in sun_path, a short fixed
  // array, because snprintf cuts a longer one and the file would then appear under another name.
  explicit ControlSocket(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  }
  // Closing the descriptor does not delete the socket file; a test that needs the name free has to
  // remove it.
  ~ControlSocket() { ::close(fd_); }
  // A copy would hold the same descriptor and close it a second time.
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

 private:
  int fd_;
};

// The running check reads what any user may read. Modelled here on folders shaped like
// /sys/class/net and /run/wireguard; the real ones are read in the ordinary-user test.
TEST(RunningCheck, LinuxKnowsAWireGuardInterfaceFromAnotherOfTheSameName) {
  testing::TempDir dir;
  const auto net = dir.path() / "net", run = dir.path() / "run";
  std::filesystem::create_directories(run);
  const auto link = [&](const std::string& uevent, bool tun) {
    // The interface folder is rebuilt from nothing each time; otherwise a tun_flags file from an
    // earlier call would make a later non-tun interface look like a tun device.
    std::filesystem::remove_all(net);
    std::filesystem::create_directories(net / "quenvar");
    std::ofstream(net / "quenvar" / "uevent") << uevent;
    if (tun) std::ofstream(net / "quenvar" / "tun_flags") << "0x1001\n";
  };
  EXPECT_FALSE(wireguard_link_up_linux("quenvar", net, run)) << "no such interface";
  link("DEVTYPE=wireguard\nINTERFACE=quenvar\nIFINDEX=7\n", false);
  EXPECT_TRUE(wireguard_link_up_linux("quenvar", net, run)) << "kernel WireGuard device";
  link("INTERFACE=quenvar\nIFINDEX=7\n", true);
  EXPECT_FALSE(wireguard_link_up_linux("quenvar", net, run)) << "a tun device nobody serves";
  {
    ControlSocket socket(run / "quenvar.sock");
    EXPECT_TRUE(wireguard_link_up_linux("quenvar", net, run)) << "wireguard-go's tun device";
    // The socket is still there, so this shows that it does not vouch for an interface of the
    // wrong kind.
    link("DEVTYPE=vlan\nINTERFACE=quenvar\n", false);
    EXPECT_FALSE(wireguard_link_up_linux("quenvar", net, run)) << "another kind of interface";
  }
  link("INTERFACE=quenvar\n", true);
  // The file outlives the ControlSocket above, and a socket cannot be opened as an ordinary file,
  // so it must go before the plain file can take its name.
  std::filesystem::remove(run / "quenvar.sock");
  std::ofstream(run / "quenvar.sock") << "";
  EXPECT_FALSE(wireguard_link_up_linux("quenvar", net, run)) << "a plain file is no control socket";
}

// On macOS the interface has a system-given name, which the file "quenvar.name" holds. The check
// reads that name without its line end and then looks for the interface, because a name file left
// behind does not prove that the tunnel is up.
TEST(RunningCheck, MacOsFollowsTheNameFileToAnInterfaceThatExists) {
  testing::TempDir run;
  EXPECT_FALSE(wireguard_link_up_darwin("quenvar", run.path())) << "no name file";
  std::ofstream(run.path() / "quenvar.name") << "utun97\n";
  EXPECT_FALSE(wireguard_link_up_darwin("quenvar", run.path())) << "the interface it names is gone";
  std::ofstream(run.path() / "quenvar.name", std::ios::trunc) << "lo\n";  // an interface every machine has
  EXPECT_TRUE(wireguard_link_up_darwin("quenvar", run.path()));
}

TEST_F(UnixTunnel, RunningCheckAsksWgOnlyAsRoot) {
  // No interface "quenvar" exists here, so the answer rests on wg.
  ASSERT_FALSE(wireguard_link_up_linux("quenvar"));
  tools.add("wg", {reply(0, "interface: quenvar\n  listening port: 1\n")});
  // wg would answer that the tunnel is up; the result is false only because it is not asked
  // without root.
  EXPECT_FALSE(tunnel_running());
  EXPECT_TRUE(tools.calls().empty()) << "wg needs root to read a device";
  seams.root(true);
  EXPECT_TRUE(tunnel_running());
  EXPECT_EQ(tools.calls(), (Calls{{"wg", {"show", "quenvar"}}}));
  // Exit code 0 is not enough: output of only white space counts as no tunnel, just as the failing
  // exit code below does.
  tools.add("wg", {reply(0, " \n")});
  EXPECT_FALSE(tunnel_running()) << "nothing to show";
  tools.add("wg", {reply(1, "", "Unable to access interface: No such device")});
  EXPECT_FALSE(tunnel_running());
}

// `do shell script` gives the script no standard input, so on macOS the script gets the user's
// copy and user id and does the checking and copying itself. pkexec is present only to show that
// it is not used.
TEST_F(UnixTunnel, OnMacOsOneAdministratorDialogCopiesTheCheckedFileAndBringsItUp) {
  seams.system("Darwin");
  tools.add("osascript");
  tools.add("pkexec");
  EXPECT_TRUE(connect_wireguard(CONF).ok);
  const auto script = connect_script(wg_quick, "quenvar", "/etc/wireguard/quenvar.conf", user_copy(), ::getuid());
  // Two layers of quoting, in this order: each word is quoted for the shell that `do shell script`
  // starts, then the whole line is quoted as an AppleScript string. Swapping them would let the
  // shell split the script into separate words.
  EXPECT_EQ(tools.calls(), (Calls{{"osascript",
                                   {"-e", "do shell script " +
                                              _applescript_quote(_shlex_quote(root_shell().string()) + " " +
                                                                 _shlex_quote("-c") + " " + _shlex_quote(script)) +
                                              " with administrator privileges"}}}));
}

// The copy scripts run for real by bash, into a folder standing in for /etc/wireguard.
class SystemCopyScript : public ::testing::Test {
 protected:
  // FromTheUserCopyOnlyWhenNobodyElseCouldHavePutIt calls this again for each row, so it has to
  // restore the accepted state, folder 0700 and file 0600, whether or not the folder still exists.
  void SetUp() override {
    std::filesystem::create_directories(user_dir);
    std::filesystem::permissions(user_dir, std::filesystem::perms::owner_all);
    write(user_dir / "quenvar.conf", "[Interface]\nPrivateKey = k\n", 0600);
  }
  // The mode is set explicitly after writing, so the result does not depend on the umask of the
  // test run.
  static void write(const std::filesystem::path& p, const std::string& text, mode_t mode) {
    std::ofstream(p, std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
  }
  ProcessResult run(const std::string& script, const std::optional<std::string>& input = std::nullopt) {
    return _run({root_shell().string(), "-c", script}, 30, std::nullopt, input);
  }
  std::vector<std::string> system_dir_entries() const {
    std::vector<std::string> names;
    // With an error code the iterator of a missing folder is simply empty instead of throwing, so
    // the caller's comparison fails with a readable list.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(system_copy.parent_path(), ec))
      names.push_back(e.path().filename().string());
    return names;
  }
  // Must stay the first of these members: the two paths below are built from it, and members are
  // initialised in the order they are declared.
  testing::TempDir dir;
  // The apostrophe and the space here, and the space in the folder below, make a script with
  // faulty quoting fail.
  const std::filesystem::path user_dir = dir.path() / "user's configs";
  // SetUp does not create this folder, so the script has to make it, with the right mode, on its
  // first run.
  const std::filesystem::path system_copy = dir.path() / "etc wireguard" / "quenvar.conf";
};

TEST_F(SystemCopyScript, FromInputWritesAPrivateCopyAndLeavesNoTemporaryFile) {
  // The first round creates the folder and the file, the second replaces a file that already
  // exists. Both must end in the same state.
  for (const std::string text : {"first\n", "second, replacing it\n"}) {
    const auto r = run(system_copy_script(system_copy), text);
    ASSERT_EQ(r.returncode, 0) << r.stderr_text;
    EXPECT_EQ(testing::read_file(system_copy), text);
    struct stat st {};
    ASSERT_EQ(::stat(system_copy.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so a stray
    // special bit would also fail the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(system_copy.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(system_dir_entries(), std::vector<std::string>{"quenvar.conf"});
  }
}

// The connect script as root's bash runs it: down (its failure ignored), the copy, up;
// a failed copy stops it before "up", and only the copy's or up's words come out.
TEST_F(SystemCopyScript, ConnectScriptTakesDownCopiesAndBringsUpOrStopsAtTheCopy) {
  FakeTools tools(false);  // the script needs the system's mkdir, mktemp, cat and mv
  // The answers are used in order: the first goes to "down", which fails as it does when no tunnel
  // is up yet, the second to "up".
  const auto wg = tools.add("wg-quick", {reply(1, "", "wg-quick: `quenvar' is not a WireGuard interface\n"),
                                         reply(0, "", "[#] ip link add quenvar type wireguard\n")});
  const auto script = connect_script(wg, "quenvar", system_copy);
  auto r = run(script, "text\n");
  EXPECT_EQ(r.returncode, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "[#] ip link add quenvar type wireguard\n") << "the down step's words are not shown";
  EXPECT_EQ(testing::read_file(system_copy), "text\n");
  EXPECT_EQ(tools.calls(), (Calls{{"wg-quick", {"down", "quenvar"}}, {"wg-quick", {"up", "quenvar"}}}));

  tools.clear_calls();
  // An ordinary file in place of the folder makes creating the folder fail even for root, whom a
  // read-only folder would not stop.
  std::filesystem::remove_all(system_copy.parent_path());
  std::ofstream(system_copy.parent_path()) << "a file where the folder should be";
  r = run(script, "text\n");
  EXPECT_NE(r.returncode, 0);
  EXPECT_FALSE(r.stderr_text.empty());
  // "down" runs before the copy, so a failed copy still leaves that one call in the list.
  EXPECT_EQ(tools.calls(), (Calls{{"wg-quick", {"down", "quenvar"}}})) << "up ran after the copy failed";
  std::filesystem::remove(system_copy.parent_path());
}

TEST_F(SystemCopyScript, FromTheUserCopyOnlyWhenNobodyElseCouldHavePutIt) {
  const auto src = user_dir / "quenvar.conf";
  // Built once, before any row changes the files, so the checks on owner and mode must be made by
  // the script when it runs, not while it is put together.
  const auto script = system_copy_script(system_copy, src, ::getuid());
  // clang-format off
  const struct {
    std::string label;
    std::function<void()> arrange;
    // The rows each spoil one condition. For the folder, 0770 lets the group write and 0703 only
    // others, so the two permissions are tested apart.
    bool copied;
  } cases[] = {
      {"the user's own file", [] {}, true},
      {"file readable by others", [&] { ::chmod(src.c_str(), 0644); }, false},
      {"folder writable by the group", [&] { ::chmod(user_dir.c_str(), 0770); }, false},
      {"folder writable by others", [&] { ::chmod(user_dir.c_str(), 0703); }, false},
      {"a link to a private file",
       [&] {
         // The target is itself a private file of the same user, so the refusal can only come from
         // src being a link.
         write(dir.path() / "secret", "root only\n", 0600);
         std::filesystem::remove(src);
         std::filesystem::create_symlink(dir.path() / "secret", src);
       },
       false},
      {"another user's file",
       [&] {
         // The macro returns from this lambda only; the loop goes on unless it checks for the skip
         // itself.
         if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
         ASSERT_EQ(::chown(src.c_str(), 65534, 65534), 0);
       },
       false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    // Clears the copy made by an earlier row, which would otherwise satisfy or break the exists
    // check below.
    std::filesystem::remove_all(system_copy.parent_path());
    c.arrange();
    // The row that can skip is the last one, so returning here leaves no other row untested.
    if (::testing::Test::IsSkipped()) return;
    const auto r = run(script);
    EXPECT_EQ(r.returncode == 0, c.copied) << r.stderr_text;
    EXPECT_EQ(std::filesystem::exists(system_copy), c.copied);
    if (!c.copied) {
      EXPECT_NE(r.stderr_text.find("Refusing to copy"), std::string::npos) << r.stderr_text;
    }
    // Removing the folder also removes the link made by the link row. If it stayed, SetUp would
    // write through it into the target and src would still be a link.
    std::filesystem::remove_all(user_dir);
  }
}

// On an unknown system a connect is turned down for the system before its text is looked at: "x"
// is no configuration, yet the message names the OS. With root and wg both available the running
// check still answers false, and no tool is run.
TEST(Dispatch, UnsupportedSystemAndOpenVpn) {
  FakeTools tools;
  tools.add("wg-quick");
  tools.add("wg");
  ScopedSeams seams;
  seams.system("Plan9").root(true);
  const auto up = connect_wireguard("x");
  EXPECT_EQ(up.ok, false);
  EXPECT_EQ(up.message, "Unsupported OS: Plan9");
  EXPECT_EQ(up.method, "failed");
  const auto down = disconnect_wireguard();
  EXPECT_EQ(down.ok, true);
  EXPECT_EQ(down.message, "Disconnected.");
  EXPECT_EQ(down.method, "service");
  EXPECT_FALSE(tunnel_running());
  EXPECT_TRUE(tools.calls().empty());

  const auto engine = ensure_wireguard_engine();
  EXPECT_TRUE(engine.ok);
  EXPECT_EQ(engine.message, "Engine OK");

  EXPECT_TRUE(find_openvpn_exe().empty());
  const auto ovpn = connect_openvpn("client\n");
  EXPECT_FALSE(ovpn.ok);
  EXPECT_EQ(ovpn.message, "OpenVPN is not used in this release.");
  EXPECT_EQ(ovpn.method, "failed");
  const auto ovpn_down = disconnect_openvpn(std::nullopt);
  EXPECT_TRUE(ovpn_down.ok);
  EXPECT_EQ(ovpn_down.message, "Disconnected.");
  EXPECT_EQ(ovpn_down.method, "service");
}

// The system decides which program counts as the engine: wg-quick on Linux, wireguard on Windows.
// wg-quick is still on PATH in the second half, so finding wireguard there shows that the choice
// follows the system.
TEST(Dispatch, FindingTheEngine) {
  FakeTools tools;
  ScopedSeams seams;
  seams.system("Linux");
  const auto wg_quick = tools.add("wg-quick");
  EXPECT_EQ(find_wg_quick(), wg_quick);
  EXPECT_EQ(find_wireguard_exe(), wg_quick);
  EXPECT_TRUE(engine_ready());

  seams.system("Windows");
  const auto wireguard = tools.add("wireguard");
  EXPECT_EQ(find_wireguard_exe(), wireguard);
  const auto engine = ensure_wireguard_engine();
  EXPECT_TRUE(engine.ok);
  EXPECT_EQ(engine.message, "Engine OK");
  EXPECT_EQ(engine.method, "service");
}

TEST(Dispatch, NoEngineAnywhere) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  FakeTools tools;
  ScopedSeams seams;
  seams.system("Linux");
  EXPECT_TRUE(find_wg_quick().empty());
  EXPECT_TRUE(find_wireguard_exe().empty());
  EXPECT_FALSE(engine_ready());
}

// What the tools said when they failed, captured from the real tools (wg-quick falling
// back to wireguard-go, pkexec, sudo, the macOS dialog): the cause shown after "Could not
// start VPN: " and the one line of plain help, matched on the whole output.
TEST(ToolFailures, TheCauseAndOneLineOfPlainHelp) {
  // failure_help uses this one sentence for a cancelled and a denied approval alike. A connect is
  // more exact and tells the two apart, as ARefusedOrCancelledApprovalIsOnePlainLine shows.
  const std::string REFUSED = "The administrator approval was refused or cancelled: nothing was changed.";
  const std::string NO_AGENT = "No password dialog could be shown: no polkit";
  const std::string NO_ASKPASS = "No password dialog could be shown: Quenvar's own";
  // clang-format off
  const struct {
    std::string label, system, output, cause, help_starts;
  } cases[] = {
      {"wg-quick's userspace fallback, then resolvconf missing", "Linux",
       testing::read_file(QUENVAR_TOOL_OUTPUTS_DIR "/wg-quick-userspace-no-resolvconf.txt"),
       "RTNETLINK answers: Network is unreachable\n/usr/bin/wg-quick: line 32: resolvconf: command not found",
       "Your system lacks resolvconf"},
      {"IPv6 turned off", "Linux",
       "[#] ip -6 route add ::/0 dev quenvar table 51820\nError: IPv6 is disabled on nexthop device.\n",
       "Error: IPv6 is disabled on nexthop device.", "IPv6 is turned off"},
      {"pkexec: no agent, no terminal (127)", "Linux",
       "Error creating textual authentication agent: Error opening current controlling terminal for the process "
       "(`/dev/tty'): No such device or address\n",
       "Error creating textual authentication agent: Error opening current controlling terminal for the process "
       "(`/dev/tty'): No such device or address",
       NO_AGENT},
      {"pkexec: wrong password (127)", "Linux",
       "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n",
       "Error executing command as another user: Not authorized\nThis incident has been reported.", REFUSED},
      {"pkexec: no polkit authority (127)", "Linux",
       "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n",
       "Error getting authority: Error initializing authority: Could not connect: No such file or directory",
       "The system's approval service (polkit) is not running"},
      {"pkexec: dismissed (126)", "Linux", "Error executing command as another user: Request dismissed\n",
       "Error executing command as another user: Request dismissed", REFUSED},
      {"sudo: three wrong passwords", "Linux", "Sorry, try again.\nSorry, try again.\nsudo: 3 incorrect password attempts\n",
       "Sorry, try again.\nSorry, try again.\nsudo: 3 incorrect password attempts", REFUSED},
      {"sudo: the dialog cancelled", "Linux", "sudo: no password was provided\nsudo: a password is required\n",
       "sudo: no password was provided\nsudo: a password is required", REFUSED},
      // No dialog could be shown, so the approval was not refused: never "refused".
      {"sudo: no terminal and no dialog", "Linux",
       "sudo: a terminal is required to read the password; either use the -S option to read from standard input "
       "or configure an askpass helper\nsudo: a password is required\n",
       "sudo: a terminal is required to read the password; either use the -S option to read from standard input "
       "or configure an askpass helper\nsudo: a password is required",
       NO_ASKPASS},
      {"sudo -A without a dialog", "Linux", "sudo: no askpass program specified, try setting SUDO_ASKPASS\n",
       "sudo: no askpass program specified, try setting SUDO_ASKPASS", NO_ASKPASS},
      {"macOS dialog cancelled", "Darwin", "0:120: execution error: User canceled. (-128)\n",
       "0:120: execution error: User canceled. (-128)", REFUSED},
      {"old bash on macOS", "Darwin", "wg-quick: Version mismatch: bash 3 detected, when bash 4+ required\n",
       "wg-quick: Version mismatch: bash 3 detected, when bash 4+ required", "macOS's own bash"},
      {"the same words elsewhere are no macOS bash", "Linux",
       "wg-quick: Version mismatch: bash 3 detected, when bash 4+ required", "wg-quick: Version mismatch: bash 3 detected, when bash 4+ required", ""},
      {"an unknown failure: its last three lines", "Linux", "[#] wg setconf quenvar /dev/fd/63\none\ntwo\nthree\nLine unrecognized: `Bogus=1'\n",
       "two\nthree\nLine unrecognized: `Bogus=1'", ""},
      {"only the tool's echo: shown as it is", "Linux", "[#] ip link add quenvar type wireguard\n",
       "[#] ip link add quenvar type wireguard", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Some output is read from a recorded file; an empty text would mean that there is nothing to
    // test.
    ASSERT_FALSE(c.output.empty());
    // The cause is made by dropping "[#]" echo lines and blank lines and keeping the last three of
    // the rest: from one, two, three and "Line unrecognized", "one" goes. If only echo lines exist
    // they are shown as they are, so the cause is not empty.
    EXPECT_EQ(tool_error_cause(c.output), c.cause);
    // The help is matched on the whole output, since the telling line may not be among the three
    // kept. Order matters too: "a password is required" ends both the cancelled dialog and the
    // missing-terminal output, and only the latter must lead to the askpass help. The system
    // matters for the bash message, which has help on Darwin only.
    const auto help = failure_help(c.output, c.system);
    if (c.help_starts.empty()) {
      EXPECT_EQ(help, "");
    } else {
      EXPECT_EQ(help.rfind(c.help_starts, 0), 0u) << help;
      EXPECT_EQ(help.find('\n'), std::string::npos) << "one line";
    }
  }
}

}  // namespace
}  // namespace quenvar::tunnel
