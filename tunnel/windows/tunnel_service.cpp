// The Windows tunnel: WireGuard for Windows runs each tunnel as a service it installs
// from a configuration file ("WireGuardTunnel$" + the tunnel name). Installing and
// removing the service needs administrator rights. Two routes:
// - The installed program (quenvar-helper.exe beside it in Program Files, which only
//   administrators can change): Connect is one run of the helper, which checks the
//   configuration, copies it where only administrators can write and replaces the
//   service; Disconnect is one run too. A user without administrator rights sees one
//   elevation prompt for each.
// - Anything else (a build tree, a copy in a user's folder): wireguard.exe itself, once
//   to remove an old service and once to install the new one, each elevated on its own,
//   so such a user sees two prompts per Connect. A helper that the user could swap is
//   never elevated.
// Either way the configuration is checked against the program's own form first, and an
// elevated program runs the tools directly, without a prompt (_win_run_as_admin).
#include <chrono>
#include <exception>
#include <thread>

#include "platform/admin_only.hpp"
#include "platform/cancel.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/results.hpp"
#include "tunnel/windows/windows_routines.hpp"

namespace quenvar::tunnel {
namespace fs = std::filesystem;

int _win_wg_call(const std::string& wg, const std::string& switch_, const std::string& arg) {
  return _win_run_as_admin(wg, {switch_, arg}, 90).code;
}

fs::path protected_helper() {
  const fs::path helper = platform::program_dir() / "quenvar-helper.exe";
  std::error_code ec;
  if (!fs::is_regular_file(helper, ec) || !platform::admin_only_file(helper)) return {};
  return helper;
}

ConnectResult _connect_windows(const std::string& conf_text, const std::string& tunnel_name) {
  // What would be installed is checked before anything asks for an approval (the engine's
  // install included): the helper checks it again, wireguard.exe's own route never does.
  const std::string checked = text::crlf_to_lf(conf_text);
  if (const auto why = platform::check_wireguard_form(checked); !why.empty()) return configuration_refused(why);

  if (find_wireguard_exe().empty()) {
    ConnectResult installed = install_wireguard_engine_windows();
    if (!installed.ok) return installed;
  }
  const fs::path wg_path = find_wireguard_exe();
  if (wg_path.empty()) return engine_not_available();
  const std::string wg = platform::path_to_utf8(wg_path);

  const fs::path conf = write_config(tunnel_name, checked, ".conf");
  int code = 0;
  if (const fs::path helper = protected_helper(); !helper.empty()) {
    // The helper's own steps take at most 135 s; the rest is for the prompt.
    code = _win_run_as_admin(platform::path_to_utf8(helper), {"connect", platform::path_to_utf8(conf)}, 180).code;
  } else {
    // A service of the same name from an earlier connect would make the install fail.
    (void)_win_wg_call(wg, "/uninstalltunnelservice", tunnel_name);
    code = _win_wg_call(wg, "/installtunnelservice", platform::path_to_utf8(conf));
  }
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
  const fs::path helper = protected_helper();
  const int code = helper.empty() ? _win_wg_call(platform::path_to_utf8(wg), "/uninstalltunnelservice", tunnel_name)
                                  : _win_run_as_admin(platform::path_to_utf8(helper), {"disconnect"}, 90).code;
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
  } catch (const platform::Cancelled&) {
    throw;  // not an answer: a disconnect would take it for "the tunnel is down"
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quenvar::tunnel
