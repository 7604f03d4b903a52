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

}  // namespace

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

std::optional<Outcome> write_copy(const Helper& helper, const std::string& text) {
  // The tool reads the copy after this process has written it: it must lie where only
  // root or administrators can change it, never where the configuration came from.
  try {
    helper.prepare_copy_dir(helper.copy.parent_path());
    platform::write_file_whole(helper.copy, text);
  } catch (const std::exception& e) {
    std::string failure = "Could not write the " + helper.copy_name;
    failure += " of the configuration: ";
    failure += e.what();
    return Outcome{EXIT_CANNOT_WRITE, "", failure + ".\n"};
  }
  return std::nullopt;
}

void take_old_tunnel_down(const Helper& helper) {
  // Only removes a tunnel left from an earlier connection; "no such tunnel" is fine.
  if (helper.tunnel_there && !helper.tunnel_there()) return;
  try {
    (void)run_tool(helper.tool, helper.down);
  } catch (const std::exception&) {
  }
}

Outcome run(const std::vector<std::string>& args, bool privileged, const Helper& helper) {
  const std::size_t connect_args = helper.connect_takes_file ? 2 : 1;
  const bool option = !helper.connect_option.empty() && args.size() == connect_args + 1 &&
                      args.back() == helper.connect_option;
  const bool connecting = (args.size() == connect_args || option) && args[0] == "connect";
  const bool disconnecting = args.size() == 1 && args[0] == "disconnect";
  if (!connecting && !disconnecting) return {EXIT_USAGE, "", helper.usage};
  if (!privileged) return {EXIT_USAGE, "", helper.unprivileged};
  if (disconnecting) return helper.disconnect_steps ? helper.disconnect_steps() : disconnect(helper);
  std::string conf;
  Outcome refusal;
  if (!helper.read_configuration({args.begin() + 1, args.begin() + connect_args}, conf, refusal)) return refusal;
  return helper.connect_steps ? helper.connect_steps(conf, option) : connect(helper, conf);
}

Outcome connect(const Helper& helper, std::string_view conf) {
  const std::string why = platform::check_wireguard_form(conf);
  if (!why.empty()) return {EXIT_REFUSED, "", "The configuration was refused: " + why + ".\n"};
  if (helper.tool.path.empty()) return tool_missing(helper.tool);
  if (auto failed = write_copy(helper, std::string(conf))) return *failed;
  take_old_tunnel_down(helper);
  return passed_on(helper.tool, helper.up);
}

Outcome disconnect(const Helper& helper) {
  if (helper.tool.path.empty()) return tool_missing(helper.tool);
  return passed_on(helper.tool, helper.down);
}

}  // namespace quenvar::helper
