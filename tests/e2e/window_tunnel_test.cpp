// The window end to end on a real tunnel: the real window under the test's X server,
// the demo account service, real wg-quick and wireguard-go in network namespaces made by
// tests/support/netns/sandbox.sh. The window side is window_tunnel_inner.cpp, run twice
// in one sandbox so the second process finds the tunnel the first one left up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "tests/support/temp_dir.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::testing {
namespace {

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WindowRealTunnel, ConnectDisconnectAndOutliveTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "real tunnel needs root (network namespaces, mounts)";
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "real tunnel needs /dev/net/tun";
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the window needs an X display (scripts/test starts Xvfb)";
  std::string fixture_key = read_file(QUENVAR_FIXTURES_DIR "/server.pub");
  while (!fixture_key.empty() && std::isspace(static_cast<unsigned char>(fixture_key.back()))) fixture_key.pop_back();
  if (fixture_key != QUENVAR_WG_SERVER_PUBLIC_KEY)
    GTEST_SKIP() << "real tunnel needs a build configured with -DQUENVAR_WG_SERVER_PUBLIC_KEY=" << fixture_key
                 << " (scripts/test does this)";

  // Pictures of the main screen, connected and not, for a person to look at.
  if (!std::getenv("QUENVAR_E2E_SCREENSHOTS")) {
    std::filesystem::create_directories(QUENVAR_E2E_SCREENSHOT_DIR);
    ::setenv("QUENVAR_E2E_SCREENSHOTS", QUENVAR_E2E_SCREENSHOT_DIR, 1);
  }
  // Two processes, one after the other; the second only when the first passed.
  const std::string phases =
      "\"$0\" --gtest_filter=WindowTunnel.FirstRun && \"$0\" --gtest_filter=WindowTunnel.SecondRun";
  const auto r = tunnel::_run(
      {"bash", QUENVAR_SANDBOX_SCRIPT, "--", "bash", "-c", phases, QUENVAR_WINDOW_TUNNEL_INNER}, 300);
  if (r.returncode == 77) GTEST_SKIP() << r.stderr_text;
  EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
  EXPECT_EQ(count(r.stdout_text, "[  PASSED  ] 1 test."), 2) << r.stdout_text;
}

}  // namespace
}  // namespace quenvar::testing
