// The access authority over the tables generated from config/, and the URL scopes of
// the HTTP and opener commands.
#include "ostrel/host/access.hpp"
#include "ostrel/host/shell_tables.hpp"
#include "ostrel/host/url_scope.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ostrel::host {
namespace {

const AccessAuthority& authority() {
  static const AccessAuthority a(generated::shell_tables().manifests, generated::shell_tables().grants);
  return a;
}

std::vector<std::string> keys() {
  std::vector<std::string> out;
  for (const auto& entry : generated::shell_tables().grants.allow) out.emplace_back(entry.key);
  return out;
}

std::vector<std::string> admitted_from(std::string_view window) {
  std::vector<std::string> out;
  for (const auto& key : keys())
    if (authority().admit(key, {window, window, true, ""})) out.push_back(key);
  return out;
}

TEST(Authority, MainReachesAllOfTheAllowListTheWidgetFiveCommands) {
  EXPECT_EQ(admitted_from("main"), keys());
  EXPECT_EQ(keys().size(), 135u);
  EXPECT_EQ(admitted_from("widget"),
            (std::vector<std::string>{"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                      "plugin:event|unlisten", "plugin:window|start_dragging"}));
  for (auto label : {"Main", "main ", "xmain", "mainx", "", "*", "widget2", "Widget"})
    EXPECT_TRUE(admitted_from(label).empty()) << "'" << label << "'";
}

TEST(Authority, ManifestCommandsOffTheListAreRefusedEverywhere) {
  const auto all = keys();
  const std::set<std::string> listed(all.begin(), all.end());
  std::set<std::string> off_list;
  for (const auto& manifest : generated::shell_tables().manifests) {
    std::string_view prefix = manifest.component;
    if (prefix.starts_with("core:")) prefix.remove_prefix(5);
    for (const auto& permission : manifest.permissions)
      for (auto command : permission.allowed) {
        const std::string key = "plugin:" + std::string(prefix) + "|" + std::string(command);
        if (listed.count(key)) continue;
        off_list.insert(key);
        EXPECT_FALSE(authority().admit(key, {"main", "main", true, ""})) << key;
      }
  }
  EXPECT_EQ(off_list.size(), 222u - 135u) << "222 commands in the manifests, 135 of them listed";
  for (auto key : {"plugin:window|set_title", "plugin:dialog|save", "plugin:dialog|message", "plugin:opener|open_path",
                   "plugin:process|exit", "plugin:app|exit", "plugin:updater|check", "plugin:global-shortcut|register",
                   "plugin:log|log", "plugin:window-state|save_window_state", "plugin:core:window|show",
                   "plugin:WINDOW|show", "plugin:window|show ", "plugin:window|", "plugin:", "plugin:window"})
    EXPECT_FALSE(authority().admit(key, {"main", "main", true, ""})) << key;
}

TEST(Authority, OwnCommandsPassFromOwnPagesOnlyAndForeignPagesGetNothing) {
  auto own = authority().admit("recording_start", {"widget", "widget", true, ""});
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->grants.empty());
  EXPECT_TRUE(authority().admit("settings_get", {"anything", "anything", true, ""}));
  const Caller foreign{"main", "main", false, "https://evil.example/"};
  EXPECT_FALSE(authority().admit("recording_start", foreign));
  EXPECT_FALSE(authority().admit("plugin:window|show", foreign));
  EXPECT_EQ(refusal_text("plugin:window|close", "widget"), "Command plugin:window|close not allowed in window widget");
}

TEST(Authority, ScopedCommandsCarryTheirRequestScopes) {
  auto items = [](const std::vector<json::Value>& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.dump());
    return out;
  };
  auto opener = authority().admit("plugin:opener|open_url", {"main", "main", true, ""});
  ASSERT_TRUE(opener);
  EXPECT_EQ(items(opener->scope.allow), (std::vector<std::string>{R"({"url":"https://*"})", R"({"url":"http://*"})"}));
  EXPECT_TRUE(opener->scope.deny.empty());
  for (auto key : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body"}) {
    auto http = authority().admit(key, {"main", "main", true, ""});
    ASSERT_TRUE(http) << key;
    EXPECT_EQ(items(http->scope.allow),
              (std::vector<std::string>{R"({"url":"https://*"})", R"({"url":"https://*:*"})"}));
    ASSERT_EQ(http->grants.size(), 1u);
  }
  EXPECT_EQ(*authority().admit("plugin:http|fetch_send", {"main", "main", true, ""})->grants[0]->scope, 4u);
  EXPECT_EQ(*authority().admit("plugin:http|fetch_read_body", {"main", "main", true, ""})->grants[0]->scope, 5u);
  EXPECT_TRUE(authority().admit("plugin:menu|popup", {"main", "main", true, ""})->scope.allow.empty());
}

TEST(Authority, AnEmptyAuthorityRefusesEveryShellCommand) {
  AccessAuthority none;
  EXPECT_FALSE(none.admit("plugin:window|show", {"main", "main", true, ""}));
  EXPECT_TRUE(none.admit("settings_get", {"main", "main", true, ""}));
}

CallScope scope_of(std::string_view key) { return authority().admit(key, {"main", "main", true, ""})->scope; }

// Each text is read once, and that reading is what both scopes decide on: the reading
// column is the URL as it would be sent ("" when it is refused before any scope).
TEST(UrlScope, HttpAdmitsHttpsOnAnyHostAndPortOnly) {
  const auto http = scope_of("plugin:http|fetch");
  CallScope one_host;
  one_host.allow = {json::Value{{"url", "https://api.ostrel.example/*"}}};
  struct Case {
    std::string_view url;
    std::string_view reading;
    bool admitted;           // by the HTTP commands' scope
    bool admitted_one_host;  // by a scope for https://api.ostrel.example on its default port
  } cases[] = {
      {"https://api.ostrel.example/v1/files?x=1#top", "https://api.ostrel.example/v1/files?x=1#top", true, true},
      {"https://api.ostrel.example", "https://api.ostrel.example/", true, true},
      {"https://api.ostrel.example:443/", "https://api.ostrel.example/", true, true},
      {"https://api.ostrel.example:8443/upload", "https://api.ostrel.example:8443/upload", true, false},
      {"HTTPS://API.Ostrel.Example/v1", "https://api.ostrel.example/v1", true, true},
      {"https://user:secret@api.ostrel.example/", "https://user:secret@api.ostrel.example/", true, true},
      {"http://api.ostrel.example/", "http://api.ostrel.example/", false, false},
      {"http://api.ostrel.example:443/", "http://api.ostrel.example:443/", false, false},
      {"wss://api.ostrel.example/", "wss://api.ostrel.example/", false, false},
      {"mailto:someone@ostrel.example", "mailto:someone@ostrel.example", false, false},
      {"javascript:alert(1)", "javascript:alert(1)", false, false},
      {"https://api.ostrel.example/\nHost: evil", "", false, false},
      {"https://api.ostrel.example/a b", "", false, false},
      {"//api.ostrel.example/", "", false, false},
      {"", "", false, false},
      // user information, back slashes and delimiters that other readers take apart otherwise
      {"https://api.ostrel.example\\@evil.example/", "https://api.ostrel.example/@evil.example/", true, true},
      {"https://evil.example\\@api.ostrel.example/", "https://evil.example/@api.ostrel.example/", true, false},
      {"https://api.ostrel.example@evil.example/", "https://api.ostrel.example@evil.example/", true, false},
      {"https://evil.example@api.ostrel.example/", "https://evil.example@api.ostrel.example/", true, true},
      {"https://api.ostrel.example:443@evil.example/", "https://api.ostrel.example:443@evil.example/", true, false},
      {"https://api.ostrel.example%2F@evil.example/", "https://api.ostrel.example%2F@evil.example/", true, false},
      {"https://api.ostrel.example#@evil.example/", "https://api.ostrel.example/#@evil.example/", true, true},
      {"https://api.ostrel.example?@evil.example/", "https://api.ostrel.example/?@evil.example/", true, true},
      {"https:\\\\api.ostrel.example\\x", "https://api.ostrel.example/x", true, true},
      {"https://api.ostrel.example.evil.example/", "https://api.ostrel.example.evil.example/", true, false},
      {"https://api.ostrel.example%00.evil.example/", "", false, false},
      {"https://api.ostrel.example\t@evil.example/", "", false, false},
      {"https://0x7f.1/", "https://127.0.0.1/", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto read = read_scoped_url(c.url);
    EXPECT_EQ(read ? read->href() : "", c.reading);
    EXPECT_EQ(read && http_scope_admits(http, *read), c.admitted);
    EXPECT_EQ(read && http_scope_admits(one_host, *read), c.admitted_one_host);
  }
}

TEST(UrlScope, OpenerAdmitsHttpAndHttpsOnly) {
  const auto opener = scope_of("plugin:opener|open_url");
  struct Case {
    std::string_view url;
    bool admitted;
  } cases[] = {
      {"https://ostrel.example/help", true},    {"http://ostrel.example:8080/x", true},
      {"HTTP://ostrel.example/", true},         {"https://user:pw@ostrel.example/", true},
      {"mailto:someone@ostrel.example", false}, {"tel:+4912345", false},
      {"javascript:alert(1)", false},           {"file:///etc/passwd", false},
      {"https://ostrel.example/\n", false},     {"ostrel://callback", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_scope_admits(opener, c.url), c.admitted) << c.url;
}

TEST(UrlScope, DeniedItemsWinOverAllowedOnes) {
  CallScope scope{{json::Value{{"url", "https://*"}}}, {json::Value{{"url", "https://blocked.example/*"}}}};
  EXPECT_TRUE(http_scope_admits(scope, *read_scoped_url("https://ok.example/")));
  EXPECT_FALSE(http_scope_admits(scope, *read_scoped_url("https://blocked.example/x")));
}

TEST(ScopeItems, ConvertToJsonKeepingIntegersIntegral) {
  ScopeItem forty_two{.kind = ScopeItem::Kind::Number, .integer = 42};
  EXPECT_EQ(to_json(forty_two).dump(), "42");
  ScopeItem half{.kind = ScopeItem::Kind::Number, .is_float = true, .floating = 0.5};
  EXPECT_EQ(to_json(half).dump(), "0.5");
  constexpr ScopeEntry url[] = {{"url", ScopeItem{.kind = ScopeItem::Kind::Text, .text = "tel:*"}}};
  ScopeItem map{.kind = ScopeItem::Kind::Map, .map = url, .map_size = 1};
  EXPECT_EQ(to_json(map).dump(), R"({"url":"tel:*"})");
}

TEST(Glob, WholeTextMatching) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"*", "", true},
      {"https://*", "https://a/b", true},
      {"https://*", "http://a", false},
      {"a?c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

TEST(GeneratedContext, HoldsTheConfiguredData) {
  const auto config = generated::shell_config();
  const auto& tables = generated::shell_tables();
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Ostrel");
  EXPECT_EQ(main.width, 1200.0);
  EXPECT_EQ(main.height, 800.0);
  EXPECT_EQ(main.min_width, 960.0);
  EXPECT_EQ(main.min_height, 640.0);
  EXPECT_FALSE(main.max_width);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.shadow);
  EXPECT_EQ(config.identifier, "app.ostrel.client");
  EXPECT_EQ(config.security.csp.size(), 7u);
  EXPECT_EQ(config.security.asset_scope,
            (std::vector<std::string>{"$APPDATA/recordings/**", "$APPDATA/users/*/audio/**"}));
  EXPECT_EQ(config.packaging.icons.size(), 5u);
  EXPECT_EQ(config.build.dev_url, "http://localhost:5173/");
  EXPECT_FALSE(config.build.use_dev_server);
  ASSERT_EQ(config.plugins.size(), 2u);
  EXPECT_EQ(config.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["ostrel"]}})");
  const auto& updater = config.plugins.at("updater");
  EXPECT_EQ(updater.begin().key(), "endpoints");
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(tables.manifests.size(), 22u);
  std::size_t permissions = 0, grants = 0;
  for (const auto& m : tables.manifests) permissions += m.permissions.size();
  for (const auto& e : tables.grants.allow) grants += e.grants.size();
  EXPECT_EQ(permissions, 449u);
  EXPECT_EQ(grants, 140u);
  EXPECT_EQ(tables.grants.scopes.size(), 6u);
  EXPECT_EQ(tables.default_window_icon.rgba.size(), 4096u);
  EXPECT_EQ(tables.default_window_icon.width, 32);
  EXPECT_EQ(tables.package_name, "ostrel-client");
  EXPECT_EQ(tables.description, "Ostrel 桌面客户端");
}

}  // namespace
}  // namespace ostrel::host
