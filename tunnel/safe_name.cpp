/*
 * Rewrites a name one character at a time, keeping those that a table of code point ranges or a
 * short list of punctuation allows. Decoding is left to text::char_at, whose size moves the loop
 * on.
 */
#include "tunnel/safe_name.hpp"

#include <algorithm>
#include <iterator>

#include "platform/text.hpp"

namespace quenvar::tunnel {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range LETTER_OR_DIGIT[] = {
#include "tunnel/unicode_table.inc"
};

}  // namespace

bool is_letter_or_digit(char32_t cp) {
  const auto* end = std::end(LETTER_OR_DIGIT);
  // Finds the first range starting after `cp`, so the one before it is the only candidate; this
  // needs sorted, non-overlapping ranges.
  const auto* it =
      std::upper_bound(std::begin(LETTER_OR_DIGIT), end, cp, [](char32_t c, const Range& r) { return c < r.first; });
  if (it == std::begin(LETTER_OR_DIGIT)) return false;
  --it;
  return cp <= it->last;
}

std::string safe_name(const std::string& name, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  // `chars` counts characters, so the result may hold more bytes than `max_chars`.
  for (std::size_t i = 0; i < name.size() && chars < max_chars; ++chars) {
    const text::Utf8Char ch = text::char_at(name, i);
    if (!ch.valid) {
      out += '_';  // one per byte, however long the invalid part
      i += 1;
    } else {
      const char32_t cp = ch.cp;
      out += (cp == '-' || cp == '_' || cp == '.' || is_letter_or_digit(cp)) ? name.substr(i, ch.size) : "_";
      i += ch.size;
    }
  }
  return out;
}

}  // namespace quenvar::tunnel
