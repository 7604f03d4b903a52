/*
 * Works on UTF-8 text by code point. safe_name and prefix_chars both step through their input with
 * decode_at, which returns at least 1 even for a bad byte, so their loops always advance. The
 * trimming and line-end helpers compare plain bytes, since ASCII values never occur inside a
 * multi-byte character.
 */
#include "tunnel/text.hpp"

#include <algorithm>
#include <iterator>

namespace quenvar::tunnel::text {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range LETTER_OR_DIGIT[] = {
#include "tunnel/unicode_table.inc"
};

// Decodes the character at s[i]. Returns its length in bytes and sets `cp`; for a byte
// that does not start a valid, shortest-form sequence, returns 1 and sets `valid` false.
std::size_t decode_at(const std::string& s, std::size_t i, char32_t& cp, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  valid = true;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  // `min` is the smallest code point that needs this length; it exposes overlong forms below.
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  // A stray continuation byte leaves `len` at 0; a sequence cut off by the end of the text fails
  // here too, before its missing bytes are read.
  if (len == 0 || i + len > s.size()) {
    valid = false;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      valid = false;
      return 1;
    }
    // Each continuation byte adds six bits: C3 A9 gives 3, then 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below 0x80, so it is refused, as are surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    valid = false;
    return 1;
  }
  return len;
}

}  // namespace

bool is_letter_or_digit(char32_t cp) {
  const auto* end = std::end(LETTER_OR_DIGIT);
  const auto* it = std::upper_bound(std::begin(LETTER_OR_DIGIT), end, cp,
                                    [](char32_t c, const Range& r) { return c < r.first; });
  // `cp` lies before the first range, so there is nothing to step back to.
  if (it == std::begin(LETTER_OR_DIGIT)) return false;
  --it;
  return cp <= it->last;
}

std::string safe_name(const std::string& name, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < max_chars; ++chars) {
    char32_t cp = 0;
    bool valid = false;
    const std::size_t len = decode_at(name, i, cp, valid);
    if (valid && (cp == '-' || cp == '_' || cp == '.' || is_letter_or_digit(cp)))
      out.append(name, i, len);
    else
      out += '_';
    i += len;
  }
  return out;
}

std::string prefix_chars(const std::string& s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size() && chars < max_chars; ++chars) {
    char32_t cp = 0;
    bool valid = false;
    i += decode_at(s, i, cp, valid);
  }
  return s.substr(0, i);
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return "";
  // A non-blank exists here, so the second search cannot fail.
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

std::string crlf_to_lf(const std::string& s) {
  std::string lf;
  lf.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only the return right before a line feed goes: "\r\r\n" becomes "\r\n", and a lone one
    // stays.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    lf += s[i];
  }
  return lf;
}

}  // namespace quenvar::tunnel::text
