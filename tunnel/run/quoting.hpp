#pragma once
// Quoting an argument for the program or language that will read it back. Every quoting
// the tunnel routines need lives here, built on every system so that each is tested
// everywhere (the round trips through the real parsers run where those exist).
#include <string>
#include <vector>

namespace quenvar::tunnel {

// A POSIX shell word: single quotes, each ' written as '"'"'.
std::string _shlex_quote(const std::string& s);
// An AppleScript string literal: double quotes, backslash and quote escaped.
std::string _applescript_quote(const std::string& s);
// A PowerShell single-quoted string; the typographic single quotes, which also end such a
// string, are doubled like the ASCII one.
std::string ps_quote(const std::string& text);

// One argument quoted for a Windows program's command-line parser (CommandLineToArgvW):
// it reads the result back as exactly `arg`, also when that is empty or holds blanks,
// quotes or trailing backslashes.
std::string win_quote_arg(const std::string& arg);
// The arguments quoted and joined with single blanks.
std::string win_command_line(const std::vector<std::string>& args);

}  // namespace quenvar::tunnel
