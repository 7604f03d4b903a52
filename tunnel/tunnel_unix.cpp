// The WireGuard interface on Linux and macOS, driven by wg-quick as root.
//
// wg-quick addresses an interface by name only through /etc/wireguard/<name>.conf, so a
// connect copies the user's configuration there (root-only, mode 600 from the first
// byte). When that copy fails, wg-quick is pointed at the user's copy by its path instead.
#include "tunnel/search_path.hpp"
#include "tunnel/text.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

const char* const kSystemDir = "/etc/wireguard";
constexpr std::size_t kMaxErrorChars = 400;

ConnectResult connected(const std::filesystem::path& config) {
  return {true, "Connected. Your traffic is protected.", config, std::nullopt, "service"};
}

ConnectResult not_started(const std::string& error, const std::filesystem::path& config) {
  return {false, "Could not start VPN: " + text::prefix_chars(error, kMaxErrorChars), config, std::nullopt, "failed"};
}

// The first text that holds more than whitespace, trimmed; "failed" when none does.
std::string first_error(std::initializer_list<const std::string*> texts) {
  for (const auto* t : texts) {
    auto trimmed = text::trim(*t);
    if (!trimmed.empty()) return trimmed;
  }
  return "failed";
}

std::filesystem::path find_wg() {
  if (auto p = find_on_path("wg"); !p.empty()) return p;
  for (const char* fixed : {"/opt/homebrew/bin/wg", "/usr/local/bin/wg"})
    if (regular_file_exists(fixed)) return fixed;
  return {};
}

// The name write_config gives the user's copy (the same as the interface name for every
// name wg-quick accepts; never a path of its own).
std::filesystem::path user_copy(const std::string& iface) {
  return CONFIG_DIR() / (text::safe_name(iface, 80) + ".conf");
}

}  // namespace

std::string _wg_quick_interface_name(const std::string& tunnel_name) {
  std::string name;
  for (char c : tunnel_name) {
    if (c == ' ') continue;
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  name = text::prefix_chars(name, 15);
  return name.empty() ? "qv0" : name;
}

ConnectResult _connect_unix(const std::string& conf_text, const std::string& tunnel_name) {
  auto engine = ensure_wireguard_engine_unix();
  if (!engine.ok) return engine;
  const auto wg_quick = find_wg_quick();
  if (wg_quick.empty()) return {false, "wg-quick not found after install.", std::nullopt, std::nullopt, "failed"};

  const auto iface = _wg_quick_interface_name(tunnel_name);
  const auto config = write_config(iface, conf_text, ".conf");

  // An interface of this name left from before would make "up" fail.
  (void)_unix_run_privileged({wg_quick.string(), "down", iface}, 60);

  const std::string system_copy = std::string(kSystemDir) + "/" + config.filename().string();
  // umask 077 before anything is created: the copy never exists with wider permissions.
  const std::string script = "umask 077 && mkdir -p -- " + _shlex_quote(kSystemDir) + " && install -m 600 -- " +
                             _shlex_quote(config.string()) + " " + _shlex_quote(system_copy);
  const auto install = _unix_run_privileged({"bash", "-c", script}, 60);

  if (install.returncode != 0) {
    const auto up = _unix_run_privileged({wg_quick.string(), "up", config.string()}, 90);
    if (up.returncode == 0) return connected(config);
    return not_started(
        first_error({&up.stderr_text, &install.stderr_text, &up.stdout_text, &install.stdout_text}), config);
  }

  const auto up = _unix_run_privileged({wg_quick.string(), "up", iface}, 90);
  if (up.returncode == 0) return connected(config);
  return not_started(first_error({&up.stderr_text, &up.stdout_text}), config);
}

ConnectResult _disconnect_unix(const std::string& tunnel_name) {
  const ConnectResult done{true, "Disconnected.", std::nullopt, std::nullopt, "service"};
  const auto wg_quick = find_wg_quick();
  if (wg_quick.empty()) return done;
  const auto iface = _wg_quick_interface_name(tunnel_name);
  const auto down = _unix_run_privileged({wg_quick.string(), "down", iface}, 60);
  if (down.returncode != 0 && regular_file_exists(user_copy(iface)))
    (void)_unix_run_privileged({wg_quick.string(), "down", user_copy(iface).string()}, 60);
  return done;
}

bool _tunnel_running_unix(const std::string& tunnel_name) {
  const auto iface = _wg_quick_interface_name(tunnel_name);
  const auto wg = find_wg();
  try {
    if (wg.empty()) return _run({"ip", "link", "show", iface}, 10).returncode == 0;
    const auto r = _run({wg.string(), "show", iface}, 10);
    return r.returncode == 0 && !text::trim(r.stdout_text).empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quenvar::tunnel
