// The WireGuard interface on Linux and macOS, driven by wg-quick as root.
//
// wg-quick addresses an interface by name only through /etc/wireguard/<name>.conf, so a
// connect installs the configuration there (root-only, mode 600 from the first byte).
// Every user action asks for one approval: a connect is one elevated run, a disconnect
// another.
//   - With the root helper installed (installed_helper), the run is "quenvar-helper
//     connect" (with "block-local-network" when the caller asks for it) with the
//     configuration on standard input, or "quenvar-helper disconnect". The helper checks
//     the configuration itself and can do nothing else, so a kept polkit approval for it
//     lets nobody run anything else as root. On Linux it also loads the leak protection
//     table and applies the name server itself, and its disconnect removes both even when
//     the interface is already gone: a disconnect always runs it.
//   - Without it (a build tree, a copy in the home folder), one bash script does the
//     steps: take down, copy from standard input, bring up by name. wg-quick applies the
//     DNS line; no leak protection is loaded (only the installed helper protects). On
//     macOS the administrator dialog has no standard input: root copies the user's file
//     after checking, in the same script, that nobody but the user could have put or
//     changed it.
// The configuration is checked against the program's own form before anything asks for
// an approval. Root never runs wg-quick on the user's copy.
#include "platform/cancel.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/failure_help.hpp"
#include "tunnel/results.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {
namespace {

const char* const SYSTEM_DIR = "/etc/wireguard";
constexpr std::size_t MAX_ERROR_CHARS = 400;
// The steps' own bounds (take down 60 s, copy 60 s, bring up 90 s; the helper bounds
// its steps itself) and time to answer the password dialog.
constexpr double CONNECT_TIMEOUT = 300;
constexpr double DISCONNECT_TIMEOUT = 150;
// The only interface the helper serves: the one of TUNNEL_NAME.
const char* const HELPER_INTERFACE = "quenvar";
// The helper's word for a connect that blocks the local network, and its exit code for a
// tunnel up whose name server could not be applied (helper/skeleton.hpp).
const char* const HELPER_BLOCK_LOCAL_NETWORK = "block-local-network";
constexpr int HELPER_EXIT_DNS_FAILED = 71;

std::optional<std::filesystem::path> helper_path_override;

// What went wrong, from the first stream that holds more than whitespace (standard
// error before standard output): its cause, not the tools' echo and banners; "failed"
// when both are empty.
std::string cause_of(const ProcessResult& r) {
  for (const auto* t : {&r.stderr_text, &r.stdout_text}) {
    auto cause = tool_error_cause(*t);
    if (!cause.empty()) return cause;
  }
  return "failed";
}

// The help is matched on everything the tools said, before anything is cut.
std::string help_for(const ProcessResult& r) { return failure_help(r.stderr_text + "\n" + r.stdout_text, SYSTEM()); }

ConnectResult not_started(const ProcessResult& r, const std::filesystem::path& config, Step step) {
  if (approval_not_given(r.approval_failure)) return approval_not_given(step, r.approval_failure, help_for(r), config);
  return start_failed(text::first_chars(cause_of(r), MAX_ERROR_CHARS), config, help_for(r));
}

std::filesystem::path find_wg() { return find_on_path_or("wg", {"/opt/homebrew/bin/wg", "/usr/local/bin/wg"}); }

}  // namespace

std::string _wg_quick_interface_name(const std::string& tunnel_name) {
  std::string name;
  for (char c : tunnel_name)
    if (c != ' ') name += c;
  name = text::first_chars(text::ascii_lower(name), 15);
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

std::string connect_script(const std::filesystem::path& wg_quick, const std::string& iface,
                           const std::filesystem::path& system_copy, const std::filesystem::path& user_copy,
                           unsigned uid) {
  const auto wg = _shlex_quote(wg_quick.string()), name = _shlex_quote(iface);
  // An interface of this name left from before would make "up" fail; its own failure
  // (nothing to take down) says nothing and is not shown.
  return wg + " down " + name + " </dev/null >/dev/null 2>&1; ( " + system_copy_script(system_copy, user_copy, uid) +
         " ) || exit 1; exec " + wg + " up " + name + " </dev/null";
}

std::filesystem::path installed_helper() {
  const auto path = helper_path_override.value_or(HELPER_PATH);
  return platform::root_owned_file(path).empty() ? std::filesystem::path() : path;
}

void seams::set_helper_path(std::optional<std::filesystem::path> path) { helper_path_override = std::move(path); }

ConnectResult _connect_unix(const std::string& conf_text, const std::string& tunnel_name,
                            const ConnectOptions& options) {
  // What root would be given is checked before anything asks for an approval.
  const auto text = text::crlf_to_lf(conf_text);
  if (const auto why = platform::check_wireguard_form(text); !why.empty()) return configuration_refused(why);

  auto engine = ensure_wireguard_engine_unix();
  if (!engine.ok) return engine;
  const auto wg_quick = find_wg_quick();
  if (wg_quick.empty()) return wg_quick_missing();

  const auto iface = _wg_quick_interface_name(tunnel_name);
  const auto config = write_config(iface, text, ".conf");
  const auto system_copy = std::filesystem::path(SYSTEM_DIR) / (iface + ".conf");
  const bool dialog_without_input = SYSTEM() == "Darwin" && !platform::running_as_root();

  const Step step = options.reconnect ? Step::RECONNECT : Step::CONNECT;
  ProcessResult r;
  bool by_helper = false;
  if (const auto helper = installed_helper(); !helper.empty() && iface == HELPER_INTERFACE && !dialog_without_input) {
    by_helper = true;
    std::vector<std::string> cmd = {helper.string(), "connect"};
    if (!options.allow_local_network) cmd.push_back(HELPER_BLOCK_LOCAL_NETWORK);
    r = _unix_run_privileged(cmd, CONNECT_TIMEOUT, text, step);
  } else if (dialog_without_input) {
    r = _unix_run_privileged(
        {root_shell().string(), "-c", connect_script(wg_quick, iface, system_copy, config, current_uid())},
        CONNECT_TIMEOUT, std::nullopt, step);
  } else {
    // The text as written to the user's copy (line feeds only); never on a command line.
    r = _unix_run_privileged({root_shell().string(), "-c", connect_script(wg_quick, iface, system_copy)},
                             CONNECT_TIMEOUT, text, step);
  }
  if (r.returncode == 0) return connected(config);
  if (by_helper && r.returncode == HELPER_EXIT_DNS_FAILED && !approval_not_given(r.approval_failure))
    return connected_without_dns(config, text::first_chars(cause_of(r), MAX_ERROR_CHARS));
  return not_started(r, config, step);
}

ConnectResult _disconnect_unix(const std::string& tunnel_name) {
  const auto iface = _wg_quick_interface_name(tunnel_name);
  const auto helper = iface == HELPER_INTERFACE ? installed_helper() : std::filesystem::path();
  // The helper runs whether or not the interface or wg-quick is still there: it removes
  // the leak protection table and the name server, which outlive a vanished tunnel.
  const auto wg_quick = find_wg_quick();
  if (helper.empty() && wg_quick.empty()) return disconnected();
  const auto down =
      !helper.empty()
          ? _unix_run_privileged({helper.string(), "disconnect"}, DISCONNECT_TIMEOUT, std::nullopt, Step::DISCONNECT)
          : _unix_run_privileged({wg_quick.string(), "down", iface}, DISCONNECT_TIMEOUT, std::nullopt,
                                 Step::DISCONNECT);
  // A dismissed password prompt or a failing tool leaves the interface up; what any user
  // can see decides, and the tool's own words say why.
  const bool running = _tunnel_running_unix(tunnel_name);
  if (approval_not_given(down.approval_failure) && (running || leak_protection_on_unix()))
    return approval_not_given(Step::DISCONNECT, down.approval_failure, help_for(down));
  if (running) {
    auto why = cause_of(down);
    if (down.returncode == 0 || why == "failed") why.clear();
    return disconnect_failed(text::first_chars(why, MAX_ERROR_CHARS), help_for(down));
  }
  if (!helper.empty() && (leak_protection_on_unix() || (down.returncode != 0 && !approval_not_given(down.approval_failure))))
    return restore_failed(text::first_chars(cause_of(down), MAX_ERROR_CHARS), help_for(down));
  return disconnected();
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
  } catch (const platform::Cancelled&) {
    throw;  // the user's cancel is no answer
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quenvar::tunnel
