/*
 * Works on UTF-8 held in byte strings, with no locale and no state kept between calls. char_at is
 * the base: decode_utf8, first_chars and the trimming functions step through text by the size it
 * returns, so they agree on where a character or an invalid part ends. The word, case and line-end
 * helpers go unit by unit instead, since they act on ASCII values alone.
 */
#include "platform/text.hpp"

#include <cstdio>

#include <vector>

namespace quenvar::text {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The cast keeps bytes from 0x80 up positive where char is signed; the range tests in char_at rely
// on that.
char32_t byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool is_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// `pos` must lie inside `s`, as the first byte is read unchecked. The size is at least 1 even for
// invalid input, so loops that advance by it end.
Utf8Char char_at(std::string_view s, std::size_t pos) {
  const char32_t c = byte(s, pos);
  if (c < 0x80) return {c, 1, true};
  // The allowed range of the second byte excludes overlong forms, surrogates and
  // anything above U+10FFFF; later bytes are plain continuation bytes.
  std::size_t need = 0;
  char32_t lo = 0x80, hi = 0xBF, cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 can't start a sequence and is
    // consumed alone.
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Size k leaves out the byte that failed, so the next call starts on it: E2 82 41 gives an
    // invalid part of 2 bytes, then "A".
    if (pos + k >= s.size()) return {0, k, false};
    const char32_t b = byte(s, pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, k, false};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char ch = char_at(bytes, i);
    if (ch.valid)
      out.append(bytes.substr(i, ch.size));
    else
      out.append(REPLACEMENT);
    i += ch.size;
  }
  return out;
}

std::string first_chars(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < utf8.size(); ++n) i += char_at(utf8, i).size;
  return std::string(utf8.substr(0, i));
}

namespace {

std::string trim_sides(std::string_view utf8, bool front) {
  std::vector<Utf8Char> chars;
  // Decoding runs forward from the start because the width of a trailing blank, such as the two
  // bytes of NBSP, is known only from its lead byte.
  for (std::size_t i = 0; i < utf8.size(); i += chars.back().size) chars.push_back(char_at(utf8, i));
  const auto space = [&](std::size_t k) { return chars[k].valid && is_space(chars[k].cp); };
  std::size_t first = 0, last = chars.size();
  std::size_t begin = 0, end = utf8.size();
  while (front && first < last && space(first)) begin += chars[first++].size;
  while (last > first && space(last - 1)) end -= chars[--last].size;
  return std::string(utf8.substr(begin, end - begin));
}

}  // namespace

std::string trim(std::string_view utf8) { return trim_sides(utf8, true); }
std::string trim_end(std::string_view utf8) { return trim_sides(utf8, false); }
bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

std::wstring ascii_lower(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string seconds_text(double seconds) {
  char buf[32];
  // %g keeps six significant digits and drops trailing zeros; 1234567 becomes "1.23457e+06".
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

std::string crlf_to_lf(std::string_view s) {
  std::string lf;
  lf.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A lone carriage return stays, and "\r\r\n" loses just the second one.
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    lf += s[i];
  }
  return lf;
}

}  // namespace quenvar::text
