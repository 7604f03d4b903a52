// Provisioning wireguard-tools on Linux (the system's package manager, as root through
// _unix_run_privileged) and macOS (Homebrew, as the user).
#include <mutex>

#include "platform/cancel.hpp"
#include "platform/text.hpp"
#include "tunnel/failure_help.hpp"
#include "tunnel/results.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {
namespace {

// Whether a resolvconf command exists; an ordinary user's PATH lacks the sbin folders
// where the providers put it.
bool has_resolvconf() { return !find_on_path_or("resolvconf", RESOLVCONF_PLACES).empty(); }

std::filesystem::path find_brew() { return find_on_path_or("brew", {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"}); }

// One provisioning at a time in this process: the engine preparation after sign-in and a
// connect may both find wg-quick missing; two package-manager runs (and two password
// prompts) must not overlap, and the second caller should find the first one's engine.
std::mutex provisioning_mutex;

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A package manager that failed for want of a network to its archive, in its own words
// (apt-get's, dnf's, pacman's, zypper's, in English: other words give the general text).
bool archive_unreachable(const ProcessResult& r) {
  const auto out = r.stderr_text + "\n" + r.stdout_text;
  for (const char* words : {"Temporary failure resolving", "Could not resolve", "Unable to fetch some archives",
                            "Could not connect to", "Network is unreachable", "Cannot download repomd.xml",
                            "Failed to download metadata", "failed retrieving file", "Download (curl) error"})
    if (has(out, words)) return true;
  return false;
}

}  // namespace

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
  if (!find_wg_quick().empty()) return engine_present();

  std::lock_guard lock(provisioning_mutex);
  // Another thread may have installed it while this one waited.
  if (!find_wg_quick().empty()) return engine_present();

  if (SYSTEM() == "Darwin") {
    const auto brew = find_brew();
    if (brew.empty()) return engine_missing_on_macos();
    try {
      // Homebrew refuses to run as root: as the user.
      const auto r = _run({brew.string(), "install", "wireguard-tools"}, 600);
      if (!find_wg_quick().empty()) return engine_installed();
      return homebrew_failed(text::trim(r.stderr_text));
    } catch (const platform::Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      return engine_error(e.what());
    }
  }

  bool unreachable = false;
  for (auto installer : provisioning_commands(has_resolvconf())) {
    const auto manager = find_on_path(installer[0]);
    if (manager.empty()) continue;
    installer[0] = manager.string();
    // The return code says little (a package may be half there); wg-quick's presence decides.
    const auto r = _unix_run_privileged(installer, 600, std::nullopt, Step::ENGINE);
    if (!find_wg_quick().empty()) return engine_installed();
    // A refused approval ends the action: the next manager would only ask again.
    if (approval_not_given(r.approval_failure))
      return approval_not_given(Step::ENGINE, r.approval_failure, failure_help(r.stderr_text, SYSTEM()));
    if (r.approval_failed()) return engine_approval_refused(text::trim(r.stderr_text));
    unreachable = unreachable || archive_unreachable(r);
  }
  return unreachable ? engine_archive_unreachable() : engine_missing_on_linux();
}

}  // namespace quenvar::tunnel
