/*
 * Checks that text becomes a C++ literal that reads back as the same bytes: the quotes close and
 * reopen after a hex escape, or the b in "\x0a""b" would count as another hex digit.
 */
#include "ostrel/base/cpp_literal.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(CppLiteral, EscapesWhatCouldEndOrExtendTheLiteral) {
  struct Case {
    std::string_view text, literal;
  } cases[] = {
      {"plain", R"("plain")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb", R"("a\x0a""b")"},
      {"桌", R"("\xe6""\xa1""\x8c""")"},
      {"\x01"
       "f",
       R"("\x01""f")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(cpp_string_literal(c.text), c.literal) << c.text;
}

}  // namespace
}  // namespace ostrel
