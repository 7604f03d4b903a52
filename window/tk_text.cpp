#include "window/tk_text.hpp"

#include "platform/text.hpp"

namespace quenvar::window::tk {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;
constexpr char32_t REGIONAL_A = 0x1F1E6, REGIONAL_Z = 0x1F1FF;

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }
bool is_variation_selector(char32_t cp) { return cp >= 0xFE00 && cp <= 0xFE0F; }
bool is_noncharacter(char32_t cp) { return (cp >= 0xFDD0 && cp <= 0xFDEF) || cp == 0xFFFE || cp == 0xFFFF; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Plain ASCII without controls, the program's own texts and most of the service's: the
// rule leaves it as it is.
bool is_plain_ascii(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n')) return false;
  }
  return true;
}

// The half of a UTF-16 pair that Tcl wrote as a three-byte sequence (ED A0..BF xx) at `i`,
// or 0.
char32_t surrogate_at(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) return 0;
  return 0xD000 | static_cast<char32_t>((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

}  // namespace

std::string text_for_tcl(std::string_view text) {
  if (is_plain_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool in_replaced_run = false;  // after a U+FFFD that stands for characters above U+FFFF
  for (std::size_t i = 0; i < text.size();) {
    const text::Utf8Char ch = text::char_at(text, i);
    i += ch.size;
    const char32_t cp = ch.cp;
    if (!ch.valid) {
      out += REPLACEMENT;
    } else if (cp == '\r') {
      if (i >= text.size() || text[i] != '\n') out += '\n';
    } else if (cp == '\t' || cp == '\n') {
      out += static_cast<char>(cp);
    } else if (is_control(cp)) {
      continue;  // no mark, and a run of replaced characters goes on across it
    } else if (cp >= REGIONAL_A && cp <= REGIONAL_Z) {
      out += static_cast<char>('A' + (cp - REGIONAL_A));
    } else if (cp > 0xFFFF) {
      if (!in_replaced_run) out += REPLACEMENT;
      in_replaced_run = true;
      continue;
    } else if (in_replaced_run && (cp == ZERO_WIDTH_JOINER || is_variation_selector(cp))) {
      continue;  // part of the emoji sequence the replacement stands for
    } else if (is_noncharacter(cp)) {
      out += REPLACEMENT;
    } else {
      append_utf8(out, cp);
    }
    in_replaced_run = false;
  }
  return out;
}

std::string text_from_tcl(std::string_view tcl_utf8) {
  if (is_plain_ascii(tcl_utf8)) return std::string(tcl_utf8);
  std::string utf8;
  utf8.reserve(tcl_utf8.size());
  for (std::size_t i = 0; i < tcl_utf8.size();) {
    if (tcl_utf8.compare(i, 2, "\xC0\x80") == 0) {  // Tcl's NUL
      i += 2;
      continue;
    }
    if (const char32_t high = surrogate_at(tcl_utf8, i); high != 0) {
      const char32_t low = surrogate_at(tcl_utf8, i + 3);
      if (high < 0xDC00 && low >= 0xDC00) {
        append_utf8(utf8, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
        i += 6;
      } else {
        utf8 += REPLACEMENT;
        i += 3;
      }
      continue;
    }
    const text::Utf8Char ch = text::char_at(tcl_utf8, i);
    if (ch.valid)
      utf8.append(tcl_utf8.substr(i, ch.size));
    else
      utf8 += REPLACEMENT;
    i += ch.size;
  }
  return utf8;
}

}  // namespace quenvar::window::tk
