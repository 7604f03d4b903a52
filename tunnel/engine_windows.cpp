// Installing WireGuard for Windows from the bundled package, and running a program
// through the Windows elevation prompt. Everything here only builds arguments and reads
// exit codes, so it compiles everywhere and is tested against stand-in tools; the truly
// Windows calls (IsUserAnAdmin, CreateProcessW) live in platform_windows.cpp and
// process_windows.cpp.
//
// Elevation route: the program itself never runs elevated. PowerShell's Start-Process
// -Verb RunAs shows the prompt for the one program that needs the rights, waits for it
// and passes its exit code on. Two things of Start-Process shape the script:
// - It joins the -ArgumentList elements with single blanks and quotes nothing, so each
//   argument is quoted for the elevated program's command-line parser first, and only
//   then put into a PowerShell string.
// - A refused prompt is a non-terminating error: Start-Process returns nothing and the
//   script would go on to exit with $null's exit code, 0. With -ErrorAction Stop inside
//   try/catch the script exits with the Windows error code of the failure instead (1223
//   for a refused prompt), 1 when there is none, and also 1 when the exit code cannot be
//   read (reading Handle keeps the process handle, which is where the code comes from).
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "tunnel/windows.hpp"

namespace quenvar::tunnel {
namespace fs = std::filesystem;

namespace {

using platform::path_from_utf8;
using platform::path_to_utf8;

// A PowerShell single-quoted string. PowerShell also ends such a string at the typographic
// single quotes (U+2018..U+201B), so those are doubled like the ASCII one: a user folder
// named with one must not end the string early.
std::string ps_quote(const std::string& text) {
  static const std::string quotes[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& q : quotes) {
      if (text.compare(i, q.size(), q) == 0) {
        out += q + q;
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out + "'";
}

constexpr const char* MSI_NAMES[] = {"wireguard-amd64.msi", "wireguard-amd64-1.1.msi", "wireguard.msi"};
constexpr std::uintmax_t MSI_MIN_SIZE = 500000;

}  // namespace

bool _win_is_admin() {
  try {
    return platform::running_as_admin();
  } catch (const std::exception&) {
    return false;
  }
}

int _win_run_elevated(const std::string& exe, const std::vector<std::string>& args, double timeout) {
  std::string list;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ",";
    list += ps_quote(win_quote_arg(args[i]));
  }
  const std::string script =
      "try { $p = Start-Process -FilePath " + ps_quote(exe) + " -ArgumentList @(" + list +
      ") -Verb RunAs -Wait -WindowStyle Hidden -PassThru -ErrorAction Stop; $h = $p.Handle } "
      "catch { $e = $_.Exception; "
      "while ($e -and $e -isnot [System.ComponentModel.Win32Exception]) { $e = $e.InnerException }; "
      "if ($e -and $e.NativeErrorCode) { exit $e.NativeErrorCode }; exit 1 }; "
      "if ($null -eq $p.ExitCode) { exit 1 }; exit $p.ExitCode";
  try {
    return _run({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script}, timeout)
        .returncode;
  } catch (const std::exception&) {
    return EXIT_NO_CODE;
  }
}

std::vector<fs::path> resource_search_paths() {
  if (platform::runs_packaged()) {
    const fs::path program = platform::program_dir();
    return {platform::resource_dir(), program, program / "runtime"};
  }
  const fs::path code = platform::resource_dir();
  return {code, code / "vendor", code / "runtime"};
}

fs::path find_bundled_wireguard_msi() {
  for (const auto& dir : resource_search_paths()) {
    for (const char* name : MSI_NAMES) {
      const fs::path candidate = dir / name;
      std::error_code ec;
      if (!fs::is_regular_file(candidate, ec)) continue;
      const auto size = fs::file_size(candidate, ec);
      if (!ec && size > MSI_MIN_SIZE) return candidate;
    }
  }
  return {};
}

ConnectResult install_wireguard_engine_windows(const fs::path& msi_path) {
  const fs::path msi = msi_path.empty() ? find_bundled_wireguard_msi() : msi_path;
  if (msi.empty())
    return {.ok = false, .message = "VPN engine package missing. Please reinstall Quenvar.", .method = "repair"};

  const auto system_root = platform::env_value("SystemRoot");
  const fs::path root = system_root ? path_from_utf8(*system_root) : fs::path("C:\\Windows");
  const std::string msiexec = path_to_utf8(root / "System32" / "msiexec.exe");
  // DO_NOT_LAUNCH keeps the WireGuard package from opening its own window afterwards.
  const std::vector<std::string> args = {"/i", path_to_utf8(msi), "/qn", "/norestart", "DO_NOT_LAUNCH=1"};

  int code = 0;
  if (_win_is_admin()) {
    std::vector<std::string> cmd = {msiexec};
    cmd.insert(cmd.end(), args.begin(), args.end());
    try {
      code = _run(cmd, 300).returncode;
    } catch (const std::exception& e) {
      return {.ok = false, .message = std::string("Engine install failed: ") + e.what(), .method = "repair"};
    }
  } else {
    code = _win_run_elevated(msiexec, args, 300);
  }

  if (code == 0 || code == EXIT_MSI_NEWER_INSTALLED || code == EXIT_MSI_REBOOT_REQUIRED) {
    // The installer may return before wireguard.exe is in place.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (!find_wireguard_exe().empty())
        return {.ok = true, .message = "Secure tunnel engine ready.", .method = "repair"};
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return {
        .ok = false, .message = "Tunnel engine installed but not detected yet. Restart the app.", .method = "repair"};
  }
  if (code == EXIT_NO_CODE || code == EXIT_APPROVAL_REFUSED)
    return {.ok = false,
            .message = "Administrator approval is required once to enable the VPN engine.",
            .method = "repair"};
  return {.ok = false,
          .message = "Could not install VPN engine (code " + std::to_string(code) + "). Reinstall Quenvar.",
          .method = "repair"};
}

}  // namespace quenvar::tunnel
