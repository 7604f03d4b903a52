// The program's side of the real leak-protection test (real_guard.sh): tunnel control's
// connect, disconnect and the unprivileged readers, as the window calls them, one per run.
//   real_guard_inner connect [block-local-network] | reconnect | disconnect | state
// Prints one line: "ok: <message>" or "failed: <message>"; state prints
// "leak=<0|1> dns=<NOT_APPLIED|THROUGH_TUNNEL|RESET>". Exit status 0 for ok.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "service/wireguard_conf.hpp"
#include "tunnel/vpn_manager.hpp"

namespace {

std::string key_from(const std::string& file) {
  std::ifstream in(file);
  std::string key;
  std::getline(in, key);
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  namespace tunnel = quenvar::tunnel;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "state") {
    const auto dns = tunnel::dns_state();
    std::cout << "leak=" << (tunnel::leak_protection_on() ? 1 : 0) << " dns="
              << (dns == tunnel::DnsState::NOT_APPLIED      ? "NOT_APPLIED"
                  : dns == tunnel::DnsState::THROUGH_TUNNEL ? "THROUGH_TUNNEL"
                                                            : "RESET")
              << "\n";
    return 0;
  }
  tunnel::ConnectResult r;
  if (verb == "connect" || verb == "reconnect") {
    quenvar::service::UserAccount account;
    account.wg_private_key = key_from(QUENVAR_FIXTURES_DIR "/client.key");
    account.wg_ip = std::getenv("QVT_CLIENT_TUNNEL_IP");
    quenvar::service::Server server;
    server.ip = std::getenv("QVT_SERVER_IP");
    tunnel::ConnectOptions options;
    options.allow_local_network = !(argc > 2 && std::string(argv[2]) == "block-local-network");
    options.reconnect = verb == "reconnect";
    r = tunnel::connect_wireguard(quenvar::service::build_wireguard_conf(account, server), tunnel::TUNNEL_NAME,
                                  options);
  } else if (verb == "disconnect") {
    r = tunnel::disconnect_wireguard();
  } else {
    std::cerr << "usage: real_guard_inner connect [block-local-network] | reconnect | disconnect | state\n";
    return 2;
  }
  std::cout << (r.ok ? "ok: " : "failed: ") << r.message << "\n";
  return r.ok ? 0 : 1;
}
