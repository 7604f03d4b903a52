#pragma once
// Where the system's WireGuard tools are.
#include <filesystem>
#include <string>
#include <vector>

namespace quenvar::tunnel {

// Where wg-quick is looked for when PATH lacks it (an ordinary user's PATH, Homebrew's).
inline const std::vector<std::string> WG_QUICK_PLACES = {"/opt/homebrew/bin/wg-quick", "/usr/local/bin/wg-quick",
                                                         "/usr/bin/wg-quick", "/bin/wg-quick"};
std::filesystem::path find_wg_quick();       // empty when not found
std::filesystem::path find_wireguard_exe();  // empty when not found

}  // namespace quenvar::tunnel
