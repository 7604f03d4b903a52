// The texts of tunnel results. The Windows ones name the UAC prompt and the button to
// press again; the Linux and macOS ones carry the tools' own words (see failure_help.cpp
// for the line of help added below them), except for an approval not given, which is
// said in plain words (the tools' are in the support log).
#include "tunnel/results.hpp"

#include "tunnel/windows/windows_routines.hpp"

namespace quenvar::tunnel {
namespace {

// Shared base of the engine failures. It leaves help, config_path and approval at their defaults,
// so a caller that wants a help line sets it on the returned value, as engine_archive_unreachable
// does.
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

// ok stays true although something failed, because the tunnel itself is up. Code that tests only
// ok sees a normal connection; the cause and the help line carry the warning.
ConnectResult connected_without_dns(const std::optional<std::filesystem::path>& config, const std::string& cause) {
  return {.ok = true,
          .message = "Connected, but the VPN's name server could not be set: " + cause,
          .config_path = config,
          .method = METHOD_SERVICE,
          .help = "Traffic stays inside the tunnel, but names cannot be looked up. Disconnect and connect again."};
}

ConnectResult restore_failed(const std::string& cause, const std::string& help) {
  // A caller's own help wins; the Disconnect hint fills in only when that is empty. Going through
  // not_started makes the method "failed".
  return not_started("Could not restore the normal internet connection: " + cause, std::nullopt,
                     help.empty() ? "Press Disconnect to try again." : help);
}

ConnectResult disconnect_requested() {
  // Same ok and method as disconnected(): only the message tells the two apart.
  return {.ok = true, .message = "Disconnect requested.", .method = METHOD_SERVICE};
}

// Method "service" here against "repair" in engine_installed() lets a caller see whether an
// installation took place.
ConnectResult engine_present() { return {.ok = true, .message = "Engine OK", .method = METHOD_SERVICE}; }

ConnectResult engine_installed() {
  return {.ok = true, .message = "Secure tunnel engine ready.", .method = METHOD_REPAIR};
}

// Shared base of the results with method "failed", apart from approval_not_given, which builds its
// own. approval keeps its default NOT_IN_QUESTION.
ConnectResult not_started(const std::string& message, const std::optional<std::filesystem::path>& config,
                          const std::string& help) {
  return {.ok = false, .message = message, .config_path = config, .method = METHOD_FAILED, .help = help};
}

ConnectResult start_failed(const std::string& cause, const std::optional<std::filesystem::path>& config,
                           const std::string& help) {
  return not_started("Could not start VPN: " + cause, config, help);
}

ConnectResult disconnect_failed(const std::string& cause, const std::string& help) {
  // Unlike start_failed, this adds no prefix: a non-empty cause is the whole message, so it must
  // read as a sentence by itself.
  return not_started(cause.empty() ? "The VPN is still running." : cause, std::nullopt, help);
}

ConnectResult configuration_refused(const std::string& why) {
  // Both prefixes add up: a why of "no key" reads "Could not start VPN: the configuration was
  // refused: no key".
  return start_failed("the configuration was refused: " + why);
}

// Reasons not listed here count as a step that did not finish. A new ApprovalFailure value gives
// false until it is added, while the overload below would handle it in its default branch.
bool approval_not_given(ApprovalFailure why) {
  return why == ApprovalFailure::CANCELLED || why == ApprovalFailure::WRONG_PASSWORD ||
         why == ApprovalFailure::NOT_ALLOWED || why == ApprovalFailure::NO_WAY_TO_ASK;
}

// Picks three phrases by step, then one of them by reason. Call it only for reasons the
// one-argument overload accepts, since the default branch words any other as having no way to ask.
// Example: DISCONNECT with WRONG_PASSWORD gives "The password was not accepted.", help "The VPN is
// still running: press Disconnect to try again.", method "failed" and DENIED.
ConnectResult approval_not_given(Step step, ApprovalFailure why, const std::string& help,
                                 const std::optional<std::filesystem::path>& config) {
  // The same words as the window's own Cancel (window/app.hpp).
  const char* cancelled = "Connect cancelled: nothing was changed.";
  // Used where pressing the button again would not help by itself; the next phrase adds the retry
  // hint.
  const char* unchanged = "Nothing was changed.";
  const char* again = "Nothing was changed: press Connect to try again.";
  if (step == Step::RECONNECT) {
    // The phrase in unchanged stays as set for a connect, since it names no button.
    cancelled = "Reconnect cancelled: nothing was changed.";
    again = "Nothing was changed: press Reconnect to try again.";
  } else if (step == Step::DISCONNECT) {
    // A disconnect that was not approved leaves the tunnel up, so all three phrases must say so
    // rather than "nothing was changed".
    cancelled = "Disconnect cancelled: the VPN is still running.";
    unchanged = "The VPN is still running.";
    again = "The VPN is still running: press Disconnect to try again.";
  } else if (step == Step::ENGINE) {
    cancelled = "VPN engine setup cancelled: nothing was changed.";
    unchanged = "The WireGuard tools were not installed.";
    again = "The WireGuard tools were not installed: press Connect to try again.";
  }
  // DENIED is the starting value; only the CANCELLED case replaces it.
  ConnectResult r{.ok = false,
                  .config_path = config,
                  .method = step == Step::ENGINE ? METHOD_REPAIR : METHOD_FAILED,
                  .approval = Approval::DENIED};
  switch (why) {
    case ApprovalFailure::CANCELLED:
      // help stays empty: the message already says where things stand.
      r.message = cancelled;
      r.approval = Approval::CANCELLED;
      break;
    case ApprovalFailure::WRONG_PASSWORD:
      r.message = "The password was not accepted.";
      r.help = again;
      break;
    case ApprovalFailure::NOT_ALLOWED:
      r.message =
          "Your account may not approve this on this computer: ask an administrator, or sign in to the computer as "
          "one.";
      r.help = unchanged;
      break;
    default:
      // For NO_WAY_TO_ASK the help argument becomes the message, and the result's help states what
      // did not change. The other cases ignore that argument.
      r.message = help.empty() ? "No approval could be asked for on this computer." : help;
      r.help = unchanged;
      break;
  }
  return r;
}

ConnectResult needs_approval(Step step, const std::optional<std::filesystem::path>& config) {
  switch (step) {
    case Step::CONNECT:
    case Step::RECONNECT:
      return not_started("Connection needs Administrator approval (Windows UAC). Click Connect again and choose Yes.",
                         config);
    case Step::DISCONNECT:
      return not_started(
          "Disconnecting needs Administrator approval (Windows UAC). Click Disconnect again and choose Yes.", config);
    case Step::ENGINE:
      // Leaves the switch for the engine text below it, which drops config because repair_failure
      // takes none.
      break;
  }
  return repair_failure("Administrator approval is required once to enable the VPN engine.");
}

// The code is shown in decimal: DISCONNECT with code 5 reads "Could not stop VPN (code 5). Try
// Disconnect again."
ConnectResult failed_with_code(Step step, int code, const std::optional<std::filesystem::path>& config) {
  const std::string n = std::to_string(code);
  switch (step) {
    case Step::CONNECT:
    case Step::RECONNECT:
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
      "VPN engine not found: install wireguard-tools from your distribution's packages (for example: sudo apt "
      "install wireguard-tools), then connect again.");
}

ConnectResult engine_archive_unreachable() {
  auto r = repair_failure("Could not install the VPN engine: the package archive could not be reached.");
  r.help =
      "The WireGuard tools come from your distribution's packages: check the internet connection, then connect "
      "again.";
  return r;
}

ConnectResult engine_missing_on_macos() {
  return repair_failure(
      "VPN engine not found: install wireguard-tools with Homebrew (brew install wireguard-tools), then connect "
      "again.");
}

ConnectResult homebrew_failed(const std::string& why) {
  // Homebrew's words replace the whole message, without the prefix that engine_install_failed
  // adds.
  return repair_failure(why.empty() ? "Could not install wireguard-tools via Homebrew." : why);
}

// why is the entire message, with no fallback: an empty one would give a failure without text.
ConnectResult engine_error(const std::string& why) { return repair_failure(why); }

ConnectResult engine_approval_refused(const std::string& why) {
  return repair_failure("Could not install the VPN engine: " +
                        (why.empty() ? std::string("the approval was refused.") : why));
}

ConnectResult wg_quick_missing() { return not_started("wg-quick not found after install."); }

}  // namespace quenvar::tunnel
