#pragma once
// The steps of the root helper (see main_posix.cpp), with the places they touch as parameters
// so that tests can run them against a stand-in wg-quick and a folder of their own.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::helper {

inline const std::string INTERFACE = "quenvar";
inline constexpr std::size_t MAX_CONFIG_BYTES = 8192;
// A caller that never closes standard input must not hold a root process forever.
inline constexpr double INPUT_TIMEOUT = 30;

// wg-quick is taken from these places only, never from PATH.
inline const std::vector<std::string> WG_QUICK_PLACES = {"/usr/bin/wg-quick", "/bin/wg-quick", "/usr/sbin/wg-quick",
                                                         "/usr/local/bin/wg-quick"};
inline constexpr const char* SYSTEM_CONFIG_DIR = "/etc/wireguard";
// The whole environment of the tools the helper runs; the caller's is never passed on.
inline const std::vector<std::string> TOOL_ENVIRONMENT = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};

// Exit codes of the helper's own failures (sysexits.h values, apart from wg-quick's own
// codes, which the helper passes on).
inline constexpr int EXIT_USAGE = 2;          // unknown verb, extra arguments, not root
inline constexpr int EXIT_REFUSED = 65;       // configuration refused, too large or not sent
inline constexpr int EXIT_NO_TOOL = 69;       // no trusted wg-quick, or it could not start
inline constexpr int EXIT_CANNOT_WRITE = 73;  // the system copy could not be written
inline constexpr int EXIT_TIMED_OUT = 75;     // wg-quick did not finish in its time

struct Settings {
  std::filesystem::path wg_quick;  // empty when no trusted one was found
  std::filesystem::path config_dir = SYSTEM_CONFIG_DIR;
  double down_timeout = 60;
  double up_timeout = 90;
};

// What the helper prints and the code it exits with.
struct Outcome {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Reads `fd` to its end. More than `limit` bytes, nothing at the end within `timeout`
// seconds or a read error is a refusal (the outcome says which); else `text` is set.
bool read_input(int fd, std::size_t limit, double timeout, std::string& text, Outcome& refusal);

// The first of `places` that platform::root_owned_file accepts, resolved; empty when none.
std::filesystem::path find_wg_quick(const std::vector<std::string>& places);

// Creates `dir` (mode 0700) when missing, or requires it to be a real folder of the
// helper's user that no one else may write; then writes `dir`/quenvar.conf whole, mode
// 0600 from its first byte. Raises std::exception with the reason.
void write_system_copy(const std::filesystem::path& dir, std::string_view text);

// Checks the configuration; when it is accepted: wg-quick down (whatever it says), the
// system copy, wg-quick up, whose output and exit code become the outcome.
Outcome connect(const Settings& settings, std::string_view conf);

// wg-quick down; its output and exit code become the outcome.
Outcome disconnect(const Settings& settings);

}  // namespace quenvar::helper
