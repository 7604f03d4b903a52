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
// shell, and every argument is quoted for it.
#include <mutex>

#include "tunnel/platform.hpp"
#include "tunnel/search_path.hpp"
#include "tunnel/text.hpp"
#include "tunnel/unix.hpp"

namespace quenvar::tunnel {
namespace {

ProcessResult failed_result(const std::string& why) { return ProcessResult{1, "", why}; }

std::vector<std::string> prefixed(std::vector<std::string> head, const std::vector<std::string>& cmd) {
  head.insert(head.end(), cmd.begin(), cmd.end());
  return head;
}

std::filesystem::path find_brew() {
  if (auto p = find_on_path("brew"); !p.empty()) return p;
  for (const char* fixed : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"})
    if (regular_file_exists(fixed)) return fixed;
  return {};
}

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
  return out + "\"";
}

ProcessResult _unix_run_privileged(const std::vector<std::string>& cmd, double timeout) {
  if (platform::running_as_root()) {
    try {
      return _run(cmd, timeout);
    } catch (const std::exception&) {
      // Fall through to the helpers, as for an ordinary user.
    }
  }

  if (SYSTEM() == "Darwin") {
    std::string shell;
    for (const auto& arg : cmd) shell += (shell.empty() ? "" : " ") + _shlex_quote(arg);
    try {
      return _run({"osascript", "-e", "do shell script " + _applescript_quote(shell) + " with administrator privileges"},
                  timeout);
    } catch (const std::exception& e) {
      return failed_result(e.what());
    }
  }

  if (!find_on_path("pkexec").empty()) {
    try {
      return _run(prefixed({"pkexec"}, cmd), timeout);
    } catch (const std::exception&) {
      // pkexec could not be started or hung: try sudo.
    }
  }

  if (!find_on_path("sudo").empty()) {
    try {
      auto r = _run(prefixed({"sudo", "-n"}, cmd), timeout);
      if (r.returncode == 0) return r;
    } catch (const std::exception&) {
      // Not cached or not allowed without a prompt: ask.
    }
    try {
      return _run(prefixed({"sudo"}, cmd), timeout);
    } catch (const std::exception& e) {
      return failed_result(e.what());
    }
  }

  return failed_result("No privilege helper (pkexec/sudo) found.");
}

ConnectResult ensure_wireguard_engine_unix() {
  if (!find_wg_quick().empty()) return {true, "Engine OK", std::nullopt, std::nullopt, "service"};

  std::lock_guard lock(provisioning_mutex);
  // Another thread may have installed it while this one waited.
  if (!find_wg_quick().empty()) return {true, "Engine OK", std::nullopt, std::nullopt, "service"};

  if (SYSTEM() == "Darwin") {
    const auto brew = find_brew();
    if (brew.empty()) {
      return {false, "VPN engine not found. Re-run the Quenvar installer, or install: brew install wireguard-tools",
              std::nullopt, std::nullopt, "repair"};
    }
    try {
      // Homebrew refuses to run as root: as the user.
      const auto r = _run({brew.string(), "install", "wireguard-tools"}, 600);
      if (!find_wg_quick().empty()) return {true, "Secure tunnel engine ready.", std::nullopt, std::nullopt, "repair"};
      const auto err = text::trim(r.stderr_text);
      return {false, err.empty() ? "Could not install wireguard-tools via Homebrew." : err, std::nullopt, std::nullopt,
              "repair"};
    } catch (const std::exception& e) {
      return {false, e.what(), std::nullopt, std::nullopt, "repair"};
    }
  }

  static const std::vector<std::vector<std::string>> installers = {
      {"apt-get", "install", "-y", "wireguard", "wireguard-tools", "openresolv"},
      {"dnf", "install", "-y", "wireguard-tools"},
      {"pacman", "-S", "--noconfirm", "wireguard-tools"},
      {"zypper", "--non-interactive", "install", "wireguard-tools"},
  };
  for (const auto& installer : installers) {
    if (find_on_path(installer[0]).empty()) continue;
    // The return code says little (a package may be half there); wg-quick's presence decides.
    (void)_unix_run_privileged(installer, 600);
    if (!find_wg_quick().empty()) return {true, "Secure tunnel engine ready.", std::nullopt, std::nullopt, "repair"};
  }
  return {false,
          "VPN engine not found. Re-run install.sh, or install wireguard-tools (e.g. sudo apt install wireguard "
          "wireguard-tools).",
          std::nullopt, std::nullopt, "repair"};
}

}  // namespace quenvar::tunnel
