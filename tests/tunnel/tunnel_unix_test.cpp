// Connect, disconnect and the running check on Linux/macOS, and the public dispatch,
// with stand-in tools on PATH.
#include <gtest/gtest.h>

#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

using testing::FakeTools;
using testing::ScopedSeams;
using testing::ToolAnswer;
using testing::ToolCall;
using testing::reply;
using Calls = std::vector<ToolCall>;

const std::string kConf = "[Interface]\r\nPrivateKey = k\r\n";

TEST(InterfaceName, FromTunnelName) {
  EXPECT_EQ(_wg_quick_interface_name(TUNNEL_NAME), "quenvar");
  // The name is lowercased, loses its spaces and is cut to 15 characters, the longest interface
  // name Linux accepts: "mylongtunnelnamehere" becomes "mylongtunnelnam".
  EXPECT_EQ(_wg_quick_interface_name("My Long Tunnel Name Here"), "mylongtunnelnam");
  // Nothing usable is left of a blank name, so a fixed one stands in; an empty interface name
  // could not be brought up.
  EXPECT_EQ(_wg_quick_interface_name("   "), "qv0");
  EXPECT_EQ(_wg_quick_interface_name(""), "qv0");
}

// A Linux user without root whose helper is pkexec; wg-quick is a stand-in on PATH.
class UnixTunnel : public testing::TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    seams.system("Linux").root(false);
    // Kept as the full path, because that is what the helper is expected to receive as the program
    // to run.
    wg_quick = tools.add("wg-quick").string();
  }
  std::filesystem::path user_copy() const { return CONFIG_DIR() / "quenvar.conf"; }
  // Must match the script under test byte for byte. The file holds a private key, hence umask 077
  // and mode 600. The user's path goes through shell quoting because the test configuration folder
  // has quotes, spaces and $(false) in its name.
  std::string copy_script() const {
    return "umask 077 && mkdir -p -- '/etc/wireguard' && install -m 600 -- " + _shlex_quote(user_copy().string()) +
           " '/etc/wireguard/quenvar.conf'";
  }
  FakeTools tools;
  ScopedSeams seams;
  std::string wg_quick;
};

TEST_F(UnixTunnel, ConnectTakesDownCopiesAndBringsUpByName) {
  // The first answer is the take-down failing because no tunnel was up. That is the normal state
  // before a first connect, so it must not stop the copy and the start that follow.
  tools.add("pkexec", {reply(1, "", "wg-quick: `quenvar' is not a WireGuard interface"), reply(0), reply(0)});
  const auto r = connect_wireguard(kConf);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Connected. Your traffic is protected.");
  EXPECT_EQ(r.method, "service");
  // The result names the user's copy even though the tunnel was brought up by name from
  // /etc/wireguard.
  EXPECT_EQ(r.config_path, user_copy());
  // kConf has CRLF line ends; the written file must have plain LF.
  EXPECT_EQ(testing::read_file(user_copy()), "[Interface]\nPrivateKey = k\n");
  EXPECT_EQ(tools.calls(), (Calls{
                               {"pkexec", {wg_quick, "down", "quenvar"}},
                               {"pkexec", {"bash", "-c", copy_script()}},
                               {"pkexec", {wg_quick, "up", "quenvar"}},
                           }));
}

TEST_F(UnixTunnel, FailedCopyFallsBackToTheUserCopy) {
  tools.add("pkexec", {reply(0), reply(1, "", "install: cannot create"), reply(0)});
  const auto r = connect_wireguard(kConf, "Quenvar");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "Connected. Your traffic is protected.");
  EXPECT_EQ(r.config_path, user_copy());
  ASSERT_EQ(tools.calls().size(), 3u);
  // Without the copy in /etc/wireguard the bare name would not lead wg-quick to this
  // configuration, so the start is given the full path of the user's file.
  EXPECT_EQ(tools.calls()[2], (ToolCall{"pkexec", {wg_quick, "up", user_copy().string()}}));
}

// The error is the first non-blank text among the start's stderr, the copy's stderr, the start's
// stdout and the copy's stdout, or else "failed". The copy's texts take part only if the copy
// failed. Trimming comes before the cut: cutting "  \n" plus 500 x first would leave 397 x instead
// of 400.
TEST_F(UnixTunnel, ErrorTextOrderAndCut) {
  const std::string x500(500, 'x');
  std::string e500, e400;
  // Each é takes two bytes in UTF-8, so a cut at 400 bytes would leave 200 of them; the expected
  // text has 400 characters in 800 bytes.
  for (int i = 0; i < 500; ++i) e500 += "é";
  for (int i = 0; i < 400; ++i) e400 += "é";
  const struct {
    std::string label;
    ToolAnswer install, up;
    std::string error;
  } cases[] = {
      {"up's stderr first", reply(1, "inst-out", "inst-err"), reply(1, "up-out", "up-err"), "up-err"},
      {"then the copy's stderr", reply(1, "inst-out", "inst-err"), reply(1, "up-out", ""), "inst-err"},
      {"then up's stdout", reply(1, "inst-out", ""), reply(1, "up-out", ""), "up-out"},
      {"then the copy's stdout", reply(1, "inst-out", ""), reply(1, "", ""), "inst-out"},
      {"else failed", reply(1), reply(1), "failed"},
      {"blank texts do not count; trimmed", reply(1, "", " \n inst-err \n"), reply(1, "", "\n  \n"), "inst-err"},
      {"cut to 400 after trimming", reply(1), reply(1, "", "  \n" + x500 + "\n"), x500.substr(0, 400)},
      {"cut counts characters", reply(1), reply(1, "", e500), e400},
      {"copy worked, up failed: its stderr", reply(0, "inst-out", "inst-err"), reply(1, "up-out", " up-err\n"), "up-err"},
      {"copy worked, up failed: its stdout", reply(0, "", "inst-err"), reply(1, "up-out", ""), "up-out"},
      {"copy worked, up silent", reply(0, "inst-out", "inst-err"), reply(1), "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Replaces the answers of the row before. The take-down succeeds in each row, leaving the copy
    // and the start to decide the text.
    tools.add("pkexec", {reply(0), c.install, c.up});
    tools.clear_calls();
    const auto r = connect_wireguard(kConf);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Could not start VPN: " + c.error);
    EXPECT_EQ(r.method, "failed");
    EXPECT_EQ(r.config_path, user_copy());
    ASSERT_EQ(tools.calls().size(), 3u);
    // The last argument shows which configuration was started: the name after a copy that worked,
    // the user's path after one that failed.
    EXPECT_EQ(tools.calls()[2].argv.back(), c.install.exit == 0 ? "quenvar" : user_copy().string());
  }
}

// Disconnecting reports success even when both attempts fail. The second attempt, by path, is made
// only if the first failed and the user's copy exists.
TEST_F(UnixTunnel, DisconnectAlwaysReportsDisconnected) {
  const struct {
    std::string label;
    std::vector<ToolAnswer> answers;
    bool user_copy_exists;
    // An empty first argument stands for the wg-quick path and "*path*" for the user's copy; both
    // are filled in before comparing.
    Calls calls;
  } cases[] = {
      {"down by name works", {reply(0)}, true, {{"pkexec", {"", "down", "quenvar"}}}},
      {"down by name fails, then by path", {reply(1), reply(1)}, true,
       {{"pkexec", {"", "down", "quenvar"}}, {"pkexec", {"", "down", "*path*"}}}},
      {"down by name fails, no user copy", {reply(1)}, false, {{"pkexec", {"", "down", "quenvar"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    tools.add("pkexec", c.answers);
    tools.clear_calls();
    std::error_code ec;
    // An earlier row may have left the file behind, which would turn the "no user copy" row into
    // the two-step case.
    std::filesystem::remove(user_copy(), ec);
    if (c.user_copy_exists) write_config("quenvar", "x", ".conf");
    const auto r = disconnect_wireguard();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "Disconnected.");
    EXPECT_EQ(r.method, "service");
    // The row is const, so the placeholders are replaced in a copy.
    auto expected = c.calls;
    for (auto& call : expected) {
      call.argv[0] = wg_quick;
      if (call.argv[2] == "*path*") call.argv[2] = user_copy().string();
    }
    EXPECT_EQ(tools.calls(), expected);
  }
}

TEST_F(UnixTunnel, WithoutWgQuickNothingRuns) {
  QVT_HIDE_HOST_WG_QUICK(hidden);
  tools.remove("wg-quick");
  // Present only so that a privileged call, if one were made, would be recorded.
  tools.add("pkexec");
  const auto down = disconnect_wireguard();
  EXPECT_TRUE(down.ok);
  EXPECT_EQ(down.message, "Disconnected.");
  const auto up = connect_wireguard(kConf);
  EXPECT_FALSE(up.ok);
  EXPECT_EQ(up.method, "repair");
  // Compares the start of the message only; rfind with position 0 matches nowhere else.
  EXPECT_EQ(up.message.rfind("VPN engine not found. Re-run install.sh", 0), 0u) << up.message;
  EXPECT_TRUE(tools.calls().empty());
  // Connect gives up before writing, so no private key is left on disk for a tunnel that cannot
  // start.
  EXPECT_FALSE(std::filesystem::exists(user_copy()));
}

// wg decides when it is present: the first row offers ip as well, yet only wg is called. Exit code
// 0 is not enough, since blank output counts as not running. With ip alone an existing link is
// enough, even in state DOWN.
TEST_F(UnixTunnel, RunningCheck) {
  const struct {
    std::string label;
    std::vector<std::pair<std::string, ToolAnswer>> tools;
    bool running;
    Calls calls;
  } cases[] = {
      {"wg shows the interface", {{"wg", reply(0, "interface: quenvar\n  listening port: 1\n")}, {"ip", reply(0)}}, true,
       {{"wg", {"show", "quenvar"}}}},
      {"wg answers 0 with nothing to show", {{"wg", reply(0, " \n")}}, false, {{"wg", {"show", "quenvar"}}}},
      {"wg fails", {{"wg", reply(1, "", "Unable to access interface: No such device")}}, false,
       {{"wg", {"show", "quenvar"}}}},
      {"no wg: the link exists", {{"ip", reply(0, "5: quenvar: <POINTOPOINT,NOARP> mtu 1420 state DOWN\n")}}, true,
       {{"ip", {"link", "show", "quenvar"}}}},
      {"no wg: no link", {{"ip", reply(1, "", "Device \"quenvar\" does not exist.")}}, false,
       {{"ip", {"link", "show", "quenvar"}}}},
      {"neither tool", {}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Tools stay installed between rows, and a leftover wg would keep the ip rows from reaching
    // ip.
    tools.remove("wg");
    tools.remove("ip");
    tools.clear_calls();
    for (const auto& [name, answer] : c.tools) tools.add(name, {answer});
    EXPECT_EQ(tunnel_running(), c.running);
    EXPECT_EQ(tools.calls(), c.calls);
  }
}

TEST_F(UnixTunnel, OnMacOsTheSameStepsGoThroughTheAdministratorDialog) {
  seams.system("Darwin");
  tools.add("osascript");
  tools.add("pkexec");
  EXPECT_TRUE(connect_wireguard(kConf).ok);
  const auto calls = tools.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The copy is the middle of the three steps. Each argument is quoted for the shell first, and
  // the finished line is then quoted once more as an AppleScript string; the reverse order would
  // hand the shell AppleScript's escapes.
  EXPECT_EQ(calls[1], (ToolCall{"osascript",
                                {"-e", "do shell script " + _applescript_quote(_shlex_quote("bash") + " " +
                                                                               _shlex_quote("-c") + " " +
                                                                               _shlex_quote(copy_script())) +
                                           " with administrator privileges"}}));
}

TEST(Dispatch, UnsupportedSystemAndOpenVpn) {
  FakeTools tools;
  tools.add("wg-quick");
  tools.add("wg");
  ScopedSeams seams;
  // Root and both tools are available, so the system's name is the only thing left that can turn
  // the connect down.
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

  // The engine check does not share connect's refusal: with wg-quick on PATH it reports the engine
  // as present.
  const auto engine = ensure_wireguard_engine();
  EXPECT_TRUE(engine.ok);
  EXPECT_EQ(engine.message, "Engine OK");

  EXPECT_TRUE(find_openvpn_exe().empty());
  const auto ovpn = connect_openvpn("client\n");
  EXPECT_FALSE(ovpn.ok);
  EXPECT_EQ(ovpn.message, "OpenVPN is not used in this release.");
  EXPECT_EQ(ovpn.method, "failed");
  // No program path is given, and it still succeeds, like the WireGuard disconnect above.
  const auto ovpn_down = disconnect_openvpn(std::nullopt);
  EXPECT_TRUE(ovpn_down.ok);
  EXPECT_EQ(ovpn_down.message, "Disconnected.");
  EXPECT_EQ(ovpn_down.method, "service");
}

TEST(Dispatch, FindingTheEngine) {
  FakeTools tools;
  ScopedSeams seams;
  seams.system("Linux");
  const auto wg_quick = tools.add("wg-quick");
  EXPECT_EQ(find_wg_quick(), wg_quick);
  EXPECT_EQ(find_wireguard_exe(), wg_quick);
  EXPECT_TRUE(engine_ready());

  // wg-quick is still on PATH here, so finding wireguard shows that the lookup follows the
  // system's name and is not kept from the Linux calls above.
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
  // A missing engine is reported as an empty path, not as an exception.
  EXPECT_TRUE(find_wg_quick().empty());
  EXPECT_TRUE(find_wireguard_exe().empty());
  EXPECT_FALSE(engine_ready());
}

}  // namespace
}  // namespace quenvar::tunnel
