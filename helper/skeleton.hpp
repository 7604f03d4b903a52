#pragma once
// The shape both root helpers share (quenvar-helper on Linux, quenvar-helper.exe on
// Windows; main_posix.cpp and main_windows.cpp say what each does):
//
//   1. exactly one of two verbs, `connect` (with the configuration on standard input, or in
//      the one file named, and at most the one optional word the system names) or
//      `disconnect`, else a usage error;
//   2. nothing unless the process is root or elevated;
//   3. connect: the configuration read within its bound and checked against the program's
//      one form (platform/wireguard_form.hpp), then the copy the tool reads written where
//      only root or administrators may change it, then a tunnel left from before taken
//      down, then the new one brought up. The copy comes first: a refused write leaves a
//      running tunnel as it was;
//   4. disconnect: the tunnel taken down;
//   5. the tool's output and exit code passed on as the helper's own.
// A system may do more around the tool's steps (Linux: the leak protection table and the
// name server, helper/unix/network_steps.hpp) with the pieces declared below.
//
// Each system fills a Helper with its tool and its places (helper/unix/steps.hpp,
// helper/windows/steps.hpp). This file compiles everywhere, so both systems' steps are
// tested on every build machine against stand-in tools.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::helper {

inline constexpr std::size_t MAX_CONFIG_BYTES = 8192;

// Exit codes of the helper's own failures (sysexits.h values, apart from the tool's own
// codes, which the helper passes on).
inline constexpr int EXIT_USAGE = 2;          // unknown verb, extra arguments, not privileged
inline constexpr int EXIT_REFUSED = 65;       // configuration refused, too large or not sent
inline constexpr int EXIT_NO_TOOL = 69;       // no trusted tool, or it could not start
// Linux: the leak protection table could not be loaded (connect: nothing was brought up,
// a running tunnel stays as it was) or removed (disconnect).
inline constexpr int EXIT_NO_PROTECTION = 70;
// Linux: the tunnel is up and its table loaded, but its name server could not be applied
// (connect), or could not be removed (disconnect: the tunnel and the table are gone).
inline constexpr int EXIT_DNS_FAILED = 71;
inline constexpr int EXIT_CANNOT_WRITE = 73;  // the copy could not be written
inline constexpr int EXIT_TIMED_OUT = 75;     // the tool did not finish in its time

// What the helper prints and the code it exits with.
struct Outcome {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// The one tool a helper runs.
struct Tool {
  std::string name;                                     // as messages name it: "wg-quick"
  std::filesystem::path path;                           // empty when no trusted one was found
  std::vector<std::filesystem::path> places;            // the places looked at, for the message
  std::string not_found;                                // "No <name> <not_found> (looked at …)."
  std::optional<std::vector<std::string>> environment;  // its whole environment; nullopt: ours
};

// One run of the tool: its arguments after the program, and its time.
struct Step {
  std::vector<std::string> args;
  double timeout = 60;
};

struct Helper {
  std::string usage;         // the whole usage text
  std::string unprivileged;  // why it stops when not root or elevated
  // "connect FILE" instead of the configuration on standard input.
  bool connect_takes_file = false;
  // The one word connect may take after its own arguments (Linux: "block-local-network");
  // empty: none.
  std::string connect_option;
  // Reads the configuration (`files`: the file named, when connect takes one). False, with
  // `refusal` set, when it cannot be had within its bounds.
  std::function<bool(const std::vector<std::string>& files, std::string& conf, Outcome& refusal)> read_configuration;
  Tool tool;
  std::filesystem::path copy;  // where the tool reads the configuration
  std::string copy_name;       // "system copy": "Could not write the system copy of …"
  // Creates the copy's folder or checks that only root or administrators may change it;
  // raises std::exception with the reason.
  std::function<void(const std::filesystem::path& dir)> prepare_copy_dir;
  Step up, down;
  // Whether a tunnel of the helper's name is there to take down before `up`; when unset,
  // `down` always runs first.
  std::function<bool()> tunnel_there;
  // A system's own connect and disconnect, when it does more around the tool's steps
  // (Linux: the leak protection table and the name server); unset: connect() and
  // disconnect() below. `option`: whether connect_option was given.
  std::function<Outcome(std::string_view conf, bool option)> connect_steps;
  std::function<Outcome()> disconnect_steps;
};

// `args`: the command line after the program name.
Outcome run(const std::vector<std::string>& args, bool privileged, const Helper& helper);
Outcome connect(const Helper& helper, std::string_view conf);
Outcome disconnect(const Helper& helper);

// The pieces of connect and disconnect, for a system's own steps.
// The tool's answer to a step as an outcome: its output and code (128 + N for signal N),
// or EXIT_TIMED_OUT or EXIT_NO_TOOL with the reason.
Outcome passed_on(const Tool& tool, const Step& step);
// EXIT_NO_TOOL: "No <name> <not_found> (looked at …)."
Outcome tool_missing(const Tool& tool);
// Writes `text` as the helper's copy (prepare_copy_dir first); EXIT_CANNOT_WRITE with
// the reason when it cannot, else nullopt.
std::optional<Outcome> write_copy(const Helper& helper, const std::string& text);
// `down` when a tunnel is there (or when that cannot be told), its answer ignored.
void take_old_tunnel_down(const Helper& helper);

// Writes the outcome's texts to standard output and standard error, whole, and returns
// its exit code (output_posix.cpp, output_windows.cpp).
int write_outcome(const Outcome& outcome);

}  // namespace quenvar::helper
