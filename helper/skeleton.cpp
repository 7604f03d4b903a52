#include "helper/skeleton.hpp"

#include <exception>

#include "platform/platform.hpp"
#include "platform/text.hpp"
#include "platform/whole_file.hpp"
#include "platform/wireguard_form.hpp"
#include "tunnel/run/run.hpp"

namespace quenvar::helper {
namespace {

// The tool reads nothing of the caller's: _run gives it NUL as standard input on
// Windows, and elsewhere an empty, closed one.
#ifdef _WIN32
const std::optional<std::string> NO_INPUT = std::nullopt;
#else
const std::optional<std::string> NO_INPUT = std::string();
#endif

tunnel::ProcessResult run_tool(const Tool& tool, const Step& step) {
  std::vector<std::string> args = {platform::path_to_utf8(tool.path)};
  args.insert(args.end(), step.args.begin(), step.args.end());
  return tunnel::_run(args, step.timeout, tool.environment, NO_INPUT);
}

// The tool's answer to a step as the helper's outcome.
Outcome passed_on(const Tool& tool, const Step& step) {
  try {
    const auto r = run_tool(tool, step);
    // A tool killed by a signal ends the way a shell reports it.
    return {r.returncode >= 0 ? r.returncode : 128 - r.returncode, r.stdout_text, r.stderr_text};
  } catch (const tunnel::RunTimeout&) {
    std::string why = tool.name;
    why += " " + step.args.front();
    why += " did not finish within " + text::seconds_text(step.timeout) + " seconds.\n";
    return {EXIT_TIMED_OUT, "", why};
  } catch (const std::exception& e) {
    return {EXIT_NO_TOOL, "", "Could not run " + tool.name + ": " + e.what() + "\n"};
  }
}

Outcome tool_missing(const Tool& tool) {
  std::string places;
  for (const auto& place : tool.places) places += (places.empty() ? "" : ", ") + platform::path_to_utf8(place);
  std::string why = "No " + tool.name;
  why += " " + tool.not_found;
  why += " (looked at " + places + ").\n";
  return {EXIT_NO_TOOL, "", why};
}

}  // namespace

Outcome run(const std::vector<std::string>& args, bool privileged, const Helper& helper) {
  const std::size_t connect_args = helper.connect_takes_file ? 2 : 1;
  const bool connecting = args.size() == connect_args && args[0] == "connect";
  const bool disconnecting = args.size() == 1 && args[0] == "disconnect";
  if (!connecting && !disconnecting) return {EXIT_USAGE, "", helper.usage};
  if (!privileged) return {EXIT_USAGE, "", helper.unprivileged};
  if (disconnecting) return disconnect(helper);
  std::string conf;
  Outcome refusal;
  if (!helper.read_configuration({args.begin() + 1, args.end()}, conf, refusal)) return refusal;
  return connect(helper, conf);
}

Outcome connect(const Helper& helper, std::string_view conf) {
  const std::string why = platform::check_wireguard_form(conf);
  if (!why.empty()) return {EXIT_REFUSED, "", "The configuration was refused: " + why + ".\n"};
  if (helper.tool.path.empty()) return tool_missing(helper.tool);

  // The tool reads the copy after this process has written it: it must lie where only
  // root or administrators can change it, never where the configuration came from.
  try {
    helper.prepare_copy_dir(helper.copy.parent_path());
    platform::write_file_whole(helper.copy, std::string(conf));
  } catch (const std::exception& e) {
    std::string failure = "Could not write the " + helper.copy_name;
    failure += " of the configuration: ";
    failure += e.what();
    return {EXIT_CANNOT_WRITE, "", failure + ".\n"};
  }
  // Only removes a tunnel left from an earlier connection; "no such tunnel" is fine.
  if (!helper.tunnel_there || helper.tunnel_there()) {
    try {
      (void)run_tool(helper.tool, helper.down);
    } catch (const std::exception&) {
    }
  }
  return passed_on(helper.tool, helper.up);
}

Outcome disconnect(const Helper& helper) {
  if (helper.tool.path.empty()) return tool_missing(helper.tool);
  return passed_on(helper.tool, helper.down);
}

}  // namespace quenvar::helper
