#pragma once
// Running a program: the one door of the process runner (run/), which tunnel control and
// the root helpers use. Nothing here knows tunnels, elevation or the window.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenvar::tunnel {

#if defined(_WIN32) && !defined(CREATE_NO_WINDOW)
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000;
#elif defined(_WIN32)
// <windows.h> came first: its macro of the same name and value stands for the constant.
#else
inline constexpr unsigned long CREATE_NO_WINDOW = 0;
#endif

// Why an approval failed, as far as the tools' words tell it.
enum class ApprovalFailure {
  NONE,
  CANCELLED,       // the user dismissed the dialog
  WRONG_PASSWORD,  // the password was not accepted
  NOT_ALLOWED,     // the account may not approve this
  NO_WAY_TO_ASK,   // no dialog or approval service to ask through
  OTHER,           // the step did not finish, or its route could not start
};

struct ProcessResult {
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
  // Set by the privilege runner when the approval was refused, cancelled, could not be
  // asked for or did not finish: the command did not run, or its end is unknown. An
  // action stops at the first such result instead of asking again.
  ApprovalFailure approval_failure = ApprovalFailure::NONE;
  bool approval_failed() const { return approval_failure != ApprovalFailure::NONE; }
};

// _run's failure when the program overran its time-out. `still_running` is true when it
// could not be stopped (it runs as another user, root for instance): _run then stopped
// waiting and reaps it later, without holding the caller.
class RunTimeout : public std::runtime_error {
 public:
  RunTimeout(const std::string& what, bool still_running) : std::runtime_error(what), still_running_(still_running) {}
  bool still_running() const { return still_running_; }

 private:
  bool still_running_;
};

// Where a program starts (POSIX; Windows has no sessions of this kind and ignores it).
enum class ChildSession {
  // A session of its own: no terminal to prompt on, no Ctrl+C from one.
  OWN,
  // A process group of its own in this process's session, when this process has no
  // controlling terminal (so neither has the program); a session of its own otherwise.
  // sudo without a terminal keys its credential cache on its parent and the session: in
  // a new session each run would ask again.
  SHARED_WITHOUT_TERMINAL,
};

// Runs a program without a shell, capturing both streams. The program starts as
// `session` says (by default in a session of its own) and inherits no descriptor
// above 2. Raises std::runtime_error when it cannot be started, and
// RunTimeout when it overruns `timeout` seconds: its process group is then killed, and a
// program that cannot be killed is left running (still_running()) rather than waited for.
// `env`, when given, replaces the whole environment ("NAME=value" entries). `input`,
// when given, is the program's standard input (then closed); otherwise it inherits ours.
// A program named without a directory is looked for with find_on_path, so only the
// absolute folders of PATH are searched.
ProcessResult _run(const std::vector<std::string>& args, double timeout = 120,
                   const std::optional<std::vector<std::string>>& env = std::nullopt,
                   const std::optional<std::string>& input = std::nullopt, ChildSession session = ChildSession::OWN);

// A program run while the window handles an event freezes the window until it ends.
// Debug builds of the window name the test for that here; _run then stops the program
// with a message instead of running one there. No test is set by default.
void set_ui_event_test(bool (*handling_ui_event)());
void _refuse_run_in_ui_event(const std::vector<std::string>& args);  // _run's check
// _run's line in the record for support: the program and its verb, its exit code
// (negative: the signal that ended it; -1 also when it was stopped) and its error output.
void _log_step(const std::vector<std::string>& args, int exit_code, const std::string& error_output);

}  // namespace quenvar::tunnel
