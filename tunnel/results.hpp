#pragma once
// Every result of a tunnel step that the window shows, built in one place so that each
// text a user reads about a tunnel step sits in results.cpp beside failure_help.cpp.
#include <filesystem>
#include <optional>
#include <string>

#include "tunnel/run/run.hpp"

namespace quenvar::tunnel {

// How asking for administrator approval went, when a step failed for it: the window
// shows a cancelled or refused approval as one quiet line, not as an error.
enum class Approval {
  NOT_IN_QUESTION,  // given, not needed, or the step failed for another reason
  CANCELLED,        // the user dismissed the dialog: nothing was changed
  DENIED,           // not given (a wrong password, no right to approve, no way to ask)
};

struct ConnectResult {
  bool ok = false;
  std::string message;
  std::optional<std::filesystem::path> config_path;
  std::optional<long long> process;  // only the OpenVPN entry points deal in it; never set
  std::string method;                // "service", "repair" or "failed"
  std::string help;                  // one line of plain help for a known failure, else empty
  Approval approval = Approval::NOT_IN_QUESTION;
};

// ConnectResult::method: how the result came about.
inline const std::string METHOD_SERVICE = "service";  // the system's WireGuard tools did the step
inline const std::string METHOD_REPAIR = "repair";    // the engine was installed or looked for
inline const std::string METHOD_FAILED = "failed";    // the step did not happen

// The steps a refused approval or a failing tool is reported for. RECONNECT is a connect
// that repairs a connection: its approval says so.
enum class Step { CONNECT, DISCONNECT, ENGINE, RECONNECT };

// Whether a Windows exit code means the elevation prompt was refused or could not be
// shown (EXIT_APPROVAL_REFUSED, EXIT_NO_CODE): nothing ran.
bool approval_refused(int code);

ConnectResult connected(const std::optional<std::filesystem::path>& config);
ConnectResult disconnected();
// Linux: the tunnel is up and leak protection holds, but the VPN's name server could not
// be applied (`cause`: the helper's words): names are not looked up at all.
ConnectResult connected_without_dns(const std::optional<std::filesystem::path>& config, const std::string& cause);
// Linux: the helper's disconnect left the leak protection table or the name server in
// place (`cause`: its words).
ConnectResult restore_failed(const std::string& cause, const std::string& help);
// Windows: the removal ended with a code other than "done" or "no such tunnel", and the
// tunnel is not running.
ConnectResult disconnect_requested();
// The engine was there before anything was done.
ConnectResult engine_present();
// The engine has just been installed.
ConnectResult engine_installed();
// The tunnel did not come up (or, for a disconnect, did not go down): `message` is the
// whole text shown.
ConnectResult not_started(const std::string& message, const std::optional<std::filesystem::path>& config = {},
                          const std::string& help = {});
// "Could not start VPN: " and the cause.
ConnectResult start_failed(const std::string& cause, const std::optional<std::filesystem::path>& config = {},
                           const std::string& help = {});
// The tunnel is still up after a disconnect: the tool's words, or "The VPN is still
// running." when it said nothing useful.
ConnectResult disconnect_failed(const std::string& cause, const std::string& help);
// The configuration failed the check that runs before any approval; `why` never repeats
// a value of it.
ConnectResult configuration_refused(const std::string& why);
// Whether `why` is an approval the user cancelled or that was refused (a result of
// approval_not_given), rather than a step that did not finish.
bool approval_not_given(ApprovalFailure why);
// The approval for `step` on Linux or macOS was cancelled (Approval::CANCELLED) or
// refused (Approval::DENIED): a plain line, and the help says where things stand and
// what to do. `help` is the line that names the missing dialog or service (NO_WAY_TO_ASK).
// The tools' own words stay in the support log.
ConnectResult approval_not_given(Step step, ApprovalFailure why, const std::string& help = {},
                                 const std::optional<std::filesystem::path>& config = {});
// The Windows elevation prompt for `step` was refused or could not be shown.
ConnectResult needs_approval(Step step, const std::optional<std::filesystem::path>& config = {});
// A Windows tool ended `step` with an exit code that has no meaning of its own.
ConnectResult failed_with_code(Step step, int code, const std::optional<std::filesystem::path>& config = {});
ConnectResult unsupported(const std::string& system);
ConnectResult openvpn_unused();

// The engine could not be had (method "repair" unless said otherwise).
ConnectResult engine_package_missing();                       // Windows: no package beside the program
ConnectResult engine_install_failed(const std::string& why);  // Windows: the installer could not run
ConnectResult engine_not_detected();                          // Windows: installed, wireguard.exe not seen yet
ConnectResult engine_not_available();                         // Windows connect: still none (method "failed")
ConnectResult engine_missing_on_linux();                      // no package manager installed it
ConnectResult engine_archive_unreachable();                   // the package manager found no network
ConnectResult engine_missing_on_macos();                      // no Homebrew
ConnectResult homebrew_failed(const std::string& why);        // Homebrew's own words, if any
ConnectResult engine_error(const std::string& why);           // a step failed to run
ConnectResult engine_approval_refused(const std::string& why);
ConnectResult wg_quick_missing();  // after an install said yes (method "failed")

}  // namespace quenvar::tunnel
