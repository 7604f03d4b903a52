// _shlex_quote against a POSIX shell's word splitting: the quoted text, read the way
// `sh -c` reads a command line, is exactly one word, equal to the input.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_check.hpp"
#include "tunnel/run/quoting.hpp"

namespace {

// Splits a command line by the POSIX shell's quoting rules for single quotes, double
// quotes and backslashes. Anything a shell would expand or treat as an operator when
// unquoted (and "$" or "`" inside double quotes) makes the text unacceptable here: the
// quoting must never leave such a character to the shell.
std::optional<std::vector<std::string>> split_words(std::string_view line) {
  static constexpr std::string_view special = "|&;<>()$`*?[#~=%{}!";
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '\'') {
      const std::size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        const char d = line[i];
        if (d == '"') break;
        if (d == '$' || d == '`') return std::nullopt;
        if (d == '\\' && i + 1 < line.size() &&
            std::string_view("$`\"\\\n").find(line[i + 1]) != std::string_view::npos) {
          if (line[i + 1] != '\n') word.push_back(line[i + 1]);
          ++i;
        } else {
          word.push_back(d);
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      if (line[i + 1] != '\n') {
        word.push_back(line[i + 1]);
        in_word = true;
      }
      ++i;
    } else if (special.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  // An argument vector cannot carry a NUL.
  if (s.find('\0') != std::string::npos) return 0;
  const auto words = split_words(quenvar::tunnel::_shlex_quote(s));
  FUZZ_CHECK(words.has_value());
  FUZZ_CHECK(words->size() == 1);
  FUZZ_CHECK(words->front() == s);

  // Quoted arguments joined with blanks, as the macOS route builds its command line.
  const std::vector<std::string> cmd = {"wg-quick", s, "up"};
  std::string line;
  for (const auto& arg : cmd) line += (line.empty() ? "" : " ") + quenvar::tunnel::_shlex_quote(arg);
  FUZZ_CHECK(split_words(line) == cmd);
  return 0;
}
