// The readers of the tenant's documents and of the token file, and the token file's
// exact bytes.
#include "ostrel/logto/documents.hpp"

#include <gtest/gtest.h>

namespace ostrel::logto {
namespace {

// Feeds JSON texts to the static read functions of several types and checks what each takes or
// refuses. Most tests are tables: expect_reads runs a list of texts through one type's reader and
// compares each outcome with a null pointer for acceptance or the start of the expected error.
// Error bodies have a loop of their own, because their reader returns a body for whatever it is
// given. The writer is held to exact bytes, which are then read back. The tests share constants
// and helpers but no mutable state.
constexpr const char* kAccepted = nullptr;
constexpr const char* kAnyRefusal = "";

struct ReadCase {
  std::string text;
  const char* refusal;  // kAccepted, or how the description begins
};

template <class T>
void expect_reads(const std::vector<ReadCase>& cases) {
  // One case with the wrong outcome of a refusal ends the whole table, since a fatal assertion
  // returns from this function; the other checks let the loop go on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = T::read(c.text);
    // The pointer is tested, not the text it points to, so every non-null string selects the
    // refusal branch.
    if (!c.refusal) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // Has to be fatal: the lines below call error(), which a successful result does not hold.
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.refusal)) << r.error();
      // Separate from the prefix check, so that a refusal must carry a description whatever prefix
      // its case lists.
      EXPECT_FALSE(r.error().empty());
    }
  }
}

// nested(2) gives "[[]]". The parentheses select the count-and-character constructor; levels must
// not be negative, as it would convert to a huge size.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Documents, OidcConfigReader) {
  const std::string base = R"("issuer":"i","authorization_endpoint":"a","token_endpoint":"t")";
  // The enclosing object counts as a level, so nested(127) reaches exactly 128 and passes while
  // nested(128) makes 129 and fails, even under an unknown key that is otherwise skipped. Arrays
  // fill the fields by position: three elements are required, six fit, seven are refused. When
  // several fields are missing, the first one, issuer, is named.
  expect_reads<OidcConfig>({
      {"{" + base + R"(,"jwks_uri":"k","x":{"y":[1,{"z":null}]},"x":2})", kAccepted},
      {"{" + base + R"(,"end_session_endpoint":null,"revocation_endpoint":"r"})", kAccepted},
      {R"(["i","a","t"])", kAccepted},
      {R"(["i","a","t",null,"r"])", kAccepted},
      {"{" + base + R"(,"x":)" + nested(127) + "}", kAccepted},
      {"{" + base + R"(,"x":)" + nested(128) + "}", "nesting deeper than 128 levels"},
      {R"({"issuer":null,"authorization_endpoint":"a","token_endpoint":"t"})", "field `issuer`: invalid type: null"},
      {R"({"authorization_endpoint":"a"})", "missing field `issuer`"},
      {R"({"issuer":"i","token_endpoint":"t","authorization_endpoint":"a","token_endpoint":"t"})",
       "duplicate field `token_endpoint`"},
      {R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":7})",
       "field `token_endpoint`: invalid type: integer `7`"},
      {R"(["i","a"])", "missing field `token_endpoint`"},
      {R"(["i","a","t",null,null,"k"])", kAccepted},
      {R"(["i","a","t",null,null,null,null])", "invalid length 7, expected"},
      {"[]", "missing field `issuer`"},
      {"true", "invalid type: boolean `true`, expected struct OidcConfig"},
      {"{" + base + "} {}", kAnyRefusal},
      {"<html></html>", kAnyRefusal},
      {"", kAnyRefusal},
      {std::string(200000, '['), kAnyRefusal},
  });
}

TEST(Documents, TokenResponseReader) {
  // expires_in takes integers only, so 3600.0 and 3.6e3 fail although their values are whole; -5
  // passes. 9223372036854775808 is 2^63, one above the signed 64-bit maximum. Null is fine for
  // id_token and refresh_token but not for access_token, which may still be an empty string.
  expect_reads<TokenResponse>({
      {R"({"access_token":"a","token_type":"Bearer","scope":"openid","x":{"y":[1,[2]]}})", kAccepted},
      {" \t\r\n{\"access_token\":\"\"}\n", kAccepted},
      {R"({"access_token":"a","expires_in":-5,"id_token":null,"refresh_token":null})", kAccepted},
      {R"(["a","i","r",3600])", kAccepted},
      {R"(["a"])", kAccepted},
      {R"({"access_token":"a","expires_in":3600.0})", "field `expires_in`: invalid type"},
      {R"({"access_token":"a","expires_in":3.6e3})", "field `expires_in`: invalid type"},
      {R"({"access_token":"a","expires_in":"3600"})", "field `expires_in`: invalid type"},
      {R"({"access_token":"a","expires_in":9223372036854775808})", "field `expires_in`: "},
      {R"({"access_token":null})", "field `access_token`: invalid type: null"},
      {R"({"access_token":"a","access_token":"a"})", "duplicate field `access_token`"},
      {R"({"id_token":"i"})", "missing field `access_token`"},
      {R"(["a","i","r",1,"more"])", "invalid length 5"},
      {R"({"access_token":"a"}{})", kAnyRefusal},
      {R"({"access_token":"a"} x)", kAnyRefusal},
      {"null", "invalid type: null, expected struct TokenResponse"},
  });
  // A refusal says where reading stopped.
  auto at = TokenResponse::read("{\n  \"access_token\": \"a\",\n  \"expires_in\": 1.5\n}");
  ASSERT_FALSE(at);
  EXPECT_NE(at.error().find(" at line 3 column "), std::string::npos) << at.error();
  auto read = TokenResponse::read(R"({"access_token":"a","expires_in":-5})");
  EXPECT_EQ(read->expires_in, -5);
  EXPECT_EQ(read->refresh_token, std::nullopt);
}

TEST(Documents, ErrorBodiesAreNeverRefused) {
  struct Case {
    std::string text, error, description;
  };
  // A missing description leaves the error code intact, but a null description or a repeated key
  // empties both fields, so a body is never half filled from a malformed object.
  const std::vector<Case> cases = {
      {R"({"error":"invalid_grant","error_description":"expired","other":1})", "invalid_grant", "expired"},
      {R"({"error":"invalid_grant"})", "invalid_grant", ""},
      {R"(["slow_down","wait"])", "slow_down", "wait"},
      {R"({"error":"e","error_description":null})", "", ""},
      {R"({"error":"e","error":"e"})", "", ""},
      {"<html><body>502</body></html>", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto body = OAuthErrorBody::read(c.text);
    EXPECT_EQ(body.error, c.error) << c.text;
    EXPECT_EQ(body.error_description, c.description) << c.text;
  }
}

TEST(Documents, TokenFileReader) {
  // The outer level is lenient and the inner ones are strict about arrays: [] is a valid file, yet
  // a tokens array needs all four elements and a pending array all three. Tokens may be absent but
  // not null, whereas pending may be null. Errors from inner fields are prefixed with the path
  // that leads to them.
  expect_reads<Persisted>({
      {R"({"tokens":{"id_token":"i","refresh_token":"r","access_token":"a","access_expires_at":1700000000},"pending":null})",
       kAccepted},
      {R"({"tokens":{}})", kAccepted},
      {R"({"pending":{"redirect_uri":"r","state":"s","code_verifier":"v"}})", kAccepted},
      {R"({"pending":["r","s","v"],"other":[{"deep":1}]})", kAccepted},
      {R"([["i",null,"a",-1]])", kAccepted},
      {R"([])", kAccepted},
      {"{\"tokens\":{}}\r\n", kAccepted},
      {R"({"tokens":null})", "field `tokens`: invalid type: null, expected struct Tokens"},
      {R"({"tokens":["i","r","a"]})", "field `tokens`: invalid length 3"},
      {R"({"tokens":{"access_expires_at":1.7e9}})", "field `tokens`: field `access_expires_at`: invalid type"},
      {R"({"tokens":{"access_expires_at":"1700000000"}})", "field `tokens`: field `access_expires_at`: invalid type"},
      {R"({"tokens":{"id_token":1}})", "field `tokens`: field `id_token`: invalid type"},
      {R"({"tokens":{"id_token":"a","id_token":"b"}})", kAnyRefusal},
      {R"({"pending":{"redirect_uri":"r","state":"s"}})", "field `pending`: missing field `code_verifier`"},
      {R"({"pending":["r","s"]})", "field `pending`: invalid length 2"},
      {R"({"pending":{"redirect_uri":"r","state":null,"code_verifier":"v"}})", "field `pending`: field `state`"},
      {R"({"tokens":{}} x)", kAnyRefusal},
      {"null", "invalid type: null, expected struct Persisted"},
      {"", kAnyRefusal},
  });
  auto pending_only = Persisted::read(R"({"pending":{"redirect_uri":"r","state":"s","code_verifier":"v"}})");
  EXPECT_EQ(pending_only->tokens, Tokens{});
  // The extra parentheses keep the commas inside the braces from being taken as macro argument
  // separators.
  EXPECT_EQ(pending_only->pending, (Pending{"r", "s", "v"}));
}

TEST(Documents, TheTokenFileIsCompactWithEveryKeyInOrder) {
  struct Case {
    Persisted value;
    std::string bytes;
  };
  // Unset values are written as null instead of being left out. In the last case the quote,
  // backslash and newline are escaped, while the slash and the non-ASCII character stay as they
  // are.
  const std::vector<Case> cases = {
      {{{"i", "r", "a", 1700000000}, std::nullopt},
       R"({"tokens":{"id_token":"i","refresh_token":"r","access_token":"a","access_expires_at":1700000000},"pending":null})"},
      {{{}, Pending{"ostrel://callback", "s", "v"}},
       R"({"tokens":{"id_token":null,"refresh_token":null,"access_token":null,"access_expires_at":null},"pending":{"redirect_uri":"ostrel://callback","state":"s","code_verifier":"v"}})"},
      {{{std::nullopt, "q\"u\\o/t\n中", std::nullopt, -5}, std::nullopt},
       "{\"tokens\":{\"id_token\":null,\"refresh_token\":\"q\\\"u\\\\o/t\\n中\",\"access_token\":null,\"access_expires_at\":-5},\"pending\":null}"},
  };
  for (const auto& c : cases) {
    auto bytes = c.value.write();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, c.bytes);
    // Guards the pairing of writer and reader: a change to one alone would lose a saved sign-in at
    // the next start.
    EXPECT_EQ(*Persisted::read(*bytes), c.value) << "reads back identical";
  }
}

TEST(Documents, AnyJsonValueWithinTheNestingLimit) {
  EXPECT_EQ(*read_json(R"( {"a":[1,"x",null]} )"), (json::Value{{"a", {1, "x", nullptr}}}));
  // No object surrounds the brackets here, so 128 of them sit exactly on the limit.
  EXPECT_TRUE(read_json(nested(128)));
  EXPECT_TRUE(read_json(nested(129)).error().starts_with("nesting deeper than 128 levels at line 1 column "));
  EXPECT_FALSE(read_json("[1] [2]"));
}

}  // namespace
}  // namespace ostrel::logto
