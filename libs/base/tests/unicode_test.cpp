#include "ostrel/base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ostrel;

TEST(UnicodeTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000周会\u00a0", "周会"},          // ideographic and no-break spaces
      {"\u2028 a b \u2029", "a b"},          // line and paragraph separators; inner blank kept
      {"\u200bzoom", "\u200bzoom"},          // zero-width space is not white space
      {"\xff zoom \xfe", "\xff zoom \xfe"},  // ill-formed bytes stop the trim
      {" \xe3\x80", "\xe3\x80"},             // a cut sequence at the end is kept
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::trim_white_space(c.in), c.out) << c.in;
}

TEST(UnicodeLower, FullCaseMappingIndependentOfLocale) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ZOOM", "zoom"},
      {"Teams-For-Linux 2", "teams-for-linux 2"},
      {"ÄSTHETIK", "ästhetik"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},        // final sigma rule
      {"İstanbul", "i\u0307stanbul"},  // root locale, not Turkish
      {"ẞ", "ß"},
      {"腾讯会议", "腾讯会议"},
      {"A\xff"
       "B",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::to_lower(c.in), c.out) << c.in;
}

TEST(UnicodeCount, CodePointsAndWellFormedness) {
  struct Case {
    std::string in;
    std::size_t points;
    bool valid;
  };
  const Case cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"周会 - 腾讯会议", 9, true},
      {"😀", 1, true},
      {"\xe5\x91", 1, false},      // cut in two
      {"\xed\xa0\x80", 3, false},  // a surrogate
      {"\xc0\xaf", 2, false},      // overlong "/"
      {"a\xff", 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::code_points(c.in), c.points) << c.in;
    EXPECT_EQ(unicode::is_valid_utf8(c.in), c.valid) << c.in;
  }
}

}  // namespace
