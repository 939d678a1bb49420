// The sign-in client against a stand-in tenant on loopback that answers whatever each
// test needs: statuses, malformed documents, silence; on a clock the test sets.
#include "ostrel/logto/client.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/log.hpp"
#include "ostrel/base/sha256.hpp"
#include "tenant.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace ostrel::logto {
namespace {

using namespace std::chrono_literals;
using testing::ec_key;
using testing::jwt;
using testing::key_set;
using testing::rsa_key;
using testing::Tenant;
namespace stdfs = std::filesystem;

// The tests look up hits() and forms() by these paths, so a request that arrived with a doubled
// slash or another prefix would not be counted here.
constexpr const char* kToken = "/oidc/token";
constexpr const char* kDiscovery = "/oidc/.well-known/openid-configuration";
constexpr const char* kRevoke = "/oidc/revoke";

// The same token with one character of its signature changed.
std::string spoiled(std::string token) {
  // The last dot starts the signature, so +10 is its tenth character: with the dot at 300, index
  // 310 changes. A character well inside is used because the last one of a base64url text can hold
  // bits that a decoder drops. Swapping A for B and everything else for A guarantees a real
  // change.
  auto at = token.rfind('.') + 10;
  token[at] = token[at] == 'A' ? 'B' : 'A';
  return token;
}

// Answers the first pair of that name. The marker text keeps a parameter that was not sent apart
// from one sent empty, which is "". The href must parse, as the result is used unchecked.
std::string value_of(const std::string& href, const std::string& name) {
  for (auto& [k, v] : url::Url::parse(href)->query_pairs())
    if (k == name) return v;
  return "<absent>";
}

// Every test gets its own directory, tenant, clock, store and client. Members are destroyed in
// reverse order, so the client goes before the tenant, the tenant before the gate its handlers may
// wait on, and the directory last. Keep that order when adding members; several initialisers also
// read the ones above them.
class ClientTest : public ::testing::Test {
 protected:
  // Handlers still waiting are let go before the tenant stops and joins them.
  ~ClientTest() override { gate.open(); }
  // Stands for a restart of the program: the new client shares only the transport and the token
  // file with the one before, and it has no configuration and no cached documents. The clock is
  // read through this, so a later change of now reaches clients that already exist.
  std::unique_ptr<LogtoClient> fresh_client() {
    return std::make_unique<LogtoClient>(transport, store, [this] { return now.load(); });
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test then runs on
  // with the failure recorded.
  void configure() { ASSERT_TRUE(client->configure(config)); }
  // Tokens as a previous run left them, read by a client that starts now.
  void start_with(const Tokens& tokens, std::optional<Pending> pending = {}) {
    // The file is written before the client is built, so the client finds these tokens and not
    // what an earlier case left. Configuring comes last and keeps them only if the ID token's
    // issuer and audience fit config.
    ASSERT_TRUE(store->save(*Persisted{tokens, pending}.write()));
    client = fresh_client();
    configure();
  }
  // The argument is the expiry of the access token alone; the ID token always has an hour left.
  // signed_in(now - 1) is therefore a session that is still valid but has to refresh before it can
  // hand out an access token.
  Tokens signed_in(std::int64_t expires_at) {
    return {jwt(tenant.id_claims(now + 3600)), "refresh-1", "access-1", expires_at};
  }
  void tokens_answer(const json::Value& reply) { tenant.answer_tokens(200, reply.dump()); }
  // Built anew at each call from the clock at that moment. While now stands still, two calls give
  // the same ID token text, since an RS256 signature of the same input does not vary; a test can
  // thus compare stored tokens with a second call.
  json::Value sign_in_reply() const {
    return {{"access_token", "access-new"},
            {"id_token", jwt(tenant.id_claims(now + 3600))},
            {"refresh_token", "refresh-new"},
            {"expires_in", 3600},
            {"token_type", "Bearer"}};
  }
  // Starts a sign-in and answers the state the tenant would send back.
  std::string begin_sign_in(const std::string& redirect = "ostrel://callback") {
    // EXPECT is used because ASSERT cannot leave a function that returns a value. The error after
    // << is evaluated only when the check fails, so it is not read from a successful result.
    auto href = client->sign_in({.redirect_uri = redirect});
    EXPECT_TRUE(href) << href.error().message();
    return href ? value_of(*href, "state") : "";
  }
  // Answers no value when the file cannot be read, so two calls can be compared even where the
  // file may be absent.
  std::optional<std::string> file_text() const {
    auto text = fs::read_file(file);
    return text ? std::optional(*text) : std::nullopt;
  }

  ostrel::testing::TempDir dir;
  // Before the tenant: a request that reaches a handler late still finds it.
  ostrel::testing::Gate gate;
  Tenant tenant;
  // Atomic because clients read it on the threads of std::async while the test's thread may hold
  // or change it. It stands still until a test moves it, so now + 3600 means the same before and
  // after a request.
  std::atomic<std::int64_t> now{1'700'000'000};
  // The "auth" directory is not created here: saving through the store has to create it, and a
  // test that writes the file by hand must do so itself.
  stdfs::path file = dir.path / "auth" / "logto.json";
  std::shared_ptr<FileStore> store = std::make_shared<FileStore>(file);
  // The short limits bound the tests with a silent tenant: a request gives up after 3 s, well
  // before the 10 s or 20 s for which their handlers may wait on the gate.
  std::shared_ptr<HttpClientTransport> transport =
      *HttpClientTransport::create("Ostrel-Client/1.0.0", {.connect_timeout = 2s, .total_timeout = 3s});
  // Calls a member function during construction, so transport, store and now have to be declared
  // above this line.
  std::unique_ptr<LogtoClient> client = fresh_client();
  LogtoConfig config{tenant.endpoint(), "app-1", {}};
};

// --- configuration and discovery ---

TEST_F(ClientTest, ConfigureNormalisesTheEndpointAndCachesDiscoveryPerConfiguration) {
  // The blanks include an ideographic space, so trimming has to know more than ASCII. The slashes
  // stand before a tab and a space, so they can be cut only once the trailing blanks are gone.
  config.endpoint = "  \u3000" + tenant.endpoint() + "///\t ";
  configure();
  ASSERT_TRUE(client->sign_in({.redirect_uri = "ostrel://callback"}));
  EXPECT_EQ(tenant.hits(kDiscovery), 1) << "the endpoint and the discovery path meet with one slash";

  configure();
  ASSERT_TRUE(client->sign_in({.redirect_uri = "ostrel://callback"}));
  EXPECT_EQ(tenant.hits(kDiscovery), 1) << "the same configuration keeps the cached document";

  // The scopes are part of what the cache belongs to: the count goes from 1 to 2 although endpoint
  // and app id are the same.
  config.scopes = {"email"};
  configure();
  ASSERT_TRUE(client->sign_in({.redirect_uri = "ostrel://callback"}));
  EXPECT_EQ(tenant.hits(kDiscovery), 2) << "other scopes drop the cache";
}

TEST_F(ClientTest, BlankEndpointOrAppIdIsNotConfiguredAndChangesNothing) {
  start_with(signed_in(now + 3600));
  // One blank value per case, the other field being valid. The em space shows that the app id is
  // trimmed by Unicode rules too.
  for (auto bad : {LogtoConfig{" \t", "app-1", {}}, LogtoConfig{tenant.endpoint(), "\u2003", {}}}) {
    auto r = client->configure(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorPayload::from(r.error()).to_json().dump(),
              R"({"code":"not_configured","message":"Logto 尚未配置"})");
  }
  // The length 14 is needed: built from the pointer alone, the string would end at its leading NUL
  // and the endpoint would be a valid one. Counted are the NUL and the 13 characters after it.
  auto cut = client->configure({tenant.endpoint() + std::string("\0.evil.example", 14), "app-1", {}});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code(), "invalid_url");
  EXPECT_TRUE(client->is_authenticated());
  // The stored token comes back after three refused configurations, so none of them replaced or
  // cleared the session of the first.
  EXPECT_EQ(*client->access_token(), "access-1");
}

TEST_F(ClientTest, AnotherTenantSignsOutLocallyAndTheFirstConfigureKeepsTheTenantsOwnTokens) {
  // This includes the first configure of a new client, which has to recognise the stored tokens as
  // this tenant's by their ID token and keep them.
  start_with(signed_in(now + 3600));
  EXPECT_TRUE(client->is_authenticated());
  config.scopes = {"email", "phone"};
  configure();
  EXPECT_TRUE(client->is_authenticated()) << "scopes alone are the same tenant";
  // The app id is the audience of the stored ID token, so a new one makes the tokens foreign even
  // at the same endpoint.
  config.app_id = "some-other-app";
  configure();
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_FALSE(stdfs::exists(file));
  // Both counts are summed because the tokens must neither be refreshed nor revoked over the
  // network: dropping them is purely local.
  EXPECT_EQ(tenant.hits(kToken) + tenant.hits(kRevoke), 0) << "no request to either tenant";
}

TEST_F(ClientTest, DiscoveryFailuresAreNetworkErrorsAndAreTriedAgain) {
  struct Case {
    std::string name;
    testing::Handler answer;
    std::string message_start;
  };
  // The handler copies status and text, because it is called after this lambda has returned.
  auto body = [](int status, std::string text) -> testing::Handler {
    return [=](const auto&, auto& res) {
      res.status = status;
      res.set_content(text, "text/html");
    };
  };
  // Starts at one level and gains one with each round, 129 in the end; as a member of the document
  // below it sits one level deeper still, past the limit of 128.
  json::Value deep = json::Value::array();
  for (int i = 0; i < 128; ++i) deep = json::Value::array({deep});
  auto doc = tenant.document();
  // Only status 200 counts, so 201 fails even with a valid body. A document may also be an array
  // read by position, which is why seven elements fail for their length and not for their type.
  // Messages are compared by their start, as the parser's own words may follow.
  const std::vector<Case> cases = {
      {"500", body(500, "oops"), "网络错误:发现文档返回 500"},
      {"502", body(502, ""), "网络错误:发现文档返回 502"},
      {"503", body(503, "{}"), "网络错误:发现文档返回 503"},
      {"201", body(201, doc.dump()), "网络错误:发现文档返回 201"},
      {"moved, not followed", [&](const auto&, auto& res) { res.set_redirect(tenant.endpoint() + "/moved", 301); },
       "网络错误:发现文档返回 301"},
      {"HTML", body(200, "<html><body>maintenance</body></html>"), "网络错误:发现文档格式错误:"},
      {"empty", body(200, ""), "网络错误:发现文档格式错误:"},
      {"issuer null", body(200, R"({"issuer":null,"authorization_endpoint":"a","token_endpoint":"t"})"),
       "网络错误:发现文档格式错误:field `issuer`: invalid type: null"},
      {"issuer and token endpoint missing", body(200, R"({"authorization_endpoint":"a"})"),
       "网络错误:发现文档格式错误:missing field `issuer`"},
      {"token endpoint twice",
       body(200, R"({"issuer":"i","authorization_endpoint":"a","token_endpoint":"t","token_endpoint":"t"})"),
       "网络错误:发现文档格式错误:duplicate field `token_endpoint`"},
      {"trailing text", body(200, doc.dump() + " x"), "网络错误:发现文档格式错误:"},
      {"array too long", body(200, R"(["i","a","t",null,null,null,"extra"])"),
       "网络错误:发现文档格式错误:invalid length 7"},
      {"string", body(200, R"("issuer")"),
       "网络错误:发现文档格式错误:invalid type: string \"issuer\", expected struct OidcConfig"},
      {"nested too deep",
       body(200, json::Value{{"issuer", "i"}, {"authorization_endpoint", "a"}, {"token_endpoint", "t"}, {"extra", deep}}
                     .dump()),
       "网络错误:发现文档格式错误:nesting deeper than 128 levels"},
  };
  configure();
  int requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tenant.discovery = c.answer;
    auto r = client->sign_in({.redirect_uri = "ostrel://callback"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "network");
    EXPECT_TRUE(r.error().message().starts_with(c.message_start)) << r.error().message();
    // Each case must add exactly one request: fewer would mean that a failure was cached, more
    // that sign_in had retried by itself.
    EXPECT_EQ(tenant.hits(kDiscovery), ++requests) << "nothing was cached";
  }
  EXPECT_EQ(tenant.hits("/moved"), 0);
  // The pending sign-in is written only once discovery has succeeded, so none of these failures
  // creates the file.
  EXPECT_FALSE(stdfs::exists(file)) << "a failed sign-in changes nothing";
}

TEST_F(ClientTest, AcceptedDocumentsSkipUnknownMembersAndMayBeArrays) {
  configure();
  auto doc = tenant.document();
  doc["end_session_endpoint"] = nullptr;
  doc["nested"] = {{"a", {1, {2, {{"b", {}}}}}}};
  tenant.set_document(doc);
  start_with(signed_in(now + 3600));
  // The outer value says that sign-out succeeded, the inner one whether there is a page to open. A
  // null member is read like an absent one.
  EXPECT_EQ(*client->sign_out(std::nullopt), std::nullopt) << "a null end-session endpoint is none";

  // Members by position: issuer, authorization endpoint, token endpoint. The array may stop there,
  // and what follows counts as not given.
  tenant.set_document(
      json::Value::array({tenant.issuer(), tenant.endpoint() + "/oidc/auth", tenant.endpoint() + "/oidc/token"}));
  // A new client is needed because the old one has cached the object form for this same
  // configuration.
  client = fresh_client();
  configure();
  auto href = client->sign_in({.redirect_uri = "ostrel://callback"});
  ASSERT_TRUE(href) << href.error().message();
  EXPECT_TRUE(href->starts_with(tenant.endpoint() + "/oidc/auth?client_id=app-1&"));
}

// --- the authorization request ---

TEST_F(ClientTest, TheAuthorizationUrlCarriesItsPairsInOrderFormEncoded) {
  // "openid" is also among the scopes the client adds by itself, so it must come out once. The
  // request lists the scopes sorted, not in the order given here.
  config.scopes = {"email", "openid", "urn:logto:scope:sessions"};
  auto doc = tenant.document();
  // The endpoint has a query of its own; its pair must stay, and stay first, with the client's
  // pairs joined by "&" and not by a second "?".
  doc["authorization_endpoint"] = tenant.endpoint() + "/oidc/auth?tenant=t1";
  tenant.set_document(doc);
  configure();
  // The extra parameters are given as b, a, prompt and come out as a, b, prompt. The extra prompt
  // does not replace the client's own: the URL carries "consent" at its usual place and "login" at
  // the end.
  SignInOptions options{.redirect_uri = "ostrel://callback",
                        .first_screen = "register",
                        .identifiers = {"email", "phone"},
                        .direct_sign_in = DirectSignIn{"social", "x"},
                        .login_hint = "a b@c",
                        .extra_params = {{"b", "2"}, {"a", "1"}, {"prompt", "login"}}};
  auto href = client->sign_in(options);
  ASSERT_TRUE(href);
  auto u = url::Url::parse(*href);
  std::vector<std::string> names;
  for (const auto& [k, v] : u->query_pairs()) names.push_back(k);
  EXPECT_EQ(names,
            (std::vector<std::string>{"tenant", "client_id", "redirect_uri", "code_challenge", "code_challenge_method",
                                      "state", "response_type", "prompt", "scope", "login_hint", "direct_sign_in",
                                      "first_screen", "identifier", "a", "b", "prompt"}));
  // Checked on the raw text, since query_pairs() gives the pairs and would not show how they were
  // encoded.
  EXPECT_NE(href->find("&redirect_uri=ostrel%3A%2F%2Fcallback&"), std::string::npos);
  EXPECT_NE(href->find("&prompt=consent&scope=email+offline_access+openid+profile+urn%3Alogto%3Ascope%3Asessions&"),
            std::string::npos);
  // Form encoding turns the space of the hint into "+" and "@" into %40. Several identifiers
  // become one parameter with a space between them, not one parameter each.
  EXPECT_NE(
      href->find(
          "&login_hint=a+b%40c&direct_sign_in=social%3Ax&first_screen=register&identifier=email+phone&a=1&b=2&prompt=login"),
      std::string::npos);

  // The pending sign-in is saved, and the challenge is that of its verifier.
  auto saved = Persisted::read(*file_text());
  ASSERT_TRUE(saved && saved->pending);
  EXPECT_EQ(saved->pending->redirect_uri, "ostrel://callback");
  EXPECT_EQ(saved->pending->state.size(), 22u);
  // 43 characters is the shortest verifier that PKCE allows.
  EXPECT_EQ(saved->pending->code_verifier.size(), 43u);
  EXPECT_EQ(value_of(*href, "state"), saved->pending->state);
  // The challenge is the base64url text of the 32 raw digest bytes, not of their hexadecimal form;
  // the cast only lets the encoder read them as characters.
  auto digest = sha256::of(saved->pending->code_verifier);
  EXPECT_EQ(value_of(*href, "code_challenge"),
            base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())));
}

TEST_F(ClientTest, PromptAndIdentifiersTakeTheirDefaults) {
  configure();
  auto plain = client->sign_in({.redirect_uri = "ostrel://callback"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(value_of(*plain, "prompt"), "consent");
  EXPECT_EQ(value_of(*plain, "identifier"), "<absent>");
  EXPECT_EQ(value_of(*plain, "login_hint"), "<absent>");
  // An explicit empty prompt is sent as an empty value. Only an unset one becomes "consent".
  auto empty = client->sign_in({.redirect_uri = "ostrel://callback", .prompt = ""});
  EXPECT_NE(empty->find("&prompt=&"), std::string::npos);
}

TEST_F(ClientTest, SignInDropsTheTokensAtOnceButARelativeRedirectChangesNothing) {
  start_with(signed_in(now + 3600));
  // A path, a bare word and nothing at all each lack a scheme. They are refused before the tokens
  // are dropped, which the check after the loop relies on.
  for (auto bad : {"/callback", "callback", ""}) {
    auto r = client->sign_in({.redirect_uri = bad});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid_url");
    EXPECT_TRUE(r.error().message().starts_with("URL 无效:"));
  }
  EXPECT_TRUE(client->is_authenticated());
  ASSERT_TRUE(client->sign_in({.redirect_uri = "ostrel://callback"}));
  // The tokens go when sign_in returns, not when the callback arrives: a user who abandons the
  // page stays signed out.
  EXPECT_FALSE(client->is_authenticated());
  // The file still exists because it now holds the pending sign-in; only its tokens are empty.
  auto saved = Persisted::read(*file_text());
  EXPECT_EQ(saved->tokens, Tokens{});
}

TEST_F(ClientTest, AnAuthorizationEndpointThatIsNoUrlIsInvalidUrlBeforeAnythingChanges) {
  auto doc = tenant.document();
  // Discovery accepts any text here, so the fault shows only when the URL is built. That has to
  // happen before the tokens are dropped and the pending sign-in is saved.
  doc["authorization_endpoint"] = "/relative/auth";
  tenant.set_document(doc);
  start_with(signed_in(now + 3600));
  auto r = client->sign_in({.redirect_uri = "ostrel://callback"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "invalid_url");
  EXPECT_TRUE(client->is_authenticated());
}

// --- the callback ---

TEST_F(ClientTest, ACallbackIsCheckedAgainstThePendingSignInBeforeItIsUsedUp) {
  configure();
  tokens_answer(sign_in_reply());
  EXPECT_EQ(client->handle_callback("ostrel://callback?code=c&state=s").error().code(), "no_session");
  auto state = begin_sign_in();
  struct Case {
    std::string url, code;
  };
  // Scheme, host and path must match those of the pending redirect, and the state must match
  // exactly. The fragment is not read, so a state given after "#" counts as absent. None of these
  // refusals may use up the pending sign-in, as the success after the loop needs it.
  const std::vector<Case> refused = {
      {"not a url", "invalid_url"},
      {"ostrel://callback/other?code=c&state=" + state, "redirect_mismatch"},
      {"ostrel://elsewhere?code=c&state=" + state, "redirect_mismatch"},
      {"https://callback?code=c&state=" + state, "redirect_mismatch"},
      {"ostrel://callback?code=c", "state_mismatch"},
      {"ostrel://callback?code=c&state=" + state + "x", "state_mismatch"},
      {"ostrel://callback#code=c&state=" + state, "state_mismatch"},
  };
  for (const auto& c : refused) {
    auto r = client->handle_callback(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().code(), c.code) << c.url;
  }
  EXPECT_EQ(tenant.hits(kToken), 0);
  // Still pending: the right callback, with another port and a "/" more, completes it.
  ASSERT_TRUE(client->handle_callback("ostrel://callback:99/?state=" + state + "&code=c&state=later"));
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(client->handle_callback("ostrel://callback?code=c&state=" + state).error().code(), "no_session");
}

TEST_F(ClientTest, TheCodeExchangeSendsThePendingVerifierAndStoresTheReply) {
  configure();
  tokens_answer(sign_in_reply());
  auto state = begin_sign_in();
  // Read before the callback, which removes the pending sign-in and its verifier from the file.
  auto pending = Persisted::read(*file_text())->pending;
  // The %20 must be decoded from the callback and then sent as a space in the form; encoding it a
  // second time would give the tenant another code.
  ASSERT_TRUE(client->handle_callback("ostrel://callback?code=the%20code&state=" + state));
  ASSERT_EQ(tenant.forms(kToken).size(), 1u);
  EXPECT_EQ(tenant.forms(kToken)[0], (url::Pairs{{"client_id", "app-1"},
                                                 {"code", "the code"},
                                                 {"code_verifier", pending->code_verifier},
                                                 {"redirect_uri", "ostrel://callback"},
                                                 {"grant_type", "authorization_code"}}));
  auto saved = Persisted::read(*file_text());
  // The expected ID token comes from a second call of sign_in_reply(), which matches only because
  // the clock has not moved. The expiry is the lifetime added to that clock.
  EXPECT_EQ(saved->tokens,
            (Tokens{sign_in_reply()["id_token"].get<std::string>(), "refresh-new", "access-new", now + 3600}));
  EXPECT_EQ(saved->pending, std::nullopt);
  EXPECT_EQ((*client->id_token_claims())["iss"], tenant.issuer());
}

TEST_F(ClientTest, FailuresAfterTheStateCheckLeaveNoPendingSignIn) {
  struct Case {
    std::string name;
    std::string query;  // after the state
    int status;
    std::string reply;
    std::string code, message;
  };
  auto claims = tenant.id_claims(now + 3600);
  // Denied and code-less callbacks fail before the token endpoint matters, so their reply is
  // empty. An error without a description leaves a space at the end of the message. A lifetime
  // must be an integer: 3600.0 and "3600" are refused, and 9223372036854775808 is one more than 64
  // signed bits hold. An empty code counts as a code and reaches the tenant.
  const std::vector<Case> cases = {
      {"denied", "&error=access_denied", 200, "", "auth_error", "授权失败:access_denied "},
      {"denied with words", "&error=access_denied&error_description=no+thanks", 200, "", "auth_error",
       "授权失败:access_denied no thanks"},
      {"no code", "", 200, "", "missing_code", "回调缺少授权码"},
      {"invalid grant", "&code=c", 400, R"({"error":"invalid_grant","error_description":"code expired"})",
       "token_exchange_failed", "令牌请求失败(400):invalid_grant code expired"},
      {"created", "&code=c", 201, sign_in_reply().dump(), "token_exchange_failed", "令牌请求失败(201): "},
      {"bad gateway page", "&code=c", 502, "<html>bad gateway</html>", "token_exchange_failed", "令牌请求失败(502): "},
      {"reply not json", "&code=c", 200, "<html>", "network", "网络错误:令牌响应格式错误:"},
      {"no access token", "&code=c", 200, R"({"id_token":"x"})", "network",
       "网络错误:令牌响应格式错误:missing field `access_token`"},
      {"fractional lifetime", "&code=c", 200, R"({"access_token":"a","expires_in":3600.0})", "network",
       "网络错误:令牌响应格式错误:field `expires_in`: invalid type"},
      {"quoted lifetime", "&code=c", 200, R"({"access_token":"a","expires_in":"3600"})", "network",
       "网络错误:令牌响应格式错误:field `expires_in`: invalid type"},
      {"lifetime past 64 bits", "&code=c", 200, R"({"access_token":"a","expires_in":9223372036854775808})", "network",
       "网络错误:令牌响应格式错误:"},
      {"second document", "&code=c", 200, R"({"access_token":"a"}{})", "network", "网络错误:令牌响应格式错误:"},
      {"no id token", "&code=c", 200, R"({"access_token":"a","refresh_token":"r"})", "invalid_id_token",
       "ID Token 无效:响应里没有 id_token"},
      {"empty code goes on", "&code=", 400, "", "token_exchange_failed", "令牌请求失败(400): "},
  };
  configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tenant.answer_tokens(c.status, c.reply);
    // Each case needs a sign-in of its own, because the failure before it has used up the last
    // one.
    auto state = begin_sign_in();
    auto r = client->handle_callback("ostrel://callback?state=" + state + c.query);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), c.code);
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << r.error().message();
    // With neither tokens nor a pending sign-in left, the file is removed and not written empty.
    EXPECT_FALSE(stdfs::exists(file)) << "nothing pending, nothing stored";
    EXPECT_EQ(client->handle_callback("ostrel://callback?code=c&state=" + state).error().code(), "no_session");
    EXPECT_FALSE(client->is_authenticated());
  }
}

TEST_F(ClientTest, IdTokenChecks) {
  struct Case {
    std::string name;
    // A function and not a finished token, so that it is made from the tenant and clock of the
    // moment the case runs.
    std::function<std::string(const Tenant&, std::int64_t now)> token;
    std::optional<std::string> detail;  // none: accepted; otherwise how the detail begins
  };
  // Starts from valid claims, applies one change and signs the result. The signature is therefore
  // good, and a refusal comes from the changed claim alone.
  auto with = [](std::function<void(json::Value&, const Tenant&, std::int64_t)> change) {
    return [change](const Tenant& t, std::int64_t now) {
      auto c = t.id_claims(now + 600);
      change(c, t, now);
      return jwt(c);
    };
  };
  // Header and signature are junk on purpose. That these cases fail on the payload or on iss shows
  // that both are looked at before the header is.
  auto payload_of = [](std::string text) {
    return [text](const Tenant&, std::int64_t) { return "h." + base64::encode_url(text) + ".s"; };
  };
  // 129 levels, one more than the parser allows.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  // The expiry has 60 s of leeway: 60 s ago passes, 61 s ago does not. exp must be an integer, so
  // a fraction or a text is treated like no exp. An audience list needs to hold the app id only
  // once and may contain other things, even a number.
  const std::vector<Case> cases = {
      {"aud among others", with([](auto& c, auto&, auto) {
         c["aud"] = {"other", 7, "app-1"};
       }),
       std::nullopt},
      {"expired 60 s ago", with([](auto& c, auto&, auto now) { c["exp"] = now - 60; }), std::nullopt},
      {"ES256 by the tenant's P-256 key",
       [](const Tenant& t, std::int64_t now) { return ec_key().sign(t.id_claims(now + 60)); }, std::nullopt},
      {"two segments",
       [](const Tenant& t, std::int64_t now) {
         auto j = jwt(t.id_claims(now + 60));
         return j.substr(0, j.rfind('.'));
       },
       "签名无效"},
      {"padded payload",
       [](const Tenant& t, std::int64_t now) {
         // Spaces after the JSON change nothing in its meaning but set its length so that one byte
         // is left over, the case that needs "==". A payload of 101 bytes gets two spaces: 103 % 3
         // is 1. The refusal speaks of the signature, not of the payload.
         auto payload = t.id_claims(now + 60).dump();
         while (payload.size() % 3 != 1) payload += ' ';
         return base64::encode_url(R"({"alg":"RS256"})") + "." + base64::encode_url(payload) + "==.s";
       },
       "签名无效"},
      {"a spoiled signature", [](const Tenant& t, std::int64_t now) { return spoiled(jwt(t.id_claims(now + 60))); },
       "签名无效"},
      {"claims changed after signing",
       [](const Tenant& t, std::int64_t now) {
         // Keeps the header and signature of a valid token and puts other claims between them, so
         // the parts are well formed and only the signature no longer fits.
         auto claims = t.id_claims(now + 60);
         auto token = jwt(claims);
         claims["sub"] = "user-2";
         return token.substr(0, token.find('.') + 1) + base64::encode_url(claims.dump()) +
                token.substr(token.rfind('.'));
       },
       "签名无效"},
      {"the P-256 key's signature under the RSA key's kid",
       [](const Tenant& t, std::int64_t now) { return ec_key().sign(t.id_claims(now + 60), "rsa-1"); }, "签名无效"},
      {"a kid the tenant does not have",
       [](const Tenant& t, std::int64_t now) { return rsa_key().sign(t.id_claims(now + 60), "rsa-9"); },
       "kid 不在租户的密钥集中"},
      {"HS256",
       [](const Tenant& t, std::int64_t now) {
         // Refused for the algorithm it names, with its own message, so the signature text plays
         // no part in the result.
         return base64::encode_url(R"({"alg":"HS256"})") + "." + base64::encode_url(t.id_claims(now + 60).dump()) +
                ".c2ln";
       },
       "不支持的签名算法"},
      {"a critical extension",
       [](const Tenant& t, std::int64_t now) {
         auto token = jwt(t.id_claims(now + 60));
         json::Value header = {{"alg", "RS256"}, {"kid", "rsa-1"}, {"crit", {"exp"}}, {"exp", 1}};
         return base64::encode_url(header.dump()) + token.substr(token.find('.'));
       },
       "签名无效"},
      {"expired 61 s ago", with([](auto& c, auto&, auto now) { c["exp"] = now - 61; }), "已过期或缺少 exp"},
      {"exp with a fraction", with([](auto& c, auto&, auto now) { c["exp"] = static_cast<double>(now) + 0.5; }),
       "已过期或缺少 exp"},
      {"exp missing", with([](auto& c, auto&, auto) { c.erase("exp"); }), "已过期或缺少 exp"},
      {"exp as text", with([](auto& c, auto&, auto now) { c["exp"] = std::to_string(now); }), "已过期或缺少 exp"},
      {"iat missing", with([](auto& c, auto&, auto) { c.erase("iat"); }), "缺少 iat"},
      {"iat as text", with([](auto& c, auto&, auto) { c["iat"] = "1"; }), "缺少 iat"},
      {"alg none",
       [](const Tenant& t, std::int64_t now) {
         return base64::encode_url(R"({"alg":"none"})") + "." + base64::encode_url(t.id_claims(now + 60).dump()) + ".";
       },
       "头部没有签名算法"},
      {"header not JSON",
       [](const Tenant& t, std::int64_t now) { return "h." + base64::encode_url(t.id_claims(now + 60).dump()) + ".s"; },
       "头部没有签名算法"},
      {"iss with a slash more", with([](auto& c, auto& t, auto) { c["iss"] = t.issuer() + "/"; }), "iss 与租户不一致"},
      {"iss missing", with([](auto& c, auto&, auto) { c.erase("iss"); }), "iss 与租户不一致"},
      {"aud a number", with([](auto& c, auto&, auto) { c["aud"] = 1; }), "aud 不包含当前应用"},
      {"aud of another app", with([](auto& c, auto&, auto) { c["aud"] = {"other"}; }), "aud 不包含当前应用"},
      {"payload an array", payload_of("[1,2]"), "iss 与租户不一致"},
      {"payload a text", payload_of("\"x\""), "iss 与租户不一致"},
      {"no dot", [](const Tenant&, std::int64_t) { return std::string("abc"); }, "格式不是 JWT"},
      {"not base64url", [](const Tenant&, std::int64_t) { return std::string("h.a+b/.s"); },
       "the payload is not valid"},
      {"impossible length", [](const Tenant&, std::int64_t) { return std::string("h.abcde.s"); },
       "the payload is not valid"},
      {"payload not json", payload_of("{"), ""},
      {"payload nested too deep", payload_of(deep), "nesting deeper than 128 levels"},
  };
  configure();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = sign_in_reply();
    reply["id_token"] = c.token(tenant, now);
    tokens_answer(reply);
    // The sign-in runs while the argument is built, so each token meets a fresh pending state; it
    // also drops the tokens an accepted case left behind.
    auto r = client->handle_callback("ostrel://callback?code=c&state=" + begin_sign_in());
    if (!c.detail) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid_id_token");
    // Compared by the start only. The case with an empty detail checks no more than the fixed
    // prefix, as the rest is the parser's wording.
    EXPECT_TRUE(r.error().message().starts_with("ID Token 无效:" + *c.detail)) << r.error().message();
  }
}

// The key set is read once per configuration, and again once when a token names a key
// it does not hold: a tenant that rotated its keys is followed, a made-up kid costs one
// request and is refused.
TEST_F(ClientTest, TheKeySetIsCachedPerConfigurationAndRefetchedOnceForAnUnknownKid) {
  constexpr const char* kJwks = "/oidc/jwks";
  // Runs one whole sign-in whose reply carries the given ID token and returns the callback's
  // result. Discovery and key set come from the client's caches where it has them, which is what
  // the counts below measure.
  auto sign_in_with = [&](const std::string& id_token) {
    auto reply = sign_in_reply();
    reply["id_token"] = id_token;
    tokens_answer(reply);
    return client->handle_callback("ostrel://callback?code=c&state=" + begin_sign_in());
  };
  tenant.jwks = [](const auto&, auto& res) { res.set_content(key_set({&rsa_key()}).dump(), "application/json"); };
  configure();
  ASSERT_TRUE(sign_in_with(jwt(tenant.id_claims(now + 600))));
  ASSERT_TRUE(sign_in_with(jwt(tenant.id_claims(now + 600))));
  EXPECT_EQ(tenant.hits(kJwks), 1);

  tenant.jwks = [](const auto&, auto& res) { res.set_content(key_set({&ec_key()}).dump(), "application/json"); };
  // The kid of this key is not in the cached set, so the set is read again, found to hold it, and
  // the token passes: the count goes from 1 to 2.
  auto rotated = sign_in_with(ec_key().sign(tenant.id_claims(now + 600)));
  EXPECT_TRUE(rotated) << rotated.error().message();
  EXPECT_EQ(tenant.hits(kJwks), 2);
  // A made-up kid also costs one request, the third, and is refused when the new set does not have
  // it either.
  auto made_up = sign_in_with(ec_key().sign(tenant.id_claims(now + 600), "ec-9"));
  ASSERT_FALSE(made_up);
  EXPECT_EQ(made_up.error().message(), "ID Token 无效:kid 不在租户的密钥集中");
  EXPECT_EQ(tenant.hits(kJwks), 3);
  // The set read last replaced the first one and was not merged into it, so the old RSA key is
  // unknown even though it was valid before.
  EXPECT_FALSE(sign_in_with(jwt(tenant.id_claims(now + 600)))) << "the rotated-out key no longer signs";
  EXPECT_EQ(tenant.hits(kJwks), 4) << "its kid is unknown now: one more look";

  config.scopes = {"email"};
  configure();
  ASSERT_TRUE(sign_in_with(ec_key().sign(tenant.id_claims(now + 600))));
  EXPECT_EQ(tenant.hits(kJwks), 5) << "another configuration reads the set anew";
}

TEST_F(ClientTest, AnRsaKeyUnder2048BitsSignsNothing) {
  // Static, so the handler below can name it without a capture and its address stays valid for a
  // request served late.
  static const testing::SigningKey small(testing::SigningKey::Kind::Rsa, "rsa-small", 1024);
  tenant.jwks = [](const auto&, auto& res) {
    res.set_content(key_set({&small, &rsa_key()}).dump(), "application/json");
  };
  configure();
  // Both keys are in the same set. The short one is found by its kid but not used, hence the
  // signature message and not the one about an unknown kid; the other key beside it still works.
  for (const auto& [id_token, accepted] :
       {std::pair{small.sign(tenant.id_claims(now + 600)), false}, std::pair{jwt(tenant.id_claims(now + 600)), true}}) {
    auto reply = sign_in_reply();
    reply["id_token"] = id_token;
    tokens_answer(reply);
    auto r = client->handle_callback("ostrel://callback?code=c&state=" + begin_sign_in());
    EXPECT_EQ(r.has_value(), accepted);
    if (!r) {
      EXPECT_EQ(r.error().message(), "ID Token 无效:签名无效");
    }
  }
}

TEST_F(ClientTest, KeysThatCannotBeFetchedKeepTheTokensAndAnUnverifiableOneEndsTheSession) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  auto no_jwks_uri = [&] {
    auto doc = tenant.document();
    doc.erase("jwks_uri");
    tenant.set_document(doc);
  };
  auto keys_answer = [&](int status, std::string body) {
    // Copies status and body, since the function runs later, inside the loop; the handler it
    // installs copies them again for the same reason.
    return [=, this] {
      tenant.jwks = [=](const auto&, auto& res) {
        res.status = status;
        res.set_content(body, "application/json");
      };
    };
  };
  // Two kinds of failure: a set that cannot be read is a network error, while a set without a
  // usable key, or a document that names no set, is an invalid ID token. The last row holds a
  // symmetric key and an RSA key meant for encryption, and neither may verify.
  const std::vector<Case> cases = {
      {"no jwks_uri", no_jwks_uri,
       R"({"code":"invalid_id_token","message":"ID Token 无效:发现文档没有 jwks_uri,无法验证签名"})"},
      {"500", keys_answer(500, "{}"), R"({"code":"network","message":"网络错误:密钥集返回 500"})"},
      {"no keys", keys_answer(200, R"({"keys":{}})"),
       R"({"code":"network","message":"网络错误:密钥集格式错误:no \"keys\" array"})"},
      {"only keys of other kinds",
       keys_answer(200, R"({"keys":[{"kty":"oct","k":"c2VjcmV0"},{"kty":"RSA","use":"enc","n":"AQAB","e":"AQAB"}]})"),
       R"({"code":"invalid_id_token","message":"ID Token 无效:kid 不在租户的密钥集中"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The reply has to carry an ID token: without one, a refresh would have nothing to verify and
    // would not need the keys.
    tokens_answer({{"access_token", "access-2"}, {"id_token", jwt(tenant.id_claims(now + 3600))}, {"expires_in", 60}});
    start_with(signed_in(now - 1));
    const auto before = *file_text();
    auto r = client->access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(ErrorPayload::from(r.error()).to_json().dump(), c.error);
    // Keys that cannot be fetched now refuse nothing; a token they cannot verify does.
    if (r.error().code() == "network") EXPECT_EQ(*file_text(), before);
    else EXPECT_FALSE(client->is_authenticated());
    // document() builds the standard document anew, so this puts back the jwks_uri that the first
    // case removed.
    tenant.set_document(tenant.document());
  }
}

// --- access tokens ---

TEST_F(ClientTest, TheMarginDecidesBetweenTheStoredTokenAndARefresh) {
  tokens_answer({{"access_token", "access-2"}, {"expires_in", 3600}});
  // With 31 s left the stored token is handed out without a request. One second later exactly 30 s
  // remain, and that already counts as too little.
  start_with(signed_in(now + 31));
  EXPECT_EQ(*client->access_token(), "access-1");
  EXPECT_EQ(tenant.hits(kToken), 0);
  now += 1;  // 30 s left: renewed
  EXPECT_EQ(*client->access_token(), "access-2");
  EXPECT_EQ(tenant.forms(kToken).back(),
            (url::Pairs{{"client_id", "app-1"}, {"refresh_token", "refresh-1"}, {"grant_type", "refresh_token"}}));
  auto saved = Persisted::read(*file_text())->tokens;
  // Reckoned from the clock at the refresh, which is one second later than at the start of the
  // test.
  EXPECT_EQ(saved.access_expires_at, now + 3600);
  EXPECT_EQ(saved.refresh_token, "refresh-1") << "a reply without a refresh token keeps the old one";
}

TEST_F(ClientTest, TokensWithoutALastingExpiryAreRenewedEveryTime) {
  // No lifetime leaves the expiry unknown, and -5 puts it in the past. Either way the token just
  // received serves this call only.
  for (auto reply : {json::Value{{"access_token", "a"}}, json::Value{{"access_token", "a"}, {"expires_in", -5}}}) {
    tokens_answer(reply);
    start_with({jwt(tenant.id_claims(now + 3600)), "refresh-1", "access-1", std::nullopt});
    // The count runs on over both rounds, so each round measures from its own start.
    int before = tenant.hits(kToken);
    ASSERT_TRUE(client->access_token());
    ASSERT_TRUE(client->access_token());
    EXPECT_EQ(tenant.hits(kToken), before + 2) << reply.dump();
  }
  // The largest 64-bit lifetime added to the clock would overflow; the sum has to stop at the
  // maximum and not wrap into the past. The client still refreshes here because the last loop
  // round left it an expired token.
  tokens_answer({{"access_token", "a"}, {"expires_in", std::numeric_limits<std::int64_t>::max()}});
  ASSERT_TRUE(client->access_token());
  EXPECT_EQ(Persisted::read(*file_text())->tokens.access_expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST_F(ClientTest, WhatAnAccessTokenNeedsIsCheckedInOrder) {
  // No refresh token comes before no configuration.
  start_with({"id", std::nullopt, "access-1", now - 1});
  // start_with has configured its client, so this one replaces it: same file, no configuration.
  client = fresh_client();
  EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
  start_with(signed_in(now + 3600));
  client = fresh_client();
  EXPECT_EQ(*client->access_token(), "access-1") << "a fresh token needs no configuration";
  // 10 s left is inside the margin, so a refresh is due, and that is the step that needs a
  // configuration.
  start_with(signed_in(now + 10));
  client = fresh_client();
  EXPECT_EQ(client->access_token().error().code(), "not_configured");
}

TEST_F(ClientTest, RefreshAnswersDecideWhetherTheTokensStay) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    bool kept;
  };
  // 400, 401 and 403 mean that the tenant refuses the grant, so the tokens go. 408, 429 and the
  // 5xx answers may pass, and a reply that cannot be read says nothing about the grant, so the
  // tokens stay. 201 is not taken as success even with a usable body.
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"grant request is invalid"})", "not_authenticated", false},
      {401, "", "not_authenticated", false},
      {403, "<html>", "not_authenticated", false},
      {408, "", "token_exchange_failed", true},
      {429, R"({"error":"slow_down"})", "token_exchange_failed", true},
      {500, "", "token_exchange_failed", true},
      {502, "<html>bad gateway</html>", "token_exchange_failed", true},
      {503, "", "token_exchange_failed", true},
      {201, R"({"access_token":"x","expires_in":3600})", "token_exchange_failed", true},
      {200, "<html>", "network", true},
      {200, "", "network", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    start_with(signed_in(now - 1));
    // Taken after start_with has written the file, so that the comparison below is with this
    // case's own content.
    const auto before = file_text();
    tenant.answer_tokens(c.status, c.body);
    auto r = client->access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), c.code) << r.error().message();
    EXPECT_EQ(client->is_authenticated(), c.kept);
    if (c.kept) {
      EXPECT_EQ(file_text(), before) << "untouched";
    } else {
      // Nothing was pending, so dropping the tokens leaves nothing to store and the file goes with
      // them.
      EXPECT_FALSE(stdfs::exists(file));
    }
  }
  start_with(signed_in(now - 1));
  tenant.answer_tokens(429, R"({"error":"slow_down","error_description":"wait"})");
  EXPECT_EQ(client->access_token().error().message(), "令牌请求失败(429):slow_down wait");
}

TEST_F(ClientTest, ARefusedRefreshKeepsAPendingSignInInTheFile) {
  // With a pending sign-in beside them, the tokens must be cleared one part at a time: a user
  // halfway through a new sign-in can still complete it.
  start_with(signed_in(now - 1), Pending{"ostrel://callback", "s", "v"});
  tenant.answer_tokens(400, "");
  EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
  auto saved = Persisted::read(*file_text());
  EXPECT_EQ(saved->tokens, Tokens{});
  EXPECT_EQ(saved->pending, (Pending{"ostrel://callback", "s", "v"}));
}

TEST_F(ClientTest, ARefreshStoresRotatedTokensAndTheRenewedIdToken) {
  // A later expiry and another name make this ID token differ from the stored one, so the checks
  // below can tell which of the two was kept.
  auto renewed = tenant.id_claims(now + 7200);
  renewed["name"] = "renamed";
  tokens_answer(
      {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}, {"id_token", jwt(renewed)}, {"expires_in", 60}});
  start_with(signed_in(now - 1));
  EXPECT_EQ(*client->access_token(), "access-2");
  auto saved = Persisted::read(*file_text())->tokens;
  EXPECT_EQ(saved, (Tokens{jwt(renewed), "refresh-2", "access-2", now + 60}));
  EXPECT_EQ((*client->id_token_claims())["name"], "renamed");
}

// A refreshed ID token is checked as the first was, names the same user of the same
// issuer and carries the first one's nonce, if any; otherwise the session ends at once:
// nothing of the answer is kept, the pending sign-in stays, and the refresh token the
// answer rotated to is revoked.
TEST_F(ClientTest, ARefreshedIdTokenOfAnotherUserOrUncheckedEndsTheSession) {
  // Signs the changed claims properly, so these cases fail on the claim and not on the signature.
  // The change gets claims that match the stored session in issuer, audience and user.
  auto with = [&](std::function<void(json::Value&)> change) {
    auto claims = tenant.id_claims(now + 3600);
    change(claims);
    return jwt(claims);
  };
  // Several of these would pass as the first ID token of a sign-in: another sub, or a nonce, is
  // wrong only when compared with the token already stored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"another sub", with([](auto& c) { c["sub"] = "user-2"; })},
      {"no sub", with([](auto& c) { c.erase("sub"); })},
      {"another iss", with([](auto& c) { c["iss"] = "https://other.example/oidc"; })},
      {"another aud", with([](auto& c) { c["aud"] = "app-2"; })},
      {"expired", with([&](auto& c) { c["exp"] = now - 3600; })},
      {"no iat", with([](auto& c) { c.erase("iat"); })},
      {"a nonce the first had not", with([](auto& c) { c["nonce"] = "n-2"; })},
      {"a nonce that is no text", with([](auto& c) { c["nonce"] = 7; })},
      {"alg none",
       base64::encode_url(R"({"alg":"none"})") + "." + base64::encode_url(tenant.id_claims(now + 3600).dump()) + "."},
      {"alg None", base64::encode_url(R"({"alg":"None"})") + "." +
                       base64::encode_url(tenant.id_claims(now + 3600).dump()) + ".sig"},
      {"no header", "." + base64::encode_url(tenant.id_claims(now + 3600).dump()) + ".sig"},
      {"not a JWT", "not-a-jwt"},
      {"a spoiled signature", spoiled(with([](auto&) {}))},
      {"a kid the tenant does not have", rsa_key().sign(tenant.id_claims(now + 3600), "rsa-9")},
  };
  for (const auto& [name, id_token] : cases) {
    SCOPED_TRACE(name);
    tokens_answer(
        {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}, {"id_token", id_token}, {"expires_in", 60}});
    start_with(signed_in(now - 1), Pending{"ostrel://callback", "s", "v"});
    // Revocations add up over the cases, so each one checks for exactly one more.
    const auto revoked = tenant.forms(kRevoke).size();
    auto r = client->access_token();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid_id_token") << r.error().message();
    auto saved = Persisted::read(*file_text());
    EXPECT_EQ(saved->tokens, Tokens{});
    EXPECT_EQ(saved->pending, (Pending{"ostrel://callback", "s", "v"}));
    EXPECT_FALSE(client->is_authenticated());
    // The refresh token is gone as well, so a second call ends without asking the tenant again.
    EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
    ASSERT_EQ(tenant.forms(kRevoke).size(), revoked + 1);
    // The token revoked is the one the refused answer brought, refresh-2, not the stored
    // refresh-1.
    EXPECT_EQ(tenant.forms(kRevoke).back(), (url::Pairs{{"client_id", "app-1"}, {"token", "refresh-2"}}));
  }
}

TEST_F(ClientTest, ARefreshedIdTokenWithTheFirstsNonceIsKept) {
  auto first = tenant.id_claims(now + 3600);
  first["nonce"] = "n-1";
  auto renewed = tenant.id_claims(now + 7200);
  renewed["nonce"] = "n-1";
  // No refresh token in this reply, and the new ID token is accepted because its nonce equals the
  // stored one's.
  tokens_answer({{"access_token", "access-2"}, {"id_token", jwt(renewed)}, {"expires_in", 60}});
  start_with(Tokens{jwt(first), "refresh-1", "access-1", now - 1});
  EXPECT_EQ(*client->access_token(), "access-2");
  EXPECT_EQ(Persisted::read(*file_text())->tokens.id_token, jwt(renewed));
}

// The token file names no tenant, its ID token does: tokens of one tenant are never
// sent to another, also when that other is the first one configured after a start.
TEST_F(ClientTest, TokensOfAnotherTenantAreDroppedAtTheFirstConfigureAndNeverSent) {
  // A second tenant with its own port and its own counts, ready to answer tokens, so a request
  // sent to it by mistake would succeed and be counted.
  Tenant other;
  tokens_answer(sign_in_reply());
  other.answer_tokens(200, sign_in_reply().dump());
  struct Case {
    const char* what;
    LogtoConfig config;
  };
  // The last case adds a digit to the port: the endpoint ending in :4000 becomes :40000. The
  // stored issuer must be compared with the whole endpoint, since one text begins with the other.
  for (const auto& c :
       std::vector<Case>{{"another endpoint", {other.endpoint(), "app-1", {}}},
                         {"another client id", {tenant.endpoint(), "app-2", {}}},
                         {"an endpoint that only begins alike", {tenant.endpoint() + "0", "app-1", {}}}}) {
    SCOPED_TRACE(c.what);
    // Saved directly, because start_with would configure the right tenant first and this must be
    // the client's first configuration.
    ASSERT_TRUE(store->save(*Persisted{signed_in(now - 1), Pending{"ostrel://callback", "s", "v"}}.write()));
    client = fresh_client();
    EXPECT_TRUE(client->is_authenticated()) << "before the tenant is known, the status is the file's";
    ASSERT_TRUE(client->configure(c.config));
    EXPECT_FALSE(client->is_authenticated());
    // The pending sign-in belonged to the old tenant as well, so it goes too and no file is left.
    EXPECT_FALSE(stdfs::exists(file));
    EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
    EXPECT_TRUE(client->sign_out(std::nullopt));
  }
  EXPECT_EQ(other.hits(kToken) + other.hits(kRevoke), 0);
  EXPECT_EQ(tenant.hits(kToken) + tenant.hits(kRevoke), 0);

  // Tokens whose ID token another issuer signed are not refreshed at this tenant either.
  auto foreign = tenant.id_claims(now + 3600);
  // Same host and port, but not the issuer this tenant has, which is its endpoint plus "/oidc".
  foreign["iss"] = tenant.endpoint() + "/elsewhere";
  ASSERT_TRUE(store->save(*Persisted{Tokens{jwt(foreign), "refresh-1", "access-1", now - 1}, std::nullopt}.write()));
  client = fresh_client();
  configure();
  EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
  EXPECT_EQ(tenant.hits(kToken), 0);
  EXPECT_FALSE(client->is_authenticated());
}

TEST_F(ClientTest, ClaimsAndStatusFollowTheIdTokenAlone) {
  // Expiry at second 1 of the epoch, long past on the test's clock. Neither the status nor the
  // claims look at it.
  const auto expired = tenant.id_claims(1);
  start_with({jwt(expired), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ(*client->id_token_claims(), expired) << "expired claims are still handed out";
  // A store whose file does not exist starts signed out and not with an error.
  client = std::make_unique<LogtoClient>(transport, std::make_shared<FileStore>(dir.path / "none" / "logto.json"));
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_EQ(client->id_token_claims().error().code(), "not_authenticated");
}

// --- sign-out ---

TEST_F(ClientTest, SignOutRevokesAndBuildsTheEndSessionUrl) {
  auto doc = tenant.document();
  // The query already in the endpoint must be kept and continued with "&".
  doc["end_session_endpoint"] = tenant.endpoint() + "/oidc/session/end?ui=1";
  tenant.set_document(doc);
  start_with(signed_in(now + 3600), Pending{"ostrel://callback", "s", "v"});
  // The redirect has a query of its own. Its "&" must become %26, or "y" would turn into a
  // parameter of the end-session request.
  auto r = client->sign_out("ostrel://signed-out?x=1&y");
  ASSERT_TRUE(r);
  EXPECT_EQ(
      **r, tenant.endpoint() +
               "/oidc/session/end?ui=1&client_id=app-1&post_logout_redirect_uri=ostrel%3A%2F%2Fsigned-out%3Fx%3D1%26y");
  EXPECT_EQ(tenant.forms(kRevoke), (std::vector<url::Pairs>{{{"client_id", "app-1"}, {"token", "refresh-1"}}}));
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_FALSE(client->is_authenticated());
  EXPECT_EQ(client->handle_callback("ostrel://callback?code=c&state=s").error().code(), "no_session");

  // Signed out already: nothing to revoke, the page still opens; an empty redirect is a value.
  auto again = client->sign_out("");
  // An empty redirect still adds its parameter, while std::nullopt would leave it out. The
  // discovery document is used although no session is left.
  EXPECT_EQ(**again, tenant.endpoint() + "/oidc/session/end?ui=1&client_id=app-1&post_logout_redirect_uri=");
  EXPECT_EQ(tenant.forms(kRevoke).size(), 1u);
}

TEST_F(ClientTest, SignOutIsLocalWhenTheTenantCannotBeReached) {
  // Never configured: nothing asked of anyone.
  start_with(signed_in(now + 3600));
  // Replaces the configured client, so this one knows the tokens from the file but no tenant to
  // ask.
  client = fresh_client();
  EXPECT_EQ(*client->sign_out(std::nullopt), std::nullopt);
  EXPECT_FALSE(stdfs::exists(file));
  // No discovery document: no revocation, no page.
  start_with(signed_in(now + 3600));
  // Sign-out then has no revocation or end-session address. It still succeeds and removes the
  // tokens, so a user can always sign out offline.
  tenant.discovery = [](const auto&, auto& res) { res.status = 503; };
  EXPECT_EQ(*client->sign_out(std::nullopt), std::nullopt);
  EXPECT_EQ(tenant.hits(kRevoke), 0);
  EXPECT_FALSE(client->is_authenticated());
}

TEST_F(ClientTest, RevocationAnswersAreIgnoredAndAFailedOneIsOneWarning) {
  ostrel::testing::TempDir logs;
  ASSERT_TRUE(log::init({.silenced_targets = {}, .to_stdout = false, .file = logs.path / "test.log"}));
  // An answer of any status means that the tenant was reached, so these two rounds must log
  // nothing; the count of one warning at the end covers them too.
  for (int status : {400, 503}) {
    start_with(signed_in(now + 3600));
    tenant.revocation = [status](const auto&, auto& res) { res.status = status; };
    EXPECT_TRUE(*client->sign_out(std::nullopt));
  }
  auto doc = tenant.document();
  // Nothing listens on this port, so the request fails without an answer, the one case that is
  // logged.
  doc["revocation_endpoint"] = "http://127.0.0.1:" + std::to_string(ostrel::testing::closed_port()) + "/revoke";
  tenant.set_document(doc);
  start_with(signed_in(now + 3600));
  auto r = client->sign_out(std::nullopt);
  ASSERT_TRUE(r && *r) << "the end-session page still opens";
  auto text = *fs::read_file(logs.path / "test.log");
  EXPECT_NE(text.find("[ostrel_logto::client][WARN] 撤销 refresh token 失败(忽略):network\n"), std::string::npos)
      << text;
  // Searches again from just after the first match; finding nothing there proves that there is
  // only one.
  EXPECT_EQ(text.find("WARN", text.find("WARN") + 1), std::string::npos) << "one warning only";
  EXPECT_EQ(text.find("refresh-1"), std::string::npos);

  // Nothing to revoke with now, which leaves the end-session address as the only possible source
  // of the error.
  doc.erase("revocation_endpoint");
  doc["end_session_endpoint"] = "/session/end";
  tenant.set_document(doc);
  start_with(signed_in(now + 3600));
  auto relative = client->sign_out(std::nullopt);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code(), "invalid_url");
  // The error concerns the page alone; the tokens are dropped all the same.
  EXPECT_FALSE(client->is_authenticated());
}

// --- the lock ---

TEST_F(ClientTest, TwoConcurrentAccessTokenCallsMakeOneRefresh) {
  // Holds the first refresh open until the second call is under way. The reply lasts an hour, so
  // the second call can use it.
  tenant.token = [&](const auto&, auto& res) {
    gate.wait(10s);
    res.set_content(R"({"access_token":"access-2","expires_in":3600})", "application/json");
  };
  start_with(signed_in(now - 1));
  auto first = std::async(std::launch::async, [&] { return client->access_token(); });
  while (tenant.hits(kToken) == 0) std::this_thread::sleep_for(5ms);
  // Started only once the tenant has the first request, so the first call is sure to hold the
  // lock. The loop below waits until the client has counted the second call; opening the gate
  // sooner could let the two run one after the other and prove nothing.
  auto second = std::async(std::launch::async, [&] { return client->access_token(); });
  while (client->operations_started() < 2) std::this_thread::sleep_for(5ms);
  gate.open();
  EXPECT_EQ(*first.get(), "access-2");
  EXPECT_EQ(*second.get(), "access-2");
  EXPECT_EQ(tenant.hits(kToken), 1);
}

TEST_F(ClientTest, QueuedOperationsRunOneAfterAnotherInArrivalOrder) {
  // A 503 keeps the expired tokens, so no operation can profit from the one before it: each makes
  // its own request, six in all.
  tenant.token = [&](const auto&, auto& res) {
    gate.wait(10s);
    res.status = 503;
  };
  start_with(signed_in(now - 1));
  // Each refresh reads the clock first thing under the lock: the readings give the order.
  static thread_local int current = -1;
  std::mutex m;
  std::vector<int> order;
  // The clock doubles as a recorder: it notes the id of the thread that reads it. Its own mutex
  // guards the list. The exact comparison at the end also requires one reading per refresh and
  // none from configure, which would add a -1.
  client = std::make_unique<LogtoClient>(transport, store, [&] {
    std::lock_guard lock(m);
    order.push_back(current);
    return now.load();
  });
  configure();
  std::vector<std::future<Result<std::string>>> ops;
  for (int id = 0; id < 6; ++id) {
    // Read before the launch and waited on after it, so operation 1 has arrived before operation 2
    // is started. Without this the threads could queue in another order than their ids.
    const auto started = client->operations_started();
    ops.push_back(std::async(std::launch::async, [&, id] {
      current = id;
      return client->access_token();
    }));
    while (client->operations_started() == started) std::this_thread::sleep_for(2ms);
  }
  gate.open();
  for (auto& op : ops) EXPECT_EQ(op.get().error().code(), "token_exchange_failed");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(tenant.hits(kToken), 6);
}

TEST_F(ClientTest, ASilentTenantEndsWithANetworkErrorAndFreesTheLock) {
  // 20 s is longer than the transport's 3 s, so the client gives up first. The handler is let go
  // when the fixture opens the gate, so the test does not last that long.
  tenant.token = [&](const auto&, auto&) { gate.wait(20s); };
  start_with(signed_in(now - 1));
  auto start = std::chrono::steady_clock::now();
  auto r = client->access_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "network");
  // Wide enough for a slow machine, yet below the handler's 20 s, so it fails if the client waited
  // for the tenant. Measured on the real clock, as now does not move.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_TRUE(client->is_authenticated()) << "the tokens stay, and the next call is not held up";
}

// Only network exchanges wait for each other: the status and the claims are the state's.
TEST_F(ClientTest, StatusAndClaimsAnswerWhileASignInWaitsOnASilentTenant) {
  start_with(signed_in(now + 3600));
  tenant.discovery = [&](const auto&, auto&) { gate.wait(20s); };
  // A new client has no cached document, so its sign-in has to go to the silent handler.
  client = fresh_client();
  ASSERT_TRUE(client->configure(LogtoConfig{tenant.endpoint(), "app-1", {"email"}}));
  auto sign_in = std::async(std::launch::async, [&] { return client->sign_in({.redirect_uri = "ostrel://callback"}); });
  // The step is empty because the sleep is in the body. The limit turns a sign-in that never
  // starts into a failure and not an endless loop.
  for (auto until = std::chrono::steady_clock::now() + 10s; tenant.hits(kDiscovery) == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the sign-in never asked the tenant";
    std::this_thread::sleep_for(5ms);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->is_authenticated());
  EXPECT_EQ((*client->id_token_claims())["sub"], "user-1");
  // 2 s is below the 3 s after which the waiting sign-in would time out, so calls that queued
  // behind it would show here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  gate.open();
  // The handler returns without a document, so the sign-in must fail once the gate is open.
  EXPECT_FALSE(sign_in.get());
}

// --- the token file at start ---

TEST_F(ClientTest, AMalformedTokenFileStartsSignedOutAndStaysUntilTheNextWrite) {
  // Unreadable text, wrong shapes, a fractional expiry, a pending sign-in without its verifier,
  // and a valid object with text after it. One bad part spoils the whole file: the last row's ID
  // token is not used either.
  const std::vector<std::string> bad = {"",
                                        "null",
                                        "[1,2,3]",
                                        "\xff\xfe garbage",
                                        R"({"tokens":null})",
                                        R"({"tokens":{"access_expires_at":1.7e9}})",
                                        R"({"pending":{"redirect_uri":"r","state":"s"}})",
                                        R"({"tokens":{"id_token":"x"}} trailing)"};
  configure();
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    // An output stream does not create directories. The braces on the next line close it, so the
    // text is on disk before the client reads it.
    stdfs::create_directories(file.parent_path());
    { std::ofstream(file, std::ios::binary) << text; }
    client = fresh_client();
    EXPECT_FALSE(client->is_authenticated());
    EXPECT_EQ(client->access_token().error().code(), "not_authenticated");
    EXPECT_EQ(client->handle_callback("ostrel://callback?state=s&code=c").error().code(), "no_session");
    // Reading must not repair or delete the file; it keeps its exact bytes through all three
    // calls.
    EXPECT_EQ(*file_text(), text);
  }
  configure();
  ASSERT_TRUE(client->sign_in({.redirect_uri = "ostrel://callback"}));
  EXPECT_TRUE(Persisted::read(*file_text())) << "replaced by the next write";
}

}  // namespace
}  // namespace ostrel::logto
