/*
 * Words the failures of a run and hands each back as an exception object by value, so throwing is
 * left to the caller. The time-out and cancel messages both name the command through
 * describe_command.
 */
#include "tunnel/run/run_failures.hpp"

#include "platform/text.hpp"

namespace quenvar::tunnel {

// Arguments are joined without quoting, so {"a b", "c"} and {"a", "b", "c"} both give "a b c":
// text to read, not to run again.
std::string describe_command(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

std::runtime_error no_program_error() { return std::runtime_error("No program to run."); }

std::runtime_error start_error(const std::string& program, const std::string& why) {
  return std::runtime_error("Could not start " + program + ": " + why);
}

RunTimeout timeout_error(const std::vector<std::string>& args, double timeout, bool still_running) {
  // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict, bug 105651) on one chain of +.
  std::string what = "'";
  what += describe_command(args);
  what += "' did not finish within ";
  what += text::seconds_text(timeout);
  // Only exactly 1 takes the singular; 0.5 and 2 both take "seconds".
  what += timeout == 1 ? " second" : " seconds";
  if (still_running) what += " and could not be stopped; it is still running.";
  return RunTimeout(what, still_running);
}

platform::Cancelled cancelled_error(const std::vector<std::string>& args) {
  std::string what = "'";  // piece by piece, as above
  what += describe_command(args);
  what += "' was cancelled";
  return platform::Cancelled(what);
}

}  // namespace quenvar::tunnel
