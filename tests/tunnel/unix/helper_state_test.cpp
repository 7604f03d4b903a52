// What the program reads, without privileges, of the helper's markers (leak protection and
// DNS), and what it asks of the installed helper: the local-network choice, the purpose of
// a reconnect's approval, and a disconnect that runs even when the tunnel is already gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/dialog_placement.hpp"
#include "platform/wireguard_form.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/tunnel/tunnel_test_support.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<testing::ToolCall>;

const std::string CONF =
    platform::format_wireguard_form({"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=", "10.66.0.2/32", "192.0.2.7"});

// The helper's state folder and resolv.conf in a folder of the test's own.
class HelperState : public testing::TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the markers count only as root's files";
    seams.system("Linux").root(false);
    fs::create_directory(state);
    fs::permissions(state, fs::perms(0755));
    seams::set_helper_state_dir(state);
    seams::set_resolv_conf(tmp / "resolv.conf");
    seams::set_resolvectl(tools.add("resolvectl"));
  }
  void TearDown() override {
    seams::set_helper_state_dir(std::nullopt);
    seams::set_resolv_conf(std::nullopt);
    seams::set_resolvectl(std::nullopt);
    TunnelTest::TearDown();
  }
  fs::path marker(const std::string& name, const std::string& text) {
    const auto p = tmp.write("state/" + name, text);
    fs::permissions(p, fs::perms(0644));
    return p;
  }

  FakeTools tools;
  ScopedSeams seams;
  testing::TempDir tmp;
  fs::path state = tmp / "state";
};

TEST_F(HelperState, LeakProtectionIsOnOnlyWhileRootsMarkerIsThere) {
  EXPECT_FALSE(leak_protection_on());
  const auto m = marker("leak-protection", "allow-local-network\n");
  EXPECT_TRUE(leak_protection_on());
  // clang-format off
  const std::vector<std::pair<const char*, std::function<void()>>> fakes = {
      {"another user's file", [&] { ASSERT_EQ(::chown(m.c_str(), 65534, 65534), 0); }},
      {"a file others may write", [&] { fs::permissions(m, fs::perms(0666)); }},
      {"a folder others may write", [&] { fs::permissions(state, fs::perms(0777)); }},
      {"a link to root's file", [&] { fs::rename(m, tmp / "real"); fs::create_symlink(tmp / "real", m); }},
  };
  // clang-format on
  for (const auto& [name, fake] : fakes) {
    SCOPED_TRACE(name);
    fs::remove(m);
    marker("leak-protection", "allow-local-network\n");
    fs::permissions(state, fs::perms(0755));
    fake();
    EXPECT_FALSE(leak_protection_on());
  }
  seams.system("Windows");
  EXPECT_FALSE(leak_protection_on());
}

TEST_F(HelperState, DnsStateFromTheMarkerAndWhatTheSystemNowUses) {
  struct Case {
    const char* name;
    std::string marker;       // empty: none
    std::string resolv_conf;  // the file's text
    std::string resolvectl;   // `resolvectl dns quenvar`'s output
    DnsState state;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no marker", "", "nameserver 172.16.0.1\n", "", DnsState::NOT_APPLIED},
      {"file, still ours", "file 172.16.0.1\n", "# Written by quenvar-helper\nnameserver 172.16.0.1\n", "", DnsState::THROUGH_TUNNEL},
      {"file, rewritten by the system", "file 172.16.0.1\n", "nameserver 192.168.1.1\nnameserver 172.16.0.1\n", "", DnsState::RESET},
      {"file, emptied", "file 172.16.0.1\n", "", "", DnsState::RESET},
      {"resolvconf, ours first", "resolvconf 172.16.0.1\n", "search lan\nnameserver 172.16.0.1\nnameserver 192.168.1.1\n", "", DnsState::THROUGH_TUNNEL},
      {"resolvconf, another first", "resolvconf 172.16.0.1\n", "nameserver 192.168.1.1\n", "", DnsState::RESET},
      {"resolved, listed", "resolved 172.16.0.1\n", "nameserver 127.0.0.53\n", "Link 7 (quenvar): 172.16.0.1\n", DnsState::THROUGH_TUNNEL},
      {"resolved, listed with a port", "resolved 172.16.0.1\n", "", "Link 7 (quenvar): 172.16.0.1:53%7#vpn 10.0.0.1\n", DnsState::THROUGH_TUNNEL},
      {"resolved, reset", "resolved 172.16.0.1\n", "nameserver 127.0.0.53\n", "Link 7 (quenvar): 192.168.1.1\n", DnsState::RESET},
      {"resolved, none", "resolved 172.16.0.1\n", "", "Link 7 (quenvar):\n", DnsState::RESET},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(state / "dns", ec);
    if (!c.marker.empty()) marker("dns", c.marker);
    tmp.write("resolv.conf", c.resolv_conf);
    tools.answer("resolvectl", {reply(0, c.resolvectl)});
    tools.clear_calls();
    EXPECT_EQ(dns_state(), c.state);
    if (c.marker.starts_with("resolved")) {
      EXPECT_EQ(tools.calls(), (Calls{{"resolvectl", {"dns", "quenvar"}}}));
    }
  }
  seams.system("Darwin");
  EXPECT_EQ(dns_state(), DnsState::NOT_APPLIED);
}

// The installed helper: the local-network choice as its one extra word; a disconnect runs
// it even without the interface (or wg-quick): it removes the table the tunnel left.
TEST_F(HelperState, TheHelperIsAskedForTheChoiceAndAlwaysForTheDisconnect) {
  testing::TrustedHelper helper;
  if (!helper.available()) GTEST_SKIP() << helper.why();
  QVT_HIDE_HOST_WG_QUICK(hidden);
  tools.add("wg-quick");
  tools.add("pkexec", {reply(0)});
  ConnectOptions block;
  block.allow_local_network = false;
  EXPECT_TRUE(connect_wireguard(CONF, TUNNEL_NAME, block).ok);
  EXPECT_TRUE(connect_wireguard(CONF, TUNNEL_NAME, ConnectOptions{.reconnect = true}).ok);
  tools.remove("wg-quick");
  EXPECT_TRUE(disconnect_wireguard().ok);
  const auto h = helper.path().string();
  EXPECT_EQ(tools.calls(), (Calls{{"pkexec", {h, "connect", "block-local-network"}},
                                  {"pkexec", {h, "connect"}},
                                  {"pkexec", {h, "disconnect"}}}));

  // The helper ran but the table is still there (its marker says so): not restored.
  marker("leak-protection", "allow-local-network\n");
  tools.answer("pkexec", {reply(70, "", "Error: Could not process rule: Operation not permitted\n")});
  const auto r = disconnect_wireguard();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message,
            "Could not restore the normal internet connection: Error: Could not process rule: Operation not permitted");
  // A tunnel up whose name server could not be set is connected, and says so.
  tools.add("wg-quick");
  tools.answer("pkexec", {reply(71, "",
                                "The VPN's name server (172.16.0.1) could not be applied: names are not "
                                "looked up through the tunnel.\n")});
  const auto up = connect_wireguard(CONF);
  EXPECT_TRUE(up.ok);
  EXPECT_EQ(up.message.rfind("Connected, but the VPN's name server could not be set: ", 0), 0u) << up.message;
}

TEST(ReconnectApproval, SaysItIsForReconnecting) {
  EXPECT_EQ(sudo_prompt(Step::RECONNECT),
            "Quenvar needs this computer's password for %p (not your VPN account's) to reconnect the VPN.");
  const auto env = askpass_environment("/usr/libexec/quenvar/quenvar-askpass", Step::RECONNECT);
  EXPECT_NE(std::find(env.begin(), env.end(), std::string(platform::DIALOG_ACTION_VARIABLE) + "=reconnect"), env.end());
  const auto r = approval_not_given(Step::RECONNECT, ApprovalFailure::CANCELLED);
  EXPECT_EQ(r.message, "Reconnect cancelled: nothing was changed.");
}

}  // namespace
}  // namespace quenvar::tunnel
