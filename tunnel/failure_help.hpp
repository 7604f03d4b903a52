#pragma once
// One short line of plain help for failures the program can recognise from what the
// tools said (their words reach the result's message).
#include <string>

namespace quenvar::tunnel {

// The help for a failure on `system` ("Linux", "Darwin", ...) from what the tools said,
// whole (before any cut), or empty when the failure is not one of the known ones: no
// help is better than wrong help.
std::string failure_help(const std::string& output, const std::string& system);

// What a tool's output says went wrong: its last lines (at most three), without
// wg-quick's echo of its own commands ("[#] ...") and without the notice and banner of
// the userspace fallback (wireguard-go), which fill the output and bury the cause.
// The output trimmed when nothing else remains.
std::string tool_error_cause(const std::string& output);

}  // namespace quenvar::tunnel
