#pragma once
// The helper's steps on Linux and macOS (see main_posix.cpp): wg-quick and
// /etc/wireguard in the shape of helper/skeleton.hpp. The places and the system's checks
// are parameters, so tests run the steps against a stand-in wg-quick and a folder of
// their own; system_settings() (system_posix.cpp) gives the real ones.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/skeleton.hpp"

namespace quenvar::helper::on_unix {

inline const std::string INTERFACE = "quenvar";
// A caller that never closes standard input must not hold a root process forever.
inline constexpr double INPUT_TIMEOUT = 30;

// wg-quick is taken from these places only, never from PATH.
inline const std::vector<std::string> WG_QUICK_PLACES = {"/usr/bin/wg-quick", "/bin/wg-quick", "/usr/sbin/wg-quick",
                                                         "/usr/local/bin/wg-quick"};
inline constexpr const char* SYSTEM_CONFIG_DIR = "/etc/wireguard";
// The whole environment of the tools the helper runs; the caller's is never passed on.
inline const std::vector<std::string> TOOL_ENVIRONMENT = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};

struct Settings {
  std::filesystem::path wg_quick;  // empty when no trusted one was found
  std::filesystem::path config_dir = SYSTEM_CONFIG_DIR;
  // Reads the configuration from standard input within its bounds (read_input).
  std::function<bool(std::string& conf, Outcome& refusal)> read_input;
  // Creates config_dir or checks that it is root's alone (prepare_system_dir).
  std::function<void(const std::filesystem::path& dir)> prepare_config_dir;
  // Whether an interface of that name exists (interface_exists); unset: it may.
  std::function<bool(const std::string& iface)> interface_exists;
  double down_timeout = 60;
  double up_timeout = 90;
};

// The first of `places` that platform::root_owned_file accepts, resolved; empty when none.
std::filesystem::path find_wg_quick(const std::vector<std::string>& places);

// `args`: the command line after the program name.
Outcome run(const std::vector<std::string>& args, bool root, const Settings& settings);

// Checks the configuration; when it is accepted: the system copy in config_dir, then
// `wg-quick down quenvar` when an interface of that name exists (whatever it says), then
// `wg-quick up quenvar`, whose output and exit code become the outcome.
Outcome connect(const Settings& settings, std::string_view conf);

// `wg-quick down quenvar`; its output and exit code become the outcome.
Outcome disconnect(const Settings& settings);

}  // namespace quenvar::helper::on_unix
