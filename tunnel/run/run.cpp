// The runner's checks and its record, the same on every system; starting and waiting
// are in process_posix.cpp and process_windows.cpp.
#include "tunnel/run/run.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/activity_log.hpp"

namespace quenvar::tunnel {
namespace {

std::atomic<bool (*)()> ui_event_test{nullptr};

}  // namespace

void set_ui_event_test(bool (*handling_ui_event)()) { ui_event_test = handling_ui_event; }

void _refuse_run_in_ui_event(const std::vector<std::string>& args) {
  const auto test = ui_event_test.load();
  if (!test || !test()) return;
  std::fprintf(stderr, "quenvar: %s run while the window handles an event; run it on a worker\n",
               args.empty() ? "a program" : args.front().c_str());
  std::abort();
}

void _log_step(const std::vector<std::string>& args, int exit_code, const std::string& error_output) {
  // The program and its first words, as file names; a long word (a script) is left out.
  std::string tool;
  for (std::size_t i = 0; i < args.size() && i < 4; ++i) {
    std::string word = args[i];
    if (word.size() > 40 || word.find(' ') != std::string::npos) {
      tool += " \xE2\x80\xA6";
      break;
    }
    if (const auto slash = word.find_last_of("/\\"); slash != std::string::npos && slash + 1 < word.size())
      word = word.substr(slash + 1);
    tool += (tool.empty() ? "" : " ") + word;
  }
  platform::activity_log::step(tool, exit_code, error_output);
}

}  // namespace quenvar::tunnel
