#pragma once
// The Windows routines: elevation, installing WireGuard for Windows from the bundled
// package, and the tunnel service. They only build arguments and read exit codes, so
// they compile (and are tested against stand-ins) on every system.
#include <filesystem>
#include <string>
#include <vector>

#include "tunnel/config_file.hpp"
#include "tunnel/engine_search.hpp"
#include "tunnel/paths.hpp"
#include "tunnel/results.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::tunnel {

// Exit codes the Windows routines tell apart.
constexpr int EXIT_NO_CODE = -1;                // the program could not be started or asked
constexpr int EXIT_APPROVAL_REFUSED = 1223;     // ERROR_CANCELLED: the elevation prompt said no
constexpr int EXIT_MSI_NEWER_INSTALLED = 1638;  // another version of the product is installed
constexpr int EXIT_MSI_REBOOT_REQUIRED = 3010;  // installed; a restart completes it
constexpr int EXIT_WG_NO_SUCH_TUNNEL_1 = 1;     // wireguard.exe: no such tunnel service
constexpr int EXIT_WG_NO_SUCH_TUNNEL_2 = 2;

bool _win_is_admin();
// The PowerShell script that runs `exe` with `args` through the elevation prompt, waits
// for it and exits with its exit code (see elevation.cpp).
std::string _win_elevation_script(const std::string& exe, const std::vector<std::string>& args);
// The exit code of `exe` run through the elevation prompt, or EXIT_NO_CODE when
// PowerShell could not be run or overran `timeout`. A cancelled wait raises Cancelled.
int _win_run_elevated(const std::string& exe, const std::vector<std::string>& args, double timeout = 180);

// What running a program with administrator rights came to.
struct AdminRun {
  int code = EXIT_NO_CODE;  // its exit code, or EXIT_NO_CODE when it could not be run or asked
  std::string failure;      // why a direct run could not be had; empty through the prompt
};
// Runs `exe` with administrator rights: directly when the program has them already, else
// through the elevation prompt. A cancelled wait raises Cancelled.
AdminRun _win_run_as_admin(const std::string& exe, const std::vector<std::string>& args, double timeout);
std::vector<std::filesystem::path> resource_search_paths();
std::filesystem::path find_bundled_wireguard_msi();
ConnectResult install_wireguard_engine_windows(const std::filesystem::path& msi_path = {});

int _win_wg_call(const std::string& wg, const std::string& switch_, const std::string& arg);

// quenvar-helper.exe beside the program when only administrators can change it and its
// folder (platform::admin_only_file), else empty. The program has nothing else elevated
// for a tunnel then: a copy of the program in a user's folder, with a helper anyone there
// could swap, keeps to wireguard.exe's own two steps.
std::filesystem::path protected_helper();
ConnectResult _connect_windows(const std::string& conf_text, const std::string& tunnel_name);
ConnectResult _disconnect_windows(const std::string& tunnel_name);
bool _tunnel_running_windows(const std::string& tunnel_name);

}  // namespace quenvar::tunnel
