// The plugin's command bodies over a real client, a stand-in tenant and an opener that
// records what it was handed: what opens, what is answered, what is logged.
#include "ostrel/logto_plugin/plugin.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/log.hpp"
#include "tenant.hpp"

#include <gtest/gtest.h>

namespace ostrel::logto_plugin {
namespace {

using logto::ErrorPayload;
using logto::testing::jwt;
namespace stdfs = std::filesystem;

// The log of the whole test program, in one file.
const stdfs::path& log_file() {
  // Declared before `file`, whose initializer uses it; as a static it keeps the folder until the
  // program ends.
  static ostrel::testing::TempDir dir;
  // The initializer runs once however many fixtures ask for the path, so the logger is set up a
  // single time. Lines from earlier tests therefore stay in the file.
  static const stdfs::path file = [] {
    auto f = dir.path / "plugin.log";
    if (!log::init({.silenced_targets = {}, .to_stdout = false, .file = f, .max_file_bytes = 1u << 20}))
      throw std::runtime_error("no log");
    return f;
  }();
  return file;
}
// An unreadable log gives an empty text, in which the searches for an expected line fail.
std::string log_text() { return fs::read_file(log_file()).value_or(""); }

// Runs the command bodies directly, without a dispatcher. A test steers the opener through
// `opener_error`: while it is set, each opening is recorded and then fails with that text.
class PluginTest : public ::testing::Test {
 protected:
  PluginTest() { log_file(); }
  LogtoState& state() {
    // Built at the first use and kept, so later calls in a test meet the same client and its
    // session.
    if (!state_) {
      auto made = init("Ostrel-Client/1.0.0")
                      .setup(dir.path, [this](const std::string& url) -> std::expected<void, std::string> {
                        // Recorded before the error check, so `opened` also holds the URLs whose
                        // opening failed.
                        opened.push_back(url);
                        if (opener_error) return std::unexpected(*opener_error);
                        return {};
                      });
      state_ = *made;
    }
    return *state_;
  }
  // A failed assertion leaves just this helper, not the test that called it.
  void configure() { ASSERT_TRUE(logto_plugin::configure(state(), {tenant.endpoint(), "app-1", {}})); }

  ostrel::testing::TempDir dir;
  logto::testing::Tenant tenant;
  std::vector<std::string> opened;
  std::optional<std::string> opener_error;
  std::shared_ptr<LogtoState> state_;
};

TEST_F(PluginTest, OnlyHttpAndHttpsUrlsReachTheOpener) {
  struct Case {
    std::string url;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"https://t.example/oidc/auth?x=1", true},
      {"http://", true},
      {"HTTPS://t.example/", false},
      {"Http://t.example/", false},
      {"ftp://t.example/", false},
      {"mailto:a@b.c", false},
      {"", false},
      {" https://t.example/", false},
  };
  for (const auto& c : cases) {
    opened.clear();
    auto r = open_in_browser(
        [&](const std::string& url) -> std::expected<void, std::string> {
          opened.push_back(url);
          return {};
        },
        c.url);
    EXPECT_EQ(r.has_value(), c.opens) << c.url;
    // An accepted URL arrives once and unchanged; a refused one does not arrive at all.
    EXPECT_EQ(opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
    if (!r) {
      EXPECT_EQ(r.error().code, "invalid_url");
      EXPECT_EQ(r.error().message, "只能用浏览器打开 http(s) 地址");
    }
  }
}

// The opener's text repeats the URL and then its query by itself. The URL loses everything from
// the question mark on, and the lone query becomes an ellipsis, so the state shows up in neither
// place.
TEST_F(PluginTest, AnOpenerFailureCarriesItsTextWithoutTheQuery) {
  const std::string href = "https://t.example/oidc/auth?state=SECRET-STATE&code_challenge=CH";
  auto r = open_in_browser(
      [&](const std::string& url) -> std::expected<void, std::string> {
        return std::unexpected("Operation not supported: cannot open “" + url +
                               "” (state=SECRET-STATE&code_challenge=CH)");
      },
      href);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "open_browser_failed");
  EXPECT_EQ(r.error().message, "Operation not supported: cannot open “https://t.example/oidc/auth” (…)");
}

TEST_F(PluginTest, SignInOpensTheAuthorizationPageAfterTheClientIsDone) {
  configure();
  auto r = sign_in(state(), {.redirect_uri = "ostrel://callback"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with(tenant.endpoint() + "/oidc/auth?client_id=app-1&")) << opened[0];
  // The line break right after the text proves that no URL was appended to the log line.
  EXPECT_NE(log_text().find("[logto_plugin][INFO] 打开系统浏览器进行登录\n"), std::string::npos);

  // When the browser does not open, the command fails and the sign-in stays pending.
  opener_error = "no default program for https";
  auto failed = sign_in(state(), {.redirect_uri = "ostrel://callback"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "open_browser_failed");
  EXPECT_EQ(failed.error().message, "no default program for https");
  // Read back from the disk, not from the client, to show that the pending sign-in was saved
  // although the browser failed.
  auto saved = logto::Persisted::read(*fs::read_file(token_file(dir.path)));
  ASSERT_TRUE(saved && saved->pending);
  // `opened[1]` is the failed second opening, so the saved state must be the one of the second
  // sign-in and not of the first. Index 4 takes the fifth query pair, which ties this check to the
  // order of the parameters.
  EXPECT_EQ(saved->pending->state, url::Url::parse(opened[1])->query_pairs()[4].second);
}

TEST_F(PluginTest, CallbacksAndSignOutLogTheirOutcomeAndNoSecret) {
  configure();
  ASSERT_TRUE(sign_in(state(), {.redirect_uri = "ostrel://callback"}));
  const std::string state_value = url::Url::parse(opened[0])->query_pairs()[4].second;
  // The mismatch must not use up the pending sign-in: the callback with the right state further
  // down still has to succeed.
  auto wrong = handle_callback(state(), "ostrel://callback?code=CODE-1&state=WRONG");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "state_mismatch");
  EXPECT_NE(log_text().find("[logto_plugin][WARN] 登录回调处理失败:state_mismatch\n"), std::string::npos);

  // The ID token expires 600 seconds from now and the access token after 3600, so both are still
  // valid when the queries below ask for them.
  tenant.answer_tokens(200, json::Value{{"access_token", "ACCESS-1"},
                                        {"refresh_token", "REFRESH-1"},
                                        {"id_token", jwt(tenant.id_claims(logto::now_unix() + 600))},
                                        {"expires_in", 3600}}
                                .dump());
  ASSERT_TRUE(handle_callback(state(), "ostrel://callback?code=CODE-1&state=" + state_value));
  EXPECT_NE(log_text().find("[logto_plugin][INFO] 登录回调处理成功\n"), std::string::npos);
  EXPECT_EQ(*get_access_token(state()), "ACCESS-1");
  EXPECT_EQ((*get_id_token_claims(state()))["sub"], "user-1");
  EXPECT_EQ(*is_authenticated(state()), true);

  // The opener's text carries a query on purpose; the log line expected below has to end right
  // after "/oidc/session/end".
  opener_error = "Failed to open " + tenant.endpoint() + "/oidc/session/end?client_id=app-1&post_logout_redirect_uri=x";
  auto out = sign_out(state(), "x");
  ASSERT_TRUE(out) << "a page that does not open is only a warning";
  EXPECT_TRUE(out->is_null());
  EXPECT_NE(log_text().find("[logto_plugin][WARN] 打开结束会话页面失败:Failed to open " + tenant.endpoint() +
                            "/oidc/session/end\n"),
            std::string::npos)
      << log_text();
  // The session is gone although its end page did not open.
  EXPECT_EQ(*is_authenticated(state()), false);

  const auto text = log_text();
  // Third field of the first token request; it is taken from what the tenant received, since the
  // test has no other sight of it.
  auto verifier = tenant.forms("/oidc/token")[0][2].second;
  // The search covers the whole shared log, lines of earlier tests included. The last two entries
  // are no secrets but signs of a query: a test that logs a harmless question mark before this one
  // would make it fail.
  for (const std::string& secret : {state_value, std::string("CODE-1"), verifier, std::string("ACCESS-1"),
                                    std::string("REFRESH-1"), std::string("client_id="), std::string("?")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
}

TEST_F(PluginTest, AnEndSessionPageOfAnotherSchemeIsRefusedWithAWarning) {
  auto doc = tenant.document();
  // Set before `configure`, so the client finds this address when it reads the tenant's document.
  doc["end_session_endpoint"] = "ftp://t.example/end";
  tenant.set_document(doc);
  configure();
  // The refusal comes from `open_in_browser`, before the opener is called, and is treated like a
  // failed opening: sign-out succeeds with a warning.
  auto out = sign_out(state(), std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_TRUE(opened.empty());
  EXPECT_NE(log_text().find("[logto_plugin][WARN] 打开结束会话页面失败:只能用浏览器打开 http(s) 地址\n"),
            std::string::npos);
}

TEST_F(PluginTest, SetupMakesNothingOnDiskAndFailsOnlyForAnImpossibleUserAgent) {
  EXPECT_EQ(token_file(dir.path), dir.path / "auth" / "logto.json");
  // An empty opener will do, because `setup` stores it without calling it.
  ASSERT_TRUE(init("Ostrel-Client/1.0.0").setup(dir.path, {}));
  EXPECT_FALSE(stdfs::exists(dir.path / "auth"));
  // The line break would start a second header, so creating the transport fails.
  auto bad = init("Ostrel-Client/1.0.0\nX: y").setup(dir.path, {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("网络错误:")) << bad.error();
}

TEST_F(PluginTest, TheTenantIsTheLastSuccessfullyConfiguredEndpoint) {
  EXPECT_EQ(state().tenant(), "");
  // The spaces around the endpoint and its trailing slashes must be gone from the stored tenant.
  ASSERT_TRUE(logto_plugin::configure(state(), {" " + tenant.endpoint() + "// ", "app-1", {}}));
  EXPECT_EQ(state().tenant(), tenant.endpoint());
  // The endpoint is well formed; the blank app id is what gets this configuration refused.
  ASSERT_FALSE(logto_plugin::configure(state(), {"https://other.example", " ", {}}));
  EXPECT_EQ(state().tenant(), tenant.endpoint()) << "a refused configuration leaves the tenant";
}

TEST_F(PluginTest, ClientErrorsBecomeCodeAndMessage) {
  // Nothing was configured either, yet the answer is the missing sign-in.
  auto r = get_access_token(state());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_json().dump(), R"({"code":"not_authenticated","message":"未登录"})");
  EXPECT_EQ(to_payload(logto::LogtoError::of(logto::ErrorKind::NotConfigured)).to_json().dump(),
            R"({"code":"not_configured","message":"Logto 尚未配置"})");
  // With an empty description the separator stays, hence the space that ends the expected text;
  // the token error below keeps its space the same way.
  EXPECT_EQ(to_payload(logto::LogtoError::auth("access_denied", "")).message, "授权失败:access_denied ");
  EXPECT_EQ(to_payload(logto::LogtoError::token_exchange(502, "", "")).message, "令牌请求失败(502): ");
  EXPECT_EQ(to_payload(logto::LogtoError::network("发现文档返回 500")).message, "网络错误:发现文档返回 500");
}

}  // namespace
}  // namespace ostrel::logto_plugin
