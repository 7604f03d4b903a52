// Running a program through the Windows elevation prompt. Everything here only builds
// arguments and reads exit codes, so it compiles everywhere and is tested against the
// PowerShell model; the truly Windows calls (IsUserAnAdmin, CreateProcessW) live in
// platform_windows.cpp and run/process_windows.cpp.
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
#include <exception>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/windows/windows_routines.hpp"

namespace quenvar::tunnel {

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
    return _run({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", script}, timeout).returncode;
  } catch (const std::exception&) {
    return EXIT_NO_CODE;
  }
}

}  // namespace quenvar::tunnel
