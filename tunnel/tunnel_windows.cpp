// The Windows tunnel: WireGuard for Windows runs each tunnel as a service it installs
// from a configuration file ("WireGuardTunnel$" + the tunnel name). Installing and
// removing the service needs administrator rights, so a user without them sees the
// elevation prompt once for the removal of an old service and once for the install.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/platform.hpp"
#include "tunnel/windows.hpp"

namespace quenvar::tunnel {
namespace fs = std::filesystem;

namespace {

ConnectResult result(bool ok, std::string message, std::string method,
                     std::optional<fs::path> config_path = std::nullopt) {
  ConnectResult r;
  r.ok = ok;
  r.message = std::move(message);
  r.config_path = std::move(config_path);
  r.method = std::move(method);
  return r;
}

}  // namespace

int _win_wg_call(const std::string& wg, const std::string& switch_, const std::string& arg) {
  if (_win_is_admin()) {
    try {
      return _run({wg, switch_, arg}, 90).returncode;
    } catch (const std::exception&) {
      return -1;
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
  if (wg_path.empty()) return result(false, "VPN engine not available.", "failed");
  const std::string wg = platform::path_to_utf8(wg_path);

  const fs::path conf = write_config(tunnel_name, conf_text, ".conf");
  // A service of the same name from an earlier connect would make the install fail.
  (void)_win_wg_call(wg, "/uninstalltunnelservice", tunnel_name);
  const int code = _win_wg_call(wg, "/installtunnelservice", platform::path_to_utf8(conf));
  if (code == 0) {
    // Give the service a moment to bring the tunnel up before reporting success.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    return result(true, "Connected. Your traffic is protected.", "service", conf);
  }
  if (code == -1 || code == 1223)
    return result(false, "Connection needs Administrator approval (Windows UAC). Click Connect again and choose Yes.",
                  "failed", conf);
  return result(false, "Could not start VPN (code " + std::to_string(code) + "). Try Connect again.", "failed", conf);
}

ConnectResult _disconnect_windows(const std::string& tunnel_name) {
  const fs::path wg = find_wireguard_exe();
  if (wg.empty()) return result(true, "Disconnected.", "service");
  const int code = _win_wg_call(platform::path_to_utf8(wg), "/uninstalltunnelservice", tunnel_name);
  // The exit code does not prove the tunnel gone (a refused prompt leaves it running):
  // the service manager, asked without elevation, has the last word.
  if (_tunnel_running_windows(tunnel_name)) {
    if (code == -1 || code == 1223)
      return result(false, "Disconnecting needs Administrator approval (Windows UAC). Click Disconnect again and choose Yes.",
                    "failed");
    return result(false, "Could not stop VPN (code " + std::to_string(code) + "). Try Disconnect again.", "failed");
  }
  // 1 and 2: no such service. Neither is worth an error.
  if (code == 0 || code == 1 || code == 2 || code == -1 || code == 1223)
    return result(true, "Disconnected.", "service");
  return result(true, "Disconnect requested.", "service");
}

bool _tunnel_running_windows(const std::string& tunnel_name) {
  try {
    const ProcessResult r = _run({"sc", "query", "WireGuardTunnel$" + tunnel_name}, 15);
    std::string text = r.stdout_text + r.stderr_text;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text.find("RUNNING") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quenvar::tunnel
