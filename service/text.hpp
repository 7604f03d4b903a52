#pragma once
// Text helpers of the client: UTF-8 decoding with replacement, character-aware cuts,
// trimming, and the encodings the service interface uses.
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace quenvar::service::text {

// Decodes bytes as UTF-8; every invalid sequence (each maximal invalid part) becomes U+FFFD.
std::string decode_utf8(std::string_view bytes);

// The first `count` characters (code points) of valid UTF-8 text; never splits a sequence.
std::string first_chars(std::string_view utf8, std::size_t count);

// Whitespace as Unicode defines it (ASCII blanks and controls 0x1c-0x1f, NEL, NBSP, the
// typographic spaces, line/paragraph separators), removed from both ends.
std::string trim(std::string_view utf8);
std::string trim_end(std::string_view utf8);
bool is_blank(std::string_view utf8);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// Percent-encoding that leaves ASCII letters, digits and "_.-~" alone. With
// `space_as_plus` a blank becomes "+" (form encoding), else "%20".
std::string percent_encode(std::string_view bytes, bool space_as_plus);

// `bytes` as one path segment: percent-encoded as above (a blank as "%20"), and "." or
// ".." written as "%2E" escapes, which no URL parser squashes as a dot segment.
std::string path_segment(std::string_view bytes);

// key=value pairs joined by "&", both sides form-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Standard alphabet, with padding.
std::string base64_encode(std::string_view bytes);

}  // namespace quenvar::service::text
