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
// Linux: nft for the leak protection table, and the name server's tools.
inline const std::vector<std::string> NFT_PLACES = {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft", "/bin/nft"};
inline const std::vector<std::string> RESOLVECTL_PLACES = {"/usr/bin/resolvectl", "/bin/resolvectl"};
inline const std::vector<std::string> RESOLVCONF_PLACES = {"/usr/sbin/resolvconf", "/sbin/resolvconf",
                                                           "/usr/bin/resolvconf", "/bin/resolvconf"};
// What the helper keeps while connected (tmpfs: a reboot clears it, as it clears the
// table): root's, readable by every user (the program reads the markers without root).
inline constexpr const char* STATE_DIR = "/run/quenvar";
inline constexpr const char* LEAK_MARKER = "leak-protection";  // exists exactly while the table is loaded
inline constexpr const char* DNS_MARKER = "dns";               // "<method> <server>...": while DNS is applied
inline constexpr const char* RESOLV_BACKUP = "resolv.conf.before";
// The one word connect takes after it.
inline const std::string BLOCK_LOCAL_NETWORK = "block-local-network";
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

  // Linux only (off on macOS, where wg-quick applies the DNS line itself and no table is
  // loaded): the leak protection table and the name server around wg-quick's steps.
  bool network_steps = false;
  std::filesystem::path nft;         // empty when no trusted one was found
  std::filesystem::path resolvectl;  // empty when none
  std::filesystem::path resolvconf;  // empty when none
  // Whether systemd-resolved runs (resolved_runs); unset: it does not.
  std::function<bool()> resolved_running;
  std::filesystem::path state_dir = STATE_DIR;
  std::filesystem::path resolv_conf = "/etc/resolv.conf";
  std::filesystem::path resolvconf_order = "/etc/resolvconf/interface-order";
  // Creates state_dir (mode 0755) or checks that it is root's alone (prepare_state_dir).
  std::function<void(const std::filesystem::path& dir)> prepare_state_dir;
  double nft_timeout = 30;
  double dns_timeout = 30;
};

// The first of `places` that platform::root_owned_file accepts, resolved; empty when none.
std::filesystem::path find_wg_quick(const std::vector<std::string>& places);
std::filesystem::path find_root_tool(const std::vector<std::string>& places);

// `args`: the command line after the program name.
Outcome run(const std::vector<std::string>& args, bool root, const Settings& settings);

// Checks the configuration; when it is accepted: the system copy in config_dir, then
// `wg-quick down quenvar` when an interface of that name exists (whatever it says), then
// `wg-quick up quenvar`, whose output and exit code become the outcome. With
// network_steps, the leak protection table and the name server around them (see
// main_posix.cpp for the order and the exit codes).
Outcome connect(const Settings& settings, std::string_view conf, bool allow_local_network = true);

// `wg-quick down quenvar`; its output and exit code become the outcome. With
// network_steps: the name server removed, the tunnel taken down when it is there, the
// table removed, always; success when all of that holds afterwards.
Outcome disconnect(const Settings& settings);

}  // namespace quenvar::helper::on_unix
