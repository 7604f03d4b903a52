// Quoting for a Windows program's command-line parser, checked against the strings that
// parser needs. The round trip through the real parser (CommandLineToArgvW) runs under
// Wine in elevation_test.cpp and process_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/run/quoting.hpp"

namespace {

using quenvar::tunnel::win_command_line;
using quenvar::tunnel::win_quote_arg;

TEST(WindowsCommandLine, QuotesWhatTheParserWouldSplitOrDropAndNothingElse) {
  struct Case {
    std::string arg, quoted;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"/installtunnelservice", "/installtunnelservice"},
      {"C:\\Users\\x\\a.conf", "C:\\Users\\x\\a.conf"},  // backslashes not before a quote are literal
      {"trailing\\", "trailing\\"},
      {"Zo\xC3\xAB\xE6\x97\xA5\xE6\x9C\xAC", "Zo\xC3\xAB\xE6\x97\xA5\xE6\x9C\xAC"},
      {"", "\"\""},
      {"John Smith", "\"John Smith\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\Program Files\\x.msi /x", "\"C:\\Program Files\\x.msi /x\""},
      // Backslashes before the closing quote are doubled, or they would escape it.
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a b\\\\", "\"a b\\\\\\\\\""},
      // A quote is escaped, and backslashes before it doubled.
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"x\\\\\"y", "\"x\\\\\\\\\\\"y\""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(win_quote_arg(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, JoinsQuotedArgumentsWithSingleBlanks) {
  EXPECT_EQ(win_command_line({"/i", "C:\\Program Files\\Quenvar\\wireguard-amd64.msi", "", "/qn"}),
            "/i \"C:\\Program Files\\Quenvar\\wireguard-amd64.msi\" \"\" /qn");
  EXPECT_EQ(win_command_line({}), "");
}

}  // namespace
