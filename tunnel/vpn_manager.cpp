// The public operations of tunnel control: finding the WireGuard engine and dispatching
// connect, disconnect and the running check to the routines of the running system.
#include "tunnel/vpn_manager.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/activity_log.hpp"
#include "tunnel/results.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix.hpp"
#include "tunnel/windows/windows.hpp"

namespace quenvar::tunnel {
namespace {

bool is_unix(const std::string& system) { return system == "Linux" || system == "Darwin"; }

// Atomic because the test may be set on one thread while a worker thread is about to run a
// program; null means no check.
std::atomic<bool (*)()> ui_event_test{nullptr};

}  // namespace

std::filesystem::path find_wg_quick() { return find_on_path_or("wg-quick", WG_QUICK_PLACES); }

std::filesystem::path find_wireguard_exe() {
  // Outside Windows this searches PATH alone; the fixed places in WG_QUICK_PLACES are covered by
  // find_wg_quick, which is why engine_ready asks both.
  if (SYSTEM() != "Windows") return find_on_path("wg-quick");
  const std::filesystem::path candidates[] = {
      find_on_path("wireguard"),
      "C:\\Program Files\\WireGuard\\wireguard.exe",
      "C:\\Program Files (x86)\\WireGuard\\wireguard.exe",
  };
  // The PATH result comes first and may be empty, so it is tested before the file check.
  for (const auto& c : candidates)
    if (!c.empty() && regular_file_exists(c)) return c;
  return {};
}

void set_ui_event_test(bool (*handling_ui_event)()) { ui_event_test = handling_ui_event; }

void _refuse_run_in_ui_event(const std::vector<std::string>& args) {
  // Loaded once, so the pointer tested for null is the same one that is called even if
  // set_ui_event_test runs in between.
  const auto test = ui_event_test.load();
  if (!test || !test()) return;
  std::fprintf(stderr, "quenvar: %s run while the window handles an event; run it on a worker\n",
               args.empty() ? "a program" : args.front().c_str());
  // Aborts instead of throwing: callers such as _tunnel_running_windows catch std::exception and
  // would turn the mistake into an ordinary "not running".
  std::abort();
}

void _log_step(const std::vector<std::string>& args, int exit_code, const std::string& error_output) {
  // The program and its first words, as file names; a long word (a script) is left out.
  std::string tool;
  // For example, {"/usr/bin/wg-quick", "down", "quenvar"} is recorded as "wg-quick down quenvar",
  // and {"/bin/bash", "-c", script} as "bash -c" followed by an ellipsis. The first long or spaced
  // word also drops everything after it.
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) {
    std::string word = args[i];
    if (word.size() > 40 || word.find(' ') != std::string::npos) {
      tool += " \xE2\x80\xA6";
      break;
    }
    // A word that ends in a slash is kept whole, since cutting it there would leave nothing.
    if (const auto slash = word.find_last_of("/\\"); slash != std::string::npos && slash + 1 < word.size())
      word = word.substr(slash + 1);
    tool += (tool.empty() ? "" : " ") + word;
  }
  platform::activity_log::step(tool, exit_code, error_output);
}

bool engine_ready() { return !find_wireguard_exe().empty() || !find_wg_quick().empty(); }

ConnectResult ensure_wireguard_engine() {
  if (SYSTEM() == "Windows") {
    if (!find_wireguard_exe().empty()) return engine_present();
    return install_wireguard_engine_windows();
  }
  return ensure_wireguard_engine_unix();
}

ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name) {
  const auto system = SYSTEM();
  if (system == "Windows") return _connect_windows(conf_text, tunnel_name);
  if (is_unix(system)) return _connect_unix(conf_text, tunnel_name);
  return unsupported(system);
}

ConnectResult disconnect_wireguard(const std::string& tunnel_name) {
  const auto system = SYSTEM();
  if (system == "Windows") return _disconnect_windows(tunnel_name);
  if (is_unix(system)) return _disconnect_unix(tunnel_name);
  // On an unsupported system connect_wireguard never starts a tunnel, so disconnecting reports
  // success rather than an error.
  return disconnected();
}

bool tunnel_running(const std::string& tunnel_name) {
  const auto system = SYSTEM();
  if (system == "Windows") return _tunnel_running_windows(tunnel_name);
  if (is_unix(system)) return _tunnel_running_unix(tunnel_name);
  return false;
}

std::filesystem::path find_openvpn_exe() { return {}; }

ConnectResult connect_openvpn(const std::string&, const std::string&) { return openvpn_unused(); }

ConnectResult disconnect_openvpn(std::optional<long long>) { return disconnected(); }

}  // namespace quenvar::tunnel
