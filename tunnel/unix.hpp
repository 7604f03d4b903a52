#pragma once
// The Linux and macOS routines: running commands as root, provisioning wireguard-tools,
// and bringing the wg-quick interface up and down.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/vpn_manager.hpp"

namespace quenvar::tunnel {

std::string _shlex_quote(const std::string& s);

// Where the resolvconf providers put the command, which an ordinary user's PATH lacks.
inline const std::vector<std::string> RESOLVCONF_PLACES = {"/usr/sbin/resolvconf", "/sbin/resolvconf",
                                                           "/usr/bin/resolvconf", "/bin/resolvconf"};
std::string _applescript_quote(const std::string& s);
// `input`, when given, becomes the command's standard input on the routes that have one
// (see privileged_input_supported).
ProcessResult _unix_run_privileged(const std::vector<std::string>& cmd, double timeout = 120,
                                   const std::optional<std::string>& input = std::nullopt);
// The elevation route _unix_run_privileged tries first (the list in privilege_unix.cpp).
enum class PrivilegeRoute { ALREADY_ROOT, ADMIN_DIALOG, PKEXEC, SUDO, NONE };
PrivilegeRoute first_privilege_route();
// True where the route _unix_run_privileged takes passes standard input (already root,
// pkexec, sudo); false for the macOS administrator dialog.
bool privileged_input_supported();
// The bash that runs scripts as root: the system's, else the first on PATH.
std::filesystem::path root_shell();
// The package managers' install commands, in the order they are tried.
std::vector<std::vector<std::string>> provisioning_commands(bool resolvconf_present);
ConnectResult ensure_wireguard_engine_unix();

std::string _wg_quick_interface_name(const std::string& tunnel_name);
ConnectResult _connect_unix(const std::string& conf_text, const std::string& tunnel_name);
ConnectResult _disconnect_unix(const std::string& tunnel_name);
bool _tunnel_running_unix(const std::string& tunnel_name);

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
