// Sign-in through the whole program: a real OpenID Connect provider on loopback and, as
// the system browser, a desktop entry of the private home (signin_browser.sh) that
// walks the provider and hands the callback back with `gio open`, which the home's
// entry for the "ostrel" scheme turns into a launch of the client. The test page does
// what the web application does: get_current, handle_callback, get_access_token.
#include "harness.hpp"

#include "ostrel/base/fs.hpp"
#include "ostrel/base/http.hpp"
#include "ostrel/base/url.hpp"
#include "ostrel/logto/documents.hpp"
#include "ostrel/logto/testing/oidc_peer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

namespace ostrel::e2e {
namespace {

namespace stdfs = std::filesystem;
using logto::testing::kPeerClientId;
using logto::testing::OidcPeer;

// The name is the key under which the test later asks for the step's report; a step without
// arguments still sends an empty object.
json::Value step(const std::string& name, const char* command, json::Value args = json::Value::object()) {
  return json::Value{{"name", name}, {"command", command}, {"args", std::move(args)}};
}
// A step that waits for an event instead of running a command. Its answer is the event's payload,
// here an array of links, which a later step can take apart with "$link.0".
json::Value wait_for_deep_link(const std::string& name) {
  return json::Value{{"name", name}, {"event", "deep-link://new-url"}};
}
// Every script listens for the deep-link event, whether or not it has a step that waits for it, so
// wait_for_deep_link needs nothing more from its caller.
std::string script(json::Value steps) {
  return json::Value{
      {"mode", "script"}, {"steps", std::move(steps)}, {"listen", json::Value::array({"deep-link://new-url"})}}
      .dump();
}

// The client with the browser entry and the "ostrel" entry in its home.
AppOptions signin_options(const Display& display, const SessionBus* bus, std::string config) {
  // Display and bus are passed on as pointers, so both have to outlive the client that gets these
  // options. The bus may be null for a flow that needs no callback handed over.
  AppOptions options;
  options.display = &display;
  options.bus = bus;
  options.config = std::move(config);
  options.env = {{"OSTREL_E2E_OIDC_PEER", logto::testing::kOidcPeerDir.string()}};
  options.files = browser_handoff_files(OSTREL_E2E_SIGNIN_BROWSER, kE2eApp);
  return options;
}

// Each new run of the client in these tests configures again before it needs the provider; only
// the saved sign-in state is asked for without it.
json::Value configure(const OidcPeer& peer) {
  return step("configure", "plugin:logto|configure",
              {{"config", {{"endpoint", peer.endpoint()}, {"appId", kPeerClientId}}}});
}

// Each test gets a fixture of its own and declares the peer and the bus before the client, so that
// the client is destroyed first. The helpers find script answers by step name, and read the
// browser log and the token file from the client's directories.
class SignIn : public ::testing::Test {
 protected:
  // The step's answer; fails the test when it was a rejection or never came.
  json::Value value(const AppProcess& app, const std::string& name) {
    // Blocks until the step has reported, so a call also serves to wait for that point of the
    // script. A missing report gives a null value and the test goes on, since a function that
    // returns a value cannot use ASSERT.
    auto outcome = app.wait_for_report(name, 90s);
    EXPECT_TRUE(outcome) << "no report " << name << "\n" << app.log_text() << app.output_text();
    if (!outcome) return {};
    EXPECT_EQ((*outcome)["ok"], true) << name << ": " << outcome->dump();
    return (*outcome)["value"];
  }
  json::Value rejection(const AppProcess& app, const std::string& name) {
    auto outcome = app.wait_for_report(name, 120s);
    // The opposite of value(): a step that succeeded fails the test here. The error object is
    // returned so that the caller can check its code.
    EXPECT_TRUE(outcome && (*outcome)["ok"] == false) << name << ": " << (outcome ? outcome->dump() : "none");
    return outcome ? (*outcome)["error"] : json::Value();
  }
  static std::vector<std::string> browser_urls(const AppProcess& app) {
    std::vector<std::string> lines;
    // A missing log reads as empty text, so polling may begin before the browser has run at all.
    auto text = fs::read_file(app.home() / "browser.log").value_or("");
    // Only lines closed by a newline count: "a\nb" gives just "a". A line that the browser is
    // still writing is thus left for the next poll and never compared half done.
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  }
  static stdfs::path token_file(const AppProcess& app) { return app.data_dir() / "auth" / "logto.json"; }
  static logto::Tokens saved_tokens(const AppProcess& app) {
    auto text = fs::read_file(token_file(app));
    EXPECT_TRUE(text) << "no token file";
    // An unreadable file fails the test but gives empty tokens, so callers assert the optional
    // ones before they dereference them.
    auto persisted = logto::Persisted::read(text.value_or(""));
    EXPECT_TRUE(persisted) << text.value_or("");
    return persisted ? persisted->tokens : logto::Tokens{};
  }
  static void expect_private_token_file(const AppProcess& app, const std::string& when) {
    // The struct keyword is needed because the function stat hides the type of the same name.
    struct stat file {
    }, folder{};
    // ASSERT leaves only this helper, not the calling test; it keeps the mode checks from running
    // on a zeroed struct.
    ASSERT_EQ(::stat(token_file(app).c_str(), &file), 0) << when;
    ASSERT_EQ(::stat(token_file(app).parent_path().c_str(), &folder), 0) << when;
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600. The comparison is
    // exact, so a missing owner permission fails as well as an extra one for group or others.
    EXPECT_EQ(file.st_mode & 0777, 0600u) << when;
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << when;
  }
  // What the token endpoint answers a refresh with `refresh_token`.
  static std::string refresh_error(const OidcPeer& peer, const std::string& refresh_token) {
    // Asks the provider directly, past the client, so the answer shows the provider's own view of
    // the token.
    http::Client client({.user_agent = "test", .total_timeout = 20s});
    auto reply = client.fetch(
        {.method = "POST",
         .url = peer.issuer() + "/token",
         .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
         .body = http::form_encode(
             {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", kPeerClientId}})});
    if (!reply) return "no answer";
    auto body = json::parse_strict(reply->body);
    // A refresh that succeeds has no "error" and gives "status 200", so a caller that expects an
    // error code fails on it instead of passing by accident.
    return body && body->contains("error") ? (*body)["error"].get<std::string>()
                                           : "status " + std::to_string(reply->status);
  }
  static void expect_no_secret_in_log(const AppProcess& app, const std::vector<std::string>& secrets) {
    const auto text = app.log_text();
    for (const auto& secret : secrets) {
      // An empty string is found at every position and would advance the search by 0, so the loop
      // below would never end.
      if (secret.empty()) continue;
      // The test page's own reports carry the answers it got; no native line may.
      std::size_t at = 0;
      while ((at = text.find(secret, at)) != std::string::npos) {
        // Walks back from the match to the start of its line; with no newline before it, the match
        // is in the first line, which starts at 0.
        auto start = text.rfind('\n', at);
        // The report tag is looked for in the first 200 characters of the line only, which also
        // keeps a failure message short when a report is long.
        auto line = text.substr(start == std::string::npos ? 0 : start + 1, 200);
        EXPECT_NE(line.find("[e2e][INFO] E2E "), std::string::npos) << "a secret in the log: " << line;
        at += secret.size();
      }
    }
  }

  // A member, so it is built before the test's body and destroyed after the body's locals, among
  // them the client that points to it.
  Display display_;
};

TEST_F(SignIn, TheBrowserHandsTheCallbackToTheRunningClientWhichStaysSignedInUntilSignOut) {
  // Tokens that live 30 s already lie within the client's freshness margin, so each
  // get_access_token must refresh. With a long lifetime the two tokens could be the same and the
  // request count below would not hold.
  OidcPeer peer({"--access-ttl", "30"});
  SessionBus bus;
  AppProcess app(
      kE2eApp,
      signin_options(display_, &bus,
                     script(json::Value::array({
                         step("current", "plugin:deep-link|get_current"),
                         configure(peer),
                         step("sign-in", "plugin:logto|sign_in", {{"options", {{"redirectUri", "ostrel://callback"}}}}),
                         wait_for_deep_link("link"),
                         step("callback", "plugin:logto|handle_callback", {{"url", "$link.0"}}),
                         step("claims", "plugin:logto|get_id_token_claims"),
                         step("token-1", "plugin:logto|get_access_token"),
                         step("token-2", "plugin:logto|get_access_token"),
                     }))));
  EXPECT_TRUE(value(app, "current").is_null()) << "no deep link before any";
  value(app, "sign-in");
  // The file must exist with its private mode once sign_in has answered; later calls repeat the
  // check because the file is written again.
  expect_private_token_file(app, "with the sign-in pending");
  const auto link = value(app, "link");
  ASSERT_EQ(link.size(), 1u) << link.dump();
  const auto callback_url = link[0].get<std::string>();
  EXPECT_TRUE(callback_url.starts_with("ostrel://callback?code=")) << callback_url;
  value(app, "callback");

  const auto claims = value(app, "claims");
  EXPECT_EQ(claims["iss"], peer.issuer());
  EXPECT_EQ(claims["aud"], kPeerClientId);
  EXPECT_EQ(claims["sub"], "user-1");
  const auto first = value(app, "token-1").get<std::string>(), second = value(app, "token-2").get<std::string>();
  EXPECT_NE(first, second) << "a token within the freshness margin is refreshed";
  // One exchange of the code plus one refresh each for token-1 and token-2 makes 1 + 2 = 3.
  EXPECT_EQ(peer.count("/oidc/token"), 3) << "the code exchange and two refreshes";
  expect_private_token_file(app, "signed in");
  const auto rotated = saved_tokens(app);
  EXPECT_EQ(rotated.access_token, second);
  // The later comparisons and the list of secrets dereference these, so the test stops here if
  // either is absent.
  ASSERT_TRUE(rotated.refresh_token && rotated.id_token);

  const auto urls = browser_urls(app);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].starts_with(peer.issuer() + "/auth?client_id=ostrel-test&")) << urls[0];

  // A new run in the same home starts signed in and refreshes with the saved token.
  app.start_again(script(json::Value::array({
      step("again-authenticated", "plugin:logto|is_authenticated"),
      configure(peer),
      step("again-token", "plugin:logto|get_access_token"),
  })));
  // This step runs before configure, so the answer can come only from what the first run saved.
  EXPECT_EQ(value(app, "again-authenticated"), true);
  // The script has no sign_in, so a new token shows that the saved refresh token was accepted.
  const auto third = value(app, "again-token").get<std::string>();
  EXPECT_NE(third, second);
  const auto again = saved_tokens(app);
  EXPECT_EQ(again.access_token, third);
  ASSERT_TRUE(again.refresh_token);
  EXPECT_NE(again.refresh_token, rotated.refresh_token) << "the rotated refresh token is saved";
  expect_private_token_file(app, "after the refresh of the second run");

  app.start_again(script(json::Value::array({
      configure(peer),
      step("sign-out", "plugin:logto|sign_out", {{"postLogoutRedirectUri", "ostrel://signed-out"}}),
      step("signed-out", "plugin:logto|is_authenticated"),
      step("token-after", "plugin:logto|get_access_token"),
  })));
  value(app, "sign-out");
  EXPECT_EQ(value(app, "signed-out"), false);
  EXPECT_EQ(rejection(app, "token-after")["code"], "not_authenticated");
  // The browser is a process of its own and may log after sign_out has answered, hence the poll.
  // Its log carries over between runs in one home: the first line is the sign-in, the second the
  // end of the session.
  ASSERT_TRUE(eventually([&] { return browser_urls(app).size() == 2; }, 60s));
  EXPECT_TRUE(browser_urls(app)[1].starts_with(peer.issuer() + "/session/end?")) << browser_urls(app)[1];
  EXPECT_FALSE(stdfs::exists(token_file(app))) << "sign-out clears the token file";
  EXPECT_EQ(peer.count("/oidc/token/revocation"), 1);
  // The token was copied from the file before sign-out removed it. This request goes to the token
  // endpoint too, so a count of its requests taken afterwards would include it.
  EXPECT_EQ(refresh_error(peer, *again.refresh_token), "invalid_grant") << "sign-out revoked it";

  const auto authorization = *url::Url::parse(urls[0]);
  // Besides the tokens of the runs, the values that tie a sign-in together are looked for: state
  // and code_challenge from the authorization address, and the code from the callback.
  std::vector<std::string> secrets{
      first, second, third, *rotated.refresh_token, *again.refresh_token, *rotated.id_token};
  for (const auto& [key, v] : authorization.query_pairs())
    if (key == "state" || key == "code_challenge") secrets.push_back(v);
  for (const auto& [key, v] : url::Url::parse(callback_url)->query_pairs())
    if (key == "code") secrets.push_back(v);
  expect_no_secret_in_log(app, secrets);
}

// SIGKILL gives the client no chance to save anything on its way out. The callback can complete
// only if sign_in had already stored its pending state on disk by the time it answered.
TEST_F(SignIn, ACallbackForAClientThatWasKilledCompletesInAFreshFirstInstance) {
  OidcPeer peer;
  SessionBus bus;
  auto options =
      signin_options(display_, &bus,
                     script(json::Value::array({
                         configure(peer),
                         step("sign-in", "plugin:logto|sign_in", {{"options", {{"redirectUri", "ostrel://callback"}}}}),
                     })));
  // The browser keeps the callback in a file of the home instead of handing it over.
  options.env["OSTREL_E2E_CALLBACK_FILE"] = "callback.txt";
  AppProcess app(kE2eApp, options);
  const auto callback_file = app.home() / "callback.txt";
  // Waiting for the answer makes sure that the sign-in has begun before the process is killed.
  value(app, "sign-in");
  ::kill(app.pid(), SIGKILL);
  // The old process must be gone before the next start, or the new one might not be the first
  // instance.
  ASSERT_TRUE(app.wait_exit(30s));
  // Killed: the browser's walk, started by the client, goes on without it.
  ASSERT_TRUE(eventually([&] { return stdfs::exists(callback_file); }, 90s));
  auto callback = fs::read_file(callback_file).value_or("");
  // The link is passed on as an argument and compared exactly below, so the newline that ends the
  // file has to go.
  if (callback.ends_with('\n')) callback.pop_back();
  ASSERT_TRUE(callback.starts_with("ostrel://callback?code=")) << callback;

  app.start_again(script(json::Value::array({
                      step("current", "plugin:deep-link|get_current"),
                      configure(peer),
                      step("callback", "plugin:logto|handle_callback", {{"url", "$current.0"}}),
                      step("authenticated", "plugin:logto|is_authenticated"),
                  })),
                  {callback});
  // The link that started the process is there at once, without an event; the script takes it from
  // here as "$current.0".
  EXPECT_EQ(value(app, "current"), json::Value::array({callback}));
  value(app, "callback");
  EXPECT_EQ(value(app, "authenticated"), true);
  expect_private_token_file(app, "signed in by the fresh instance");
}

// The account-connection flow: our callback page in a popup posts the query back to
// its opener; pages of the configured tenant open as popups too; other origins go to
// the system browser.
TEST_F(SignIn, TheAccountCallbackPopupPostsToItsOpenerAndOtherOriginsGoToTheBrowser) {
  OidcPeer peer;
  const auto elsewhere = "http://localhost:" + peer.endpoint().substr(peer.endpoint().rfind(':') + 1) + "/elsewhere";
  // No session bus is passed, as no callback comes back through the "ostrel" scheme in this flow.
  AppProcess app(
      kE2eApp,
      signin_options(
          display_, nullptr,
          script(json::Value::array({
              json::Value{{"name", "before-configure"}, {"popup", peer.endpoint() + "/early"}},
              configure(peer),
              // Before any popup: after one, the page's view loads
              // no frame its script asks for.
              json::Value{{"name", "alone"}, {"frame", "/logto-account-callback.html?code=C-2"}},
              json::Value{
                  {"name", "account"}, {"popup", "/logto-account-callback.html?code=C-1&state=S-1"}, {"message", true}},
              json::Value{{"name", "tenant"}, {"popup", peer.endpoint() + "/tenant-page"}},
              json::Value{{"name", "elsewhere"}, {"popup", elsewhere}},
          }))));
  // The address is on the peer's own origin, yet it is refused as a popup because the client does
  // not know the tenant yet. It goes to the browser and becomes the first of the two addresses
  // checked at the end.
  EXPECT_EQ(value(app, "before-configure")["opened"], false) << "no tenant before configure";
  const auto account = value(app, "account");
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(account["data"].dump(), R"({"type":"logto-account-callback","params":{"code":"C-1","state":"S-1"}})");
  EXPECT_EQ(account["origin"], "app://localhost");
  EXPECT_EQ(account["query"], "") << "the popup drops its query";
  const auto alone = value(app, "alone");
  // Loaded in a frame, the page has no opener to post to. It says that the authorization window is
  // no longer valid and should be closed before trying again, and it keeps its query.
  EXPECT_EQ(alone["text"], "授权窗口已失效,请关闭此窗口后重试。");
  EXPECT_EQ(alone["query"], "?code=C-2");
  EXPECT_EQ(value(app, "tenant")["opened"], true);
  // "opened" tells only that the popup was allowed; the request at the peer shows that the page
  // loaded, and it may come later.
  EXPECT_TRUE(eventually([&] { return peer.count("/tenant-page") == 1; }, 60s))
      << "the tenant's page loads in the popup";
  EXPECT_EQ(value(app, "elsewhere")["opened"], false);
  ASSERT_TRUE(eventually([&] { return browser_urls(app).size() == 2; }, 60s)) << app.log_text();
  // The order is that of the script's steps. The tenant page and the account callback must be
  // absent, since both opened as popups.
  EXPECT_EQ(browser_urls(app), (std::vector<std::string>{peer.endpoint() + "/early", elsewhere}));
  // The address is only recorded in the browser's log; neither a popup nor the browser entry may
  // request it from the peer.
  EXPECT_EQ(peer.count("/elsewhere"), 0);
}

}  // namespace
}  // namespace ostrel::e2e
