// The client side of the real-tunnel test. tests/support/netns/sandbox.sh runs it as root
// inside the client network namespace, with a private /run and a throw-away /etc, while a
// wireguard-go server peer answers in the server namespace. Not run on its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "service/wireguard_conf.hpp"
#include "tests/support/temp_dir.hpp"
#include "tunnel/run/run.hpp"
#include "tunnel/vpn_manager.hpp"

#ifndef QUENVAR_FIXTURES_DIR
#error "QUENVAR_FIXTURES_DIR must name tests/support/fixtures"
#endif

namespace quenvar::tunnel {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string sh(const std::string& command) {
  const auto r = _run({"sh", "-c", command}, 30);
  return r.stdout_text;
}

long long server_received_bytes() {
  // "<peer key>\t<received>\t<sent>" for the one peer of the server.
  const auto r =
      _run({"ip", "netns", "exec", env("QVT_SERVER_NS"), "wg", "show", env("QVT_SERVER_IF"), "transfer"}, 30);
  const auto tab = r.stdout_text.find('\t');
  return tab == std::string::npos ? -1 : std::stoll(r.stdout_text.substr(tab + 1));
}

void expect_up_and_passing_traffic(const std::string& conf) {
  EXPECT_TRUE(tunnel_running());
  EXPECT_NE(sh("ip link show quenvar").find(",UP"), std::string::npos);
  EXPECT_NE(sh("cat /etc/resolv.conf").find("nameserver " + std::string(service::WG_DNS)), std::string::npos);
  // The system copy: root's, mode 600, the configuration as written.
  struct stat st {};
  ASSERT_EQ(::stat("/etc/wireguard/quenvar.conf", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(testing::read_file("/etc/wireguard/quenvar.conf"), conf);

  const auto rx0 = server_received_bytes();
  const auto ping = _run({"ping", "-n", "-q", "-c", "3", "-i", "0.2", "-W", "2", env("QVT_SERVER_TUNNEL_IP")}, 30);
  EXPECT_EQ(ping.returncode, 0) << ping.stdout_text << ping.stderr_text;
  const auto rx1 = server_received_bytes();
  EXPECT_GE(rx1 - rx0, 3 * 84) << "server counters " << rx0 << " -> " << rx1;
}

// True when /etc is the sandbox's throw-away overlay, so changing it cannot reach the host.
bool etc_is_sandbox_overlay() {
  std::ifstream mounts("/proc/self/mountinfo");
  bool overlay = false;
  for (std::string line; std::getline(mounts, line);)
    if (line.find(" /etc ") != std::string::npos) overlay = line.find(" overlay qvt-etc ") != std::string::npos;
  return overlay;
}

TEST(RealTunnel, ConnectTwiceThenDisconnect) {
  ASSERT_FALSE(env("QVT_SERVER_IP").empty()) << "run through tests/support/netns/sandbox.sh";
  ASSERT_TRUE(etc_is_sandbox_overlay()) << "run through tests/support/netns/sandbox.sh";
  // The connect must create the folder itself, owner-only.
  std::filesystem::remove_all("/etc/wireguard");
  service::UserAccount account;
  account.username = "tester";
  account.wg_private_key = testing::read_file(QUENVAR_FIXTURES_DIR "/client.key");
  while (!account.wg_private_key.empty() && std::isspace(static_cast<unsigned char>(account.wg_private_key.back())))
    account.wg_private_key.pop_back();
  account.wg_ip = env("QVT_CLIENT_TUNNEL_IP");
  service::Server server;
  server.id = 1;
  server.ip = env("QVT_SERVER_IP");
  const auto conf = service::build_wireguard_conf(account, server);
  ASSERT_NE(conf.find("Endpoint = " + server.ip + ":" + env("QVT_SERVER_PORT") + "\n"), std::string::npos) << conf;

  const auto rules4 = sh("ip -4 rule"), rules6 = sh("ip -6 rule"), resolv = sh("cat /etc/resolv.conf");
  ASSERT_FALSE(tunnel_running());

  for (int round = 1; round <= 2; ++round) {
    if (round == 2) {
      struct stat dir {};
      ASSERT_EQ(::stat("/etc/wireguard", &dir), 0);
      EXPECT_EQ(dir.st_mode & 07777, 0700u);
    }
    SCOPED_TRACE("connect #" + std::to_string(round));  // the second finds the first one up
    const auto r = connect_wireguard(conf);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Connected. Your traffic is protected.");
    EXPECT_EQ(r.method, "service");
    EXPECT_EQ(r.config_path, CONFIG_DIR() / "quenvar.conf");
    expect_up_and_passing_traffic(conf);
  }

  const auto d = disconnect_wireguard();
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.message, "Disconnected.");
  EXPECT_FALSE(tunnel_running());
  EXPECT_NE(_run({"ip", "link", "show", "quenvar"}, 30).returncode, 0);
  EXPECT_EQ(sh("ip -4 rule"), rules4);
  EXPECT_EQ(sh("ip -6 rule"), rules6);
  EXPECT_EQ(sh("cat /etc/resolv.conf"), resolv);
  EXPECT_EQ(sh("nft list tables | grep wg-quick"), "");
}

}  // namespace
}  // namespace quenvar::tunnel
