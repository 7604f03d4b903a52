// Leak protection with real nftables, the real helper, tunnel control and a real
// wireguard-go server, in network namespaces (tests/support/netns/sandbox.sh): the cases
// are in real_guard.sh, the program's side in real_guard_inner.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::testing {
namespace {

TEST(RealTunnel, LeakProtectionHoldsWhenTheTunnelDiesAndDisconnectRestores) {
  if (::geteuid() != 0) GTEST_SKIP() << "real tunnel needs root (network namespaces, mounts)";
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "real tunnel needs /dev/net/tun";
  std::string fixture_key = read_file(QUENVAR_FIXTURES_DIR "/server.pub");
  while (!fixture_key.empty() && std::isspace(static_cast<unsigned char>(fixture_key.back()))) fixture_key.pop_back();
  if (fixture_key != QUENVAR_WG_SERVER_PUBLIC_KEY)
    GTEST_SKIP() << "real tunnel needs a build configured with -DQUENVAR_WG_SERVER_PUBLIC_KEY=" << fixture_key;
  const auto r = tunnel::_run({"bash", QUENVAR_SANDBOX_SCRIPT, "--", "bash", QUENVAR_REAL_GUARD_SCRIPT,
                               QUENVAR_REAL_GUARD_INNER, QUENVAR_HELPER_PATH},
                              300);
  if (r.returncode == 77) GTEST_SKIP() << r.stderr_text;
  std::cout << r.stdout_text;
  EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
}

}  // namespace
}  // namespace quenvar::testing
