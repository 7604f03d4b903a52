// The Windows tunnel: WireGuard for Windows runs each tunnel as a service it installs
// from a configuration file ("WireGuardTunnel$" + the tunnel name). Installing and
// removing the service needs administrator rights, so a user without them sees the
// elevation prompt once for the removal of an old service and once for the install.
#include <chrono>
#include <exception>
#include <thread>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "tunnel/results.hpp"
#include "tunnel/windows/windows.hpp"

namespace quenvar::tunnel {
namespace fs = std::filesystem;

int _win_wg_call(const std::string& wg, const std::string& switch_, const std::string& arg) {
  if (_win_is_admin()) {
    try {
      return _run({wg, switch_, arg}, 90).returncode;
    } catch (const std::exception&) {
      return EXIT_NO_CODE;
    }
  }
  return _win_run_elevated(wg, {switch_, arg}, 90);
}

ConnectResult _connect_windows(const std::string& conf_text, const std::string& tunnel_name) {
  if (find_wireguard_exe().empty()) {
    ConnectResult installed = install_wireguard_engine_windows();
    if (!installed.ok) return installed;
  }
  const fs::path wg_path = find_wireguard_exe();
  if (wg_path.empty()) return engine_not_available();
  const std::string wg = platform::path_to_utf8(wg_path);

  const fs::path conf = write_config(tunnel_name, conf_text, ".conf");
  // A service of the same name from an earlier connect would make the install fail.
  (void)_win_wg_call(wg, "/uninstalltunnelservice", tunnel_name);
  const int code = _win_wg_call(wg, "/installtunnelservice", platform::path_to_utf8(conf));
  if (code == 0) {
    // Give the service a moment to bring the tunnel up before reporting success.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return connected(conf);
  }
  if (approval_refused(code)) return needs_approval(Step::CONNECT, conf);
  return failed_with_code(Step::CONNECT, code, conf);
}

ConnectResult _disconnect_windows(const std::string& tunnel_name) {
  const fs::path wg = find_wireguard_exe();
  if (wg.empty()) return disconnected();
  const int code = _win_wg_call(platform::path_to_utf8(wg), "/uninstalltunnelservice", tunnel_name);
  // The exit code does not prove the tunnel gone (a refused prompt leaves it running):
  // the service manager, asked without elevation, has the last word.
  if (_tunnel_running_windows(tunnel_name)) {
    if (approval_refused(code)) return needs_approval(Step::DISCONNECT);
    return failed_with_code(Step::DISCONNECT, code);
  }
  // 1 and 2: no such service. Neither is worth an error.
  if (code == 0 || code == EXIT_WG_NO_SUCH_TUNNEL_1 || code == EXIT_WG_NO_SUCH_TUNNEL_2 || approval_refused(code))
    return disconnected();
  return disconnect_requested();
}

bool _tunnel_running_windows(const std::string& tunnel_name) {
  try {
    const ProcessResult r = _run({"sc", "query", "WireGuardTunnel$" + tunnel_name}, 15);
    return text::ascii_upper(r.stdout_text + r.stderr_text).find("RUNNING") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quenvar::tunnel
