#include "ostrel/base/json.hpp"

#include <gtest/gtest.h>

namespace ostrel::json {
namespace {

struct Point {
  std::int32_t x;
  std::optional<std::string> label;
};

}  // namespace

template <>
struct Decode<Point> {
  static std::expected<Point, Error> read(const Value& v) {
    auto f = Fields::of(v, "Point", {"x", "label"});
    if (!f) return std::unexpected(f.error());
    auto x = f->req<std::int32_t>("x");
    if (!x) return std::unexpected(x.error());
    auto label = f->opt<std::string>("label");
    if (!label) return std::unexpected(label.error());
    return Point{*x, *label};
  }
};

namespace {

TEST(JsonParse, RefusesDuplicateMembersAtAnyDepth) {
  EXPECT_FALSE(parse_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_strict(R"({"o":{"k":1,"k":1}})"));
  EXPECT_FALSE(parse_strict(R"([{"k":1},{"k":2,"k":3}])"));
  auto same_key_in_siblings = parse_strict(R"([{"k":1},{"k":2}])");
  ASSERT_TRUE(same_key_in_siblings);
  EXPECT_EQ((*same_key_in_siblings)[1]["k"], 2);
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error().message, "duplicate field `a`");
  EXPECT_FALSE(parse_strict("{"));
}

TEST(JsonParse, KeepsMemberOrderAndSortsOnRequest) {
  auto v = parse_strict(R"({"b":1,"a":{"d":2,"c":3}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"b":1,"a":{"d":2,"c":3}})");
  EXPECT_EQ(dump_sorted(*v), R"({"a":{"c":3,"d":2},"b":1})");
}

struct IntCase {
  const char* text;
  bool ok;
};

TEST(JsonRead, IntegersAreRangeCheckedAndNeverFractions) {
  const IntCase u32_cases[] = {{"0", true},     {"4294967295", true}, {"4294967296", false},
                               {"-1", false},   {"1.0", false},       {"1.5", false},
                               {"\"1\"", false}, {"true", false},     {"null", false}};
  for (const auto& c : u32_cases) {
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(read<std::uint32_t>(*v).has_value(), c.ok) << c.text;
  }
  const IntCase i64_cases[] = {{"-9223372036854775808", true}, {"9223372036854775807", true},
                               {"9223372036854775808", false}, {"2.0", false}};
  for (const auto& c : i64_cases) {
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(read<std::int64_t>(*v).has_value(), c.ok) << c.text;
  }
  EXPECT_TRUE(read<std::uint64_t>(*parse_strict("18446744073709551615")));
}

TEST(JsonRead, RecordsFromObjectsOrArrays) {
  auto full = read<Point>(*parse_strict(R"({"x":3,"label":"p","extra":[1]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->x, 3);
  EXPECT_EQ(full->label, "p");

  auto null_label = read<Point>(*parse_strict(R"({"x":3,"label":null})"));
  ASSERT_TRUE(null_label);
  EXPECT_FALSE(null_label->label);

  auto as_array = read<Point>(*parse_strict(R"([4,"q"])"));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->x, 4);
  EXPECT_EQ(as_array->label, "q");

  EXPECT_EQ(read<Point>(*parse_strict(R"({"label":"p"})")).error().message, "missing field `x`");
  EXPECT_FALSE(read<Point>(*parse_strict(R"({"x":null})")));
  EXPECT_FALSE(read<Point>(*parse_strict(R"({"x":1,"label":5})")));
  EXPECT_FALSE(read<Point>(*parse_strict(R"([1,"a",3])")));
  EXPECT_FALSE(read<Point>(*parse_strict(R"("text")")));
}

TEST(JsonRead, TypeErrorsNameWhatWasFound) {
  EXPECT_EQ(read<std::string>(Value(5)).error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read<bool>(Value("x")).error().message, "invalid type: string \"x\", expected a boolean");
  auto list = read<std::vector<std::string>>(*parse_strict(R"(["a",1])"));
  EXPECT_FALSE(list);
}

}  // namespace
}  // namespace ostrel::json
