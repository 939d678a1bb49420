/*
 * Tests the parsing and ordering of semantic versions. Parsing is all or nothing: a stray blank, a
 * "v" or a missing part refuses the text. The ordering tests rely on parsing, since they compare
 * parsed values and leave build metadata out of the ranking.
 */
#include "ostrel/updater/semver.hpp"

#include <gtest/gtest.h>

namespace ostrel::updater {
namespace {

TEST(SemVerTest, ReadsOnlyWholeVersions) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"1.0.0", true},
      {"0.0.0", true},
      {"1.2.3-alpha.1", true},
      {"1.2.3-0.3.7", true},
      {"1.2.3-x-y-z.--", true},
      {"1.2.3+build.5", true},
      {"1.2.3-rc.1+build-7.x", true},
      {"18446744073709551615.0.0", true},
      {"18446744073709551616.0.0", false},  // past 64 bits
      {"1.0", false},
      {"1.0.0.0", false},
      {"v1.0.0", false},
      {" 1.0.0", false},
      {"1.0.0 ", false},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.0-01", false},  // numeric pre-release identifiers have no leading zero
      {"1.0.0-", false},
      {"1.0.0-a..b", false},
      {"1.0.0+", false},
      {"1.0.0+a_b", false},
      {"1.0.0-é", false},
      {"", false},
      {"a.b.c", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SemVer::parse(c.text).has_value(), c.ok) << c.text;
  auto v = SemVer::parse("1.2.3-rc.1+build.7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  // The pre-release is split at its dots because its parts are compared one by one; the build
  // stays one string.
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->build, "build.7");
}

// The position in the array is the expected rank. Numeric identifiers compare as numbers, so 2
// comes before 10, and they rank below words.
TEST(SemVerTest, PrecedenceAscends) {
  const char* ascending[] = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.9.0",
      "1.10.0",
      "1.11.0",
      "2.0.0",
      "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      // Runs over all 18 x 18 pairs, so both directions and equality with itself are covered.
      EXPECT_EQ(*a <=> *b, i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemVerTest, BuildMetadataDoesNotRank) {
  EXPECT_TRUE(*SemVer::parse("1.0.0+a") == *SemVer::parse("1.0.0+b"));
  EXPECT_TRUE(*SemVer::parse("1.0.0+zzz") == *SemVer::parse("1.0.0"));
  EXPECT_TRUE(*SemVer::parse("1.0.0-rc.1+x") < *SemVer::parse("1.0.0"));
}

}  // namespace
}  // namespace ostrel::updater
