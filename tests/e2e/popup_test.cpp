// Popups through the whole program: what our pages open with window.open, with a
// loopback server as the configured identity tenant and the home's recording browser
// (signin_browser.sh) as the user's. A popup has no bridge, and only the tenant's
// pages and our account callback page load in it.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/testing/loopback.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace ostrel::e2e {
namespace {

json::Value step(const std::string& name, json::Value fields) {
  fields["name"] = name;
  return fields;
}

// What the page's step `name` answered; fails the test when it never did.
json::Value page_step_value(const AppProcess& app, const std::string& name) {
  auto outcome = app.wait_for_report(name, 90s);
  EXPECT_TRUE(outcome) << "no report " << name << "\n" << app.log_text();
  return outcome ? (*outcome)["value"] : json::Value();
}

std::string page_that_goes_to(const std::string& target) {
  return "<!doctype html><title>tenant</title><script>location.href = " + json::Value(target).dump() + ";</script>";
}

TEST(Popup, HasNoBridgeAndStaysOnTheTenantsPagesAndOurCallbackPage) {
  Display display;
  ostrel::testing::Loopback<> tenant;
  std::atomic<int> tenant_pages = 0, elsewhere = 0;
  tenant.server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    ++tenant_pages;
    res.set_content("<!doctype html><title>tenant</title>", "text/html");
  });
  // The same server under another origin (localhost for 127.0.0.1) is another site.
  tenant.server.Get("/foreign", [&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere;
    res.set_content("<!doctype html><title>foreign</title>", "text/html");
  });
  tenant.start();
  const std::string endpoint = tenant.url("");
  const std::string foreign_http = "http://localhost:" + std::to_string(tenant.port) + "/foreign";
  const std::string foreign_https = "https://localhost:" + std::to_string(tenant.port) + "/foreign";
  tenant.server.Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page_that_goes_to(foreign_http), "text/html");
  });
  tenant.server.Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page_that_goes_to(foreign_https), "text/html");
  });
  tenant.server.Get("/to-our-page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page_that_goes_to("app://localhost/index.html"), "text/html");
  });

  const json::Value steps = json::Value::array({
      step("configure", {{"command", "plugin:logto|configure"},
                         {"args", {{"config", {{"endpoint", endpoint}, {"appId", "app-1"}}}}}}),
      step("callback", {{"popup", "/logto-account-callback.html?code=C&state=S"}, {"probe", true}}),
      step("our-page", {{"popup", "/index.html"}}),
      step("tenant", {{"popup", endpoint + "/page"}}),
      step("to-http", {{"popup", endpoint + "/to-http"}}),
      step("to-https", {{"popup", endpoint + "/to-https"}}),
      step("to-our-page", {{"popup", endpoint + "/to-our-page"}}),
  });
  AppOptions options{.display = &display,
                     .config = json::Value{{"mode", "script"}, {"steps", steps}}.dump(),
                     .env = {{"OSTREL_E2E_OIDC_PEER", ""}},
                     .files = browser_handoff_files(OSTREL_E2E_SIGNIN_BROWSER, kE2eApp)};
  AppProcess app(kE2eApp, options);
  auto value = [&](const std::string& name) { return page_step_value(app, name); };

  const auto callback = value("callback");
  EXPECT_EQ(callback["loaded"], true) << callback.dump();
  EXPECT_EQ(callback["bridge"], "undefined") << "no bridge in a popup";
  // WebKit gives the popup its opener's message handler; a call sent there without the
  // token (which only the bridge holds) is refused before any command.
  if (callback.contains("untokened")) {
    const auto& outcome = callback["untokened"];
    EXPECT_EQ(outcome["value"]["ok"], false) << outcome.dump();
    EXPECT_EQ(outcome["value"]["error"], "calls are accepted only from the top frame of the application's own pages");
  }
  EXPECT_EQ(value("our-page")["opened"], false) << "our other pages open in no popup";
  EXPECT_EQ(value("tenant")["opened"], true);
  for (const char* name : {"to-http", "to-https", "to-our-page"}) EXPECT_EQ(value(name)["opened"], true) << name;
  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();

  // The tenant's pages load in their popups; the pages they lead to elsewhere do not,
  // those on the web going to the user's browser instead.
  EXPECT_TRUE(eventually([&] { return tenant_pages == 1; }, 30s));
  auto browser = [&] { return fs::read_file(app.home() / "browser.log").value_or(""); };
  EXPECT_TRUE(eventually(
      [&] {
        const auto urls = browser();
        return urls.find(foreign_http + "\n") != std::string::npos &&
               urls.find(foreign_https + "\n") != std::string::npos;
      },
      60s))
      << browser() << app.log_text();
  EXPECT_TRUE(eventually(
      [&] { return app.log_text().find("refused to load app://localhost/index.html in a popup") != std::string::npos; },
      30s))
      << app.log_text();
  EXPECT_EQ(elsewhere, 0);
}

// A hostile page of the tenant in a popup: it looks for the bridge's message handler,
// clears its opener and leads itself to our callback page (where our page's script
// then looks for the bridge), and sets its opener's location.
TEST(Popup, AHostileTenantPageGetsNoBridgeAndCannotNavigateTheMainWindow) {
  Display display;
  ostrel::testing::Loopback<> tenant;
  const auto page = [](const std::string& script) {
    return "<!doctype html><title>tenant</title><script>" + script + "</script>";
  };
  tenant.server.Get("/raw", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page(R"JS(
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;
      const report = (value) => opener.postMessage(value, '*');
      if (!handler) report({ handler: false });
      else handler.postMessage('{"cmd":"debug_enable","args":{"code":"wrong:code:0000"}}')
        .then((reply) => report({ handler: true, reply }), (error) => report({ handler: true, error: String(error) }));
    )JS"),
                    "text/html");
  });
  tenant.server.Get("/clear-opener", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("window.opener = null; location.href = 'app://localhost/logto-account-callback.html?code=C';"),
                    "text/html");
  });
  tenant.server.Get("/navigate-opener", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page("opener.location = 'app://localhost/index.html?navigated-by=tenant';"
                         "opener.postMessage({ tried: true }, '*');"),
                    "text/html");
  });
  tenant.start();
  const std::string endpoint = tenant.url("");

  const json::Value steps = json::Value::array({
      step("configure", {{"command", "plugin:logto|configure"},
                         {"args", {{"config", {{"endpoint", endpoint}, {"appId", "app-1"}}}}}}),
      step("raw", {{"popup", endpoint + "/raw"}, {"message", true}}),
      step("cleared",
           {{"popup", endpoint + "/clear-opener"}, {"probe", true}, {"lands", "/logto-account-callback.html"}}),
      step("navigate", {{"popup", endpoint + "/navigate-opener"}, {"message", true}}),
      step("devtools", {{"command", "debug_open_devtools"}}),
  });
  AppOptions options{.display = &display, .config = json::Value{{"mode", "script"}, {"steps", steps}}.dump()};
  AppProcess app(kE2eApp, options);
  auto value = [&](const std::string& name) { return page_step_value(app, name); };

  const auto raw = value("raw");
  EXPECT_EQ(raw["data"], json::Value({{"handler", false}})) << raw.dump();
  const auto cleared = value("cleared");
  EXPECT_EQ(cleared["loaded"], true) << cleared.dump();
  EXPECT_EQ(cleared["bridge"], "undefined") << cleared.dump();
  EXPECT_EQ(cleared["handler"], false) << cleared.dump();
  EXPECT_FALSE(cleared.contains("called")) << cleared.dump();
  EXPECT_EQ(value("navigate")["data"], json::Value({{"tried", true}}));
  auto devtools = app.wait_for_report("devtools", 90s);
  ASSERT_TRUE(devtools) << app.log_text();
  EXPECT_EQ((*devtools)["error"]["code"], "debug_disabled") << devtools->dump();
  ASSERT_TRUE(app.wait_for_report("done", 90s)) << app.log_text();
  EXPECT_TRUE(eventually(
      [&] {
        return app.log_text().find(
                   "refused a navigation of window main to app://localhost/index.html that its own page did not start") !=
               std::string::npos;
      },
      60s))
      << app.log_text();
}

}  // namespace
}  // namespace ostrel::e2e
