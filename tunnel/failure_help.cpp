#include "tunnel/failure_help.hpp"

namespace quenvar::tunnel {
namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string failure_help(const std::string& m, const std::string& system) {
  // wg-quick runs resolvconf for the DNS line (exit 127 when it is missing).
  if (has(m, "resolvconf: command not found") || has(m, "resolvconf: not found"))
    return "Your system lacks resolvconf, which sets the VPN's DNS: install openresolv (or systemd-resolved), "
           "then connect again.";
  // The configuration sends IPv6 through the tunnel too, and the host has it turned off.
  if (has(m, "IPv6 is disabled"))
    return "IPv6 is turned off on this computer, and the VPN routes it too: turn IPv6 back on, then connect again.";
  // pkexec 127, or no agent to ask with.
  if (has(m, "No authentication agent found") || has(m, "no authentication agent"))
    return "No password dialog could be shown: no polkit authentication agent is running in this session.";
  // pkexec 126, sudo refused or not answered.
  if (has(m, "Request dismissed") || has(m, "Not authorized") || has(m, "incorrect password attempt") ||
      has(m, "a password is required") || has(m, "a terminal is required"))
    return "The password prompt was closed or refused, so nothing changed: press Connect again and enter this "
           "computer's password.";
  // wg-quick wants bash 4; macOS ships bash 3.2.
  if (system == "Darwin" && has(m, "Version mismatch: bash"))
    return "macOS's own bash is too old for wg-quick: install a newer one with \"brew install bash\".";
  return "";
}

}  // namespace quenvar::tunnel
