// The real tunnel: real wg-quick and wireguard-go in network namespaces made for the
// test, the client inside a sandbox (tests/support/netns/sandbox.sh) so the host's /etc
// and /run stay untouched. The client side is real_tunnel_inner.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {
namespace {

TEST(RealTunnel, ConnectPingDisconnectInNetworkNamespaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "real tunnel needs root (network namespaces, mounts)";
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "real tunnel needs /dev/net/tun";
  // The configuration names the service's server key; the server peer has the fixture's.
  std::string fixture_key = testing::read_file(QUENVAR_FIXTURES_DIR "/server.pub");
  while (!fixture_key.empty() && std::isspace(static_cast<unsigned char>(fixture_key.back()))) fixture_key.pop_back();
  if (fixture_key != QUENVAR_WG_SERVER_PUBLIC_KEY)
    GTEST_SKIP() << "real tunnel needs a build configured with -DQUENVAR_WG_SERVER_PUBLIC_KEY=" << fixture_key
                 << " (scripts/test does this)";

  const auto r = _run({"bash", QUENVAR_SANDBOX_SCRIPT, "--", QUENVAR_REAL_TUNNEL_INNER}, 300);
  if (r.returncode == 77) GTEST_SKIP() << r.stderr_text;
  EXPECT_EQ(r.returncode, 0) << r.stdout_text << r.stderr_text;
}

}  // namespace
}  // namespace quenvar::tunnel
