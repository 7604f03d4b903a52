#pragma once
// Text helpers shared by the whole program, each written once: UTF-8 decoding with
// replacement, character-aware cuts, trimming, ASCII case and line ends.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::text {

// One character of UTF-8 text: a valid, shortest-form sequence (`valid`, its code point in
// `cp`), or else the maximal invalid part at that place (at least one byte; `cp` is 0).
struct Utf8Char {
  char32_t cp;
  std::size_t size;
  bool valid;
};
Utf8Char char_at(std::string_view s, std::size_t pos);

// Decodes bytes as UTF-8; every invalid sequence (each maximal invalid part) becomes U+FFFD.
std::string decode_utf8(std::string_view bytes);

// The first `count` characters of UTF-8 text; never splits a sequence. A maximal invalid
// part counts as one character, as decode_utf8 would show it.
std::string first_chars(std::string_view utf8, std::size_t count);

// Whitespace as Unicode defines it (ASCII blanks and controls 0x1c-0x1f, NEL, NBSP, the
// typographic spaces, line/paragraph separators), removed from both ends or the end.
std::string trim(std::string_view utf8);
std::string trim_end(std::string_view utf8);
bool is_blank(std::string_view utf8);

// The words of a line of a tool's or a system file's text: the runs between ASCII blanks
// (space, tab, carriage return, line feed).
std::vector<std::string> words(std::string_view s);

// Case rules of protocol text (header names, schemes, keywords, country codes): ASCII
// letters only, everything else left as it is.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// The same for wide text (Windows' own strings: proxy schemes, hosts, bypass entries).
std::wstring ascii_lower(std::wstring_view s);
bool equal_ignoring_case(std::string_view a, std::string_view b);

// `s` with every carriage return that precedes a line feed removed.
std::string crlf_to_lf(std::string_view s);

// A number of seconds as messages show it: "90", "0.5".
std::string seconds_text(double seconds);

}  // namespace quenvar::text
