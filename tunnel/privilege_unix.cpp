// Running commands as root on Linux and macOS, and provisioning wireguard-tools.
//
// Elevation routes, the first that applies:
//   1. already root: run the command directly;
//   2. macOS: osascript "do shell script ... with administrator privileges" (the system's
//      administrator dialog); the command is shell-quoted, then AppleScript-quoted;
//   3. pkexec (polkit dialog); its answer stands, a dismissed dialog included;
//   4. sudo -n (cached credentials), then plain sudo;
//   5. nothing: a failed result.
// Each privileged command is a separate run of its helper, so the user may be asked once
// per command. The commands are argument vectors; only the macOS route passes through a
// shell, and every argument is quoted for it. Helpers and the programs they run are
// started by absolute path (see find_on_path), never by a name that the current
// directory could answer. Routes 1, 3 and 4 pass standard input on to the command;
// the macOS dialog has none.
#include <mutex>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "tunnel/search_path.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

ProcessResult failed_result(const std::string& why) { return ProcessResult{1, "", why}; }

std::vector<std::string> prefixed(std::vector<std::string> head, const std::vector<std::string>& cmd) {
  head.insert(head.end(), cmd.begin(), cmd.end());
  return head;
}

// Whether a resolvconf command exists; an ordinary user's PATH lacks the sbin folders
// where the providers put it.
bool has_resolvconf() {
  return !find_on_path_or("resolvconf", RESOLVCONF_PLACES).empty();
}

std::filesystem::path find_brew() { return find_on_path_or("brew", {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"}); }

// One provisioning at a time in this process: the engine preparation after sign-in and a
// connect may both find wg-quick missing; two package-manager runs (and two password
// prompts) must not overlap, and the second caller should find the first one's engine.
std::mutex provisioning_mutex;

}  // namespace

std::string _shlex_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\"'\"'";
    else out += c;
  }
  return out + "'";
}

std::string _applescript_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  out += '"';
  return out;
}

PrivilegeRoute first_privilege_route() {
  if (platform::running_as_root()) return PrivilegeRoute::ALREADY_ROOT;
  if (SYSTEM() == "Darwin") return PrivilegeRoute::ADMIN_DIALOG;
  if (!find_on_path("pkexec").empty()) return PrivilegeRoute::PKEXEC;
  if (!find_on_path("sudo").empty()) return PrivilegeRoute::SUDO;
  return PrivilegeRoute::NONE;
}

bool privileged_input_supported() { return first_privilege_route() != PrivilegeRoute::ADMIN_DIALOG; }

std::filesystem::path root_shell() { return find_fixed_or_on_path("bash", {"/bin/bash", "/usr/bin/bash"}); }

ProcessResult _unix_run_privileged(const std::vector<std::string>& cmd, double timeout,
                                   const std::optional<std::string>& input) {
  if (platform::running_as_root()) {
    try {
      return _run(cmd, timeout, std::nullopt, input);
    } catch (const std::exception&) {
      // Fall through to the helpers, as for an ordinary user.
    }
  }

  if (SYSTEM() == "Darwin") {
    std::string shell;
    for (const auto& arg : cmd) {
      if (!shell.empty()) shell += ' ';
      shell += _shlex_quote(arg);
    }
    const auto osascript = find_fixed_or_on_path("osascript", {"/usr/bin/osascript"});
    try {
      return _run({osascript.string(), "-e",
                   "do shell script " + _applescript_quote(shell) + " with administrator privileges"},
                  timeout);
    } catch (const std::exception& e) {
      return failed_result(e.what());
    }
  }

  if (const auto pkexec = find_on_path("pkexec"); !pkexec.empty()) {
    try {
      return _run(prefixed({pkexec.string()}, cmd), timeout, std::nullopt, input);
    } catch (const std::exception&) {
      // pkexec could not be started or hung: try sudo.
    }
  }

  if (const auto sudo = find_on_path("sudo"); !sudo.empty()) {
    try {
      auto r = _run(prefixed({sudo.string(), "-n"}, cmd), timeout, std::nullopt, input);
      if (r.returncode == 0) return r;
    } catch (const std::exception&) {
      // Not cached or not allowed without a prompt: ask.
    }
    try {
      return _run(prefixed({sudo.string()}, cmd), timeout, std::nullopt, input);
    } catch (const std::exception& e) {
      return failed_result(e.what());
    }
  }

  return failed_result("No privilege helper (pkexec/sudo) found.");
}

std::vector<std::vector<std::string>> provisioning_commands(bool resolvconf_present) {
  // Only the tools, not a metapackage or recommended packages that may bring a kernel;
  // a resolvconf provider (wg-quick needs one for the DNS line) only when none exists,
  // since providers conflict with each other. No manager may remove a package to
  // resolve a conflict (systemd-resolved is one): apt-get is told so; dnf (without
  // --allowerasing), pacman (whose --noconfirm answers "no" to removals) and zypper
  // (without forced resolution) refuse by themselves.
  std::vector<std::vector<std::string>> commands = {
      {"apt-get", "install", "-y", "--no-remove", "--no-install-recommends", "wireguard-tools"},
      {"dnf", "install", "-y", "wireguard-tools"},
      {"pacman", "-S", "--noconfirm", "wireguard-tools"},
      {"zypper", "--non-interactive", "install", "--no-force-resolution", "wireguard-tools"},
  };
  if (!resolvconf_present)
    for (auto& c : commands) c.push_back("openresolv");
  return commands;
}

ConnectResult ensure_wireguard_engine_unix() {
  if (!find_wg_quick().empty()) return {.ok = true, .message = "Engine OK", .method = "service"};

  std::lock_guard lock(provisioning_mutex);
  // Another thread may have installed it while this one waited.
  if (!find_wg_quick().empty()) return {.ok = true, .message = "Engine OK", .method = "service"};

  if (SYSTEM() == "Darwin") {
    const auto brew = find_brew();
    if (brew.empty()) {
      return {.ok = false,
              .message = "VPN engine not found. Re-run the Quenvar installer, or install: brew install wireguard-tools",
              .method = "repair"};
    }
    try {
      // Homebrew refuses to run as root: as the user.
      const auto r = _run({brew.string(), "install", "wireguard-tools"}, 600);
      if (!find_wg_quick().empty()) return {.ok = true, .message = "Secure tunnel engine ready.", .method = "repair"};
      const auto err = text::trim(r.stderr_text);
      return {.ok = false,
              .message = err.empty() ? "Could not install wireguard-tools via Homebrew." : err,
              .method = "repair"};
    } catch (const std::exception& e) {
      return {.ok = false, .message = e.what(), .method = "repair"};
    }
  }

  for (auto installer : provisioning_commands(has_resolvconf())) {
    const auto manager = find_on_path(installer[0]);
    if (manager.empty()) continue;
    installer[0] = manager.string();
    // The return code says little (a package may be half there); wg-quick's presence decides.
    (void)_unix_run_privileged(installer, 600);
    if (!find_wg_quick().empty()) return {.ok = true, .message = "Secure tunnel engine ready.", .method = "repair"};
  }
  return {.ok = false,
          .message =
              "VPN engine not found. Re-run install.sh, or install wireguard-tools (e.g. sudo apt install wireguard "
              "wireguard-tools).",
          .method = "repair"};
}

}  // namespace quenvar::tunnel
