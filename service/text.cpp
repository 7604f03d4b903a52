/*
 * Trims, cuts, repairs and encodes byte strings without using the locale. The UTF-8 functions step
 * through their input with sequence_at, which judges one sequence and tells how far to move on
 * even over broken bytes, so each step advances and no valid character is split. decode_utf8
 * replaces broken bytes, while trimming and cutting leave them in place. The case, percent, form
 * and base64 functions work on single bytes and take any input. No state is kept between calls.
 */
#include "service/text.hpp"

#include <cstdint>

namespace quenvar::service::text {
namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there are not one.
// `consumed` receives the length of the maximal invalid part otherwise (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t& consumed) {
  // Needs pos < s.size(). On success `consumed` stays 1 whatever the length, so callers must look
  // at the returned length first.
  const auto c = static_cast<unsigned char>(s[pos]);
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // The range allowed for the second byte; some lead bytes narrow it below. Later bytes may be
  // anything from 0x80 to 0xBF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are refused with the stray
  // continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c == 0xE0) {
    // A second byte below 0xA0 would be an overlong form of a code point under U+0800.
    need = 2, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    need = 2;
  } else if (c == 0xED) {
    need = 2, hi = 0x9F;  // no surrogates
  } else if (c == 0xF0) {
    need = 3, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    need = 3;
  } else if (c == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  std::size_t j = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      consumed = j - pos;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) {
      // The offending byte is not consumed, as it may begin a character itself: E2 82 41 consumes
      // two bytes, and decode_utf8 gives U+FFFD and then "A".
      consumed = j - pos;
      return 0;
    }
  }
  return need + 1;
}

// Code point of the valid sequence of length `len` at `pos`.
char32_t code_point(std::string_view s, std::size_t pos, std::size_t len) {
  // Checks nothing, so `len` must be a non-zero result of sequence_at. E2 82 AC gives 0x2000 |
  // 0x80 | 0x2C = U+20AC.
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Includes the no-break space U+00A0 but not the zero-width space U+200B.
bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Start offsets of the characters of valid UTF-8 text (invalid bytes count as one each).
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < s.size();) {
    starts.push_back(i);
    std::size_t consumed = 0;
    const std::size_t len = sequence_at(s, i, consumed);
    i += len ? len : consumed;
  }
  return starts;
}

}  // namespace

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t consumed = 0;
    if (const std::size_t len = sequence_at(bytes, i, consumed)) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out.append(REPLACEMENT);
      i += consumed;
    }
  }
  return out;
}

// Counts code points, not bytes or visible letters: a letter with a separate combining accent
// counts as two. Shorter text comes back whole.
std::string first_chars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < utf8.size(); ++n) {
    std::size_t consumed = 0;
    const std::size_t len = sequence_at(utf8, i, consumed);
    i += len ? len : consumed;
  }
  return std::string(utf8.substr(0, i));
}

namespace {
// Narrows the range [first, last) of character indexes, then turns it back into byte offsets.
std::string trim_sides(std::string_view utf8, bool front) {
  const auto starts = char_starts(utf8);
  std::size_t first = 0;
  std::size_t last = starts.size();
  const auto space_at = [&](std::size_t k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : utf8.size();
    std::size_t consumed = 0;
    const std::size_t len = sequence_at(utf8, starts[k], consumed);
    // A broken part has length 0 here but spans at least one byte, so it is never a space and
    // never reaches code_point.
    return len == end - starts[k] && is_space(code_point(utf8, starts[k], len));
  };
  while (front && first < last && space_at(first)) ++first;
  while (last > first && space_at(last - 1)) --last;
  // Empty or all-blank text must leave here: for empty text, starts[first] would read past the
  // end.
  if (first == last) return {};
  const std::size_t begin = starts[first];
  const std::size_t end = last < starts.size() ? starts[last] : utf8.size();
  return std::string(utf8.substr(begin, end - begin));
}

}  // namespace

std::string trim(std::string_view utf8) { return trim_sides(utf8, true); }
std::string trim_end(std::string_view utf8) { return trim_sides(utf8, false); }
bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

// Bytes from 0x80 up are untouched, so UTF-8 text stays valid.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Works byte by byte: "a b+" becomes "a+b%2B" with space_as_plus and "a%20b%2B" without it.
std::string percent_encode(std::string_view bytes, bool space_as_plus) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // A plain char may be negative, which would make the HEX index negative.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

std::string path_segment(std::string_view bytes) {
  // percent_encode leaves dots alone, so the segments that mean "here" and "one level up" are
  // spelled out. A '/' becomes "%2F" and stays inside the segment.
  if (bytes == "." || bytes == "..") return bytes.size() == 1 ? "%2E" : "%2E%2E";
  return percent_encode(bytes, false);
}

// Order and repeated keys are kept: a = "1 2" and b = "&" give "a=1+2&b=%26".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(key, true);
    out.push_back('=');
    out += percent_encode(value, true);
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes need 6 / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], ALPHABET[v & 63]};
  }
  // One or two bytes are left over; '=' fills the group to four characters: "M" gives "TQ==", "Ma"
  // gives "TWE=".
  if (const std::size_t rest = bytes.size() - i) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quenvar::service::text
