// The WireGuard interface on Linux and macOS, driven by wg-quick as root.
//
// wg-quick addresses an interface by name only through /etc/wireguard/<name>.conf, so a
// connect installs the configuration there (root-only, mode 600 from the first byte).
// Root never reads the user's folder where it can be avoided: the text reaches the root
// step on standard input. Only the macOS administrator dialog has no standard input;
// there root copies the user's file after checking, in the same script, that nobody but
// the user could have put or changed it. Root never runs wg-quick on the user's copy.
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "tunnel/search_path.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

const char* const SYSTEM_DIR = "/etc/wireguard";
constexpr std::size_t MAX_ERROR_CHARS = 400;

ConnectResult connected(const std::filesystem::path& config) {
  return {.ok = true, .message = "Connected. Your traffic is protected.", .config_path = config, .method = "service"};
}

ConnectResult not_started(const std::string& error, const std::filesystem::path& config) {
  return {.ok = false,
          .message = "Could not start VPN: " + text::first_chars(error, MAX_ERROR_CHARS),
          .config_path = config,
          .method = "failed"};
}

// The first text that holds more than whitespace, trimmed; "failed" when none does.
std::string first_error(std::initializer_list<const std::string*> texts) {
  for (const auto* t : texts) {
    auto trimmed = text::trim(*t);
    if (!trimmed.empty()) return trimmed;
  }
  return "failed";
}

std::filesystem::path find_wg() { return find_on_path_or("wg", {"/opt/homebrew/bin/wg", "/usr/local/bin/wg"}); }

}  // namespace

std::string _wg_quick_interface_name(const std::string& tunnel_name) {
  std::string name;
  for (char c : tunnel_name) {
    if (c == ' ') continue;
    name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  name = text::first_chars(name, 15);
  return name.empty() ? "qv0" : name;
}

std::string system_copy_script(const std::filesystem::path& system_copy, const std::filesystem::path& user_copy,
                                unsigned uid) {
  const auto dir = system_copy.parent_path();
  const auto temp = dir / ("." + system_copy.filename().string() + ".XXXXXX");
  std::string script;
  std::string source = "cat";
  if (!user_copy.empty()) {
    // find without -L looks at a link itself, so a link is never taken for the file.
    const std::string id = std::to_string(uid);
    script = "src=" + _shlex_quote(user_copy.string()) + "; dir=" + _shlex_quote(user_copy.parent_path().string()) +
             "; if [ -z \"$(find \"$src\" -prune -type f -user " + id +
             " -perm 600)\" ] || [ -z \"$(find \"$dir\" -prune -type d -user " + id +
             " ! -perm -g+w ! -perm -o+w)\" ]; then echo \"Refusing to copy $src: the file and its folder must be "
             "yours alone.\" >&2; exit 1; fi; ";
    source = "cat < \"$src\"";
  }
  // umask 077 before anything is created: neither the folder nor the copy ever exists
  // with wider permissions; the rename replaces the copy in one step.
  script += "umask 077 && mkdir -p -- " + _shlex_quote(dir.string()) + " && t=$(mktemp " + _shlex_quote(temp.string()) +
            ") && { " + source + " > \"$t\" && mv -f -- \"$t\" " + _shlex_quote(system_copy.string()) +
            " || { rm -f -- \"$t\"; exit 1; }; }";
  return script;
}

ConnectResult _connect_unix(const std::string& conf_text, const std::string& tunnel_name) {
  auto engine = ensure_wireguard_engine_unix();
  if (!engine.ok) return engine;
  const auto wg_quick = find_wg_quick();
  if (wg_quick.empty()) return {.ok = false, .message = "wg-quick not found after install.", .method = "failed"};

  const auto iface = _wg_quick_interface_name(tunnel_name);
  const auto config = write_config(iface, conf_text, ".conf");

  // An interface of this name left from before would make "up" fail.
  (void)_unix_run_privileged({wg_quick.string(), "down", iface}, 60);

  const auto system_copy = std::filesystem::path(SYSTEM_DIR) / config.filename();
  const auto shell = root_shell().string();
  ProcessResult install;
  if (privileged_input_supported()) {
    // The text as written to the user's copy (line feeds only); never on a command line.
    install = _unix_run_privileged({shell, "-c", system_copy_script(system_copy)}, 60, text::crlf_to_lf(conf_text));
  } else {
    install = _unix_run_privileged({shell, "-c", system_copy_script(system_copy, config, current_uid())}, 60);
  }
  if (install.returncode != 0)
    return not_started(first_error({&install.stderr_text, &install.stdout_text}), config);

  const auto up = _unix_run_privileged({wg_quick.string(), "up", iface}, 90);
  if (up.returncode == 0) return connected(config);
  return not_started(first_error({&up.stderr_text, &up.stdout_text}), config);
}

ConnectResult _disconnect_unix(const std::string& tunnel_name) {
  const ConnectResult done{.ok = true, .message = "Disconnected.", .method = "service"};
  const auto wg_quick = find_wg_quick();
  if (wg_quick.empty()) return done;
  const auto down = _unix_run_privileged({wg_quick.string(), "down", _wg_quick_interface_name(tunnel_name)}, 60);
  // A dismissed password prompt or a failing tool leaves the interface up; what any user
  // can see decides, and the tool's own words say why.
  if (_tunnel_running_unix(tunnel_name)) {
    auto why = first_error({&down.stderr_text, &down.stdout_text});
    if (down.returncode == 0 || why == "failed") why = "The VPN is still running.";
    return {.ok = false, .message = text::first_chars(why, MAX_ERROR_CHARS), .method = "failed"};
  }
  return done;
}

bool _tunnel_running_unix(const std::string& tunnel_name) {
  const auto iface = _wg_quick_interface_name(tunnel_name);
  if (SYSTEM() == "Darwin" ? wireguard_link_up_darwin(iface) : wireguard_link_up_linux(iface)) return true;
  // Reading the device itself needs root; where the program has it, wg answers too.
  if (!platform::running_as_root()) return false;
  const auto wg = find_wg();
  if (wg.empty()) return false;
  try {
    const auto r = _run({wg.string(), "show", iface}, 10);
    return r.returncode == 0 && !text::trim(r.stdout_text).empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quenvar::tunnel
