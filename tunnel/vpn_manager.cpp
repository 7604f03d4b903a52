// The public operations of tunnel control: finding the WireGuard engine and dispatching
// connect, disconnect and the running check to the routines of the running system.
#include "tunnel/vpn_manager.hpp"

#include "tunnel/results.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix_routines.hpp"
#include "tunnel/windows/windows_routines.hpp"

namespace quenvar::tunnel {
namespace {

// The match is exact, so "Windows" and unknown names both give false; the callers test for Windows
// first and treat what is left as unsupported.
bool is_unix(const std::string& system) { return system == "Linux" || system == "Darwin"; }

}  // namespace

// Looks for either engine whatever the system is, and installs nothing.
bool engine_ready() { return !find_wireguard_exe().empty() || !find_wg_quick().empty(); }

ConnectResult ensure_wireguard_engine() {
  if (SYSTEM() == "Windows") {
    if (!find_wireguard_exe().empty()) return engine_present();
    return install_wireguard_engine_windows();
  }
  // There is no unsupported case here, unlike in connect_wireguard: a name other than "Windows" or
  // "Darwin" takes the Linux package manager route.
  return ensure_wireguard_engine_unix();
}

ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name) {
  return connect_wireguard(conf_text, tunnel_name, ConnectOptions{});
}

ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name,
                                const ConnectOptions& options) {
  const auto system = SYSTEM();
  if (system == "Windows") return _connect_windows(conf_text, tunnel_name);
  if (is_unix(system)) return _connect_unix(conf_text, tunnel_name, options);
  return unsupported(system);
}

ConnectResult disconnect_wireguard(const std::string& tunnel_name) {
  const auto system = SYSTEM();
  if (system == "Windows") return _disconnect_windows(tunnel_name);
  if (is_unix(system)) return _disconnect_unix(tunnel_name);
  // On an unsupported system connect_wireguard starts nothing, so there is nothing to take down
  // and the call succeeds.
  return disconnected();
}

bool tunnel_running(const std::string& tunnel_name) {
  const auto system = SYSTEM();
  if (system == "Windows") return _tunnel_running_windows(tunnel_name);
  if (is_unix(system)) return _tunnel_running_unix(tunnel_name);
  return false;
}

// The system is tested first, so on macOS the marker is not read here; _disconnect_unix calls
// leak_protection_on_unix directly, without this test.
bool leak_protection_on() { return SYSTEM() == "Linux" && leak_protection_on_unix(); }

DnsState dns_state() { return SYSTEM() == "Linux" ? dns_state_unix() : DnsState::NOT_APPLIED; }

std::filesystem::path find_openvpn_exe() { return {}; }

ConnectResult connect_openvpn(const std::string&, const std::string&) { return openvpn_unused(); }

// connect_openvpn starts no process, so the argument is ignored, nullopt included, and nothing is
// stopped.
ConnectResult disconnect_openvpn(std::optional<long long>) { return disconnected(); }

}  // namespace quenvar::tunnel
