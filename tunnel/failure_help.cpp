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
  // pkexec 127 without an agent: its built-in text agent needs a terminal.
  if (has(m, "No authentication agent found") || has(m, "no authentication agent") ||
      has(m, "Error creating textual authentication agent"))
    return "No password dialog could be shown: no polkit authentication agent is running in this session.";
  // sudo -A without Quenvar's own dialog beside it.
  if (has(m, "no askpass program"))
    return "No password dialog could be shown: Quenvar's own (quenvar-askpass) is missing. Reinstall Quenvar.";
  // pkexec 126 or 127, sudo's dialog cancelled or three wrong passwords, the macOS dialog
  // cancelled: the approval never came, so no step ran.
  if (has(m, "Request dismissed") || has(m, "Not authorized") || has(m, "incorrect password attempt") ||
      has(m, "no password was provided") || has(m, "a password is required") || has(m, "User canceled"))
    return "The administrator approval was refused or cancelled: nothing was changed.";
  // wg-quick wants bash 4; macOS ships bash 3.2.
  if (system == "Darwin" && has(m, "Version mismatch: bash"))
    return "macOS's own bash is too old for wg-quick: install a newer one with \"brew install bash\".";
  return "";
}

}  // namespace quenvar::tunnel
