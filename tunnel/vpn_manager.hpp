#pragma once
// Tunnel control: the only part of the program that touches the system's networking.
// The window calls the public operations below; they dispatch on the system name to the
// Windows routines (windows/) or the Linux/macOS routines (unix/).
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenvar::tunnel {

// Values fixed when first asked for.
std::string SYSTEM();  // "Windows", "Linux", "Darwin" or other
const std::filesystem::path& APP_DIR();
const std::filesystem::path& CONFIG_DIR();  // APP_DIR / "configs"
const std::filesystem::path& STATE_FILE();  // APP_DIR / "session.json"
inline const std::string TUNNEL_NAME = "Quenvar";
#if defined(_WIN32) && !defined(CREATE_NO_WINDOW)
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
#elif defined(_WIN32)
// <windows.h> came first: its macro of the same name and value stands for the constant.
#else
inline constexpr unsigned long CREATE_NO_WINDOW = 0;
#endif

struct ProcessResult {
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
  // Set by the privilege runner when the approval was refused, cancelled, could not be
  // asked for or did not finish: the command did not run, or its end is unknown. An
  // action stops at the first such result instead of asking again.
  bool approval_failed = false;
};

struct ConnectResult {
  bool ok = false;
  std::string message;
  std::optional<std::filesystem::path> config_path;
  std::optional<long long> process;  // only the OpenVPN entry points deal in it; never set
  std::string method;                // "service", "repair" or "failed"
  std::string help;                  // one line of plain help for a known failure, else empty
};

// Creates APP_DIR and CONFIG_DIR (mode 0700 outside Windows) with all missing parents, or
// checks existing ones: they must be this user's, and group and others lose access.
// Raises, naming the folder, when one cannot be created or belongs to another user.
void ensure_dirs();

// Writes a configuration file into CONFIG_DIR (owner-only from the first byte) and
// returns its path. Raises when the folder or the file cannot be written.
std::filesystem::path write_config(const std::string& name, const std::string& content, const std::string& suffix);

// The program's own record of its last connect for `tunnel_name` (the user's copy of the
// configuration in CONFIG_DIR): where the tunnel leads and how long ago it was written.
// Empty when there is no copy in the program's form.
struct LastConfiguration {
  std::string endpoint_host;
  std::optional<std::chrono::seconds> age;  // empty when the file's time cannot be read
};
std::optional<LastConfiguration> last_configuration(const std::string& tunnel_name = TUNNEL_NAME);

// _run's failure when the program overran its time-out. `still_running` is true when it
// could not be stopped (it runs as another user, root for instance): _run then stopped
// waiting and reaps it later, without holding the caller.
class RunTimeout : public std::runtime_error {
 public:
  RunTimeout(const std::string& what, bool still_running) : std::runtime_error(what), still_running_(still_running) {}
  bool still_running() const { return still_running_; }

 private:
  bool still_running_;
};

// Runs a program without a shell, capturing both streams. The program starts in a
// session of its own (no terminal to prompt on, no Ctrl+C from one) and inherits no
// descriptor above 2. Raises std::runtime_error when it cannot be started, and
// RunTimeout when it overruns `timeout` seconds: its process group is then killed, and a
// program that cannot be killed is left running (still_running()) rather than waited for.
// `env`, when given, replaces the whole environment ("NAME=value" entries). `input`,
// when given, is the program's standard input (then closed); otherwise it inherits ours.
// A program named without a directory is looked for with find_on_path, so only the
// absolute folders of PATH are searched.
ProcessResult _run(const std::vector<std::string>& args, double timeout = 120,
                   const std::optional<std::vector<std::string>>& env = std::nullopt,
                   const std::optional<std::string>& input = std::nullopt);

// A program run while the window handles an event freezes the window until it ends.
// Debug builds of the window name the test for that here; _run then stops the program
// with a message instead of running one there. No test is set by default.
void set_ui_event_test(bool (*handling_ui_event)());
void _refuse_run_in_ui_event(const std::vector<std::string>& args);  // _run's check
// _run's line in the record for support: the program and its verb, its exit code
// (negative: the signal that ended it; -1 also when it was stopped) and its error output.
void _log_step(const std::vector<std::string>& args, int exit_code, const std::string& error_output);

// Where wg-quick is looked for when PATH lacks it (an ordinary user's PATH, Homebrew's).
inline const std::vector<std::string> WG_QUICK_PLACES = {"/opt/homebrew/bin/wg-quick", "/usr/local/bin/wg-quick",
                                                         "/usr/bin/wg-quick", "/bin/wg-quick"};
std::filesystem::path find_wg_quick();       // empty when not found
std::filesystem::path find_wireguard_exe();  // empty when not found
bool engine_ready();
ConnectResult ensure_wireguard_engine();

ConnectResult connect_wireguard(const std::string& conf_text, const std::string& tunnel_name = TUNNEL_NAME);
ConnectResult disconnect_wireguard(const std::string& tunnel_name = TUNNEL_NAME);
bool tunnel_running(const std::string& tunnel_name = TUNNEL_NAME);

// OpenVPN is not used in this release.
std::filesystem::path find_openvpn_exe();
ConnectResult connect_openvpn(const std::string& ovpn_text, const std::string& profile_name = TUNNEL_NAME);
ConnectResult disconnect_openvpn(std::optional<long long> process);

}  // namespace quenvar::tunnel
