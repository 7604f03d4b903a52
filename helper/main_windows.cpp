// quenvar-helper.exe: the only code of Quenvar that runs elevated on Windows. The
// installer puts it beside quenvar.exe in Program Files, where only administrators can
// change it, and the program has it elevated once per Connect and once per Disconnect
// (or runs it directly when it is elevated itself), so an approval grants exactly this and
// nothing more (an approval for wireguard.exe itself would install any configuration the
// caller names).
//
//   quenvar-helper connect CONFIGURATION_FILE      (a file of at most 8 KiB)
//   quenvar-helper disconnect
//
// connect reads the file through one handle, opened without following a link, junction
// or other reparse point and checked to be a regular file, so nothing can be put in its
// place between the check and the read (helper/windows/config_file_windows.cpp). It
// checks the configuration against the one form the program writes
// (platform/wireguard_form.hpp) and refuses anything else before anything runs. Then it
// writes %ProgramData%\Quenvar\Quenvar.conf, in a folder owned by Administrators whose
// access list lets only SYSTEM and Administrators in (an existing folder is taken only
// when Administrators or SYSTEM own it), runs `wireguard.exe /uninstalltunnelservice
// Quenvar` (its answer ignored: it only removes a tunnel left from before) and
// `wireguard.exe /installtunnelservice <the copy>`. disconnect runs
// `wireguard.exe /uninstalltunnelservice Quenvar`. The tunnel carries the program's
// tunnel name, as when the program installs it itself. wireguard.exe's output is passed
// on and its exit code is the helper's (helper/skeleton.hpp: the shape both helpers share).
//
// wireguard.exe is taken only from the Program Files folders the system names (never
// from PATH, which the user controls), and runs with an environment made of the system's
// folders alone. The helper refuses other verbs and extra arguments, and to run without
// administrator rights (exit 2). Other exit codes: 65 configuration refused, 69 no
// wireguard.exe or it could not start, 73 the protected copy could not be written, 75 a
// step overran its time (45 s for the removal, 90 s for the install).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <exception>
#include <string>
#include <vector>

#include "helper/windows/steps.hpp"
#include "platform/admin_only_windows.hpp"
#include "platform/platform.hpp"
#include "platform/wide_text.hpp"

namespace {

namespace fs = std::filesystem;
using quenvar::platform::known_folder;
using quenvar::platform::narrow;
using quenvar::platform::path_to_utf8;

std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

fs::path folder_or_empty(const KNOWNFOLDERID& id) {
  try {
    return known_folder(id);
  } catch (const std::exception&) {
    return {};
  }
}

fs::path windows_dir() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? fs::path(std::wstring(buf, n)) : fs::path();
}

// What wireguard.exe needs to find the system, and nothing of the caller's (a PATH or a
// TEMP of the user's would otherwise reach an administrator's process).
std::vector<std::string> tool_environment(const fs::path& program_files, const fs::path& program_data) {
  const fs::path windows = windows_dir();
  const std::string root = path_to_utf8(windows);
  const std::string system32 = path_to_utf8(windows / "System32");
  std::vector<std::string> env = {"SystemRoot=" + root,
                                  "windir=" + root,
                                  "SystemDrive=" + path_to_utf8(windows.root_name()),
                                  "PATH=" + system32 + ";" + root + ";" + system32 + "\\Wbem",
                                  "TEMP=" + root + "\\Temp",
                                  "TMP=" + root + "\\Temp"};
  if (!program_files.empty()) env.push_back("ProgramFiles=" + path_to_utf8(program_files));
  if (!program_data.empty()) {
    env.push_back("ProgramData=" + path_to_utf8(program_data));
    env.push_back("ALLUSERSPROFILE=" + path_to_utf8(program_data));
  }
  return env;
}

}  // namespace

int main() {
  namespace steps = quenvar::helper::on_windows;
  // System DLLs from System32 only, never from the current folder or PATH.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Once approved, the steps run to their end (each is bounded): a Ctrl+C or a closed
  // console must not cut one off half-way.
  SetConsoleCtrlHandler(nullptr, TRUE);

  const fs::path program_files = folder_or_empty(FOLDERID_ProgramFiles);
  const fs::path program_files_x86 = folder_or_empty(FOLDERID_ProgramFilesX86);
  const fs::path program_data = folder_or_empty(FOLDERID_ProgramData);

  steps::ServiceSettings settings;
  for (const fs::path& base : {program_files, program_files_x86}) {
    if (base.empty()) continue;
    const fs::path place = base / "WireGuard" / "wireguard.exe";
    settings.wireguard_places.push_back(place);
    std::error_code ec;
    if (settings.wireguard.empty() && fs::is_regular_file(place, ec)) settings.wireguard = place;
  }
  settings.copy_dir = program_data.empty() ? fs::path() : program_data / "Quenvar";
  settings.prepare_copy_dir = [](const fs::path& dir) {
    if (dir.empty()) throw std::runtime_error("Windows names no ProgramData folder");
    quenvar::platform::create_admin_only_dir(dir);
  };
  settings.environment = tool_environment(program_files, program_data);

  return quenvar::helper::write_outcome(steps::run(arguments(), quenvar::platform::running_as_admin(), settings));
}
