#pragma once
// The Linux and macOS routines: running commands as root (privilege.cpp), provisioning
// wireguard-tools (provisioning.cpp), bringing the wg-quick interface up and down
// (wg_quick.cpp) and seeing, without privileges, whether it is up (link_state_posix.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/config_file.hpp"
#include "tunnel/connect_options.hpp"
#include "tunnel/engine_search.hpp"
#include "tunnel/paths.hpp"
#include "tunnel/results.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::tunnel {

// Where the resolvconf providers put the command, which an ordinary user's PATH lacks.
inline const std::vector<std::string> RESOLVCONF_PLACES = {"/usr/sbin/resolvconf", "/sbin/resolvconf",
                                                           "/usr/bin/resolvconf", "/bin/resolvconf"};
// Runs `cmd` as root through the first route that applies (see privilege.cpp).
// `input`, when given, becomes the command's standard input on the routes that have one
// (all but the macOS administrator dialog). `purpose` names the step in sudo's prompt.
ProcessResult _unix_run_privileged(const std::vector<std::string>& cmd, double timeout = 120,
                                   const std::optional<std::string>& input = std::nullopt,
                                   std::optional<Step> purpose = std::nullopt);
// sudo's prompt for `purpose` (a "-p" argument: "%p" names the user sudo asks about).
std::string sudo_prompt(std::optional<Step> purpose);
// sudo -A's environment: the caller's, with SUDO_ASKPASS naming `askpass`, and the dialog's
// place and action as the program knows them (never inherited).
std::vector<std::string> askpass_environment(const std::filesystem::path& askpass, std::optional<Step> purpose);
// The password dialog sudo runs (SUDO_ASKPASS): quenvar-askpass beside the program, else
// the installed one; only a copy nobody else could have changed. Empty when none.
std::filesystem::path find_askpass();
// The bash that runs scripts as root: the system's, else the first on PATH.
std::filesystem::path root_shell();
// The package managers' install commands, in the order they are tried.
std::vector<std::vector<std::string>> provisioning_commands(bool resolvconf_present);
ConnectResult ensure_wireguard_engine_unix();

// The root helper: it connects or disconnects the tunnel "quenvar" with a configuration
// it checks itself, and nothing else. The program runs it only from this path, and only
// when root alone could have put it there (platform::root_owned_file).
inline const std::filesystem::path HELPER_PATH = "/usr/libexec/quenvar/quenvar-helper";
// HELPER_PATH when it can be trusted, else empty.
std::filesystem::path installed_helper();

// What the installed helper leaves while connected (helper/unix/steps.hpp: root's files in
// a folder of root's, for every user to read): the leak protection marker, there exactly
// while the table is loaded, and the DNS marker, "<method> <server>..." while the tunnel's
// name server is applied.
inline const std::filesystem::path HELPER_STATE_DIR = "/run/quenvar";
inline const std::filesystem::path RESOLV_CONF = "/etc/resolv.conf";
inline const std::vector<std::string> RESOLVECTL_PLACES = {"/usr/bin/resolvectl", "/bin/resolvectl"};

namespace seams {
// Test-only: where installed_helper looks instead of HELPER_PATH; empty means HELPER_PATH.
void set_helper_path(std::optional<std::filesystem::path> path);
// Test-only: the helper's state folder, /etc/resolv.conf and resolvectl instead of the
// real ones; nullopt means the real one.
void set_helper_state_dir(std::optional<std::filesystem::path> dir);
void set_resolv_conf(std::optional<std::filesystem::path> file);
void set_resolvectl(std::optional<std::filesystem::path> program);
}  // namespace seams

// Whether `path` is a regular file of root's in a folder of root's that nobody else may
// write (not a link, neither of them). Always false on Windows.
bool root_marker(const std::filesystem::path& path);
bool leak_protection_on_unix();
// DnsState as vpn_manager.hpp says.
enum class DnsState;
DnsState dns_state_unix();

std::string _wg_quick_interface_name(const std::string& tunnel_name);
ConnectResult _connect_unix(const std::string& conf_text, const std::string& tunnel_name,
                            const ConnectOptions& options = {});
ConnectResult _disconnect_unix(const std::string& tunnel_name);
bool _tunnel_running_unix(const std::string& tunnel_name);

// The one script root runs for a connect without the helper: take down `iface` (its
// failure ignored), install the system copy (system_copy_script, same arguments), and
// bring `iface` up. It stops when the copy fails.
std::string connect_script(const std::filesystem::path& wg_quick, const std::string& iface,
                           const std::filesystem::path& system_copy, const std::filesystem::path& user_copy = {},
                           unsigned uid = 0);

// The script that root runs to install `system_copy` (mode 600 from its first byte,
// through a temporary file renamed over it). Without `user_copy` it reads the text from
// standard input; with it, it copies that file only after checking that the file (mode
// 600, not a link) and its folder (nobody else may write) belong to `uid`.
std::string system_copy_script(const std::filesystem::path& system_copy, const std::filesystem::path& user_copy = {},
                               unsigned uid = 0);

// Whether a WireGuard interface of this name is up, asked without privileges.
// Linux: the interface exists in `sys_class_net` and is a WireGuard device (kind
// wireguard) or a tun with wireguard-go's control socket in `run_dir`. macOS: `run_dir`
// names the utun interface in <iface>.name, and it exists.
bool wireguard_link_up_linux(const std::string& iface, const std::filesystem::path& sys_class_net = "/sys/class/net",
                             const std::filesystem::path& run_dir = "/run/wireguard");
bool wireguard_link_up_darwin(const std::string& iface, const std::filesystem::path& run_dir = "/var/run/wireguard");
// macOS: the utun interface wg-quick recorded for `iface` in `run_dir`/<iface>.name, or "".
std::string darwin_utun_name(const std::string& iface, const std::filesystem::path& run_dir = "/var/run/wireguard");

// The real user id of this process (0 on Windows).
unsigned current_uid();

}  // namespace quenvar::tunnel
