/*
 * Checks JSON in both directions: text is parsed strictly into a Value tree, trees are decoded
 * into integers, strings and records, and a streaming Writer must produce the same text as dumping
 * an equal tree. Point and its Decode specialisation are the record that read and read_document
 * fill in. Many tables pin the whole error message, line and column included, so a change of
 * wording or of the place where reading stops fails here.
 */
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_writer.hpp"

#include <gtest/gtest.h>

namespace ostrel::json {
namespace {

// Has one member for each way of reading a field: x is required, label may be absent or null, and
// shown has a default but refuses null.
struct Point {
  std::int32_t x;
  std::optional<std::string> label;
  bool shown = true;
};

}  // namespace

// A specialisation cannot be declared inside the unnamed namespace, so that namespace is closed
// above and reopened below. It also has to come before the first read<Point>, which would
// otherwise use the primary template.
template <>
struct Decode<Point> {
  static std::expected<Point, Error> read(const Value& v) {
    // The order of the names matters: an array is matched to them by position, so [4,"q"] gives x
    // = 4 and label = "q" and leaves shown absent.
    auto f = Fields::of(v, "Point", {"x", "label", "shown"});
    if (!f) return std::unexpected(f.error());
    auto x = f->req<std::int32_t>("x");
    if (!x) return std::unexpected(x.error());
    // The result has two layers: the outer one fails on a wrong type, such as label 5, while the
    // inner optional is empty when the member is absent or null.
    auto label = f->opt<std::string>("label");
    if (!label) return std::unexpected(label.error());
    // The default stands in only for an absent member; a null here is an error and does not fall
    // back to true.
    auto shown = f->defaulted<bool>("shown", true);
    if (!shown) return std::unexpected(shown.error());
    return Point{*x, *label, *shown};
  }
};

namespace {

TEST(JsonParse, RefusesDuplicateMembersAtAnyDepth) {
  EXPECT_FALSE(parse_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_strict(R"({"o":{"k":1,"k":1}})"));
  EXPECT_FALSE(parse_strict(R"([{"k":1},{"k":2,"k":3}])"));
  // Keys have to be unique within one object only, so two elements of an array may both use k.
  auto same_key_in_siblings = parse_strict(R"([{"k":1},{"k":2}])");
  ASSERT_TRUE(same_key_in_siblings);
  EXPECT_EQ((*same_key_in_siblings)[1]["k"], 2);
  // The column is that of the closing quote of the repeated key: the second "a" covers columns 8
  // to 10. The fault is thus raised when the key has been read, before its value.
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})").error().message, "duplicate field `a` at line 1 column 10");
  EXPECT_FALSE(parse_strict("{"));
}

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level adds the five characters {"a": and the innermost value is 1. With one level too many,
// the refused brace is at column 128 * 5 + 1 = 641, which the table below expects.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(JsonParse, NestingIsBoundedWhileReading) {
  // The limit itself is accepted and one more level is refused. The text of 60,000 brackets fails
  // at column 129 just as the one of 129 does, which shows that reading stops at the first bracket
  // too deep. In the last case the outer bracket uses up one level, so the 128 inside it already
  // go over.
  struct Case {
    std::string text;
    const char* error;  // null: accepted
  } cases[] = {
      {nested_arrays(max_depth - 1), nullptr},
      {nested_arrays(max_depth), nullptr},
      {nested_arrays(max_depth + 1), "nesting deeper than 128 levels at line 1 column 129"},
      {nested_arrays(60'000), "nesting deeper than 128 levels at line 1 column 129"},
      {nested_objects(max_depth - 1), nullptr},
      {nested_objects(max_depth), nullptr},
      {nested_objects(max_depth + 1), "nesting deeper than 128 levels at line 1 column 641"},
      {"[" + nested_arrays(max_depth) + "," + nested_arrays(1) + "]",
       "nesting deeper than 128 levels at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    if (!c.error) {
      ASSERT_TRUE(v) << c.text.size() << ": " << v.error().message;
      // A value at the limit can be walked and written back whole.
      Value copy = *v;
      EXPECT_EQ(copy, *v);
      // Sorting changes only the text: parsed again, the sorted dump must equal the tree it came
      // from.
      EXPECT_EQ(parse_strict(dump_sorted(copy)), copy);
    } else {
      ASSERT_FALSE(v) << c.text.size();
      EXPECT_EQ(v.error().message, c.error);
    }
  }
}

TEST(JsonParse, FaultsSayWhereReadingStopped) {
  // The column is that of the last character read, and 0 when there was none. In [1e999] it is 7,
  // the closing bracket, because a number's end is known only once the next character has been
  // read. Lines count from 1 and the column restarts on each, so x in the third line of its text
  // is at column 2.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
       "column 0"},
      {"{",
       "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 "
       "column 1"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5"},
      {"[1,\n 2,\n x]", "syntax error while parsing value - invalid literal at line 3 column 2"},
      {"{\"a\":1} {}", "syntax error while parsing value - unexpected '{'; expected end of input at line 1 column 9"},
      {"[1e999]", "number overflow parsing '1e999' at line 1 column 7"},
      {"\"\xff\"", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
}

TEST(JsonParse, LoneSurrogatesReadAsReplacementCharacters) {
  // The UTF-8 bytes of U+FFFD, which stands in for each half of a surrogate pair that has no
  // partner.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string read;
  } cases[] = {
      {R"("a\ud83d")", "a" + fffd},
      {R"("\ude00b")", fffd + "b"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud83dx\ude00")", fffd + "x" + fffd},
      {R"("\\ud83d")", R"(\ud83d)"},
      {R"("\\\ud83d")", "\\" + fffd},
      {R"("\ud83d\n")", fffd + "\n"},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->get<std::string>(), c.read) << c.text;
  }
  // In keys, in documents read as records, and with positions unchanged after them.
  auto keyed = parse_strict(R"({"\udc00":1})");
  ASSERT_TRUE(keyed);
  EXPECT_TRUE(keyed->contains(fffd));
  auto point = read_document<Point>(R"({"x":1,"label":"\ud800"})", {"x", "label"});
  ASSERT_TRUE(point) << point.error().message;
  EXPECT_EQ(point->label, fffd);
  auto fault = parse_strict(R"(["\ud800", x])");
  ASSERT_FALSE(fault);
  // Columns count the text as given: the escape takes six characters, which puts x at column 12.
  // Counted after the replacement by three bytes, it would be at column 9.
  EXPECT_EQ(fault.error().message, "syntax error while parsing value - invalid literal at line 1 column 12");
}

TEST(JsonParse, FaultsNeverEchoTheTextTheyStoppedIn) {
  // A reply cut short inside a token must not carry the token into an error message.
  for (const char* text : {R"({"access_token":"s3cr3t-value)", "{\"access_token\":\"s3cr3t-value\u0001\"}",
                           R"({"access_token":s3cr3t-value})"}) {
    // The three texts stop inside the token in different ways: the input ends before the closing
    // quote, a raw control character sits in the string, and the value has no quotes at all.
    auto v = parse_strict(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message.find("s3cr3t"), std::string::npos) << v.error().message;
  }
}

TEST(JsonParse, TracedRefusalNamesTheOpenMembers) {
  auto v = parse_strict_traced(R"({"cmd":"x","args":{"value":[[1,{"k":1,"k":2}]]}})");
  ASSERT_FALSE(v);
  // The path runs from the outermost member to the one that failed, with array positions as
  // decimal text: "0" is the inner array and "1" the object after the number 1. The repeated key
  // itself comes last.
  EXPECT_EQ(v.error().open_members, (std::vector<std::string>{"args", "value", "0", "1", "k"}));
  EXPECT_EQ(v.error().error.message, "duplicate field `k` at line 1 column 41");
  // Members read before the fault stay available in partial, so a caller can still tell which cmd
  // the refused text carried.
  EXPECT_EQ(v.error().partial["cmd"], "x");

  auto deep = parse_strict_traced(R"({"cmd":"y","args":{"value":)" + nested_arrays(60'000) + "}}");
  ASSERT_FALSE(deep);
  // There is one name for each open container when the limit is hit: two objects and 126 arrays
  // make 128. The 60,000 brackets therefore do not make the path any longer.
  ASSERT_EQ(deep.error().open_members.size(), max_depth);
  EXPECT_EQ(deep.error().open_members[1], "value");
  EXPECT_EQ(deep.error().partial["cmd"], "y");
}

TEST(JsonParse, KeepsMemberOrderAndSortsOnRequest) {
  auto v = parse_strict(R"({"b":1,"a":{"d":2,"c":3}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->dump(), R"({"b":1,"a":{"d":2,"c":3}})");
  // Sorting applies at each level: a moves before b, and inside it c moves before d.
  EXPECT_EQ(dump_sorted(*v), R"({"a":{"c":3,"d":2},"b":1})");
}

struct IntCase {
  const char* text;
  bool ok;
};

TEST(JsonRead, IntegersAreRangeCheckedAndNeverFractions) {
  // The bounds are those of the type: 4294967295 is 2^32 - 1 and fits, one more does not. A number
  // written with a fraction is refused even when it is whole, as 1.0 is, and neither strings nor
  // booleans are converted.
  const IntCase u32_cases[] = {{"0", true},      {"4294967295", true}, {"4294967296", false},
                               {"-1", false},    {"1.0", false},       {"1.5", false},
                               {"\"1\"", false}, {"true", false},      {"null", false}};
  for (const auto& c : u32_cases) {
    auto v = parse_strict(c.text);
    // Each of these texts is valid JSON, so a refusal can come only from read, not from the
    // parser.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(read<std::uint32_t>(*v).has_value(), c.ok) << c.text;
  }
  const IntCase i64_cases[] = {
      {"-9223372036854775808", true}, {"9223372036854775807", true}, {"9223372036854775808", false}, {"2.0", false}};
  for (const auto& c : i64_cases) {
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(read<std::int64_t>(*v).has_value(), c.ok) << c.text;
  }
  EXPECT_TRUE(read<std::uint64_t>(*parse_strict("18446744073709551615")));
}

TEST(JsonRead, RecordsFromObjectsOrArrays) {
  // An unknown member of an object is ignored, whereas an array with more elements than there are
  // fields is refused further down.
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
  EXPECT_FALSE(read<Point>(*parse_strict(R"([1,"a",true,3])")));
  // A member with a default takes it only when absent, in both forms; null is refused.
  EXPECT_TRUE(read<Point>(*parse_strict(R"({"x":1})"))->shown);
  EXPECT_TRUE(read<Point>(*parse_strict(R"([1])"))->shown);
  // In an array null keeps its place: it leaves label empty and lets false reach shown, the third
  // position.
  EXPECT_FALSE(read<Point>(*parse_strict(R"([1,null,false])"))->shown);
  EXPECT_EQ(read<Point>(*parse_strict(R"({"x":1,"shown":null})")).error().message,
            "field `shown`: invalid type: null, expected a boolean");
  EXPECT_FALSE(read<Point>(*parse_strict(R"([1,"a",null])")));
  EXPECT_FALSE(read<Point>(*parse_strict(R"("text")")));
}

TEST(JsonDocument, SkipsUnknownMembersAndSaysWhereARecordFailed) {
  // The discovery-document shape: many members the record does not read, nested and
  // repeated, are skipped; only the known ones are checked for repetition.
  auto skipped =
      read_document<Point>(R"({"keys":{"k":[1,{"k":2,"k":3}]},"x":7,"keys":null,"scopes":[[["a"]]]})", {"x", "label"});
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_EQ(skipped->x, 7);
  EXPECT_FALSE(skipped->label);

  // Each fault is placed where it becomes certain: a repeated key at its closing quote, a wrong
  // value at its last character, and a missing field or a wrong array length at the closing
  // bracket. Skipped members still count towards the depth: the text up to junk's value is 14
  // characters and opens one level, so the 128th bracket, at column 142, is level 129. With 127
  // brackets the limit is met exactly.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"x":1,"other":2,"x":3})", "duplicate field `x` at line 1 column 20"},
      {"{\"x\": 1,\n\"other\": true,\n\"label\": 5\n}",
       "field `label`: invalid type: integer `5`, expected a string at line 3 "
       "column 10"},
      {R"({"label":"p","extra":{}})", "missing field `x` at line 1 column 24"},
      {R"(["a"])", "field `x`: invalid type: string \"a\", expected i32 at line 1 column 4"},
      {R"([1,"a",true,3])", "invalid length 4, expected Point with 3 elements at line 1 column 14"},
      {R"("text")", "invalid type: string \"text\", expected struct Point at line 1 column 6"},
      {R"({"x":12345678901})", "field `x`: invalid value: integer `12345678901`, expected i32 at line 1 column 16"},
      {R"({"x":1,"junk":)" + nested_arrays(max_depth) + "}", "nesting deeper than 128 levels at line 1 column 142"},
      {R"({"x":1,"junk":)" + nested_arrays(max_depth - 1) + "}", nullptr},
  };
  for (const auto& c : cases) {
    auto p = read_document<Point>(c.text, {"x", "label"});
    if (!c.error) {
      EXPECT_TRUE(p) << c.text;
      continue;
    }
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().message, c.error) << c.text;
  }
}

TEST(JsonRead, TypeErrorsNameWhatWasFound) {
  EXPECT_EQ(read<std::string>(Value(5)).error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read<bool>(Value("x")).error().message, "invalid type: string \"x\", expected a boolean");
  // One element of the wrong type refuses the whole list; the elements before it are not returned.
  auto list = read<std::vector<std::string>>(*parse_strict(R"(["a",1])"));
  EXPECT_FALSE(list);
}

}  // namespace
}  // namespace ostrel::json

namespace ostrel::json {
namespace {

// The writer's text is the dump of the tree holding the same values, commas, nesting,
// escapes, replaced bytes and number forms included.
TEST(JsonWriter, WritesWhatTheTreeDumps) {
  std::string text;
  Writer w(text);
  // Puts the states of the writer next to each other: a key before a value or a container, empty
  // containers, and a Value tree placed between written elements. The first string mixes a quote,
  // a backslash, control characters, U+2028 and a byte that is not UTF-8.
  w.begin_object()
      .member("s", "q\" b\\ \n \x01 \x7f \xE2\x80\xA8 \xff")
      .member("u64", std::numeric_limits<std::uint64_t>::max())
      .member("i64", std::numeric_limits<std::int64_t>::min())
      .member("d", 0.1)
      .member("whole", 1.0)
      .member("none", std::optional<std::string>{})
      .member("some", std::optional<std::int64_t>{-5})
      .member("flag", false)
      .key("empty")
      .begin_array()
      .end_array()
      .key("nested")
      .begin_array()
      .begin_object()
      .end_object()
      .value(Value::parse(R"({"k":[1,"two",null]})"))
      .begin_array()
      .value(true)
      .null()
      .end_array()
      .end_array()
      .end_object();
  Value tree = Value::object();
  tree["s"] = "q\" b\\ \n \x01 \x7f \xE2\x80\xA8 \xff";
  tree["u64"] = std::numeric_limits<std::uint64_t>::max();
  tree["i64"] = std::numeric_limits<std::int64_t>::min();
  tree["d"] = 0.1;
  tree["whole"] = 1.0;
  // An empty optional is written as null and a filled one as its bare value, so the tree holds
  // nullptr and -5.
  tree["none"] = nullptr;
  tree["some"] = -5;
  tree["flag"] = false;
  tree["empty"] = Value::array();
  tree["nested"] =
      Value::array({Value::object(), Value::parse(R"({"k":[1,"two",null]})"), Value::array({true, nullptr})});
  // Compact, with non-ASCII text left as it is. The replace handler is needed because the default
  // one throws on the lone \xff byte.
  EXPECT_EQ(text, tree.dump(-1, ' ', false, Value::error_handler_t::replace));
}

// Each text as a key and as a value, and each integer, next to its dump: text that is
// copied as it is and text that is escaped or replaced meet at their borders here.
TEST(JsonWriter, EveryTextAndIntegerIsWrittenAsTheTreeDumpsIt) {
  const auto dump = [](const Value& v) { return v.dump(-1, ' ', false, Value::error_handler_t::replace); };
  // The texts sit on the borders of escaping: 0x1f is the last control character and a space the
  // first plain one. \xc3 is a lead byte with nothing after it, and \xed\xa0\x80 is a surrogate
  // encoded as UTF-8, which is not valid. The last text needs its length of 6, or it would end at
  // the NUL.
  const std::vector<std::string> texts{"",
                                       "plain text 123",
                                       " ",
                                       "~\x7f",
                                       "\x1f",
                                       "tab\there",
                                       "q\"uote",
                                       "back\\slash",
                                       "/slash",
                                       "\b\f\r",
                                       "日本語",
                                       "\xc3",
                                       "\xed\xa0\x80",
                                       std::string("nul\0in", 6)};
  for (const auto& t : texts) {
    std::string text;
    Writer w(text);
    w.begin_object().member(t, t).end_object();
    Value tree = Value::object();
    tree[t] = t;
    EXPECT_EQ(text, dump(tree)) << t;
  }
  // Goes over the step from one digit to two on both sides of zero, and the minimum, whose
  // magnitude does not fit in the same type.
  const std::vector<std::int64_t> signed_numbers{
      0, -1, 9, 10, -10, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (auto n : signed_numbers) {
    std::string text;
    Writer(text).value(n);
    EXPECT_EQ(text, dump(Value(n))) << n;
  }
  std::string text;
  Writer(text).value(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(text, dump(Value(std::numeric_limits<std::uint64_t>::max())));
}

}  // namespace
}  // namespace ostrel::json
