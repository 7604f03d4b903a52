#pragma once
// The rule that turns any name into a safe configuration file name.
#include <cstddef>
#include <string>

namespace quenvar::tunnel {

// True for a Unicode letter (any L* category) or decimal digit (Nd) of any script.
bool is_letter_or_digit(char32_t cp);

// The name with every character that is not a letter, a digit, "-", "_" or "." replaced
// by "_" (a byte that is not valid UTF-8 counts as one such character), cut to `max_chars`.
std::string safe_name(const std::string& name, std::size_t max_chars);

}  // namespace quenvar::tunnel
