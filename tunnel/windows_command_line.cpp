// Windows command lines. A Windows program receives one string and splits it itself, by
// the rules of CommandLineToArgvW and the C runtime: blanks and tabs separate arguments
// outside double quotes; 2n backslashes before a quote give n backslashes and the quote
// toggles quoting; 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. Built on every system so that the quoting is tested everywhere; the round trip
// through the real parser runs under Wine.
#include <string>
#include <vector>

#include "tunnel/windows.hpp"

namespace quenvar::tunnel {

std::string win_quote_arg(const std::string& arg) {
  // UTF-8 never uses these bytes inside a multi-byte character, so bytes will do.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string win_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += win_quote_arg(args[i]);
  }
  return line;
}

}  // namespace quenvar::tunnel
