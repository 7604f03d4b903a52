// _applescript_quote against AppleScript's string literal rules: the literal, read back,
// is exactly the input.
#include <optional>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_check.hpp"
#include "tunnel/run/quoting.hpp"

namespace {

// Reads one AppleScript string literal that must fill `literal` entirely. Inside it a
// backslash escapes "\", '"', and stands for a tab, line feed or return before t, n, r;
// any other escape is a compile error, as is an unescaped '"' before the end.
std::optional<std::string> read_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= literal.size()) return std::nullopt;  // the escape would eat the closing quote
    switch (literal[++i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '"':
        out.push_back('"');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::string literal = quenvar::tunnel::_applescript_quote(s);
  const auto back = read_literal(literal);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == s);
  return 0;
}
