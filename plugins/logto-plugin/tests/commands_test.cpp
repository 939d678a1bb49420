// The seven commands through the application's real dispatcher: their names, the
// framework's texts for arguments that do not read, and their answers.
#include "logto_commands.hpp"

#include "ostrel/base/fs.hpp"
#include "tenant.hpp"

#include <gtest/gtest.h>

#include <future>

namespace ostrel::logto_plugin {
namespace {

namespace stdfs = std::filesystem;

// Each test gets its own folder, tenant, application and command table. The opener starts no
// browser: it appends the URL to `opened` and reports success, so the tests count openings by the
// size of that vector.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    register_commands(table_);
    auto state =
        init("Ostrel-Client/1.0.0").setup(dir.path, [this](const std::string& url) -> std::expected<void, std::string> {
          opened.push_back(url);
          return {};
        });
    app_.states().manage(*state);
  }
  // One call through the dispatcher; the answer envelope, or "unknown" for a name the
  // table does not know.
  std::string call(const std::string& command, const std::string& args, host::App* app = nullptr) {
    // The reply's lambda shares ownership of the promise, which therefore lives as long as the
    // reply does, even when `call` returns early.
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    host::Reply reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    if (!app::dispatch(table_, app ? *app : app_, host::Call{command, json::Value::parse(args), "main", reply}))
      return "unknown";
    // Blocks until the reply is delivered; a command that never answers would hang the test here.
    return answer.get();
  }
  // `config` is raw JSON text and is pasted in unquoted: passing `null` sends `{"config":null}`,
  // and a string needs its own quotes.
  std::string configure(const std::string& config) {
    return call("plugin:logto|configure", R"({"config":)" + config + "}");
  }

  // Members are destroyed in reverse order, so `app_`, which holds the plugin state, goes before
  // the `opened` vector its opener writes to and before the folder of its token file.
  ostrel::testing::TempDir dir;
  logto::testing::Tenant tenant;
  std::vector<std::string> opened;
  host::App app_{host::AppConfig{}};
  app::CommandTable table_;
};

constexpr const char* kNull = R"({"ok":true,"value":null})";

// Empty arguments make some of these commands fail, which is fine here: any envelope proves that
// the name is known. The second list shows that case, hyphens, the prefix and a trailing space all
// count.
TEST_F(CommandsTest, SevenNamesExactly) {
  for (auto name : {"configure", "sign_in", "handle_callback", "get_access_token", "get_id_token_claims",
                    "is_authenticated", "sign_out"})
    EXPECT_NE(call(std::string("plugin:logto|") + name, "{}"), "unknown") << name;
  for (auto name : {"plugin:logto|Configure", "plugin:logto|sign-in", "plugin:logto|signIn", "logto|configure",
                    "configure", "plugin:logto|", "plugin:Logto|is_authenticated", "plugin:logto|is_authenticated "})
    EXPECT_EQ(call(name, "{}"), "unknown") << name;
}

TEST_F(CommandsTest, ConfigArgumentsAreReadByTheRecordsRules) {
  const std::string endpoint = "\"" + tenant.endpoint() + "\"";
  struct Case {
    std::string config;
    std::string answer;  // the envelope, or how its plain error text begins
  };
  // A config reads as an object, where unknown keys are ignored, or as an array by position:
  // endpoint, then app id. `scopes` may be left out but not be null. A blank endpoint reads well
  // and is refused later by the client, hence the error object with a code instead of plain text.
  const std::vector<Case> cases = {
      {"{\"endpoint\":" + endpoint + ",\"appId\":\"app-1\"}", kNull},
      {"{\"endpoint\":" + endpoint + ",\"appId\":\"app-1\",\"other\":[1,{}]}", kNull},
      {"[" + endpoint + ",\"app-1\"]", kNull},
      {"[" + endpoint + "]", "invalid args `config` for command `plugin:logto|configure`: missing field `appId`"},
      {"{\"endpoint\":" + endpoint + ",\"appId\":\"app-1\",\"scopes\":null}",
       "invalid args `config` for command `plugin:logto|configure`: field `scopes`: invalid type: null"},
      {"\"" + tenant.endpoint() + "\"",
       "invalid args `config` for command `plugin:logto|configure`: invalid type: string"},
      {"null", "invalid args `config` for command `plugin:logto|configure`: invalid type: null"},
      {"{\"endpoint\":\"  \",\"appId\":\"app-1\"}",
       R"({"ok":false,"error":{"code":"not_configured","message":"Logto 尚未配置"}})"},
  };
  for (const auto& c : cases) {
    auto got = configure(c.config);
    // An expected text that begins with a brace is a whole envelope and must match exactly; any
    // other is compared as the beginning of the plain error text.
    if (c.answer.starts_with("{")) {
      EXPECT_EQ(got, c.answer) << c.config;
    } else {
      auto envelope = json::Value::parse(got);
      ASSERT_TRUE(envelope["error"].is_string()) << got;
      EXPECT_TRUE(envelope["error"].get<std::string>().starts_with(c.answer)) << got;
    }
  }
  // A missing key has its own text, unlike the null in the table above.
  EXPECT_EQ(
      call("plugin:logto|configure", "{}"),
      R"({"ok":false,"error":"invalid args `config` for command `plugin:logto|configure`: command plugin:logto|configure missing required key config"})");
}

TEST_F(CommandsTest, AMalformedArgumentChangesNothing) {
  ASSERT_EQ(configure("{\"endpoint\":\"" + tenant.endpoint() + "\",\"appId\":\"app-1\"}"), kNull);
  ASSERT_EQ(call("plugin:logto|sign_in", R"({"options":{"redirectUri":"ostrel://callback"}})"), kNull);
  // Taken after a good sign-in, so the snapshot holds a pending session that a malformed call
  // could damage.
  const auto before = *fs::read_file(dir.path / "auth" / "logto.json");
  // In turn: a parameter value that is not a string, a direct sign-in with nothing but its method,
  // null options, and no options at all.
  for (auto args : {R"({"options":{"redirectUri":"ostrel://callback","extraParams":{"a":1}}})",
                    R"({"options":{"redirectUri":"ostrel://callback","directSignIn":{"method":"social"}}})",
                    R"({"options":null})", R"({"url":"ostrel://callback"})"}) {
    auto got = json::Value::parse(call("plugin:logto|sign_in", args));
    EXPECT_TRUE(got["error"].is_string()) << args;
  }
  EXPECT_TRUE(json::Value::parse(call("plugin:logto|handle_callback", R"({"url":7})"))["error"].is_string());
  EXPECT_EQ(*fs::read_file(dir.path / "auth" / "logto.json"), before);
  // The one opening is that of the good sign-in; the malformed calls added none.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(CommandsTest, AnswersOfTheQueriesAndOfSignOut) {
  EXPECT_EQ(call("plugin:logto|is_authenticated", "{}"), R"({"ok":true,"value":false})");
  EXPECT_EQ(call("plugin:logto|get_access_token", "{}"),
            R"({"ok":false,"error":{"code":"not_authenticated","message":"未登录"}})");
  EXPECT_EQ(call("plugin:logto|get_id_token_claims", "{}"),
            R"({"ok":false,"error":{"code":"not_authenticated","message":"未登录"}})");
  EXPECT_EQ(call("plugin:logto|handle_callback", R"({"url":"ostrel://callback?code=c&state=s"})"),
            R"({"ok":false,"error":{"code":"no_session","message":"没有进行中的登录会话"}})");
  // Absent, null and empty are all accepted, and before any configuration they give the same
  // answer.
  for (auto args : {"{}", R"({"postLogoutRedirectUri":null})", R"({"postLogoutRedirectUri":""})"})
    EXPECT_EQ(call("plugin:logto|sign_out", args), kNull) << args;
  EXPECT_TRUE(opened.empty()) << "never configured: nothing opens";
  ASSERT_EQ(configure("{\"endpoint\":\"" + tenant.endpoint() + "\",\"appId\":\"app-1\"}"), kNull);
  // Once configured, an empty string does not count as absent: it is sent on as a parameter with
  // an empty value.
  EXPECT_EQ(call("plugin:logto|sign_out", R"({"postLogoutRedirectUri":""})"), kNull);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].ends_with("?client_id=app-1&post_logout_redirect_uri=")) << opened[0];
  EXPECT_TRUE(
      call("plugin:logto|sign_out", R"({"postLogoutRedirectUri":5})")
          .starts_with(
              R"({"ok":false,"error":"invalid args `postLogoutRedirectUri` for command `plugin:logto|sign_out`: )"));
}

TEST_F(CommandsTest, WithoutItsStateTheFrameworkAnswersInPlainText) {
  // Same command table, but no state was registered with this application, so the lookup of the
  // state fails before the command body runs. The error is then a string that names the missing
  // type, not a code with a message.
  host::App bare{host::AppConfig{}};
  auto envelope = json::Value::parse(call("plugin:logto|is_authenticated", "{}", &bare));
  ASSERT_TRUE(envelope["error"].is_string());
  EXPECT_NE(envelope["error"].get<std::string>().find("LogtoState"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::logto_plugin
