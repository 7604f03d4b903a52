// Running commands as root on Linux and macOS.
//
// Elevation routes, the first that applies:
//   1. already root: run the command directly;
//   2. macOS: osascript "do shell script ... with administrator privileges" (the system's
//      administrator dialog); the command is shell-quoted, then AppleScript-quoted;
//   3. pkexec (the desktop's polkit dialog); its answer stands, a dismissed dialog
//      included. Only when pkexec could not ask at all (no agent, or no polkit authority
//      reachable: nothing was shown, nothing ran) does sudo follow;
//   4. sudo: "sudo -n" runs the command when no password is needed (a NOPASSWD rule,
//      cached credentials); when sudo answers, in its own words, that a password is
//      required (its last line; warnings may come first), the command has not run and
//      "sudo -A" asks for it in Quenvar's own dialog (quenvar-askpass), with a prompt in
//      Quenvar's words ("sudo -p": what for, and that it is this computer's password for
//      the user sudo asks about, not the VPN account's). Never on a terminal. sudo's
//      notices (an unresolvable host name, its lecture) stay out of the result;
//   5. nothing: a failed result.
// Each command runs at most once. A route that cannot start passes the turn on; a
// time-out never does: the step may still be running as root, and running it again
// elsewhere would run it twice. Refused, cancelled and timed-out approvals are marked
// (ProcessResult::approval_failure says which, from the tools' words) so that an action
// stops there and the user reads a plain line.
//
// sudo's credential cache. Without a terminal sudo keys its time stamp on its parent
// process (pid and start time) and its session id. _run starts every other program in a
// session of its own, which would give each sudo a new session and a record nobody
// finds: every approval would ask again, seconds later. So sudo runs in this process's
// session, in a process group of its own (ChildSession::SHARED_WITHOUT_TERMINAL): one
// password stands for sudo's timeout (15 minutes by default) for this Quenvar process
// only; another process of the user has another parent and is asked anew. What the own
// session gave stays true: when this process has no terminal (a desktop start) there is
// none to prompt on or to send Ctrl+C, and "sudo -n" and "sudo -A" never read one; when
// it has one (started from a terminal), sudo gets a session of its own as before, since
// it would key its cache on that terminal (the user's shell there would share the
// approval) and, as a background group of it, could be stopped by it. The group of its
// own keeps a time-out or a cancel to sudo and what it started.
//
// The commands are argument vectors; only the macOS route passes through a shell, and
// every argument is quoted for it. Helpers and the programs they run are started by
// absolute path (see find_on_path), never by a name that the current directory could
// answer.
#include <algorithm>
#include <string_view>

#include "platform/cancel.hpp"
#include "platform/dialog_placement.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "tunnel/run/quoting.hpp"
#include "tunnel/run/search_path.hpp"
#include "tunnel/unix/unix_routines.hpp"

namespace quenvar::tunnel {
namespace {

// The elevation routes whose refusals read differently.
enum class PrivilegeRoute { ADMIN_DIALOG, PKEXEC, SUDO };

// A result of no command: the approval could not be had.
ProcessResult refused(const std::string& why, ApprovalFailure failure = ApprovalFailure::OTHER) {
  return ProcessResult{1, "", why, failure};
}

// What a step that overran its time-out leaves behind. The runner says so when it could
// not stop the program it started (pkexec, once it runs the command as root). sudo stays
// the user's process and is stopped, but the command it started as root runs on; with
// "sudo -A" the time may instead have run out in the password dialog, which then ends too.
enum class LeftRunning { AS_THE_RUNNER_SAYS, CERTAINLY, PERHAPS };

ProcessResult timed_out(const RunTimeout& e, double timeout, LeftRunning left = LeftRunning::AS_THE_RUNNER_SAYS) {
  std::string why = "The administrator step did not finish within " + text::seconds_text(timeout) + " seconds.";
  if (e.still_running() || left == LeftRunning::CERTAINLY)
    why += " It is still running as administrator.";
  else if (left == LeftRunning::PERHAPS)
    why += " It may still be running as administrator.";
  return refused(why);
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// pkexec exits 127 both for "no agent" and for a failed authentication; only its words
// tell them apart (its built-in text agent fails without a terminal, as under setsid).
// Without a reachable polkit authority (no system bus, no polkitd: minimal systems,
// containers, WSL) it stops at once too. Either way nothing was shown and nothing ran.
bool pkexec_could_not_ask(const ProcessResult& r) {
  return r.returncode == 127 && (has(r.stderr_text, "No authentication agent found") ||
                                 has(r.stderr_text, "Error creating textual authentication agent") ||
                                 has(r.stderr_text, "Error getting authority"));
}

// What sudo writes before its answer on a machine with the usual noise: its warning for a
// host name /etc/hosts does not list (on every call), its first-time lecture, and a
// shell's locale warning. They reach the support log with the step, not the user.
bool is_sudo_notice(std::string_view line) {
  static constexpr std::string_view LECTURE[] = {
      "We trust you have received the usual lecture from the local System",
      "Administrator. It usually boils down to these three things:",
      "#1) Respect the privacy of others.",
      "#2) Think before you type.",
      "#3) With great power comes great responsibility.",
      "For security reasons, the password you type will not be visible.",
  };
  if (line.starts_with("sudo: unable to resolve host ") || line.find("warning: setlocale: ") != line.npos) return true;
  for (const auto lecture : LECTURE)
    if (line == lecture) return true;
  return false;
}

std::string without_sudo_notices(const std::string& stderr_text) {
  std::string kept;
  bool removed = false;
  std::size_t at = 0;
  while (at < stderr_text.size()) {
    const std::size_t end = std::min(stderr_text.find('\n', at), stderr_text.size());
    const std::string_view line = std::string_view(stderr_text).substr(at, end + 1 - at);
    at = end + 1;
    if (is_sudo_notice(text::trim(line)))
      removed = true;
    else
      kept += line;
  }
  if (!removed) return kept;
  // The blank lines around a notice (the lecture's) go with it.
  const auto first = kept.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto line_start = kept.rfind('\n', first);
  return kept.substr(line_start == std::string::npos ? 0 : line_start + 1);
}

// sudo's own last line: where it stops before running anything, its answer.
std::string last_line(const std::string& text) {
  const std::string trimmed = text::trim_end(text);
  const auto line_end = trimmed.rfind('\n');
  return text::trim(line_end == std::string::npos ? trimmed : trimmed.substr(line_end + 1));
}

// "sudo -n" that stopped before running anything because a password is needed.
bool sudo_needs_password(const ProcessResult& r) {
  return r.returncode == 1 && last_line(r.stderr_text) == "sudo: a password is required";
}

// A sudo result as the user reads it: its notices left out.
ProcessResult quietened(ProcessResult r) {
  r.stderr_text = without_sudo_notices(r.stderr_text);
  return r;
}

// Marks the answers that mean the approval itself was refused or cancelled, and why.
ProcessResult marked(ProcessResult r, PrivilegeRoute route) {
  const auto& e = r.stderr_text;
  auto failure = ApprovalFailure::NONE;
  switch (route) {
    case PrivilegeRoute::PKEXEC:
      // 126: the dialog was dismissed. 127: no agent or authority (nothing was shown),
      // or "Not authorized": after the agent's own retries the password was not
      // accepted (a polkit rule's "no" reads the same, rarely met on a desktop).
      if (r.returncode == 126)
        failure = ApprovalFailure::CANCELLED;
      else if (r.returncode == 127)
        failure = pkexec_could_not_ask(r)    ? ApprovalFailure::NO_WAY_TO_ASK
                  : has(e, "Not authorized") ? ApprovalFailure::WRONG_PASSWORD
                                             : ApprovalFailure::OTHER;
      break;
    case PrivilegeRoute::SUDO:
      if (r.returncode != 1) break;
      // A cancel after a wrong password is still the user's cancel: checked first.
      if (has(e, "sudo: no password was provided"))
        failure = ApprovalFailure::CANCELLED;
      else if (has(e, "incorrect password attempt"))
        failure = ApprovalFailure::WRONG_PASSWORD;
      else if (has(e, "is not in the sudoers file") || has(e, "is not allowed to execute"))
        failure = ApprovalFailure::NOT_ALLOWED;
      else if (has(e, "sudo: no askpass program") || has(e, "a terminal is required to read the password"))
        failure = ApprovalFailure::NO_WAY_TO_ASK;
      else if (has(e, "sudo: a password is required"))
        failure = ApprovalFailure::OTHER;
      break;
    case PrivilegeRoute::ADMIN_DIALOG:
      if (has(e, "User canceled") || has(e, "(-128)")) failure = ApprovalFailure::CANCELLED;
      break;
  }
  r.approval_failure = failure;
  return r;
}

// sudo's prompt, in Quenvar's words; "%" is sudo's escape ("%p": the user whose password
// sudo asks for, root's with rootpw), so the fixed words have theirs doubled.
std::string sudo_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// What a route does when its program cannot be started at all.
enum StartFailure { NEXT_ROUTE, LAST_ROUTE };

// Runs one route's step. The user's cancel passes on (no other route is tried); a
// time-out is the step's failure (the step may still be running as root: running it
// again elsewhere would run it twice); a program that could not start passes the turn
// to the next route (nullopt) or, on the last route, is the failure. The step itself
// returns nullopt to pass the turn on.
template <class Step>
std::optional<ProcessResult> on_route(Step step, double timeout, StartFailure start_failure) {
  try {
    return step();
  } catch (const platform::Cancelled&) {
    throw;
  } catch (const RunTimeout& e) {
    return timed_out(e, timeout);
  } catch (const std::exception& e) {
    if (start_failure == NEXT_ROUTE) return std::nullopt;
    return refused(e.what());
  }
}

std::vector<std::string> prefixed(std::vector<std::string> head, const std::vector<std::string>& cmd) {
  head.insert(head.end(), cmd.begin(), cmd.end());
  return head;
}

}  // namespace

std::filesystem::path root_shell() { return find_fixed_or_on_path("bash", {"/bin/bash", "/usr/bin/bash"}); }

std::filesystem::path find_askpass() {
  const std::vector<std::filesystem::path> places = {platform::program_dir() / "quenvar-askpass",
                                                     "/usr/libexec/quenvar/quenvar-askpass"};
  // It receives the password: only a copy that nobody else could have planted or changed.
  for (const auto& p : places)
    if (regular_file_exists(p) && platform::trusted_file(p)) return p;
  return {};
}

// sudo -A's environment: its dialog, and where that opens and what it names
// (platform/dialog_placement.hpp), told by the program alone, never inherited.
std::vector<std::string> askpass_environment(const std::filesystem::path& askpass, std::optional<Step> purpose) {
  auto env = platform::environment_with("SUDO_ASKPASS=" + askpass.string());
  const auto is_ours = [](const std::string& entry) {
    return entry.starts_with(std::string(platform::DIALOG_OVER_VARIABLE) + "=") ||
           entry.starts_with(std::string(platform::DIALOG_ACTION_VARIABLE) + "=");
  };
  std::erase_if(env, is_ours);
  if (const auto over = platform::dialog_placement(); !over.empty())
    env.push_back(std::string(platform::DIALOG_OVER_VARIABLE) + "=" + over);
  if (purpose) {
    const char* action = "engine";
    if (*purpose == Step::CONNECT) action = "connect";
    if (*purpose == Step::RECONNECT) action = "reconnect";
    if (*purpose == Step::DISCONNECT) action = "disconnect";
    env.push_back(std::string(platform::DIALOG_ACTION_VARIABLE) + "=" + action);
  }
  return env;
}

std::string sudo_prompt(std::optional<Step> purpose) {
  const char* what = "connect or disconnect the VPN";
  if (purpose == Step::CONNECT) what = "connect the VPN";
  if (purpose == Step::RECONNECT) what = "reconnect the VPN";
  if (purpose == Step::DISCONNECT) what = "disconnect the VPN";
  if (purpose == Step::ENGINE) what = "install the WireGuard tools (the VPN engine)";
  return sudo_escaped("Quenvar needs this computer's password for ") + "%p" +
         sudo_escaped(std::string(" (not your VPN account's) to ") + what + ".");
}

ProcessResult _unix_run_privileged(const std::vector<std::string>& cmd, double timeout,
                                   const std::optional<std::string>& input, std::optional<Step> purpose) {
  if (platform::running_as_root()) {
    // A program that cannot start: try the helpers, as for an ordinary user.
    const auto r = on_route([&] { return _run(cmd, timeout, std::nullopt, input); }, timeout, NEXT_ROUTE);
    if (r) return *r;
  }

  if (SYSTEM() == "Darwin") {
    std::string shell;
    for (const auto& arg : cmd) {
      if (!shell.empty()) shell += ' ';
      shell += _shlex_quote(arg);
    }
    const auto osascript = find_fixed_or_on_path("osascript", {"/usr/bin/osascript"});
    return *on_route(
        [&] {
          return marked(_run({osascript.string(), "-e",
                              "do shell script " + _applescript_quote(shell) + " with administrator privileges"},
                             timeout),
                        PrivilegeRoute::ADMIN_DIALOG);
        },
        timeout, LAST_ROUTE);
  }

  if (const auto pkexec = find_on_path("pkexec"); !pkexec.empty()) {
    const auto r = on_route(
        [&]() -> std::optional<ProcessResult> {
          auto r = _run(prefixed({pkexec.string()}, cmd), timeout, std::nullopt, input);
          // pkexec showed nothing and ran nothing: sudo's dialog may ask.
          if (pkexec_could_not_ask(r) && !find_on_path("sudo").empty()) return std::nullopt;
          return marked(std::move(r), PrivilegeRoute::PKEXEC);
        },
        timeout, NEXT_ROUTE);
    if (r) return *r;
  }

  if (const auto sudo = find_on_path("sudo"); !sudo.empty()) {
    return *on_route(
        [&] {
          ProcessResult r;
          try {
            // sudo's own words are matched below: in the C locale, whatever the user's.
            // In our session, so that sudo's credential cache holds (see above).
            r = quietened(_run(prefixed({sudo.string(), "-n"}, cmd), timeout, platform::environment_with("LC_ALL=C"),
                               input, ChildSession::SHARED_WITHOUT_TERMINAL));
          } catch (const RunTimeout& e) {
            return timed_out(e, timeout, LeftRunning::CERTAINLY);
          }
          if (!sudo_needs_password(r)) return marked(std::move(r), PrivilegeRoute::SUDO);
          // Without a dialog of our own sudo -A says that no askpass program is set.
          const auto askpass = find_askpass();
          const auto env =
              askpass.empty() ? std::optional<std::vector<std::string>>() : askpass_environment(askpass, purpose);
          try {
            return marked(quietened(_run(prefixed({sudo.string(), "-A", "-p", sudo_prompt(purpose)}, cmd), timeout, env,
                                         input, ChildSession::SHARED_WITHOUT_TERMINAL)),
                          PrivilegeRoute::SUDO);
          } catch (const RunTimeout& e) {
            return timed_out(e, timeout, LeftRunning::PERHAPS);
          }
        },
        timeout, LAST_ROUTE);
  }

  return refused("No privilege helper (pkexec/sudo) found.", ApprovalFailure::NO_WAY_TO_ASK);
}

}  // namespace quenvar::tunnel
