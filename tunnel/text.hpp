#pragma once
// Small text helpers of tunnel control that count characters (code points), not bytes.
#include <cstddef>
#include <string>

namespace quenvar::tunnel::text {

// True for a Unicode letter (any L* category) or decimal digit (Nd) of any script.
bool is_letter_or_digit(char32_t cp);

// The name with every character that is not a letter, a digit, "-", "_" or "." replaced
// by "_" (a byte that is not valid UTF-8 counts as one such character), cut to `max_chars`.
std::string safe_name(const std::string& name, std::size_t max_chars);

// The first `max_chars` characters of a UTF-8 text; never splits a character.
std::string prefix_chars(const std::string& s, std::size_t max_chars);

// `s` with every carriage return that precedes a line feed removed.
std::string crlf_to_lf(const std::string& s);

// `s` without leading and trailing whitespace.
std::string trim(const std::string& s);

}  // namespace quenvar::tunnel::text
