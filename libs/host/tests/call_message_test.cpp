// The call message a page posts, read with its nesting bounded: a fault inside one
// argument is that argument's text, answered once the command is known.
#include "ostrel/host/bridge.hpp"

#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A message whose argument `value` makes the whole text `depth` levels deep: the
// message object and its "args" object are the first two.
std::string settings_set_at_depth(std::size_t depth) {
  return R"({"cmd":"settings_set","args":{"key":"k","value":)" + nested_arrays(depth - 2) + "}}";
}

TEST(CallMessage, NestingLimitAnswersTheArgumentText) {
  const std::string too_deep =
      "invalid args `value` for command `settings_set`: nesting deeper than 128 levels at line 1 column 175";
  struct Case {
    std::size_t depth;
    bool accepted;
  } cases[] = {
      {json::max_depth - 1, true},
      {json::max_depth, true},
      {json::max_depth + 1, false},
      {60'000, false},
  };
  for (const auto& c : cases) {
    auto m = parse_call_message(settings_set_at_depth(c.depth));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->command, "settings_set");
    if (c.accepted) {
      EXPECT_FALSE(m->args_refusal) << *m->args_refusal;
      EXPECT_EQ(m->args["value"].dump(), nested_arrays(c.depth - 2));
    } else {
      EXPECT_EQ(m->args_refusal, too_deep) << c.depth;
      EXPECT_EQ(m->args, json::Value::object());
    }
  }
}

TEST(CallMessage, AFaultInsideAnArgumentWaitsForTheCommandsLookUp) {
  auto m = parse_call_message(R"({"cmd":"x","args":{"a":1,"a":2}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->command, "x");
  EXPECT_EQ(m->args_refusal, "invalid args `a` for command `x`: duplicate field `a` at line 1 column 28");
}

TEST(CallMessage, OtherFaultsAreMalformedMessages) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"args":{"a":[)",
       "malformed call message: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal at line 1 column 14"},
      {R"({"cmd":"x","args":{"a":1}} x)",
       "malformed call message: syntax error while parsing value - invalid literal; expected end of input at line 1 "
       "column 28"},
  };
  for (const auto& c : cases) {
    auto m = parse_call_message(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::host
