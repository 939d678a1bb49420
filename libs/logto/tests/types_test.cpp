// The readers of the records the web application passes: objects, arrays in field
// order, and what each member accepts.
#include "ostrel/logto/types.hpp"

#include <gtest/gtest.h>

namespace ostrel::logto {
namespace {

// The tables below hold only well-formed JSON, so a refusal comes from the reader of `T` and not
// from the parser.
template <class T>
std::expected<T, json::Error> read(const char* text) {
  return json::read<T>(json::Value::parse(text));
}

struct Case {
  const char* json;
  bool accepted;
};

// Uses EXPECT throughout, so one wrong row does not hide those after it, and prints the row's JSON
// to identify it. The error is read only when there is no value, as `error()` requires.
template <class T>
void expect_accepts(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = read<T>(c.json);
    EXPECT_EQ(r.has_value(), c.accepted) << c.json << (r ? "" : ": " + r.error().message);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST(Types, LogtoConfigReadingRules) {
  // An object may leave out `scopes` and carry unknown members, but `scopes` may not be null and
  // names match by exact case. An array gives endpoint, appId and scopes by position, so it needs
  // two or three elements and a fourth is refused. Blank or padded text passes, because only the
  // type is checked here.
  expect_accepts<LogtoConfig>({
      {R"({"endpoint":"https://t","appId":"a"})", true},
      {R"({"endpoint":"https://t","appId":"a","scopes":["email"],"other":{"x":[1]}})", true},
      {R"(["https://t","a"])", true},
      {R"(["https://t","a",["email"]])", true},
      {R"({"endpoint":" https://t ","appId":"","scopes":[]})", true},
      {R"({"endpoint":"https://t","appId":"a","scopes":null})", false},
      {R"({"endpoint":"https://t","appId":"a","scopes":["email",1]})", false},
      {R"({"endpoint":"https://t","appId":"a","scopes":"email"})", false},
      {R"({"endpoint":"https://t"})", false},
      {R"({"Endpoint":"https://t","appId":"a"})", false},
      {R"({"endpoint":null,"appId":"a"})", false},
      {R"({"endpoint":1,"appId":"a"})", false},
      {R"(["https://t"])", false},
      {R"(["https://t","a",[],"more"])", false},
      {R"("https://t")", false},
      {"null", false},
      {"7", false},
  });
  // Spaces, the trailing slash, and the order and repetition of scopes all survive reading.
  auto config = read<LogtoConfig>(R"({"endpoint":" https://t/ ","appId":" a ","scopes":["b","a","b"]})");
  EXPECT_EQ(*config, (LogtoConfig{" https://t/ ", " a ", {"b", "a", "b"}})) << "taken as received";
}

TEST(Types, SignInOptionsReadingRules) {
  // The optional texts and `directSignIn` accept null as absent, while `identifiers` and
  // `extraParams` may be left out but not null. The array form may stop after the first element or
  // give all seven; an eighth is refused. `directSignIn` as an array needs exactly its two
  // elements, though as an object it may carry extra members.
  expect_accepts<SignInOptions>({
      {R"({"redirectUri":"ostrel://callback"})", true},
      {R"({"redirectUri":"ostrel://callback","firstScreen":null,"loginHint":null,"prompt":null,"directSignIn":null})",
       true},
      {R"({"redirectUri":"not checked here","extraParams":{"b":"2","a":"1"},"identifiers":["email","phone"]})", true},
      {R"({"redirectUri":"r","directSignIn":{"method":"social","target":"x","extra":1}})", true},
      {R"({"redirectUri":"r","directSignIn":["social","x"]})", true},
      {R"(["r"])", true},
      {R"(["r",null,[],null,null,null,{}])", true},
      {R"({"redirectUri":"r","extraParams":{"a":1}})", false},
      {R"({"redirectUri":"r","extraParams":null})", false},
      {R"({"redirectUri":"r","extraParams":["a"]})", false},
      {R"({"redirectUri":"r","identifiers":null})", false},
      {R"({"redirectUri":"r","identifiers":[null]})", false},
      {R"({"redirectUri":"r","directSignIn":{"method":"social"}})", false},
      {R"({"redirectUri":"r","directSignIn":["social"]})", false},
      {R"({"redirectUri":"r","directSignIn":["social","x","y"]})", false},
      {R"({"redirectUri":"r","directSignIn":"social:x"})", false},
      {R"({"redirectUri":"r","prompt":1})", false},
      {R"({"redirectUri":null})", false},
      {R"({})", false},
      {R"([])", false},
      {R"(["r",null,[],null,null,null,{},"more"])", false},
      {"true", false},
  });
  auto options = read<SignInOptions>(
      R"({"redirectUri":"ostrel://callback","firstScreen":"","directSignIn":["social","x"],"extraParams":{"b":"2","a":"1"}})");
  ASSERT_TRUE(options);
  // An empty text and a missing one stay distinct: `firstScreen` was given as "", whereas `prompt`
  // was not given at all.
  EXPECT_EQ(options->first_screen, "") << "an empty text is present";
  EXPECT_EQ(options->prompt, std::nullopt);
  EXPECT_EQ(options->direct_sign_in->target, "x");
  // The JSON lists `b` before `a`, yet `a` comes first here: the parameters are ordered by name,
  // not by arrival.
  EXPECT_EQ(options->extra_params.begin()->first, "a");
}

}  // namespace
}  // namespace ostrel::logto
