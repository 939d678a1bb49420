/*
 * Checks the host's decision rules by handing them literal inputs and comparing the answers: where
 * the application's folders go, when DMA-BUF is turned off, what a navigation or new window may
 * do, how calls and replies are encoded, and how shared states are registered. No window or web
 * view is opened, and the environment is passed in as a lookup function or a plain struct. Many
 * rules are tables of input and expected outcome, with the input streamed into the failure message
 * so that a broken row names itself. Only the reply test starts threads, and it joins them before
 * it reads what they wrote.
 */
#include "ostrel/host/bridge.hpp"
#include "ostrel/host/dirs.hpp"
#include "ostrel/host/navigation.hpp"
#include "ostrel/host/renderer.hpp"
#include "ostrel/host/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace ostrel::host {
namespace {

TEST(Dirs, FromXdgDataHomeOrHome) {
  std::map<std::string, std::string> env;
  // Stands in for getenv: an absent name gives null, a present one a pointer into env's own
  // string. It captures env by reference, so each assignment below changes what the next call
  // sees.
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  env = {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}};
  EXPECT_EQ(app_dirs("app.ostrel.client", lookup)->data, "/x/data/app.ostrel.client");
  EXPECT_EQ(app_dirs("app.ostrel.client", lookup)->log, "/x/data/app.ostrel.client/logs");
  // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules ask, so the folder
  // falls back to HOME.
  env = {{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}};
  EXPECT_EQ(app_dirs("id", lookup)->data, "/home/u/.local/share/id");
  env = {{"HOME", "/home/u"}};
  EXPECT_EQ(app_dirs("id", lookup)->data, "/home/u/.local/share/id");
  // With neither variable there is no base folder, and the result is empty rather than a path
  // relative to the working directory.
  env = {};
  EXPECT_FALSE(app_dirs("id", lookup));
}

TEST(Renderer, DmabufOffOnlyOnSoftwareDisplaysAndNeverOverUserChoice) {
  RendererEnvironment gpu{.has_render_node = true};
  EXPECT_FALSE(dmabuf_off_reason(gpu));
  // Fields left out keep their defaults, so this row and the next two each give a single reason to
  // turn DMA-BUF off.
  EXPECT_TRUE(dmabuf_off_reason({.has_render_node = false}));
  EXPECT_TRUE(dmabuf_off_reason({.has_render_node = true, .x11_without_dri3 = true}));
  EXPECT_TRUE(dmabuf_off_reason({.has_render_node = true, .software_gl = true}));
  // Two reasons hold here, no render node and X11 without DRI3, yet the variable the user set wins
  // and no reason is returned.
  EXPECT_FALSE(dmabuf_off_reason({.dmabuf_variable_set = true, .has_render_node = false, .x11_without_dri3 = true}));
}

TEST(Navigation, OwnPagesLoadWebAddressesGoOutsideTheRestIsRefused) {
  struct Case {
    std::string_view uri;
    Navigation expected;
  } cases[] = {
      {"app://localhost/index.html", Navigation::Load},
      {"app://localhost/settings/recording?x=1", Navigation::Load},
      {"about:blank", Navigation::Load},
      {"app://localhostevil/index.html", Navigation::Refuse},
      {"app://other/index.html", Navigation::Refuse},
      {"https://example.com/", Navigation::OpenExternally},
      {"HTTP://example.com/", Navigation::OpenExternally},
      {"mailto:a@b.c", Navigation::OpenExternally},
      {"file:///etc/passwd", Navigation::Refuse},
      {"ostrel://callback", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"garbage", Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.expected) << c.uri;
}

TEST(Navigation, TheDevServerIsOursOnlyInADevelopmentBuild) {
  // The origin has no trailing slash; this is the form the calls below take as the development
  // server's origin.
  const std::string dev = origin_of("http://localhost:5173/");
  EXPECT_EQ(dev, "http://localhost:5173");
  // Without that origin the same address is an ordinary web address and goes outside.
  EXPECT_EQ(classify_navigation("http://localhost:5173/index.html"), Navigation::OpenExternally);
  EXPECT_FALSE(is_local_page("http://localhost:5173/index.html", ""));
  EXPECT_EQ(classify_navigation("http://localhost:5173/index.html", dev), Navigation::Load);
  EXPECT_TRUE(is_local_page("http://localhost:5173/", dev));
  // These differ from dev in the port, in a longer port, in what follows the port, and in the
  // scheme. A plain prefix test would accept the second and third, since 51730 and 5173.evil both
  // begin with 5173.
  for (auto other :
       {"http://localhost:5174/", "http://localhost:51730/", "http://localhost:5173.evil/", "https://localhost:5173/"})
    EXPECT_FALSE(is_local_page(other, dev)) << other;
  EXPECT_TRUE(is_local_page("app://localhost/index.html", ""));
}

TEST(Navigation, NewWindowsOfOurPagesForOursOrTheTenantArePopups) {
  const std::vector<std::string> tenant = {"https://tenant.example"};
  constexpr std::string_view ours = "app://localhost/settings/account";
  struct Case {
    std::string_view opener, target;
    NewWindow expected;
  } cases[] = {
      {ours, "app://localhost/logto-account-callback.html?code=1", NewWindow::Popup},
      {ours, "https://tenant.example/social/connect?x=1", NewWindow::Popup},
      {ours, "HTTPS://Tenant.Example:443/", NewWindow::Popup},
      {ours, "https://user@tenant.example/", NewWindow::Popup},
      {ours, "http://tenant.example/", NewWindow::OpenExternally},
      {ours, "https://tenant.example:8443/", NewWindow::OpenExternally},
      {ours, "https://tenant.example.evil/", NewWindow::OpenExternally},
      {ours, "https://evil.example/?https://tenant.example", NewWindow::OpenExternally},
      {ours, "mailto:a@tenant.example", NewWindow::OpenExternally},
      {ours, "about:blank", NewWindow::Refuse},
      {ours, "ostrel://callback", NewWindow::Refuse},
      {ours, "app://other/index.html", NewWindow::Refuse},
      {ours, "app://localhost/index.html", NewWindow::Refuse},
      // A page that is not ours (the tenant's, in a popup) sends new windows outside.
      {"https://tenant.example/x", "https://tenant.example/y", NewWindow::OpenExternally},
      {"https://tenant.example/x", "app://localhost/index.html", NewWindow::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_new_window(c.opener, c.target, "", tenant), c.expected) << c.opener << " -> " << c.target;
  EXPECT_EQ(classify_new_window(ours, "https://tenant.example/", "", {}), NewWindow::OpenExternally)
      << "no tenant configured";
  // Listing a file: origin as a tenant does not open files: the scheme is refused even though the
  // list names it.
  EXPECT_EQ(classify_new_window(ours, "file:///etc/passwd", "", {"file:///etc"}), NewWindow::Refuse);
  EXPECT_EQ(classify_new_window("http://localhost:5173/", "http://localhost:5173/logto-account-callback.html",
                                "http://localhost:5173", {}),
            NewWindow::Popup)
      << "the development server's pages are ours in a development build";
}

TEST(Navigation, APopupStaysOnTheTenantsPagesAndOurCallbackPage) {
  const std::vector<std::string> tenant = {"https://tenant.example"};
  // A popup is narrower than the main window: of our own pages only the callback page loads, while
  // index.html is refused. The query after the page's name does not matter, but a further path
  // part such as /x makes it another page.
  struct Case {
    std::string_view uri;
    Navigation expected;
  } cases[] = {
      {"https://tenant.example/sign-in", Navigation::Load},
      {"HTTPS://Tenant.Example:443/social/callback?code=1", Navigation::Load},
      {"app://localhost/logto-account-callback.html?code=1", Navigation::Load},
      {"about:blank", Navigation::Load},
      {"http://tenant.example/sign-in", Navigation::OpenExternally},
      {"https://tenant.example.evil/", Navigation::OpenExternally},
      {"https://social.example/oauth/authorize?x", Navigation::OpenExternally},
      {"HTTP://127.0.0.1:3001/callback", Navigation::OpenExternally},
      {"mailto:a@b.c", Navigation::OpenExternally},
      {"tel:+1555", Navigation::OpenExternally},
      {"app://localhost/index.html", Navigation::Refuse},
      {"app://localhost/logto-account-callback.html/x", Navigation::Refuse},
      {"app://other/logto-account-callback.html", Navigation::Refuse},
      {"ostrel://callback?code=1", Navigation::Refuse},
      {"file:///etc/passwd", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_popup_navigation(c.uri, "", tenant), c.expected) << c.uri;
  EXPECT_EQ(classify_popup_navigation("https://tenant.example/", "", {}), Navigation::OpenExternally)
      << "no tenant configured";
}

TEST(Bridge, OnlyTheChannelScriptCarriesTheWindowsTokenAndTokensDiffer) {
  const auto a = new_bridge_token(), b = new_bridge_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(bridge_script().find(a), std::string::npos) << "the page's script never learns the token";
  // The two checks on this script belong together: the token must stand inside the quoted literal,
  // and no placeholder may be left unreplaced.
  const auto script = bridge_channel_script(a);
  EXPECT_NE(script.find("const token = '" + a + "';"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
}

TEST(Bridge, CallMessages) {
  auto m = parse_call_message(R"({"cmd":"debug_enable","args":{"code":"x"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->command, "debug_enable");
  EXPECT_EQ(m->args["code"], "x");
  // Leaving out args is allowed and yields an object, so a command can look up its arguments
  // without first testing for their presence.
  auto no_args = parse_call_message(R"({"cmd":"x"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object());
  // Refused are empty text, a message that is no object, a cmd that is no string, a missing cmd,
  // and a repeated key, on which JSON readers may disagree about which value wins.
  for (auto bad : {"", "[]", R"({"cmd":1})", R"({"args":{}})", R"({"cmd":"a","cmd":"b"})"})
    EXPECT_FALSE(parse_call_message(bad)) << bad;
}

TEST(Bridge, EnvelopesAndEventScriptsAreSafeLiterals) {
  EXPECT_EQ(reply_envelope(true, json::Value(5)), R"({"ok":true,"value":5})");
  EXPECT_EQ(reply_envelope(false, json::Value("Command x not found")), R"({"ok":false,"error":"Command x not found"})");
  // The input holds the real character U+2028, while the raw string below expects its
  // six-character escape. Older JavaScript engines end a line at that character, which would break
  // the string literal. The leading && makes the script do nothing in a page that has no
  // __OSTREL__ object.
  auto script = event_script("deep-link://new-url", json::Value::array({"ostrel://a\u2028</script>"}));
  EXPECT_EQ(
      script,
      R"(window.__OSTREL__ && window.__OSTREL__.dispatch("deep-link://new-url", ["ostrel://a\u2028</script>"]);)");
}

TEST(Bridge, AsciiEnvelopesEscapeEveryOtherCharacterAndKeepTheValue) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Text that is already ASCII passes unchanged, escapes included. A character above U+FFFF
  // becomes a surrogate pair: for U+1F600, subtracting 0x10000 leaves 0xF600, whose upper ten bits
  // 0x3D give d83d and lower ten bits 0x200 give de00. Bytes that are no UTF-8 become U+FFFD. The
  // literal with \xFF is split in two because the b after it would otherwise be read as another
  // hex digit.
  const std::vector<Case> cases{
      {R"({"ok":true,"value":"plain \"quoted\" \\u00e9"})", R"({"ok":true,"value":"plain \"quoted\" \\u00e9"})"},
      {"\"\xC3\xA9t\xC3\xA9\"", R"("\u00e9t\u00e9")"},
      {"[\"\xE5\x91\xA8\xE4\xBC\x9A \xE2\x80\x94\"]", R"(["\u5468\u4f1a \u2014"])"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {"\"a\xFF"
       "b\"",
       R"("a\ufffdb")"},
      {"\"a\xF0\x9F\x98\"", R"("a\ufffd")"},            // a cut four-byte sequence is one character
      {"\"\xED\xA0\x80\"", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is no UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_envelope(c.text), c.expected) << c.text;

  json::Value value = json::Value::array();
  for (int i = 0; i < 200; ++i)
    value.push_back({{"id", std::to_string(i)}, {"title", "周会 " + std::to_string(i) + " — “planning” 😀 é"}});
  const std::string envelope = reply_envelope(true, value);
  const std::string ascii = ascii_envelope(envelope);
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
  // the comparison.
  EXPECT_TRUE(std::ranges::all_of(ascii, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  auto parsed = json::parse_strict(ascii);
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Escaping may change only the spelling, so both texts must parse to equal values.
  EXPECT_EQ(*parsed, json::parse_strict(envelope).value());
}

TEST(Bridge, ReplyIsDeliveredExactlyOnceAcrossThreads) {
  std::atomic<int> deliveries{0};
  // A plain string written without a lock; that holds only because the callback runs once and the
  // joins below order its write before the reads.
  std::string delivered;
  Reply reply([&](std::string envelope) {
    delivered = std::move(envelope);
    ++deliveries;
  });
  std::vector<std::thread> threads;
  // Each thread holds its own copy of the reply, so the copies must share the record of being
  // answered; otherwise up to eight deliveries would be counted.
  for (int i = 0; i < 8; ++i) threads.emplace_back([reply, i] { reply.resolve(i); });
  for (auto& t : threads) t.join();
  // An answer that comes after the first is dropped, and the count below stays at one.
  reply.reject("late");
  EXPECT_EQ(deliveries, 1);
  EXPECT_TRUE(reply.answered());
  // Any of the eight threads may win, so the number itself, 0 to 7, is not checked.
  EXPECT_TRUE(delivered.starts_with(R"({"ok":true,"value":)"));
}

TEST(States, FirstRegistrationStays) {
  struct Flag {
    int value;
  };
  // A state is looked up by its type alone: before registration the lookup gives null, and a
  // second object of the same type is turned away while the first stays in place.
  StateRegistry registry;
  EXPECT_EQ(registry.get<Flag>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<Flag>(Flag{1})));
  EXPECT_FALSE(registry.manage(std::make_shared<Flag>(Flag{2})));
  EXPECT_EQ(registry.get<Flag>()->value, 1);
  // The readable name is wanted here; typeid's own name for int is just "i" with GCC and Clang.
  EXPECT_EQ(type_name(typeid(int)), "int");
}

}  // namespace
}  // namespace ostrel::host
