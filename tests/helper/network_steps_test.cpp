// The helper's Linux steps around wg-quick: the leak protection table (its exact text,
// and when it is loaded and removed) and the tunnel's name server by each method, against
// stand-in wg-quick, nft, resolvectl and resolvconf that record their arguments and
// standard input in order, with /etc and /run places in a folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/unix/leak_table.hpp"
#include "helper/unix/network_steps.hpp"
#include "helper/unix/steps.hpp"
#include "helper/unix/system.hpp"
#include "platform/wireguard_form.hpp"
#include "service/wireguard_conf.hpp"
#include "tests/support/fake_tools.hpp"
#include "tests/support/temp_dir.hpp"

namespace quenvar::testing {
namespace {

namespace fs = std::filesystem;
namespace on_unix = helper::on_unix;
using helper::Outcome;
using Calls = std::vector<ToolCall>;

const std::string K = "MBBMurKVstIjeTqx7FcHCLbn0YeWPyJFV2qQMzLDbHk=";

// Goes through the service's own builder, so the form parser and the helper are tested on the text
// the service really produces. The endpoint goes in as a bare address, IPv4 or IPv6.
std::string conf_for(const std::string& endpoint) {
  service::UserAccount user;
  user.wg_private_key = K;
  user.wg_ip = "10.8.0.2";
  service::Server server;
  server.ip = endpoint;
  return service::build_wireguard_conf(user, server);
}

// clang-format off
const std::string V4_ALLOWED =
    "table inet quenvar\n"
    "delete table inet quenvar\n"
    "table inet quenvar {\n"
    "\tchain output {\n"
    "\t\ttype filter hook output priority filter; policy drop;\n"
    "\t\toifname \"lo\" accept\n"
    "\t\toifname \"quenvar\" accept\n"
    "\t\tmeta mark 51820 ip daddr 192.0.2.7 udp dport 55888 accept\n"
    "\t\tudp sport 68 udp dport 67 accept\n"
    "\t\tudp sport 546 udp dport 547 accept\n"
    "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert, mld2-listener-report } accept\n"
    "\t\tmeta l4proto { tcp, udp } th dport 53 drop\n"
    "\t\tip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4 } accept\n"
    "\t\tip6 daddr { fc00::/7, fe80::/10, ff00::/8 } accept\n"
    "\t\tmeta l4proto tcp reject with tcp reset\n"
    "\t\treject with icmpx admin-prohibited\n"
    "\t}\n"
    "}\n";
// Differs from V4_ALLOWED in two ways: the endpoint is matched with ip6 daddr, and the two local
// network lines are absent. Both texts declare the table before deleting it, because nft refuses
// to delete a table that does not exist; this way the same text loads whether or not an earlier
// table is there.
const std::string V6_BLOCKED =
    "table inet quenvar\n"
    "delete table inet quenvar\n"
    "table inet quenvar {\n"
    "\tchain output {\n"
    "\t\ttype filter hook output priority filter; policy drop;\n"
    "\t\toifname \"lo\" accept\n"
    "\t\toifname \"quenvar\" accept\n"
    "\t\tmeta mark 51820 ip6 daddr 2001:db8::7 udp dport 55888 accept\n"
    "\t\tudp sport 68 udp dport 67 accept\n"
    "\t\tudp sport 546 udp dport 547 accept\n"
    "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert, mld2-listener-report } accept\n"
    "\t\tmeta l4proto { tcp, udp } th dport 53 drop\n"
    "\t\tmeta l4proto tcp reject with tcp reset\n"
    "\t\treject with icmpx admin-prohibited\n"
    "\t}\n"
    "}\n";
// clang-format on

std::string without_local_lines(std::string text) {
  // These literals must match the ruleset byte for byte. If one is not found, find returns npos
  // and erase throws std::out_of_range, so a changed rule fails the test instead of passing
  // unnoticed.
  for (const char* line :
       {"\t\tip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4 } accept\n",
        "\t\tip6 daddr { fc00::/7, fe80::/10, ff00::/8 } accept\n"})
    text.erase(text.find(line), std::string(line).size());
  return text;
}

// Covers both address families with the local network allowed and blocked. The other tests build
// their expected table with leak_table_ruleset itself, so this is the one place where its text is
// held against literals.
TEST(LeakTable, TheExactRulesetForEachConfiguration) {
  struct Case {
    std::string endpoint;
    bool allow;
    std::string ruleset;
  };
  std::string v6_allowed = V6_BLOCKED;
  v6_allowed.insert(v6_allowed.find("\t\tmeta l4proto tcp reject"),
                    "\t\tip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4 } accept\n"
                    "\t\tip6 daddr { fc00::/7, fe80::/10, ff00::/8 } accept\n");
  const std::vector<Case> cases = {
      {"192.0.2.7", true, V4_ALLOWED},
      {"192.0.2.7", false, without_local_lines(V4_ALLOWED)},
      {"2001:db8::7", false, V6_BLOCKED},
      {"2001:db8::7", true, v6_allowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + (c.allow ? " local network allowed" : " local network blocked"));
    std::string why;
    const auto form = platform::parse_wireguard_form(conf_for(c.endpoint), why);
    // An assertion that ends the test, since the next line dereferences the form; the parser's
    // reason is printed with the failure.
    ASSERT_TRUE(form) << why;
    EXPECT_EQ(on_unix::leak_table_ruleset(*form, c.allow), c.ruleset);
  }
}

// Uses lstat, so a symbolic link is measured itself and not its target. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits: 0100644 becomes 0644. A path that
// cannot be examined gives 0, which matches none of the modes expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// For the tools that are fed on standard input, nft and resolvconf, so that the recorded call
// carries the text and can be compared with the expected one.
ToolAnswer reads_input(ToolAnswer a) {
  a.read_stdin = true;
  return a;
}

const std::string ORIGINAL_RESOLV = "nameserver 192.168.1.1\nsearch lan\n";
// The first line creates the table if it is missing, so the delete on the second succeeds even
// when nothing was loaded.
const std::string TABLE_REMOVAL = "table inet quenvar\ndelete table inet quenvar\n";

// Stand-ins for every tool; /etc/resolv.conf, resolvconf's interface order and
// /run/quenvar in the test's folder; an interface "quenvar" exists while `interface_there`.
class NetworkSteps : public ::testing::Test {
 protected:
  // Neither resolvectl nor resolvconf is set here, so a test that chooses nothing gets the file
  // method. The two prepare functions are the helper's real ones, which is why the tests that
  // connect need root.
  NetworkSteps() {
    settings.network_steps = true;
    settings.wg_quick = tools.add("wg-quick");
    settings.nft = tools.add("nft", {reads_input(reply(0))});
    settings.config_dir = tmp / "wireguard";
    settings.state_dir = tmp / "run-quenvar";
    settings.resolv_conf = tmp.write("etc/resolv.conf", ORIGINAL_RESOLV);
    settings.resolvconf_order = tmp / "etc/interface-order";
    settings.prepare_config_dir = on_unix::prepare_system_dir;
    settings.prepare_state_dir = on_unix::prepare_state_dir;
    // Captures the fixture and not the flag's value, so a test can flip interface_there between
    // calls. A copy of settings still reads the same flag.
    settings.interface_exists = [this](const std::string& iface) { return iface == "quenvar" && interface_there; };
  }
  void use_resolved() {
    settings.resolvectl = tools.add("resolvectl");
    settings.resolved_running = [] { return true; };
  }
  void use_resolvconf() { settings.resolvconf = tools.add("resolvconf", {reads_input(reply(0))}); }
  fs::path marker(const char* name) const { return settings.state_dir / name; }
  // A missing marker reads as "-", which keeps it apart from a marker that exists but is empty.
  std::string marker_text(const char* name) const { return fs::exists(marker(name)) ? read_file(marker(name)) : "-"; }
  // The call expected when the table is loaded for conf. The form is dereferenced unchecked, so
  // conf has to be one the parser accepts.
  ToolCall nft_load(bool allow = true) const {
    std::string why;
    return {"nft", {"-f", "-"}, on_unix::leak_table_ruleset(*platform::parse_wireguard_form(conf, why), allow)};
  }

  FakeTools tools;
  TempDir tmp;
  on_unix::Settings settings;
  bool interface_there = false;
  const std::string conf = conf_for("192.0.2.7");
};

// The table loads before the tunnel comes up and goes last on disconnect; each method
// applies the name server after up and disconnect takes back exactly that.
TEST_F(NetworkSteps, EachMethodAppliesTheNameServerAfterUpAndDisconnectUndoesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  struct Case {
    const char* method;
    std::function<void()> choose;
    Calls applied;  // after nft and wg-quick up
    Calls removed;  // before wg-quick down
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"resolved", [&] { use_resolved(); },
       {{"resolvectl", {"dns", "quenvar", "172.16.0.1"}}, {"resolvectl", {"domain", "quenvar", "~."}}},
       {{"resolvectl", {"revert", "quenvar"}}}},
      {"resolvconf", [&] { use_resolvconf(); tmp.write("etc/interface-order", "# order\nlo.inet*\ntun*\nwg*\n"); },
       {{"resolvconf", {"-a", "tun.quenvar", "-m", "0", "-x"}, "nameserver 172.16.0.1\n"}},
       {{"resolvconf", {"-d", "tun.quenvar", "-f"}}}},
      {"file", [] {}, {}, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The cases share one fixture, so the tools chosen by the previous case are taken out first.
    // resolved_running goes on answering true after the first case; with no resolvectl path the
    // resolved method is still not chosen.
    settings.resolvectl.clear();
    settings.resolvconf.clear();
    c.choose();
    // With no interface, connect has no old tunnel to take down, so the expected calls start with
    // the table and go straight to wg-quick up.
    interface_there = false;
    tools.clear_calls();
    const Outcome up = on_unix::connect(settings, conf);
    EXPECT_EQ(up.exit_code, 0) << up.stderr_text;
    // The order is the point: the table is in place before wg-quick runs, so there is no moment
    // during the start when traffic could leave unprotected.
    Calls expected = {nft_load(), {"wg-quick", {"up", "quenvar"}}};
    expected.insert(expected.end(), c.applied.begin(), c.applied.end());
    EXPECT_EQ(tools.calls(), expected);
    // wg-quick never sees the DNS line; the mark the table lets through is pinned.
    std::string copy = conf;
    // 17 is the length of the DNS line with its newline: 6 for "DNS = ", 10 for the address and 1
    // for the line end. If the builder stopped writing that line, find would return npos and
    // replace would throw.
    copy.replace(copy.find("DNS = 172.16.0.1\n"), 17, "FwMark = 51820\n");
    EXPECT_EQ(read_file(settings.config_dir / "quenvar.conf"), copy);
    EXPECT_EQ(marker_text("leak-protection"), "allow-local-network\n");
    EXPECT_EQ(marker_text("dns"), std::string(c.method) + " 172.16.0.1\n");
    EXPECT_EQ(mode_of(settings.state_dir), 0755u);
    EXPECT_EQ(mode_of(marker("leak-protection")), 0644u);
    EXPECT_EQ(mode_of(marker("dns")), 0644u);
    const std::string file_method = on_unix::resolv_conf_text({"172.16.0.1"});
    // Only the file method may touch resolv.conf; with the other two it has to keep its original
    // text while connected.
    EXPECT_EQ(read_file(settings.resolv_conf), std::string(c.method) == "file" ? file_method : ORIGINAL_RESOLV);

    interface_there = true;
    tools.clear_calls();
    const Outcome down = on_unix::disconnect(settings);
    EXPECT_EQ(down.exit_code, 0) << down.stderr_text;
    // The name server is taken back while the interface still exists, then the tunnel goes down,
    // and the table is removed last so that it covers the whole teardown.
    expected = c.removed;
    expected.push_back({"wg-quick", {"down", "quenvar"}});
    expected.push_back({"nft", {"-f", "-"}, TABLE_REMOVAL});
    EXPECT_EQ(tools.calls(), expected);
    EXPECT_EQ(marker_text("leak-protection"), "-");
    EXPECT_EQ(marker_text("dns"), "-");
    EXPECT_EQ(read_file(settings.resolv_conf), ORIGINAL_RESOLV);
    EXPECT_EQ(mode_of(settings.resolv_conf), 0644u);
    EXPECT_FALSE(fs::exists(marker("resolv.conf.before")));
  }
}

// What was there before comes back only while the file is still what connect wrote.
TEST_F(NetworkSteps, TheFileMethodPutsBackWhatItFoundUnlessTheSystemRewroteIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  struct Case {
    const char* name;
    std::function<void()> before;     // what /etc/resolv.conf is before connect
    std::function<void()> meanwhile;  // what happens to it while connected
    std::function<void()> check;      // after disconnect
  };
  // A reference, because the lambdas below and the loop all work on this one path.
  const fs::path& resolv = settings.resolv_conf;
  // Differs from both the original text and what connect writes, so the check shows that
  // disconnect neither restored the old file nor left its own.
  const std::string rewritten = "nameserver 192.168.1.1\n# the system's own\n";
  // clang-format off
  const std::vector<Case> cases = {
      {"a file", [&] { tmp.write("etc/resolv.conf", ORIGINAL_RESOLV); fs::permissions(resolv, fs::perms(0644)); }, [] {},
       [&] { EXPECT_EQ(read_file(resolv), ORIGINAL_RESOLV); EXPECT_EQ(mode_of(resolv), 0644u); }},
      {"a link", [&] { tmp.write("run/resolv.conf", ORIGINAL_RESOLV); fs::create_symlink(tmp / "run/resolv.conf", resolv); }, [] {},
       [&] { ASSERT_TRUE(fs::is_symlink(resolv)); EXPECT_EQ(fs::read_symlink(resolv), tmp / "run/resolv.conf");
             EXPECT_EQ(read_file(tmp / "run/resolv.conf"), ORIGINAL_RESOLV); }},
      {"nothing", [] {}, [] {}, [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(resolv))); }},
      {"a file the system rewrote", [&] { tmp.write("etc/resolv.conf", ORIGINAL_RESOLV); },
       [&] { tmp.write("etc/resolv.conf", rewritten); },
       [&] { EXPECT_EQ(read_file(resolv), rewritten); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Removes a link itself, not its target, and with the error code a missing file does not
    // throw. Each case therefore starts with nothing at the path.
    fs::remove(resolv, ec);
    c.before();
    ASSERT_EQ(on_unix::connect(settings, conf).exit_code, 0);
    // A link must be replaced by a regular file, not written through. Otherwise the file it points
    // to, which the link case compares after disconnect, would have been overwritten.
    EXPECT_FALSE(fs::is_symlink(resolv));
    EXPECT_EQ(read_file(resolv), on_unix::resolv_conf_text({"172.16.0.1"}));
    EXPECT_EQ(mode_of(resolv), 0644u);
    c.meanwhile();
    EXPECT_EQ(on_unix::disconnect(settings).exit_code, 0);
    c.check();
    // symlink_status does not follow links, so a leftover saved link would be found even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(marker("resolv.conf.before"))));
    EXPECT_EQ(marker_text("dns"), "-");
  }
}

// Connecting again while connected: the old name server is taken back before the new one
// is applied, so the file kept is the system's, never the helper's own.
TEST_F(NetworkSteps, ASecondConnectReplacesTheTableAndKeepsTheSystemsFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  ASSERT_EQ(on_unix::connect(settings, conf).exit_code, 0);
  // From here connect sees the first tunnel as still up and has to take it down before bringing up
  // the new one.
  interface_there = true;
  tools.clear_calls();
  ASSERT_EQ(on_unix::run({"connect", "block-local-network"}, true,
                         [&] {
                           auto s = settings;
                           // The comma expression stores the configuration in text and then
                           // returns true, standing in for a successful read of standard input.
                           s.read_input = [&](std::string& text, Outcome&) { return text = conf, true; };
                           return s;
                         }())
                .exit_code,
            0);
  // The new table is loaded before the old tunnel goes down, and there is no removal in between:
  // loading replaces the table in one step, so protection has no gap while the tunnels change
  // over.
  EXPECT_EQ(tools.calls(),
            (Calls{nft_load(false), {"wg-quick", {"down", "quenvar"}}, {"wg-quick", {"up", "quenvar"}}}));
  EXPECT_EQ(marker_text("leak-protection"), "block-local-network\n");
  EXPECT_EQ(on_unix::disconnect(settings).exit_code, 0);
  // Had the second connect saved the file written by the first, disconnect would bring back the
  // VPN's name server here.
  EXPECT_EQ(read_file(settings.resolv_conf), ORIGINAL_RESOLV);
}

TEST_F(NetworkSteps, AFailedUpLeavesNoTableAndNoMarkers) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  use_resolvconf();
  tools.answer("wg-quick", {reply(1, "", "RTNETLINK answers: Operation not permitted\n")});
  const Outcome out = on_unix::connect(settings, conf);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stderr_text, "RTNETLINK answers: Operation not permitted\n");
  // No resolvconf call appears, although that method was chosen, because the name server is
  // applied only after wg-quick up succeeds. The table was already loaded by then and has to be
  // taken out again, or the machine would stay cut off with no tunnel.
  EXPECT_EQ(tools.calls(), (Calls{nft_load(), {"wg-quick", {"up", "quenvar"}}, {"nft", {"-f", "-"}, TABLE_REMOVAL}}));
  EXPECT_EQ(marker_text("leak-protection"), "-");
  EXPECT_EQ(marker_text("dns"), "-");
  EXPECT_EQ(read_file(settings.resolv_conf), ORIGINAL_RESOLV);
}

// "Restore normal internet" after the tunnel died: no wg-quick down (it would only fail),
// and the table, the name server and the markers go all the same.
TEST_F(NetworkSteps, DisconnectWithTheInterfaceGoneStillRemovesTableNameServerAndMarkers) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  // The file method has to come first: use_resolved changes the shared settings and nothing undoes
  // it before the second pass.
  for (const bool resolved : {false, true}) {
    SCOPED_TRACE(resolved ? "resolved" : "file");
    if (resolved) use_resolved();
    ASSERT_EQ(on_unix::connect(settings, conf).exit_code, 0);
    interface_there = false;  // ip link del quenvar, or the daemon killed
    tools.clear_calls();
    const Outcome out = on_unix::disconnect(settings);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    // resolved forgets a link that is gone: there is nothing to revert.
    EXPECT_EQ(tools.calls(), (Calls{{"nft", {"-f", "-"}, TABLE_REMOVAL}}));
    EXPECT_EQ(marker_text("leak-protection"), "-");
    EXPECT_EQ(marker_text("dns"), "-");
    EXPECT_EQ(read_file(settings.resolv_conf), ORIGINAL_RESOLV);
  }
  // Without wg-quick at all the table still goes.
  settings.wg_quick.clear();
  // The pass before has already removed the markers, so this also shows that disconnecting with
  // nothing connected succeeds.
  EXPECT_EQ(on_unix::disconnect(settings).exit_code, 0);
}

TEST_F(NetworkSteps, FailuresSayWhereThingsStand) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  // The cases run in order on one fixture and build on each other: the second puts back the nft
  // path that the first cleared, and the third gives nft a succeeding answer again. The third has
  // no interface-order file, so resolvconf gets the plain name "quenvar" where the earlier test,
  // with a "tun*" line in that file, expects "tun.quenvar".
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int exit_code;
    std::string stderr_end;
    Calls calls;
    // Stays "-" when the table never loaded. It is written in the last case, where the tunnel is
    // up and protected although the name server was refused.
    const char* leak_marker;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no nft", [&] { settings.nft.clear(); }, helper::EXIT_NO_TOOL,
       "No nft that only root can change was found (looked at /usr/sbin/nft, /sbin/nft, /usr/bin/nft, /bin/nft).\n",
       {}, "-"},
      {"the table does not load: nothing is brought up",
       [&] { settings.nft = tools.dir() / "nft"; tools.answer("nft", {reads_input(reply(1, "", "Error: Could not process rule: No such file or directory\n"))}); },
       helper::EXIT_NO_PROTECTION,
       "Error: Could not process rule: No such file or directory\nnft -f failed (exit code 1).\n"
       "The leak protection table could not be loaded.\n",
       {}, "-"},
      {"the name server is refused: the tunnel stays up and protected",
       [&] { tools.answer("nft", {reads_input(reply(0))}); use_resolvconf(); tools.answer("resolvconf", {reads_input(reply(1, "", "resolvconf: signature mismatch\n")), reply(0)}); },
       helper::EXIT_DNS_FAILED,
       "resolvconf: signature mismatch\nresolvconf -a failed (exit code 1).\n"
       "The VPN's name server (172.16.0.1) could not be applied: names are not looked up through the tunnel.\n",
       {{"wg-quick", {"up", "quenvar"}}, {"resolvconf", {"-a", "quenvar", "-m", "0", "-x"}, "nameserver 172.16.0.1\n"},
        {"resolvconf", {"-d", "quenvar", "-f"}}},
       "allow-local-network\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    tools.clear_calls();
    const Outcome out = on_unix::connect(settings, conf);
    EXPECT_EQ(out.exit_code, c.exit_code);
    EXPECT_TRUE(out.stderr_text.ends_with(c.stderr_end)) << out.stderr_text;
    Calls calls = tools.calls();
    // Leaves out the table load so that the cases list only what follows it. The empty check comes
    // first because without nft nothing is recorded and front() would be undefined.
    if (!calls.empty() && calls.front().tool == "nft") calls.erase(calls.begin());
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(marker_text("leak-protection"), c.leak_marker);
    // Also holds for the refused name server: the failed resolvconf -a is followed by -d, and no
    // marker claims a name server that is not in use.
    EXPECT_EQ(marker_text("dns"), "-");
  }
}

// A configuration the form check refuses, or a state folder someone else could change,
// never reaches nft or wg-quick.
TEST_F(NetworkSteps, ARefusedConfigurationOrStateFolderRunsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "the state folder must be root's";
  // wg-quick would run a PostUp line as a shell command with root's rights, so the form check has
  // to stop it before the file is written.
  const std::string hostile = conf + "PostUp = touch /tmp/owned\n";
  EXPECT_EQ(on_unix::connect(settings, hostile).exit_code, helper::EXIT_REFUSED);
  // Works only because the refused connect above did not create the state folder; an existing one
  // would make this throw. The target is a real folder made by root, so the link in its place is
  // what gets refused.
  fs::create_directory_symlink(tmp / "elsewhere", settings.state_dir);
  fs::create_directory(tmp / "elsewhere");
  const Outcome out = on_unix::connect(settings, conf);
  EXPECT_EQ(out.exit_code, helper::EXIT_CANNOT_WRITE);
  EXPECT_EQ(out.stderr_text, "Could not prepare the helper's state folder: " + settings.state_dir.string() +
                                 " is not a folder of root's that only root may change.\n");
  // The calls are not cleared between the two attempts, so this one comparison covers both.
  EXPECT_EQ(tools.calls(), Calls{});
  EXPECT_FALSE(fs::exists(settings.config_dir / "quenvar.conf"));
}

}  // namespace
}  // namespace quenvar::testing
