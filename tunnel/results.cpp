// The texts of tunnel results. The Windows ones name the UAC prompt and the button to
// press again; the Linux and macOS ones carry the tools' own words (see failure_help.cpp
// for the line of help added below them).
#include "tunnel/results.hpp"

#include "tunnel/windows/windows_routines.hpp"

namespace quenvar::tunnel {
namespace {

ConnectResult repair_failure(std::string message) {
  return {.ok = false, .message = std::move(message), .method = METHOD_REPAIR};
}

}  // namespace

bool approval_refused(int code) { return code == EXIT_NO_CODE || code == EXIT_APPROVAL_REFUSED; }

ConnectResult connected(const std::optional<std::filesystem::path>& config) {
  return {
      .ok = true, .message = "Connected. Your traffic is protected.", .config_path = config, .method = METHOD_SERVICE};
}

ConnectResult disconnected() { return {.ok = true, .message = "Disconnected.", .method = METHOD_SERVICE}; }

ConnectResult disconnect_requested() {
  return {.ok = true, .message = "Disconnect requested.", .method = METHOD_SERVICE};
}

ConnectResult engine_present() { return {.ok = true, .message = "Engine OK", .method = METHOD_SERVICE}; }

ConnectResult engine_installed() {
  return {.ok = true, .message = "Secure tunnel engine ready.", .method = METHOD_REPAIR};
}

ConnectResult not_started(const std::string& message, const std::optional<std::filesystem::path>& config,
                          const std::string& help) {
  return {.ok = false, .message = message, .config_path = config, .method = METHOD_FAILED, .help = help};
}

ConnectResult start_failed(const std::string& cause, const std::optional<std::filesystem::path>& config,
                           const std::string& help) {
  return not_started("Could not start VPN: " + cause, config, help);
}

ConnectResult disconnect_failed(const std::string& cause, const std::string& help) {
  return not_started(cause.empty() ? "The VPN is still running." : cause, std::nullopt, help);
}

ConnectResult configuration_refused(const std::string& why) {
  return start_failed("the configuration was refused: " + why);
}

ConnectResult needs_approval(Step step, const std::optional<std::filesystem::path>& config) {
  switch (step) {
    case Step::CONNECT:
      return not_started("Connection needs Administrator approval (Windows UAC). Click Connect again and choose Yes.",
                         config);
    case Step::DISCONNECT:
      return not_started(
          "Disconnecting needs Administrator approval (Windows UAC). Click Disconnect again and choose Yes.", config);
    case Step::ENGINE:
      break;
  }
  return repair_failure("Administrator approval is required once to enable the VPN engine.");
}

ConnectResult failed_with_code(Step step, int code, const std::optional<std::filesystem::path>& config) {
  const std::string n = std::to_string(code);
  switch (step) {
    case Step::CONNECT:
      return not_started("Could not start VPN (code " + n + "). Try Connect again.", config);
    case Step::DISCONNECT:
      return not_started("Could not stop VPN (code " + n + "). Try Disconnect again.", config);
    case Step::ENGINE:
      break;
  }
  return repair_failure("Could not install VPN engine (code " + n + "). Reinstall Quenvar.");
}

ConnectResult unsupported(const std::string& system) { return not_started("Unsupported OS: " + system); }

ConnectResult openvpn_unused() { return not_started("OpenVPN is not used in this release."); }

ConnectResult engine_package_missing() {
  return repair_failure("VPN engine package missing. Please reinstall Quenvar.");
}

ConnectResult engine_install_failed(const std::string& why) { return repair_failure("Engine install failed: " + why); }

ConnectResult engine_not_detected() {
  return repair_failure("Tunnel engine installed but not detected yet. Restart the app.");
}

ConnectResult engine_not_available() { return not_started("VPN engine not available."); }

ConnectResult engine_missing_on_linux() {
  return repair_failure(
      "VPN engine not found. Re-run install.sh, or install wireguard-tools (e.g. sudo apt install wireguard "
      "wireguard-tools).");
}

ConnectResult engine_missing_on_macos() {
  return repair_failure("VPN engine not found. Re-run the Quenvar installer, or install: brew install wireguard-tools");
}

ConnectResult homebrew_failed(const std::string& why) {
  return repair_failure(why.empty() ? "Could not install wireguard-tools via Homebrew." : why);
}

ConnectResult engine_error(const std::string& why) { return repair_failure(why); }

ConnectResult engine_approval_refused(const std::string& why) {
  return repair_failure("Could not install the VPN engine: " +
                        (why.empty() ? std::string("the approval was refused.") : why));
}

ConnectResult wg_quick_missing() { return not_started("wg-quick not found after install."); }

}  // namespace quenvar::tunnel
