/*
 * Writes bytes in the text forms that URLs, form bodies and Basic authorization need. Path
 * segments and form pairs both rest on percent_encode and differ in how a blank is written, while
 * Base64 stands apart. The functions keep no state and work byte by byte, so UTF-8 text needs no
 * decoding first.
 */
#include "service/encoding.hpp"

#include <cstdint>

namespace quenvar::service::encoding {

std::string percent_encode(std::string_view bytes, bool space_as_plus) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Without the unsigned type a byte above 0x7F could be negative, and the shift below would
    // index outside HEX. The two bytes C3 A9 give "%C3%A9".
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
  if (bytes == "." || bytes == "..") return bytes.size() == 1 ? "%2E" : "%2E%2E";
  return percent_encode(bytes, false);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair adds at least its "=", so the output is empty only before the first pair, even
    // when keys are empty.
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
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += {ALPHABET[v >> 18], ALPHABET[(v >> 12) & 63], ALPHABET[(v >> 6) & 63], ALPHABET[v & 63]};
  }
  if (const std::size_t rest = bytes.size() - i) {
    // One or two bytes are left, placed at the top of the 24 bits with zeros below. "M" (77) gives
    // the indexes 19 and 16, so "TQ=="; "Ma" fills a third character and gives "TWE=".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quenvar::service::encoding
