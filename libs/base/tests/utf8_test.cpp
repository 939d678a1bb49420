#include "ostrel/base/utf8.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Utf8LossyPrefix, CountsCharactersAndReplacesEachBrokenSequenceOnce) {
  struct Case {
    std::string bytes;
    std::size_t max;
    std::string expected;
  };
  std::vector<Case> cases{
      {"abc", 2, "ab"},
      {"对象存储", 3, "对象存"},
      {"a\xFF"
       "b",
       10,
       "a\uFFFD"
       "b"},
      {"a\xF0\x9F\x98", 10, "a\uFFFD"},  // a cut four-byte sequence is one replacement
      {"\xC3\xA9\xC3", 1, "\xC3\xA9"},
      {"", 300, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::lossy_prefix(c.bytes, c.max), c.expected) << c.bytes;
}

}  // namespace
}  // namespace ostrel
