#pragma once
// One short line of plain help for failures the program can recognise from what the
// tools said (their words reach the result's message).
#include <string>

namespace quenvar::tunnel {

// The help for a failed connect's message on `system` ("Linux", "Darwin", ...), or
// empty when the failure is not one of the known ones.
std::string failure_help(const std::string& message, const std::string& system);

}  // namespace quenvar::tunnel
