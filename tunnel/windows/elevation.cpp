// Running a program with administrator rights. Everything here only builds arguments
// and reads exit codes, so it compiles everywhere and is tested against the PowerShell
// model; the truly Windows calls (IsUserAnAdmin, CreateProcessW) live in
// platform_windows.cpp and run/process_windows.cpp.
//
// _win_run_as_admin is the one door: when Quenvar already runs elevated the tool runs
// directly, else through the prompt (as wireguard-windows' ShellExecute wrapper decides
// for itself), so no caller asks the question again.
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

#include "platform/cancel.hpp"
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

std::string _win_elevation_script(const std::string& exe, const std::vector<std::string>& args) {
  std::string list;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ",";
    list += ps_quote(win_quote_arg(args[i]));
  }
  return "try { $p = Start-Process -FilePath " + ps_quote(exe) + " -ArgumentList @(" + list +
         ") -Verb RunAs -Wait -WindowStyle Hidden -PassThru -ErrorAction Stop; $h = $p.Handle } "
         "catch { $e = $_.Exception; "
         "while ($e -and $e -isnot [System.ComponentModel.Win32Exception]) { $e = $e.InnerException }; "
         "if ($e -and $e.NativeErrorCode) { exit $e.NativeErrorCode }; exit 1 }; "
         "if ($null -eq $p.ExitCode) { exit 1 }; exit $p.ExitCode";
}

int _win_run_elevated(const std::string& exe, const std::vector<std::string>& args, double timeout) {
  const std::vector<std::string> powershell = {"powershell.exe", "-NoProfile", "-ExecutionPolicy",
                                               "Bypass",         "-Command",   _win_elevation_script(exe, args)};
  try {
    return _run(powershell, timeout).returncode;
  } catch (const platform::Cancelled&) {
    throw;  // the user ended the wait for the prompt
  } catch (const std::exception&) {
    return EXIT_NO_CODE;
  }
}

AdminRun _win_run_as_admin(const std::string& exe, const std::vector<std::string>& args, double timeout) {
  if (!_win_is_admin()) return {_win_run_elevated(exe, args, timeout), ""};
  std::vector<std::string> cmd = {exe};
  cmd.insert(cmd.end(), args.begin(), args.end());
  try {
    return {_run(cmd, timeout).returncode, ""};
  } catch (const platform::Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    return {EXIT_NO_CODE, e.what()};
  }
}

}  // namespace quenvar::tunnel
