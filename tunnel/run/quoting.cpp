// Quoting for the shells and parsers that read the routines' arguments back.
//
// Windows command lines: a Windows program receives one string and splits it itself, by
// the rules of CommandLineToArgvW and the C runtime: blanks and tabs separate arguments
// outside double quotes; 2n backslashes before a quote give n backslashes and the quote
// toggles quoting; 2n+1 give n backslashes and a literal quote; other backslashes are
// literal. The round trip through the real parser runs under Wine.
#include <string>
#include <vector>

#include "tunnel/run/quoting.hpp"

namespace quenvar::tunnel {

std::string _shlex_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\"'\"'";
    else
      out += c;
  }
  return out + "'";
}

std::string _applescript_quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  out += '"';
  return out;
}

std::string ps_quote(const std::string& text) {
  static const std::string quotes[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool matched = false;
    for (const auto& q : quotes) {
      if (text.compare(i, q.size(), q) == 0) {
        out += q + q;
        i += q.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  return out + "'";
}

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
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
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
