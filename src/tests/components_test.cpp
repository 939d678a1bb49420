/*
 * Runs the plugin commands through the same table and dispatch that a page's call takes, and
 * compares the envelopes. The Components fixture registers them on an app with a fixed identity;
 * its value and error helpers send a call, check which way it ended and return that part. Images,
 * menus and HTTP requests live in the app under numeric ids, so those tests create an object, use
 * its id and then check that the closed id is refused. No window is opened and no request sent.
 * Environment variables are process-wide and are put back after the test.
 */
#include "components/components.hpp"
#include "debug.hpp"

#include "ostrel/base/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>

#include <unistd.h>

namespace ostrel::app {
namespace {

// Later expectations repeat these values: the identifier names folders and the autostart file, the
// product name its entry.
host::AppConfig identity() {
  host::AppConfig config;
  config.identifier = "app.ostrel.client";
  config.product_name = "Ostrel";
  config.version = "1.0.0";
  return config;
}

class Components : public ::testing::Test {
 protected:
  void SetUp() override {
    // Managed before the first call, so that a command asking for the debug state finds one.
    app_.states().manage(std::make_shared<debug::DebugState>());
    components::register_commands(table_);
  }
  void TearDown() override {
    // A variable that did not exist before is removed again, not left behind as an empty one.
    for (const auto& [name, old] : saved_env_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  // For this test only.
  void set_env(const std::string& name, const std::filesystem::path& value) {
    // The old value is copied before the variable is set, because setenv may invalidate the
    // pointer getenv returned.
    const char* old = std::getenv(name.c_str());
    saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  // The envelope the call is answered with.
  std::string call(std::string command, std::string_view args = "{}", host::CallScope scope = {}) {
    // Shared with the callback, since an answer can still come in after the wait below has given
    // up and this function has returned.
    auto delivered = std::make_shared<std::promise<std::string>>();
    auto answer = delivered->get_future();
    host::Reply reply([delivered](std::string envelope) { delivered->set_value(std::move(envelope)); });
    EXPECT_TRUE(dispatch(table_, app_, host::Call{command, *json::parse_strict(args), "main", reply, std::move(scope)}))
        << command;
    // The limit turns a lost answer into a text naming the command, where a plain get would hang
    // the whole run.
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer to " + command;
    return answer.get();
  }
  // Expects success and returns only the value. A mismatch is recorded together with the full
  // envelope, and the test goes on.
  json::Value value(std::string command, std::string_view args = "{}", host::CallScope scope = {}) {
    auto envelope = *json::parse_strict(call(std::move(command), args, std::move(scope)));
    EXPECT_TRUE(envelope["ok"].get<bool>()) << envelope.dump();
    return envelope["value"];
  }
  // The counterpart for refusals: returns the error, which is a plain string or an object with
  // code and message.
  json::Value error(std::string command, std::string_view args = "{}", host::CallScope scope = {}) {
    auto envelope = *json::parse_strict(call(std::move(command), args, std::move(scope)));
    EXPECT_FALSE(envelope["ok"].get<bool>()) << envelope.dump();
    return envelope["error"];
  }

  host::App app_{identity()};
  CommandTable table_;
  // The name with its former value; an empty optional means it was not set, which differs from
  // being set to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(Components, PathCommandsAnswerFromTheTextAlone) {
  // The paths need not exist. In join, "../2025" takes back "2026", leaving /recordings/2025. In
  // resolve, the absolute "/tmp/y" discards "/srv/x", and "../z" then replaces y, giving /tmp/z.
  // normalize keeps a trailing slash.
  struct Case {
    std::string_view command, args, answer;
  } cases[] = {
      {"normalize", R"({"path":"/a//b/./c/../d/"})", R"("/a/b/d/")"},
      {"join", R"({"paths":["/recordings","2026","../2025","take.wav"]})", R"("/recordings/2025/take.wav")"},
      {"resolve", R"({"paths":["/srv","x","/tmp/y","../z"]})", R"("/tmp/z")"},
      {"dirname", R"({"path":"/a/b/c.txt"})", R"("/a/b")"},
      {"basename", R"({"path":"/a/b/c.txt"})", R"("c.txt")"},
      {"basename", R"({"path":"/a/b/c.txt","ext":".txt"})", R"("c")"},
      {"extname", R"({"path":"/a/b/c.tar.gz"})", R"(".gz")"},
      {"is_absolute", R"({"path":"a/b"})", "false"},
      {"normalize", R"({"path":7})",
       R"(invalid args `path` for command `plugin:path|normalize`: invalid type: integer `7`, expected a string)"},
      {"join", R"({"paths":"a/b"})",
       R"(invalid args `paths` for command `plugin:path|join`: invalid type: string "a/b", expected a sequence)"},
      {"basename", "{}",
       "invalid args `path` for command `plugin:path|basename`: command plugin:path|basename missing required key path"},
  };
  for (const auto& c : cases) {
    auto envelope = *json::parse_strict(call("plugin:path|" + std::string(c.command), c.args));
    const json::Value& got = envelope["ok"].get<bool>() ? envelope["value"] : envelope["error"];
    // An error text is compared bare, while a value is compared as JSON. That is why expected
    // strings carry their own quotes in the success rows and "false" has none.
    EXPECT_EQ(got.is_string() && !envelope["ok"].get<bool>() ? got.get<std::string>() : got.dump(), c.answer)
        << c.command << " " << c.args;
  }
  // With no absolute part in the list, resolve starts from the current directory.
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(value("plugin:path|resolve", R"({"paths":["rel"]})"), cwd + "/rel");
}

TEST_F(Components, ResolveDirectoryReadsTheXdgFoldersOfThisProcess) {
  // The process id keeps simultaneous runs out of each other's folder.
  auto root = std::filesystem::temp_directory_path() / ("components-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "config");
  // Must be in place before the download look-up. The $HOME in it is expanded with the value set
  // below, so the folder becomes Fetched under root.
  ASSERT_TRUE(fs::write_atomic(root / "config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
  set_env("HOME", root);
  set_env("XDG_CONFIG_HOME", root / "config");
  set_env("XDG_DATA_HOME", root / "data");

  EXPECT_EQ(value("plugin:path|resolve_directory", R"({"directory":"appData"})"),
            (root / "data/app.ostrel.client").string());
  // The optional path is appended and normalised: "a/../b.json" ends up as b.json.
  EXPECT_EQ(value("plugin:path|resolve_directory", R"({"directory":"appConfig","path":"a/../b.json"})"),
            (root / "config/app.ostrel.client/b.json").string());
  EXPECT_EQ(value("plugin:path|resolve_directory", R"({"directory":"download"})"), (root / "Fetched").string());
  // The file above has no entry for videos; the command says so rather than guessing a folder.
  EXPECT_EQ(error("plugin:path|resolve_directory", R"({"directory":"video"})"),
            "XDG_VIDEOS_DIR is not set in user-dirs.dirs");
  // Directory names are matched exactly, so "Downloads" is not taken for "download".
  EXPECT_EQ(error("plugin:path|resolve_directory", R"({"directory":"Downloads"})"),
            "unknown base directory: Downloads");
  EXPECT_FALSE(std::filesystem::exists(root / "data")) << "a look-up creates nothing";
  std::filesystem::remove_all(root);
}

TEST_F(Components, AppInfoIsTheBuildsIdentity) {
  EXPECT_EQ(value("plugin:app|name"), "Ostrel");
  EXPECT_EQ(value("plugin:app|version"), "1.0.0");
  EXPECT_EQ(value("plugin:app|identifier"), "app.ostrel.client");
  EXPECT_EQ(value("plugin:app|supports_multiple_windows"), true);
  // Only the form of three numbers is fixed, so the test does not change with the host's version.
  EXPECT_TRUE(std::regex_match(value("plugin:app|host_version").get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")));
  EXPECT_EQ(
      error("plugin:app|register_listener", R"({"event":"reopen","handler":"x"})"),
      "invalid args `handler` for command `plugin:app|register_listener`: invalid type: string \"x\", expected u64");
}

TEST_F(Components, ImagesLiveByIdUntilClosed) {
  // Two pixels in one row with four bytes each, so exactly 8 numbers are needed.
  auto rid = value("plugin:image|new", R"({"rgba":[255,0,0,255, 0,0,255,128],"width":2,"height":1})");
  ASSERT_TRUE(rid.is_number_unsigned()) << rid.dump();
  // The argument object for the calls on this image; it stays the same after the image is closed,
  // to show that the id is then dead.
  const std::string held = R"({"rid":)" + rid.dump() + "}";
  EXPECT_EQ(value("plugin:image|size", held).dump(), R"({"width":2,"height":1})");
  EXPECT_EQ(value("plugin:image|rgba", held).dump(), "[255,0,0,255,0,0,255,128]");
  // Closing goes through the general resource command, not an image one. The id is then unknown to
  // both, and a second close is an error.
  EXPECT_EQ(value("plugin:resources|close", held), nullptr);
  EXPECT_EQ(error("plugin:image|size", held), "no image with id " + rid.dump());
  EXPECT_EQ(error("plugin:resources|close", held), "no resource with id " + rid.dump());

  // 1 x 1 x 4 makes 4 bytes, but three are given.
  EXPECT_EQ(error("plugin:image|new", R"({"rgba":[1,2,3],"width":1,"height":1})"),
            "1x1 RGBA pixels take 4 bytes, not 3");
  // An empty list would fit 0 x 5 pixels by count, so the size limits have to be checked on their
  // own.
  EXPECT_EQ(error("plugin:image|new", R"({"rgba":[],"width":0,"height":5})"),
            "image size 0x5 is outside 1x1 to 8192x8192");
  // 256 does not fit into a byte. Only the first 35 characters are compared, enough to show that
  // the argument rgba was refused.
  EXPECT_EQ(error("plugin:image|new", R"({"rgba":[256],"width":1,"height":1})").get<std::string>().substr(0, 35),
            "invalid args `rgba` for command `pl");
  // Only the beginning is fixed here; whatever follows it is left open.
  EXPECT_TRUE(
      error("plugin:image|from_bytes", R"({"bytes":[1,2,3,4]})").get<std::string>().starts_with("not an image"));
  EXPECT_TRUE(error("plugin:image|from_path", R"({"path":"/nonexistent/icon.png"})")
                  .get<std::string>()
                  .starts_with("/nonexistent/icon.png: No such file or directory"));
}

TEST_F(Components, WebviewCommandsActOnTheWindowNamed) {
  // Debug mode was not enabled in this test, yet the answer is about the missing window.
  EXPECT_EQ(error("plugin:webview|internal_toggle_devtools", R"({"label":"settings"})")["message"],
            "no window labelled settings");
  EXPECT_EQ(value("plugin:webview|get_all_webviews"), json::Value::array()) << "no window is open in this test";
  for (auto command : {"plugin:webview|webview_size", "plugin:webview|webview_position"}) {
    EXPECT_EQ(error(command, R"({"label":"gone"})").dump(),
              R"({"code":"window_label","message":"no window labelled gone"})");
    // Without a label the command acts on the window that sent the call, which is "main" for the
    // helper.
    EXPECT_EQ(error(command)["message"], "no window labelled main") << "the caller's by default";
  }
}

TEST_F(Components, EventsReachTheNativeListenersAndRefuseBadNames) {
  std::vector<json::Value> heard;
  // A listener inside the app, not in a page: it must hear events that are emitted through the
  // command.
  app_.listen("recording://level", [&](const json::Value& payload) { heard.push_back(payload); });
  EXPECT_EQ(value("plugin:event|emit", R"({"event":"recording://level","payload":{"db":-12}})"), nullptr);
  // Stops the test here if nothing was heard, since the next line reads the first entry.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].dump(), R"({"db":-12})");
  EXPECT_EQ(error("plugin:event|emit", R"({"event":"a b"})"),
            "invalid event name \"a b\": only letters, digits, -, /, : and _ may appear");
  // The target window has to exist, even though the event name is fine.
  EXPECT_EQ(error("plugin:event|emit_to", R"({"target":{"kind":"WebviewWindow","label":"widget"},"event":"x"})"),
            "no window labelled widget");
  EXPECT_EQ(heard.size(), 1u) << "a refused emit reaches nobody";
  auto first = value("plugin:event|listen", R"({"event":"x","handler":1})");
  // Listening twice with the same event and handler gives two separate registrations, each with
  // its own id.
  EXPECT_NE(first, value("plugin:event|listen", R"({"event":"x","handler":1})"));
  EXPECT_EQ(value("plugin:event|unlisten", R"({"event":"x","eventId":)" + first.dump() + "}"), nullptr);
  EXPECT_EQ(value("plugin:event|unlisten", R"({"event":"x","eventId":12345})"), nullptr) << "an unknown id is no fault";
}

TEST_F(Components, HttpRequestsOutsideTheirScopeOrWithUnsafeHeadersAreRefused) {
  // Two patterns are allowed, the second with a port part. The bad port below is therefore refused
  // while the URL is read, not by the scope.
  host::CallScope https;
  https.allow = {json::Value{{"url", "https://*"}}, json::Value{{"url", "https://*:*"}}};
  // The first row's message shows the URL without its query, so the token is not repeated. A line
  // break in a header value would start a second header, so that value is refused. Errors inside
  // clientConfig name the field they come from: url, headers or data.
  struct Case {
    std::string_view config;
    std::string error;
  } cases[] = {
      {R"({"method":"GET","url":"http://127.0.0.1:9/x?token=secret"})",
       "url http://127.0.0.1:9/x is not allowed by the scope of this call"},
      {R"({"url":"https://h/a b"})",
       "invalid args `clientConfig` for command `plugin:http|fetch`: url: the URL holds a blank"},
      {R"({"url":"https://h:99999/"})",
       "invalid args `clientConfig` for command `plugin:http|fetch`: url: invalid port number"},
      {R"({"url":"https://h/","headers":[["X-A","1\r\nX-B: 2"]]})", "invalid header \"X-A\""},
      {R"({"url":"https://h/","headers":[["Upgrade","websocket"]]})",
       "header \"Upgrade\" may not be set by the caller"},
      {R"({"url":"https://h/","headers":[["X-A"]]})",
       "invalid args `clientConfig` for command `plugin:http|fetch`: headers: each header is a [name, value] pair"},
      {R"({"url":"https://h/","data":"text"})",
       "invalid args `clientConfig` for command `plugin:http|fetch`: data: invalid type: string \"text\", expected a sequence"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error("plugin:http|fetch", R"({"clientConfig":)" + std::string(c.config) + "}", https), c.error)
        << c.config;
  // The scope defaults to empty, and an empty allow list permits no URL.
  EXPECT_EQ(error("plugin:http|fetch", R"({"clientConfig":{"url":"https://h/"}})"),
            "url https://h/ is not allowed by the scope of this call")
      << "a call without a scope reaches nothing";

  // fetch only checks the request and stores it under an id; sending is a separate command. That
  // is why this test needs no network and reading the body fails. Cancelling drops the id, so a
  // later send finds nothing.
  auto rid = value("plugin:http|fetch", R"({"clientConfig":{"url":"https://h/"}})", https);
  ASSERT_TRUE(rid.is_number_unsigned());
  const std::string held = R"({"rid":)" + rid.dump() + "}";
  EXPECT_EQ(error("plugin:http|fetch_read_body", held), "the request has not been sent");
  EXPECT_EQ(value("plugin:http|fetch_cancel", held), nullptr);
  EXPECT_EQ(error("plugin:http|fetch_send", held), "no request with id " + rid.dump());
}

TEST_F(Components, AutostartEntryFollowsEnableAndDisable) {
  auto config = std::filesystem::temp_directory_path() / ("components-autostart-" + std::to_string(::getpid()));
  // Redirects the configuration folder, so the test does not touch the real autostart entry of
  // whoever runs it.
  set_env("XDG_CONFIG_HOME", config);
  const auto entry = config / "autostart/app.ostrel.client.desktop";
  EXPECT_EQ(value("plugin:autostart|is_enabled"), false);
  EXPECT_EQ(value("plugin:autostart|enable"), nullptr);
  EXPECT_EQ(value("plugin:autostart|is_enabled"), true);
  // The file itself is read, as is_enabled alone would not show what the entry contains.
  auto text = fs::read_file(entry);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Name=Ostrel\n"), std::string::npos);
  // The blank before and the line end after show --hidden as the last argument on its line.
  EXPECT_NE(text->find(" --hidden\n"), std::string::npos);
  EXPECT_EQ(value("plugin:autostart|disable"), nullptr);
  // Disabling deletes the entry instead of marking it as off.
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::filesystem::remove_all(config);
}

TEST_F(Components, MenusAreTreesOfItemsHeldById) {
  // The whole tree is built in one call. An entry without a kind, like "rec", becomes a MenuItem,
  // and items inside a Submenu are created along with it. The answer is a pair of the numeric id
  // and the menu's own text id.
  auto made = value("plugin:menu|new", R"({"kind":"Menu","options":{"id":"ctx","items":[
      {"id":"rec","text":"Record","accelerator":"CmdOrCtrl+Shift+R"},
      {"kind":"Predefined","item":"Separator"},
      {"kind":"Check","id":"mute","text":"Mute","checked":true},
      {"kind":"Submenu","id":"more","text":"More","items":[{"id":"about","text":"About"}]}]}})");
  ASSERT_TRUE(made.is_array()) << made;
  EXPECT_EQ(made[1], "ctx");
  const auto rid = made[0].get<std::uint64_t>();
  // Builds the arguments for a call on this menu. Extra text goes before the closing brace, so it
  // has to start with a comma.
  const auto menu = [&](std::string more = "") {
    return R"({"rid":)" + std::to_string(rid) + R"(,"kind":"Menu")" + more + "}";
  };
  auto items = value("plugin:menu|items", menu());
  ASSERT_EQ(items.size(), 4u) << items;
  std::vector<std::string> kinds;
  for (const auto& item : items) kinds.push_back(item["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"MenuItem", "Predefined", "Check", "Submenu"}));
  // A look-up by text id returns the same handle that items listed, not a new one.
  EXPECT_EQ(value("plugin:menu|get", menu(R"(,"id":"mute")")), items[2]);
  EXPECT_TRUE(value("plugin:menu|get", menu(R"(,"id":"about")")).is_null()) << "only the menu's own items";

  // The same for an item's handle. Number and kind both go along, because a call is only accepted
  // if the two belong together.
  const auto item = [](const json::Value& handle, std::string more = "") {
    return R"({"rid":)" + handle["rid"].dump() + R"(,"kind":)" + handle["kind"].dump() + more + "}";
  };
  EXPECT_EQ(value("plugin:menu|text", item(items[0])), "Record");
  EXPECT_EQ(value("plugin:menu|set_text", item(items[0], R"(,"text":"Stop")")), nullptr);
  // Read back through a second call, which shows that the change was stored in the app.
  EXPECT_EQ(value("plugin:menu|text", item(items[0])), "Stop");
  EXPECT_EQ(value("plugin:menu|is_checked", item(items[2])), true);
  EXPECT_EQ(value("plugin:menu|set_checked", item(items[2], R"(,"checked":false)")), nullptr);
  EXPECT_EQ(value("plugin:menu|is_checked", item(items[2])), false);
  EXPECT_EQ(value("plugin:menu|set_enabled", item(items[3], R"(,"enabled":false)")), nullptr);
  EXPECT_EQ(value("plugin:menu|is_enabled", item(items[3])), false);
  EXPECT_EQ(value("plugin:menu|set_accelerator", item(items[0], R"(,"accelerator":"Alt+F4")")), nullptr);

  // Adding in place, and taking out again.
  EXPECT_EQ(value("plugin:menu|insert", menu(R"(,"items":[{"id":"first","text":"First"}],"position":0)")), nullptr);
  // Adds an item that already exists, by its [rid, kind] pair. The separator now stands at
  // position 0 as well as in its old place, and "first" moves to position 1.
  EXPECT_EQ(value("plugin:menu|prepend", menu(R"(,"items":[[)" + items[1]["rid"].dump() + R"(,"Predefined"]])")),
            nullptr);
  // Four items, plus "first", plus the separator's second place.
  EXPECT_EQ(value("plugin:menu|items", menu()).size(), 6u);
  // Removing by position returns the handle of what was taken out; a position past the end, such
  // as 40 below, gives null and no error.
  EXPECT_EQ(value("plugin:menu|remove_at", menu(R"(,"position":1)"))["id"], "first");
  EXPECT_TRUE(value("plugin:menu|remove_at", menu(R"(,"position":40)")).is_null());
  EXPECT_EQ(value("plugin:menu|remove", menu(R"(,"item":[)" + items[0]["rid"].dump() + R"(,"MenuItem"])")), nullptr);
  // Six less "first" and less "Record".
  EXPECT_EQ(value("plugin:menu|items", menu()).size(), 4u);

  // Refusals change nothing.
  const auto submenu = items[3];
  // Covers unknown kinds, kinds that cannot be items, questions a kind has no answer to, wrong ids
  // and bad positions. The check item's handle with its kind changed to Icon is refused although
  // the number exists. Putting the menu into its own submenu would close a loop, so that is
  // refused too.
  struct Case {
    std::string command, args, error;
  } refused[] = {
      {"new", R"({"kind":"Window"})", "unknown menu kind \"Window\""},
      {"new", R"({"kind":"MenuItem","options":{"accelerator":"Ctrl+Nope"}})", "accelerator: "},
      {"new", R"({"kind":"Predefined","options":{"item":"Copy"}})",
       "the predefined item \"Copy\" is unsupported on this desktop"},
      {"new", R"({"kind":"Icon","options":{"icon":999}})", "icon: no image with id 999"},
      {"new", R"({"kind":"Menu","options":{"items":[{"kind":"Menu"}]}})", "items: an item cannot be of kind \"Menu\""},
      {"text", menu(), "a Menu has no text"},
      {"is_checked", item(items[0]), "a MenuItem has no check mark"},
      {"text", R"({"rid":999,"kind":"MenuItem"})", "no MenuItem with id 999"},
      {"text", item(items[2]).replace(item(items[2]).find("Check"), 5, "Icon"),
       "no Icon with id " + items[2]["rid"].dump()},
      {"insert", menu(R"(,"items":[{"text":"x"}],"position":9)"), "position 9 lies past the end (4 items)"},
      {"append", item(submenu, R"(,"items":[[)" + std::to_string(rid) + R"(,"Menu"]])"),
       "item " + std::to_string(rid) + " would hold itself"},
      {"append", item(submenu, R"(,"items":[)" + submenu["rid"].dump() + "]"), "items: an item is [rid, kind]"},
      {"remove", menu(R"(,"item":[999,"MenuItem"])"), "item 999 is not in Menu " + std::to_string(rid)},
      {"set_accelerator", item(items[0], R"(,"accelerator":"Ctrl+")"), "accelerator: "},
  };
  for (const auto& c : refused) {
    // Compared by its beginning, since after "accelerator: " the reason follows in words this test
    // leaves open.
    auto answer = error("plugin:menu|" + c.command, c.args);
    ASSERT_TRUE(answer.is_string()) << c.command << " " << answer;
    EXPECT_TRUE(answer.get<std::string>().starts_with(c.error)) << c.command << " " << c.args << ": " << answer;
  }
  // Both lists are counted again, because several refused calls tried to insert into the menu,
  // append to the submenu or remove from them.
  EXPECT_EQ(value("plugin:menu|items", menu()).size(), 4u);
  EXPECT_EQ(value("plugin:menu|items", item(submenu)).size(), 1u);
  // A missing window is reported as an object with a code, unlike the plain texts for menu ids.
  EXPECT_EQ(error("plugin:menu|popup", menu(R"(,"window":"nope")")),
            (json::Value{{"code", "window_label"}, {"message", "no window labelled nope"}}));
  // Menus are closed like other resources; from then on the id is unknown.
  EXPECT_EQ(value("plugin:resources|close", R"({"rid":)" + std::to_string(rid) + "}"), nullptr);
  EXPECT_EQ(error("plugin:menu|items", menu()), "no Menu with id " + std::to_string(rid));
}

TEST_F(Components, WhatThisDesktopsMenusAndTraysCannotDoIsUnsupported) {
  // No menu is created in this test. The answer is still "unsupported", so it does not depend on
  // whether the id exists.
  const std::string menu = R"({"rid":1,"kind":"Menu"})";
  struct Case {
    std::string command, args;
  } cases[] = {
      {"plugin:menu|create_default", "{}"},
      {"plugin:menu|set_as_app_menu", menu},
      {"plugin:menu|set_as_window_menu", menu},
      {"plugin:menu|set_as_help_menu_for_nsapp", menu},
      {"plugin:menu|set_as_windows_menu_for_nsapp", menu},
      {"plugin:tray|set_icon_as_template", R"({"rid":1,"asTemplate":true})"},
      {"plugin:tray|set_icon_with_as_template", R"({"rid":1,"icon":null,"asTemplate":true})"},
      {"plugin:tray|set_temp_dir_path", R"({"rid":1,"path":"/tmp"})"},
      {"plugin:tray|new", R"({"options":{"iconAsTemplate":true}})"},
      {"plugin:tray|new", R"({"options":{"menuOnLeftClick":false}})"},
      {"plugin:tray|new", R"({"options":{"tempDirPath":"/tmp/x"}})"},
  };
  for (const auto& c : cases) {
    // The test fixes the code and the end of the message; what stands before it may differ from
    // command to command.
    auto refused = error(c.command, c.args);
    EXPECT_EQ(refused["code"], "unsupported") << c.command << " " << refused;
    EXPECT_TRUE(refused["message"].get<std::string>().ends_with(" is unsupported on this desktop")) << refused;
  }
  // A tray that does not exist is said so.
  EXPECT_EQ(error("plugin:tray|set_title", R"({"rid":999,"title":"x"})"), "no tray with id 999");
  EXPECT_EQ(error("plugin:tray|remove_by_id", R"({"id":"none"})"), "no tray with id none");
  EXPECT_TRUE(value("plugin:tray|get_by_id", R"({"id":"none"})").is_null());
  // A tray's menu is looked up while the tray is being made, so a wrong id already fails the
  // creation.
  EXPECT_EQ(error("plugin:tray|new", R"({"options":{"menu":[999,"Menu"]}})"), "no Menu with id 999");
  // Id 999 does not exist either, but the wrong type is reported: arguments are decoded before the
  // tray is looked up.
  EXPECT_EQ(
      error("plugin:tray|set_visible", R"({"rid":999,"visible":"yes"})"),
      "invalid args `visible` for command `plugin:tray|set_visible`: invalid type: string \"yes\", expected a boolean");
}

TEST_F(Components, NotificationPermissionIsTheDesktopsAndWhatItCannotDoIsRefused) {
  // Permission counts as granted from the start, and asking for it changes nothing.
  EXPECT_EQ(value("plugin:notification|is_permission_granted"), true);
  EXPECT_EQ(value("plugin:notification|request_permission"), "granted");
  EXPECT_EQ(value("plugin:notification|permission_state"), "granted");
  // An empty list, not a refusal, so a caller can treat it as nothing pending.
  EXPECT_EQ(value("plugin:notification|get_pending"), json::Value::array());
  for (auto command :
       {"plugin:notification|cancel", "plugin:notification|get_active", "plugin:notification|register_action_types",
        "plugin:notification|list_channels", "plugin:window|scene_identifier"}) {
    // Called without arguments on purpose: the refusal comes before a complaint about missing
    // keys.
    auto refused = error(command);
    EXPECT_EQ(refused["code"], "unsupported") << command;
    EXPECT_TRUE(refused["message"].get<std::string>().ends_with(" is unsupported on this desktop")) << refused;
  }
}

// Refused before anything is shown, sent or opened.
TEST_F(Components, BadArgumentsAndUrlsOutsideTheScopeAreRefused) {
  // The same scope goes along with all rows, but only the opener ones are refused because of it.
  const host::CallScope web{{json::Value{{"url", "https://*"}}}, {}};
  // For nested options the message names the inner field after the argument, as in "title:" or
  // "filters.extensions:". In a batch one bad entry, here "b", refuses the whole call. The scope
  // refusal again leaves out the query, and a javascript: URL fits no allowed pattern.
  struct Case {
    const char* command;
    const char* args;
    std::string text;
  } cases[] = {
      {"plugin:notification|notify", R"({})",
       "invalid args `options` for command `plugin:notification|notify`: command plugin:notification|notify missing "
       "required key options"},
      {"plugin:notification|notify", R"({"options": {"title": 5}})",
       "invalid args `options` for command `plugin:notification|notify`: title: invalid type: integer `5`, expected a "
       "string"},
      {"plugin:notification|batch", R"({"notifications": [{"title": "a"}, "b"]})",
       "invalid args `notifications` for command `plugin:notification|batch`: expected an object"},
      {"plugin:dialog|open", R"({"options": {"title": ["x"]}})",
       "invalid args `options` for command `plugin:dialog|open`: title: invalid type: sequence, expected a string"},
      {"plugin:dialog|open", R"({"options": {"filters": [{"name": "x", "extensions": [1]}]}})",
       "invalid args `options` for command `plugin:dialog|open`: filters.extensions: invalid type: integer `1`, "
       "expected a string"},
      {"plugin:opener|open_url", R"({"url": 5})",
       "invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `5`, expected a string"},
      {"plugin:opener|open_url", R"({"url": "http://example.test/?token=secret"})",
       "url http://example.test/ is not allowed by the scope of this call"},
      {"plugin:opener|open_url", R"j({"url": "javascript:alert(1)"})j",
       "url javascript:alert(1) is not allowed by the scope of this call"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error(c.command, c.args, web), json::Value(c.text)) << c.command << " " << c.args;
}

}  // namespace
}  // namespace ostrel::app
