// The shared text helpers, on the inputs where UTF-8 handling usually goes wrong: cut
// sequences, overlong forms, surrogates, code points above U+10FFFF, and non-ASCII blanks.
#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenvar::text {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Text, DecodeReplacesEachMaximalInvalidPart) {
  // clang-format off
  const struct {
    std::string in, out;
  } cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // valid text unchanged
      {"caf\xE9!", "caf" + FFFD + "!"},
      {"a\xE2\x82", "a" + FFFD},                        // a sequence cut by the end: one
      {"a\xE2\x82z", "a" + FFFD + "z"},                 // cut by an ASCII byte: one
      {"\xC0\xAF", FFFD + FFFD},                        // overlong lead bytes are never valid
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},             // overlong three-byte form
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // a surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xF0\x9F\x98", FFFD},                           // four-byte form cut short
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(decode_utf8(c.in), c.out) << c.in;
}

TEST(Text, FirstCharsCountsCharactersAsDecodeShowsThem) {
  EXPECT_EQ(first_chars("a\xC3\xA9\xE6\x97\xA5z", 3), "a\xC3\xA9\xE6\x97\xA5");
  EXPECT_EQ(first_chars("a\xE2\x82z", 2), "a\xE2\x82");  // the cut part is one character
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
}

TEST(Text, TrimRemovesUnicodeBlanksOnly) {
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
  EXPECT_EQ(trim(" \t" + nbsp + "x y" + ideographic + nel + "\r\n"), "x y");
  EXPECT_EQ(trim_end(" x" + nbsp), " x");
  EXPECT_EQ(trim("\xFFx\xA0"), "\xFFx\xA0");  // invalid bytes are not blanks
  EXPECT_TRUE(is_blank(nbsp + " \x1F"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // a zero-width space is not a blank
}

TEST(Text, CaseRulesAreAsciiOnly) {
  EXPECT_EQ(ascii_upper("de-\xC3\xA9"), "DE-\xC3\xA9");
  EXPECT_EQ(ascii_lower("Bearer X"), "bearer x");
  EXPECT_TRUE(equal_ignoring_case("Location:", "lOCATION:"));
  EXPECT_FALSE(equal_ignoring_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equal_ignoring_case("abc", "ab"));
}

TEST(Text, WideLowerCaseIsAsciiOnly) {
  // clang-format off
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"HTTPS", L"https"},
      {L"*.Example.COM:8080;<LOCAL>", L"*.example.com:8080;<local>"},
      {L"\u00C9COLE-\u0130Z", L"\u00C9cole-\u0130z"},  // no letter outside ASCII changes case
      {L"@[`{", L"@[`{"},                                // the neighbours of A-Z and a-z
      {L"", L""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out);
}

TEST(Text, CrLfBecomesLfAndLoneCarriageReturnsStay) { EXPECT_EQ(crlf_to_lf("a\r\nb\rc\r\n\r"), "a\nb\rc\n\r"); }

}  // namespace
}  // namespace quenvar::text

namespace quenvar::text {
namespace {

TEST(Words, RunsBetweenAsciiBlanks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(words("file 172.16.0.1\n"), (V{"file", "172.16.0.1"}));
  EXPECT_EQ(words("  Link 5 (quenvar):\t172.16.0.1\r\n"), (V{"Link", "5", "(quenvar):", "172.16.0.1"}));
  EXPECT_EQ(words(" \t\r\n"), V{});
  EXPECT_EQ(words("a\xC2\xA0" "b"), V{"a\xC2\xA0" "b"});  // a no-break space is no ASCII blank
}

}  // namespace
}  // namespace quenvar::text
