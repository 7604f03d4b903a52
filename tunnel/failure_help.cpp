#include "tunnel/failure_help.hpp"

#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace quenvar::tunnel {
namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool starts(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

constexpr std::size_t CAUSE_LINES = 3;
const char* const NO_KERNEL_MODULE = "[!] Missing WireGuard kernel module";

// The banner wireguard-go draws in a box: lines that start with a box-drawing character.
bool banner_line(std::string_view line) {
  return starts(line, "\xE2\x94\x8C") || starts(line, "\xE2\x94\x82") || starts(line, "\xE2\x94\x94");
}

}  // namespace

std::string tool_error_cause(const std::string& output) {
  std::vector<std::string> kept;
  std::size_t at = 0;
  while (at <= output.size()) {
    const auto end = std::min(output.find('\n', at), output.size());
    const auto line = text::trim(output.substr(at, end - at));
    at = end + 1;
    if (line.empty() || starts(line, "[#] ") || banner_line(line)) continue;
    if (starts(line, NO_KERNEL_MODULE)) {
      // The failed kernel-module attempt just before it belongs to the fallback too.
      if (!kept.empty() && kept.back() == "Error: Unknown device type.") kept.pop_back();
      continue;
    }
    kept.push_back(line);
  }
  if (kept.empty()) return text::trim(output);
  std::string cause;
  for (auto i = kept.size() > CAUSE_LINES ? kept.size() - CAUSE_LINES : 0; i < kept.size(); ++i)
    cause += (cause.empty() ? "" : "\n") + kept[i];
  return cause;
}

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
  // pkexec 127 with no polkit authority to ask (no system bus or polkitd), and no sudo.
  if (has(m, "Error getting authority"))
    return "The system's approval service (polkit) is not running, so no password dialog could be shown: start it "
           "(or install sudo), then try again.";
  // sudo -A without Quenvar's own dialog beside it.
  if (has(m, "no askpass program") || has(m, "a terminal is required to read the password"))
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
