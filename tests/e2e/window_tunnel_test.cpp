// The window end to end on a real tunnel, as an ordinary user runs it: the real window
// under the test's X server, the demo account service, real wg-quick and wireguard-go in
// network namespaces made by tests/support/netns/sandbox.sh, the installed root helper
// reached through sudo.
// ordinary_user.sh makes the throw-away user and runs the window side
// (window_tunnel_inner.cpp) twice as that user, so the second process finds the tunnel
// the first one left up.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WindowRealTunnel, AnOrdinaryUserConnectsDisconnectsAndFindsTheTunnelAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "real tunnel needs root (network namespaces, mounts)";
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "real tunnel needs /dev/net/tun";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the window needs an X display (scripts/test starts Xvfb)";
  const std::string fixture_key = text::trim_end(read_file(QUENVAR_FIXTURES_DIR "/server.pub"));
  if (fixture_key != QUENVAR_WG_SERVER_PUBLIC_KEY)
    GTEST_SKIP() << "real tunnel needs a build configured with -DQUENVAR_WG_SERVER_PUBLIC_KEY=" << fixture_key
                 << " (scripts/test does this)";

  // Pictures of the main screen, connected and not, for a person to look at.
  if (!std::getenv("QUENVAR_E2E_SCREENSHOTS")) {
    std::filesystem::create_directories(QUENVAR_E2E_SCREENSHOT_DIR);
    ::setenv("QUENVAR_E2E_SCREENSHOTS", QUENVAR_E2E_SCREENSHOT_DIR, 1);
  }
  // Eleven phases of the window: more than the sandbox's default budget, within this run's.
  ::setenv("QVT_SANDBOX_BUDGET", "380", 0);
  const auto r = tunnel::_run({"bash", QUENVAR_SANDBOX_SCRIPT, "--", "bash", QUENVAR_ORDINARY_USER_SCRIPT,
                               QUENVAR_WINDOW_TUNNEL_INNER, QUENVAR_DEMO_SERVICE, QUENVAR_HELPER, QUENVAR_ASKPASS,
                               QUENVAR_FIXTURES_DIR, std::getenv("QUENVAR_E2E_SCREENSHOTS")},
                              420);
  if (r.returncode == 77) GTEST_SKIP() << r.stderr_text;
  // What the driver and the phases measured, for the record: the prompt counts, and how
  // the laptop's day went.
  std::istringstream lines(r.stdout_text);
  for (std::string line; std::getline(lines, line);)
    for (const char* mark : {"prompt(s)", "link back:", "new address:", "silent server:"})
      if (line.find(mark) != std::string::npos) std::printf("%s\n", line.c_str());
  EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
  // Two links of another kind, then the window phases through sudo (one of them killed on purpose) and one
  // through polkit.
  EXPECT_EQ(count(r.stdout_text, "[  PASSED  ] 1 test."), 11) << r.stdout_text;
  EXPECT_NE(r.stdout_text.find("ordinary_user: passed"), std::string::npos) << r.stdout_text << r.stderr_text;
}

}  // namespace
}  // namespace quenvar::testing
