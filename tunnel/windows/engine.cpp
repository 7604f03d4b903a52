// Installing WireGuard for Windows from the bundled package (through the elevation
// prompt of elevation.cpp unless the program already runs elevated). It only builds
// arguments and reads exit codes, so it compiles everywhere and is tested against
// stand-in tools.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "tunnel/results.hpp"
#include "tunnel/windows/windows_routines.hpp"

namespace quenvar::tunnel {
namespace fs = std::filesystem;

namespace {

using platform::path_from_utf8;
using platform::path_to_utf8;

constexpr const char* MSI_NAMES[] = {"wireguard-amd64.msi", "wireguard-amd64-1.1.msi", "wireguard.msi"};
constexpr std::uintmax_t MSI_MIN_SIZE = 500000;

}  // namespace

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
  if (msi.empty()) return engine_package_missing();

  const auto system_root = platform::env_value("SystemRoot");
  const fs::path root = system_root ? path_from_utf8(*system_root) : fs::path("C:\\Windows");
  const std::string msiexec = path_to_utf8(root / "System32" / "msiexec.exe");
  // DO_NOT_LAUNCH keeps the WireGuard package from opening its own window afterwards.
  const std::vector<std::string> args = {"/i", path_to_utf8(msi), "/qn", "/norestart", "DO_NOT_LAUNCH=1"};

  const AdminRun run = _win_run_as_admin(msiexec, args, 300);
  if (!run.failure.empty()) return engine_install_failed(run.failure);
  const int code = run.code;

  if (code == 0 || code == EXIT_MSI_NEWER_INSTALLED || code == EXIT_MSI_REBOOT_REQUIRED) {
    // The installer may return before wireguard.exe is in place.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (!find_wireguard_exe().empty()) return engine_installed();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return engine_not_detected();
  }
  if (approval_refused(code)) return needs_approval(Step::ENGINE);
  return failed_with_code(Step::ENGINE, code);
}

}  // namespace quenvar::tunnel
