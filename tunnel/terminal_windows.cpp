#include "tunnel/terminal.hpp"

namespace quenvar::tunnel {

// A Windows GUI program has no terminal, and its helpers start without a console.
bool shares_terminal() { return false; }
TerminalSettings::TerminalSettings() = default;
TerminalSettings::~TerminalSettings() = default;

}  // namespace quenvar::tunnel
